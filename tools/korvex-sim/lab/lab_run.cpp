/*
 * Runs the destruction lab: one battle stepped frame by frame on this thread, with or without the
 * mods, observed and reported; or two such runs compared by starting this program twice as child
 * processes. runOnce checks the outputs, loads any replay, lays out the game folder and writes the
 * mod's settings, builds the world, loop and scenario, attaches a RunObserver before and after the
 * loader starts the mods, steps the frames, then freezes, drains and unloads before collecting
 * results. runComparison builds both sides' arguments so the second side replays the recording the
 * first wrote, and puts back the settings file the first side left. runLab chooses between the two
 * paths.
 */
#include "tools/korvex-sim/lab/lab_run.h"

#include "settings/ini_file.h"
#include "sim/game/scenario.h"
#include "sim/loader/loader.h"
#include "sim/window/performance_clock.h"
#include "tools/korvex-sim/game_folder.h"
#include "tools/korvex-sim/lab/observer.h"
#include "tools/korvex-sim/lab/outputs.h"
#include "tools/korvex-sim/lab/recording.h"
#include "tools/korvex-sim/settings_options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvex_sim::lab {

namespace {

namespace fs = std::filesystem;
namespace sg = sim::game;
using Clock = std::chrono::steady_clock;

// Seconds become frames at this rate (--seconds 2.5 gives 150 frames), and a paced frame lasts
// 1/60 s.
constexpr double kFramesPerSecond = 60;
// Frames after the run in which nothing new happens before the mods are unloaded: the work already
// due drains in them (see RunObserver::freeze).
constexpr int kQuietFramesToEnd = 30;
// Bounds drain: if destruction never stays quiet for 30 frames in a row, it stops after 6000
// frames, 100 s of game time at 60 frames a second.
constexpr int kMostDrainFrames = 6000;

// code 0 means success; 1 and 2 are the exit codes runLab documents.
struct Failure {
  int code = 0;
  std::string why;
};

// Reads the whole file before checking its size, so a larger file is read and then refused; false
// both when it cannot be opened and when it is over `limit`.
bool readFile(const fs::path& path, std::string& out, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return out.size() <= limit;
}

fs::path modFolder(const Options& o) { return o.game / "Mods" / RUBBLE_MOD_FOLDER; }

std::string valueText(float x) {
  char text[32];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(x));
    if (std::strtof(text, nullptr) == x)
      break;
  }
  return text;
}

// The settings the mod starts with: its file as the run left it before the mods start.
void settingsInForce(const Options& o, RunResult& result, std::vector<std::string>& assignments) {
  // With no file, or one over the size limit, the settings keep their defaults. Each setting is
  // stored twice: as a key and value pair for the report, and as a "key=value" assignment in the
  // recording, so a replay writes these exact values back.
  rubble::Settings settings;
  std::string text;
  if (readFile(rubble::settingsFilePath(modFolder(o)), text, rubble::kMaxSettingsFileBytes))
    rubble::parseSettingsText(text, settings, nullptr);
  for (const rubble::SettingDef& def : rubble::settingDefs) {
    const std::string value = valueText(settings.value(def.index));
    result.settings.emplace_back(def.key, value);
    assignments.push_back(std::string(def.key) + "=" + value);
  }
  result.budgetMs = settings.value(rubble::SettingId::WorkBudgetMs);
}

// Every output is tried before the run, so a long run does not end in an error.
bool checkOutputs(const Options& o, std::string& error) {
  // && stops at the first failing check, so `error` names only that output.
  return (o.report.empty() || checkWritable(o.report, "--report", error)) &&
         (o.plot.empty() || checkWritable(o.plot, "--plot", error)) &&
         (o.record.empty() || checkWritable(o.record, "--record", error)) &&
         (o.labResult.empty() || checkWritable(o.labResult, "--lab-result", error)) &&
         (o.frames.empty() || checkFolder(o.frames, "--frames", error));
}

// Refuses a recording of a scenario this program does not have before any run starts; the size
// limit is shown in MiB by shifting it right 20 bits.
bool loadRecording(const fs::path& path, Recording& out, std::string& error) {
  std::string text;
  if (!readFile(path, text, kMaxRecordingBytes)) {
    error = "--replay " + path.string() + ": cannot be read (or larger than " + std::to_string(kMaxRecordingBytes >> 20) +
            " MiB)";
    return false;
  }
  if (!readRecording(text, out, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  const auto names = sg::scenarioNames();
  if (std::find(names.begin(), names.end(), std::string_view(out.scenario)) == names.end()) {
    error = path.string() + ": a recording of the scenario '" + out.scenario + "', which this korvex-sim does not have";
    return false;
  }
  return true;
}

// The mods go while the world stands still: frames keep coming (a mod hands the world back on the
// game thread), but they change nothing.
void unloadWhileStepping(sim::loader::Loader& loader, sg::GameLoop& loop) {
  // By now the world is frozen (runOnce calls freeze first), so the frames stepped while waiting
  // move no timers; this thread steps one frame about every millisecond until the unloader sets
  // `done`.
  std::atomic<bool> done{false};
  std::thread unloader([&] {
    loader.stopThreads();
    loader.unloadMods();
    done = true;
  });
  while (!done) {
    loop.step(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  unloader.join();
}

// Steps until 30 frames in a row change neither the broken-chunk count nor the collapse count, or
// 6000 frames pass; any change resets the count, so a break in the 10th frame makes the drain run
// at least 30 frames more.
void drain(sg::GameLoop& loop, const RunObserver& observer) {
  int quiet = 0;
  for (int i = 0; i < kMostDrainFrames && quiet < kQuietFramesToEnd; ++i) {
    const auto before = std::make_pair(observer.chunksBroken(), observer.collapses());
    loop.step(1);
    quiet = std::make_pair(observer.chunksBroken(), observer.collapses()) == before ? quiet + 1 : 0;
  }
}

// The run's frames, one at a time on this thread, which is the game thread of the run; paced at
// 60 a second unless the run is fast.
void stepFrames(const Options& o, sg::GameLoop& loop, const RunObserver& observer, std::uint64_t frames,
                RunResult& result) {
  result.modWorkMs.reserve(frames);
  result.gameWorkMs.reserve(frames);
  std::string error;
  Progress progress(frames);
  // One frame's length, 1/60 s, as a clock duration for the paced schedule.
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFramesPerSecond));
  const Clock::time_point started = Clock::now();
  Clock::time_point next = started;
  double inFrames = 0;
  double inPictures = 0;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const Clock::time_point before = Clock::now();
    loop.step(1);
    const Clock::time_point after = Clock::now();
    const double frameMs = std::chrono::duration<double, std::milli>(after - before).count();
    inFrames += frameMs;
    result.modWorkMs.push_back(observer.lastModWorkMs());
    // The game's share is the frame's wall time minus the mod's time from the observer, held at 0
    // or above: a 5 ms frame with 3.2 ms of mod work gives 1.8 ms.
    result.gameWorkMs.push_back(static_cast<float>(std::max(0.0, frameMs - observer.lastModWorkMs())));
    // A picture after every frameEvery frames, counted from 1 (frameEvery 10 writes after frames
    // 10, 20, ...); a failed picture is reported and the run goes on.
    if (!o.frames.empty() && (i + 1) % o.frameEvery == 0) {
      if (!writeFramePicture(loop, o.frames, i + 1, o.width, o.height, error))
        std::fprintf(stderr, "korvex-sim: %s\n", error.c_str());
      // Picture time is kept apart so labSeconds can leave it out.
      inPictures += std::chrono::duration<double>(Clock::now() - after).count();
    }
    progress.update(i + 1, loop.world().timeSeconds(), observer.chunksBroken(), observer.collapses());
    if (!o.fast) {
      // `next` moves in fixed steps from the start, so a slow frame is made up by the following
      // ones instead of shifting all later frames; sleep_until returns at once when `next` has
      // already passed.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  const Clock::time_point ended = Clock::now();
  progress.finish();
  result.gameSeconds = loop.world().timeSeconds();
  result.wallSeconds = std::chrono::duration<double>(ended - started).count();
  // Paced runs wait on purpose; what the lab itself costs is measured on fast runs.
  result.labSeconds = o.fast ? std::max(0.0, result.wallSeconds - inFrames / 1000.0 - inPictures) : 0.0;
  result.pictureSeconds = inPictures;
}

// The mod's closing "session: " lines (the last session's, should there be several: each session
// opens with its "chunks broken" line).
void takeModSession(const sim::loader::CaptureDevice& modLines, RunResult& result) {
  // Only the text after "] session: " (11 characters) is kept, line breaks dropped and non-ASCII
  // characters turned into '?'; a "chunks broken" line clears both maps, so only the last
  // session's lines remain.
  for (const sim::loader::CaptureDevice::Line& line : modLines.lines()) {
    const std::size_t at = line.text.find(u"] session: ");
    if (at == std::u16string::npos)
      continue;
    std::string text;
    for (char16_t c : std::u16string_view(line.text).substr(at + 11))
      if (c != u'\n' && c != u'\r')
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    if (text.rfind("chunks broken", 0) == 0) {
      result.modCounts.clear();
      result.modTimes.clear();
    }
    readModSession(text, result.modCounts, result.modTimes);
  }
}

// One run in this process.
Failure runOnce(const Options& optionsIn, RunResult& result, Recording& recorded) {
  // A copy, because a replay overrides the scenario, seed and frame count.
  Options o = optionsIn;
  std::string error;
  if (!checkOutputs(o, error))
    return {2, error};
  Recording replay;
  const bool replaying = !o.replay.empty();
  if (replaying && !loadRecording(o.replay, replay, error))
    return {2, error};
  // 0.01 s rounds to 1 frame; 0.005 s rounds to 0 and is refused below.
  std::uint64_t frames = static_cast<std::uint64_t>(std::llround(o.seconds * kFramesPerSecond));
  if (replaying) {
    o.scenario = replay.scenario;
    o.seed = replay.seed;
    frames = replay.frames;
  }
  if (frames == 0)
    return {2, "--seconds: the run needs at least one frame (1/60 s)"};

  if (!prepareGameFolder(o.game, RUBBLE_MODS_DIR, error))
    return {1, error};
  // A recording's settings first; the command line's over them (the other side of a comparison).
  if (!o.noMods && replaying && (!replay.preset.empty() || !replay.sets.empty()) &&
      !writeSettingsOptions(modFolder(o), replay.preset, replay.sets, error, /*snapshot=*/true))
    return {2, error};
  // Written after any recording's settings, so the command line's preset and assignments win where
  // both set a value.
  if (!o.noMods && (!o.preset.empty() || !o.sets.empty()) &&
      !writeSettingsOptions(modFolder(o), o.preset, o.sets, error))
    return {2, error};

  result.mods = !o.noMods;
  result.label = o.noMods ? "vanilla" : o.preset.empty() ? "mod" : "mod, " + o.preset;
  result.scenario = o.scenario;
  result.seed = o.seed;
  result.frames = frames;
  // The recording starts with no preset and settingsInForce fills its assignments with every
  // setting's value, so it holds the full settings in force rather than only what the command line
  // gave.
  recorded = Recording{o.scenario, o.seed, frames, "", {}, {}};
  if (result.mods)
    settingsInForce(o, result, recorded.sets);

  std::string why;
  std::unique_ptr<sg::GameWorld> world = sg::GameWorld::create({.seed = o.seed}, &why);
  if (world == nullptr)
    return {1, "the game world could not be made: " + why};
  world->setNetMode(o.netMode);
  sg::GameLoop loop(*world, {.realTime = false});
  std::unique_ptr<sg::Scenario> scenario = sg::loadScenario(o.scenario, loop, o.seed, &why);
  if (scenario == nullptr)
    return {2, why};
  // Each Setup event must name a building the scenario has; this is checked before any frame runs.
  for (const RecordedEvent& e : replay.events)
    if (e.kind == RecordedEvent::Kind::Setup && e.building >= scenario->buildings.size())
      return {2, o.replay.string() + ": it sets up building " + std::to_string(e.building) + "; the scenario has " +
                     std::to_string(scenario->buildings.size())};

  // attachBeforeMods takes the tally baselines and sets the director before any mod is loaded;
  // attachAfterMods is called only once the mods have started.
  RunObserver observer(loop, *scenario, frames, replaying ? &replay : nullptr, o.fast);
  observer.attachBeforeMods();
  // In fast runs the clock is stepped, and the observer moves it on by one frame's seconds on each
  // director turn.
  if (o.fast)
    sim::window::use_stepped_clock();

  // Collects the mod's log lines for takeModSession; it is a local, so it is taken out of the
  // shared device list again before this function returns.
  sim::loader::CaptureDevice modLines(false);
  sim::loader::default_devices().push_back(&modLines);
  sim::loader::Loader::Options loaderOptions;
  loaderOptions.console = !o.quiet;
  sim::loader::Loader loader(o.game, loaderOptions);
  if (!o.noMods) {
    loader.loadMods();
    loader.startThreads();
    loader.setEngineReady();
    // Waits at most 30 s; a timeout only warns and the run goes on.
    if (!loader.waitForUnrealInit(30.0))
      std::fprintf(stderr, "korvex-sim: the mods did not finish starting within 30 s\n");
  }
  observer.attachAfterMods();

  stepFrames(o, loop, observer, frames, result);

  // Freeze first so the drain frames only settle work already due, then unload with the world
  // still held.
  observer.freeze();
  drain(loop, observer);
  if (!o.noMods)
    unloadWhileStepping(loader, loop);
  observer.finish(result);
  recorded.events = observer.events();
  std::erase(sim::loader::default_devices(), &modLines);
  takeModSession(modLines, result);
  return {};
}

Failure writeOutputs(const Options& o, const std::vector<const RunResult*>& runs) {
  std::string error;
  if (!o.report.empty() && !writeText(o.report, reportJson(runs), error))
    return {2, error};
  if (!o.plot.empty() && !writeText(o.plot, plotSvg(runs), error))
    return {2, error};
  return {};
}

int fail(const Failure& f) {
  std::fprintf(stderr, "korvex-sim: %s\n", f.why.c_str());
  return f.code;
}

// ---- Comparison --------------------------------------------------------------------------------

int runChild(const char* self, const std::vector<std::string>& args) {
  // Runs this program again as a child, with `self` as argv[0], through /proc/self/exe, and waits
  // for it: the child's exit code, 127 when exec fails, 1 when fork or waitpid fails or the child
  // ends by a signal.
  std::vector<char*> argv;
  // A copy whose strings stay alive and writable for as long as argv points into them.
  std::vector<std::string> copy = args;
  copy.insert(copy.begin(), self);
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // Flushing before fork keeps text still in stdio buffers from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv("/proc/self/exe", argv.data());
    // _Exit leaves without running exit handlers or flushing the buffers copied from the parent.
    std::_Exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child)
    return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::vector<std::string> commonArguments(const Options& o) {
  char seconds[32];
  // %.17g keeps the double exact through text, so both children compute the same frame count.
  std::snprintf(seconds, sizeof seconds, "%.17g", o.seconds);
  std::vector<std::string> a = {"--game", o.game.string(), "--seconds", seconds, "--scenario", o.scenario,
                                "--seed", std::to_string(o.seed), "--window",
                                std::to_string(o.width) + "x" + std::to_string(o.height), "--frame-every",
                                std::to_string(o.frameEvery)};
  if (o.fast)
    a.push_back("--fast");
  if (o.quiet)
    a.push_back("--quiet");
  return a;
}

int runComparison(const Options& o, const char* self) {
  std::string error;
  if (!checkOutputs(o, error))
    return fail({2, error});
  if (!o.replay.empty()) {
    Recording check;
    if (!loadRecording(o.replay, check, error))
      return fail({2, error});
  }
  // mkdtemp replaces the XXXXXX in place, so `folder` then holds the name it made.
  char folder[] = "/tmp/korvex-lab-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    return fail({1, "cannot make a working folder in /tmp"});
  const fs::path work = folder;
  // The battle both sides play: the given replay, else the --record path, else a file in the
  // working folder.
  const fs::path recording = !o.replay.empty() ? o.replay : !o.record.empty() ? o.record : work / "battle.txt";

  // This side: the mod as set up; it plays the battle (or the given recording) and writes it down.
  std::vector<std::string> mine = commonArguments(o);
  mine.insert(mine.end(), {"--lab-result", (work / "mine.txt").string()});
  if (!o.preset.empty())
    mine.insert(mine.end(), {"--preset", o.preset});
  for (const std::string& s : o.sets)
    mine.insert(mine.end(), {"--set", s});
  if (!o.replay.empty())
    mine.insert(mine.end(), {"--replay", o.replay.string()});
  // This side writes the recording unless it replays without --record; given both, it replays and
  // also writes a new recording.
  if (o.replay.empty() || !o.record.empty())
    mine.insert(mine.end(), {"--record", (o.record.empty() ? recording : o.record).string()});
  if (!o.frames.empty())
    mine.insert(mine.end(), {"--frames", (work / "mine").string()});
  // The other side: the same battle, the game alone or the mod with the other preset.
  std::vector<std::string> other = commonArguments(o);
  // The other side replays `recording`, so it gets the same strikes and setups at the same frames.
  other.insert(other.end(), {"--lab-result", (work / "other.txt").string(), "--replay", recording.string()});
  // "vanilla" runs without mods; any other value is taken as a preset name.
  if (o.compare == "vanilla")
    other.push_back("--no-mods");
  else
    other.insert(other.end(), {"--preset", o.compare});
  if (!o.frames.empty())
    other.insert(other.end(), {"--frames", (work / "other").string()});

  const fs::path ini = rubble::settingsFilePath(modFolder(o));
  // The sides run one after the other, the other only when this side exits 0; the settings file is
  // read in between because the other side's preset is written over it.
  int code = runChild(self, mine);
  std::string iniAfterMine;
  const bool hadIni = readFile(ini, iniAfterMine, rubble::kMaxSettingsFileBytes);
  if (code == 0)
    code = runChild(self, other);
  // The folder is left set up as this side had it, not as the other preset.
  if (hadIni)
    writeText(ini, iniAfterMine, error);
  RunResult a, b;
  std::string textA, textB;
  // Results are read only when both children succeeded; an unreadable or malformed result file
  // makes the code 1.
  if (code == 0 && (!readFile(work / "mine.txt", textA, 1u << 30) || !readResultText(textA, a, error) ||
                    !readFile(work / "other.txt", textB, 1u << 30) || !readResultText(textB, b, error)))
    code = 1;
  Failure done;
  if (code == 0) {
    b.label = o.compare == "vanilla" ? "vanilla" : "mod, " + o.compare;
    printTable(stdout, {&a, &b});
    done = writeOutputs(o, {&a, &b});
    if (done.code == 0 && !o.frames.empty()) {
      // A negative count means failure, with the reason in `error`.
      const int pictures = writeSideBySide(work / "mine", work / "other", o.frames, error);
      if (pictures < 0)
        done = {2, error};
      else
        std::printf("korvex-sim: %d pictures of both runs side by side (left, blue band: %s; right, grey band: %s) in %s\n", pictures,
                    a.label.c_str(), b.label.c_str(), o.frames.string().c_str());
    }
  } else {
    std::fprintf(stderr, "korvex-sim: a run of the comparison failed%s%s\n", error.empty() ? "" : ": ", error.c_str());
  }
  std::error_code ec;
  // The working folder goes in every outcome, errors ignored; a recording made there (battle.txt)
  // goes with it unless --record named another place.
  fs::remove_all(work, ec);
  // A child's failure code comes first, then a failed output.
  return code != 0 ? code : done.code != 0 ? fail(done) : 0;
}

} // namespace

// With --lab-result (how a comparison's child reports back) the result is written there and the
// table and report files are not made.
int runLab(const Options& o, const char* self) {
  if (!o.compare.empty())
    return runComparison(o, self);
  RunResult result;
  Recording recorded;
  if (Failure f = runOnce(o, result, recorded); f.code != 0)
    return fail(f);
  std::string error;
  if (!o.record.empty() && !writeText(o.record, writeRecording(recorded), error))
    return fail({2, error});
  if (!o.labResult.empty())
    return writeText(o.labResult, writeResultText(result), error) ? 0 : fail({2, error});
  printTable(stdout, {&result});
  if (Failure f = writeOutputs(o, {&result}); f.code != 0)
    return fail(f);
  return 0;
}

} // namespace korvex_sim::lab
