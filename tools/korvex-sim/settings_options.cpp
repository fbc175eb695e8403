/*
 * Applies --preset and --set arguments to a settings object, matching names loosely through
 * folded(), which drops spaces, '-' and '_' and lowercases the rest. Each KEY=VALUE is looked up
 * in the settings table by folded key. Its value is accepted as a named Choice item or Key first,
 * otherwise as a number checked against the setting's type and range. The preset is applied before
 * the assignments, which then take effect in order.
 */
#include "tools/korvex-sim/settings_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvex_sim {

namespace {

using rubble::SettingDef;
using rubble::SettingType;

// "Total Annihilation", "total-annihilation" and "TOTAL_ANNIHILATION" are one name.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != ' ' && c != '-' && c != '_')
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// A linear scan that folds both sides for each definition; the first folded match wins.
const SettingDef* findSetting(std::string_view key) {
  for (const SettingDef& def : rubble::settingDefs)
    if (folded(def.key) == folded(key))
      return &def;
  return nullptr;
}

std::string number(float x) {
  char text[32];
  // %g gives short text for range messages: 0.5 prints as "0.5" and 100 as "100".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
  return text;
}

// A finite number that is the whole text.
bool readNumber(std::string_view text, float& out) {
  const std::string copy(text);
  char* end = nullptr;
  const double x = copy.empty() ? 0.0 : std::strtod(copy.c_str(), &end);
  // strtod has to consume the entire text, so "1.5x" and "2 " are rejected, though leading
  // whitespace such as " 2" is skipped. Empty text, infinity and NaN are rejected too.
  if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(x))
    return false;
  out = static_cast<float>(x);
  return true;
}

// A Choice's item text or a Key's name stands for its number.
bool readNamedValue(const SettingDef& def, std::string_view text, float& out) {
  // A Choice's value is its item's position: a match on the third item gives 2. A Key's value is
  // the matching key's code.
  if (def.type == SettingType::Choice) {
    const auto items = rubble::choiceItems(def.index);
    for (std::size_t i = 0; i < items.size(); ++i)
      if (folded(items[i]) == folded(text)) {
        out = static_cast<float>(i);
        return true;
      }
  }
  if (def.type == SettingType::Key)
    for (const rubble::HotkeyChoice& key : rubble::hotkeyChoices())
      if (folded(key.name) == folded(text)) {
        out = static_cast<float>(key.code);
        return true;
      }
  return false;
}

bool checkValue(const SettingDef& def, std::string_view text, float& value, std::string& error) {
  const std::string key = def.key;
  // Named values return before any checks below, so they bypass the integer and range tests.
  if (readNamedValue(def, text, value))
    return true;
  if (!readNumber(text, value)) {
    error = "--set " + key + " takes a number, not '" + std::string(text) + "'";
    return false;
  }
  if (def.type == SettingType::Bool && value != 0.0f && value != 1.0f) {
    error = "--set " + key + " takes 0 or 1, not '" + std::string(text) + "'";
    return false;
  }
  // Int, Choice and Key values must be whole: 3.0 passes but 2.5 is refused. Float is the only
  // type that allows fractions.
  if (def.type != SettingType::Float && value != std::round(value)) {
    error = "--set " + key + " takes a whole number, not '" + std::string(text) + "'";
    return false;
  }
  // Both bounds are inclusive; the message prints the bounds with %g.
  if (value < def.minValue || value > def.maxValue) {
    error = "--set " + key + ": " + std::string(text) + " is out of range (" + number(def.minValue) + " to " +
            number(def.maxValue) + ")";
    return false;
  }
  return true;
}

} // namespace

int presetByName(std::string_view name) {
  const auto items = rubble::choiceItems(static_cast<std::size_t>(rubble::SettingId::Preset));
  // Item 0 is "Custom": what the player tuned by hand, not a preset one can pick.
  for (std::size_t i = 1; i < items.size(); ++i)
    if (folded(items[i]) == folded(name))
      return static_cast<int>(i);
  return -1;
}

const char* presetNames() { return "vanilla+, realistic, cinematic, total-annihilation, performance"; }

bool readAssignment(std::string_view text, std::size_t& index, float& value, std::string& error) {
  const std::size_t equals = text.find('=');
  // The text is split at the first '=', so the value may contain more '='. "=5" is refused here,
  // while "key=" is refused later as a missing number.
  if (equals == std::string_view::npos || equals == 0) {
    error = "--set takes KEY=VALUE, not '" + std::string(text) + "'";
    return false;
  }
  const std::string_view key = text.substr(0, equals);
  const SettingDef* def = findSetting(key);
  if (def == nullptr) {
    error = "--set: unknown setting '" + std::string(key) + "' (the keys of the mod's INI file)";
    return false;
  }
  if (!checkValue(*def, text.substr(equals + 1), value, error))
    return false;
  index = def->index;
  return true;
}

bool applySettingsOptions(rubble::Settings& settings, const std::string& preset, const std::vector<std::string>& sets,
                          std::string& error, bool snapshot) {
  if (!preset.empty()) {
    const int n = presetByName(preset);
    if (n < 0) {
      error = "unknown preset '" + preset + "' (" + presetNames() + ")";
      return false;
    }
    // Applied before any assignment, so a --set always wins over a preset value whatever the
    // argument order was.
    settings.applyPreset(n);
  }
  for (const std::string& assignment : sets) {
    std::size_t index = 0;
    float value = 0;
    // Stops at the first bad assignment; the ones before it have already been applied to
    // `settings`.
    if (!readAssignment(assignment, index, value, error))
      return false;
    settings.set(index, value);
    // An assignment to Preset itself, or any assignment in a snapshot, is not noted as a hand
    // edit.
    if (!snapshot && index != static_cast<std::size_t>(rubble::SettingId::Preset))
      settings.noteEdited(rubble::settingDefs[index]);
  }
  return true;
}

} // namespace korvex_sim
