/*
 * Turns korvex-sim's arguments into an Options record, stopping at the first bad argument with a
 * message naming it. parseCommandLine walks argv once. Bare flags set booleans, and options in
 * takesValue's list take the next argument through takeValue and its read helpers. Anything else
 * is offered in turn to the overlay, loader and online option readers. Only after every argument
 * is read does checkCombination test rules that span several options, so the order of options on
 * the line does not change what is refused. printUsage splices the other readers' help texts and
 * the preset names into its own text.
 */
#include "tools/korvex-sim/command_line.h"

#include "sim/game/scenario.h"
#include "tools/korvex-sim/settings_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvex_sim {

namespace {

// Upper bound for readCount, and so for --frame-every and for each side of --window.
constexpr unsigned kMaxCount = 1000000;
// Longer runs are a typing mistake: ten hours of game time.
constexpr double kMaxSeconds = 36000;

// Accepts plain decimal digits only. The first-character test rejects a sign or leading space that
// strtoul would skip, and trailing text, zero and values above kMaxCount also fail: "60" passes,
// while "-1", " 5", "0" and "5s" do not.
bool readCount(const char* text, unsigned& out) {
  if (text == nullptr || *text < '0' || *text > '9')
    return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > kMaxCount)
    return false;
  out = static_cast<unsigned>(value);
  return true;
}

bool readSize(const char* text, int& width, int& height) {
  // Splits at the first 'x', so "1280x720" reads 1280 and 720. "1280x720x2" fails because
  // readCount sees "720x2", which has text after its digits. Each side is also capped at 8192,
  // well below kMaxCount.
  const char* x = std::strchr(text, 'x');
  if (x == nullptr)
    return false;
  const std::string first(text, x);
  unsigned w = 0, h = 0;
  if (!readCount(first.c_str(), w) || !readCount(x + 1, h) || w > 8192 || h > 8192)
    return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// strtod takes any form it knows, exponents included. end == text catches input with no number at
// all, !(value >= 0) rejects negatives and NaN, and the kMaxSeconds cap also rejects infinity.
// Zero is allowed.
bool readSeconds(const char* text, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0) || value > kMaxSeconds)
    return false;
  out = value;
  return true;
}

// Like readCount but 64 bits wide and with zero allowed. errno is cleared first because strtoull
// reports overflow only through ERANGE, so "18446744073709551616" fails while the number one less
// passes.
bool readSeed(const char* text, std::uint64_t& out) {
  if (*text < '0' || *text > '9')
    return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE)
    return false;
  out = value;
  return true;
}

// Comma-separated list for error messages: {"city", "tower"} gives "city, tower".
std::string joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names)
    out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Options that a value follows, each with what it takes when the value is wrong.
bool takeValue(const std::string& name, const char* v, Options& o, std::string& error) {
  // Builds the shared message, e.g. "--seconds takes a number of seconds, not 'abc'", and returns
  // false so a branch can return its result directly.
  auto refuse = [&](const char* takes) {
    error = name + " takes " + takes + ", not '" + v + "'";
    return false;
  };
  if (name == "--game") {
    if (*v == '\0')
      return refuse("a folder");
    o.game = v;
  } else if (name == "--seconds") {
    if (!readSeconds(v, o.seconds))
      return refuse("a number of seconds");
  } else if (name == "--frames") {
    if (*v == '\0')
      return refuse("a folder");
    o.frames = v;
  } else if (name == "--frame-every") {
    if (!readCount(v, o.frameEvery))
      return refuse("a whole number from 1 to 1000000");
  } else if (name == "--window") {
    if (!readSize(v, o.width, o.height))
      return refuse("WIDTHxHEIGHT, each from 1 to 8192");
  } else if (name == "--scenario") {
    // The scenario must be one of the names sim::game lists, and the error lists them all.
    const auto names = sim::game::scenarioNames();
    if (std::find(names.begin(), names.end(), std::string_view(v)) == names.end()) {
      error = std::string("unknown scenario '") + v + "' (" + joined(names) + ")";
      return false;
    }
    o.scenario = v;
  } else if (name == "--seed") {
    if (!readSeed(v, o.seed))
      return refuse("a whole number from 0 to 18446744073709551615");
  } else if (name == "--preset") {
    if (presetByName(v) < 0) {
      error = std::string("unknown preset '") + v + "' (" + presetNames() + ")";
      return false;
    }
    o.preset = v;
  } else if (name == "--set") {
    std::size_t index = 0;
    float value = 0;
    // readAssignment checks the KEY=VALUE text and fills error itself. The index and value it
    // reads are dropped, and the raw text is kept in the order given.
    if (!readAssignment(v, index, value, error))
      return false;
    o.sets.emplace_back(v);
  } else if (name == "--compare") {
    // vanilla is accepted alongside any preset name.
    if (std::string_view(v) != "vanilla" && presetByName(v) < 0) {
      error = std::string("--compare takes vanilla or a preset (") + presetNames() + "), not '" + v + "'";
      return false;
    }
    o.compare = v;
  } else {
    // Reached only by the file options left in takesValue's list (--report, --plot, --record,
    // --replay, --lab-result), which is why the last arm stands for --lab-result.
    std::filesystem::path* file = name == "--report"   ? &o.report
                                  : name == "--plot"   ? &o.plot
                                  : name == "--record" ? &o.record
                                  : name == "--replay" ? &o.replay
                                                       : &o.labResult;
    if (*v == '\0')
      return refuse("a file");
    *file = v;
  }
  return true;
}

// The options whose value is the next argument. This list must name exactly the options takeValue
// handles, or takeValue's final arm would store an unlisted one as --lab-result.
bool takesValue(const std::string& name) {
  static const char* const kNames[] = {"--game",   "--seconds", "--frames",  "--frame-every", "--window",
                                       "--scenario", "--seed",  "--preset",  "--set",         "--compare",
                                       "--report", "--plot",    "--record",  "--replay",      "--lab-result"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// Options that cannot go together, and what every run needs.
bool checkCombination(const Options& o, std::string& error) {
  // Only the first broken rule is reported, in the order below. --frames with --headless is
  // allowed on a lab run. --compare equal to --preset is refused only when --compare is given at
  // all.
  if (o.game.empty())
    error = "--game DIR is needed: the game folder";
  else if (o.headless && !o.frames.empty() && !o.lab())
    error = "--frames needs the game window (drop --headless)";
  else if (o.noMods && !o.compare.empty())
    error = "--compare needs the mods (drop --no-mods)";
  else if (!o.compare.empty() && o.compare == o.preset)
    error = "--compare " + o.compare + " compares the preset with itself";
  else if (!o.replay.empty() && o.replay == o.record)
    error = "--record and --replay name the same file";
  else if (o.lab() && !o.overlay.input.empty())
    error = "the lab runs without a window: drop --input and --key";
  else if (o.lab() && !o.overlay.siblings.empty())
    error = "the lab runs the mod alone: drop --siblings";
  else
    return true;
  return false;
}

} // namespace

Parsed parseCommandLine(int argc, char** argv, Options& o, std::string& error) {
  // argv[0] is the program's name and is skipped.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // --help returns as soon as it is seen, before the combination check, so it works without
    // --game. An error in an earlier argument is still reported instead.
    if (a == "--help" || a == "-h")
      return Parsed::Help;
    if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--dx12") {
      o.direct3d12 = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--no-mods") {
      o.noMods = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (takesValue(a)) {
      // A value option at the end of the line has nothing left to read.
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return Parsed::Error;
      }
      if (!takeValue(a, argv[++i], o, error))
        return Parsed::Error;
    } else if (const int used = takeOverlayOption(argc, argv, i, o.overlay, error); used != 0) {
      if (used < 0)
        return Parsed::Error;
      i += used - 1;
    } else if (const int used = takeLoaderOption(argc, argv, i, o.loaderWindow, error); used != 0) {
      if (used < 0)
        return Parsed::Error;
      i += used - 1;
    } else if (const int used = takeOnlineOption(argc, argv, i, o.netMode, error); used != 0) {
      if (used < 0)
        return Parsed::Error;
      i += used - 1;
    } else {
      error = "unknown option '" + a + "'";
      return Parsed::Error;
    }
  }
  // Rules across options are checked once every argument has been read.
  return checkCombination(o, error) ? Parsed::Run : Parsed::Error;
}

void printUsage(std::FILE* out) {
  // The three %s after --no-mods take the overlay, loader and online help texts in that order, and
  // the fourth %s takes the preset names.
  std::fprintf(out,
               "usage: korvex-sim --game DIR [--seconds S] [--quiet] [--frames DIR [--frame-every N]]\n"
               "                  [--window WxH] [--dx12] [--scenario NAME] [--seed N] [--headless] [--no-mods]\n"
               "                  [--input FILE] [--key S:KEY]... [--siblings LIST] [--online host|client]\n"
               "                  [--preset NAME] [--set KEY=VALUE]...\n"
               "                  [--fast] [--compare vanilla|PRESET] [--report FILE.json] [--plot FILE.svg]\n"
               "                  [--record FILE] [--replay FILE]\n"
               "  --game DIR       the game folder (prepared with the built mods when it has no Mods folder)\n"
               "  --seconds S      how long the game runs (default 5): wall-clock seconds, game seconds with --fast\n"
               "  --quiet          no console echo of the log (UE4SS.log is still written)\n"
               "  --frames DIR     write presented frames as PNG files into DIR (frame_000060.png, ...)\n"
               "  --frame-every N  write every Nth presented frame (default 60: one a second)\n"
               "  --window WxH     size of the game window (default 1280x720)\n"
               "  --dx12           the game presents through DirectX 12 (no Direct3D 11 device)\n"
               "  --scenario NAME  what the game plays: city (default), tower, quiet or bigcity\n"
               "  --seed N         the seed of the game's random numbers (default 1)\n"
               "  --headless       no game window and no render thread (no --frames)\n"
               "  --no-mods        the game alone: the loader does not start the mods\n"
               "%s%s%s"
               "  --preset NAME    start the mod with a preset: %s\n"
               "  --set KEY=VALUE  start the mod with a setting (repeatable), e.g. --set BlastRadius=12\n"
               "The destruction lab:\n"
               "  --fast           step the game and the mod without waiting for the clock (headless)\n"
               "  --compare WHAT   run twice, the game alone (vanilla) or a preset against the mod as set up\n"
               "  --report FILE    write the run's settings, counters and buildings as JSON\n"
               "  --plot FILE      draw the mod's work per frame against its budget as SVG\n"
               "  --record FILE    write the run's scripted events (strikes, input, settings changes)\n"
               "  --replay FILE    play the scripted events of a recording instead of the scenario's\n"
               "  --lab-result F   (used by --compare) write the run's result for the comparing process\n"
               "Any of these makes the run the lab's: headless, the game and the mod stepped frame by frame\n"
               "(paced at 60 frames a second unless --fast), --frames drawn from the game's camera.\n"
               "  --help           this text\n",
               overlayOptionsHelp(), loaderOptionsHelp(), onlineOptionsHelp(), presetNames());
}

} // namespace korvex_sim
