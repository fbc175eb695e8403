// A sibling mod of the family, as a test build: a separate library with its own Dear ImGui copy and
// its own copy of the overlay, which hosts the universal menu or joins the one that does, with a
// small page of its own. What it is (id, folder, hotkey, which API it offers, how it behaves) comes
// from the build (siblings/CMakeLists.txt).

#include "mod/host/export.h"
#include "mod/host/loader.h"
#include "mod/host/os.h"
#include "overlay/mod_info.h"
#include "overlay/overlay.h"

#include <imgui.h>

#include <atomic>
#include <memory>
#include <string>


namespace {

using namespace rubble;

constexpr overlay::ModInfoRecord kInfo{40, 0, SIBLING_ID, SIBLING_NAME, SIBLING_VERSION, SIBLING_FOLDER};
constexpr char16_t kLogPrefix[] = u"[" SIBLING_LOG_TAG "] ";

void writeLog(void*, int level, const char16_t* text) {
  std::u16string line(kLogPrefix);
  if (text != nullptr)
    line += text;
  line += u'\n';
  (void)host::sendToDefaultDevices(line, level <= 0 ? 4 : 1);
}

void logLine(int level, const char* text) { writeLog(nullptr, level, host::utf8ToUtf16(text).c_str()); }

int hotkey(void*) { return SIBLING_HOTKEY; }

// A few widgets of the kind the real page has, with state that survives frames.
struct PageState {
  bool enabled = true;
  int extra = 24;
  float strength = 0.6f;
};
PageState g_page;
std::atomic<std::uint64_t> g_pageDraws{0};

void drawPage(void*, float) {
  g_pageDraws.fetch_add(1);
  ImGui::TextWrapped("%s %s - a sibling page drawn by its own module in the host's Dear ImGui context.", SIBLING_NAME,
                     SIBLING_VERSION);
  ImGui::Checkbox("Enabled", &g_page.enabled);
  ImGui::SliderInt("Extra invaders", &g_page.extra, 0, 128);
  ImGui::SliderFloat("Strength", &g_page.strength, 0.0f, 1.0f);
}

overlay::OwnPageConfig pageConfig() {
  overlay::OwnPageConfig config = overlay::pageConfigFor(kInfo);
  config.GetHotkey = &hotkey;
  config.DrawPage = &drawPage;
  config.Log = &writeLog;
  return config;
}

class SiblingMod final : public host::ModObject {
public:
  SiblingMod() {
    // A sibling that starts early hosts before the mods the loader initialises later.
    if (SIBLING_STARTS_EARLY)
      start();
  }
  ~SiblingMod() override { overlay::stopOverlay(); }

  void on_unreal_init() override {
    if (!SIBLING_STARTS_EARLY)
      start();
  }

  void on_update() override {
    overlay::overlayTick();
    if (SIBLING_STOPS_AFTER > 0 && started_ > 0 && !stopped_ &&
        host::performanceSeconds() - started_ >= SIBLING_STOPS_AFTER) {
      stopped_ = true;
      logLine(1, "test build: stopping its overlay now");
      overlay::stopOverlay();
    }
  }

private:
  void start() {
    started_ = host::performanceSeconds();
    (void)overlay::startOverlay(pageConfig());
  }

  double started_ = 0;
  bool stopped_ = false;
};

host::LoaderMod* newSibling() {
  static constexpr host::ModDescription description{u"" SIBLING_FOLDER, u"" SIBLING_VERSION,
                                                    u"A sibling mod of the family (test build)", u"Pellidor (Quennet)"};
  return host::newLoaderMod(std::make_unique<SiblingMod>(), description);
}

} // namespace

RUBBLE_EXPORT rubble::host::LoaderMod* start_mod() { return newSibling(); }

RUBBLE_EXPORT void uninstall_mod(rubble::host::LoaderMod* mod) { rubble::host::deleteLoaderMod(mod); }

RUBBLE_EXPORT const rubble::overlay::ModInfoRecord* KorvexMod_GetInfoV1() { return &kInfo; }

RUBBLE_EXPORT const rubble::overlay::OverlayApi* KorvexOverlay_GetApiV1() { return rubble::overlay::overlayApiTable(1); }

#if SIBLING_OFFERS_V2
RUBBLE_EXPORT const rubble::overlay::OverlayApi* KorvexOverlay_GetApiV2() { return rubble::overlay::overlayApiTable(2); }
#endif

// How often this module's page was drawn (tests read it through the module's symbol table).
RUBBLE_EXPORT std::uint64_t KorvexSibling_PageDraws() { return g_pageDraws.load(); }
