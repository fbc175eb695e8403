/*
 * Builds and draws the mods menu each frame. buildMenuEntries merges the known siblings, the pages
 * registered in the slots and the folder status from the switching view into a flat list of
 * entries. drawUniversalMenu then shows that list on the left and the selected entry's header,
 * start switch and body on the right. showUniversalMenu connects this to the overlay: it rebuilds
 * the entries in static scratch storage, turns requestedPage into a selection kept by id in
 * menuSelection, and reports the drawn page through currentPage and a closed window through
 * menuVisible. Pages are drawn through MenuOperations callbacks, whose host side checks the slot
 * and unwinds what a page left open.
 */
#include "overlay/universal_menu.h"

#include "overlay/known_siblings.h"
#include "overlay/page_calls.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rubble::overlay {

namespace {

// stateText indexes this array directly with the numeric value of MenuState.
constexpr const char* kStateTexts[] = {"running", "running (older build)", "installed, switched off",
                                       "installed, not running", "not installed"};

const char* stateText(MenuState state) { return kStateTexts[static_cast<int>(state)]; }

// Green for running, grey for not installed, and amber for every other state, including an older
// build that is running.
ImVec4 stateColour(MenuState state) {
  switch (state) {
  case MenuState::Running: return ImVec4(0.40f, 0.86f, 0.40f, 1.0f);
  case MenuState::NotInstalled: return ImVec4(0.58f, 0.58f, 0.58f, 1.0f);
  default: return ImVec4(1.00f, 0.72f, 0.22f, 1.0f);
  }
}

template <std::size_t N>
void copyText(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text != nullptr ? text : "");
}

// ---- Building the entries --------------------------------------------------------------------

struct PageRecord {
  // The active slot and its index; `used` becomes true once an entry claims the page, so each page
  // appears in one entry only.
  const PageSlot* slot = nullptr;
  int index = -1;
  bool used = false;
};

// An empty folder never matches; otherwise the first record with exactly that folder name is
// returned.
const ModFolderStatus* recordOf(const SwitchingView& view, const char* folder) {
  if (folder[0] == '\0')
    return nullptr;
  for (int i = 0; i < view.recordCount; ++i)
    if (std::strcmp(view.records[i].folder, folder) == 0)
      return &view.records[i];
  return nullptr;
}

const FolderWish* wishOf(const FolderWish* wishes, int count, const char* folder) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(wishes[i].folder, folder) == 0)
      return &wishes[i];
  return nullptr;
}

// Installed means the Mods folder was found and holds a record for this folder. It starts with the
// game when its library is present and either its enabledTxt flag is set or its mods.txt value is
// 1; a pending wish overrides this until the poll acts on it. Example: library present, no
// enabledTxt, mods.txt 0, pending wish true: the box shows ticked.
void applyStatus(MenuEntry& e, const SwitchingView& view, const ModFolderStatus* record) {
  e.installed = view.modsFolderFound && record != nullptr;
  if (e.installed) {
    e.dllPresent = record->dllPresent;
    e.enabledTxt = record->enabledTxt;
    e.modsTxtValue = record->modsTxtValue;
    e.startWithGame = e.dllPresent && (e.enabledTxt || e.modsTxtValue == 1);
    statusNote(*record, e.statusNote, sizeof e.statusNote);
  }
  // Until the poll has acted on a switch, the box shows what the player asked for.
  if (const FolderWish* pending = wishOf(view.pending, view.pendingCount, e.folder);
      pending != nullptr && e.installed && e.dllPresent)
    e.startWithGame = pending->wanted;
  if (const FolderWish* session = wishOf(view.session, view.sessionCount, e.folder))
    e.switchedOnThisSession = session->wanted;
  e.switchFailed = wishOf(view.failures, view.failureCount, e.folder) != nullptr;
}

// A V1 page is shown as an older build that is running. The version always comes from the slot,
// while the hotkey label and name replace the sibling's defaults only when they are not empty.
void takePage(MenuEntry& e, PageRecord& page) {
  const PageSlot& slot = *page.slot;
  page.used = true;
  e.slot = page.index;
  e.state = slot.kind.load() == PageKind::V1 ? MenuState::RunningOlder : MenuState::Running;
  copyText(e.version, slot.version);
  char label[24];
  hotkeyLabel(slot.hotkey.load(), label, sizeof label);
  if (label[0] != '\0')
    copyText(e.hotkey, label);
  if (slot.name[0] != '\0')
    copyText(e.name, slot.name);
}

// Each known sibling gets an entry even when nothing of it runs, and it claims the first unused
// page with the same id.
void addKnownSibling(MenuEntries& out, const KnownSibling& sibling, PageRecord* pages, int pageCount,
                     const SwitchingView& view) {
  MenuEntry& e = out.items[out.count++];
  e = MenuEntry{};
  copyText(e.id, sibling.id);
  copyText(e.name, sibling.name);
  copyText(e.folder, sibling.folder);
  copyText(e.hotkey, sibling.hotkey);
  e.description = sibling.description;
  e.known = true;
  for (int i = 0; i < pageCount; ++i) {
    if (!pages[i].used && std::strcmp(pages[i].slot->id, sibling.id) == 0) {
      takePage(e, pages[i]);
      break;
    }
  }
  const ModFolderStatus* record = recordOf(view, e.folder);
  applyStatus(e, view, record);
  if (e.slot >= 0)
    return;
  // Without a page: a record that reports the mod loaded marks it switched off and shows the
  // record's version, a present library alone marks it not running, and otherwise the entry keeps
  // its default state. installed is true only with a non-null record, which these reads rely on.
  if (e.installed && record->loaded) {
    e.state = MenuState::SwitchedOff;
    copyText(e.version, record->version);
  } else if (e.installed && record->dllPresent) {
    e.state = MenuState::NotRunning;
  }
}

// Pages that no known sibling claimed are appended after the known ones; a page without a name is
// listed under its id.
void addPage(MenuEntries& out, PageRecord& page, const SwitchingView& view) {
  MenuEntry& e = out.items[out.count++];
  e = MenuEntry{};
  const PageSlot& slot = *page.slot;
  copyText(e.id, slot.id);
  copyText(e.name, slot.name[0] != '\0' ? slot.name : slot.id);
  copyText(e.folder, slot.folder);
  takePage(e, page);
  applyStatus(e, view, recordOf(view, e.folder));
}

// ---- The window ------------------------------------------------------------------------------

void drawListEntry(const MenuEntry& e, int i, int& selected) {
  // Each row is an empty selectable a little over two lines tall, with a state dot, the name and a
  // state line drawn over it by hand; PushID keeps the rows' identical "##mod" labels apart.
  ImGui::PushID(i);
  const float fontSize = ImGui::GetFontSize();
  if (ImGui::Selectable("##mod", selected == i, 0, ImVec2(0, 2.15f * fontSize)))
    selected = i;
  if (ImGui::IsItemHovered() && e.description[0] != '\0')
    ImGui::SetTooltip("%s", e.description);
  const ImVec2 topLeft = ImGui::GetItemRectMin();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float radius = 0.3f * fontSize;
  draw->AddCircleFilled(ImVec2(topLeft.x + radius + 2, topLeft.y + 0.55f * fontSize), radius,
                        ImGui::GetColorU32(stateColour(e.state)));
  const float x = topLeft.x + 2 * radius + 8;
  draw->AddText(ImVec2(x, topLeft.y), ImGui::GetColorU32(ImGuiCol_Text), e.name);
  char line[96];
  std::snprintf(line, sizeof line, "%s%s%s", stateText(e.state), e.version[0] != '\0' ? "  v" : "", e.version);
  draw->AddText(ImVec2(x, topLeft.y + 1.05f * fontSize), ImGui::GetColorU32(ImGuiCol_TextDisabled), line);
  ImGui::PopID();
}

void drawList(const MenuEntries& entries, int& selected) {
  // The list is 13 font heights wide, but never narrower than 180 pixels: at an 18-pixel font that
  // is 234.
  ImGui::BeginChild("mods_list", ImVec2(std::max(180.0f, 13.0f * ImGui::GetFontSize()), 0), true);
  for (int i = 0; i < entries.count; ++i)
    drawListEntry(entries.items[i], i, selected);
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::TextWrapped("Each mod's hotkey opens its page. Esc closes this menu.");
  ImGui::EndChild();
}

void drawHeader(const MenuEntry& e) {
  ImGui::TextColored(stateColour(e.state), "%s", e.name);
  if (e.version[0] != '\0') {
    ImGui::SameLine();
    ImGui::TextDisabled("v%s", e.version);
  }
  ImGui::SameLine();
  char hotkey[48] = "";
  if (e.hotkey[0] != '\0')
    std::snprintf(hotkey, sizeof hotkey, "  |  menu hotkey %s", e.hotkey);
  ImGui::TextDisabled("|  %s%s", stateText(e.state), hotkey);
}

void drawStartSwitch(const MenuEntry& e, const MenuOperations& ops) {
  // The switch appears only for an installed mod with its library present, a folder to name, and a
  // handler to call.
  if (!e.installed || !e.dllPresent || e.folder[0] == '\0' || ops.setStartWithGame == nullptr)
    return;
  bool start = e.startWithGame;
  // The checkbox edits a local copy: the entries are rebuilt from the view each frame, so a click
  // only takes effect through setStartWithGame.
  if (ImGui::Checkbox("Start with the game", &start))
    ops.setStartWithGame(ops.user, e.folder, start);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("On: UE4SS starts this mod when the game starts (creates its enabled.txt).\nOff: it stays "
                      "installed but switched off (removes its enabled.txt and sets its mods.txt line to 0).\nTakes "
                      "effect at the next game start.");
  ImGui::SameLine();
  // Wrapped: a long folder name in the note must not run out of the page.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s  (takes effect at the next game start)", e.statusNote);
  ImGui::PopStyleColor();
  if (e.switchFailed)
    ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.4f, 1.0f),
                       "Could not switch it: enabled.txt or mods.txt in the Mods folder is not writable - both were "
                       "left as they were.");
}

void drawDescription(const MenuEntry& e) {
  if (e.description[0] != '\0')
    ImGui::TextWrapped("%s.", e.description);
  ImGui::Spacing();
}

void drawNotRunning(const MenuEntry& e) {
  drawDescription(e);
  ImGui::TextColored(stateColour(MenuState::NotRunning), "Installed, but not running in this game session.");
  if (e.installed) {
    // Three cases: switched on during this session, meant to start but not running, or switched
    // off.
    if (e.startWithGame && e.switchedOnThisSession)
      ImGui::TextWrapped("Switched on in this game session: UE4SS starts it from the next game start.");
    else if (e.startWithGame)
      ImGui::TextWrapped("UE4SS should have started it - if it did not, its lines in UE4SS.log (next to UE4SS.dll) "
                         "say why.");
    else
      ImGui::TextWrapped("Tick 'Start with the game' above (or add it to mods.txt) and restart the game to use it.");
    ImGui::TextWrapped("Its options appear here as soon as it runs.");
  }
}

void drawNotInstalled(const MenuEntry& e, const MenuEntries& entries) {
  drawDescription(e);
  if (e.installed || e.known)
    ImGui::TextWrapped("Not installed. It comes in the same download: copy its folder %s into %s to use it.",
                       e.folder, entries.modsFolderFound ? entries.modsFolder : "the Mods folder of UE4SS");
}

void drawBody(const MenuEntries& entries, const MenuEntry& e, const MenuOperations& ops) {
  switch (e.state) {
  case MenuState::Running: {
    char id[40];
    std::snprintf(id, sizeof id, "page_%s", e.id);
    // The child's id contains the mod's id, so each page gets its own child window state; the
    // page's scale becomes that window's font scale.
    ImGui::BeginChild(id, ImVec2(0, 0), false);
    const float scale = ops.pageScale != nullptr ? ops.pageScale(ops.user, e.slot) : 1.0f;
    ImGui::SetWindowFontScale(scale);
    if (ops.drawPage != nullptr)
      ops.drawPage(ops.user, e.slot, scale);
    ImGui::EndChild();
    return;
  }
  case MenuState::RunningOlder:
    ImGui::TextWrapped("This mod is running, but it is an older build without a page in this menu: its options open in "
                       "its own window (its hotkey, or the button below). Install the matching version from the same "
                       "download to get its page here.");
    if (ImGui::Button("Open its own window") && ops.openPageWindow != nullptr)
      ops.openPageWindow(ops.user, e.slot);
    return;
  case MenuState::SwitchedOff:
  case MenuState::NotRunning:
    drawNotRunning(e);
    return;
  case MenuState::NotInstalled:
    drawNotInstalled(e, entries);
    return;
  }
}

// ---- The host's side of the operations ---------------------------------------------------------

struct Host {
  // Passed as the operations' user pointer: the overlay, and the overlay scale that page scales
  // are divided by.
  Overlay* o;
  float overlayScale;
};

// A page that left a window open or something pushed must not bring the frame down: Dear ImGui
// stops the process on an unbalanced End. What the page began inside `pageWindow` is ended here.
void endWhatThePageLeftOpen(ImGuiWindow* pageWindow) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Pops windows until the page's own child is current again, never the bottom of the window
  // stack. Each pop first runs the error recovery so the ids and styles the page pushed inside
  // that window are unwound; child windows need EndChild, others End.
  while (g.CurrentWindow != pageWindow && g.CurrentWindowStack.Size > 1) {
    ImGui::ErrorCheckEndWindowRecover(nullptr);
    if ((g.CurrentWindow->Flags & ImGuiWindowFlags_ChildWindow) != 0)
      ImGui::EndChild();
    else
      ImGui::End();
  }
  // One last recovery for what the page pushed in its own child window and did not pop.
  ImGui::ErrorCheckEndWindowRecover(nullptr);
}

bool drawableSlot(const Overlay& o, int slot) {
  // Only active slots of kinds Own and V2 have a body to draw; the index is range-checked because
  // it arrives through the operations table.
  return slot >= 0 && slot < kPageSlots && o.slots[slot].active.load() && o.slots[slot].kind.load() != PageKind::V1;
}

void hostDrawPage(void* user, int slot, float scale) {
  const Host& h = *static_cast<Host*>(user);
  if (!drawableSlot(*h.o, slot))
    return;
  // The child window that drawBody began, which is where the unwinding stops once the page has
  // drawn.
  ImGuiWindow* pageWindow = ImGui::GetCurrentWindow();
  callDrawPage(h.o->slots[slot], *h.o, scale);
  endWhatThePageLeftOpen(pageWindow);
}

float hostPageScale(void* user, int slot) {
  const Host& h = *static_cast<Host*>(user);
  if (slot < 0 || slot >= kPageSlots)
    return 1.0f;
  // The page's last accepted scale relative to the overlay's. Example: a page at 1.5 under an
  // overlay scale of 1.25 draws at 1.2.
  return h.o->slots[slot].scale / h.overlayScale;
}

void hostOpenPageWindow(void* user, int slot) {
  const Host& h = *static_cast<Host*>(user);
  // Only an active version-1 page has its own window to open; any other slot is ignored.
  if (slot >= 0 && slot < kPageSlots && h.o->slots[slot].active.load() && h.o->slots[slot].kind.load() == PageKind::V1)
    h.o->slots[slot].windowOpen.store(true);
}

void hostSetStartWithGame(void*, const char* folder, bool wanted) { setStartWithGame(folder, wanted); }

int entryWithSlot(const MenuEntries& entries, int slot) {
  for (int i = 0; i < entries.count; ++i)
    if (entries.items[i].slot == slot)
      return i;
  return -1;
}

int entryWithId(const MenuEntries& entries, const char* id) {
  // An empty stored id, as before the first menu frame, selects nothing, which lets
  // drawUniversalMenu choose its default.
  if (id[0] == '\0')
    return -1;
  for (int i = 0; i < entries.count; ++i)
    if (std::strcmp(entries.items[i].id, id) == 0)
      return i;
  return -1;
}

// Rebuilt every menu frame into the same storage: the render thread's, under renderLock.
struct MenuScratch {
  SwitchingView view;
  MenuEntries entries;
};
MenuScratch& scratch() {
  static MenuScratch s;
  return s;
}

} // namespace

// Known siblings come first, in the order knownSiblings gives them, then the remaining active
// pages in slot order. out.count restarts at zero, so the previous frame's entries are
// overwritten.
void buildMenuEntries(const Overlay& o, const SwitchingView& view, MenuEntries& out) {
  PageRecord pages[kPageSlots];
  int pageCount = 0;
  for (int i = 0; i < kPageSlots; ++i)
    if (o.slots[i].active.load())
      pages[pageCount++] = PageRecord{&o.slots[i], i, false};
  out.count = 0;
  out.modsFolderFound = view.modsFolderFound;
  copyText(out.modsFolder, view.modsFolder);
  for (const KnownSibling& sibling : knownSiblings())
    addKnownSibling(out, sibling, pages, pageCount, view);
  for (int i = 0; i < pageCount; ++i)
    if (!pages[i].used)
      addPage(out, pages[i], view);
}

void drawUniversalMenu(const MenuEntries& entries, int& selected, bool& open, const MenuOperations& ops) {
  if (entries.count == 0)
    return;
  // An out-of-range selection, such as -1 when the kept id matched nothing, falls back to the
  // first running entry, or to entry 0 when none runs. Example: not installed, running, running
  // gives 1.
  if (selected < 0 || selected >= entries.count) {
    selected = 0;
    for (int i = 0; i < entries.count; ++i) {
      if (entries.items[i].state == MenuState::Running) {
        selected = i;
        break;
      }
    }
  }
  const ImGuiIO& io = ImGui::GetIO();
  // A default for first use only: 1240 by 740 scaled by the global font scale, capped at 94% and
  // 88% of the display and centred by the 0.5 pivot. Example: scale 1 on a 1280 by 720 display
  // gives 1203.2 by 633.6.
  ImGui::SetNextWindowSize(ImVec2(std::min(io.FontGlobalScale * 1240.0f, 0.94f * io.DisplaySize.x),
                                  std::min(io.FontGlobalScale * 740.0f, 0.88f * io.DisplaySize.y)),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  // The text after ### is the window's id, so the visible title can change without the window
  // becoming a new one.
  if (ImGui::Begin("KORVEX MODS  -  EARTH DEFENSE FORCE: WORLD BROTHERS  -  Pellidor###KorvexModsMenu", &open,
                   ImGuiWindowFlags_NoCollapse)) {
    drawList(entries, selected);
    ImGui::SameLine();
    ImGui::BeginChild("mod_page", ImVec2(0, 0), false);
    const MenuEntry& e = entries.items[selected];
    drawHeader(e);
    drawStartSwitch(e, ops);
    ImGui::Separator();
    drawBody(entries, e, ops);
    ImGui::EndChild();
  }
  // End is called whether or not Begin returned true, as Dear ImGui requires.
  ImGui::End();
}

void showUniversalMenu(Overlay& o, float overlayScale) {
  MenuScratch& s = scratch();
  copySwitchingView(s.view);
  buildMenuEntries(o, s.view, s.entries);
  const MenuEntries& entries = s.entries;
  // A hotkey or SetPageOpen asked for a page: its entry becomes the one shown.
  const int requested = o.requestedPage.exchange(-1);
  if (requested >= 0) {
    const int i = entryWithSlot(entries, requested);
    if (i >= 0)
      copyText(o.menuSelection, entries.items[i].id);
  }
  // The selection is kept as an id rather than an index because the list is rebuilt every frame
  // and an entry's position moves as pages come and go.
  int selected = entryWithId(entries, o.menuSelection);
  bool open = true;
  Host host{&o, overlayScale};
  // The operations point at this frame's Host on the stack and are only used during the
  // drawUniversalMenu call below.
  const MenuOperations ops{&hostDrawPage, &hostPageScale, &hostOpenPageWindow, &hostSetStartWithGame, &host};
  drawUniversalMenu(entries, selected, open, ops);
  if (selected >= 0 && selected < entries.count) {
    const MenuEntry& e = entries.items[selected];
    copyText(o.menuSelection, e.id);
    // currentPage names a slot only when the menu really draws that page's body, so showsInMenu in
    // the registry matches nothing for an older build or a mod that is not running.
    o.currentPage.store(e.state == MenuState::Running ? e.slot : -1);
  }
  // The window's close button hides the whole menu.
  if (!open)
    o.menuVisible.store(false);
}

} // namespace rubble::overlay
