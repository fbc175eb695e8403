// korvex-sim: the stand-in game process. It prepares a game folder, starts the stand-in loader on
// it, lets the mods run for a while and unloads them.

#include "sim/loader/loader.h"
#include "tools/korvex-sim/game_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Options {
  std::filesystem::path game;
  double seconds = 5.0;
  bool quiet = false;
};

void usage() {
  std::fprintf(stderr,
               "usage: korvex-sim --game DIR [--seconds S] [--quiet]\n"
               "  --game DIR     the game folder (prepared with the built mods when it has no Mods folder)\n"
               "  --seconds S    how long the game runs, in wall-clock seconds (default 5)\n"
               "  --quiet        no console echo of the log (UE4SS.log is still written)\n");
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
    } else {
      return false;
    }
  }
  return !o.game.empty();
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    usage();
    return 2;
  }
  std::string error;
  if (!korvex_sim::prepareGameFolder(options.game, RUBBLE_MODS_DIR, error)) {
    std::fprintf(stderr, "korvex-sim: %s\n", error.c_str());
    return 1;
  }

  sim::loader::Loader::Options loaderOptions;
  loaderOptions.console = !options.quiet;
  sim::loader::Loader loader(options.game, loaderOptions);
  loader.loadMods();
  loader.startThreads();
  // There is no engine to wait for yet: reflection counts as usable at once.
  loader.setEngineReady();

  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));

  loader.stopThreads();
  loader.unloadMods();
  return 0;
}
