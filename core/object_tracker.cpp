#include "core/object_tracker.h"

#include "mod/host/os.h"
#include "core/log.h"
#include "core/published_classes.h"

#include <mutex>
#include <new>

namespace rubble::game {

namespace {

constexpr int kPageBits = 16;
constexpr std::int32_t kPageSize = 1 << kPageBits;
constexpr std::int32_t kPageMask = kPageSize - 1;
constexpr int kPageCount = kFirstUntrackedIndex >> kPageBits;

using Counter = std::atomic<std::uint32_t>;

// Deletion counters per slot. Pages appear only for slot ranges that ever held a keyed object and
// are never freed, so a reader holding a page pointer never races a free.
std::atomic<Counter*> pages[kPageCount] = {};
std::atomic<std::size_t> pagesCreated{0};

std::atomic<bool> installed{false};
std::atomic<bool> registered{false};

bool tracked(std::int32_t index) { return index >= 0 && index < kFirstUntrackedIndex; }

Counter* existingPage(std::int32_t index) { return pages[index >> kPageBits].load(std::memory_order_acquire); }

// Null only when memory for a new page cannot be had; the object then simply gets no key.
Counter* pageFor(std::int32_t index) {
  std::atomic<Counter*>& slot = pages[index >> kPageBits];
  Counter* page = slot.load(std::memory_order_acquire);
  if (page != nullptr)
    return page;
  Counter* fresh = new (std::nothrow) Counter[kPageSize]();
  if (fresh == nullptr)
    return nullptr;
  if (!slot.compare_exchange_strong(page, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
    delete[] fresh; // another thread published first; `page` now holds its page
    return page;
  }
  pagesCreated.fetch_add(1, std::memory_order_relaxed);
  return fresh;
}

ObjectKey makeKey(std::int32_t index, std::uint32_t deletions) {
  return (static_cast<ObjectKey>(deletions + 1) << 32) | static_cast<std::uint32_t>(index);
}

// True only for the call that registered the listener.
bool registerOnce() {
  if (registered.exchange(true, std::memory_order_acq_rel))
    return false;
  // Listen before handing out keys: a key made before the listener hears deletions could outlive
  // its object unnoticed.
  host::addDeleteListener(&deleteTracker());
  installed.store(true, std::memory_order_release);
  return true;
}

struct PendingList {
  std::mutex lock;
  std::vector<PendingObject> entries;
};

// Like the tracker itself, never destroyed: engine threads may construct objects during exit.
PendingList& pendingList() {
  static PendingList* list = new PendingList;
  return *list;
}

} // namespace

DeleteTracker::~DeleteTracker() = default;

void DeleteTracker::NotifyUObjectDeleted(const host::Object*, std::int32_t index) {
  if (!tracked(index))
    return;
  // No page: no key was ever made in this range, so there is nothing to invalidate.
  if (Counter* page = existingPage(index))
    page[index & kPageMask].fetch_add(1, std::memory_order_acq_rel);
}

void DeleteTracker::OnUObjectArrayShutdown() {
  installed.store(false, std::memory_order_release);
  host::removeDeleteListener(this);
}

DeleteTracker& deleteTracker() {
  // Never destroyed: the engine keeps the listener until its object array shuts down, which may
  // come after this module's static destructors.
  static DeleteTracker* tracker = new DeleteTracker;
  return *tracker;
}

bool installTracker() {
  registerOnce();
  return true;
}

bool trackerInstalled() { return installed.load(std::memory_order_acquire); }

bool trackerReady(std::atomic<std::uint32_t>& gameThreadId) {
  if (trackerInstalled())
    return true;
  std::uint32_t self = host::currentThreadId();
  std::uint32_t known = 0;
  if (!gameThreadId.compare_exchange_strong(known, self) && known != self)
    return false;
  if (registerOnce())
    log(2, "object tracker installed");
  // After the object array shut down the listener stays unregistered and this stays false.
  return trackerInstalled();
}

ObjectKey objectKey(const host::Object* object) {
  if (object == nullptr || !trackerInstalled())
    return 0;
  std::int32_t index = host::internalIndex(object);
  if (!tracked(index))
    return 0;
  Counter* page = pageFor(index);
  if (page == nullptr)
    return 0;
  return makeKey(index, page[index & kPageMask].load(std::memory_order_acquire));
}

void WeakObjectRef::set(host::Object* target) {
  ObjectKey made = objectKey(target);
  if (made == 0) {
    reset();
    return;
  }
  object = target;
  index = static_cast<std::int32_t>(made & 0xFFFFFFFFu);
  key = made;
}

host::Object* WeakObjectRef::get() const {
  if (object == nullptr || key == 0 || !tracked(index))
    return nullptr;
  // Without the listener deletions go uncounted, so no reference can be trusted any more.
  if (!trackerInstalled())
    return nullptr;
  Counter* page = existingPage(index);
  if (page == nullptr)
    return nullptr;
  if (page[index & kPageMask].load(std::memory_order_acquire) + 1 != static_cast<std::uint32_t>(key >> 32))
    return nullptr;
  // The slot by our own index, not through the object: the pointer is only known good after this.
  if (!host::isValid(host::objectItemAt(index), false))
    return nullptr;
  return object;
}

std::size_t trackedPageCount() { return pagesCreated.load(std::memory_order_relaxed); }

void onObjectConstructed(host::Object* object) {
  if (object == nullptr)
    return;
  host::Class* building = publishedVoxelBuildingClass.load(std::memory_order_acquire);
  host::Class* prop = publishedDestructionBaseClass.load(std::memory_order_acquire);
  if (building == nullptr && prop == nullptr)
    return;
  if (host::hasAnyFlags(object, host::RF_ClassDefaultObject | host::RF_ArchetypeObject))
    return;
  bool wanted = (building != nullptr && host::isA(object, building)) || (prop != nullptr && host::isA(object, prop));
  if (!wanted)
    return;
  ObjectKey key = objectKey(object);
  if (key == 0)
    return;
  PendingList& list = pendingList();
  std::lock_guard guard(list.lock);
  if (list.entries.size() >= kMaxPendingObjects)
    return;
  try {
    list.entries.push_back({object, host::internalIndex(object), key});
  } catch (const std::bad_alloc&) {
    // Dropped like an overflow: the sliced scan of the object array finds it later. Nothing may
    // leave a construction hook.
  }
}

void takePendingObjects(std::vector<PendingObject>& out) {
  out.clear();
  PendingList& list = pendingList();
  std::lock_guard guard(list.lock);
  list.entries.swap(out);
}

void clearPendingObjects() {
  PendingList& list = pendingList();
  std::lock_guard guard(list.lock);
  list.entries.clear();
}

std::size_t pendingObjectCount() {
  PendingList& list = pendingList();
  std::lock_guard guard(list.lock);
  return list.entries.size();
}

} // namespace rubble::game
