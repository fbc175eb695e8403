/*
 * Draws one section of the settings table as Dear ImGui widgets, each followed by a hover tooltip
 * with its description, default or range, and INI location. drawSectionSettings walks settingDefs
 * in order and hands each matching entry to drawWidget, which reads the stored float from
 * settings(), shows a widget chosen by SettingType, and writes any change back with set. A true
 * result from drawWidget leads to noteEdited; key picks return false and call bumpRevision
 * themselves. drawTooltip must run right after the widget, because it tests whether the last
 * submitted item is hovered.
 */
#include "ui/setting_widgets.h"

#include "settings/settings.h"

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace rubble::ui {

namespace {

// A key's name for a combo preview or a tooltip line; codes without one show as "VK 0x41".
struct KeyText {
  // Fixed size, so snprintf truncates any key name longer than 23 characters.
  char text[24];
};
KeyText keyText(int code) {
  KeyText k{};
  if (const std::optional<std::string_view> name = keyName(code))
    std::snprintf(k.text, sizeof k.text, "%.*s", static_cast<int>(name->size()), name->data());
  else
    std::snprintf(k.text, sizeof k.text, "VK 0x%02X", code & 0xFF);
  return k;
}

int rounded(float v) { return static_cast<int>(std::lround(v)); }

void drawDefaultLine(const SettingDef& def) {
  switch (def.type) {
  case SettingType::Bool:
    ImGui::Text("Default: %s", def.defaultValue >= 0.5f ? "On" : "Off");
    break;
  case SettingType::Int:
    ImGui::Text("Range %d - %d, default %d", rounded(def.minValue), rounded(def.maxValue), rounded(def.defaultValue));
    break;
  case SettingType::Float:
    ImGui::Text("Range %.2f - %.2f, default %.2f", def.minValue, def.maxValue, def.defaultValue);
    break;
  case SettingType::Choice: {
    const auto items = choiceItems(def.index);
    const int d = rounded(def.defaultValue);
    // A default outside the choice list shows "?" rather than indexing past the end.
    ImGui::Text("Default: %s", d >= 0 && d < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(d)] : "?");
    break;
  }
  case SettingType::Key:
    ImGui::Text("Default: %s", keyText(rounded(def.defaultValue)).text);
    break;
  }
}

void drawTooltip(const SettingDef& def) {
  if (!ImGui::IsItemHovered())
    return;
  ImGui::BeginTooltip();
  // Wraps at 30 font heights, so a 13-pixel font wraps at 390 pixels.
  ImGui::PushTextWrapPos(30.0f * ImGui::GetFontSize());
  ImGui::TextUnformatted(def.tooltip);
  ImGui::Separator();
  drawDefaultLine(def);
  ImGui::Text("INI: [%s] %s", def.section, def.key);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The widget of one setting; true when the player changed it through a Bool, Int, Float or Choice
// widget (a key choice counts its own revision step and is no tuning value).
bool drawWidget(const SettingDef& def) {
  Settings& s = settings();
  const float value = s.value(def.index);
  switch (def.type) {
  case SettingType::Bool: {
    // A Bool is on when the stored value is at least 0.5.
    bool on = value >= 0.5f;
    if (!ImGui::Checkbox(def.label, &on))
      return false;
    s.set(def.index, on ? 1.0f : 0.0f);
    return true;
  }
  case SettingType::Int: {
    int v = rounded(value);
    if (!ImGui::SliderInt(def.label, &v, rounded(def.minValue), rounded(def.maxValue), "%d"))
      return false;
    s.set(def.index, static_cast<float>(v));
    return true;
  }
  case SettingType::Float: {
    float v = value;
    if (!ImGui::SliderFloat(def.label, &v, def.minValue, def.maxValue, sliderFormat(def.minValue, def.maxValue)))
      return false;
    s.set(def.index, v);
    return true;
  }
  case SettingType::Choice: {
    const auto items = choiceItems(def.index);
    const int current = rounded(value);
    // A stored value outside the list previews as "?", and no entry is then marked selected.
    const char* preview = current >= 0 && current < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(current)] : "?";
    int chosen = -1;
    if (ImGui::BeginCombo(def.label, preview)) {
      for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (ImGui::Selectable(items[static_cast<std::size_t>(i)], i == current))
          chosen = i;
        if (i == current)
          ImGui::SetItemDefaultFocus();
      }
      ImGui::EndCombo();
    }
    // Closing the combo without a pick, or picking the current entry, changes nothing and reports
    // no edit.
    if (chosen < 0 || chosen == current)
      return false;
    // Custom has no values: picking it only records the choice and keeps every tuned value.
    if (def.index == static_cast<std::size_t>(SettingId::Preset) && chosen != 0)
      s.applyPreset(chosen);
    else
      s.set(def.index, static_cast<float>(chosen));
    return true;
  }
  case SettingType::Key: {
    const int current = rounded(value);
    if (ImGui::BeginCombo(def.label, keyText(current).text)) {
      for (const HotkeyChoice& key : hotkeyChoices()) {
        // Picking the key already bound writes nothing and leaves the revision unchanged.
        if (ImGui::Selectable(key.name, key.code == current) && key.code != current) {
          s.set(def.index, static_cast<float>(key.code));
          s.bumpRevision();
        }
      }
      ImGui::EndCombo();
    }
    // Always false, so drawSectionSettings never calls noteEdited for a key setting.
    return false;
  }
  }
  return false;
}

} // namespace

const char* sliderFormat(float minValue, float maxValue) {
  const float span = maxValue - minValue;
  // A range of 0 to 1 gives "%.3f", 0 to 5 gives "%.2f", and 0 to 100 gives "%.1f".
  if (span <= 1.0f)
    return "%.3f";
  return span <= 10.0f ? "%.2f" : "%.1f";
}

void drawSectionSettings(const char* section) {
  for (const SettingDef& def : settingDefs) {
    if (std::strcmp(def.section, section) != 0)
      continue;
    // Scoping each widget by its setting index keeps the ImGui IDs distinct even when two settings
    // share a label.
    ImGui::PushID(static_cast<int>(def.index));
    if (drawWidget(def))
      settings().noteEdited(def);
    drawTooltip(def);
    ImGui::PopID();
  }
}

} // namespace rubble::ui
