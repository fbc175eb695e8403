// The engine area of the host seam over the stand-in engine.

#include "mod/host/engine.h"

namespace rubble::host {

namespace se = ::sim::engine;

Name findOrAddName(std::string_view text) { return Name::findOrAdd(text); }
Name findName(std::string_view text) { return Name::find(text); }
std::string nameText(Name name) { return name.toString(); }

Object* findObject(std::string_view fullPath) { return se::findObject(fullPath); }
std::string objectPathName(const Object* object) { return se::pathName(object); }
Name objectName(const Object* object) { return object != nullptr ? object->namePrivate : Name{}; }
std::string objectNameText(const Object* object) { return se::objectName(object); }
Class* classOf(const Object* object) { return object != nullptr ? object->classPrivate : nullptr; }
Object* outerOf(const Object* object) { return object != nullptr ? object->outerPrivate : nullptr; }
bool isA(const Object* object, const Struct* type) { return se::isA(object, type); }
bool hasAnyFlags(const Object* object, std::uint32_t flags) { return object != nullptr && (object->flags & flags) != 0; }

std::int32_t internalIndex(const Object* object) { return object != nullptr ? object->internalIndex : -1; }
std::int32_t objectArraySize() { return se::numElements(); }
const ObjectItem* objectItemAt(std::int32_t index) { return se::objectItemAt(index); }
const ObjectItem* objectItem(const Object* object) { return se::objectItemOf(object); }
bool isValid(const ObjectItem* item, bool evenIfPendingKill) { return se::isValid(item, evenIfPendingKill); }

void forEachObjectInRange(std::int32_t first, std::int32_t end, ObjectVisitor visit, void* user) {
  se::forEachObjectInRange(first, end, [&](Object* object, std::int32_t index) { return visit(user, object, index); });
}

void addDeleteListener(DeleteListener* listener) { se::addDeleteListener(listener); }
void removeDeleteListener(DeleteListener* listener) { se::removeDeleteListener(listener); }

Struct* asStruct(Object* object) { return se::asStruct(object); }
Class* asClass(Object* object) { return se::asClass(object); }
Struct* superStruct(const Struct* type) { return type != nullptr ? type->superStruct : nullptr; }
std::int32_t propertiesSize(const Struct* type) { return type != nullptr ? type->propertiesSize : 0; }

void forEachProperty(const Struct* type, PropertyVisitor visit, void* user) {
  if (type != nullptr)
    type->forEachProperty([&](const Property& p) { return visit(user, &p); });
}

void forEachPropertyInChain(const Struct* type, PropertyVisitor visit, void* user) {
  if (type != nullptr)
    type->forEachPropertyInChain([&](const Property& p) { return visit(user, &p); });
}

Name propertyName(const Property* property) { return property != nullptr ? property->name : Name{}; }
std::string propertyNameText(const Property* property) { return propertyName(property).toString(); }
std::int32_t offsetOf(const Property* property) { return property != nullptr ? property->offset : -1; }
std::int32_t elementSize(const Property* property) { return property != nullptr ? property->elementSize : 0; }
std::int32_t arrayDim(const Property* property) { return property != nullptr ? property->arrayDim : 0; }
bool isBoolProperty(const Property* property) { return property != nullptr && property->isBool(); }
std::int32_t boolByteOffset(const Property* property) { return isBoolProperty(property) ? property->byteOffset : 0; }
std::uint8_t boolFieldMask(const Property* property) { return isBoolProperty(property) ? property->fieldMask : 0; }

void forEachFunction(const Class* type, FunctionVisitor visit, void* user) {
  if (type != nullptr)
    type->forEachFunction([&](Function* f) { return visit(user, f); });
}

std::uint16_t parmsSize(const Function* function) { return function != nullptr ? function->parmsSize : 0; }
const void* nativeCodeAddress(const Function* function) {
  return function != nullptr ? reinterpret_cast<const void*>(function->native) : nullptr;
}
Object* classDefaultObject(const Class* type) { return type != nullptr ? type->defaultObject.load() : nullptr; }

bool processEvent(Object* object, Function* function, void* params) { return se::processEvent(object, function, params); }

bool registerProcessEventPostCallback(ProcessEventCallback callback, void* user) {
  return se::registerProcessEventPostCallback(callback, user);
}
bool registerStaticConstructObjectPostCallback(ConstructCallback callback, void* user) {
  return se::registerStaticConstructObjectPostCallback(callback, user);
}
bool registerInitGameStatePostCallback(GameStateCallback callback, void* user) {
  return se::registerInitGameStatePostCallback(callback, user);
}

} // namespace rubble::host
