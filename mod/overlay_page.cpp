#include "mod/overlay_page.h"

#include "core/log.h"
#include "core/mod_status.h"
#include "overlay/mod_info.h"
#include "overlay/overlay.h"
#include "settings/settings.h"
#include "ui/mod_page.h"

#include <atomic>
#include <cmath>

namespace rubble {

namespace {

std::atomic<bool> g_startVisibleDone{false};
std::atomic<bool> g_pageShown{false};

int menuHotkey(void*) { return static_cast<int>(std::lround(settings().value(SettingId::MenuHotkey))); }

float uiScale(void*) { return settings().value(SettingId::UiScale); }

void drawPage(void*, float) { ui::drawModPage(/*inLoaderTab=*/false); }

// The overlay draws frames for the mod: it is alive, and the page opens once by itself when the
// player wants the menu at start.
void onOverlayFrame(void*, float) {
  modStatus().overlayAlive.store(true);
  if (!g_startVisibleDone.exchange(true) && settings().on(SettingId::MenuStartVisible))
    overlay::setOwnPageOpen(true);
  g_pageShown.store(overlay::isOwnPageOpen());
}

void writeLog(void*, int level, const char16_t* text) { log(level, text != nullptr ? std::u16string_view(text) : u""); }

constexpr ui::OverlayQueries kOverlayQueries{&overlay::isOverlayPresenting, &overlay::overlayStatusText,
                                             &overlay::listOtherMenus};

} // namespace

void connectModPageToOverlay() { ui::setOverlayQueries(&kOverlayQueries); }

overlay::OwnPageConfig voxelPageConfig() {
  overlay::OwnPageConfig config = overlay::pageConfigFor(overlay::ownModInfo());
  config.GetHotkey = &menuHotkey;
  config.GetUiScale = &uiScale;
  // The stats HUD and the notices have no drawing yet: no frames wanted, nothing drawn.
  config.WantsFrame = nullptr;
  config.DrawHud = nullptr;
  config.DrawPage = &drawPage;
  config.OnOverlayFrame = &onOverlayFrame;
  config.Log = &writeLog;
  return config;
}

bool pageShownInOverlay() { return g_pageShown.load(); }

} // namespace rubble
