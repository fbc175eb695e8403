// Switching sibling mods on and off for the next game start, through the files the loader reads:
// the requests the menu queues, the records it is shown, and what happens when the files refuse.

#include "overlay/mod_switching.h"
#include "overlay/overlay_state.h"
#include "overlay/universal_menu.h"
#include "sim/loader/loader.h"
#include "tests/overlay/test_page.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace ov = rubble::overlay;

// Folder names of the two mods SetUp installs; records and failures are found by these exact
// names.
constexpr const char* kAi = "KorvexEDFWorldBrothersAI";
constexpr const char* kWorld = "KorvexEDFWorldBrothersWorldOptimization";

// Binary mode, so CRLF line endings compare byte for byte.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and truncates, so a file can be written into a mod folder that
// doesn't exist yet.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct ModSwitching : ::testing::Test {
  fs::path game;
  fs::path mods;
  ov::Overlay& o = ov::overlay();
  rubble::test::TestPage page;
  // Test clock in seconds. Only poll advances it, so the refresh timing is exact.
  double clock = 1000;

  void SetUp() override {
    rubble::test::resetOverlayState();
    char tmpl[] = "/tmp/rubble-switch-XXXXXX";
    // mkdtemp fills the Xs in tmpl in place and returns it, giving each test its own game folder.
    game = ::mkdtemp(tmpl);
    // Other users may look in (the read-only case runs as one).
    fs::permissions(game, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    mods = game / "Mods";
    // Installed: AI and World Optimization (their libraries exist, nothing loads them here).
    writeFile(mods / kAi / "dlls" / "main.dll", "not a library");
    writeFile(mods / kWorld / "dlls" / "main.dll", "not a library");
    // Points the switching code at this test's Mods folder.
    ov::useModsFolder(mods);
    // The poll's log lines go through the own page's Log, as in a started overlay.
    o.config = page.config();
    o.logUsable.store(true);
  }
  void TearDown() override {
    rubble::test::resetOverlayState();
    // Write permission is given back even if the refused-switch test failed before restoring it,
    // so remove_all can empty the folders.
    fs::permissions(mods, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(mods / kAi, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(game);
  }

  // One poll, `seconds` after the last.
  void poll(double seconds = 0.1) {
    clock += seconds;
    ov::modSwitchingPoll(clock);
  }
  ov::SwitchingView view() {
    static ov::SwitchingView v; // large: not on the stack
    ov::copySwitchingView(v);
    return v;
  }
  // Finds a mod's record by exact folder name, or returns nullptr when the view has none.
  const ov::ModFolderStatus* record(const ov::SwitchingView& v, const char* folder) {
    for (int i = 0; i < v.recordCount; ++i)
      if (std::string(v.records[i].folder) == folder)
        return &v.records[i];
    return nullptr;
  }
  std::string note(const char* folder) {
    const ov::SwitchingView v = view();
    const ov::ModFolderStatus* r = record(v, folder);
    if (r == nullptr)
      return "(no record)";
    char text[192];
    ov::statusNote(*r, text, sizeof text);
    return text;
  }
  // Reads the game folder as the loader itself would and lists the mod folders it would start.
  std::vector<std::string> loaderStarts() { return sim::loader::Loader(game, quietLoader()).enabledModFolders(); }
  static sim::loader::Loader::Options quietLoader() {
    sim::loader::Loader::Options options;
    options.console = false;
    return options;
  }
  bool loaderStarts(const char* folder) {
    const auto folders = loaderStarts();
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  }
  bool failureShown(const char* folder) {
    const ov::SwitchingView v = view();
    for (int i = 0; i < v.failureCount; ++i)
      if (std::string(v.failures[i].folder) == folder)
        return true;
    return false;
  }
};

TEST_F(ModSwitching, SwitchingOnCreatesEnabledTxtAndLeavesModsTxtAlone) {
  const std::string modsTxt = std::string(kAi) + " : 0\n";
  writeFile(mods / "mods.txt", modsTxt);
  poll();
  EXPECT_EQ(note(kAi), "Switched off: mods.txt says 0 and there is no enabled.txt in its folder.");
  // With mods.txt at 0 and no enabled.txt, the loader skips the mod.
  EXPECT_FALSE(loaderStarts(kAi));

  ov::setStartWithGame(kAi, true);
  poll();
  // Switching on only creates an empty enabled.txt and leaves mods.txt byte for byte as it was,
  // since the loader starts the mod from enabled.txt despite the 0.
  EXPECT_TRUE(fs::is_regular_file(mods / kAi / "enabled.txt"));
  EXPECT_EQ(fs::file_size(mods / kAi / "enabled.txt"), 0u);
  EXPECT_EQ(readFile(mods / "mods.txt"), modsTxt);
  EXPECT_EQ(note(kAi), "UE4SS starts it with the game (its enabled.txt).");
  EXPECT_TRUE(loaderStarts(kAi));
  EXPECT_TRUE(page.logged(std::string("universal menu: created enabled.txt - UE4SS starts ") + kAi +
                          " with the game from the next start"));
}

TEST_F(ModSwitching, SwitchingOffRemovesEnabledTxtAndSetsTheLineToZeroInPlace) {
  // Only the uncommented exact line changes. The '; ' line, Keybinds and the longer name ending in
  // Beta keep their 1, and CRLF stays.
  const std::string before = std::string("; ") + kAi + " : 1\r\nKeybinds : 1\r\n" + kAi + ":1\r\n" + kAi + "Beta : 1\r\n";
  const std::string after = std::string("; ") + kAi + " : 1\r\nKeybinds : 1\r\n" + kAi + ":0\r\n" + kAi + "Beta : 1\r\n";
  writeFile(mods / "mods.txt", before);
  writeFile(mods / kAi / "enabled.txt", "");
  poll();
  EXPECT_EQ(note(kAi), "UE4SS starts it with the game (mods.txt and its enabled.txt).");

  ov::setStartWithGame(kAi, false);
  poll();
  EXPECT_EQ(readFile(mods / "mods.txt"), after);
  EXPECT_FALSE(fs::exists(mods / kAi / "enabled.txt"));
  // No temporary copy of mods.txt is left behind after the replacement.
  EXPECT_FALSE(fs::exists(mods / "mods.txt.korvex-tmp"));
  EXPECT_FALSE(loaderStarts(kAi));
  EXPECT_TRUE(loaderStarts("Keybinds"));
  EXPECT_EQ(note(kAi), "Switched off: mods.txt says 0 and there is no enabled.txt in its folder.");
  EXPECT_TRUE(page.logged(std::string("universal menu: ") + kAi +
                          " stays switched off from the next game start (enabled.txt removed, 1 mods.txt line(s) set to 0)"));
}

TEST_F(ModSwitching, OnlyTheFamilysFoldersAreSwitchedAndOnlyWithAModsFolder) {
  writeFile(mods / "Keybinds" / "dlls" / "main.dll", "x");
  ov::setStartWithGame("Keybinds", true);
  // Keybinds is outside the family, and a name climbing out of Mods is refused, so neither gets an
  // enabled.txt.
  ov::setStartWithGame("../outside", true);
  poll();
  EXPECT_FALSE(fs::exists(mods / "Keybinds" / "enabled.txt"));
  EXPECT_FALSE(fs::exists(game / "outside" / "enabled.txt"));

  ov::resetModSwitching();
  // A Mods folder that doesn't exist is not created; the view reports it missing and holds no
  // records.
  ov::useModsFolder(game / "NoMods");
  ov::setStartWithGame(kAi, true);
  poll();
  EXPECT_FALSE(fs::exists(game / "NoMods"));
  EXPECT_FALSE(view().modsFolderFound);
  EXPECT_EQ(view().recordCount, 0);
}

// Runs `body` as an unprivileged user would, on this thread only: root writes into read-only folders.
template <typename Body>
void withoutPrivileges(Body&& body) {
  // setfsuid changes only the file-system user id of this thread, so permission checks apply as
  // for that user while the rest of the process stays root.
  const bool root = ::geteuid() == 0;
  if (root)
    ::setfsuid(65534);
  body();
  // Restored afterwards. A non-root run needs no change, since the permissions already bind it.
  if (root)
    ::setfsuid(0);
}

TEST_F(ModSwitching, ARefusedSwitchLeavesBothFilesAsTheyWereAndIsShown) {
  const std::string before = std::string(kAi) + " : 1\nKeybinds : 1\n";
  writeFile(mods / "mods.txt", before);
  writeFile(mods / kAi / "enabled.txt", "kept");
  // With write taken from Mods and from the mod folder, enabled.txt can't be removed and no new
  // mods.txt can be written next to the old one.
  fs::permissions(mods, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::permissions(mods / kAi, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ov::setStartWithGame(kAi, false);
  withoutPrivileges([&] { poll(); });
  // Write is given back before the checks, so that later polls and TearDown can change the files.
  fs::permissions(mods, fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(mods / kAi, fs::perms::owner_all, fs::perm_options::add);

  EXPECT_EQ(readFile(mods / "mods.txt"), before);
  EXPECT_EQ(readFile(mods / kAi / "enabled.txt"), "kept");
  EXPECT_FALSE(fs::exists(mods / "mods.txt.korvex-tmp"));
  // The mod still starts, since both files kept their state.
  EXPECT_TRUE(loaderStarts(kAi));
  EXPECT_TRUE(failureShown(kAi));
  EXPECT_TRUE(page.logged(std::string("universal menu: could not switch off ") + kAi +
                          " for the next start (enabled.txt or mods.txt is not writable)"));
  // The menu says so, and shows the files' state again rather than the wish.
  static ov::MenuEntries entries;
  ov::buildMenuEntries(o, view(), entries);
  ASSERT_EQ(std::string(entries.items[2].folder), kAi);
  EXPECT_TRUE(entries.items[2].switchFailed);
  EXPECT_TRUE(entries.items[2].startWithGame);

  // A later switch that works clears it.
  ov::setStartWithGame(kAi, true);
  // This poll switches the mod on with writable files, which clears the failure record.
  poll();
  EXPECT_FALSE(failureShown(kAi));
}

TEST_F(ModSwitching, AFullDiskLeavesModsTxtAsItWas) {
  std::string before = std::string(kAi) + " : 1\n";
  // Forty extra lines take mods.txt well past 64 bytes, so its rewrite must cross the limit.
  for (int i = 0; i < 40; ++i)
    before += "SomeOtherMod" + std::to_string(i) + " : 1\n";
  writeFile(mods / "mods.txt", before);
  ov::setStartWithGame(kAi, false);
  // Writes beyond 64 bytes fail as on a full disk.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ is ignored so that going past the limit makes the write fail with an error instead of
  // ending the process.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  poll();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);

  // After the failed write the original is intact and no partial temporary copy remains.
  EXPECT_EQ(readFile(mods / "mods.txt"), before);
  EXPECT_FALSE(fs::exists(mods / "mods.txt.korvex-tmp"));
  EXPECT_TRUE(loaderStarts(kAi));
  EXPECT_TRUE(failureShown(kAi));
}

TEST_F(ModSwitching, AModsTxtChangedSinceItWasReadIsNotOverwritten) {
  const std::string read = std::string(kAi) + " : 1\n";
  const std::string meanwhile = std::string(kAi) + " : 1\nNewMod : 1\n";
  writeFile(mods / "mods.txt", meanwhile);
  // replaceModsTxt takes the text it expects to find. The file now holds one more line, so it
  // refuses and writes nothing.
  EXPECT_FALSE(ov::replaceModsTxt(mods, read, std::string(kAi) + " : 0\n"));
  EXPECT_EQ(readFile(mods / "mods.txt"), meanwhile);
  EXPECT_FALSE(fs::exists(mods / "mods.txt.korvex-tmp"));

  // With the current contents given as expected, the replacement goes through.
  EXPECT_TRUE(ov::replaceModsTxt(mods, meanwhile, std::string(kAi) + " : 0\nNewMod : 1\n"));
  EXPECT_EQ(readFile(mods / "mods.txt"), std::string(kAi) + " : 0\nNewMod : 1\n");
}

TEST_F(ModSwitching, RefreshesEveryTwoSecondsWhileTheMenuShowsAndOnceMoreAfter) {
  writeFile(mods / "mods.txt", "");
  auto enabledShown = [&] { return record(view(), kAi)->enabledTxt; };
  o.menuVisible.store(true);
  poll(); // the menu opened: refreshed
  ASSERT_NE(record(view(), kAi), nullptr);
  writeFile(mods / kAi / "enabled.txt", "");
  // Only 1.0 s has passed since the refresh when the menu opened, so the new enabled.txt is not
  // seen yet.
  poll(1.0);
  EXPECT_FALSE(enabledShown());
  // Now 2.1 s have passed since that refresh, which is over two seconds, so the records are read
  // again.
  poll(1.1);
  EXPECT_TRUE(enabledShown());

  o.menuVisible.store(false);
  fs::remove(mods / kAi / "enabled.txt");
  poll(5.0);
  EXPECT_TRUE(enabledShown()) << "closed, the records were fresh: no refresh";
  // A switch is followed by one refresh even with the menu closed.
  ov::setStartWithGame(kWorld, true);
  // The switch brings one refresh: the removed enabled.txt shows now, and so does the other mod's
  // new one.
  poll(0.1);
  EXPECT_FALSE(enabledShown());
  EXPECT_TRUE(record(view(), kWorld)->enabledTxt);
}

TEST_F(ModSwitching, AModsFolderNamedInBytesThatAreNoUtf8IsShownAsWellAsItCan) {
  // The folder name ends in byte 0xFF, which is not valid UTF-8.
  const fs::path odd = game / "Mods\xff";
  writeFile(odd / kAi / "dlls" / "main.dll", "x");
  writeFile(odd / "mods.txt", std::string(kAi) + " : 1\n");
  ov::useModsFolder(odd);
  poll();
  const ov::SwitchingView v = view();
  EXPECT_TRUE(v.modsFolderFound);
  // The invalid byte shows as the UTF-8 replacement character (EF BF BD), while the folder's
  // contents are still read.
  EXPECT_TRUE(std::string(v.modsFolder).ends_with("Mods\xEF\xBF\xBD"));
  ASSERT_NE(record(v, kAi), nullptr);
  EXPECT_TRUE(record(v, kAi)->dllPresent);
  EXPECT_EQ(record(v, kAi)->modsTxtValue, 1);
}

TEST(ModsFolder, IsThreeLevelsAboveTheModule) {
  struct Case {
    std::u16string module;
    std::u16string folder;
  };
  // Each path drops three components: the file, dlls and the mod's folder. Either separator counts
  // and mixed ones are kept as written; a path that is too short or empty gives an empty result.
  const Case cases[] = {
      {u"C:\\Game\\Mods\\Korvex\\dlls\\main.dll", u"C:\\Game\\Mods"},
      {u"/game/Mods/Korvex/dlls/main.dll", u"/game/Mods"},
      {u"C:\\Game/Mods\\Korvex/dlls\\main.dll", u"C:\\Game/Mods"},
      {u"Korvex/dlls/main.dll", u""},
      {u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ov::modsFolderOfModule(c.module), c.folder);
}

} // namespace
