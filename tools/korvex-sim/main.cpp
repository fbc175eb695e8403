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
#include "tools/korvex-sim/game_folder.h"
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

struct Options {
  std::filesystem::path game;
  double seconds = 5.0;
  bool quiet = false;
  std::filesystem::path frames;
  unsigned frameEvery = 60;
  int width = 1280;
  int height = 720;
  bool direct3d12 = false;
  std::string scenario = "city";
  std::uint64_t seed = 1;
  bool headless = false; // no window, no render thread
  bool noMods = false;   // the game alone: the loader is not started
  korvex_sim::OverlayOptions overlay;
  std::string error;
};

void usage() {
  std::fprintf(stderr,
               "usage: korvex-sim --game DIR [--seconds S] [--quiet] [--frames DIR [--frame-every N]]\n"
               "                  [--window WxH] [--dx12] [--scenario NAME] [--seed N] [--headless] [--no-mods]\n"
               "                  [--input FILE] [--key S:KEY]... [--siblings LIST]\n"
               "  --game DIR       the game folder (prepared with the built mods when it has no Mods folder)\n"
               "  --seconds S      how long the game runs, in wall-clock seconds (default 5)\n"
               "  --quiet          no console echo of the log (UE4SS.log is still written)\n"
               "  --frames DIR     write presented frames as PNG files into DIR (frame_000060.png, ...)\n"
               "  --frame-every N  write every Nth presented frame (default 60: one a second)\n"
               "  --window WxH     size of the game window (default 1280x720)\n"
               "  --dx12           the game presents through DirectX 12 (no Direct3D 11 device)\n"
               "  --scenario NAME  what the game plays: city (default), tower or quiet\n"
               "  --seed N         the seed of the game's random numbers (default 1)\n"
               "  --headless       no game window and no render thread (no --frames)\n"
               "  --no-mods        the game alone: the loader does not start the mods\n"
               "%s",
               korvex_sim::overlayOptionsHelp());
}

bool parseCount(const char* text, unsigned& out) {
  char* end = nullptr;
  if (text == nullptr)
    return false;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 1000000)
    return false;
  out = static_cast<unsigned>(value);
  return true;
}

bool parseSize(const char* text, int& width, int& height) {
  unsigned w = 0, h = 0;
  const char* x = text == nullptr ? nullptr : std::strchr(text, 'x');
  if (x == nullptr)
    return false;
  const std::string first(text, x);
  if (!parseCount(first.c_str(), w) || !parseCount(x + 1, h) || w > 8192 || h > 8192)
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--game") {
      const char* v = next();
      if (v == nullptr)
        return false;
      o.game = v;
    } else if (a == "--seconds") {
      const char* v = next();
      char* end = nullptr;
      if (v == nullptr || (o.seconds = std::strtod(v, &end), end == v || *end != '\0') || !(o.seconds >= 0))
        return false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--frames") {
      const char* v = next();
      if (v == nullptr || *v == '\0')
        return false;
      o.frames = v;
    } else if (a == "--frame-every") {
      if (!parseCount(next(), o.frameEvery))
        return false;
    } else if (a == "--window") {
      if (!parseSize(next(), o.width, o.height))
        return false;
    } else if (a == "--dx12") {
      o.direct3d12 = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--no-mods") {
      o.noMods = true;
    } else if (a == "--scenario") {
      const char* v = next();
      const auto names = sim::game::scenarioNames();
      if (v == nullptr || std::find(names.begin(), names.end(), std::string_view(v)) == names.end())
        return false;
      o.scenario = v;
    } else if (const int used = korvex_sim::takeOverlayOption(argc, argv, i, o.overlay, o.error); used != 0) {
      if (used < 0)
        return false;
      i += used - 1;
    } else if (a == "--seed") {
      const char* v = next();
      char* end = nullptr;
      if (v == nullptr || *v == '-' || (o.seed = std::strtoull(v, &end, 10), end == v || *end != '\0'))
        return false;
    } else {
      return false;
    }
  }
  return !o.game.empty();
}

// Hands the game's boxes and camera to the renderer until `seconds` of wall-clock time have
// passed. The camera goes over every few milliseconds, so the picture and what the mod reads of
// the camera stay within a frame of each other.
void feedRenderer(const sim::game::GameLoop& loop, sim::graphics::GameRenderer& renderer, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<sim::graphics::SceneBox> boxes;
  auto nextBoxes = Clock::now();
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (sim::game::CameraView view; loop.cameraView(view))
      renderer.setCamera({{view.location.x, view.location.y, view.location.z}, view.rotation.x, view.rotation.y,
                          view.fovDegrees});
    if (now >= nextBoxes) {
      nextBoxes = now + std::chrono::milliseconds(33);
      boxes.clear();
      for (const sim::game::ShownBox& shown : loop.shownBoxes()) {
        const sim::game::Box& b = shown.box;
        const std::uint32_t c = shown.color; // B, G, R, A from the low byte
        boxes.push_back({b.center.x, b.center.y, b.center.z - b.extent.z, 2 * b.extent.x, 2 * b.extent.y,
                         2 * b.extent.z, sim::graphics::rgba((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)});
      }
      if (!boxes.empty())
        renderer.setBoxes(boxes);
    }
    std::this_thread::sleep_until(std::min(end, now + std::chrono::milliseconds(4)));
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
  if (!parse(argc, argv, options)) {
    if (!options.error.empty())
      std::fprintf(stderr, "korvex-sim: %s\n", options.error.c_str());
    usage();
    return 2;
  }
  // Refused before the game folder is touched.
  if (options.headless && !options.frames.empty()) {
    std::fprintf(stderr, "korvex-sim: --frames needs the game window (drop --headless)\n");
    return 2;
  }

  std::string error;
  if (!korvex_sim::prepareGameFolder(options.game, RUBBLE_MODS_DIR, error) ||
      (!options.overlay.siblings.empty() &&
       !korvex_sim::installSiblings(options.game, RUBBLE_SIBLINGS_DIR, options.overlay.siblings, error))) {
    std::fprintf(stderr, "korvex-sim: %s\n", error.c_str());
    return 1;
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
  if (renderer != nullptr)
    feedRenderer(loop, *renderer, options.seconds);
  else
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));

  // The mods are unloaded while the game still ticks: a mod hands the world back on the game
  // thread during its shut-down, and only then does the game thread end.
  player.reset();
  loader.stopThreads();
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
  if (renderer != nullptr && !renderer->fatalError().empty()) {
    std::fprintf(stderr, "korvex-sim: the game stopped with a fatal error: %s\n", renderer->fatalError().c_str());
    return 3;
  }
  return 0;
}
