#include "ui/hud.h"

#include "core/mod_status.h"
#include "mod/host/os.h"
#include "settings/settings.h"
#include "ui/hud_projection.h"
#include "ui/hud_texts.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <mutex>
#include <vector>

namespace rubble::ui {

namespace {

// A status older than this is stale: the game is loading or paused, its numbers and labels no
// longer describe the picture.
constexpr double kStaleStatusSeconds = 1.0;

// What the HUD takes out of ModStatus each frame. One per drawing thread, kept warm so a frame
// copies into capacity it already has.
struct HudCopy {
  DestructionStats stats;
  CameraBlock camera;
  double publishedAt = 0;
  std::vector<IntegrityLabel> labels;
  StatsLines lines;
  char labelText[kHudTextCapacity];
  HudCopy() { labels.reserve(kMaxIntegrityLabels); }
};

HudCopy& hudCopy() {
  thread_local HudCopy copy;
  return copy;
}

ImVec2 textSize(ImFont* font, float size, const char* begin, const char* end = nullptr) {
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
}

// Drops the expired notices and draws the rest, oldest on top. The texts are drawn under the lock
// so a notice posted meanwhile can neither tear one nor free it under the draw.
void drawNotices(ImDrawList* list, ImFont* font, float fontSize, float width, float height, double now) {
  ModStatus& status = modStatus();
  std::lock_guard guard(status.lock);
  while (!status.notices.empty() && now > status.notices.front().expiresAt)
    status.notices.pop_front();
  float y = 0.4f * height;
  for (const Notice& notice : status.notices) {
    const char* begin = notice.text.data();
    const char* end = begin + notice.text.size();
    const ImVec2 size = textSize(font, fontSize, begin, end);
    const float x = width - size.x - 1.5f * fontSize;
    list->AddRectFilled(ImVec2(x - 8, y - 4), ImVec2(width - 0.8f * fontSize, y + size.y + 4), kNoticeBoxColour, 4);
    list->AddText(font, fontSize, ImVec2(x, y), kNoticeTextColour, begin, end);
    y += size.y + 12;
  }
}

// Copies what the panel and the labels need; the labels only when they are to be drawn.
void copyStatus(HudCopy& copy, bool withLabels) {
  ModStatus& status = modStatus();
  std::lock_guard guard(status.lock);
  copy.stats = status.stats;
  copy.camera = status.camera;
  copy.publishedAt = status.statsPublishedAt;
  const std::size_t count = withLabels ? std::min(status.labels.size(), kMaxIntegrityLabels) : 0;
  copy.labels.assign(status.labels.begin(), status.labels.begin() + static_cast<std::ptrdiff_t>(count));
}

void drawStatsPanel(ImDrawList* list, ImFont* font, float fontSize, float height, HudCopy& copy) {
  formatStatsLines(copy.stats, copy.lines);
  float widest = 0;
  for (const char* line : copy.lines.text)
    widest = std::max(widest, textSize(font, fontSize, line).x);
  const float top = 0.3f * height, step = 1.2f * fontSize;
  list->AddRectFilled(ImVec2(fontSize - 8, top - 6),
                      ImVec2(fontSize + widest + 8, top + static_cast<float>(kStatsLineCount) * step + 4),
                      kPanelBoxColour, 5);
  for (std::size_t i = 0; i < kStatsLineCount; ++i)
    list->AddText(font, fontSize, ImVec2(fontSize, top + static_cast<float>(i) * step),
                  i == 0 ? kPanelTitleColour : kPanelLineColour, copy.lines.text[i]);
}

void drawLabels(ImDrawList* list, ImFont* font, float fontSize, float width, float height, HudCopy& copy) {
  const HudView view = makeHudView(copy.camera, width, height);
  for (const IntegrityLabel& label : copy.labels) {
    ScreenPoint at;
    if (!projectToScreen(view, label.x, label.y, label.z, at) || !nearDisplay(view, at))
      continue;
    const std::uint32_t colour = formatLabel(label, copy.labelText);
    const ImVec2 size = textSize(font, fontSize, copy.labelText);
    const ImVec2 corner(at.x - size.x / 2, at.y - size.y / 2);
    list->AddRectFilled(ImVec2(corner.x - 6, corner.y - 3), ImVec2(corner.x + size.x + 6, corner.y + size.y + 3),
                        kLabelBoxColour, 4);
    list->AddText(font, fontSize, corner, colour, copy.labelText);
  }
}

} // namespace

void drawHud(float width, float height, float scaleRatio) {
  if (!(width > 0 && height > 0))
    return;
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  ImFont* font = ImGui::GetFont();
  const float fontSize = scaleRatio * ImGui::GetFontSize();
  const double now = host::performanceSeconds();
  drawNotices(list, font, fontSize, width, height, now);

  const Settings& s = settings();
  if (!s.on(SettingId::Enabled))
    return;
  HudCopy& copy = hudCopy();
  const bool labelsOn = s.on(SettingId::HudIntegrity);
  copyStatus(copy, labelsOn);
  if (copy.publishedAt <= 0 || now - copy.publishedAt > kStaleStatusSeconds)
    return;
  if (s.on(SettingId::HudStats))
    drawStatsPanel(list, font, fontSize, height, copy);
  if (labelsOn && copy.camera.valid && !copy.labels.empty())
    drawLabels(list, font, fontSize, width, height, copy);
}

bool hudWantsFrames() {
  ModStatus& status = modStatus();
  const Settings& s = settings();
  std::lock_guard guard(status.lock);
  if (!status.notices.empty())
    return true;
  if (!s.on(SettingId::Enabled))
    return false;
  return s.on(SettingId::HudStats) || (s.on(SettingId::HudIntegrity) && !status.labels.empty());
}

} // namespace rubble::ui
