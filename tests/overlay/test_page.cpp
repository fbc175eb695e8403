/*
 * Supplies the test program's own overlay page. Each callback casts its user pointer back to a
 * TestPage, then counts the call or records the value it was handed, and the tests read those
 * atomics afterwards. config() wires these callbacks and `this` into an OwnPageConfig.
 * resetOverlayState() stops the process-wide overlay and clears its slots and menu fields, so
 * every test starts with no pages and no menu.
 */
#include "tests/overlay/test_page.h"

#include "mod/host/os.h"
#include "overlay/overlay.h"
#include "overlay/mod_switching.h"
#include "overlay/page_registry.h"

#include <imgui.h>

#include <stdexcept>

namespace rubble::test {

namespace {

// Turns the userData from config() back into the TestPage, so that page must outlive the overlay's
// use of the config.
TestPage& page(void* user) { return *static_cast<TestPage*>(user); }

int getHotkey(void* user) { return page(user).hotkey.load(); }
float getUiScale(void* user) { return page(user).scale.load(); }
bool askWantsFrame(void* user) { return page(user).wantsFrame.load(); }

// Records the FontGlobalScale of the ImGui context that is current while the HUD draws; the scale
// tests read it back.
void drawHud(void* user, float, float, float ratio) {
  page(user).hudDraws.fetch_add(1);
  page(user).lastHudRatio.store(ratio);
  page(user).lastFontGlobalScale.store(ImGui::GetIO().FontGlobalScale);
}

// Throws before counting, so failed frames do not add to pageDraws. With leaveThingsOpen it pushes
// a colour and begins a group, a child and a window, and never ends any of them.
void drawPage(void* user, float) {
  if (page(user).throwInDrawPage.load())
    throw std::runtime_error("page failed");
  page(user).pageDraws.fetch_add(1);
  if (page(user).leaveThingsOpen.load()) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
    ImGui::BeginGroup();
    ImGui::BeginChild("left open");
    ImGui::Begin("A stray window");
  }
  ImGui::TextUnformatted("A test page");
  // Static, so all TestPages share this one checkbox value.
  static bool on = true;
  ImGui::Checkbox("A switch", &on);
}

void onOverlayFrame(void* user, float elapsedMs) {
  page(user).overlayFrames.fetch_add(1);
  page(user).lastElapsedMs.store(elapsedMs);
}

void onPresent(void* user, host::SwapChain*) { page(user).presents.fetch_add(1); }
void onResize(void* user, host::SwapChain*) { page(user).resizes.fetch_add(1); }

// Log lines may arrive on the presenting thread while a test reads them, hence the lock. A null
// text is recorded as an empty line.
void writeLog(void* user, int, const char16_t* text) {
  std::lock_guard guard(page(user).lock);
  page(user).logLines.push_back(host::utf16ToUtf8(text != nullptr ? text : u""));
}

} // namespace

// The id, name and other texts are stored as pointers. userData is `this`, so every callback acts
// on the page whose config this is.
overlay::OwnPageConfig TestPage::config(const char* id, const char* name) {
  overlay::OwnPageConfig c{};
  c.id = id;
  c.name = name;
  c.version = "9.9.9";
  c.folder = "KorvexTestFolder";
  c.GetHotkey = &getHotkey;
  c.GetUiScale = &getUiScale;
  c.WantsFrame = &askWantsFrame;
  c.DrawHud = &drawHud;
  c.DrawPage = &drawPage;
  c.OnOverlayFrame = &onOverlayFrame;
  c.Log = &writeLog;
  c.OnPresent = &onPresent;
  c.OnResizeBuffers = &onResize;
  c.userData = this;
  return c;
}

// Stops the overlay first, then clears the slots and the menu. -1 in currentPage and requestedPage
// means no page, and logUsable is left false.
void resetOverlayState() {
  overlay::stopOverlay();
  overlay::Overlay& o = overlay::overlay();
  overlay::clearAllSlots(o);
  o.menuVisible.store(false);
  o.currentPage.store(-1);
  o.requestedPage.store(-1);
  o.menuSelection[0] = '\0';
  overlay::resetModSwitching();
  o.logUsable.store(false);
}

} // namespace rubble::test
