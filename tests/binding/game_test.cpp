// Start-up, the engine hooks and shut-down of the Game, with a thread of the test standing in for
// the game thread and ticking the stand-in's actors through ProcessEvent.

#include "tests/binding/binding_fixture.h"

#include "destruction/game.h"
#include "mod/host/os.h"
#include "core/object_tracker.h"
#include "core/published_classes.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/engine/hooks.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace rubble::test {
namespace {

namespace fs = std::filesystem;
using game::Game;

// A thread that runs what it is given, one job at a time, and otherwise waits (a paused game).
class GameThread {
public:
  // thread_ is declared last, so the queue, lock, signal and stop flag are all built before loop()
  // starts running on it.
  GameThread() : thread_([this] { loop(); }) {}
  ~GameThread() {
    // Stopping is itself a queued job: it runs after every job already queued, and stop_ is only
    // ever touched on the worker thread.
    post([this] { stop_ = true; });
    thread_.join();
  }

  // Runs `job` on the thread and waits for it.
  void run(std::function<void()> job) {
    // These locals live on the caller's stack; this is only sound because run() waits below until
    // the job has finished with them.
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
      job();
      // Setting `done` under doneLock means the wait's predicate cannot miss the notify, even if
      // the job finishes before the caller starts waiting.
      std::lock_guard guard(doneLock);
      done = true;
      doneSignal.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneSignal.wait(lock, [&] { return done; });
  }
  // Takes lock_ only long enough to queue the job, so any thread, including the worker itself, can
  // post.
  void post(std::function<void()> job) {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
    signal_.notify_one();
  }

private:
  void loop() {
    while (!stop_) {
      std::function<void()> job;
      {
        std::unique_lock lock(lock_);
        // The predicate guards against spurious wakeups and against a notify that came before the
        // wait began.
        signal_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs with lock_ released, so a long job such as the ticking loop below does not
      // block post().
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable signal_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The clock the games of these tests read unless a test wants the real one.
std::atomic<double> testNow{100.0};
// A plain function with no captures, so it can be stored in Game::clock as a function pointer.
double testClock() { return testNow.load(); }

class GameHooks : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    char pattern[] = "/tmp/rubble-game-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array.
    folder = ::mkdtemp(pattern);
    // Each test starts from time 100 again, whatever the previous test left.
    testNow = 100.0;
  }

  void TearDown() override {
    // Hooks stay registered for the process: a game that is shut down leaves them inert. Shut down
    // from its game thread, so that the world goes back at once.
    if (game != nullptr && thread != nullptr)
      thread->run([this] { game->shutdown(); });
    // Destroying the GameThread joins it, so no job is still running when the fixture tears down
    // the world.
    thread.reset();
    BindingFixture::TearDown();
    // Also removes the settings file that Init created in the folder.
    fs::remove_all(folder);
  }

  // A started game over a fresh world. Games are never destroyed: the engine keeps their hooks.
  Game& start(sg::WorldOptions options = {}, bool testClockOn = true, bool (*binder)(game::Binding&) = nullptr) {
    // The world exists before Init, so that start-up binds against it.
    makeWorld(std::move(options));
    game = new Game;
    // A null clock leaves the game on the real one; the pause and shut-down tests need that
    // because they time real waits.
    game->clock = testClockOn ? &testClock : nullptr;
    // binder lets a test supply the binding step; throwingBinder uses it to make binding throw.
    game->binder = binder;
    game->Init(host::utf8ToUtf16(folder.string()));
    // The thread is created after Init, so Init runs on the test's own thread and not on the one
    // that later plays the game thread.
    thread = std::make_unique<GameThread>();
    return *game;
  }

  // ReceiveTick of `actor` on the game thread at the test clock's `at`.
  void tickAt(double at, se::Object* actor) {
    // The clock is set before the tick, so the hook reads `at` as the time of this frame.
    testNow = at;
    tick(actor);
  }
  void tick(se::Object* actor) {
    // ASSERT inside the job only returns from the lambda; run() still waits for the job to end.
    thread->run([&] {
      float delta = 0.016f;
      ASSERT_TRUE(sim::engine::processEvent(actor, receiveTick(), &delta));
    });
  }
  se::Function* receiveTick() { return world->classes().actor->findFunction("ReceiveTick"); }
  // A static mesh actor is neither a game mode nor an "_AC_" actor, so it follows the rules for
  // ordinary actors.
  se::Object* ordinaryActor() { return world->spawnActor(world->classes().staticMeshActor); }

  fs::path folder;
  Game* game = nullptr;
  std::unique_ptr<GameThread> thread;
};

TEST_F(GameHooks, StartUpBindsRegistersAndSaysItIsReady) {
  // Start-up must log the ready line and each verified group line once, create the settings file
  // with its defaults, and publish the world's two classes. Shut-down must clear both ready and
  // the published class.
  Game& g = start();
  EXPECT_TRUE(g.lifecycle.engineBound);
  EXPECT_TRUE(g.lifecycle.ready.load());
  EXPECT_TRUE(modStatus().engineReady.load());
  EXPECT_EQ(count("ready - press the menu hotkey in game (default F6)"), 1);
  for (const std::string& line : verifiedGroupLines())
    EXPECT_EQ(count(line), 1) << line;
  EXPECT_EQ(settingsPathCopy(), folder / "KorvexZIZErezoVuzazivoRudidEzevezidivi.ini");
  EXPECT_TRUE(fs::exists(folder / "KorvexZIZErezoVuzazivoRudidEzevezidivi.ini")) << "created with the defaults";
  EXPECT_EQ(toSim(game::publishedVoxelBuildingClass.load()), world->classes().building);
  EXPECT_EQ(toSim(game::publishedDestructionBaseClass.load()), world->classes().destructionBase);
  EXPECT_FALSE(g.hooks.receiveTickName.isNone());

  g.shutdown();
  EXPECT_FALSE(g.lifecycle.ready.load());
  EXPECT_EQ(game::publishedVoxelBuildingClass.load(), nullptr);
}

// Throws the way a host read failure would, to check that Init catches it and reports the message.
bool throwingBinder(game::Binding&) { throw std::runtime_error("the property list of yVoxelBuilding is unreadable"); }

TEST_F(GameHooks, AFailedBindingKeepsTheOverhaulOffAndSaysSo) {
  // Each case makes binding fail in its own way; in every case the hooks are still registered but
  // stay inert, and the game's own destruction keeps running.
  struct Case {
    const char* name;
    sg::LayoutVariant variant;
    bool (*binder)(game::Binding&);
    const char* why; // logged before the verdict; nullptr: the binding's own lines
  } cases[] = {
      {"MakeHitResult missing", sg::LayoutVariant::NoMakeHitResult, nullptr, nullptr},
      {"the host throws while binding", sg::LayoutVariant::Analysed, &throwingBinder,
       "UE4SS could not read a property the mod needs: the property list of yVoxelBuilding is unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Game& g = start({.variant = c.variant}, true, c.binder);
    EXPECT_FALSE(g.lifecycle.engineBound);
    EXPECT_TRUE(g.lifecycle.ready.load()) << "the hooks are registered and do nothing";
    EXPECT_FALSE(modStatus().engineReady.load());
    if (c.why != nullptr) {
      EXPECT_EQ(count(c.why), 1);
    }
    EXPECT_EQ(count("the game's destruction classes could not be verified - the voxel destruction overhaul stays "
                    "off (see the errors above)"),
              1);
    EXPECT_EQ(statusLineCopy(), "The game's destruction classes could not be verified (see UE4SS.log) - the "
                                "overhaul is off and the game's own destruction runs.");
    EXPECT_EQ(game::publishedVoxelBuildingClass.load(), nullptr);
    // Even a game mode tick, which would otherwise drive a frame, leaves the frame count at 0.
    tickAt(100.0, world->spawnGameMode());
    EXPECT_EQ(g.frame.tickNumber, 0) << "the hooks do nothing without a binding";
    // TEST_F builds the fixture once, so each case gets a new folder, clock, thread and world by
    // hand.
    TearDown();
    SetUp();
  }
}

// Trace: the ambient tick at 100.0 gives no frame, the ordinary actor at 100.1 gives frame 1, and
// the mode at 101.0 gives frame 2. Actor ticks 5 to 249 ms later give none, because the mode
// ticked within 0.25 s. At 101.2501 (250.1 ms later) the actor drives frame 3.
TEST_F(GameHooks, WhichTicksDriveFrames) {
  Game& g = start();
  se::Object* ambient = world->spawnActor(world->classes().ambientActor);
  se::Object* actor = ordinaryActor();
  se::Object* mode = world->spawnGameMode();

  tickAt(100.0, ambient);
  EXPECT_EQ(g.frame.tickNumber, 0) << "\"_AC_\" actors never drive frames, even with no game mode ticking";
  // The game thread is not recorded from a tick that is refused as an "_AC_" actor.
  EXPECT_EQ(g.hooks.gameThreadId.load(), 0u);
  tickAt(100.1, actor);
  EXPECT_EQ(g.frame.tickNumber, 1) << "with no game mode, ordinary actors do";

  tickAt(101.0, mode);
  EXPECT_EQ(g.frame.tickNumber, 2);
  for (double at : {101.005, 101.1, 101.249})
    tickAt(at, actor);
  EXPECT_EQ(g.frame.tickNumber, 2) << "while the game mode ticks, it alone drives frames";
  tickAt(101.2501, actor);
  EXPECT_EQ(g.frame.tickNumber, 3) << "0.25 s after its last tick, other actors take over";
  tickAt(101.2501, ambient);
  EXPECT_EQ(g.frame.tickNumber, 3);
}

// The 4 ms is measured from the last frame, not the last tick: 100.0041 is 4.1 ms after the frame
// at 100.000, though only 1.1 ms after the refused tick at 100.003.
TEST_F(GameHooks, FramesAreAtLeastFourMillisecondsApart) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  tickAt(100.000, mode);
  tickAt(100.003, mode);
  EXPECT_EQ(g.frame.tickNumber, 1);
  tickAt(100.0041, mode);
  EXPECT_EQ(g.frame.tickNumber, 2);
}

TEST_F(GameHooks, OnlyTheGameThreadDrivesFrames) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  tickAt(100.0, mode);
  ASSERT_EQ(g.frame.tickNumber, 1);
  testNow = 101.0;
  float delta = 0.016f;
  // The same actor ticks one second later, but from a thread other than the recorded game thread.
  ASSERT_TRUE(sim::engine::processEvent(mode, receiveTick(), &delta)); // on the test's own thread
  EXPECT_EQ(g.frame.tickNumber, 1);
}

// A 20 ms gap gives 16.865 ms, which is 16.7 + 0.05 × (20 − 16.7). Gaps of 1.2 s and of zero leave
// the value at 16.7.
TEST_F(GameHooks, TheGameModesTickSmoothsTheFrameTime) {
  struct Case {
    double gap;
    float expected;
  } cases[] = {{0.020, 16.865f}, {1.2, 16.7f}, {0.0, 16.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    Game& g = start();
    se::Object* mode = world->spawnGameMode();
    tickAt(100.0, mode);
    // The value also reaches the shared mod status, which is checked below.
    EXPECT_FLOAT_EQ(g.hooks.frameTimeMs, 16.7f) << "the first tick of a game mode has nothing to measure";
    tickAt(100.0 + c.gap, mode);
    EXPECT_NEAR(g.hooks.frameTimeMs, c.expected, 1e-4);
    EXPECT_NEAR(modStatus().frameTimeMs.load(), c.expected, 1e-4);
    TearDown();
    SetUp();
  }
}

TEST_F(GameHooks, ANewGameModeOrGameStateMarksANewWorld) {
  Game& g = start();
  settings().set(SettingId::LogLevel, 2.0f);
  se::Object* first = world->spawnGameMode();
  // Cleared so that only the coming tick could set it again.
  g.frame.worldChanged = false;
  tickAt(100.0, first);
  EXPECT_FALSE(g.frame.worldChanged.load()) << "the first game mode seen is no change";

  const int resetsBefore = count("world reset");
  // A game mode of a second class, not the first one seen, is taken as a new world.
  se::Object* second = world->spawnActor(world->classes().broGameMain);
  tickAt(100.1, second);
  EXPECT_EQ(count("world reset"), resetsBefore + 1) << "the frame it drives starts the world over";

  g.frame.worldChanged = false;
  // initGameState on the game thread marks the change by itself, with no tick needed.
  thread->run([&] { sim::engine::initGameState(second); });
  EXPECT_TRUE(g.frame.worldChanged.load());
}

TEST_F(GameHooks, InitAgainRestartsWithoutASecondSetOfHooks) {
  Game& g = start();
  tickAt(100.0, world->spawnGameMode()); // installs the tracker, so new buildings have keys
  // Counts the objects queued for one freshly spawned building. If the hooks were registered
  // twice, the count after the restart would be larger.
  auto queuedPerBuilding = [&] {
    game::clearPendingObjects();
    world->spawnBuilding({.chunks = {{.box = {{0, 0, 50}, {50, 50, 50}}}}});
    return game::pendingObjectCount();
  };
  const std::size_t before = queuedPerBuilding();
  ASSERT_GE(before, 1u);

  // Shut-down runs on the game thread, so the world is restored at once; Init then runs again on
  // the test's thread against the same Game.
  thread->run([&] { g.shutdown(); });
  g.frame.worldChanged = false;
  g.Init(host::utf8ToUtf16(folder.string()));
  EXPECT_EQ(count("restarted"), 1);
  EXPECT_TRUE(g.lifecycle.ready.load());
  EXPECT_TRUE(g.frame.worldChanged.load());
  // The revision goes back to -1 on restart, along with a world change being marked.
  EXPECT_EQ(g.frame.appliedRevision, -1);
  EXPECT_EQ(toSim(game::publishedVoxelBuildingClass.load()), world->classes().building);
  EXPECT_EQ(queuedPerBuilding(), before) << "each construction reaches the filter as often as before";
}

TEST_F(GameHooks, TheFrameKeepsTheClockAndOpensTheTables) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  // The world clock (30 s) is separate from the test clock (100 s); the frame must take its time
  // from the world.
  world->setTimeSeconds(30.0f);
  tickAt(100.0, mode);
  EXPECT_EQ(g.frame.now, 30.0f);
  EXPECT_TRUE(game::tableValid(g.tables.buildingParam));
  EXPECT_TRUE(game::tableValid(g.tables.destructionParam));
  EXPECT_FALSE(g.tables.commonParam.rows.empty());
  EXPECT_TRUE(g.debris.applied) << "the settings are applied over the game's debris values just read";

  g.frame.worldChanged = false;
  world->setTimeSeconds(28.5f);
  tickAt(100.1, mode);
  // The world clock went from 30 to 28.5, and going back counts as a new world.
  EXPECT_TRUE(g.frame.worldChanged.load()) << "the world's clock went back";
  EXPECT_EQ(g.frame.now, 28.5f);
  // inTick is cleared once the frame returns.
  EXPECT_FALSE(g.frame.inTick.load());
}

// GetTimeSeconds gates nothing, so the binding succeeds without it; the frame then has no clock to
// read and must not write a single argument for it.
TEST_F(GameHooks, WithoutGetTimeSecondsFramesRunWithoutReadingTheClock) {
  Game& g = start({.alterLayout = [](sg::GameLayout& l) {
    EXPECT_TRUE(sg::removeFunction(l, "GameplayStatics", "GetTimeSeconds"));
  }});
  ASSERT_TRUE(g.lifecycle.engineBound);
  // The missing function is logged once, yet the binding counts as bound.
  EXPECT_EQ(count("missing function GameplayStatics::GetTimeSeconds"), 1);
  se::Object* mode = world->spawnGameMode();
  world->setTimeSeconds(30.0f);
  tickAt(100.0, mode);
  tickAt(100.1, mode);
  EXPECT_EQ(g.frame.tickNumber, 2);
  // The world clock says 30, but with no function to read it the frame time stays 0.
  EXPECT_EQ(g.frame.now, 0.0f);
}

// The only test of this program that fails the tables: their lines are logged once per key for the
// whole process.
TEST_F(GameHooks, TheFrameRetriesMissingTablesEveryFiveSecondsAndSaysSoOncePerTable) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  ASSERT_TRUE(world->tables().openFreeSlot(sg::TableId::BuildingParam, "3"));
  ASSERT_TRUE(world->tables().openFreeSlot(sg::TableId::DestructionParam, "3"));
  ASSERT_TRUE(world->tables().removeRow(sg::TableId::DestructionCommonParam, "1"));
  world->setTimeSeconds(10.0f);
  tickAt(100.0, mode);
  EXPECT_FALSE(game::tableValid(g.tables.buildingParam));
  EXPECT_FALSE(game::tableValid(g.tables.destructionParam));
  EXPECT_TRUE(g.tables.commonParam.rows.empty());
  EXPECT_EQ(g.tables.nextRetry, 15.0f);
  world->setTimeSeconds(14.0f);
  tickAt(100.1, mode);
  EXPECT_EQ(g.tables.nextRetry, 15.0f);
  world->setTimeSeconds(15.0f);
  tickAt(100.2, mode);
  EXPECT_EQ(g.tables.nextRetry, 20.0f);
  world->setTimeSeconds(2.0f); // a new world: the clock went back
  tickAt(100.3, mode);
  EXPECT_EQ(g.tables.nextRetry, 7.0f);

  const std::string freeSlots = "the table's row map has free slots (unexpected for a table loaded from the game "
                                "files) (retrying)";
  EXPECT_EQ(count("BuildingParam table: " + freeSlots), 1);
  EXPECT_EQ(count("DestructionParam table: " + freeSlots), 1);
  EXPECT_EQ(count("DestructionCommonParam table: row 1 of DestructionCommonParam was not found (retrying)"), 1);
  // Exactly three lines across the three prefixes: the retries add no further lines.
  EXPECT_EQ(countStartingWith("BuildingParam table: ") + countStartingWith("DestructionParam table: ") +
                countStartingWith("DestructionCommonParam table: "),
            3);
}

// The debris values are written only while the game's debris code is the analysed build's, so
// its table is not even opened otherwise.
TEST_F(GameHooks, TheDebrisTableIsLeftAloneWhileItsCodeGroupIsOff) {
  // Changing one byte at the debris anchor makes that code group fail verification.
  ASSERT_TRUE(image().patchByte(sg::Anchor::ReduceByLv, 0, 0x90));
  Game& g = start();
  ASSERT_FALSE(g.binding.codeGroupVerified(game::CodeGroup::Debris));
  tickAt(100.0, world->spawnGameMode());
  EXPECT_TRUE(game::tableValid(g.tables.buildingParam));
  EXPECT_TRUE(game::tableValid(g.tables.destructionParam));
  // The common table is never opened, and no line about it is logged.
  EXPECT_EQ(g.tables.commonParam.ref.table.get(), nullptr);
  EXPECT_TRUE(g.tables.commonParam.rows.empty());
  EXPECT_EQ(countStartingWith("DestructionCommonParam table: "), 0);
}

// The cache holds at most 2048 classes: one more is taken in, the next insert starts afresh.
TEST_F(GameHooks, TheTickClassCacheIsClearedWhenItHoldsMoreThan2048Classes) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  tickAt(100.0, mode); // from here on the game thread is known and classifies through the cache
  const host::Class* modeClass = toHost(mode->classPrivate);
  struct Case {
    std::size_t held;
    std::size_t after;
  } cases[] = {{2048, 2049}, {2049, 1}};
  // Each case ticks 0.1 s after the last, well past the 4 ms spacing, so every tick is a frame.
  double at = 100.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    thread->run([&] {
      // The cache is filled on the game thread, the same thread the hooks use it from. Clearing it
      // first also drops the mode's class, so the tick must insert it again.
      auto& cache = g.hooks.tickClassCache;
      cache.clear();
      // Stand-ins for classes seen earlier: only ever compared, never read.
      for (std::uintptr_t i = 0; i < c.held; ++i)
        cache.emplace(reinterpret_cast<const host::Class*>(0x10000 + 16 * i), game::HookState::TickClass{});
    });
    tickAt(at += 0.1, mode);
    // With 2048 held, the mode's class is added, giving 2049. With 2049 held, the cache is cleared
    // before the insert, leaving 1.
    EXPECT_EQ(g.hooks.tickClassCache.size(), c.after);
    EXPECT_TRUE(g.hooks.tickClassCache.contains(modeClass));
  }
}

TEST_F(GameHooks, TheFrameDrivesTheSettingsAutoSave) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  // Auto-save is turned on and a value is changed before the first frame, so that a later frame
  // has something to write.
  settings().set(SettingId::AutoSave, 1.0f);
  settings().set(SettingId::BlastRadius, 23.0f);
  tickAt(100.0, mode);
  tickAt(101.5, mode);
  ASSERT_EQ(g.frame.tickNumber, 2);
  std::string text;
  // The file is read back with a 1 MiB limit and parsed the same way as the settings themselves.
  ASSERT_TRUE(host::readWholeFile(folder / "KorvexZIZErezoVuzazivoRudidEzevezidivi.ini", text, 1 << 20));
  Settings saved;
  parseSettingsText(text, saved, nullptr);
  EXPECT_EQ(saved.value(SettingId::BlastRadius), 23.0f);
}

TEST_F(GameHooks, AFrameThatThrowsIsLoggedOnceAndTheNextFrameRuns) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  // Static, because a lambda stored as a function pointer cannot capture the game.
  static Game* throwing = nullptr;
  throwing = &g;
  // Throws only while a frame is inside its tick, so the clock reads made before the frame body
  // still succeed.
  g.clock = [] {
    if (throwing->frame.inTick.load())
      throw std::runtime_error("clock broke");
    return testNow.load();
  };
  tickAt(100.0, mode);
  tickAt(100.1, mode);
  // Both ticks come after the clock was replaced, but the failure line is counted only once.
  EXPECT_EQ(count("a destruction frame stopped on an unexpected error (clock broke) - the next frame carries on"), 1);
  EXPECT_FALSE(g.frame.inTick.load());
  // After the throw the frame state is put back: no tick in progress and no tick context left
  // behind.
  EXPECT_EQ(g.frame.tickContext, nullptr);

  g.clock = &testClock;
  const std::int32_t before = g.frame.tickNumber;
  tickAt(100.2, mode);
  EXPECT_EQ(g.frame.tickNumber, before + 1);
}

TEST_F(GameHooks, ShutDownWhileTheGameIsPausedWaitsBoundedAndTheNextTickRestores) {
  // Uses the real clock, because the shut-down waits are measured in real time.
  Game& g = start({}, /*testClockOn=*/false);
  se::Object* mode = world->spawnGameMode();
  tick(mode);
  // After one tick the game thread is known; from here on the thread sits idle, like a paused
  // game.
  ASSERT_NE(g.hooks.gameThreadId.load(), 0u);

  const double start = host::performanceSeconds();
  g.shutdown();
  const double waited = host::performanceSeconds() - start;
  // No tick arrives to serve the request, so the first wait has to run out; the test allows for
  // that with at least 1.45 s.
  EXPECT_GE(waited, 1.45);
  // Had the second wait run out as well, 2 s more would have passed; less than that, however
  // busy the machine, means it ended early.
  EXPECT_LT(waited, 3.45) << "the second wait ends at once: no callback is inside";
  EXPECT_FALSE(g.lifecycle.ready.load());
  // No game thread served the shut-down while the game was paused.
  EXPECT_EQ(g.lifecycle.shutdownsServed.load(), 0u);

  tick(mode);
  EXPECT_EQ(g.lifecycle.shutdownsServed.load(), 1u) << "the first tick after the pause puts the world back";
  const std::int32_t frames = g.frame.tickNumber;
  tick(mode);
  // After the restore, ticks no longer drive frames.
  EXPECT_EQ(g.frame.tickNumber, frames);
}

TEST_F(GameHooks, ShutDownWhileTheGameTicksIsServedByTheGameThread) {
  Game& g = start({}, /*testClockOn=*/false);
  se::Object* mode = world->spawnGameMode();
  tick(mode);
  std::atomic<bool> ticking{true};
  se::Function* receive = receiveTick();
  // Keeps the game thread ticking every 2 ms while the test thread asks for shut-down.
  thread->post([&] {
    while (ticking) {
      float delta = 0.016f;
      sim::engine::processEvent(mode, receive, &delta);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  g.shutdown();
  EXPECT_EQ(g.lifecycle.shutdownsServed.load(), 1u) << "served before the wait ran out";
  EXPECT_FALSE(g.lifecycle.ready.load());
  ticking = false;
  // The empty job only runs after the ticking loop has returned, so no tick is in flight during
  // TearDown.
  thread->run([] {});
}

TEST_F(GameHooks, ShutDownOnTheGameThreadRestoresAtOnce) {
  Game& g = start();
  se::Object* mode = world->spawnGameMode();
  tickAt(100.0, mode);
  thread->run([&] { g.shutdown(); });
  EXPECT_FALSE(g.lifecycle.ready.load());
  // Shutting down from the game thread itself needs no request to another thread.
  EXPECT_EQ(g.lifecycle.shutdownRequests.load(), 0u) << "no handshake needed";
}

} // namespace
} // namespace rubble::test
