// The engine area of the host seam over the stand-in engine.

#include "mod/host/engine_sim.h"

#include <array>
#include <memory>
#include <mutex>

namespace rubble::host {

namespace {

// A registration as the stand-in takes it: the engine calls our thunk with this record, and the
// thunk calls the mod's callback with the mod's handles. Records live for the process, as
// registrations do.
template <class Callback>
struct Registration {
  // Called with the mod's own user pointer; the record only carries it to the thunk.
  Callback callback = nullptr;
  void* user = nullptr;
};

// Registers `thunk` with a record for the mod's callback; the record is kept only when the engine
// takes the registration.
template <class Callback, class Thunk, class Register>
bool registerThrough(Register engineRegister, Thunk thunk, Callback callback, void* user) {
  // A null callback is refused before anything is allocated, so the engine never gets a thunk that
  // would call through null.
  if (callback == nullptr)
    return false;
  // The record is made first because its address is the user pointer the engine hands back to the
  // thunk on every call.
  auto record = std::make_unique<Registration<Callback>>(Registration<Callback>{callback, user});
  // On refusal the unique_ptr frees the record on return, so nothing is left behind.
  if (!engineRegister(thunk, record.get()))
    return false;
  // After release nothing here frees the record; the engine's copy of the pointer is the only one
  // left.
  record.release();
  return true;
}

void processEventThunk(void* user, se::Object* context, se::Function* function, void* params) {
  const auto* r = static_cast<const Registration<ProcessEventCallback>*>(user);
  r->callback(r->user, toHost(context), toHost(function), params);
}

// What the mod's callback returns is converted back and becomes what construction hands on, which
// is why it must return `object`.
se::Object* constructThunk(void* user, const se::ConstructParams& params, se::Object* object) {
  const auto* r = static_cast<const Registration<ConstructCallback>*>(user);
  return toSim(r->callback(r->user, toHost(params), toHost(object)));
}

void gameStateThunk(void* user, se::Object* gameMode) {
  const auto* r = static_cast<const Registration<GameStateCallback>*>(user);
  r->callback(r->user, toHost(gameMode));
}

// The engine's listener for one of the mod's: forwards both notices. Kept for the process once
// made (a listener may be added again after removal, and the engine may still be notifying).
class ForwardingListener final : public se::DeleteListener {
public:
  // The target is not owned; the mod keeps its listener alive while it is registered.
  explicit ForwardingListener(host::DeleteListener* target) : target_(target) {}
  void NotifyUObjectDeleted(const se::Object* object, std::int32_t index) override {
    target_->NotifyUObjectDeleted(toHost(object), index);
  }
  void OnUObjectArrayShutdown() override { target_->OnUObjectArrayShutdown(); }
  host::DeleteListener* target() const { return target_; }

private:
  // Compared by forwarderFor to find the forwarder already made for a mod listener.
  host::DeleteListener* target_;
};

// At most 64 distinct mod listeners get forwarders; once every slot is taken, forwarderFor returns
// null for a new one and addDeleteListener does nothing.
constexpr std::size_t kMaxListeners = 64;
// Guards only the scan and creation of slots, not the engine's add and remove calls.
std::mutex g_listenersLock;
std::array<ForwardingListener*, kMaxListeners> g_listeners{};

// Slots are filled front to back and never emptied, so the filled ones form a prefix and the first
// empty slot means no later slot can hold a match.
ForwardingListener* forwarderFor(host::DeleteListener* listener, bool create) {
  std::lock_guard guard(g_listenersLock);
  for (ForwardingListener*& slot : g_listeners) {
    if (slot != nullptr && slot->target() == listener)
      return slot;
    // Example: adding A then B fills slots 0 and 1; adding A again finds slot 0 and returns the
    // same forwarder, so the engine sees one listener, not two.
    if (slot == nullptr && create)
      return slot = new ForwardingListener(listener);
  }
  return nullptr;
}

} // namespace

Name findOrAddName(std::string_view text) { return toHost(se::Name::findOrAdd(text)); }
Name findName(std::string_view text) { return toHost(se::Name::find(text)); }
std::string nameText(Name name) { return toSim(name).toString(); }

Object* findObject(std::string_view fullPath) { return toHost(se::findObject(fullPath)); }
std::string objectPathName(const Object* object) { return se::pathName(toSim(object)); }
// Null yields Name{}, the all-zero None name.
Name objectName(const Object* object) { return object != nullptr ? toHost(toSim(object)->namePrivate) : Name{}; }
std::string objectNameText(const Object* object) { return se::objectName(toSim(object)); }
Class* classOf(const Object* object) { return object != nullptr ? toHost(toSim(object)->classPrivate) : nullptr; }
Object* outerOf(const Object* object) { return object != nullptr ? toHost(toSim(object)->outerPrivate) : nullptr; }
bool isA(const Object* object, const Struct* type) { return se::isA(toSim(object), toSim(type)); }
bool hasAnyFlags(const Object* object, std::uint32_t flags) {
  return object != nullptr && (toSim(object)->flags & flags) != 0;
}

// Null gives -1, which no slot index can be.
std::int32_t internalIndex(const Object* object) { return object != nullptr ? toSim(object)->internalIndex : -1; }
std::int32_t objectArraySize() { return se::numElements(); }
const ObjectItem* objectItemAt(std::int32_t index) { return toHost(se::objectItemAt(index)); }
const ObjectItem* objectItem(const Object* object) { return toHost(se::objectItemOf(toSim(object))); }
bool isValid(const ObjectItem* item, bool evenIfPendingKill) { return se::isValid(toSim(item), evenIfPendingKill); }

void forEachObjectInRange(std::int32_t first, std::int32_t end, ObjectVisitor visit, void* user) {
  se::forEachObjectInRange(first, end,
                           [&](se::Object* object, std::int32_t index) { return visit(user, toHost(object), index); });
}

void addDeleteListener(DeleteListener* listener) {
  if (ForwardingListener* forwarder = forwarderFor(listener, true))
    se::addDeleteListener(forwarder);
}
// Removing an unknown listener does nothing; a known one keeps its slot and forwarder, so adding
// it again reuses them.
void removeDeleteListener(DeleteListener* listener) {
  if (ForwardingListener* forwarder = forwarderFor(listener, false))
    se::removeDeleteListener(forwarder);
}

Struct* asStruct(Object* object) { return toHost(se::asStruct(toSim(object))); }
Class* asClass(Object* object) { return toHost(se::asClass(toSim(object))); }
Struct* superStruct(const Struct* type) { return type != nullptr ? toHost(toSim(type)->superStruct) : nullptr; }
// Null gives size 0, like the other size accessors below.
std::int32_t propertiesSize(const Struct* type) { return type != nullptr ? toSim(type)->propertiesSize : 0; }

void forEachProperty(const Struct* type, PropertyVisitor visit, void* user) {
  if (type != nullptr)
    toSim(type)->forEachProperty([&](const se::Property& p) { return visit(user, toHost(&p)); });
}

void forEachPropertyInChain(const Struct* type, PropertyVisitor visit, void* user) {
  if (type != nullptr)
    toSim(type)->forEachPropertyInChain([&](const se::Property& p) { return visit(user, toHost(&p)); });
}

Name propertyName(const Property* property) { return property != nullptr ? toHost(toSim(property)->name) : Name{}; }
// A null property gives the None name and so the text for None.
std::string propertyNameText(const Property* property) { return nameText(propertyName(property)); }
// Null gives -1 here, unlike elementSize and arrayDim, which give 0.
std::int32_t offsetOf(const Property* property) { return property != nullptr ? toSim(property)->offset : -1; }
std::int32_t elementSize(const Property* property) { return property != nullptr ? toSim(property)->elementSize : 0; }
std::int32_t arrayDim(const Property* property) { return property != nullptr ? toSim(property)->arrayDim : 0; }
bool isBoolProperty(const Property* property) { return property != nullptr && toSim(property)->isBool(); }
std::int32_t boolByteOffset(const Property* property) {
  return isBoolProperty(property) ? toSim(property)->byteOffset : 0;
}
std::uint8_t boolFieldMask(const Property* property) { return isBoolProperty(property) ? toSim(property)->fieldMask : 0; }

void forEachFunction(const Class* type, FunctionVisitor visit, void* user) {
  if (type != nullptr)
    toSim(type)->forEachFunction([&](se::Function* f) { return visit(user, toHost(f)); });
}

std::uint16_t parmsSize(const Function* function) { return function != nullptr ? toSim(function)->parmsSize : 0; }
const void* nativeCodeAddress(const Function* function) {
  return function != nullptr ? reinterpret_cast<const void*>(toSim(function)->native) : nullptr;
}
Object* classDefaultObject(const Class* type) {
  return type != nullptr ? toHost(toSim(type)->defaultObject.load()) : nullptr;
}

bool processEvent(Object* object, Function* function, void* params) {
  return se::processEvent(toSim(object), toSim(function), params);
}

// Each registration pairs the engine's register function with the thunk that knows its callback
// type; the three differ only in these two arguments.
bool registerProcessEventPostCallback(ProcessEventCallback callback, void* user) {
  return registerThrough(&se::registerProcessEventPostCallback, &processEventThunk, callback, user);
}
bool registerStaticConstructObjectPostCallback(ConstructCallback callback, void* user) {
  return registerThrough(&se::registerStaticConstructObjectPostCallback, &constructThunk, callback, user);
}
bool registerInitGameStatePostCallback(GameStateCallback callback, void* user) {
  return registerThrough(&se::registerInitGameStatePostCallback, &gameStateThunk, callback, user);
}

} // namespace rubble::host
