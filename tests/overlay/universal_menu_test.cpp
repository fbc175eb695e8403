// The universal menu's list: the family's seven mods in their order with what the files and the
// registered pages say of them, other pages after them, and the page a hotkey asks for.

#include "overlay/known_siblings.h"
#include "overlay/mod_switching.h"
#include "overlay/page_registry.h"
#include "overlay/universal_menu.h"
#include "tests/overlay/hosted_overlay.h"
#include "tests/ui/page_text.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

namespace ov = rubble::overlay;

// snprintf truncates to n - 1 characters and always ends the text with a terminator when n > 0.
void copy(char* out, std::size_t n, const char* text) { std::snprintf(out, n, "%s", text); }

// Builds the list from a new Overlay object of its own, not the process-wide one. SetUp gives it a
// Mods folder and one record per known sibling, none with its library present.
struct MenuList : ::testing::Test {
  std::unique_ptr<ov::Overlay> o = std::make_unique<ov::Overlay>();
  std::unique_ptr<ov::SwitchingView> view = std::make_unique<ov::SwitchingView>();
  std::unique_ptr<ov::MenuEntries> entries = std::make_unique<ov::MenuEntries>();

  void SetUp() override {
    view->modsFolderFound = true;
    copy(view->modsFolder, sizeof view->modsFolder, "/game/Mods");
    // The seven known folders, none installed.
    for (const ov::KnownSibling& s : ov::knownSiblings())
      addRecord(s.folder);
  }
  // Resets the next record to defaults before naming its folder.
  ov::ModFolderStatus& addRecord(const char* folder) {
    ov::ModFolderStatus& r = view->records[view->recordCount++];
    r = ov::ModFolderStatus{};
    copy(r.folder, sizeof r.folder, folder);
    return r;
  }
  // Returns the record for folder, appending a new one if none exists.
  ov::ModFolderStatus& recordOf(const char* folder) {
    for (int i = 0; i < view->recordCount; ++i)
      if (std::strcmp(view->records[i].folder, folder) == 0)
        return view->records[i];
    return addRecord(folder);
  }
  // Fills a slot directly without going through registration, always with version "2.0.0".
  void addPage(int slot, const char* id, const char* name, ov::PageKind kind, int hotkey, const char* folder = "") {
    ov::PageSlot& s = o->slots[slot];
    s.active.store(true);
    s.kind.store(kind);
    s.hotkey.store(hotkey);
    copy(s.id, sizeof s.id, id);
    copy(s.name, sizeof s.name, name);
    copy(s.version, sizeof s.version, "2.0.0");
    copy(s.folder, sizeof s.folder, folder);
  }
  const ov::MenuEntries& build() {
    ov::buildMenuEntries(*o, *view, *entries);
    return *entries;
  }
};

// The seven are listed in the family's fixed order. Each one's state comes from its record and any
// page: no library means not installed, a library but not loaded means not running, and a page
// means running. The library loaded without a page reads as switched off. Hotkey 0x75 is labelled
// "F6".
TEST_F(MenuList, OnlyThisModRunningShowsTheSevenSiblingsWithTheirState) {
  addPage(0, "voxel", "Korvex Zevid Izizivaroro", ov::PageKind::Own, 0x75, "KorvexZIZErezoVuzazivoRudidEzevezidivi");
  recordOf("KorvexZIZErezoVuzazivoRudidEzevezidivi").dllPresent = true;
  recordOf("KorvexEDFWorldBrothersAI").dllPresent = true; // installed, not loaded
  ov::ModFolderStatus& hit = recordOf("KorvexEDFWorldBrothersHitDetection");
  hit.dllPresent = hit.loaded = true; // loaded but without a page
  copy(hit.version, sizeof hit.version, "1.0.3");

  const ov::MenuEntries& e = build();
  ASSERT_EQ(e.count, 7);
  const char* ids[] = {"world", "beautify", "ai", "voxel", "hit", "input", "subs"};
  const ov::MenuState states[] = {ov::MenuState::NotInstalled, ov::MenuState::NotInstalled, ov::MenuState::NotRunning,
                                  ov::MenuState::Running,      ov::MenuState::SwitchedOff,  ov::MenuState::NotInstalled,
                                  ov::MenuState::NotInstalled};
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(e.items[i].id, ids[i]);
    EXPECT_EQ(e.items[i].state, states[i]) << ids[i];
  }
  EXPECT_EQ(e.items[3].slot, 0);
  EXPECT_STREQ(e.items[3].version, "2.0.0");
  EXPECT_STREQ(e.items[3].hotkey, "F6");
  EXPECT_STREQ(e.items[4].version, "1.0.3");
  EXPECT_STREQ(e.items[0].statusNote, "Not installed (no Mods\\KorvexEDFWorldBrothersWorldOptimization\\dlls\\main.dll).");
  EXPECT_STREQ(e.items[2].statusNote, "Switched off: it is not in mods.txt and there is no enabled.txt in its folder.");
}

// Pages whose ids are not in the family table come after the seven. An empty name falls back to
// the table's name for known ids and to the id for unknown ones. A version-1 page is marked
// running (older build), and an unknown page's folder record still decides whether it counts as
// installed.
TEST_F(MenuList, PagesOutsideTheFamilyTableComeAfterTheSeven) {
  addPage(0, "test", "", ov::PageKind::V2, 0x41, "KorvexTestFolder");
  addPage(1, "voxel", "", ov::PageKind::Own, 0x75);
  addPage(2, "hit", "Korvex Hit Detection", ov::PageKind::V1, 0x76);
  recordOf("KorvexTestFolder").dllPresent = true;
  const ov::MenuEntries& e = build();
  ASSERT_EQ(e.count, 8);
  EXPECT_STREQ(e.items[3].name, "Korvex Zevid Izizivaroro") << "an empty page name keeps the table's";
  EXPECT_EQ(e.items[4].state, ov::MenuState::RunningOlder);
  EXPECT_EQ(e.items[4].slot, 2);
  EXPECT_STREQ(e.items[7].id, "test");
  EXPECT_STREQ(e.items[7].name, "test");
  EXPECT_STREQ(e.items[7].hotkey, "A");
  EXPECT_EQ(e.items[7].slot, 0);
  EXPECT_TRUE(e.items[7].installed);
  EXPECT_STREQ(e.items[7].statusNote, "Switched off: it is not in mods.txt and there is no enabled.txt in its folder.");
}

// The files alone give startWithGame from mods.txt. A pending wish overrides them before the files
// change. After the refresh, the session list marks it as switched on this session, and the note
// cites enabled.txt.
TEST_F(MenuList, ASwitchShowsAtOnceAndTheSessionsWishExplainsIt) {
  ov::ModFolderStatus& ai = recordOf("KorvexEDFWorldBrothersAI");
  ai.dllPresent = true;
  ai.modsTxtValue = 1;
  EXPECT_TRUE(build().items[2].startWithGame);

  copy(view->pending[0].folder, sizeof view->pending[0].folder, "KorvexEDFWorldBrothersAI");
  view->pending[0].wanted = false;
  view->pendingCount = 1;
  EXPECT_FALSE(build().items[2].startWithGame) << "unticked before the files change";

  // After the refresh the files say on, and the session remembers the player switched it on.
  view->pendingCount = 0;
  ai.modsTxtValue = 0;
  ai.enabledTxt = true;
  view->session[0] = view->pending[0];
  view->session[0].wanted = true;
  view->sessionCount = 1;
  const ov::MenuEntry& entry = build().items[2];
  EXPECT_TRUE(entry.startWithGame);
  EXPECT_TRUE(entry.switchedOnThisSession);
  EXPECT_STREQ(entry.statusNote, "UE4SS starts it with the game (its enabled.txt).");
}

// Without a Mods folder no entry counts as installed, but the page at index 3 still runs.
TEST_F(MenuList, WithoutAModsFolderNothingCountsAsInstalled) {
  view->modsFolderFound = false;
  addPage(0, "voxel", "", ov::PageKind::Own, 0x75);
  const ov::MenuEntries& e = build();
  for (int i = 0; i < e.count; ++i) {
    EXPECT_FALSE(e.items[i].installed);
    EXPECT_EQ(e.items[i].state, i == 3 ? ov::MenuState::Running : ov::MenuState::NotInstalled);
  }
}

// The window itself, drawn for a list of entries in a context of the test's own.
struct MenuWindow : ::testing::Test {
  ImGuiContext* context = nullptr;
  std::unique_ptr<ov::MenuEntries> entries = std::make_unique<ov::MenuEntries>();
  int drawnSlot = -1;
  float drawnScale = 0;

  void SetUp() override {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(context); }

  ov::MenuEntry& add(const char* id, const char* name, ov::MenuState state) {
    ov::MenuEntry& e = entries->items[entries->count++];
    e = ov::MenuEntry{};
    copy(e.id, sizeof e.id, id);
    copy(e.name, sizeof e.name, name);
    e.state = state;
    return e;
  }
  // Records which slot and scale the menu asked the owner to draw. pageScale answers 1.25 for
  // every slot.
  static void drawPage(void* user, int slot, float scale) {
    auto* self = static_cast<MenuWindow*>(user);
    self->drawnSlot = slot;
    self->drawnScale = scale;
  }
  static float pageScale(void*, int) { return 1.25f; }
  static void setStart(void*, const char*, bool) {}
  // Draws the window with entry `selected` shown; the text it drew.
  std::string draw(int selected) {
    const ov::MenuOperations ops{&drawPage, &pageScale, nullptr, &setStart, this};
    std::string text;
    bool open = true;
    for (int frame = 0; frame < 2; ++frame) { // the first frame only measures the window
      ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
      ImGui::NewFrame();
      rubble::test::beginTextCapture();
      ov::drawUniversalMenu(*entries, selected, open, ops);
      text = rubble::test::endTextCapture();
      ImGui::Render();
    }
    return text;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(MenuWindow, EachStateExplainsItselfInTheMenusWords) {
  entries->modsFolderFound = true;
  copy(entries->modsFolder, sizeof entries->modsFolder, "/games/EDF/Mods");
  ov::MenuEntry& beautify = add("beautify", "Korvex Beautify", ov::MenuState::NotInstalled);
  beautify.known = true;
  copy(beautify.folder, sizeof beautify.folder, "KorvexEDFWorldBrothersBeautify");
  beautify.description = "Sharpening, colour, vignette and dithering";
  ov::MenuEntry& ai = add("ai", "Korvex AI", ov::MenuState::NotRunning);
  copy(ai.folder, sizeof ai.folder, "KorvexEDFWorldBrothersAI");
  copy(ai.hotkey, sizeof ai.hotkey, "F5");
  copy(ai.statusNote, sizeof ai.statusNote, "Switched off: mods.txt says 0 and there is no enabled.txt in its folder.");
  ai.installed = ai.dllPresent = true;
  ov::MenuEntry& hit = add("hit", "Korvex Hit Detection", ov::MenuState::RunningOlder);
  hit.slot = 2;
  ov::MenuEntry& voxel = add("voxel", "Korvex Zevid Izizivaroro", ov::MenuState::Running);
  voxel.slot = 5;
  copy(voxel.version, sizeof voxel.version, "1.0.5");

  // Entry 0 is not installed, so its folder and the Mods path are named. With no Mods folder
  // known, the generic wording is used instead.
  std::string text = draw(0);
  EXPECT_TRUE(has(text, "Sharpening, colour, vignette and dithering.")) << text;
  EXPECT_TRUE(has(text, "Not installed. It comes in the same download: copy its folder KorvexEDFWorldBrothersBeautify "
                        "into /games/EDF/Mods to use it.")) << text;
  EXPECT_FALSE(has(text, "Start with the game")) << "nothing to switch without its library";
  EXPECT_TRUE(has(text, "Each mod's hotkey opens its page. Esc closes this menu."));
  entries->modsFolderFound = false;
  EXPECT_TRUE(has(draw(0), "into the Mods folder of UE4SS to use it."));

  text = draw(1);
  EXPECT_TRUE(has(text, "|  installed, not running  |  menu hotkey F5")) << text;
  EXPECT_TRUE(has(text, "Start with the game"));
  EXPECT_TRUE(has(text, "Switched off: mods.txt says 0 and there is no enabled.txt in its folder.  (takes effect at "
                        "the next game start)")) << text;
  EXPECT_TRUE(has(text, "Installed, but not running in this game session."));
  EXPECT_TRUE(has(text, "Tick 'Start with the game' above (or add it to mods.txt) and restart the game to use it."));
  EXPECT_TRUE(has(text, "Its options appear here as soon as it runs."));
  EXPECT_FALSE(has(text, "Could not switch it"));
  // Each flag changes the note under the switch in turn: a start wish, a switch made this session,
  // and a failed switch.
  ai.startWithGame = true;
  EXPECT_TRUE(has(draw(1), "UE4SS should have started it - if it did not, its lines in UE4SS.log (next to UE4SS.dll) "
                           "say why."));
  ai.switchedOnThisSession = true;
  EXPECT_TRUE(has(draw(1), "Switched on in this game session: UE4SS starts it from the next game start."));
  ai.switchFailed = true;
  EXPECT_TRUE(has(draw(1), "Could not switch it: enabled.txt or mods.txt in the Mods folder is not writable - both "
                           "were left as they were."));

  text = draw(2);
  EXPECT_TRUE(has(text, "|  running (older build)")) << text;
  EXPECT_TRUE(has(text, "This mod is running, but it is an older build without a page in this menu: its options open "
                        "in its own window (its hotkey, or the button below). Install the matching version from the "
                        "same download to get its page here."));
  EXPECT_TRUE(has(text, "Open its own window"));

  text = draw(3);
  EXPECT_TRUE(has(text, "v1.0.5")) << text;
  EXPECT_EQ(drawnSlot, 5) << "the owner draws the page";
  EXPECT_EQ(drawnScale, 1.25f);

  // With selected at -1, the menu picks the first running entry. That is index 3, because index 2
  // is the older build.
  int selected = -1;
  const ov::MenuOperations ops{};
  bool open = true;
  ImGui::NewFrame();
  ov::drawUniversalMenu(*entries, selected, open, ops);
  ImGui::Render();
  EXPECT_EQ(selected, 3) << "nothing chosen yet: the first running entry";
}

// 0 gives an empty label, and a code with no name is shown as "key 0x" followed by its hex value.
TEST(HotkeyLabel, NamesTheKeys) {
  struct Case {
    int code;
    const char* label;
  };
  const Case cases[] = {{0, ""},          {0x70, "F1"},        {0x87, "F24"},        {0x30, "0"},
                        {0x5A, "Z"},      {0x13, "Pause"},     {0x21, "Page Up"},   {0x63, "Numpad 3"},
                        {0x91, "Scroll Lock"}, {0xC0, "` / ~"}, {0x2E, "Delete"},   {0xBA, "key 0xBA"}};
  for (const Case& c : cases) {
    char out[24];
    ov::hotkeyLabel(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
}

// The menu over the stand-in game: the test program's own page and a second page of the family.
struct MenuOverGame : rubble::test::HostedOverlay {};

// A second TestPage registers as the ai page with hotkey F5. F6 had opened the test page in slot
// 0; pressing F5 selects ai, and from then on only the selected page draws. Esc hides the menu.
TEST_F(MenuOverGame, ASiblingsHotkeySelectsItsEntryAndClosingHidesTheMenu) {
  rubble::test::TestPage second;
  second.hotkey.store(0x74); // F5
  const ov::OwnPageConfig config = second.config("ai", "Korvex AI");
  const int handle = ov::registerPage(o, ov::PageKind::Own, &config);
  ASSERT_GT(handle, 0);
  openMenu();
  frames(1);
  EXPECT_STREQ(o.menuSelection, "test") << "the test page is the one F6 opened";
  EXPECT_EQ(o.currentPage.load(), 0);
  const int testDraws = page.pageDraws.load();

  press(0x74);
  frames(1);
  EXPECT_STREQ(o.menuSelection, "ai");
  EXPECT_EQ(o.currentPage.load(), ov::slotOf(handle));
  EXPECT_GT(second.pageDraws.load(), 0);
  frames(1);
  EXPECT_EQ(page.pageDraws.load(), testDraws) << "only the selected page draws";
  rubble::test::writePresentedFrame(renderer->swapChain(), "universal_menu_sibling_selected");

  press(0x1B); // Esc
  frames(1);
  EXPECT_FALSE(o.menuVisible.load());
  // Unregistered before `second` goes out of scope, since the slot's callbacks use it as their
  // userData.
  ov::unregisterPage(o, handle);
}

int v1Hotkey(void*) { return 0x76; }
std::atomic<int> g_v1WindowDraws{0};
void drawV1Window(void*, ImGuiContext*, ov::ImGuiAllocFn, ov::ImGuiFreeFn, void*, float) { g_v1WindowDraws.fetch_add(1); }

// Selecting the older build directly shows no page of its own in the menu (currentPage -1). Its
// button must open the page's own window, which then draws.
TEST_F(MenuOverGame, AnOlderBuildsEntryOpensItsOwnWindow) {
  ov::PageDescV1 desc{};
  desc.size = sizeof desc;
  desc.id = "hit";
  desc.name = "Korvex Hit Detection";
  desc.GetHotkey = &v1Hotkey;
  desc.DrawPageWindow = &drawV1Window;
  const int handle = ov::registerPage(o, ov::PageKind::V1, &desc);
  ASSERT_GT(handle, 0);
  openMenu();
  frames(1); // the menu takes the hotkey's request for the test page
  std::snprintf(o.menuSelection, sizeof o.menuSelection, "hit");
  frames(2);
  EXPECT_EQ(o.currentPage.load(), -1) << "no page of its own in the menu";

  // The player points at "Open its own window" and clicks it.
  ImGuiContext& g = *o.imgui.load();
  ImGuiWindow* body = nullptr;
  // Picks the window whose last name segment starts with "mod_page_", which is the right-hand
  // child itself rather than a child a page made inside it.
  for (ImGuiWindow* w : g.Windows) {
    const char* at = std::strstr(w->Name, "/mod_page_");
    if (at != nullptr && std::strchr(at + 1, '/') == nullptr)
      body = w; // the right-hand child itself, not a page's child inside it
  }
  ASSERT_NE(body, nullptr);
  // Hashing the label with the child's ID as seed gives the button's ImGui ID, provided no ID was
  // pushed around it.
  const ImGuiID button = ImHashStr("Open its own window", 0, body->ID);
  bool found = false;
  // Moves the mouse down the child in 4 px steps, drawing a frame after each move, until ImGui
  // reports the button hovered, at most 200 px down.
  for (int y = static_cast<int>(body->Pos.y); y < static_cast<int>(body->Pos.y + 200) && !found; y += 4) {
    sim::window::mouse_move(window->handle(), static_cast<int>(body->Pos.x) + 40, y);
    window->sync();
    frames(1);
    found = g.HoveredId == button;
  }
  ASSERT_TRUE(found);
  // The press and the release go out on separate frames, since ImGui registers a click from the
  // button going down and then up.
  sim::window::mouse_button(window->handle(), 0, true);
  window->sync();
  frames(1);
  sim::window::mouse_button(window->handle(), 0, false);
  window->sync();
  frames(2);
  EXPECT_TRUE(o.slots[ov::slotOf(handle)].windowOpen.load());
  EXPECT_GT(g_v1WindowDraws.load(), 0);
  rubble::test::writePresentedFrame(renderer->swapChain(), "universal_menu_older_build");
  ov::unregisterPage(o, handle);
}

} // namespace
