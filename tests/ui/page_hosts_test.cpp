// The same page body in its two hosts: the universal menu of the overlay over the game, and the
// mod's tab of the loader's window. Every tab is drawn once in each and read as a player reads it.

#include "core/mod_status.h"
#include "mod/host/loader.h"
#include "mod/host/loader_sim.h"
#include "mod/overlay_page.h"
#include "mod/voxel_mod.h"
#include "overlay/page_registry.h"
#include "settings/settings.h"
#include "sim/loader/imgui_host.h"
#include "sim/loader/loader.h"
#include "tests/overlay/hosted_overlay.h"
#include "tests/ui/page_text.h"
#include "ui/mod_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rubble;

// kFolder is the name the loader adopts the mod under and later selects its tab by. kIniPath is
// published as the settings path, and the Status tab's "Settings file:" line in commonTexts is
// built from the same constant, so the two cannot drift apart.
constexpr const char* kFolder = "KorvexZIZErezoVuzazivoRudidEzevezidivi";
constexpr const char* kIniPath = "/games/EDF/Mods/KorvexZIZErezoVuzazivoRudidEzevezidivi/Korvex.ini";

// What the engine published, as the page finds it.
void publishStatus() {
  // Every number and string written here reappears word for word in commonTexts, so a failed
  // expectation shows which page line misreads which field. The atomics are stored before the lock
  // is taken; strings, code groups and stats are written under s.lock.
  ModStatus& s = modStatus();
  s.engineReady.store(true);
  s.checksPassed.store(12);
  s.checksFailed.store(1);
  std::lock_guard guard(s.lock);
  s.statusLine = "Active: 14 buildings (3 near), 620 chunks watched, 40 props tuned.";
  s.modeText = "Offline: every setting applies.";
  s.offline = true;
  s.debrisText = "Collapse debris: the game's table, 70% of its pieces.";
  // One group passes and one fails, so the Status tab has to show both its "OK " and "OFF" markers
  // and the failing group's detail line.
  s.codeGroups = {{"Chunk damage", "verified against this game build", true},
                  {"Collapse effects", "byte 0x1f at +12 differs", false}};
  s.settingsPath = kIniPath;
  DestructionStats& t = s.stats;
  // Reset first so that every field not set below is zero rather than a value left from an earlier
  // test.
  t = DestructionStats{};
  t.brokenByShots = 101;
  t.brokenByBlast = 202;
  t.brokenByStructure = 303;
  t.brokenByChain = 404;
  t.collapses = 7;
  t.collapsesByRules = 5;
  t.collapsesByChain = 2;
  t.damagedBuildings = 9;
  t.physicsChunksAlive = 33;
  t.physicsChunksMade = 1234;
  t.bursts = 56;
  t.skippedByBudget = 78;
  t.watchedBuildings = 14;
  t.nearBuildings = 3;
  t.chunksWatched = 620;
  t.propsTuned = 40;
  t.queuedActions = 11;
  // The page prints the millisecond values with two decimals (1.25, 0.75, 2.50), the frame time
  // with one (16.7) and the factor as x1.0, as the Overview line in commonTexts expects.
  t.workMs = 1.25f;
  t.workMsAverage = 0.75f;
  t.budgetMs = 2.5f;
  t.frameMs = 16.7f;
  t.budgetFactor = 1.0f;
}

// Undoes publishStatus for the next test. engineReady goes false outside the lock; code groups,
// settings path and stats are emptied under it. The texts and check counts stay as published, and
// each fixture here publishes again in SetUp before drawing.
void clearStatus() {
  ModStatus& s = modStatus();
  s.engineReady.store(false);
  std::lock_guard guard(s.lock);
  s.codeGroups.clear();
  s.settingsPath.clear();
  s.stats = DestructionStats{};
}

// A tab label and the substrings that must each appear somewhere in that tab's captured text, in
// any order. An empty list, as for Effects, still checks that the tab can be selected.
struct TabTexts {
  const char* tab;
  std::vector<std::string> parts;
};

// What every host shows, tab by tab, in the page's own words.
std::vector<TabTexts> commonTexts() {
  // Only lines both hosts draw the same belong here. The hotkey hint on Overview and the "Menu:"
  // and other-mods lines on Status differ by host, so each test checks those itself.
  return {
      {"Overview",
       {"Active: 14 buildings (3 near), 620 chunks watched, 40 props tuned.", "Offline: every setting applies.",
        "Chunks broken  -  by shots 101   |   blast spread 202   |   structural failure 303   |   chain reactions 404",
        "Collapses 7 (by the mod's rules 5, chain reactions 2)   |   damaged buildings 9",
        "Physics chunks 33 alive / 1234 made   |   bursts 56   |   skipped by the budget 78",
        "Watching 14 buildings (3 near), 620 chunks, 40 props   |   queued actions 11",
        "Mod work 1.25 ms (average 0.75) of 2.50 ms budget   |   frame 16.7 ms   |   budget x1.0", "Save settings now",
        "Reload settings from file", "Reset all settings to defaults", "Voxel destruction overhaul enabled"}},
      {"Buildings", {"Mission defence-target buildings always keep every game value. Hover a setting for what it does "
                     "and the game value it starts from."}},
      {"Blast", {"Blast spread reacts to the damage a chunk took from any hit - yours, your brothers', the enemies' - "
                 "so big weapons and big monsters punch real holes. Chunks the mod breaks never spread further (no "
                 "runaway chain)."}},
      {"Structure", {"Each building gets a support graph of its chunks: chunks standing on chunks that stand on the "
                     "ground hold; overhangs and hanging parts hold for 'Overhang span' connections, or as far as the "
                     "building was built that way. Chunks that lose support break off bottom-up."}},
      {"Debris", {"The collapse debris settings change the game's own DestructionCommonParam table while the mod is "
                  "on and put it back when it is off.",
                  "Collapse debris: the game's table, 70% of its pieces."}},
      {"Effects", {}},
      {"Props", {"Destructible props: cars, buses, trees, street lamps, signs, fences, containers and the like."}},
      {"Chain", {"A chain reaction only starts from buildings inside the active radius (Performance tab)."}},
      {"Performance", {"Everything the mod does runs inside this budget on the game thread; what does not fit waits "
                       "for the next frame, nearest to the camera first."}},
      {"HUD + Online", {"Offline: every setting applies."}},
      {"Status",
       {"Korvex EDF World Brothers Zevid Izizivaroro  v1.0.5",
        "Engine hooks: ready   |   verified game functions/offsets: 12   |   unavailable: 1",
        "Game code checked byte for byte against the analysed game build:", "OK ", "Chunk damage", "OFF",
        "Collapse effects", "      byte 0x1f at +12 differs", "Collapse debris: the game's table, 70% of its pieces.",
        "Menu hotkey: F6 (Overview tab)   |   Esc closes the menu", std::string("Settings file: ") + kIniPath}},
      {"About",
       {"Korvex EDF World Brothers Zevid Izizivaroro  v1.0.5",
        "per-voxel health with sphere / box damage and falloff -> blast spread across a building's chunks",
        "performance statistics -> the live statistics in the Overview tab and the stats HUD"}},
  };
}

// Checks substrings, not equality, because the capture also holds widget labels, values and
// separators. Each missing part is reported on its own with `where` and the whole text, so one run
// shows every gap.
void expectShows(const std::string& text, const std::vector<std::string>& parts, const char* where) {
  for (const std::string& part : parts)
    EXPECT_NE(text.find(part), std::string::npos) << where << ": missing \"" << part << "\" in\n" << text;
}

// ---- The universal menu -------------------------------------------------------------------------

std::string g_menuText;

// Installed as the page's DrawPage callback in pageConfig, with both arguments ignored. Capture
// starts and ends inside the callback, so g_menuText holds only this page's text from the latest
// frame.
void drawCapturedPage(void*, float) {
  test::beginTextCapture();
  ui::drawModPage(/*inHostTab=*/false);
  g_menuText = test::endTextCapture();
}

struct PageInMenu : test::HostedOverlay {
  // Settings are reset, the page connected and the status published before the hosted overlay
  // starts, so the first frame it draws already reads the full status.
  void SetUp() override {
    settings().resetAll();
    connectModPageToOverlay();
    publishStatus();
    HostedOverlay::SetUp();
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: the overlay goes first, then the published
    // status is cleared.
    HostedOverlay::TearDown();
    clearStatus();
  }
  overlay::OwnPageConfig pageConfig() override {
    // Keeps the id and title given here and swaps only the draw callback, so the page's text is
    // captured.
    overlay::OwnPageConfig config = page.config("voxel", "Korvex Zevid Izizivaroro");
    config.DrawPage = &drawCapturedPage;
    return config;
  }
  // Shows the page's tab `label` and returns what the page drew.
  std::string tab(const char* label) {
    // selectTab works on the current context, so the overlay's context has to be made current
    // first.
    ImGui::SetCurrentContext(o.imgui.load());
    EXPECT_TRUE(test::selectTab(label)) << label;
    // The selection applies from the next frame on. g_menuText is overwritten every frame, so
    // after two frames it holds a frame drawn with the new tab shown.
    frames(2);
    return g_menuText;
  }
};

TEST_F(PageInMenu, EveryTabShowsItsTexts) {
  openMenu();
  // The pointer rests in a corner, away from any widget and its tooltip.
  sim::window::mouse_move(window->handle(), 2, 700);
  // Waits until the window thread has handled the move before any frame is drawn.
  window->sync();
  frames(2);
  for (const TabTexts& t : commonTexts())
    expectShows(tab(t.tab), t.parts, t.tab);
  // The host-specific hint: inside the universal menu, the page tells the player that F6 or Esc
  // closes it.
  EXPECT_NE(tab("Overview").find("(F6 or Esc closes the menu)"), std::string::npos);
  const std::string status = tab("Status");
  EXPECT_NE(status.find("Menu: hosting the universal Korvex menu"), std::string::npos) << status;
  // With only this page registered, the Status tab leaves out the other-mods line entirely.
  EXPECT_EQ(status.find("Other Korvex mods"), std::string::npos) << "no other page, no line";
  test::writePresentedFrame(renderer->swapChain(), "mod_page_status_in_menu");

  // A second Own page is registered at run time, and one frame lets the registry change reach the
  // page before Status is read again. It is unregistered by its handle afterwards, so only the
  // fixture's own page remains at teardown.
  test::TestPage ai;
  const overlay::OwnPageConfig aiConfig = ai.config("ai", "Korvex AI");
  const int handle = overlay::registerPage(o, overlay::PageKind::Own, &aiConfig);
  frames(1);
  EXPECT_NE(tab("Status").find("Other Korvex mods in the universal menu: Korvex AI (each one's hotkey opens its page)"),
            std::string::npos);
  overlay::unregisterPage(o, handle);
}

// ---- The loader's tab ---------------------------------------------------------------------------

std::string g_tabText;

// Tab callback the loader calls with the mod. The loader's ImGui context is made current first,
// because the capture and drawLoaderTab both work on the current context.
void drawCapturedTab(host::LoaderMod* mod) {
  ImGui::SetCurrentContext(host::loaderImGuiContext());
  test::beginTextCapture();
  drawLoaderTab(mod);
  g_tabText = test::endTextCapture();
}

// Runs the mod inside a simulated loader. A fresh temporary directory holds the loader's files,
// the voxel mod carries a capturing tab, and the loader adopts the mod under kFolder and shows
// that tab.
struct PageInLoaderTab : ::testing::Test {
  std::filesystem::path dir;
  std::unique_ptr<sim::loader::ModBase> mod;
  std::unique_ptr<sim::loader::Loader> loader;

  void SetUp() override {
    settings().resetAll();
    publishStatus();
    char tmpl[] = "/tmp/rubble-page-tab-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl and returns it, so each run gets its own directory,
    // which TearDown removes.
    dir = ::mkdtemp(tmpl);
    host::LoaderMod* created = newVoxelMod();
    // The capturing tab is registered before the mod is handed to the loader. The fixture's
    // unique_ptr then takes the mod through toSim.
    ASSERT_TRUE(host::registerTab(created, u"Page text", &drawCapturedTab));
    mod.reset(host::toSim(created));
    sim::loader::Loader::Options options;
    options.console = false;
    loader = std::make_unique<sim::loader::Loader>(dir, options);
    // adoptMod gets a raw pointer while the fixture keeps ownership. This is why TearDown unloads
    // the mods and destroys the loader before it releases the mod.
    loader->adoptMod(kFolder, mod.get());
    loader->selectTab(kFolder, u"Page text");
    // One frame draws the page's tab bar, so its tabs exist when selectTab looks for them.
    loader->drawGuiFrameOnce();
  }
  void TearDown() override {
    // Order matters here: unload the mods, destroy the loader, release the mod, then delete the
    // files and clear the status.
    loader->unloadMods();
    loader.reset();
    mod.reset();
    std::filesystem::remove_all(dir);
    clearStatus();
  }
  std::string tab(const char* label) {
    // The tab bar is looked up in the context the loader reports as its own.
    ImGui::SetCurrentContext(sim::loader::get_current_imgui_context());
    EXPECT_TRUE(test::selectTab(label)) << label;
    // The first frame applies the selection; the second leaves g_tabText holding a frame drawn
    // with the new tab shown.
    loader->drawGuiFrameOnce();
    loader->drawGuiFrameOnce();
    return g_tabText;
  }
};

TEST_F(PageInLoaderTab, EveryTabShowsItsTexts) {
  // One more frame beyond the one SetUp drew, before the first selection.
  loader->drawGuiFrameOnce();
  for (const TabTexts& t : commonTexts())
    expectShows(tab(t.tab), t.parts, t.tab);
  // The loader-tab variant of the hotkey hint, where F6 points to the in-game menu instead of
  // closing the page.
  EXPECT_NE(tab("Overview").find("(with DirectX 11, F6 opens this page of the universal Korvex menu in the game)"),
            std::string::npos);
  const std::string status = tab("Status");
  // Outside the overlay, the Status tab says the menu is not active and leaves out the other-mods
  // line.
  EXPECT_NE(status.find("Menu: not active - you are using the UE4SS tab"), std::string::npos) << status;
  EXPECT_EQ(status.find("Other Korvex mods"), std::string::npos);
}

} // namespace
