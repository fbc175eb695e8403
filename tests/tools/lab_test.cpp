// The destruction lab: recordings read strictly, runs that repeat byte for byte, replays that
// reproduce their run, comparisons, and wrong inputs refused with exit code 2.

#include "settings/settings.h"
#include "sim/graphics/image.h"
#include "tests/tools/game_folder_fixture.h"
#include "tools/korvex-sim/lab/outputs.h"
#include "tools/korvex-sim/lab/recording.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvex_sim::lab::Recording;
using korvex_sim::lab::RecordedEvent;

using rubble::test::readFile;

// ---- Recordings ------------------------------------------------------------------------------------

const char* const kGood = "korvex-sim recording 1\n"
                          "scenario city\n"
                          "seed 7\n"
                          "frames 600\n"
                          "preset cinematic\n"
                          "set BlastRadius=12.5\n"
                          "strike 0 rocket 1250.5 -300 400 0 1\n"
                          "strike 3 rifle 0.1 -1e-05 3 20 8\n"
                          "setup 599 11\n"
                          "end 3\n";

// Reading kGood and writing it back must give the same text byte for byte, including number forms
// such as "-1e-05".
TEST(Recording, ReadsWhatItWritesAndWritesWhatItRead) {
  Recording r;
  std::string error;
  ASSERT_TRUE(korvex_sim::lab::readRecording(kGood, r, error)) << error;
  EXPECT_EQ(r.scenario, "city");
  EXPECT_EQ(r.seed, 7u);
  EXPECT_EQ(r.frames, 600u);
  EXPECT_EQ(r.preset, "cinematic");
  EXPECT_EQ(r.sets, std::vector<std::string>{"BlastRadius=12.5"});
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[1].strike.weapon, sim::game::Weapon::Rifle);
  // 0.1 read into a float must equal the float literal 0.1f exactly.
  EXPECT_EQ(r.events[1].strike.point.x, 0.1f);
  EXPECT_EQ(r.events[1].frame, 3u);
  EXPECT_EQ(r.events[1].strike.count, 8);
  EXPECT_EQ(r.events[2].kind, RecordedEvent::Kind::Setup);
  EXPECT_EQ(r.events[2].building, 11u);
  EXPECT_EQ(korvex_sim::lab::writeRecording(r), kGood);
  Recording crlf;
  std::string windows = kGood;
  // A '\r' goes in before each '\n'; moving on by 2 steps past the new '\r' and its '\n'. Example:
  // "a\nb" finds index 1, becomes "a\r\nb", and the next search starts at 3.
  for (std::size_t at = 0; (at = windows.find('\n', at)) != std::string::npos; at += 2)
    windows.insert(at, "\r");
  ASSERT_TRUE(korvex_sim::lab::readRecording(windows, crlf, error)) << "a file saved on Windows: " << error;
  // A CRLF file reads to the same recording, and writing it gives LF-only text.
  EXPECT_EQ(korvex_sim::lab::writeRecording(crlf), kGood);
}

TEST(Recording, RefusesAMalformedFileAndSaysWhere) {
  // Replaces the first occurrence of `from` in kGood, so each case differs from a good file by one
  // edit.
  auto with = [](std::string_view from, std::string_view to) {
    std::string text = kGood;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 1: the file ends without its 'end' line"},
      {"hello\n", "line 1: not a korvex-sim recording (it starts with 'korvex-sim recording 1')"},
      {with("recording 1", "recording 2"), "line 1: a recording of version 2; this korvex-sim reads version 1"},
      {with("seed 7\n", ""), "line 3: expected 'seed ...'"},
      {with("seed 7", "seed -7"), "line 3: '-7' is not a seed"},
      {with("frames 600", "frames 0"), "line 4: a run has 1 to 100000000 frames, not '0'"},
      {with("scenario city", "scenario City!"), "line 2: 'City!' is not a scenario name"},
      {with("preset cinematic", "preset epic"), "line 5: unknown preset 'epic'"},
      {with("set BlastRadius=12.5", "set BlastRadius=99"), "line 6: --set BlastRadius: 99 is out of range (1 to 40)"},
      {with("set BlastRadius=12.5\n", "set BlastRadius=12.5\npreset cinematic\n"),
       "line 7: one preset, before the settings and events"},
      {with("strike 0 rocket", "strike 0 laser"), "line 7: unknown weapon 'laser' (rifle, rocket, grenade, monster)"},
      {with("1250.5", "nan"), "line 7: 'nan' is not a number"},
      {with("1250.5", "1e39"), "line 7: '1e39' is not a number"},
      {with("1250.5", "0x10"), "line 7: '0x10' is not a number"},
      {with("400 0 1", "400 -5 1"), "line 7: a strike's damage is 0 or more"},
      {with("400 0 1", "400 0 0"), "line 7: a strike has 1 to 1000 hits, not '0'"},
      {with("400 0 1", "400 0"), "line 7: a strike is: strike FRAME WEAPON X Y Z DAMAGE HITS"},
      {with("strike 0 rocket", "strike  0 rocket"), "line 7: words are separated by single spaces"},
      {with("strike 0 rocket", "strike 600 rocket"), "line 7: frame 600 is past the run's 600 frames"},
      {with("setup 599", "setup 0"), "line 9: frame 0 comes before the event above it"},
      {with("setup 599 11", "setup 599 x"), "line 9: 'x' is not a building's place in the scenario"},
      {with("end 3", "end 2"), "line 10: the end line counts the 3 events above it"},
      {with("end 3\n", "end 3"), "line 10: the last line has no line end"},
      {with("end 3\n", "end 3\nstrike 1 rocket 0 0 0 0 1\n"), "line 10: more follows the end line"},
      {with("end 3\n", ""), "line 9: the file ends without its 'end' line"},
      {with("setup 599 11", "jump 599"), "line 9: unknown event 'jump' (preset, set, strike, setup, end)"},
      {with("seed 7", std::string("seed 7\0", 7)), "line 3: the line holds a character that is not printable ASCII"},
      {with("scenario city", "scenario " + std::string(300, 'a')), "line 2: the line is longer than 256 characters"},
  };
  for (const auto& c : cases) {
    Recording r;
    std::string error;
    EXPECT_FALSE(korvex_sim::lab::readRecording(c.text, r, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// readModSession splits the closing line: each count becomes a counter, a parenthesized part
// becomes "parent: part", and each "ms" figure becomes a named time.
TEST(ModSession, TheModsClosingLineBecomesCountsAndTimes) {
  std::vector<korvex_sim::lab::Counter> counts;
  std::vector<std::pair<std::string, double>> times;
  korvex_sim::lab::readModSession("chunks broken 19 (shots 12, blast 7), buildings collapsed 2 (mod rule 0, "
                                  "game 2), props tuned 12, budget used p50 0.01 ms / p99 0.25 ms",
                                  counts, times);
  const std::vector<korvex_sim::lab::Counter> expected = {
      {"chunks broken", 19},        {"chunks broken: shots", 12},         {"chunks broken: blast", 7},
      {"buildings collapsed", 2},     {"buildings collapsed: mod rule", 0},  {"buildings collapsed: game", 2},
      {"props tuned", 12}};
  EXPECT_EQ(counts, expected);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[1].first, "budget used p99");
  EXPECT_DOUBLE_EQ(times[1].second, 0.25);
}

// ---- Runs --------------------------------------------------------------------------------------------

struct LabRun : ::testing::Test {
  // The game folder is dir/game, which the test never creates itself.
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/rubble-lab-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path game() const { return dir / "game"; }

  struct Ran {
    int code = -1;
    std::string out, err;
  };
  // Standard output and standard error go to files in dir and are read back; a run that did not
  // exit normally gives -1.
  Ran run(const std::string& args) const {
    const std::string cmd = std::string(KORVEX_SIM) + " --quiet --game '" + game().string() + "' " + args + " >'" +
                            (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir / "out.txt"), readFile(dir / "err.txt")};
  }
  // The report without its measured times.
  std::string derived(const fs::path& report) const {
    const std::string text = readFile(report);
    return text.substr(0, text.find("\"times\""));
  }
};

TEST_F(LabRun, SameInputsSameReportAReplayReproducesItAnotherSeedDiffers) {
  const fs::path a = dir / "a.json", b = dir / "b.json", c = dir / "c.json", d = dir / "d.json", rec = dir / "rec.txt";
  // 30 seconds give 1800 frames, 60 frames per second, as the expected summary line shows.
  Ran first = run("--fast --seconds 30 --seed 5 --report '" + a.string() + "' --record '" + rec.string() + "'");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("korvex-sim: scenario city, seed 5: 1800 frames, 30.0 s of game time"), std::string::npos)
      << first.out;
  ASSERT_EQ(run("--fast --seconds 30 --seed 5 --report '" + b.string() + "'").code, 0);
  ASSERT_EQ(run("--fast --replay '" + rec.string() + "' --report '" + c.string() + "'").code, 0);
  ASSERT_EQ(run("--fast --seconds 30 --seed 6 --report '" + d.string() + "'").code, 0);
  // The same seed gives the same report, a replay of the recording gives it too, and seed 6 gives
  // a different one.
  EXPECT_EQ(derived(a), derived(b));
  EXPECT_EQ(derived(a), derived(c)) << "the replay";
  EXPECT_NE(derived(a), derived(d)) << "another seed";
  const std::string report = readFile(a);
  EXPECT_NE(report.find("\"chunks broken\": "), std::string::npos) << report;
  EXPECT_NE(report.find("\"mod's own counts\": {\"chunks broken\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"times\": {"), std::string::npos);
  Recording r;
  std::string error;
  ASSERT_TRUE(korvex_sim::lab::readRecording(readFile(rec), r, error)) << error;
  // The recording holds one set line for each setting in force, kSettingCount in all.
  EXPECT_EQ(r.sets.size(), rubble::kSettingCount) << "every setting in force";
  EXPECT_GT(r.events.size(), 20u);
}

// A run paced at 60 frames a second and a stepped one play the same frames. The budget is made
// wide and fixed: a paced frame the machine delays may otherwise reach it, which a stepped one never
// does.
TEST_F(LabRun, AFastRunPlaysTheFramesOfARealTimeRun) {
  const fs::path paced = dir / "paced.json", fast = dir / "fast.json";
  // The work budget is fixed at 8 ms with adaptation off, for both runs.
  const std::string budget = " --set WorkBudgetMs=8 --set AdaptiveBudget=0";
  ASSERT_EQ(run("--seconds 3 --seed 3 --report '" + paced.string() + "'" + budget).code, 0);
  ASSERT_EQ(run("--fast --seconds 3 --seed 3 --report '" + fast.string() + "'" + budget).code, 0);
  EXPECT_EQ(derived(paced), derived(fast));
}

TEST_F(LabRun, ComparesTheModWithTheGameAloneInOneTableAndPictures) {
  const fs::path frames = dir / "frames", report = dir / "r.json", plot = dir / "p.svg";
  Ran ran = run("--fast --seconds 20 --seed 2 --compare vanilla --frames '" + frames.string() +
                "' --frame-every 600 --window 320x180 --report '" + report.string() + "' --plot '" + plot.string() + "'");
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(ran.out.find("mod          vanilla"), std::string::npos) << ran.out;
  // The vanilla column: nothing is broken by the mod.
  const std::size_t row = ran.out.find("    by the mod ");
  ASSERT_NE(row, std::string::npos) << ran.out;
  const std::string line = ran.out.substr(row, ran.out.find('\n', row) - row);
  // Takes the row's last non-space character, which lies in the vanilla column, and expects "0".
  EXPECT_EQ(line.substr(line.find_last_not_of(' ')), "0") << line;
  const std::string text = readFile(report);
  EXPECT_NE(text.find("\"label\": \"vanilla\""), std::string::npos);
  EXPECT_NE(readFile(plot).find("<svg"), std::string::npos);
  sim::graphics::Image picture;
  // With --frame-every 600, a picture is saved at frame 600.
  ASSERT_TRUE(sim::graphics::read_png(frames / "frame_000600.png", picture));
  // Each picture is the two 320-pixel runs side by side plus 6 pixels, at the window's height.
  EXPECT_EQ(picture.width, 2 * 320 + 6) << "both runs side by side";
  EXPECT_EQ(picture.height, 180);
}

TEST_F(LabRun, WrongInputsAreRefusedWithExitTwo) {
  std::ofstream(dir / "bad.txt") << "korvex-sim recording 1\nscenario city\nseed 1\nframes 60\nstrike 0 laser 0 0 0 0 1\nend 1\n";
  std::ofstream(dir / "other.txt") << "korvex-sim recording 1\nscenario harbour\nseed 1\nframes 60\nend 0\n";
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {"--fast --replay '" + (dir / "bad.txt").string() + "'",
       (dir / "bad.txt").string() + ": line 5: unknown weapon 'laser' (rifle, rocket, grenade, monster)"},
      {"--fast --replay '" + (dir / "other.txt").string() + "'",
       (dir / "other.txt").string() + ": a recording of the scenario 'harbour', which this korvex-sim does not have"},
      {"--fast --replay '" + (dir / "none.txt").string() + "'",
       "--replay " + (dir / "none.txt").string() + ": cannot be read (or larger than 64 MiB)"},
      {"--fast --report /nonexistent/r.json", "--report /nonexistent/r.json: cannot be written"},
      {"--fast --plot '" + dir.string() + "'", "--plot " + dir.string() + ": a folder, not a file"},
      {"--fast --frames /proc/nope", "--frames /proc/nope: cannot be made as a folder"},
      {"--fast --compare vanilla --report /nonexistent/r.json", "--report /nonexistent/r.json: cannot be written"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.code, 2) << c.args;
    // Each refusal is exactly one line on standard error, prefixed "korvex-sim: ".
    EXPECT_EQ(ran.err, "korvex-sim: " + c.error + "\n") << c.args;
  }
  // None of the refused runs created Mods in the game folder.
  EXPECT_FALSE(fs::exists(game() / "Mods")) << "refused before the game folder is touched";
}

} // namespace
