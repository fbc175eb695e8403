#pragma once
// Engine objects: the header every object starts with, the object array whose slots give each
// object its internal index, construction, deletion with its listeners, and lookup by path.
//
// An ordinary object is a zeroed raw block of its class's reflected size with the header first;
// its properties sit at their offsets counted from the block's start. Reflection objects (classes,
// structs, functions) and packages are objects too and live until the process ends.

#include "sim/engine/name.h"
#include "sim/sim_api.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace sim::engine {

struct Class;
struct Struct;

// Object flags, at the engine's values.
enum ObjectFlags : std::uint32_t {
  RF_NoFlags = 0,
  RF_Public = 0x1,
  RF_Standalone = 0x2,
  RF_Transactional = 0x8,
  RF_ClassDefaultObject = 0x10,
  RF_ArchetypeObject = 0x20,
  RF_Transient = 0x40,
};

// Flags of an object's slot, at the engine's values.
enum InternalObjectFlags : std::int32_t {
  ObjectItem_Unreachable = 1 << 28, // being destroyed: no longer valid, even when pending kill is asked for
  ObjectItem_PendingKill = 1 << 29, // marked for destruction by the next garbage collection
};

// The header at the start of every object.
struct Object {
  const void* const* interfaceTable; // the class's interface (virtual function) table
  std::uint32_t flags;               // ObjectFlags
  std::int32_t internalIndex;        // slot in the object array
  Class* classPrivate;
  Name namePrivate;
  Object* outerPrivate; // null for packages
};

static_assert(std::is_standard_layout_v<Object>);
static_assert(sizeof(Object) == 40 && offsetof(Object, interfaceTable) == 0 && offsetof(Object, flags) == 8 &&
              offsetof(Object, internalIndex) == 12 && offsetof(Object, classPrivate) == 16 &&
              offsetof(Object, namePrivate) == 24 && offsetof(Object, outerPrivate) == 32);

// One slot of the object array. Slots are never freed, so a pointer to one stays usable for the
// life of the process; the object in it changes when the slot is reused.
struct ObjectItem {
  std::atomic<Object*> object{nullptr};
  std::atomic<std::int32_t> flags{0};      // InternalObjectFlags
  std::atomic<std::int32_t> innerCount{0}; // objects whose outer is this one
  std::int32_t reserved = 0;
};

// What an object was constructed with, as the construction callbacks see it.
struct ConstructParams {
  Class* objectClass = nullptr;
  Object* outer = nullptr;
  Name name;
  std::uint32_t flags = 0;
};

// Told about every object deletion, on the deleting thread, while the object's slot still holds
// it; the slot is reused only afterwards. Virtual slot order: destructor, NotifyUObjectDeleted,
// OnUObjectArrayShutdown.
class SIM_API DeleteListener {
public:
  virtual ~DeleteListener();
  virtual void NotifyUObjectDeleted(const Object* object, std::int32_t index) = 0;
  virtual void OnUObjectArrayShutdown() = 0;
};

// ---------------------------------------------------------------------------------------------
// Construction and deletion (any thread)
// ---------------------------------------------------------------------------------------------

// Makes an object of `objectClass` inside `outer`: a zeroed block of the class's size with the header
// filled in, the class initialisers run (base class first), then every construct callback in
// registration order, each given the previous one's result; returns the last result. An empty
// name makes "<ClassName>_<N>". Null when the class is null, the name is already taken in that
// outer, or the object array is full.
SIM_API Object* constructObject(Class* objectClass, Object* outer, std::string_view name = {},
                                std::uint32_t flags = RF_NoFlags);

// The package with this path ("/Script/Engine", "/Game/Maps/Town"), made on first use.
SIM_API Object* findOrCreatePackage(std::string_view path);

// Destroys an ordinary object now, together with the objects inside it (inner ones first): each
// is marked unreachable, every delete listener is told on this thread, then its slot is freed for
// reuse and its memory released. False when the object is null, already being destroyed, or a
// reflection object or package (those live for the process).
SIM_API bool destroyObject(Object* object);

// Marks an object for the next garbage collection; it stays usable until then, but is no longer
// valid unless pending-kill objects are asked for.
SIM_API void markPendingKill(Object* object);
SIM_API bool isPendingKill(const Object* object);

// Game code and purging never overlap, as in the engine, whose collector runs between frames: the
// game thread runs each frame inside a GameCodeScope, and a destruction or collection begun on
// any other thread waits until the scope ends (one begun on the scope's own thread goes ahead).
// Deletion listeners therefore never run beside game code, whichever thread deletes.
class SIM_API GameCodeScope {
public:
  GameCodeScope();
  ~GameCodeScope();
  GameCodeScope(const GameCodeScope&) = delete;
  GameCodeScope& operator=(const GameCodeScope&) = delete;
};

// One garbage-collection pass on the calling thread: destroys every object marked pending kill and
// everything inside it, as destroyObject does. Returns the number of objects destroyed.
SIM_API int collectGarbage();

// Gives an object another name and, when `newOuter` is not null, another outer. Lets a test move a
// class out of the way and declare a variant at its path. False when the new path is taken.
// Not safe while other threads read this object's name.
SIM_API bool renameObject(Object* object, std::string_view newName, Object* newOuter = nullptr);

// ---------------------------------------------------------------------------------------------
// Lookup and identity (any thread)
// ---------------------------------------------------------------------------------------------

// The object at a full path: "/Script/Bro_00.yVoxelBuilding", "/Game/A/B.B", "/Script/Engine.Actor:
// K2_DestroyActor" (':' and '.' are interchangeable). With a class filter, only objects of that
// class or a subclass count. Null when absent; never adds names.
SIM_API Object* findObject(std::string_view path, const Class* filter = nullptr);

// "yVoxelBuilding_3"; "None" for null.
SIM_API std::string objectName(const Object* object);
// The path findObject takes; "None" for null.
SIM_API std::string pathName(const Object* object);
// "<ClassName> <path>".
SIM_API std::string fullName(const Object* object);

// True when the object's class is `type` or derives from it.
SIM_API bool isA(const Object* object, const Struct* type);

// ---------------------------------------------------------------------------------------------
// The object array (any thread)
// ---------------------------------------------------------------------------------------------

// Number of slots handed out so far (live and free); every live index is below it.
SIM_API std::int32_t numElements();
// The slot at `index`; null outside [0, numElements()).
SIM_API ObjectItem* objectItemAt(std::int32_t index);
// The object's slot; null for null.
SIM_API ObjectItem* objectItemOf(const Object* object);
// True when the slot holds an object that is not being destroyed and, unless `evenIfPendingKill`,
// not marked pending kill.
SIM_API bool isValid(const ObjectItem* item, bool evenIfPendingKill);

// Calls f(object, index) for each object in slots [first, end) in index order; empty slots and
// objects being destroyed are skipped. f may return false to stop early.
template <class F>
void forEachObjectInRange(std::int32_t first, std::int32_t end, F&& f) {
  std::int32_t last = numElements();
  if (end > last)
    end = last;
  for (std::int32_t i = first < 0 ? 0 : first; i < end; ++i) {
    ObjectItem* item = objectItemAt(i);
    Object* object = item->object.load(std::memory_order_acquire);
    if (object == nullptr || (item->flags.load(std::memory_order_relaxed) & ObjectItem_Unreachable) != 0)
      continue;
    if constexpr (std::is_same_v<decltype(f(object, i)), bool>) {
      if (!f(object, i))
        return;
    } else {
      f(object, i);
    }
  }
}

// Delete listeners; adding one twice keeps one entry. Safe from inside a notification.
SIM_API void addDeleteListener(DeleteListener* listener);
SIM_API void removeDeleteListener(DeleteListener* listener);
// The end of the object array: every listener is told OnUObjectArrayShutdown once, on this thread.
SIM_API void shutdownObjectArray();

} // namespace sim::engine
