/*
 * Tests the object tracker through its whole life in one process, driving the simulated engine:
 * each test declares classes in a package of its own, constructs, destroys or collects objects,
 * and checks the tracker's keys, weak references, pending-object list and deletion notices against
 * them. A key holds a per-slot life count in its high 32 bits and the slot index in its low 32,
 * which lifeOf and slotOf split apart. The fixtures build on one another: TrackerTest declares
 * Thing and empties the published classes and pending list after each test, UninstalledTrackerTest
 * adds log capture, InstalledTrackerTest installs the tracker, and ConstructionFilterTest routes
 * construction to the filter over a small class tree.
 */
#include "core/object_tracker.h"

#include "mod/host/os.h"
#include "core/log.h"
#include "core/published_classes.h"
#include "settings/settings.h"
#include "mod/host/engine_sim.h"
#include "sim/engine/declare.h"
#include "sim/engine/hooks.h"
#include "sim/loader/output.h"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The tracker is one per process. CTest runs every test in a process of its own; run directly, the
// binary runs the suites in file order, so the suite of the uninstalled tracker comes first and the
// one that shuts the object array down comes last.

namespace {

namespace se = ::sim::engine;
using namespace rubble::game;
using se::Class;
using se::Object;
using rubble::host::toHost;
using rubble::host::toSim;

// The static counter lasts for the process, so each call gives a new name (the first is
// "/Script/TrackerPkg0") and a test's "Thing" never collides with one declared by an earlier test.
std::string uniquePackage() {
  static int next = 0;
  return "/Script/TrackerPkg" + std::to_string(next++);
}

// A refused declaration becomes an exception carrying the engine's reason, so a fixture fails at
// once instead of going on with a null class.
Class* declare(const se::ClassDecl& decl) {
  std::string why;
  Class* c = se::declareClass(decl, &why);
  if (c == nullptr)
    throw std::runtime_error("declaration refused: " + why);
  return c;
}

// The construction hook as start-up registers it; registrations last for the process.
void routeConstructionToFilter() {
  // A function-local static, so the callback is registered on the first call only; the SetUp of
  // every later ConstructionFilterTest reuses the stored result instead of adding a second
  // callback.
  static bool registered = se::registerStaticConstructObjectPostCallback(
      [](void*, const se::ConstructParams&, Object* object) {
        // The filter sees each constructed object, and the callback hands the same object back.
        onObjectConstructed(toHost(object));
        return object;
      },
      nullptr);
  // In a void helper a failed ASSERT only returns from the helper, not from the calling test.
  ASSERT_TRUE(registered);
}

// An object header made by hand, for slots the engine's array never reaches.
se::Object headerAt(std::int32_t index) {
  // Value-initialised, so every field but the index is zero; the tracker is given only the index
  // to key on.
  se::Object header{};
  header.internalIndex = index;
  return header;
}

// The high half is the slot's life count, which a deletion notice raises by one.
std::uint32_t lifeOf(ObjectKey key) { return static_cast<std::uint32_t>(key >> 32); }
// The low half is the slot; for example key 0x0000000300000005 gives life 3 and slot 5.
std::int32_t slotOf(ObjectKey key) { return static_cast<std::int32_t>(key & 0xFFFFFFFFu); }

class TrackerTest : public ::testing::Test {
protected:
  void SetUp() override {
    package = uniquePackage();
    // A fresh class per test, which make uses when no class is given.
    thing = declare({.package = package, .name = "Thing", .size = 64});
  }
  // The tracker itself is not uninstalled here; only the published classes and the pending list
  // are reset, so the next test starts with no filter and an empty list.
  void TearDown() override {
    clearPublishedClasses();
    clearPendingObjects();
  }

  Object* make(Class* c = nullptr, std::uint32_t flags = 0) {
    // Shared by every fixture, so object names stay distinct across tests in the package.
    static int next = 0;
    Object* o = se::constructObject(c != nullptr ? c : thing, se::findOrCreatePackage(package),
                                    "obj" + std::to_string(next++), flags);
    if (o == nullptr)
      throw std::runtime_error("construction refused");
    return o;
  }

  std::string package;
  Class* thing = nullptr;
};

class UninstalledTrackerTest : public TrackerTest {
protected:
  void SetUp() override {
    TrackerTest::SetUp();
    // The capture device receives the tracker's log lines, so the install message can be read back
    // below.
    sim::loader::default_devices().push_back(&capture);
    // LogLevel 2 gives the captured message a known level to compare against hostLevelFor(2);
    // resetAll in TearDown undoes it.
    rubble::settings().storeUnversioned(static_cast<std::size_t>(rubble::SettingId::LogLevel), 2);
  }
  void TearDown() override {
    // The list is cleared before the capture member is destroyed, so no device pointer is left
    // behind it.
    sim::loader::default_devices().clear();
    rubble::settings().resetAll();
    TrackerTest::TearDown();
  }
  sim::loader::CaptureDevice capture;
};

TEST_F(UninstalledTrackerTest, NothingIsKeyedUntilTheGameThreadInstallsIt) {
  ASSERT_FALSE(trackerInstalled()) << "must run before any other test in this process";
  routeConstructionToFilter();
  publishClasses(toHost(thing), nullptr);
  Object* o = make();

  // Before installation every object's key is 0.
  EXPECT_EQ(objectKey(toHost(o)), 0u);
  // Filled with non-empty values first, so clearing by set is visible.
  WeakObjectRef ref{toHost(o), 7, 99}; // set must clear whatever it held
  ref.set(toHost(o));
  EXPECT_EQ(ref.object, nullptr);
  EXPECT_EQ(ref.index, -1);
  EXPECT_EQ(ref.key, 0u);
  EXPECT_EQ(ref.get(), nullptr);
  // Thing is published and o went through the filter, yet nothing was queued.
  EXPECT_EQ(pendingObjectCount(), 0u) << "an object without a key cannot be queued";

  // Another thread is known as the game thread: no installation from here.
  std::atomic<std::uint32_t> gameThread{0};
  // Records another thread's id as the game thread, so trackerReady called from this thread must
  // refuse.
  std::thread([&] { gameThread = rubble::host::currentThreadId(); }).join();
  EXPECT_FALSE(trackerReady(gameThread));
  EXPECT_FALSE(trackerInstalled());

  // Unknown game thread: the first caller becomes it and installs, logging once.
  gameThread = 0;
  EXPECT_TRUE(trackerReady(gameThread));
  EXPECT_EQ(gameThread.load(), rubble::host::currentThreadId());
  // A second call on the claiming thread returns true again without logging, which is why exactly
  // one line is captured.
  EXPECT_TRUE(trackerReady(gameThread));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, u"[KorvexVoxel] object tracker installed\n");
  EXPECT_EQ(lines[0].hostLevel, rubble::hostLevelFor(2));

  // The same reference now gets a key, since the tracker is installed.
  ref.set(toHost(o));
  EXPECT_EQ(toSim(ref.get()), o);
  EXPECT_EQ(slotOf(objectKey(toHost(o))), rubble::host::internalIndex(toHost(o)));
}

class InstalledTrackerTest : public TrackerTest {
protected:
  void SetUp() override {
    TrackerTest::SetUp();
    ASSERT_TRUE(installTracker());
  }
};

TEST_F(InstalledTrackerTest, ReusingASlotInvalidatesOnlyThatSlotsKeysAndReferences) {
  // Deletion on this thread and by garbage collection on another: the listener is told on the
  // deleting thread either way.
  struct Case {
    const char* name;
    bool collectOnOtherThread;
  } cases[] = {{"destroyed here", false}, {"collected on another thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Object* bystander = make();
    Object* old = make();
    ObjectKey bystanderKey = objectKey(toHost(bystander));
    ObjectKey oldKey = objectKey(toHost(old));
    // The slot is kept before deletion, to check later that the new object reuses it.
    std::int32_t slot = rubble::host::internalIndex(toHost(old));
    WeakObjectRef oldRef, bystanderRef;
    oldRef.set(toHost(old));
    bystanderRef.set(toHost(bystander));
    ASSERT_NE(oldKey, 0u);
    EXPECT_EQ(objectKey(toHost(old)), oldKey) << "a key is stable while its object lives";

    if (c.collectOnOtherThread) {
      se::markPendingKill(old);
      // The join makes sure collection has finished before the reference is checked.
      std::thread([] { se::collectGarbage(); }).join();
    } else {
      ASSERT_TRUE(se::destroyObject(old));
    }
    // The reference is null right after deletion, before any reuse of the slot.
    EXPECT_EQ(oldRef.get(), nullptr);

    Object* reuser = make();
    // An ASSERT, because the key comparisons below only mean something if the slot was reused.
    ASSERT_EQ(rubble::host::internalIndex(toHost(reuser)), slot) << "the engine hands out the freed slot first";
    ObjectKey newKey = objectKey(toHost(reuser));
    EXPECT_NE(newKey, oldKey);
    EXPECT_EQ(slotOf(newKey), slot);
    // For example, old life 0 in slot 12 makes the new key life 1 in slot 12.
    EXPECT_EQ(lifeOf(newKey), lifeOf(oldKey) + 1) << "exactly one deletion counted for the slot";
    EXPECT_EQ(oldRef.get(), nullptr) << "even when the slot holds an object again";
    WeakObjectRef newRef;
    newRef.set(toHost(reuser));
    EXPECT_EQ(toSim(newRef.get()), reuser);

    // An object in another slot keeps its key and reference through the deletion and the reuse.
    EXPECT_EQ(objectKey(toHost(bystander)), bystanderKey);
    EXPECT_EQ(toSim(bystanderRef.get()), bystander);
    // Both are freed so the next case constructs its objects afresh.
    se::destroyObject(reuser);
    se::destroyObject(bystander);
  }
}

TEST_F(InstalledTrackerTest, AReferenceToAnObjectMarkedForDestructionIsNull) {
  Object* o = make();
  WeakObjectRef ref;
  ref.set(toHost(o));
  // Marked but not yet collected: get already answers null, while objectKey keeps its nonzero key.
  se::markPendingKill(o);
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_NE(objectKey(toHost(o)), 0u) << "it still has its life until it is collected";
}

TEST_F(InstalledTrackerTest, SlotsFromTwoToThe28thAreNotTracked) {
  struct Case {
    std::int32_t index;
    bool keyed;
  } cases[] = {{0x0FFFFFFF, true}, {0x10000000, false}, {0x7FFFFFFF, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    se::Object header = headerAt(c.index);
    ObjectKey key = objectKey(toHost(&header));
    WeakObjectRef ref;
    ref.set(toHost(&header));
    if (c.keyed) {
      EXPECT_EQ(slotOf(key), c.index);
      EXPECT_EQ(ref.key, key);
    } else {
      EXPECT_EQ(key, 0u);
      EXPECT_EQ(ref.object, nullptr);
      EXPECT_EQ(ref.index, -1);
    }
    // A deletion notice for any index is harmless.
    deleteTracker().NotifyUObjectDeleted(toHost(&header), c.index);
    if (c.keyed) {
      // For a keyed slot the notice raised its life by exactly one; for the others, only that the
      // notice returned.
      EXPECT_EQ(lifeOf(objectKey(toHost(&header))), lifeOf(key) + 1);
    }
  }
  // A reference pointing past the table, however it was made, never dereferences anything.
  se::Object header = headerAt(0x10000000);
  // A hand-made key of life 1 in slot 0x10000000: get returns null without dereferencing the
  // header.
  WeakObjectRef forged{toHost(&header), 0x10000000, (ObjectKey{1} << 32) | 0x10000000};
  EXPECT_EQ(forged.get(), nullptr);
}

TEST_F(InstalledTrackerTest, ThreadsRacingForANewPageShareOnePage) {
  // Each round two threads make the first key in a page range nobody has touched.
  constexpr int kRounds = 64;
  // Each round's index is (page << 16) | round, so round 1 gives 0x08010001 in page 0x0801, a page
  // no earlier round used.
  constexpr std::int32_t kFirstPage = 0x0800;
  std::size_t pagesBefore = trackedPageCount();
  for (int round = 0; round < kRounds; ++round) {
    se::Object header = headerAt(((kFirstPage + round) << 16) | round);
    ObjectKey keys[2] = {};
    // The barrier releases both threads together, so they race to create the same page.
    std::barrier start(2);
    auto keyer = [&](int i) {
      start.arrive_and_wait();
      keys[i] = objectKey(toHost(&header));
    };
    std::thread a(keyer, 0), b(keyer, 1);
    a.join();
    b.join();
    ASSERT_NE(keys[0], 0u);
    // Equal keys show both threads read the same life from one page.
    ASSERT_EQ(keys[0], keys[1]);
    // Both must be reading the page the deletion notice writes to.
    deleteTracker().NotifyUObjectDeleted(toHost(&header), header.internalIndex);
    EXPECT_EQ(lifeOf(objectKey(toHost(&header))), lifeOf(keys[0]) + 1);
  }
  // Exactly one page per round: two racers each creating a page would raise the count further.
  EXPECT_EQ(trackedPageCount() - pagesBefore, static_cast<std::size_t>(kRounds));
}

class ConstructionFilterTest : public InstalledTrackerTest {
protected:
  void SetUp() override {
    InstalledTrackerTest::SetUp();
    routeConstructionToFilter();
    building = declare({.package = package, .name = "Building", .size = 64});
    tower = declare({.package = package, .name = "Tower", .super = building, .size = 80});
    prop = declare({.package = package, .name = "Prop", .size = 64});
    clearPendingObjects(); // default objects made by the declarations are not ours to judge
  }
  enum Kind { Building, Tower, Prop, Unrelated };
  // Unrelated maps to Thing, which no case ever publishes.
  Class* classOf(Kind kind) const {
    Class* classes[] = {building, tower, prop, thing};
    return classes[kind];
  }
  Class* building = nullptr;
  Class* tower = nullptr; // derives from building
  Class* prop = nullptr;
};

TEST_F(ConstructionFilterTest, QueuesOnlyLiveObjectsOfThePublishedClasses) {
  enum Publish { None, BuildingOnly, PropOnly, Both };
  struct Case {
    const char* name;
    Publish publish;
    Kind kind;
    std::uint32_t flags;
    bool queued;
  } cases[] = {
      {"building, both published", Both, Building, 0, true},
      {"subclass of building", BuildingOnly, Tower, 0, true},
      {"prop, both published", Both, Prop, 0, true},
      {"prop, only building published", BuildingOnly, Prop, 0, false},
      {"building, only prop published", PropOnly, Building, 0, false},
      {"nothing published", None, Building, 0, false},
      {"unrelated class", Both, Unrelated, 0, false},
      {"default object", Both, Building, rubble::host::RF_ClassDefaultObject, false},
      {"archetype", Both, Prop, rubble::host::RF_ArchetypeObject, false},
      {"transient building", Both, Building, 0x40, true},
  };
  std::vector<PendingObject> taken;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case publishes a fresh pair; a null leaves that side unpublished.
    publishClasses(toHost(c.publish == Both || c.publish == BuildingOnly ? building : nullptr),
                   toHost(c.publish == Both || c.publish == PropOnly ? prop : nullptr));
    Object* o = make(classOf(c.kind), c.flags);
    // Moves the queued entries into taken, which stays empty when nothing was queued.
    takePendingObjects(taken);
    if (!c.queued) {
      EXPECT_TRUE(taken.empty());
      continue;
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(toSim(taken[0].object), o);
    EXPECT_EQ(taken[0].index, rubble::host::internalIndex(toHost(o)));
    // The queued key equals the object's current key, so it stays valid while the object lives.
    EXPECT_EQ(taken[0].key, objectKey(toHost(o)));
  }
  // A null object is ignored and queues nothing.
  onObjectConstructed(nullptr);
  EXPECT_EQ(pendingObjectCount(), 0u);
}

TEST_F(ConstructionFilterTest, TheListHoldsAtMost65536UntilItIsTaken) {
  publishClasses(toHost(building), toHost(prop));
  Object* first = make(building);
  // Feeding the same object again 65,535 times fills the list without constructing more objects.
  for (std::size_t i = 1; i < kMaxPendingObjects; ++i)
    onObjectConstructed(toHost(first));
  ASSERT_EQ(pendingObjectCount(), kMaxPendingObjects);
  // Constructed and matched by the filter, but dropped because the list is full.
  Object* dropped = make(prop); // the 65,537th
  EXPECT_EQ(pendingObjectCount(), kMaxPendingObjects);

  std::vector<PendingObject> taken{{toHost(dropped), 0, 0}}; // stale contents are discarded
  takePendingObjects(taken);
  ASSERT_EQ(taken.size(), kMaxPendingObjects);
  for (const PendingObject& p : taken)
    ASSERT_EQ(toSim(p.object), first);
  EXPECT_EQ(pendingObjectCount(), 0u);

  // Taking frees room; the world reset empties the list.
  make(prop);
  EXPECT_EQ(pendingObjectCount(), 1u);
  clearPendingObjects();
  EXPECT_EQ(pendingObjectCount(), 0u);
}

// A suite of its own, so that it runs last: the object array's end is once per process.
using ArrayShutdownTest = InstalledTrackerTest;

TEST_F(ArrayShutdownTest, AfterTheObjectArrayShutsDownEverythingIsEmpty) {
  Object* o = make();
  WeakObjectRef ref;
  ref.set(toHost(o));
  ASSERT_EQ(toSim(ref.get()), o);

  // Shutting the array down uninstalls the tracker.
  se::shutdownObjectArray();
  EXPECT_FALSE(trackerInstalled());
  EXPECT_EQ(objectKey(toHost(o)), 0u);
  EXPECT_EQ(ref.get(), nullptr) << "deletions are no longer counted, so no reference holds";
  WeakObjectRef later;
  later.set(toHost(o));
  EXPECT_EQ(later.key, 0u);
  std::atomic<std::uint32_t> gameThread{rubble::host::currentThreadId()};
  EXPECT_FALSE(trackerReady(gameThread)) << "the listener is not registered a second time";

  // Unregistered: a later deletion reaches no dangling listener state.
  std::size_t pages = trackedPageCount();
  // The page count is unchanged, so the deletion reached no tracker state.
  EXPECT_TRUE(se::destroyObject(o));
  EXPECT_EQ(trackedPageCount(), pages);
}

} // namespace
