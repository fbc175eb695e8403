// korvex-sim: the stand-in game process. It prepares a game folder, opens the game's window with
// its window thread, starts the game's render thread presenting to the window's swap chain, builds
// the game world with a scenario and starts its game thread, starts the stand-in loader on the
// folder, lets the mods run for a while and unloads them, then reports what the game destroyed.
// Presented frames can be written as pictures.

#include "sim/graphics/frame_recorder.h"
#include "sim/game/game_loop.h"
#include "sim/game/scenario.h"
#include "sim/graphics/game_renderer.h"
#include "sim/loader/loader.h"
#include "sim/window/game_window.h"
#include "tools/korvex-sim/command_line.h"
#include "tools/korvex-sim/game_folder.h"
#include "tools/korvex-sim/lab/lab_run.h"
#include "tools/korvex-sim/overlay_options.h"
#include "tools/korvex-sim/siblings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using korvex_sim::Options;

// Hands the game's boxes to the renderer until `seconds` of wall-clock time have passed.
void feedRenderer(const sim::game::GameLoop& loop, sim::graphics::GameRenderer& renderer, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<sim::graphics::SceneBox> boxes;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    boxes.clear();
    for (const sim::game::ShownBox& shown : loop.shownBoxes()) {
      const sim::game::Box& b = shown.box;
      const std::uint32_t c = shown.color; // B, G, R, A from the low byte
      boxes.push_back({b.center.x, b.center.y, b.center.z - b.extent.z, 2 * b.extent.x, 2 * b.extent.y, 2 * b.extent.z,
                       sim::graphics::rgba((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)});
    }
    if (!boxes.empty())
      renderer.setBoxes(boxes);
    std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(33)));
  }
}

void report(const Options& options, sim::game::GameLoop& loop, const sim::game::Scenario& scenario, std::size_t chunks) {
  const sim::game::DestructionTally& t = loop.world().destruction().tally();
  std::printf("korvex-sim: scenario %s, seed %llu: %llu frames, %.1f s of game time, %llu strikes\n",
              scenario.name.c_str(), static_cast<unsigned long long>(options.seed),
              static_cast<unsigned long long>(loop.frames()),
              static_cast<double>(loop.world().timeSeconds()),
              static_cast<unsigned long long>(t.strikes));
  std::printf("korvex-sim: chunks broken %llu of %zu, hits below the minimum strength %llu\n",
              static_cast<unsigned long long>(t.chunksBroken), chunks, static_cast<unsigned long long>(t.hitsBelowMinimum));
  std::printf("korvex-sim: buildings collapsed %llu of %zu, debris fallen %llu, debris deleted %llu\n",
              static_cast<unsigned long long>(t.buildingsCollapsed), scenario.buildings.size(),
              static_cast<unsigned long long>(t.debrisPieces), static_cast<unsigned long long>(t.debrisRemoved));
  std::printf("korvex-sim: props destroyed %llu of %zu\n", static_cast<unsigned long long>(t.propsDestroyed),
              scenario.props.size());
}

// A mod cannot be read from outside: it says what it did in its own log lines ("session: ..." at
// unload). They pass the loader's output devices, so a capturing device keeps them for the report.
void reportModSessions(const sim::loader::CaptureDevice& capture) {
  const std::u16string_view marker = u"] session: ";
  for (const sim::loader::CaptureDevice::Line& line : capture.lines()) {
    const std::size_t at = line.text.find(marker);
    if (at == std::u16string::npos)
      continue;
    std::string text;
    for (char16_t c : std::u16string_view(line.text).substr(at + 2))
      if (c != u'\n' && c != u'\r')
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    std::printf("korvex-sim: the mod's %s\n", text.c_str());
  }
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  std::string badArgument;
  switch (korvex_sim::parseCommandLine(argc, argv, options, badArgument)) {
  case korvex_sim::Parsed::Help: korvex_sim::printUsage(stdout); return 0;
  case korvex_sim::Parsed::Error:
    std::fprintf(stderr, "korvex-sim: %s\n", badArgument.c_str());
    korvex_sim::printUsage(stderr);
    return 2;
  case korvex_sim::Parsed::Run: break;
  }
  if (options.lab())
    return korvex_sim::lab::runLab(options, argv[0]);

  std::string error;
  if (!korvex_sim::prepareGameFolder(options.game, RUBBLE_MODS_DIR, error) ||
      (!options.overlay.siblings.empty() &&
       !korvex_sim::installSiblings(options.game, RUBBLE_SIBLINGS_DIR, options.overlay.siblings, error))) {
    std::fprintf(stderr, "korvex-sim: %s\n", error.c_str());
    return 1;
  }
  if ((!options.preset.empty() || !options.sets.empty()) &&
      !korvex_sim::writeSettingsOptions(options.game / "Mods" / RUBBLE_MOD_FOLDER, options.preset, options.sets, error)) {
    std::fprintf(stderr, "korvex-sim: %s\n", error.c_str());
    return 2;
  }
  korvex_sim::prepareWindowsFolder(options.game);

  // The game is up and drawing before the loader brings the mods in.
  std::unique_ptr<sim::window::GameWindow> window;
  std::unique_ptr<sim::graphics::GameRenderer> renderer;
  std::unique_ptr<sim::graphics::FrameRecorder> recorder;
  if (!options.headless) {
    sim::window::GameWindow::Options windowOptions;
    windowOptions.width = options.width;
    windowOptions.height = options.height;
    windowOptions.mouseLook = true;
    window = std::make_unique<sim::window::GameWindow>(windowOptions);
    if (window->handle() == nullptr) {
      std::fprintf(stderr, "korvex-sim: cannot create the game window\n");
      return 1;
    }
    sim::graphics::GameRenderer::Options renderOptions;
    renderOptions.direct3d12 = options.direct3d12;
    renderer = std::make_unique<sim::graphics::GameRenderer>(window->handle(), renderOptions);
    if (!renderer->ready()) {
      std::fprintf(stderr, "korvex-sim: %s\n", renderer->error().c_str());
      return 1;
    }
    if (!options.frames.empty()) {
      recorder = std::make_unique<sim::graphics::FrameRecorder>(options.frames, options.frameEvery);
      if (!recorder->attach(renderer->swapChain())) {
        std::fprintf(stderr, "korvex-sim: %s\n", recorder->lastError().c_str());
        return 1;
      }
    }
  }

  // The game world exists and its game thread ticks before the engine counts as ready.
  std::string why;
  std::unique_ptr<sim::game::GameWorld> world = sim::game::GameWorld::create({.seed = options.seed}, &why);
  if (world == nullptr) {
    std::fprintf(stderr, "korvex-sim: the game world could not be made: %s\n", why.c_str());
    return 1;
  }
  world->setNetMode(options.netMode);
  sim::game::GameLoop loop(*world, {.snapshotEvery = 2});
  std::unique_ptr<sim::game::Scenario> scenario = sim::game::loadScenario(options.scenario, loop, options.seed, &why);
  if (scenario == nullptr) {
    std::fprintf(stderr, "korvex-sim: %s\n", why.c_str());
    return 2;
  }
  std::size_t chunks = 0;
  for (sim::engine::Object* building : scenario->buildings)
    chunks += world->chunksOf(building).size();
  loop.start();

  sim::loader::CaptureDevice modLines(false);
  sim::loader::default_devices().push_back(&modLines);
  sim::loader::Loader::Options loaderOptions;
  loaderOptions.console = !options.quiet;
  sim::loader::Loader loader(options.game, loaderOptions);
  std::unique_ptr<sim::loader::WindowView> loaderView;
  if (options.loaderWindow.wanted()) {
    loaderView = std::make_unique<sim::loader::WindowView>(options.loaderWindow.frames, options.loaderWindow.frameEvery);
    loader.attachView(loaderView.get());
  }
  if (!options.noMods) {
    loader.loadMods();
    loader.startThreads();
    loader.setEngineReady();
    // The run is timed from the moment the mods are up, however busy the machine is.
    if (!loader.waitForUnrealInit(30.0))
      std::fprintf(stderr, "korvex-sim: the mods did not finish starting within 30 s\n");
  }

  std::unique_ptr<korvex_sim::InputPlayer> player;
  if (window != nullptr) {
    player = std::make_unique<korvex_sim::InputPlayer>(window->handle(), options.overlay.input);
    player->start();
  }
  std::unique_ptr<korvex_sim::LoaderInputPlayer> loaderPlayer;
  if (loaderView != nullptr) {
    loaderPlayer = std::make_unique<korvex_sim::LoaderInputPlayer>(*loaderView, options.loaderWindow.input);
    loaderPlayer->start();
  }
  if (renderer != nullptr)
    feedRenderer(loop, *renderer, options.seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));

  // The mods are unloaded while the game still ticks: a mod hands the world back on the game
  // thread during its shut-down, and only then does the game thread end.
  player.reset();
  loaderPlayer.reset();
  loader.stopThreads();
  loader.attachView(nullptr);
  loader.unloadMods();
  loop.stop();
  report(options, loop, *scenario, chunks);
  reportModSessions(modLines);
  std::erase(sim::loader::default_devices(), &modLines);
  if (recorder != nullptr) {
    const std::uint64_t written = recorder->finish();
    std::printf("korvex-sim: %llu of %llu presented frames written to %s\n", static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(renderer->framesPresented()), options.frames.string().c_str());
    if (!recorder->lastError().empty())
      std::fprintf(stderr, "korvex-sim: %s\n", recorder->lastError().c_str());
  }
  if (loaderView != nullptr && !options.loaderWindow.frames.empty())
    std::printf("korvex-sim: %llu pictures of the loader's window written to %s\n",
                static_cast<unsigned long long>(loaderView->framesWritten()), options.loaderWindow.frames.string().c_str());
  if (renderer != nullptr && !renderer->fatalError().empty()) {
    std::fprintf(stderr, "korvex-sim: the game stopped with a fatal error: %s\n", renderer->fatalError().c_str());
    return 3;
  }
  return 0;
}
