#pragma once
// Identities for engine objects that survive the engine reusing an object's memory and its slot in
// the object array, and weak references that know whether their object still lives. A delete
// listener counts deletions per slot; a key is the slot plus the count at the time it was made, so
// a later life of the same slot gets a different key.
//
// Also the construction filter that queues new buildings and destructible props for the world model.

#include "mod/host/engine.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace rubble::game {

// Low 32 bits: the internal index; high 32 bits: the slot's deletion count + 1 when the key was
// made. 0 is "no key". Equal keys mean the same slot in the same life.
using ObjectKey = std::uint64_t;

// Slots from this index on are not tracked (the table covers 4096 pages of 65536 slots).
inline constexpr std::int32_t kFirstUntrackedIndex = 0x10000000;

// The engine's delete listener. One per process (deleteTracker()); registered by installTracker.
class DeleteTracker final : public host::DeleteListener {
public:
  ~DeleteTracker() override;
  // On the deleting thread (garbage collection may run on any engine thread); lock-free.
  void NotifyUObjectDeleted(const host::Object* object, std::int32_t index) override;
  // The object array ends (process exit): every key and reference is empty from then on.
  void OnUObjectArrayShutdown() override;
};

DeleteTracker& deleteTracker();

// Registers the listener once per process and then sets the installed flag; later calls do
// nothing. Returns true. Game thread, through trackerReady.
bool installTracker();
// The listener is registered and the object array has not shut down. Any thread.
bool trackerInstalled();

// Game thread, on each qualifying tick. True when the tracker is installed. Otherwise it installs it
// when called on the game thread (taking this thread as the game thread while `gameThreadId` is 0)
// and logs "object tracker installed" at level 2; on any other thread it returns false.
bool trackerReady(std::atomic<std::uint32_t>& gameThreadId);

// The key of the object's current life; 0 for null, before installation, after the object array
// shut down, and for slots at kFirstUntrackedIndex or above. Any thread.
ObjectKey objectKey(const host::Object* object);

// Serial pages created so far (256 KiB each, never freed). Any thread.
std::size_t trackedPageCount();

// A reference that owns nothing and answers null once its object is gone. Empty: {null, -1, 0}.
struct WeakObjectRef {
  host::Object* object = nullptr;
  std::int32_t index = -1;
  ObjectKey key = 0;

  // Takes the object's current life; empty for null, before installation or for an untracked slot.
  // Any thread.
  void set(host::Object* target);
  void reset() { *this = WeakObjectRef{}; }
  // The object while this life of its slot lasts and the engine does not have it marked for
  // destruction; null otherwise. Game thread.
  host::Object* get() const;
};

// A newly constructed building or destructible prop, waiting for the world model.
struct PendingObject {
  host::Object* object = nullptr;
  std::int32_t index = -1;
  ObjectKey key = 0;
};

// The list holds at most this many; later objects are dropped (the world model's sliced scan of the
// object array finds them anyway).
inline constexpr std::size_t kMaxPendingObjects = 65536;

// The construction hook's filter. Any engine thread. Queues the object when a class is published,
// it is neither a default object nor an archetype, it is of a published class and it has a key.
void onObjectConstructed(host::Object* object);

// Moves the whole list into `out` (whatever `out` held is discarded, its buffer becomes the list's,
// so a caller that keeps `out` allocates nothing once warm). Any thread; the lock is held only for
// the swap.
void takePendingObjects(std::vector<PendingObject>& out);
// Drops everything queued (world reset). Any thread.
void clearPendingObjects();
// Number of queued objects. Any thread.
std::size_t pendingObjectCount();

} // namespace rubble::game
