/*
 * Builds the engine's core classes by hand on first use and provides reflection helpers: property
 * kind names and sizes, property and function lookup along the superclass chain, checked
 * downcasts, default objects, and the test for engine-owned objects. Every accessor goes through
 * core(), so the first call from any thread bootstraps the six core classes and registers them in
 * the object array. Name lookups use Name::find, so a name the table has never seen returns null
 * at once without adding an entry. createDefaultObject keeps one default object per class and runs
 * the construct callbacks only after that object is stored.
 */
#include "sim/engine/declare.h"
#include "sim/engine/hooks.h"
#include "sim/engine/internal.h"

#include <mutex>

namespace sim::engine {

namespace {

// Hand-made classes that stay alive until the process ends; core() hands out the one instance.
struct CoreClasses {
  Class* object = nullptr;
  Class* structType = nullptr;
  Class* classType = nullptr;
  Class* scriptStruct = nullptr;
  Class* function = nullptr;
  Class* package = nullptr;
};

// Sets only the class's name, super, size and default interface table; its header stays
// unregistered until bootstrap passes it to registerEngineObject.
Class* makeCoreClass(const char* name, Class* super, std::int32_t size) {
  auto* c = new Class;
  c->namePrivate = Name::findOrAdd(name);
  c->superStruct = super;
  c->propertiesSize = size;
  c->interfaceTable = defaultInterfaceTable();
  return c;
}

// The engine's own classes describe each other (the class of "Class" is "Class"), so they are made
// by hand before anything can be declared.
CoreClasses* bootstrap() {
  auto* core = new CoreClasses;
  core->object = makeCoreClass("Object", nullptr, sizeof(Object));
  core->structType = makeCoreClass("Struct", core->object, sizeof(Struct));
  core->classType = makeCoreClass("Class", core->structType, sizeof(Class));
  core->scriptStruct = makeCoreClass("ScriptStruct", core->structType, sizeof(Struct));
  core->function = makeCoreClass("Function", core->structType, sizeof(Function));
  core->package = makeCoreClass("Package", core->object, sizeof(Object));

  // The package is registered before the classes so it can be their outer; the Object class's path
  // then becomes "/Script/CoreUObject.Object", joined with '.' because its outer is a package.
  auto* corePackage = new Object{};
  detail::registerEngineObject(corePackage, core->package, Name::findOrAdd("/Script/CoreUObject"), nullptr, RF_Public);
  for (Class* c : {core->object, core->structType, core->classType, core->scriptStruct, core->function, core->package})
    detail::registerEngineObject(c, core->classType, c->namePrivate, corePackage, RF_Public);
  return core;
}

// A function-local static is initialised once even when several threads call this at the same
// time.
const CoreClasses& core() {
  static const CoreClasses* c = bootstrap();
  return *c;
}

} // namespace

// A value outside the listed kinds gives "Property".
const char* propertyKindName(PropertyKind kind) {
  switch (kind) {
  case PropertyKind::Bool: return "BoolProperty";
  case PropertyKind::Byte: return "ByteProperty";
  case PropertyKind::Int8: return "Int8Property";
  case PropertyKind::Int16: return "Int16Property";
  case PropertyKind::UInt16: return "UInt16Property";
  case PropertyKind::Int: return "IntProperty";
  case PropertyKind::UInt32: return "UInt32Property";
  case PropertyKind::Int64: return "Int64Property";
  case PropertyKind::UInt64: return "UInt64Property";
  case PropertyKind::Float: return "FloatProperty";
  case PropertyKind::Double: return "DoubleProperty";
  case PropertyKind::Enum: return "EnumProperty";
  case PropertyKind::Name: return "NameProperty";
  case PropertyKind::Str: return "StrProperty";
  case PropertyKind::Text: return "TextProperty";
  case PropertyKind::Object: return "ObjectProperty";
  case PropertyKind::Class: return "ClassProperty";
  case PropertyKind::WeakObject: return "WeakObjectProperty";
  case PropertyKind::SoftObject: return "SoftObjectProperty";
  case PropertyKind::Interface: return "InterfaceProperty";
  case PropertyKind::Struct: return "StructProperty";
  case PropertyKind::Array: return "ArrayProperty";
  case PropertyKind::Map: return "MapProperty";
  case PropertyKind::Set: return "SetProperty";
  case PropertyKind::Delegate: return "DelegateProperty";
  case PropertyKind::MulticastDelegate: return "MulticastDelegateProperty";
  }
  return "Property";
}

// Struct, and any value outside the listed kinds, gives 0.
std::int32_t naturalSize(PropertyKind kind) {
  switch (kind) {
  case PropertyKind::Bool:
  case PropertyKind::Byte:
  case PropertyKind::Int8:
  case PropertyKind::Enum: return 1;
  case PropertyKind::Int16:
  case PropertyKind::UInt16: return 2;
  case PropertyKind::Int:
  case PropertyKind::UInt32:
  case PropertyKind::Float: return 4;
  case PropertyKind::Int64:
  case PropertyKind::UInt64:
  case PropertyKind::Double:
  case PropertyKind::Name:
  case PropertyKind::Object:
  case PropertyKind::Class:
  case PropertyKind::WeakObject: return 8;
  case PropertyKind::Str:
  case PropertyKind::Array:
  case PropertyKind::Interface:
  case PropertyKind::Delegate:
  case PropertyKind::MulticastDelegate: return 16;
  case PropertyKind::Text: return 24;
  case PropertyKind::SoftObject: return 40;
  case PropertyKind::Set: return 80;
  case PropertyKind::Map: return 80;
  case PropertyKind::Struct: return 0;
  }
  return 0;
}

// Looks at this struct's properties and then its supers' and keeps the first match. The callback
// returns false once a property is found.
const Property* Struct::findProperty(std::string_view name) const {
  Name wanted = Name::find(name);
  if (wanted.isNone())
    return nullptr;
  const Property* found = nullptr;
  forEachPropertyInChain([&](const Property& p) {
    if (p.name == wanted)
      found = &p;
    return found == nullptr;
  });
  return found;
}

// Counts the struct itself: the Class class reaches Object through Class, Struct, Object in three
// steps. A null `other` gives false because the loop stops at null before comparing.
bool Struct::isChildOf(const Struct* other) const {
  for (const Struct* s = this; s != nullptr; s = s->superStruct)
    if (s == other)
      return true;
  return false;
}

// Checks the class's own functions before each superclass in turn, so a subclass function with the
// same name hides the base class's.
Function* Class::findFunction(std::string_view name) const {
  Name wanted = Name::find(name);
  if (wanted.isNone())
    return nullptr;
  for (const Class* c = this; c != nullptr; c = c->superClass())
    for (Function* f : c->functions)
      if (f->namePrivate == wanted)
        return f;
  return nullptr;
}

Class* objectClass() { return core().object; }
Class* classClass() { return core().classType; }
Class* scriptStructClass() { return core().scriptStruct; }
Class* functionClass() { return core().function; }
Class* packageClass() { return core().package; }

// Checked downcast: null for a null object or one whose class does not derive from Struct.
Struct* asStruct(Object* object) {
  return isA(object, core().structType) ? static_cast<Struct*>(object) : nullptr;
}

Class* asClass(Object* object) { return isA(object, core().classType) ? static_cast<Class*>(object) : nullptr; }

Function* asFunction(Object* object) {
  return isA(object, core().function) ? static_cast<Function*>(object) : nullptr;
}

// Engine-owned classes get no default object. The lock-free load is the fast path, and the check
// is repeated under the lock so two threads never build two defaults. The name is
// "Default__<ClassName>" and the outer is the class's outermost object.
Object* createDefaultObject(Class* objectClass) {
  if (objectClass == nullptr || detail::isEngineOwnedClass(objectClass))
    return nullptr;
  if (Object* existing = objectClass->defaultObject.load(std::memory_order_acquire))
    return existing;
  // Recursive: a class initialiser may ask for another class's default object.
  static std::recursive_mutex lock;
  Object* made = nullptr;
  ConstructParams params{objectClass, detail::outermost(objectClass), Name::findOrAdd("Default__" + objectName(objectClass)),
                         RF_ClassDefaultObject | RF_Public};
  {
    std::lock_guard guard(lock);
    if (Object* existing = objectClass->defaultObject.load(std::memory_order_acquire))
      return existing;
    // Null here, for example when "Default__<ClassName>" is already taken in that outer, leaves
    // defaultObject unset so a later call tries again.
    made = detail::constructUnhooked(objectClass, params.outer, params.name, params.flags);
    if (made == nullptr)
      return nullptr;
    objectClass->defaultObject.store(made, std::memory_order_release);
  }
  // Outside the lock: a callback may well ask for default objects itself.
  runConstructCallbacks(params, made);
  return made;
}

// 256 null entries, shared by every class that has no table of its own.
const void* const* defaultInterfaceTable() {
  static const void* const table[256] = {};
  return table;
}

namespace detail {

bool isEngineOwned(const Object* object) { return object != nullptr && isEngineOwnedClass(object->classPrivate); }

// True for Struct and everything derived from it (Class, ScriptStruct, Function) and for Package.
// These are the objects that constructObject and destroyObject refuse.
bool isEngineOwnedClass(const Class* objectClass) {
  return objectClass != nullptr && (objectClass->isChildOf(core().structType) || objectClass->isChildOf(core().package));
}

// Follows outers to the object that has none; a core class yields "/Script/CoreUObject", and null
// stays null.
Object* outermost(Object* object) {
  while (object != nullptr && object->outerPrivate != nullptr)
    object = object->outerPrivate;
  return object;
}

} // namespace detail

} // namespace sim::engine
