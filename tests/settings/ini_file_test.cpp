/*
 * Tests the settings file support end to end: the text writer, the INI parser, saving and
 * reloading, start-up loading and the auto-save timer. Parser tests feed text to parseSettingsText
 * against a fresh Settings and check the applied count, the warning list and that each stored
 * value is already sanitised, from fixed cases, arbitrary bytes, text ending before an unreadable
 * page and random token mixes. File tests share the fixture's folder, the global settings() object
 * and the captured log lines. setSettingsPath or loadSettingsAtStartup must set the path before
 * saveSettings or reloadSettings can succeed, and autoSaveTick writes only after start-up has
 * armed it.
 */
#include "tests/settings/settings_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>

namespace rubble::test {
namespace {

using namespace std::string_literals;

using SettingsFile = SettingsFixture;

// Builds one captured log line from the fixed prefix, the message and a newline, matching what
// logLines() returns.
std::string logged(const std::string& message) { return "[KorvexVoxel] " + message + "\n"; }

// The exact line start-up logs when the file exists but cannot be read; the tests compare it
// whole, so any change to the wording must be made here too.
std::string unreadableLog(const std::filesystem::path& path) {
  return logged("could not read the settings file " + path.string() +
                " - the defaults are used and the file is left as it is (no auto-save until it is saved or reloaded "
                "from the menu)");
}

// True when every value is one that set() could have stored.
void expectAllSanitised(const Settings& s) {
  // sanitizeSettingValue must return a stored value unchanged; a value stored without passing
  // through set()'s sanitising would come back different.
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(sanitizeSettingValue(def, s.value(def.index)), s.value(def.index)) << def.key;
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

TEST(SettingsText, DefaultFileMatchesTheDocumentedLayoutByteForByte) {
  // Asserting the expected text is non-empty makes a missing data file fail here rather than as a
  // mismatch.
  const std::string expected = readFile(RUBBLE_SETTINGS_TEST_DATA "/default_settings.ini");
  ASSERT_FALSE(expected.empty());
  const Settings defaults;
  EXPECT_EQ(buildSettingsText(defaults), expected);
}

TEST(SettingsText, ValuesUseTheFormatOfTheirType) {
  struct Case {
    SettingId id;
    float value;
    const char* line;
  };
  // Worked values: 1.23456 is written as 1.235, 0.00001234 as 1.234e-05 and 2345.6 as 2346; key
  // codes are written as 0x and two upper-case hex digits, and integer and boolean settings as
  // plain numbers.
  const Case cases[] = {
      {SettingId::UiScale, 1.23456f, "\nUiScale = 1.235\n"},
      {SettingId::BlastMinHit, 0.00001234f, "\nBlastMinHit = 1.234e-05\n"},
      {SettingId::ActiveRadius, 2345.6f, "\nActiveRadius = 2346\n"},
      {SettingId::MenuHotkey, 0x08, "\nMenuHotkey = 0x08\n"},
      {SettingId::MenuHotkey, 0xFE, "\nMenuHotkey = 0xFE\n"},
      {SettingId::ChainMaxDepth, 5, "\nChainMaxDepth = 5\n"},
      {SettingId::Enabled, 0, "\nEnabled = 0\n"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.set(c.id, c.value);
    // Searching with a newline on both sides matches a whole line, not the tail of a longer one.
    EXPECT_NE(buildSettingsText(s).find(c.line), std::string::npos) << c.line;
  }
}

// ---------------------------------------------------------------------------------------------
// Parser
// ---------------------------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;
  // The parser's return value, the number of lines applied, counting a repeated key each time.
  int applied;
  std::vector<std::pair<SettingId, float>> values; // every other setting keeps its default
  // Expected warnings in file order: section and key joined by a dot, with " (bad value)" when the
  // value could not be read.
  std::vector<std::string> warnings;
};

const std::vector<ParseCase>& parseCases() {
  // Literals with the s suffix keep their embedded NUL bytes; a plain literal converted to
  // std::string would stop at the first one. Worked cases: BlastRadius 100 is clamped to 40,
  // MenuHotkey 0x3 is raised to 0x08, forty F digits saturate at 0xFE, ChainMaxDepth 2.5 becomes
  // 3, and 1e39, beyond float's range, is a bad value while 1e-50 reads as 0.
  static const std::vector<ParseCase> cases = {
      {"clamped, inline comment", "[Blast]\nBlastRadius = 100 ; far", 1, {{SettingId::BlastRadius, 40}}, {}},
      {"hex key code", "[General]\nMenuHotkey = 0x76\n", 1, {{SettingId::MenuHotkey, 0x76}}, {}},
      {"upper-case hex prefix", "[General]\nMenuHotkey = 0X7a\n", 1, {{SettingId::MenuHotkey, 0x7A}}, {}},
      {"decimal key code", "[General]\nMenuHotkey = 118\n", 1, {{SettingId::MenuHotkey, 0x76}}, {}},
      {"key code below range", "[General]\nMenuHotkey = 0x3\n", 1, {{SettingId::MenuHotkey, 0x08}}, {}},
      {"hex stops at first non-digit", "[General]\nMenuHotkey = 0x76zz\n", 1, {{SettingId::MenuHotkey, 0x76}}, {}},
      {"huge hex saturates", "[General]\nMenuHotkey = 0x" + std::string(40, 'F'), 1, {{SettingId::MenuHotkey, 0xFE}}, {}},
      {"word is a bad value", "[General]\nEnabled = on\n", 0, {}, {"General.Enabled (bad value)"}},
      {"hex without digits", "[General]\nMenuHotkey = 0xZZ\n", 0, {}, {"General.MenuHotkey (bad value)"}},
      {"empty value", "[Blast]\nBlastRadius =\n", 0, {}, {"Blast.BlastRadius (bad value)"}},
      {"only a comment after =", "[Blast]\nBlastRadius = ; 5\n", 0, {}, {"Blast.BlastRadius (bad value)"}},
      {"bad value of an unknown key", "[Blast]\nNoSuch = x\n", 0, {}, {"Blast.NoSuch (bad value)"}},
      {"infinite as a float", "[Blast]\nBlastRadius = 1e39\n", 0, {}, {"Blast.BlastRadius (bad value)"}},
      {"nan and inf", "[Blast]\nBlastRadius = nan\nBlastStrength = -inf\n", 0, {},
       {"Blast.BlastRadius (bad value)", "Blast.BlastStrength (bad value)"}},
      {"underflow reads as zero", "[Blast]\nBlastStrength = 1e-50\n", 1, {{SettingId::BlastStrength, 0}}, {}},
      {"section names are case-sensitive", "[blast]\nBlastRadius = 5\n", 0, {}, {"blast.BlastRadius"}},
      {"key names are case-sensitive", "[Blast]\nblastradius = 5\n", 0, {}, {"Blast.blastradius"}},
      {"key before any section", "BlastRadius = 5\n", 0, {}, {".BlastRadius"}},
      {"key under the wrong section", "[Blast]\nBlastRadius = 5\n[General]\nBlastRadius = 6\n", 1,
       {{SettingId::BlastRadius, 5}}, {"General.BlastRadius"}},
      {"CR LF and byte order mark", "\xEF\xBB\xBF[Blast]\r\nBlastRadius = 5\r\nBlastShape = 1\r\n", 2,
       {{SettingId::BlastRadius, 5}, {SettingId::BlastShape, 1}}, {}},
      {"spaces, tabs, no spaces", "  [ Blast ]  \n\tBlastRadius\t=\t9\t\nBlastShape=2", 2,
       {{SettingId::BlastRadius, 9}, {SettingId::BlastShape, 2}}, {}},
      {"int rounds half away", "[Chain]\nChainMaxDepth = 2.5\n", 1, {{SettingId::ChainMaxDepth, 3}}, {}},
      {"preset number recorded, not applied", "[General]\nPreset = 9\n", 1, {{SettingId::Preset, 5}}, {}},
      {"bool from a fraction", "[Blast]\nBlastEnabled = 0.4\n", 1, {{SettingId::BlastEnabled, 0}}, {}},
      {"plus sign and trailing text", "[Blast]\nBlastRadius = +7 # metres\n", 1, {{SettingId::BlastRadius, 7}}, {}},
      {"'0x' alone is decimal zero", "[Blast]\nBlastStrength = 0x\n", 1, {{SettingId::BlastStrength, 0}}, {}},
      {"later line wins", "[Blast]\nBlastRadius = 5\nBlastRadius = 6\n", 2, {{SettingId::BlastRadius, 6}}, {}},
      {"comments and junk lines", "# [Blast]\n; BlastRadius = 5\n[Blast\nBlastRadius 5\n", 0, {}, {}},
      {"unclosed section keeps the last one", "[Blast]\n[Chain\nBlastRadius = 5\n", 1, {{SettingId::BlastRadius, 5}}, {}},
      {"NUL inside a value ends the number", "[Blast]\nBlastRadius = 5\0junk\n"s, 1, {{SettingId::BlastRadius, 5}}, {}},
      {"NUL inside a key", "[Blast]\nBlast\0Radius = 5\n"s, 0, {}, {"Blast.Blast\0Radius"s}},
      {"empty text", "", 0, {}, {}},
      {"only line ends", "\n\r\n\n", 0, {}, {}},
  };
  return cases;
}

TEST(SettingsParser, AppliesWhatItUnderstandsAndReportsTheRest) {
  for (const ParseCase& c : parseCases()) {
    SCOPED_TRACE(c.name);
    Settings s;
    const std::uint32_t revision = s.revision();
    SettingsWarnings warnings;
    EXPECT_EQ(parseSettingsText(c.text, s, &warnings), c.applied);
    EXPECT_EQ(warnings.listed, c.warnings);
    EXPECT_EQ(warnings.count, c.warnings.size());
    // Each applied line raises the revision once and the parse once more: "later line wins"
    // applies 2, so the revision grows by 3, and a text that applies nothing still grows it by 1.
    EXPECT_EQ(s.revision(), revision + static_cast<std::uint32_t>(c.applied) + 1);
    for (const SettingDef& def : settingDefs) {
      float expected = def.defaultValue;
      for (const auto& [id, value] : c.values)
        if (at(id) == def.index)
          expected = value;
      // Any setting the case does not list must still hold its default.
      EXPECT_EQ(s.value(def.index), expected) << def.key;
    }
    // Without a warnings list the same values apply.
    Settings quiet;
    // The same text must apply the same count when no warnings list is passed.
    EXPECT_EQ(parseSettingsText(c.text, quiet, nullptr), c.applied);
  }
}

TEST(SettingsParser, KeepsValuesTheTextDoesNotName) {
  Settings s;
  // A non-default value set before parsing must survive a text that names only another setting.
  s.set(SettingId::ChunkToughness, 3);
  EXPECT_EQ(parseSettingsText("[Blast]\nBlastRadius = 5\n", s, nullptr), 1);
  EXPECT_EQ(s.value(SettingId::ChunkToughness), 3);
}

TEST(SettingsParser, ListsTheFirstHundredWarningsAndCountsTheRest) {
  std::string text = "[Blast]\n";
  // 150 unknown keys alternate with 150 valid lines, so the parse applies 150 and the first 150
  // warnings are the unknown keys in order.
  for (int i = 0; i < 150; ++i)
    text += "Unknown" + std::to_string(i) + " = 1\nBlastRadius = 5\n";
  // A million lines of only "=" each add a warning, so the count grows far past the list's
  // capacity while the list does not grow.
  for (int i = 0; i < 1000000; ++i)
    text += "=\n";

  Settings s;
  SettingsWarnings warnings;
  EXPECT_EQ(parseSettingsText(text, s, &warnings), 150);
  EXPECT_EQ(warnings.count, 150u + 1000000);
  // The list is full at kMaxListed, and since the unknown keys come first it ends at Unknown99.
  ASSERT_EQ(warnings.listed.size(), SettingsWarnings::kMaxListed);
  EXPECT_EQ(warnings.listed.front(), "Blast.Unknown0");
  EXPECT_EQ(warnings.listed.back(), "Blast.Unknown99");
  // Counting on into a list that is already full keeps it as it is.
  EXPECT_EQ(parseSettingsText("[Blast]\nUnknown = 1\n", s, &warnings), 0);
  // The same warnings object carries its count across parses, so one more unknown key adds 1.
  EXPECT_EQ(warnings.count, 150u + 1000000 + 1);
  EXPECT_EQ(warnings.listed.size(), SettingsWarnings::kMaxListed);
}

// Two runs of all 256 byte values, an "=", then a third run; the runs include line ends, so the
// text splits into many lines of binary junk.
std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i)
    s.push_back(static_cast<char>(i));
  return s + s + "=" + s;
}

TEST(SettingsParser, TakesAnyBytes) {
  const std::string validLine = "[Blast]\nBlastRadius = 5\n";
  struct Case {
    const char* name;
    std::string text;
    int applied;
  };
  // Each case must return its applied count and leave only sanitised values. Five thousand 9s
  // overflow float and are a bad value, while a valid line still applies after binary junk or
  // before an unterminated line.
  const Case cases[] = {
      {"every byte value", allBytes(), 0},
      {"NULs only", std::string(1 << 20, '\0'), 0},
      {"one long line of '='", std::string(1 << 20, '='), 0},
      {"brackets only", std::string(4096, '[') + std::string(4096, ']'), 0},
      {"byte order marks only", std::string(3000, '\xEF') + "\xBB\xBF\xBB", 0},
      {"valid line then a line without end", validLine + std::string(1 << 20, 'x'), 1},
      {"valid line after binary junk", allBytes() + "\n" + validLine, 1},
      {"a number with thousands of digits", "[Blast]\nBlastRadius = " + std::string(5000, '9'), 0},
      {"a tiny number with thousands of zeros", "[Blast]\nBlastStrength = 0." + std::string(5000, '0') + "1", 0},
      {"an exponent far out of range", "[Blast]\nBlastRadius = 1e99999999999", 0},
      {"lone CRs", std::string(1000, '\r') + "=\r=\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    SettingsWarnings warnings;
    EXPECT_EQ(parseSettingsText(c.text, s, &warnings), c.applied);
    expectAllSanitised(s);
  }
}

// A copy of a text whose last byte is the last readable byte before an inaccessible page: a reader
// that looks even one byte past its view faults here, in any build.
class TextBeforeAGuardPage {
public:
  // Maps whole pages for the text plus one more: with a 4096-byte page, a 100-byte text gives (0 +
  // 2) * 4096 = 8192 bytes and a 4096-byte text gives 12288. The last page becomes the guard, and
  // the text is copied to end on the byte just before it.
  explicit TextBeforeAGuardPage(std::string_view text) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (text.size() / page + 2) * page;
    void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      throw std::runtime_error("no memory for the guarded text");
    base_ = static_cast<char*>(memory);
    char* guard = base_ + size_ - page;
    // With no access allowed on the guard page, any read of the byte after the text faults.
    if (::mprotect(guard, page, PROT_NONE) != 0)
      throw std::runtime_error("cannot protect the guard page");
    std::memcpy(guard - text.size(), text.data(), text.size());
    view_ = {guard - text.size(), text.size()};
  }
  // Copying is deleted so exactly one object unmaps the region.
  ~TextBeforeAGuardPage() { ::munmap(base_, size_); }
  TextBeforeAGuardPage(const TextBeforeAGuardPage&) = delete;
  TextBeforeAGuardPage& operator=(const TextBeforeAGuardPage&) = delete;

  std::string_view view() const { return view_; }

private:
  // Start and byte size of the whole mapping, guard page included, as munmap needs them.
  char* base_ = nullptr;
  std::size_t size_ = 0;
  // The text's bytes, ending immediately before the guard page.
  std::string_view view_;
};

TEST(SettingsParser, NeverReadsPastTheEndOfItsText) {
  // Words that start like "inf" or "nan" are where a number reader is tempted to measure the text
  // with strlen; the rest are the other ways a value can end at the last byte.
  struct Case {
    const char* value;
    int applied;
  };
  // Each value ends the text with no line end. "1e" and "0x" still apply as numbers, the word-like
  // values and lone signs or dot apply nothing, and 25 nines stay within float's range and apply.
  const Case cases[] = {
      {"nah", 0}, {"nan", 0}, {"NaN", 0},   {"-nan", 0}, {"inf", 0}, {"+Infinity", 0}, {"-inf", 0}, {"none", 0},
      {"n", 0},   {"i", 0},   {"-", 0},     {"+", 0},    {".", 0},   {"1e", 1},        {"0x", 1},   {"0x1F", 1},
      {"5", 1},   {"2.5", 1}, {"-.5e1", 1}, {".5", 1},   {"1e-50", 1}, {"9999999999999999999999999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The key line is the text's last, so the value's final byte is the last readable one.
    const TextBeforeAGuardPage text("[Blast]\nBlastRadius = " + std::string(c.value));
    Settings s;
    EXPECT_EQ(parseSettingsText(text.view(), s, nullptr), c.applied);
    expectAllSanitised(s);
  }
}

TEST(SettingsParser, RandomTextNeverStoresAnUnsanitisedValue) {
  const std::string tokens[] = {"[Blast]", "[General]", "[Chain]", "BlastRadius", "MenuHotkey", "ChainMaxDepth",
                                "Enabled", "=",         " = ",     ";",           "#",          "0x",
                                "0X",      "-",         "+",       ".",           "e",          "1e39",
                                "nan",     "\n",        "\r\n",    "\xEF\xBB\xBF", "\t",        " "};
  // A fixed seed makes every round repeatable, so a failing round number reproduces its text.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = std::uniform_int_distribution<int>(0, 200)(rng);
    for (int i = 0; i < pieces; ++i) {
      // Each piece is a random byte about one time in three, otherwise a number in -300..300 or a
      // listed token with roughly equal odds.
      if (rng() % 3 == 0)
        text.push_back(static_cast<char>(rng() % 256));
      else if (rng() % 2 == 0)
        text += std::to_string(std::uniform_int_distribution<int>(-300, 300)(rng));
      else
        text += tokens[rng() % std::size(tokens)];
    }
    Settings s;
    const std::uint32_t revision = s.revision();
    SettingsWarnings warnings;
    const int applied = parseSettingsText(text, s, &warnings);
    // Each applied line and each warning needs an '=' of its own, so their sum cannot exceed the
    // number of '=' bytes.
    const auto assignments = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
    ASSERT_GE(applied, 0);
    ASSERT_LE(static_cast<std::size_t>(applied) + warnings.count, assignments) << round;
    ASSERT_EQ(s.revision(), revision + static_cast<std::uint32_t>(applied) + 1);
    expectAllSanitised(s);
    // expectAllSanitised reports through EXPECT, so this stops the test at the first failing round
    // and names it instead of running all 3000.
    if (HasFailure())
      FAIL() << "round " << round;
  }
}

// ---------------------------------------------------------------------------------------------
// Saving and reading back
// ---------------------------------------------------------------------------------------------

TEST_F(SettingsFile, SaveReplacesTheFileAndReadsBackAllValues) {
  setSettingsPath(iniPath());
  // Setting the path first lets saveSettings write to this file.
  writeFile(iniPath(), "old");
  // A second name for the old file: a replace leaves it alone, a rewrite in place would not.
  std::filesystem::create_hard_link(iniPath(), folder_ / "old-link.ini");

  scrambleAll(settings());
  std::vector<float> saved;
  for (const SettingDef& def : settingDefs)
    saved.push_back(settings().value(def.index));
  ASSERT_TRUE(saveSettings());
  // old-link.ini still holds "old", showing that the save put a new file at the name instead of
  // writing over the old file's contents.
  EXPECT_EQ(readFile(folder_ / "old-link.ini"), "old");
  // The temporary file the save writes through is gone after a success.
  EXPECT_FALSE(std::filesystem::exists(iniPath().string() + ".tmp"));

  // Resetting before the reload means every value checked came from the file.
  settings().resetAll();
  ASSERT_TRUE(reloadSettings());
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(settings().value(def.index), saved[def.index]) << def.key;

  // And the defaults, the other way round.
  settings().resetAll();
  ASSERT_TRUE(saveSettings());
  // Scrambling after saving the defaults proves the reload restores each one from the file.
  scrambleAll(settings());
  ASSERT_TRUE(reloadSettings());
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(settings().value(def.index), def.defaultValue) << def.key;
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileAndReportsFailure) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> prepare; // returns the INI path
  };
  // Each case blocks the save differently: a non-empty folder at the temporary name, a folder at
  // the INI name, a missing parent folder, or no path at all.
  const Case cases[] = {
      {"temporary name taken by a folder",
       [](const std::filesystem::path& folder) {
         const auto ini = settingsFilePath(folder);
         writeFile(ini, "old settings");
         // A folder with content inside occupies the temporary name.
         std::filesystem::create_directories(ini.string() + ".tmp/inside");
         return ini;
       }},
      {"INI name taken by a folder",
       [](const std::filesystem::path& folder) {
         const auto ini = settingsFilePath(folder);
         std::filesystem::create_directories(ini);
         writeFile(ini / "keep", "old settings");
         return ini;
       }},
      {"mod folder missing", [](const std::filesystem::path& folder) { return settingsFilePath(folder / "gone"); }},
      {"no path yet", [](const std::filesystem::path&) { return std::filesystem::path(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = folder_ / c.name;
    std::filesystem::create_directories(folder);
    const auto ini = c.prepare(folder);
    setSettingsPath(ini);
    // Makes a change, so there is something to save.
    settings().set(SettingId::BlastRadius, 33);

    EXPECT_FALSE(saveSettings());

    // Whatever stood at the INI path is still there unchanged, either the old file's text or the
    // folder's file.
    if (std::filesystem::is_regular_file(ini)) {
      EXPECT_EQ(readFile(ini), "old settings");
    } else if (std::filesystem::is_directory(ini)) {
      EXPECT_EQ(readFile(ini / "keep"), "old settings");
    }
    // A failure leaves no regular file at the temporary name.
    EXPECT_FALSE(std::filesystem::is_regular_file(ini.string() + ".tmp"));
  }
}

TEST_F(SettingsFile, ReloadAppliesTheFileOrReportsItUnreadable) {
  EXPECT_FALSE(reloadSettings()); // no path yet
  setSettingsPath(iniPath());
  settings().set(SettingId::ChunkToughness, 3);
  // A missing file fails the reload and leaves the value set before it.
  EXPECT_FALSE(reloadSettings()); // no file
  EXPECT_EQ(settings().value(SettingId::ChunkToughness), 3);

  writeFile(iniPath(), "[Blast]\nBlastRadius = 3\nnonsense\n");
  // A junk line does not fail the reload; the file's value applies and settings it does not name
  // keep theirs.
  EXPECT_TRUE(reloadSettings());
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 3);
  EXPECT_EQ(settings().value(SettingId::ChunkToughness), 3);

  writeFile(iniPath(), "");
  // An empty file still counts as a successful read.
  EXPECT_TRUE(reloadSettings());
  EXPECT_TRUE(logLines().empty()); // reload reports through its result, not the log
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

std::string paddedTo(std::string text, std::size_t size) {
  // A comment line fills the rest, so the padding adds no warnings.
  text += ";";
  // Fills with 'z' so the result is exactly size bytes: a 27-byte text padded to 30 gets ";", one
  // 'z' and "\n". size must leave room for the two added bytes.
  text.append(size - text.size() - 1, 'z');
  text += "\n";
  return text;
}

TEST_F(SettingsFile, StartUpLoadsOrCreatesAndLogsWhatItDid) {
  const std::string defaultFile = readFile(RUBBLE_SETTINGS_TEST_DATA "/default_settings.ini");
  const std::string path = iniPath().string();
  // 150 unknown keys under [Blast]: the log lists the first 100 and sums up the other 50 in one
  // line, so 102 lines in all with the loaded line.
  std::vector<std::string> unknownKeys = {"[Blast]\n"};
  for (int i = 0; i < 150; ++i)
    unknownKeys.push_back("Unknown" + std::to_string(i) + " = 1\n");
  std::string manyUnknown;
  for (const auto& line : unknownKeys)
    manyUnknown += line;
  std::vector<std::string> manyUnknownLog = {logged("settings loaded (0 values) from " + path)};
  for (int i = 0; i < 100; ++i)
    manyUnknownLog.push_back(logged("unknown setting ignored: Blast.Unknown" + std::to_string(i)));
  manyUnknownLog.push_back(logged("50 more unknown settings or bad values ignored (not listed)"));

  const std::string unreadable = unreadableLog(iniPath());

  struct Case {
    const char* name;
    std::optional<std::string> file; // none: missing
    std::vector<std::string> log;
    // One host level for each captured log line, in order.
    std::vector<int> hostLevels;
    std::optional<std::string> fileAfter; // none: the same as before
    // BlastRadius after start-up; 8 where the file leaves it at its default.
    float blastRadius;
  };
  // A file exactly kMaxSettingsFileBytes long loads, while one byte more is logged as unreadable
  // at level 4 and left as it is, with the defaults in memory.
  const Case cases[] = {
      {"missing file", std::nullopt, {logged("created default settings file " + path)}, {1}, defaultFile, 8},
      {"the default file", defaultFile, {logged("settings loaded (56 values) from " + path)}, {1}, {}, 8},
      {"one clamped value", "[Blast]\nBlastRadius = 100 ; far", {logged("settings loaded (1 values) from " + path)}, {1}, {}, 40},
      {"bad and unknown lines in file order",
       "[General]\nEnabled = on\n[blast]\nBlastRadius = 5\n[Blast]\nBlastRadius = 12\nFoo = 1\n",
       {logged("settings loaded (1 values) from " + path), logged("unknown setting ignored: General.Enabled (bad value)"),
        logged("unknown setting ignored: blast.BlastRadius"), logged("unknown setting ignored: Blast.Foo")},
       {1, 1, 1, 1}, {}, 12},
      {"empty file", "", {logged("settings loaded (0 values) from " + path)}, {1}, {}, 8},
      {"exactly the size limit", paddedTo("[Blast]\nBlastRadius = 33\n", kMaxSettingsFileBytes),
       {logged("settings loaded (1 values) from " + path)}, {1}, {}, 33},
      {"one byte over the size limit", paddedTo("[Blast]\nBlastRadius = 33\n", kMaxSettingsFileBytes + 1),
       {unreadable}, {4}, {}, 8},
      {"a flood of unknown keys", manyUnknown, manyUnknownLog, std::vector<int>(102, 1), {}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from defaults, an unarmed auto-save, an empty log and no file, so one
    // case's result cannot carry into the next.
    settings().resetAll();
    autoSaveState() = {};
    capture_.clear();
    std::filesystem::remove(iniPath());
    if (c.file)
      writeFile(iniPath(), *c.file);

    loadSettingsAtStartup(folder_);

    EXPECT_EQ(settingsPathCopy(), iniPath());
    EXPECT_EQ(logLines(), c.log);
    std::vector<int> levels;
    for (const auto& line : capture_.lines())
      levels.push_back(line.hostLevel);
    EXPECT_EQ(levels, c.hostLevels);
    // Without fileAfter the file must be byte for byte what the case wrote; only the missing-file
    // case expects a newly written one.
    EXPECT_EQ(readFile(iniPath()), c.fileAfter ? *c.fileAfter : *c.file);
    EXPECT_EQ(settings().value(SettingId::BlastRadius), c.blastRadius);
    EXPECT_FALSE(std::filesystem::exists(iniPath().string() + ".tmp"));
    const AutoSaveState& state = autoSaveState();
    // Start-up arms auto-save with both revisions at the current one, so what it loaded does not
    // count as unsaved.
    EXPECT_TRUE(state.armed);
    EXPECT_EQ(state.lastRevision, settings().revision());
    EXPECT_EQ(state.savedRevision, settings().revision());
  }
}

TEST_F(SettingsFile, StartUpLeavesAnUnreadableExistingPathAlone) {
  // A folder at the INI path cannot be read as a file; start-up logs that and leaves the folder's
  // contents alone.
  std::filesystem::create_directories(iniPath());
  writeFile(iniPath() / "keep", "x");
  loadSettingsAtStartup(folder_);
  EXPECT_EQ(logLines(), std::vector<std::string>{unreadableLog(iniPath())});
  EXPECT_EQ(readFile(iniPath() / "keep"), "x");
}

TEST_F(SettingsFile, AnUnreadFileIsReplacedOnlyWhenThePlayerAsks) {
  // Over the size limit, so unreadable, yet it may be the player's: memory holds the defaults.
  const std::string players = paddedTo("[Blast]\nBlastRadius = 33\n", kMaxSettingsFileBytes + 1);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& ini)> end; // what lets the auto-save write again
    float blastRadiusAfter;
  };
  const Case cases[] = {
      {"Save settings now", [](const std::filesystem::path&) { ASSERT_TRUE(saveSettings()); }, 12},
      {"a reload that reads the file",
       [](const std::filesystem::path& ini) {
         writeFile(ini, "[Blast]\nBlastRadius = 34\n");
         ASSERT_TRUE(reloadSettings());
       },
       34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings().resetAll();
    writeFile(iniPath(), players);
    capture_.clear();
    loadSettingsAtStartup(folder_);
    // The note shown for the file says it could not be read.
    EXPECT_NE(settingsFileNoteCopy().find("could not be read"), std::string::npos);

    // The player tweaks the menu; nothing replaces the file, however long the game runs.
    settings().set(SettingId::BlastRadius, 12);
    // Neither tick writes, though the change is more than a second old by the second one;
    // auto-save stays off while the file is unread.
    autoSaveTick(10.0);
    autoSaveTick(20.0);
    EXPECT_FALSE(reloadSettings()); // a reload that fails changes nothing
    settings().set(SettingId::BlastRadius, 12);
    autoSaveTick(30.0);
    autoSaveTick(40.0);
    EXPECT_TRUE(readFile(iniPath()) == players);
    EXPECT_EQ(logLines(), std::vector<std::string>{unreadableLog(iniPath())});

    // An explicit save or a successful reload clears the note and lets auto-save write again; the
    // save keeps 12, and the reload takes 34 from the file.
    c.end(iniPath());
    EXPECT_EQ(settingsFileNoteCopy(), "");
    EXPECT_EQ(settings().value(SettingId::BlastRadius), c.blastRadiusAfter);
    settings().set(SettingId::ChainMaxDepth, 5);
    // Two ticks more than a second apart after the change let auto-save write, and the file then
    // holds both the kept radius and the new depth.
    autoSaveTick(50.0);
    autoSaveTick(60.0);
    const std::string saved = readFile(iniPath());
    EXPECT_NE(saved.find("\nBlastRadius = " + std::to_string(static_cast<int>(c.blastRadiusAfter)) + "\n"), std::string::npos);
    EXPECT_NE(saved.find("\nChainMaxDepth = 5\n"), std::string::npos);
    // Only the start-up line was logged, so the successful saves log nothing.
    EXPECT_EQ(logLines().size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Auto-save
// ---------------------------------------------------------------------------------------------

TEST_F(SettingsFile, AutoSaveWaitsForMoreThanOneQuietSecond) {
  loadSettingsAtStartup(folder_);
  capture_.clear();
  auto savedRadius = [&] {
    const std::string text = readFile(iniPath());
    const auto at = text.find("\nBlastRadius = ");
    // at points at the newline, so the value starts 15 bytes on, the length of "\nBlastRadius = ",
    // and runs to the next newline.
    return text.substr(at + 15, text.find('\n', at + 1) - at - 15);
  };

  autoSaveTick(100.0);
  // No change since start-up, so even a long quiet spell writes nothing and the file keeps the
  // default 8.
  autoSaveTick(200.0); // nothing changed: nothing to save
  EXPECT_EQ(savedRadius(), "8");

  settings().set(SettingId::BlastRadius, 12);
  // The wait is timed from the tick that first sees the change: seen at 200.0, the tick at 201.0
  // is exactly one second later and does not save, while 201.01 does.
  autoSaveTick(200.0);
  autoSaveTick(200.9);
  autoSaveTick(201.0); // exactly one second is not enough
  EXPECT_EQ(savedRadius(), "8");
  autoSaveTick(201.01);
  EXPECT_EQ(savedRadius(), "12");

  // Every change restarts the wait.
  settings().set(SettingId::BlastRadius, 13);
  // Seen at 202.0, then changed again and seen at 202.5; 203.4 is 0.9 s after the later change and
  // waits, and 203.6 is 1.1 s after it and saves 14.
  autoSaveTick(202.0);
  settings().set(SettingId::BlastRadius, 14);
  autoSaveTick(202.5);
  autoSaveTick(203.4);
  EXPECT_EQ(savedRadius(), "12");
  autoSaveTick(203.6);
  EXPECT_EQ(savedRadius(), "14");

  // Off: changes wait until it is on again, and turning it on is itself a change.
  settings().set(SettingId::AutoSave, 0);
  settings().set(SettingId::BlastRadius, 15);
  autoSaveTick(210.0);
  autoSaveTick(220.0);
  EXPECT_EQ(savedRadius(), "14");
  // Turning auto-save back on is itself a change, seen at 221.0, so 222.5 saves the radius held
  // since 210.
  settings().set(SettingId::AutoSave, 1);
  autoSaveTick(221.0);
  autoSaveTick(222.5);
  EXPECT_EQ(savedRadius(), "15");
  EXPECT_TRUE(logLines().empty());
}

TEST_F(SettingsFile, FailedAutoSaveLogsOnceAndWaitsForTheNextChange) {
  loadSettingsAtStartup(folder_);
  capture_.clear();
  // A folder with content at the temporary name makes every save fail.
  std::filesystem::create_directories(iniPath().string() + ".tmp/inside");

  settings().set(SettingId::BlastRadius, 12);
  autoSaveTick(10.0);
  autoSaveTick(11.5);
  autoSaveTick(13.0);
  // The log holds a single failure line despite the later ticks; the next save waits for a new
  // change.
  autoSaveTick(20.0);
  ASSERT_EQ(logLines(), std::vector<std::string>{logged("could not save the settings file")});
  EXPECT_EQ(capture_.lines()[0].hostLevel, 4);

  // With the blocker gone, a new change and a quiet second save the file without adding a log
  // line.
  std::filesystem::remove_all(iniPath().string() + ".tmp");
  settings().set(SettingId::BlastRadius, 13);
  autoSaveTick(21.0);
  autoSaveTick(22.5);
  EXPECT_NE(readFile(iniPath()).find("\nBlastRadius = 13\n"), std::string::npos);
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(SettingsFile, AutoSaveDoesNothingBeforeTheStartUpLoad) {
  // The loader's update loop can run before start-up has read the file.
  setSettingsPath(iniPath());
  writeFile(iniPath(), "[Blast]\nBlastRadius = 30\n");
  settings().set(SettingId::BlastRadius, 12);
  // Although the path is set and a value changed, auto-save is not armed until
  // loadSettingsAtStartup runs, so the file stays as it was written.
  autoSaveTick(1.0);
  autoSaveTick(5.0);
  EXPECT_EQ(readFile(iniPath()), "[Blast]\nBlastRadius = 30\n");
  EXPECT_TRUE(logLines().empty());
}

} // namespace
} // namespace rubble::test
