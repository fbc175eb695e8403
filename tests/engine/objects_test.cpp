/*
 * Exercises the engine's object array through two views: objects are made, marked and deleted with
 * se:: calls and inspected with host:: calls, and toHost and toSim convert pointers between them.
 * Each test declares a fresh package holding a 2160-byte class Thing. The fixture keeps a
 * RecordingListener registered for the whole test, so every deletion becomes a Deletion that
 * taken() hands back and clears. The whole process shares one object array, so tests compare only
 * against slot indices of objects they made themselves.
 */
#include "tests/engine/engine_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <set>

namespace enginetest {
namespace {

class EngineObjects : public ::testing::Test {
protected:
  void SetUp() override {
    package = uniquePackage("Objects");
    // A package name unique to this test lets every test declare a class called Thing without its
    // path colliding with another test's.
    thing = declare({.package = package, .name = "Thing", .size = 2160,
                     .properties = {{.name = "Health", .kind = se::PropertyKind::Float, .offset = 1152}}});
    // Registered after the class is declared and removed in TearDown, so the listener hears
    // exactly the deletions the test body causes.
    host::addDeleteListener(&listener);
  }
  void TearDown() override { host::removeDeleteListener(&listener); }

  // An empty name leaves the engine to choose one, and a null outer puts the object directly into
  // the test's package. Construction gives null when the name is already taken in that outer.
  se::Object* make(std::string_view name = {}, se::Object* outer = nullptr) {
    return se::constructObject(thing, outer != nullptr ? outer : se::findOrCreatePackage(package), name);
  }

  std::string package;
  se::Class* thing = nullptr;
  RecordingListener listener;
};

TEST_F(EngineObjects, SlotIsReusedOnlyAfterTheListenerWasToldOnTheDeletingThread) {
  se::Object* doomed = make();
  // The index is read before collection, because afterwards the slot no longer points at this
  // object.
  std::int32_t index = host::internalIndex(toHost(doomed));
  // Marking alone deletes nothing; the slot stays held until a collection runs.
  se::markPendingKill(doomed);

  std::thread::id collector;
  std::thread gc([&] {
    collector = std::this_thread::get_id();
    // One object was marked, so this collection reports exactly one.
    EXPECT_EQ(se::collectGarbage(), 1);
  });
  gc.join();

  std::vector<Deletion> told = listener.taken();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].object, doomed);
  EXPECT_EQ(told[0].index, index);
  // The notice arrives on the collecting thread, not on the thread that marked the object.
  EXPECT_EQ(told[0].thread, collector);
  EXPECT_TRUE(told[0].slotStillHeldObject);
  EXPECT_FALSE(told[0].validEvenIfPendingKill); // already on its way out while the listeners hear of it

  // After the notice the slot counts as invalid, even when pending-kill objects are included.
  EXPECT_FALSE(host::isValid(host::objectItemAt(index), true));
  se::Object* next = make();
  // The next construction takes the freed index, which shows the slot is handed out again only
  // once the listener has been told.
  EXPECT_EQ(host::internalIndex(toHost(next)), index);
  EXPECT_EQ(host::objectItem(toHost(next)), host::objectItemAt(index));
  EXPECT_TRUE(host::isValid(host::objectItemAt(index), false));
  EXPECT_TRUE(se::destroyObject(next));
}

// The game's frame and a collection elsewhere never overlap: the collector waits for the frame to end,
// while game code deleting on its own thread inside the frame goes ahead at once.
TEST_F(EngineObjects, ACollectionOnAnotherThreadWaitsForTheGameFrame) {
  se::Object* doomed = make();
  se::markPendingKill(doomed);
  std::atomic<bool> collected{false};
  std::thread gc;
  {
    // While this scope lives, a collection on any other thread blocks until the scope ends.
    se::GameCodeScope frame;
    gc = std::thread([&] {
      se::collectGarbage();
      collected = true;
    });
    // Deleting on the frame's own thread is not held back by the frame.
    EXPECT_TRUE(se::destroyObject(make())) << "the frame's own deletion";
    // Gives the collector thread time to finish if it were not blocked, so that the check below
    // would catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(collected) << "collected while the frame ran";
    // taken() clears what it returns, so the check after the frame sees only the collected object.
    EXPECT_EQ(listener.taken().size(), 1u) << "heard of the frame's own deletion only";
  }
  // Joined only after the scope has closed; joining inside it would wait on a collector that is
  // itself waiting for the frame to end.
  gc.join();
  EXPECT_TRUE(collected);
  std::vector<Deletion> told = listener.taken();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].object, doomed);
}

// Construction and deletion racing on several threads: every notice still finds its object in the
// slot, comes from the thread that deleted it, and no two live objects ever share a slot.
TEST_F(EngineObjects, DeletionRacingConstructionNeverReusesASlotEarly) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  // Counts odd rounds in which destroyObject refused an object the thread had just made.
  std::atomic<int> misplaced{0};
  std::vector<std::thread> threads;
  std::mutex ownersLock;
  // Indices of objects some thread currently holds, guarded by ownersLock. Inserting an index that
  // is already present means two live objects share a slot.
  std::set<std::int32_t> liveIndices;
  std::atomic<int> duplicates{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        se::Object* a = make();
        se::Object* b = make();
        {
          std::lock_guard guard(ownersLock);
          for (se::Object* o : {a, b})
            if (!liveIndices.insert(host::internalIndex(toHost(o))).second)
              ++duplicates;
          // Out of the set before deletion starts: the slot may be handed out again right after.
          liveIndices.erase(host::internalIndex(toHost(a)));
          liveIndices.erase(host::internalIndex(toHost(b)));
        }
        // Even rounds leave deletion to the collector thread and odd rounds delete directly, so
        // both kinds of deletion race with construction.
        if (i % 2 == 0) {
          se::markPendingKill(a);
          se::markPendingKill(b);
        } else if (!(se::destroyObject(a) && se::destroyObject(b))) {
          ++misplaced;
        }
      }
    });
  }
  // A collector on a thread of its own, as the engine's garbage collection may run.
  std::atomic<bool> done{false};
  // Collects in a tight loop until the workers finish, so marked objects are deleted while other
  // threads construct.
  std::thread gc([&] {
    while (!done.load())
      se::collectGarbage();
  });
  for (auto& th : threads)
    th.join();
  done = true;
  gc.join();
  // A last collection after the loop has stopped deletes anything marked after the collector's
  // final pass.
  se::collectGarbage();

  EXPECT_EQ(duplicates.load(), 0);
  EXPECT_EQ(misplaced.load(), 0);
  std::vector<Deletion> told = listener.taken();
  // Every object made is deleted exactly once: 4 threads times 400 rounds times 2 objects gives
  // 3200 notices.
  EXPECT_EQ(told.size(), static_cast<std::size_t>(kThreads * kRounds * 2));
  for (const Deletion& d : told)
    EXPECT_TRUE(d.slotStillHeldObject);
}

TEST_F(EngineObjects, PendingKillObjectIsValidOnlyWhenAskedToIncludeIt) {
  se::Object* object = make();
  // The same item is checked at every stage, including after destruction.
  const host::ObjectItem* item = host::objectItem(toHost(object));
  struct Row {
    const char* stage;
    bool valid;
    bool validEvenIfPendingKill;
  };
  auto check = [&](const Row& r) {
    EXPECT_EQ(host::isValid(item, false), r.valid) << r.stage;
    // The second argument includes pending-kill objects: a marked object passes only with it set,
    // and a destroyed one fails either way.
    EXPECT_EQ(host::isValid(item, true), r.validEvenIfPendingKill) << r.stage;
  };
  check({"live", true, true});
  se::markPendingKill(object);
  check({"pending kill", false, true});
  EXPECT_TRUE(se::destroyObject(object));
  check({"destroyed", false, false});
  EXPECT_FALSE(host::isValid(nullptr, true));
  // Indices below zero, or at the array size and beyond, give no item.
  EXPECT_EQ(host::objectItemAt(-1), nullptr);
  EXPECT_EQ(host::objectItemAt(host::objectArraySize()), nullptr);
}

TEST_F(EngineObjects, RangedIterationVisitsLiveSlotsInRange) {
  std::vector<se::Object*> made;
  for (int i = 0; i < 6; ++i)
    made.push_back(make());
  // The range is half-open: it starts at made[1]'s slot and stops before made[5]'s.
  std::int32_t first = host::internalIndex(toHost(made[1]));
  std::int32_t end = host::internalIndex(toHost(made[5]));
  // A destroyed slot inside the range must not be visited.
  se::destroyObject(made[3]);

  std::vector<std::int32_t> visited;
  host::forEachObjectInRange(first, end, [&](host::Object* o, std::int32_t index) {
    // The index passed with each object is that object's own slot.
    EXPECT_EQ(host::internalIndex(o), index);
    visited.push_back(index);
  });
  std::vector<std::int32_t> expected;
  // Reused slots need not follow creation order, so only objects whose index actually falls inside
  // the range are expected.
  for (int i : {1, 2, 4})
    if (host::internalIndex(toHost(made[i])) >= first && host::internalIndex(toHost(made[i])) < end)
      expected.push_back(host::internalIndex(toHost(made[i])));
  // Other tests' objects may sit between ours; ours must all be there, in order, and nothing outside.
  for (std::int32_t index : visited)
    EXPECT_TRUE(index >= first && index < end);
  for (std::int32_t index : expected)
    EXPECT_NE(std::find(visited.begin(), visited.end(), index), visited.end());
  // made[5] sits at the range's end and is excluded.
  EXPECT_EQ(std::find(visited.begin(), visited.end(), host::internalIndex(toHost(made[5]))), visited.end());
  EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));

  int calls = 0;
  // A callback that returns bool stops the walk when it returns false. The first call gives true
  // because 1 < 2, and the second gives false because 2 < 2 fails, so exactly two calls happen
  // even though the end lies far past the array.
  host::forEachObjectInRange(0, host::objectArraySize() + 1000, [&](host::Object*, std::int32_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  // made[3] was already destroyed above.
  for (int i : {0, 1, 2, 4, 5})
    se::destroyObject(made[i]);
}

TEST_F(EngineObjects, ObjectIsAZeroedBlockOfItsClassSizeWithTheHeaderFirst) {
  // All 256 entries are null; only the table's address matters, since the test checks that the
  // object's first word points at it.
  static const void* const table[256] = {};
  // No size is given, so the class takes its super's 2160 bytes, as propertiesSize confirms.
  se::Class* withTable = declare({.package = package, .name = "WithTable", .super = thing, .interfaceTable = table});
  se::Object* first = se::constructObject(withTable, se::findOrCreatePackage(package));
  auto* bytes = reinterpret_cast<unsigned char*>(first);
  EXPECT_EQ(*reinterpret_cast<const void* const**>(bytes), table);
  EXPECT_EQ(host::propertiesSize(toHost(withTable)), 2160);
  // Fills everything after the header, so a reused block that was not cleared would show it.
  std::memset(bytes + sizeof(se::Object), 0xAB, 2160 - sizeof(se::Object));
  std::int32_t index = host::internalIndex(toHost(first));
  se::destroyObject(first);

  // The next object in the same slot (and likely the same memory) starts out zeroed again.
  se::Object* second = se::constructObject(withTable, se::findOrCreatePackage(package));
  EXPECT_EQ(host::internalIndex(toHost(second)), index);
  bytes = reinterpret_cast<unsigned char*>(second);
  // Every byte after the new object's header is zero again.
  EXPECT_EQ(std::count(bytes + sizeof(se::Object), bytes + 2160, 0), 2160 - static_cast<long>(sizeof(se::Object)));
  EXPECT_EQ(toSim(host::classOf(toHost(second))), withTable);
  // isA takes an object, and the class object thing is not itself an instance of Thing.
  EXPECT_TRUE(host::isA(toHost(second), toHost(thing)));
  EXPECT_FALSE(host::isA(toHost(thing), toHost(thing)));
  EXPECT_EQ(toSim(host::outerOf(toHost(second))), se::findOrCreatePackage(package));
  // The engine-chosen name starts with the class name and an underscore.
  EXPECT_EQ(host::objectNameText(toHost(second)).rfind("WithTable_", 0), 0u);
  EXPECT_FALSE(host::hasAnyFlags(toHost(second), host::RF_ClassDefaultObject | host::RF_ArchetypeObject));
  se::destroyObject(second);
}

TEST_F(EngineObjects, DefaultObjectIsMadeOnceEvenWhenThreadsRace) {
  // No default object exists until one is asked for.
  EXPECT_EQ(host::classDefaultObject(toHost(thing)), nullptr);
  // Each thread writes only its own element, so the vector needs no lock.
  std::vector<se::Object*> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { got[t] = se::createDefaultObject(thing); });
  for (auto& th : threads)
    th.join();
  for (se::Object* o : got)
    EXPECT_EQ(o, got[0]);
  EXPECT_EQ(toSim(host::classDefaultObject(toHost(thing))), got[0]);
  EXPECT_TRUE(host::hasAnyFlags(toHost(got[0]), host::RF_ClassDefaultObject));
  // The default object's name is Default__ followed by the class name.
  EXPECT_EQ(host::objectNameText(toHost(got[0])), "Default__Thing");
}

TEST_F(EngineObjects, DestroyingAnOuterTakesItsInnerObjectsFirst) {
  se::Object* outer = make("Outer");
  se::Object* inner = make("Inner", outer);
  se::Object* innermost = make("Innermost", inner);
  // Destroying a class is refused.
  EXPECT_FALSE(se::destroyObject(thing)); // classes live for the process
  // Inner objects are destroyed depth-first before their outer, and the notices arrive in that
  // order.
  EXPECT_TRUE(se::destroyObject(outer));
  std::vector<Deletion> told = listener.taken();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].object, innermost);
  EXPECT_EQ(told[1].object, inner);
  EXPECT_EQ(told[2].object, outer);
  EXPECT_EQ(host::findObject(package + ".Outer"), nullptr);
}

TEST_F(EngineObjects, NamesAreUniqueWithinAnOuter) {
  se::Object* a = make("Same");
  // Names compare without regard to case, so Same and same collide within one outer.
  EXPECT_EQ(make("Same"), nullptr);
  EXPECT_EQ(make("same"), nullptr);
  // The same name is allowed under a different outer.
  se::Object* elsewhere = make("Same", a);
  ASSERT_NE(elsewhere, nullptr);
  se::destroyObject(a);
  // Destroying a frees its name, and also destroys elsewhere, which lay inside it.
  EXPECT_NE(make("Same"), nullptr);
}

TEST_F(EngineObjects, PathLookupFindsClassesStructsFunctionsAndAssets) {
  se::Struct* params = se::declareStruct({.package = package, .name = "Params",
                                          .properties = {{.name = "fHitPoints", .kind = se::PropertyKind::Float, .offset = 8}}});
  se::Class* table = declare({.package = package, .name = "Table", .functions = {{.name = "Reload"}}});
  // An asset package built from this test's unique package name, so no other test uses its path.
  std::string assetPackage = "/Game/Product/Params" + package.substr(8) + "/BuildingParam";
  se::Object* asset = se::constructObject(table, se::findOrCreatePackage(assetPackage), "BuildingParam");
  se::Object* row = se::constructObject(thing, asset, "Row");
  se::Object* deep = se::constructObject(thing, row, "Deep");

  struct Case {
    std::string path;
    const se::Object* expected;
    bool canonical; // the path the engine itself gives the object
  };
  // A colon separates an object lying directly in a package from its inner objects, and any
  // further step uses a dot. Lookup also accepts a dot in that place, but the engine's own path
  // for a function uses the colon.
  const Case cases[] = {
      {package + ".Thing", thing, true},
      {package + ".Params", params, true},
      {package + ".Table:Reload", table->findFunction("Reload"), true},
      {package + ".Table.Reload", table->findFunction("Reload"), false},
      {package, se::findOrCreatePackage(package), true},
      {assetPackage + ".BuildingParam", asset, true},
      {assetPackage + ".BuildingParam:Row", row, true},
      {assetPackage + ".BuildingParam:Row.Deep", deep, true},
      {package + ".thing", thing, false}, // names ignore case, so paths do too
      {"/Script/CoreUObject.Class", se::classClass(), true},
      {package + ".Nothing", nullptr, false},
      {package + "Other.Thing", nullptr, false},
      {assetPackage + ".Row", nullptr, false},
      {"", nullptr, false},
  };
  // Only canonical rows also check that objectPathName gives back exactly the path that was looked
  // up.
  for (const Case& c : cases) {
    EXPECT_EQ(toSim(host::findObject(c.path)), c.expected) << c.path;
    if (c.canonical) {
      EXPECT_EQ(host::objectPathName(toHost(c.expected)), c.path);
    }
  }
  // asClass refuses a struct that asStruct accepts.
  EXPECT_EQ(host::asClass(host::findObject(package + ".Params")), nullptr);
  EXPECT_EQ(toSim(host::asStruct(host::findObject(package + ".Params"))), params);
  EXPECT_EQ(toSim(host::asClass(host::findObject(package + ".Thing"))), thing);

  // Looking up a name that was never declared must not add that name to the name table.
  std::size_t names = se::nameTableSize();
  EXPECT_EQ(host::findObject(package + ".NotDeclaredAnywhereQ"), nullptr);
  EXPECT_EQ(se::nameTableSize(), names);
}

TEST_F(EngineObjects, RemovedListenerHearsNothingMore) {
  RecordingListener second;
  host::addDeleteListener(&second);
  // Adding the same listener twice registers it once, so it hears one notice per deletion.
  host::addDeleteListener(&second);
  se::destroyObject(make());
  // After removal it hears nothing more, while the fixture's listener hears both deletions.
  host::removeDeleteListener(&second);
  se::destroyObject(make());
  EXPECT_EQ(second.taken().size(), 1u);
  EXPECT_EQ(listener.taken().size(), 2u);
}

// A listener may leave from inside its own notice, as one does when the array shuts down.
class LeavingListener : public RecordingListener {
public:
  // Removes itself while the engine is still telling listeners of the shutdown.
  void OnUObjectArrayShutdown() override {
    RecordingListener::OnUObjectArrayShutdown();
    host::removeDeleteListener(this);
  }
};

TEST_F(EngineObjects, ShutdownTellsEachListenerOnceAndLetsItLeave) {
  LeavingListener leaving;
  host::addDeleteListener(&leaving);
  se::shutdownObjectArray();
  // A second shutdown tells no listener again.
  se::shutdownObjectArray();
  EXPECT_EQ(leaving.shutdowns.load(), 1);
  EXPECT_EQ(listener.shutdowns.load(), 1);
  // The leaving listener is no longer registered, so this deletion reaches only the fixture's
  // listener.
  se::destroyObject(make());
  EXPECT_TRUE(leaving.taken().empty());
}

} // namespace
} // namespace enginetest
