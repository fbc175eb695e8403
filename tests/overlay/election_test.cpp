// The election between real modules of the family in one process: test builds of sibling mods,
// each a separately built library with its own overlay and Dear ImGui copy, loaded as the loader
// loads them, over the stand-in game. This program takes no part: it only watches.

#include "overlay/api.h"
#include "sim/graphics/game_renderer.h"
#include "sim/graphics/swap_chain.h"
#include "sim/loader/mod_base.h"
#include "sim/loader/output.h"
#include "sim/window/game_window.h"
#include "sim/window/input.h"
#include "sim/window/window.h"
#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include "tests/support/test_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace sg = sim::graphics;
namespace sw = sim::window;
using rubble::overlay::OverlayApi;
using Clock = std::chrono::steady_clock;

// Virtual-key codes of F3 and F5, the hotkeys of the world page and the ai page in these tests.
constexpr int kF3 = 0x72, kF5 = 0x74;

#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer, signal handlers run late, so the simultaneous-start test is skipped.
constexpr bool kSignalsDeferred = true;
#else
constexpr bool kSignalsDeferred = false;
#endif

// One sibling library: loaded once per process (it pins itself), its mod object made and
// destroyed through its exports as the loader does.
class Sibling {
public:
  // EXPECT rather than ASSERT, since a constructor cannot return early.
  explicit Sibling(const std::string& folder) {
    const std::string path = std::string(RUBBLE_SIBLINGS_DIR) + "/" + folder + "/dlls/main.dll";
    library_ = rubble::test::openLibrary(path);
    EXPECT_NE(library_, nullptr) << rubble::test::libraryError();
  }
  ~Sibling() { uninstall(); }

  // start_mod only creates the mod object. The overlay election happens in on_unreal_init, so the
  // two are separate steps that tests can order.
  void start() {
    auto startMod = reinterpret_cast<sim::loader::ModBase* (*)()>(rubble::test::librarySymbol(library_, "start_mod"));
    object_ = startMod();
  }
  void unrealInit() { object_->on_unreal_init(); }
  // Tolerates an uninstalled sibling, so update loops keep running after one stops.
  void update() {
    if (object_ != nullptr)
      object_->on_update();
  }
  // Idempotent, and also called by the destructor, so the object is always destroyed through the
  // library's own uninstall_mod export.
  void uninstall() {
    if (object_ == nullptr)
      return;
    reinterpret_cast<void (*)(sim::loader::ModBase*)>(rubble::test::librarySymbol(library_, "uninstall_mod"))(object_);
    object_ = nullptr;
  }

  // The module's table of `version`; null when it offers none.
  const OverlayApi* api(int version) const {
    // A missing export gives null, which is how a library without the version-2 table shows up.
    auto get = reinterpret_cast<const OverlayApi* (*)()>(
        rubble::test::librarySymbol(library_, version == 1 ? "KorvexOverlay_GetApiV1" : "KorvexOverlay_GetApiV2"));
    return get != nullptr ? get() : nullptr;
  }
  // Uses the version-1 table, which every sibling in these tests offers.
  bool hosting() const { return api(1)->IsHosting() != 0; }
  std::uint64_t pageDraws() const {
    // Export of the test builds of the siblings, counting how often their page was drawn.
    return reinterpret_cast<std::uint64_t (*)()>(rubble::test::librarySymbol(library_, "KorvexSibling_PageDraws"))();
  }
  std::string listPages() const {
    // Result is a comma-separated list of page names, host first, such as "world, ai".
    char buffer[160];
    api(1)->ListOtherPages(buffer, sizeof buffer, 0);
    return buffer;
  }

private:
  void* library_ = nullptr;
  sim::loader::ModBase* object_ = nullptr;
};

class Election : public ::testing::Test {
protected:
  void SetUp() override { sim::loader::default_devices().push_back(&log); }
  void TearDown() override {
    // The renderer goes before the window whose handle it was created with. The log device is
    // removed by identity so other entries stay.
    renderer.reset();
    window.reset();
    auto& devices = sim::loader::default_devices();
    devices.erase(std::remove(devices.begin(), devices.end(), &log), devices.end());
  }

  void startGame() {
    sw::GameWindow::Options options;
    options.confineCursor = false;
    window = std::make_unique<sw::GameWindow>(options);
    sg::GameRenderer::Options manual;
    // With no frame rate, frames come only from the renderFrame calls in frames().
    manual.framesPerSecond = 0;
    manual.orbitDegreesPerFrame = 0;
    renderer = std::make_unique<sg::GameRenderer>(window->handle(), manual);
  }
  // Renders n frames and returns the last one presented.
  sg::Image frames(int n) {
    for (int i = 0; i < n; ++i)
      renderer->renderFrame();
    sg::Image frame;
    sg::copy_presented_frame(renderer->swapChain(), frame);
    return frame;
  }
  void press(int key) {
    sw::key_press(window->handle(), key);
    // sync makes the window handle the key before the next frame is rendered.
    window->sync();
  }

  bool logged(const std::string& line) const { return count(line) > 0; }
  int count(const std::string& line) const {
    // Byte-wise widening, correct for the plain ASCII lines these tests expect. Captured lines end
    // in a newline, hence the suffix.
    const std::u16string wanted(line.begin(), line.end());
    int n = 0;
    for (const auto& l : log.lines())
      n += l.text == wanted + u"\n" ? 1 : 0;
    return n;
  }
  int countEnding(const std::string& tail) const {
    // Matches the end of each line whatever its prefix, so either sibling's line counts.
    const std::u16string wanted = std::u16string(tail.begin(), tail.end()) + u"\n";
    int n = 0;
    for (const auto& l : log.lines())
      n += l.text.size() >= wanted.size() && l.text.compare(l.text.size() - wanted.size(), wanted.size(), wanted) == 0;
    return n;
  }

  sim::loader::CaptureDevice log;
  std::unique_ptr<sw::GameWindow> window;
  std::unique_ptr<sg::GameRenderer> renderer;
};

const std::string kHosts = "in-game overlay: DirectX 11 present hook installed (this mod hosts the universal Korvex menu)";
const std::string kJoined = "in-game overlay: joined the overlay of another Korvex mod (one universal Korvex menu)";

// More than 500 title-bar pixels counts as the overlay being shown.
bool titleBarShown(const sg::Image& frame) { return rubble::test::overlayTitleBarPixels(frame) > 500; }

TEST_F(Election, OneHostsTheOtherJoinsAndItsPageDrawsInTheHostsContext) {
  startGame();
  Sibling world("KorvexEDFWorldBrothersWorldOptimization");
  Sibling ai("KorvexEDFWorldBrothersAI");
  world.start();
  ai.start();
  world.unrealInit();
  ai.unrealInit();
  EXPECT_TRUE(logged("[KorvexWorld] " + kHosts));
  EXPECT_TRUE(logged("[KorvexAI] " + kJoined));
  EXPECT_TRUE(logged("[KorvexWorld] in-game overlay: the 'ai' menu of another Korvex mod joined this overlay"));
  EXPECT_TRUE(world.hosting());
  EXPECT_FALSE(ai.hosting());
  // The host's own page comes first; the joined module's follows.
  EXPECT_EQ(world.listPages(), "world, ai") << "the host's slots hold every page";

  frames(2);
  press(kF5); // the joined module's hotkey, handled by the host's window procedure
  const std::uint64_t drawsBefore = ai.pageDraws();
  const sg::Image shown = frames(2);
  EXPECT_TRUE(titleBarShown(shown));
  EXPECT_GT(ai.pageDraws(), drawsBefore) << "the joined module drew its page into the host's frame";
  // F5 opened the ai page, so the host's page has not been drawn yet.
  EXPECT_EQ(world.pageDraws(), 0u);
  press(kF3);
  frames(1);
  EXPECT_GT(world.pageDraws(), 0u) << "the host's own hotkey switches the menu to its page";

  ai.uninstall();
  EXPECT_EQ(world.listPages(), "world") << "a stopping sibling takes its page along";
  world.uninstall();
}

TEST_F(Election, SiblingsStartingAtTheSameMomentElectOneHost) {
  // The one that waits for the election sits in a blocking call when the other patches Present;
  // the thread sanitizer runs the stop signal's handler only when such a call returns.
  if (kSignalsDeferred)
    GTEST_SKIP() << "the thread sanitizer defers signal handlers";
  Sibling world("KorvexEDFWorldBrothersWorldOptimization");
  Sibling ai("KorvexEDFWorldBrothersAI");
  // Several rounds, since the race can go either way. Each round starts both mods afresh.
  for (int round = 0; round < 4; ++round) {
    world.start();
    ai.start();
    std::atomic<int> ready{0};
    // The spin barrier releases both threads into on_unreal_init as close together as possible.
    auto startTogether = [&](Sibling& s) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      s.unrealInit();
    };
    std::thread a([&] { startTogether(world); });
    std::thread b([&] { startTogether(ai); });
    a.join();
    b.join();
    // Exactly one of the two hosts.
    EXPECT_NE(world.hosting(), ai.hosting()) << "round " << round;
    // The log is never cleared, so the counts grow by one per round.
    EXPECT_EQ(countEnding(kHosts), round + 1);
    EXPECT_EQ(countEnding(kJoined), round + 1);
    world.uninstall();
    ai.uninstall();
  }
}

TEST_F(Election, UnderAnOlderHostThePageOpensInAWindowOfItsOwn) {
  startGame();
  Sibling hit("KorvexEDFWorldBrothersHitDetection"); // offers only the version-1 table
  Sibling world("KorvexEDFWorldBrothersWorldOptimization");
  hit.start();
  hit.unrealInit();
  world.start();
  world.unrealInit();
  // Without a version-2 table the host is treated as older, and the joined page opens in its own
  // window.
  ASSERT_EQ(hit.api(2), nullptr);
  EXPECT_TRUE(logged("[KorvexHit] " + kHosts));
  EXPECT_TRUE(logged("[KorvexWorld] in-game overlay: joined the overlay of an OLDER Korvex mod build - this mod's options "
                     "open in their own window (install the matching versions of all Korvex mods to get the universal "
                     "menu)"));
  EXPECT_EQ(hit.listPages(), "hit, world");

  frames(2);
  press(kF3);
  const sg::Image frame = frames(2);
  EXPECT_GT(world.pageDraws(), 0u) << "its own window, drawn by itself in the older host's context";
  EXPECT_TRUE(titleBarShown(frame));
  rubble::test::writeTestFrame(frame, "overlay_older_host_own_window");
  press(kF3);
  const std::uint64_t draws = world.pageDraws();
  frames(2);
  // The second F3 closes the window, so no more draws follow.
  EXPECT_EQ(world.pageDraws(), draws) << "its hotkey closes the window again";
  world.uninstall();
  hit.uninstall();
}

TEST_F(Election, AnOverlayOfAnotherDearImGuiIsNeverJoined) {
  startGame();
  Sibling subs("KorvexEDFWorldBrothersSubtitles"); // another magic
  Sibling world("KorvexEDFWorldBrothersWorldOptimization");
  subs.start();
  subs.unrealInit();
  world.start();
  world.unrealInit();
  EXPECT_TRUE(logged("[KorvexWorld] in-game overlay: another Korvex mod runs an overlay built with a different Dear "
                     "ImGui - not joining it"));
  EXPECT_TRUE(subs.hosting());
  EXPECT_TRUE(world.hosting()) << "it hosts a second overlay of its own";
  EXPECT_EQ(world.listPages(), "world");
  frames(2);
  press(kF3);
  EXPECT_TRUE(titleBarShown(frames(2)));
  // Two calls of frames(2) present four frames, so each present reached the game once despite two
  // overlays hooking it.
  EXPECT_EQ(renderer->framesPresented(), 4u) << "both overlays pass every present on";
  world.uninstall();
  subs.uninstall();
}

TEST_F(Election, AJoinedModuleTakesOverWithinTwoSecondsWhenTheHostStops) {
  startGame();
  Sibling input("KorvexEDFWorldBrothersInput"); // hosts from its start, stops its overlay 2 s later
  Sibling world("KorvexEDFWorldBrothersWorldOptimization");
  Sibling ai("KorvexEDFWorldBrothersAI");
  input.start();
  world.start();
  ai.start();
  world.unrealInit();
  ai.unrealInit();
  ASSERT_TRUE(input.hosting());
  ASSERT_TRUE(logged("[KorvexWorld] " + kJoined));
  ASSERT_TRUE(logged("[KorvexAI] " + kJoined));

  // The loader's update loop, the game's frames.
  const auto start = Clock::now();
  // A default time point means "not yet seen".
  Clock::time_point stopped{}, takenOver{};
  // Bounded at 7 seconds, so a broken takeover fails instead of hanging.
  while (Clock::now() - start < std::chrono::seconds(7) && takenOver == Clock::time_point{}) {
    input.update();
    if (stopped == Clock::time_point{} && logged("[KorvexInput] test build: stopping its overlay now"))
      stopped = Clock::now();
    world.update();
    ai.update();
    if (countEnding("in-game overlay: the hosting Korvex mod stopped its overlay - taking over") > 0)
      takenOver = Clock::now();
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(stopped, Clock::time_point{});
  ASSERT_NE(takenOver, Clock::time_point{});
  // The two-second takeover plus 100 ms of slack for the 10 ms loop steps.
  EXPECT_LE(takenOver - stopped, std::chrono::milliseconds(2100));
  // Both joined modules notice; the election makes one the host and the other joins it.
  for (int i = 0; i < 250 && countEnding("taking over") < 2; ++i) {
    world.update();
    ai.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(input.hosting());
  EXPECT_NE(world.hosting(), ai.hosting());
  Sibling& host = world.hosting() ? world : ai;
  // Whichever won, the new host lists its own page first.
  EXPECT_EQ(host.listPages(), world.hosting() ? "world, ai" : "ai, world");

  // The new host draws with its own hooks; the old host's pass every call through.
  const std::uint64_t presented = renderer->framesPresented();
  frames(2);
  // The new host's own hotkey opens the menu on its page.
  press(world.hosting() ? kF3 : kF5);
  EXPECT_TRUE(titleBarShown(frames(2)));
  // The old host's hooks pass calls through, so four frames mean four presents.
  EXPECT_EQ(renderer->framesPresented(), presented + 4);
  ai.uninstall();
  world.uninstall();
  input.uninstall();
}

} // namespace
