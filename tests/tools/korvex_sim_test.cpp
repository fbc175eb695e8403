// korvex-sim end to end: the stand-in loader loads the built main.dll into a fresh game folder.

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/graphics/image.h"
#include "tests/support/frames.h"
#include "tests/tools/game_folder_fixture.h"
#include "tools/korvex-sim/command_line.h"
#include "tools/korvex-sim/game_folder.h"
#include "tools/korvex-sim/input_script.h"
#include "tools/korvex-sim/settings_options.h"
#include "tools/korvex-sim/siblings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using rubble::test::kFolder;

using rubble::test::readFile;

// Gives each test its own game folder plus helpers to run the built korvex-sim executable, whose
// path comes from the KORVEX_SIM macro, against that folder, to read the log the mod writes there,
// and to edit the mod's INI file between runs.
struct SimRun : rubble::test::GameFolderTest {
  // The tests search this file for lines tagged "[KorvexVoxel]" and delete it between runs, so
  // each read sees only the latest run's lines.
  fs::path log() const { return game / "UE4SS.log"; }
  // Runs the stand-in game (headless unless `extra` asks for frames) and returns what it printed.
  std::string run(double seconds = 0.5, const std::string& extra = "", bool headless = true) const {
    // The game path is single-quoted so the shell keeps it as one word, while `extra` is appended
    // unquoted so one string can carry several options. Example: run(1.0, "--no-mods --scenario
    // city --seed 7") builds "... --quiet --headless --game '/tmp/rubble-game-XXXXXX' --seconds
    // 1.000000 --no-mods --scenario city --seed 7", with std::to_string giving six decimals.
    std::string cmd = std::string(KORVEX_SIM) + " --quiet " + (headless ? "--headless " : "") + "--game '" +
                      game.string() + "' --seconds " + std::to_string(seconds) + " " + extra;
    std::string out;
    // popen captures only standard output; whatever the program writes to standard error goes to
    // the test's own output.
    FILE* pipe = ::popen(cmd.c_str(), "r");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a string; the explicit null check below ends the run instead.
    EXPECT_NE(pipe, nullptr) << cmd;
    if (pipe == nullptr)
      return out;
    char buf[512];
    // fgets stops at a newline or after 511 bytes, so a longer line arrives in pieces;
    // concatenating them rebuilds the output unchanged.
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
      out += buf;
    // pclose gives the child's wait status, which is 0 only when the program exited normally with
    // code 0.
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    return out;
  }
  // Only the first match is replaced. Callers wrap the key in newlines, so "\nEnabled = 1\n"
  // matches a whole line and not the tail of a longer key. A missing pattern records a fatal
  // failure, but it returns only from this helper, and the calling test goes on.
  void replaceInIni(const std::string& from, const std::string& to) const {
    std::string text = readFile(ini());
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    // Written back in binary mode, so the file keeps the line endings it was read with.
    std::ofstream(ini(), std::ios::binary) << text;
  }
};

// The first run finds no INI file, so the file it writes must match buildSettingsText for a
// default-constructed Settings; the second run must load that file without reporting or rewriting
// anything.
TEST_F(SimRun, FirstRunCreatesTheDefaultFileSecondRunLoadsItUnchanged) {
  run();
  ASSERT_TRUE(fs::exists(ini()));
  rubble::Settings defaults;
  const std::string created = readFile(ini());
  EXPECT_EQ(created, rubble::buildSettingsText(defaults));
  std::string log1 = readFile(log());
  // The log names the full path of the INI file under Mods/<folder>/.
  EXPECT_NE(log1.find("[KorvexVoxel] created default settings file " + ini().string()), std::string::npos) << log1;
  // The mod binds to the stand-in game and verifies its code.
  for (const char* group : {"core", "collapse", "debris", "props"})
    EXPECT_NE(log1.find(std::string("[KorvexVoxel] code group '") + group + "': verified"), std::string::npos) << group;
  EXPECT_NE(log1.find("[KorvexVoxel] ready - press the menu hotkey in game (default F6)"), std::string::npos) << log1;

  // The log is removed so that log2 holds only the second run's lines.
  fs::remove(log());
  run();
  std::string log2 = readFile(log());
  // 56 is also the count parseSettingsText returns for the file written in
  // APresetAndSettingsFromTheCommandLineAreWhatTheModLoads.
  EXPECT_NE(log2.find("[KorvexVoxel] settings loaded (56 values) from " + ini().string()), std::string::npos)
      << log2;
  EXPECT_EQ(log2.find("unknown setting ignored"), std::string::npos);
  // Loading leaves the file byte for byte as the first run created it.
  EXPECT_EQ(readFile(ini()), created);
}

// The first run creates the INI file; "on" then replaces the value 1, so one key is refused and
// the loaded count drops from 56 to 55.
TEST_F(SimRun, ReportsABadValue) {
  run();
  replaceInIni("\nEnabled = 1\n", "\nEnabled = on\n");
  fs::remove(log());
  run();
  std::string text = readFile(log());
  EXPECT_NE(text.find("[KorvexVoxel] settings loaded (55 values) from "), std::string::npos) << text;
  // A refused key is named as Section.Key, with the reason in parentheses.
  EXPECT_NE(text.find("[KorvexVoxel] unknown setting ignored: General.Enabled (bad value)"), std::string::npos)
      << text;
}

TEST_F(SimRun, ModSwitchedOffInModsTxtIsNotLoaded) {
  run();
  fs::remove(ini());
  fs::remove(log());
  std::ofstream(game / "Mods" / "mods.txt", std::ios::binary) << kFolder << " : 0\n";
  run();
  EXPECT_FALSE(fs::exists(ini()));
  EXPECT_EQ(readFile(log()).find("[KorvexVoxel]"), std::string::npos);
}

// With --no-mods, the city scenario's summary is still printed on standard output, and the log
// must hold no line from the mod.
TEST_F(SimRun, PlaysTheScenarioWithTheGameAloneAndReportsWhatItDestroyed) {
  const std::string out = run(1.0, "--no-mods --scenario city --seed 7");
  EXPECT_NE(out.find("korvex-sim: scenario city, seed 7: "), std::string::npos) << out;
  EXPECT_NE(out.find("korvex-sim: chunks broken "), std::string::npos) << out;
  EXPECT_NE(out.find("korvex-sim: buildings collapsed "), std::string::npos) << out;
  EXPECT_EQ(readFile(log()).find("[KorvexVoxel]"), std::string::npos);
}

// LogLevel is raised from 1 to 3 in the INI file before the run whose log must contain the "
// watched: " line.
TEST_F(SimRun, TheModWatchesTheCityAndTheClosingLinesSayWhatItDid) {
  run();
  replaceInIni("\nLogLevel = 1\n", "\nLogLevel = 3\n");
  fs::remove(log());
  const std::string out = run(2.0, "--scenario city");
  const std::string text = readFile(log());
  EXPECT_NE(text.find(" watched: "), std::string::npos) << text;
  EXPECT_NE(text.find("[KorvexVoxel] offline game: every setting applies"), std::string::npos) << text;
  EXPECT_NE(out.find("korvex-sim: the mod's session: chunks broken "), std::string::npos) << out;
  // The city scenario is expected to tune exactly 12 props during the mod's session.
  EXPECT_NE(out.find(", props tuned 12, budget used p50 "), std::string::npos) << out;
}

// Both online modes expect the same cosmetic-only log line, no "offline game" line, and zero
// chunks broken by the mod; the last part checks that an unknown mode is refused.
TEST_F(SimRun, OnlineTheModSaysItIsCosmeticOnly) {
  const struct {
    const char* mode;
    const char* line; // what the mod page's mode line would say, in the log's words
  } cases[] = {{"host", "[KorvexVoxel] online session: cosmetic only"},
               {"client", "[KorvexVoxel] online session: cosmetic only"}};
  // The log is removed on each pass, so the client run cannot find the host run's lines.
  for (const auto& c : cases) {
    fs::remove(log());
    const std::string out = run(1.5, std::string("--scenario quiet --online ") + c.mode);
    const std::string text = readFile(log());
    EXPECT_NE(text.find(c.line), std::string::npos) << c.mode << ": " << text;
    EXPECT_EQ(text.find("offline game"), std::string::npos) << c.mode;
    EXPECT_NE(out.find("korvex-sim: the mod's session: chunks broken 0 "), std::string::npos) << out;
  }
  // Run without the run() helper, because that helper expects exit code 0; 2>&1 sends the error
  // message into the pipe so it can be searched.
  const std::string cmd = std::string(KORVEX_SIM) + " --headless --game '" + game.string() + "' --online lan 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr)
    out += buf;
  // WEXITSTATUS takes the exit code out of pclose's wait status; 2 is the code for a wrong command
  // line.
  EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 2);
  EXPECT_NE(out.find("--online takes host or client, not lan"), std::string::npos) << out;
}

// A preparation that fails must leave no Mods folder behind: the next run takes an existing one
// as prepared and would start with whatever half of it was copied.
TEST_F(SimRun, FailedPreparationLeavesNoModsFolderAndTheNextOneCompletes) {
  // prepareGameFolder is called directly, with a source folder that does not exist; the error must
  // name that folder, and no Mods folder may remain.
  std::string error;
  EXPECT_FALSE(korvex_sim::prepareGameFolder(game, game / "no-built-mods", error));
  EXPECT_NE(error.find("no-built-mods"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(game / "Mods"));

  // The built-mods folder sits inside the game folder, which is why the count below expects two
  // entries.
  const fs::path built = game / "built";
  fs::create_directories(built / "Alpha" / "dlls");
  std::ofstream(built / "Alpha" / "dlls" / "main.dll") << "x";
  ASSERT_TRUE(korvex_sim::prepareGameFolder(game, built, error)) << error;
  EXPECT_TRUE(fs::exists(game / "Mods" / "Alpha" / "dlls" / "main.dll"));
  // Each copied mod gets a line "<name> : 1" in mods.txt.
  EXPECT_EQ(readFile(game / "Mods" / "mods.txt"), "Alpha : 1\n");
  // After a failed attempt and a successful one, the game folder holds nothing but built/ and
  // Mods/.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(game), {}).size(), 2u) << "only built/ and Mods/ remain";
}

// F6 one second into the run opens the menu over the city; before it, the city alone.
TEST_F(SimRun, TheMenuHotkeyOpensTheOverlayOverTheGame) {
  // Frames are written as PNG files, which needs the game window, so this run is not headless.
  const fs::path frames = game / "frames";
  // The script at KORVEX_SIM_OPEN_MENU drives the input, and a frame is saved every 15 frames over
  // 3 seconds.
  run(3.0, "--frames '" + frames.string() + "' --frame-every 15 --input '" + std::string(KORVEX_SIM_OPEN_MENU) + "'",
      /*headless=*/false);
  EXPECT_NE(readFile(log()).find("[KorvexVoxel] in-game overlay: DirectX 11 present hook installed (this mod hosts the "
                                 "universal Korvex menu)"),
            std::string::npos);
  EXPECT_NE(readFile(log()).find("[KorvexVoxel] in-game overlay ready on the game's DirectX 11 window"), std::string::npos);
  std::vector<fs::path> written(fs::directory_iterator(frames), {});
  // The names carry zero-padded frame numbers (the lab test reads frame_000600.png), so sorting by
  // path puts the earliest frame first and the latest last.
  std::sort(written.begin(), written.end());
  ASSERT_GE(written.size(), 3u);
  sim::graphics::Image first, last;
  ASSERT_TRUE(sim::graphics::read_png(written.front(), first));
  ASSERT_TRUE(sim::graphics::read_png(written.back(), last));
  // overlayTitleBarPixels counts the menu title bar's pixels: none before the hotkey, more than
  // 1000 once the menu is open.
  EXPECT_EQ(rubble::test::overlayTitleBarPixels(first), 0) << written.front() << ": the city alone";
  EXPECT_GT(rubble::test::overlayTitleBarPixels(last), 1000) << written.back() << ": the menu over it";
}

// --siblings world,ai installs two more mods; they report joining the overlay that KorvexVoxel
// hosts, and the host reports the 'world' menu joining it.
TEST_F(SimRun, SiblingsJoinTheOverlayOfTheModThatHostsIt) {
  const std::string out = run(0.5, "--siblings world,ai");
  const std::string text = readFile(log());
  EXPECT_NE(text.find("[KorvexVoxel] in-game overlay: DirectX 11 present hook installed"), std::string::npos) << text;
  for (const char* sibling : {"KorvexWorld", "KorvexAI"})
    EXPECT_NE(text.find(std::string("[") + sibling +
                        "] in-game overlay: joined the overlay of another Korvex mod (one universal Korvex menu)"),
              std::string::npos)
        << sibling;
  EXPECT_NE(text.find("[KorvexVoxel] in-game overlay: the 'world' menu of another Korvex mod joined this overlay"),
            std::string::npos);
  // mods.txt lists the mod first, then each sibling, in the order given, each switched on.
  EXPECT_EQ(readFile(game / "Mods" / "mods.txt"),
            std::string(kFolder) + " : 1\nKorvexEDFWorldBrothersWorldOptimization : 1\nKorvexEDFWorldBrothersAI : 1\n");
}

// Builds its own temporary folder without the fixture. mods.txt starts with an unrelated mod, a
// commented-out line and the sibling's own line, switched off and ending in CRLF.
TEST(Siblings, SwitchingOnAddsOrMendsItsLineAndRefusesUnknownNames) {
  char tmpl[] = "/tmp/rubble-siblings-XXXXXX";
  const fs::path game = ::mkdtemp(tmpl);
  const fs::path built = game / "built";
  fs::create_directories(built / "KorvexEDFWorldBrothersAI" / "dlls");
  std::ofstream(built / "KorvexEDFWorldBrothersAI" / "dlls" / "main.dll") << "x";
  fs::create_directories(game / "Mods");
  std::ofstream(game / "Mods" / "mods.txt") << "Other : 1\n; KorvexEDFWorldBrothersAI : 0\nKorvexEDFWorldBrothersAI : 0\r\n";
  std::string error;
  // "ai" resolves to the folder KorvexEDFWorldBrothersAI under built/.
  ASSERT_TRUE(korvex_sim::installSiblings(game, built, "ai", error)) << error;
  // The ';' line stays as it was; the sibling's own line is switched to 1 and rewritten with a
  // plain "\n".
  EXPECT_EQ(readFile(game / "Mods" / "mods.txt"),
            "Other : 1\n; KorvexEDFWorldBrothersAI : 0\nKorvexEDFWorldBrothersAI : 1\n")
      << "the comment stays, the mod's own line is switched on";
  EXPECT_TRUE(fs::exists(game / "Mods" / "KorvexEDFWorldBrothersAI" / "dlls" / "main.dll"));
  // One unknown name in the list refuses the whole call, and the error names only that name.
  EXPECT_FALSE(korvex_sim::installSiblings(game, built, "ai,nobody", error));
  EXPECT_EQ(error, "unknown sibling 'nobody'");
  fs::remove_all(game);
}

// Each line reads "SECONDS EVENT ARGS"; '#' starts a comment and blank lines are skipped, so these
// 12 lines give 10 steps.
TEST(InputScript, ReadsEachEventAndSaysWhereAScriptIsWrong) {
  using Kind = korvex_sim::InputStep::Kind;
  std::vector<korvex_sim::InputStep> steps;
  std::string error;
  ASSERT_TRUE(korvex_sim::parseInputScript("# opening the menu\n"
                                           "1 key F6\n"
                                           "1.5 move 640 360   # the pointer\n"
                                           "\n"
                                           "1.6 click right\n"
                                           "1.7 text hello world\n"
                                           "2 down alt\n"
                                           "2.1 wheel -2\n"
                                           "2.2 raw 10 -5\n"
                                           "3 alt-tab-away\n"
                                           "3.5 resize 1600 900\n"
                                           "4 key 0x41\n",
                                           steps, error))
      << error;
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0].kind, Kind::Key);
  // F6 gives 0x75: the table below maps F1 to 0x70, and F6 is five keys on.
  EXPECT_EQ(steps[0].key, 0x75);
  EXPECT_DOUBLE_EQ(steps[1].seconds, 1.5);
  EXPECT_EQ(steps[1].x, 640);
  // "click right" stores the button in key, with the right button as 1.
  EXPECT_EQ(steps[2].key, 1) << "the right button";
  // Everything after "text" is kept, inner space included, and compared with a UTF-16 literal.
  EXPECT_EQ(steps[3].text, u"hello world");
  // "down alt" gives the key code 0x12.
  EXPECT_EQ(steps[4].key, 0x12);
  // wheel keeps its amount in x, raw keeps its pair in x and y, and resize keeps width and height
  // in x and y.
  EXPECT_EQ(steps[5].x, -2);
  EXPECT_EQ(steps[6].y, -5);
  EXPECT_EQ(steps[7].kind, Kind::AltTabAway);
  EXPECT_EQ(steps[8].y, 900);
  // A key may be given in hex: "0x41" gives 'A'.
  EXPECT_EQ(steps[9].key, 'A');

  const struct {
    const char* script;
    const char* error;
  } bad[] = {
      {"1 jump", "line 1: unknown event 'jump'"},
      {"\nsoon key F6", "line 2: 'soon' is not a time in seconds"},
      {"-1 key F6", "line 1: '-1' is not a time in seconds"},
      {"1 key F25", "line 1: unknown key 'F25'"},
      {"1 move 3", "line 1: needs two whole numbers"},
      {"1 click sideways", "line 1: unknown button 'sideways'"},
      {"1 text", "line 1: text needs characters"},
  };
  for (const auto& b : bad) {
    // steps and error are reused across the cases; only the error text is compared.
    EXPECT_FALSE(korvex_sim::parseInputScript(b.script, steps, error)) << b.script;
    EXPECT_EQ(error, b.error);
  }
  // keyCode ignores case ("f24"), turns letters upper-case ("z" gives 'Z'), and gives 0 for names
  // it does not know: "F0", and "0x100", which does not fit in one byte.
  for (const auto& [name, code] : std::vector<std::pair<const char*, int>>{
           {"F1", 0x70}, {"f24", 0x87}, {"Esc", 0x1B}, {"z", 'Z'}, {"7", '7'}, {"Numpad3", 0x63}, {"0xC0", 0xC0}, {"F0", 0}, {"0x100", 0}})
    EXPECT_EQ(korvex_sim::keyCode(name), code) << name;
  korvex_sim::InputStep step;
  // parseKeyOption reads "SECONDS:KEY"; a key without the time and colon is refused.
  ASSERT_TRUE(korvex_sim::parseKeyOption("1.25:F6", step));
  EXPECT_DOUBLE_EQ(step.seconds, 1.25);
  EXPECT_EQ(step.key, 0x75);
  EXPECT_FALSE(korvex_sim::parseKeyOption("F6", step));
}

// ---- The command line ----------------------------------------------------------------------------

korvex_sim::Parsed parseLine(std::vector<std::string> args, korvex_sim::Options& options, std::string& error) {
  // The program name becomes argv[0]. args is taken by value, so the char pointers from data()
  // stay writable and valid until parseCommandLine returns.
  args.insert(args.begin(), "korvex-sim");
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  return korvex_sim::parseCommandLine(static_cast<int>(argv.size()), argv.data(), options, error);
}

// Each case must be refused on its own, with exactly the message given.
TEST(CommandLine, SaysWhichArgumentIsWrongAndWhy) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--game", "g", "--scenario", "nope"}, "unknown scenario 'nope' (city, tower, quiet, bigcity)"},
      {{"--game", "g", "--seconds", "abc"}, "--seconds takes a number of seconds, not 'abc'"},
      {{"--game", "g", "--seconds", "-1"}, "--seconds takes a number of seconds, not '-1'"},
      {{"--game", "g", "--seconds", "nan"}, "--seconds takes a number of seconds, not 'nan'"},
      {{"--game", "g", "--seconds"}, "--seconds needs a value"},
      {{"--game", "g", "--seed", "-3"}, "--seed takes a whole number from 0 to 18446744073709551615, not '-3'"},
      {{"--game", "g", "--seed", "99999999999999999999"},
       "--seed takes a whole number from 0 to 18446744073709551615, not '99999999999999999999'"},
      {{"--game", "g", "--frame-every", "0"}, "--frame-every takes a whole number from 1 to 1000000, not '0'"},
      {{"--game", "g", "--window", "640"}, "--window takes WIDTHxHEIGHT, each from 1 to 8192, not '640'"},
      {{"--game", "g", "--window", "9000x10"}, "--window takes WIDTHxHEIGHT, each from 1 to 8192, not '9000x10'"},
      {{"--game", "g", "--bogus"}, "unknown option '--bogus'"},
      {{"--seconds", "1"}, "--game DIR is needed: the game folder"},
      {{"--game", "g", "--headless", "--frames", "f"}, "--frames needs the game window (drop --headless)"},
      {{"--game", "g", "--key", "F6"}, "--key takes SECONDS:KEY, not 'F6'"},
      {{"--game", "g", "--preset", "nope"},
       "unknown preset 'nope' (vanilla+, realistic, cinematic, total-annihilation, performance)"},
      {{"--game", "g", "--preset", "custom"},
       "unknown preset 'custom' (vanilla+, realistic, cinematic, total-annihilation, performance)"},
      {{"--game", "g", "--set", "Nope=1"}, "--set: unknown setting 'Nope' (the keys of the mod's INI file)"},
      {{"--game", "g", "--set", "BlastRadius"}, "--set takes KEY=VALUE, not 'BlastRadius'"},
      {{"--game", "g", "--set", "=3"}, "--set takes KEY=VALUE, not '=3'"},
      {{"--game", "g", "--set", "BlastRadius=far"}, "--set BlastRadius takes a number, not 'far'"},
      {{"--game", "g", "--set", "BlastRadius=inf"}, "--set BlastRadius takes a number, not 'inf'"},
      {{"--game", "g", "--set", "BlastRadius=99"}, "--set BlastRadius: 99 is out of range (1 to 40)"},
      {{"--game", "g", "--set", "Enabled=0.5"}, "--set Enabled takes 0 or 1, not '0.5'"},
      {{"--game", "g", "--set", "ChainMaxDepth=2.5"}, "--set ChainMaxDepth takes a whole number, not '2.5'"},
      {{"--game", "g", "--set", "CollapseRule=Rubble"}, "--set CollapseRule takes a number, not 'Rubble'"},
      {{"--game", "g", "--compare", "nothing"},
       "--compare takes vanilla or a preset (vanilla+, realistic, cinematic, total-annihilation, performance), not "
       "'nothing'"},
      {{"--game", "g", "--no-mods", "--compare", "vanilla"}, "--compare needs the mods (drop --no-mods)"},
      {{"--game", "g", "--report", ""}, "--report takes a file, not ''"},
      {{"--game", "g", "--record", "a", "--replay", "a"}, "--record and --replay name the same file"},
      {{"--game", "g", "--fast", "--key", "1:F6"}, "the lab runs without a window: drop --input and --key"},
      {{"--game", "g", "--report", "r.json", "--siblings", "ai"}, "the lab runs the mod alone: drop --siblings"},
  };
  for (const auto& c : cases) {
    korvex_sim::Options options;
    std::string error;
    EXPECT_EQ(parseLine(c.args, options, error), korvex_sim::Parsed::Error) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// The seed accepts the largest 64-bit value. The preset is kept as typed ("Total Annihilation"),
// and each --set is kept unparsed, in order, with the key's case as given.
TEST(CommandLine, ReadsWhatItIsGiven) {
  korvex_sim::Options o;
  std::string error;
  ASSERT_EQ(parseLine({"--game", "g", "--seconds", "2.5", "--seed", "18446744073709551615", "--scenario", "tower",
                       "--window", "640x360", "--preset", "Total Annihilation", "--set", "BlastRadius=12", "--set",
                       "collapserule=ruins", "--set", "MenuHotkey=F7", "--fast", "--compare", "vanilla", "--report",
                       "r.json", "--plot", "p.svg", "--record", "e.txt"},
                      o, error),
            korvex_sim::Parsed::Run)
      << error;
  EXPECT_DOUBLE_EQ(o.seconds, 2.5);
  EXPECT_EQ(o.seed, 18446744073709551615ull);
  EXPECT_EQ(o.scenario, "tower");
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.preset, "Total Annihilation");
  EXPECT_EQ(o.sets, (std::vector<std::string>{"BlastRadius=12", "collapserule=ruins", "MenuHotkey=F7"}));
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.compare, "vanilla");
  EXPECT_EQ(o.report, "r.json");
  EXPECT_EQ(o.record, "e.txt");
  korvex_sim::Options help;
  // Arguments are read left to right and the first wrong one decides: a bad --seconds before
  // --help is an error, while --help first gives Help.
  EXPECT_EQ(parseLine({"--seconds", "abc", "--help"}, help, error), korvex_sim::Parsed::Error)
      << "the first wrong argument is the answer";
  EXPECT_EQ(parseLine({"--help", "--seconds", "abc"}, help, error), korvex_sim::Parsed::Help);
}

// A preset first, then each --set over it; a tuning value set by hand makes the preset Custom.
TEST(CommandLine, SettingsGoIntoTheModsOwnFile) {
  // applySettingsOptions applies the preset first, then each KEY=VALUE over it.
  rubble::Settings s;
  std::string error;
  ASSERT_TRUE(korvex_sim::applySettingsOptions(s, "cinematic", {"BlastRadius=7.5", "LogLevel=Debug"}, error)) << error;
  EXPECT_FLOAT_EQ(s.value(rubble::SettingId::BlastRadius), 7.5f);
  EXPECT_EQ(s.integer(rubble::SettingId::CollapseRule), 2) << "from the preset";
  // LogLevel accepts the name Debug and stores it as 3.
  EXPECT_EQ(s.integer(rubble::SettingId::LogLevel), 3);
  // Setting a tuning value by hand after the preset turns Preset to 0; the HudStats case below
  // keeps vanilla+ as 1.
  EXPECT_EQ(s.integer(rubble::SettingId::Preset), 0) << "hand-tuned after the preset: Custom";
  rubble::Settings plain;
  ASSERT_TRUE(korvex_sim::applySettingsOptions(plain, "vanilla+", {"HudStats=1"}, error)) << error;
  EXPECT_EQ(plain.integer(rubble::SettingId::Preset), 1) << "the HUD is no tuning value";
}

// The process: a wrong argument is named with the usage after it and exit code 2; --help is no error.
TEST_F(SimRun, ABadCommandLineSaysWhyAndExitsWithTwo) {
  // system() runs the program with standard output discarded and standard error in a file; a run
  // that did not exit normally, for example one killed by a signal, gives -1.
  auto exitOf = [&](const std::string& args, std::string& err) {
    const fs::path errFile = game / "stderr.txt";
    const std::string cmd = std::string(KORVEX_SIM) + " " + args + " >/dev/null 2>'" + errFile.string() + "'";
    const int status = std::system(cmd.c_str());
    err = readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  EXPECT_EQ(exitOf("--game '" + game.string() + "' --scenario nope", err), 2);
  // rfind(..., 0) == 0 tests for a prefix: the message comes first, then the usage text.
  EXPECT_EQ(err.rfind("korvex-sim: unknown scenario 'nope' (city, tower, quiet, bigcity)\nusage: korvex-sim", 0), 0u) << err;
  EXPECT_EQ(exitOf("--game '" + game.string() + "' --set BlastRadius=99", err), 2);
  EXPECT_NE(err.find("--set BlastRadius: 99 is out of range (1 to 40)"), std::string::npos) << err;
  // Both refused runs stopped before creating Mods in the game folder.
  EXPECT_FALSE(fs::exists(game / "Mods")) << "refused before the game folder is touched";
  EXPECT_EQ(exitOf("--help", err), 0);
  // --help exits with 0 and writes nothing to standard error; whatever it prints on standard
  // output is discarded here.
  EXPECT_EQ(err, "");
}

// The preset and --set options end up in the mod's INI file: parsing it back gives 56 values and
// no warnings.
TEST_F(SimRun, APresetAndSettingsFromTheCommandLineAreWhatTheModLoads) {
  run(0.3, "--preset performance --set BlastRadius=12.5 --set LogLevel=2");
  rubble::Settings loaded;
  rubble::SettingsWarnings warnings;
  EXPECT_EQ(rubble::parseSettingsText(readFile(ini()), loaded, &warnings), 56);
  EXPECT_EQ(warnings.count, 0u);
  EXPECT_FLOAT_EQ(loaded.value(rubble::SettingId::BlastRadius), 12.5f);
  // 0.8 ms is not passed on the command line; it comes from the performance preset.
  EXPECT_FLOAT_EQ(loaded.value(rubble::SettingId::WorkBudgetMs), 0.8f) << "from the preset";
  EXPECT_EQ(loaded.integer(rubble::SettingId::LogLevel), 2);
  EXPECT_NE(readFile(log()).find("[KorvexVoxel] settings loaded (56 values) from " + ini().string()),
            std::string::npos);
}

} // namespace

namespace {

// Pixels near the stats panel's title colour where its title line sits: the left third, at 30 %
// of the height.
int panelTitlePixels(const sim::graphics::Image& frame) {
  namespace sg = sim::graphics;
  // Counts pixels in the left third of the frame, in rows from 30 % of the height minus 10 up to
  // 30 % plus 30. Example: a 720-row frame gives top 206 and bottom 246, so rows 206 to 245.
  int n = 0;
  const int top = frame.height * 3 / 10 - 10, bottom = frame.height * 3 / 10 + 30;
  // The rows are clamped to the frame, so a short frame cannot index outside it.
  for (int y = std::max(top, 0); y < std::min(bottom, frame.height); ++y)
    for (int x = 0; x < frame.width / 3; ++x) {
      const std::uint32_t c = frame.at(x, y);
      // A pixel counts when the summed absolute differences of its channels from (255, 170, 60)
      // stay under 60.
      n += std::abs(sg::red(c) - 255) + std::abs(sg::green(c) - 170) + std::abs(sg::blue(c) - 60) < 60 ? 1 : 0;
    }
  return n;
}

} // namespace

// HudStats on: the panel stands over the game while no menu is open. (Any frame will do: on a busy
// machine a stalled game thread lets the status go stale for a moment, and the panel goes with it.)
TEST_F(SimRun, TheStatsPanelShowsOverTheGameWithoutTheMenu) {
  // The first run creates the INI file, so HudStats can be switched on before the windowed run.
  run();
  replaceInIni("\nHudStats = 0\n", "\nHudStats = 1\n");
  const fs::path frames = game / "frames";
  run(3.0, "--frames '" + frames.string() + "' --frame-every 20", /*headless=*/false);
  std::vector<fs::path> written(fs::directory_iterator(frames), {});
  ASSERT_GE(written.size(), 2u);
  int withPanel = 0;
  for (const fs::path& path : written) {
    sim::graphics::Image frame;
    ASSERT_TRUE(sim::graphics::read_png(path, frame));
    // A frame counts as showing the panel above 20 matching pixels; one such frame is enough.
    withPanel += panelTitlePixels(frame) > 20 ? 1 : 0;
    // Every saved frame must show no menu title bar, since no hotkey is sent.
    EXPECT_EQ(rubble::test::overlayTitleBarPixels(frame), 0) << path << ": no menu";
  }
  EXPECT_GT(withPanel, 0);
}
