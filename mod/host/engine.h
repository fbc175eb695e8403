#pragma once
// The engine area of the host seam: names, objects and the object array, the delete listener,
// reflection (structs, properties, bool properties, functions, super chain, default objects),
// ProcessEvent and the three hook registrations. On this machine the engine is the stand-in in
// sim/engine, reached only by the adapter behind these declarations (engine_sim.cpp).
//
// Unless a comment says otherwise, every function may be called from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace rubble::host {

// Engine objects as the mod sees them: handles it points at and hands back to this seam, never
// makes, copies or looks into (but for raw property bytes at the offsets reflection gives). The
// hierarchy is the engine's, so a class is a struct is an object.
struct Object {
  Object() = delete;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};
struct Struct : Object {};
struct Class : Struct {};
struct Function : Struct {};
// A reflected property and an object array slot: handles like the objects.
struct Property {
  Property() = delete;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
};
struct ObjectItem {
  ObjectItem() = delete;
  ObjectItem(const ObjectItem&) = delete;
  ObjectItem& operator=(const ObjectItem&) = delete;
};
// What the engine constructs an object with; passed on to the construction hook, never read.
struct ConstructParams;

// An engine name: 8 bytes with the engine's bit pattern, compared with == (matching is the
// engine's affair). The None name is all zero bits, the default value. Rows and objects store
// names in this form.
struct Name {
  std::uint64_t bits = 0;
  bool isNone() const { return bits == 0; }
  friend bool operator==(Name a, Name b) = default;
};
static_assert(sizeof(Name) == 8);

// Base of a delete listener. Virtual slot order: destructor, NotifyUObjectDeleted(object, index),
// OnUObjectArrayShutdown(). The engine calls NotifyUObjectDeleted on the deleting thread, before
// the object's slot can be reused.
class DeleteListener {
public:
  virtual ~DeleteListener() = default;
  virtual void NotifyUObjectDeleted(const Object* object, std::int32_t index) = 0;
  virtual void OnUObjectArrayShutdown() = 0;
};

inline constexpr std::uint32_t RF_ClassDefaultObject = 0x10;
inline constexpr std::uint32_t RF_ArchetypeObject = 0x20;

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

// The engine name of `text`, added to the engine's name table when new (matching ignores case).
Name findOrAddName(std::string_view text);
// The engine name of `text` if the table already knows it, else the None name; never adds.
Name findName(std::string_view text);
// The name's text as the engine spells it; "None" for the None name.
std::string nameText(Name name);

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

// The object at a full path ("/Script/Bro_00.yVoxelBuilding", "/Game/A/B.B"), of any class; null
// when absent.
Object* findObject(std::string_view fullPath);
// The object's path ("/Script/Bro_00.yVoxelBuilding"); "None" for null.
std::string objectPathName(const Object* object);
// The object's engine name; None for null.
Name objectName(const Object* object);
// The object's name as text ("yVoxelBuilding_12"); "None" for null.
std::string objectNameText(const Object* object);
// The object's class; null for null.
Class* classOf(const Object* object);
// The object's outer; null for a package and for null.
Object* outerOf(const Object* object);
// True when the object's class is `type` or derives from it; false for null.
bool isA(const Object* object, const Struct* type);
// True when the object has any of `flags` (RF_...); false for null.
bool hasAnyFlags(const Object* object, std::uint32_t flags);

// The object's slot in the object array (its internal index); -1 for null.
std::int32_t internalIndex(const Object* object);
// Number of slots of the object array (live and free); every live index lies below it.
std::int32_t objectArraySize();
// The slot at `index`; null outside the array.
const ObjectItem* objectItemAt(std::int32_t index);
// The object's slot; null for null.
const ObjectItem* objectItem(const Object* object);
// True while the slot holds a live object; one marked pending kill counts only if `evenIfPendingKill`.
bool isValid(const ObjectItem* item, bool evenIfPendingKill);

// Calls visit(user, object, index) for each live object in slots [first, end), in index order, on
// the calling thread; stops when visit returns false.
using ObjectVisitor = bool (*)(void* user, Object* object, std::int32_t index);
void forEachObjectInRange(std::int32_t first, std::int32_t end, ObjectVisitor visit, void* user);

// Registers a delete listener (once, however often added); it is told of every deletion from then on.
void addDeleteListener(DeleteListener* listener);
// Unregisters it; allowed from inside its own notification.
void removeDeleteListener(DeleteListener* listener);

// ---------------------------------------------------------------------------------------------
// Reflection
// ---------------------------------------------------------------------------------------------

// The object as a struct (script struct, class or function) / as a class; null when it is not one.
Struct* asStruct(Object* object);
Class* asClass(Object* object);
// The struct's super struct; null at the top and for null.
Struct* superStruct(const Struct* type);
// The struct's reflected size in bytes, inherited part (and for a class the object header) included.
std::int32_t propertiesSize(const Struct* type);

using PropertyVisitor = bool (*)(void* user, const Property* property);
// The struct's own properties in declaration order; stops when visit returns false.
void forEachProperty(const Struct* type, PropertyVisitor visit, void* user);
// Its own properties, then its super's, and so on up the chain; stops when visit returns false.
void forEachPropertyInChain(const Struct* type, PropertyVisitor visit, void* user);

// The property's engine name.
Name propertyName(const Property* property);
// The property's name as text.
std::string propertyNameText(const Property* property);
// Byte offset from the start of the object, struct or parameter block.
std::int32_t offsetOf(const Property* property);
// Size of one element; the whole property is elementSize × arrayDim bytes.
std::int32_t elementSize(const Property* property);
std::int32_t arrayDim(const Property* property);
// True for a bool property.
bool isBoolProperty(const Property* property);
// For a bool property: the byte holding its bit, counted from offsetOf, and the bit's mask
// (0xFF for a whole-byte bool). 0 for other properties.
std::int32_t boolByteOffset(const Property* property);
std::uint8_t boolFieldMask(const Property* property);

using FunctionVisitor = bool (*)(void* user, Function* function);
// The class's own functions (not inherited ones) in declaration order; stops when visit returns false.
void forEachFunction(const Class* type, FunctionVisitor visit, void* user);
// Size of the function's parameter block; its parameters are its properties, the return value is
// the one named "ReturnValue".
std::uint16_t parmsSize(const Function* function);
// Address of the function's native code; null for an event without one.
const void* nativeCodeAddress(const Function* function);
// The class's default object; null when the class has none (yet).
Object* classDefaultObject(const Class* type);

// ---------------------------------------------------------------------------------------------
// Calls and hooks
// ---------------------------------------------------------------------------------------------

// Runs the function on the object with the parameter block (results and out-parameters are left
// in it), then every ProcessEvent post-callback, on the calling thread. False, with nothing run,
// when the object or function is null, the object is not of the function's class, or the block is
// null for a function with parameters.
bool processEvent(Object* object, Function* function, void* params);

using ProcessEventCallback = void (*)(void* user, Object* context, Function* function, void* params);
using ConstructCallback = Object* (*)(void* user, const ConstructParams& params, Object* object);
using GameStateCallback = void (*)(void* user, Object* gameMode);

// callback(user, context, function, params) after every ProcessEvent, on the thread that ran it.
// Registrations last for the process. False when the engine takes no more.
[[nodiscard]] bool registerProcessEventPostCallback(ProcessEventCallback callback, void* user);
// callback(user, params, object) after every object construction, on the constructing thread (any
// thread); construction hands on what the callback returns, so it must return `object`.
[[nodiscard]] bool registerStaticConstructObjectPostCallback(ConstructCallback callback, void* user);
// callback(user, gameMode) after each game state initialisation, on the game thread.
[[nodiscard]] bool registerInitGameStatePostCallback(GameStateCallback callback, void* user);

// ---------------------------------------------------------------------------------------------
// Visitors as lambdas: f(args...) returning bool (false stops) or nothing.
// ---------------------------------------------------------------------------------------------

namespace detail {
template <class F>
void* asUser(F& f) {
  return const_cast<void*>(static_cast<const void*>(&f));
}

template <class F, class... Args>
bool callVisitor(void* user, Args... args) {
  F& f = *static_cast<F*>(user);
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Args...>, bool>) {
    return f(args...);
  } else {
    f(args...);
    return true;
  }
}
} // namespace detail

template <class F>
void forEachObjectInRange(std::int32_t first, std::int32_t end, F&& f) {
  forEachObjectInRange(first, end, &detail::callVisitor<std::remove_reference_t<F>, Object*, std::int32_t>, detail::asUser(f));
}
template <class F>
void forEachProperty(const Struct* type, F&& f) {
  forEachProperty(type, &detail::callVisitor<std::remove_reference_t<F>, const Property*>, detail::asUser(f));
}
template <class F>
void forEachPropertyInChain(const Struct* type, F&& f) {
  forEachPropertyInChain(type, &detail::callVisitor<std::remove_reference_t<F>, const Property*>, detail::asUser(f));
}
template <class F>
void forEachFunction(const Class* type, F&& f) {
  forEachFunction(type, &detail::callVisitor<std::remove_reference_t<F>, Function*>, detail::asUser(f));
}

} // namespace rubble::host

template <>
struct std::hash<rubble::host::Name> {
  std::size_t operator()(rubble::host::Name n) const noexcept { return std::hash<std::uint64_t>{}(n.bits); }
};
