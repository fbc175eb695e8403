#pragma once
// The universal menu: the one window, drawn by the host while the menu is visible, in which the
// player finds every mod of the family - a list of the known siblings and of every registered page
// with their state and version, and the selected mod's page drawn by the module that owns it, or,
// for a mod that does not run, why and how to change that.

#include "overlay/mod_switching.h"
#include "overlay/overlay_state.h"

#include <cstdint>

namespace rubble::overlay {

enum class MenuState : std::uint8_t {
  Running = 0,        // has a page in the menu
  RunningOlder = 1,   // an older build: its page opens in its own window
  SwitchedOff = 2,    // installed and loaded, but without a page
  NotRunning = 3,     // installed, not running
  NotInstalled = 4,
};

// One line of the list.
struct MenuEntry {
  char id[32] = {};
  char name[64] = {};
  char version[24] = {};
  char folder[96] = {};
  char hotkey[24] = {};
  const char* description = ""; // static text
  MenuState state = MenuState::NotInstalled;
  int slot = -1;
  bool known = false;     // one of the seven siblings of the family
  bool installed = false; // a status record exists and the Mods folder is known
  bool dllPresent = false;
  bool enabledTxt = false;
  std::uint8_t modsTxtValue = 255;
  bool startWithGame = false;
  bool switchedOnThisSession = false;
  bool switchFailed = false; // the files refused the player's last switch of this mod
  char statusNote[192] = {};
};

constexpr int kMaxMenuEntries = 7 + kPageSlots;

struct MenuEntries {
  int count = 0;
  MenuEntry items[kMaxMenuEntries];
  bool modsFolderFound = false;
  char modsFolder[1600] = {};
};

// Builds the list from the active page slots and the published switching state: the seven known
// siblings in table order, then every page no sibling took, in slot order. Under registryLock.
void buildMenuEntries(const Overlay& o, const SwitchingView& view, MenuEntries& out);

// What the menu asks of its host.
struct MenuOperations {
  void (*drawPage)(void* user, int slot, float scale) = nullptr;
  float (*pageScale)(void* user, int slot) = nullptr;
  void (*openPageWindow)(void* user, int slot) = nullptr;
  void (*setStartWithGame)(void* user, const char* folder, bool wanted) = nullptr;
  void* user = nullptr;
};

// Draws the window for `entries`. `selected` is the entry shown (fixed up when out of range),
// `open` is cleared when the player closes the window. Inside the host's Dear ImGui frame.
void drawUniversalMenu(const MenuEntries& entries, int& selected, bool& open, const MenuOperations& ops);

// The overlay frame's part: builds the entries, follows a page request, draws the window, keeps the
// selection and `currentPage`, and hides the menu when it was closed. Render thread, under
// registryLock and renderLock, with the overlay's context current.
void showUniversalMenu(Overlay& o, float overlayScale);

} // namespace rubble::overlay
