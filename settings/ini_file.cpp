#include "settings/ini_file.h"

#include "mod/host/os.h"
#include "core/log.h"
#include "core/mod_status.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace rubble {

namespace {

// Whitespace at either end of a line; a line may also start with the bytes of a UTF-8 byte order
// mark, which editors on Windows like to put before the first line.
constexpr std::string_view kTrailingSpace = " \t\r\n";
constexpr std::string_view kLeadingSpace = " \t\r\n\xEF\xBB\xBF";

// Floats of this magnitude or more round to infinity when narrowed to 32 bits (half an ulp above
// the largest float, where round-to-even goes up).
constexpr long double kFloatOverflow = static_cast<long double>(std::numeric_limits<float>::max()) + 0x1p103L;

// Set while the file that start-up could not read is still the one on disk: it may hold the
// player's settings while memory holds the defaults, so an automatic save would lose them. Only the
// player's own save or a reload that reads the file ends it. Guarded by the file lock.
bool unreadFileKept = false;

constexpr std::string_view kUnreadFileNote =
    "The settings file could not be read when the game started, so the defaults are in use and "
    "auto-save leaves the file alone. \"Save settings now\" replaces it with the values shown here; "
    "\"Reload settings from file\" tries to read it again.";

// Under the file lock, which comes before the status lock.
void keepUnreadFile(bool keep) {
  unreadFileKept = keep;
  ModStatus& status = modStatus();
  std::lock_guard statusGuard(status.lock);
  status.settingsFileNote = keep ? std::string(kUnreadFileNote) : std::string();
}

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kLeadingSpace);
  if (first == std::string_view::npos)
    return {};
  return s.substr(first, s.find_last_not_of(kTrailingSpace) - first + 1);
}

std::string ruleLine() { return "; " + std::string(80, '=') + "\n"; }

void appendNumber(std::string& out, SettingType type, float x) {
  char buf[64];
  std::size_t n = 0;
  if (type == SettingType::Float) {
    // Not printf: the host may have switched the C locale to one with a decimal comma.
    n = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 4).ptr - buf);
  } else {
    const long rounded = std::lround(x);
    const int written = type == SettingType::Key ? std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(rounded))
                                                 : std::snprintf(buf, sizeof buf, "%d", static_cast<int>(rounded));
    n = written > 0 ? static_cast<std::size_t>(written) : 0;
  }
  out.append(buf, n);
}

void appendRangeSuffix(std::string& out, const SettingDef& def) {
  switch (def.type) {
  case SettingType::Choice: {
    out += "  (";
    const auto items = choiceItems(def.index);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0)
        out += ", ";
      out += std::to_string(i);
      out += " = ";
      out += items[i];
    }
    out += ")";
    break;
  }
  case SettingType::Bool: out += "  (0 = off, 1 = on)"; break;
  case SettingType::Key: out += "  (Windows virtual-key code, 0x75 = F6)"; break;
  default: break;
  }
}

void appendSetting(std::string& out, const SettingDef& def, float value) {
  out += "; ";
  out += def.label;
  out += " - ";
  out += def.tooltip;
  out += "\n;   range ";
  appendNumber(out, def.type, def.minValue);
  out += " .. ";
  appendNumber(out, def.type, def.maxValue);
  out += ", default ";
  appendNumber(out, def.type, def.defaultValue);
  appendRangeSuffix(out, def);
  out += "\n";
  out += def.key;
  out += " = ";
  appendNumber(out, def.type, value);
  out += "\n";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<float> parseHex(std::string_view digits) {
  std::uint64_t value = 0;
  std::size_t count = 0;
  for (char c : digits) {
    const int d = hexDigit(c);
    if (d < 0)
      break;
    // Saturate rather than wrap: a huge code must clamp to the top of the range, not to anything.
    value = value > (std::numeric_limits<std::uint64_t>::max() >> 4) ? std::numeric_limits<std::uint64_t>::max()
                                                                     : value * 16 + static_cast<unsigned>(d);
    ++count;
  }
  if (count == 0)
    return std::nullopt;
  return static_cast<float>(value);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number starts with a digit, or a point before a digit, after at most one sign.
bool startsLikeDecimal(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    text.remove_prefix(1);
  if (text.empty())
    return false;
  return isDigit(text[0]) || (text.size() >= 2 && text[0] == '.' && isDigit(text[1]));
}

// The longest decimal prefix, read the same whatever the C locale says the decimal point is.
std::optional<float> parseDecimal(std::string_view text) {
  // Anything else is a bad value before the library sees it: its long double reader measures a value
  // that starts like "inf" or "nan" with strlen, which runs past the end of the view and, in a file,
  // to the end of the whole file for every such line.
  if (!startsLikeDecimal(text))
    return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') // the library takes only a minus
    ++first;
  long double value = 0;
  if (std::from_chars(first, last, value).ec != std::errc())
    return std::nullopt;
  if (!std::isfinite(value) || std::fabs(value) >= kFloatOverflow)
    return std::nullopt;
  return static_cast<float>(value);
}

std::optional<float> parseValue(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parseHex(text.substr(2));
  return parseDecimal(text);
}

const SettingDef* findSetting(std::string_view section, std::string_view key) {
  for (const SettingDef& def : settingDefs)
    if (key == def.key && section == def.section)
      return &def;
  return nullptr;
}

void addWarning(SettingsWarnings* warnings, std::string_view section, std::string_view key, std::string_view suffix) {
  if (warnings == nullptr)
    return;
  if (++warnings->count > SettingsWarnings::kMaxListed)
    return;
  std::string text;
  text.reserve(section.size() + key.size() + suffix.size() + 1);
  text.append(section).append(".").append(key).append(suffix);
  warnings->listed.push_back(std::move(text));
}

// Reads and applies the file under the file lock; the number of values applied, or none when the
// file could not be read.
std::optional<int> loadFile(const std::filesystem::path& path, SettingsWarnings* warnings) {
  std::lock_guard fileGuard(settingsFileLock());
  std::string text;
  if (path.empty() || !host::readWholeFile(path, text, kMaxSettingsFileBytes))
    return std::nullopt;
  // What the file held is in memory now, so saving it again loses nothing.
  if (unreadFileKept)
    keepUnreadFile(false);
  return parseSettingsText(text, settings(), warnings);
}

// Writes the current values through the temporary file; under the file lock.
bool writeFileLocked() {
  const std::filesystem::path path = settingsPathCopy();
  if (path.empty())
    return false;
  const std::string text = buildSettingsText(settings());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (host::writeWholeFile(temporary, text) && host::replaceFileWriteThrough(temporary, path))
    return true;
  // The INI file itself is untouched; a temporary file that could not take its place is only litter.
  (void)host::deleteFile(temporary);
  return false;
}

// False only when writing failed. While the file start-up could not read is kept, nothing is
// written and the mod page says why.
bool autoSaveFile() {
  std::lock_guard fileGuard(settingsFileLock());
  return unreadFileKept || writeFileLocked();
}

// The log lists a hundred at most: a corrupt file could otherwise write millions of lines at start-up.
void logWarnings(const SettingsWarnings& warnings) {
  for (const std::string& warning : warnings.listed)
    log(1, "unknown setting ignored: " + warning);
  if (warnings.count > warnings.listed.size())
    log(1, std::to_string(warnings.count - warnings.listed.size()) + " more unknown settings or bad values ignored (not listed)");
}

} // namespace

std::filesystem::path settingsFilePath(const std::filesystem::path& modFolder) { return modFolder / kSettingsFileName; }

std::string buildSettingsText(const Settings& s) {
  std::string out;
  out.reserve(16 * 1024);
  out += ruleLine();
  out += "; KorvexZIZErezoVuzazivoRudidEzevezidivi - EARTH DEFENSE FORCE: WORLD BROTHERS voxel destruction overhaul\n";
  out += "\n";
  out += "; Every value can also be changed live in the in-game menu (default hotkey F6).\n";
  out += "; Values outside the documented range are clamped automatically when loaded.\n";
  out += ruleLine();
  const char* section = nullptr;
  for (const SettingDef& def : settingDefs) {
    if (section == nullptr || std::strcmp(section, def.section) != 0) {
      section = def.section;
      out += "\n[";
      out += section;
      out += "]\n";
    }
    appendSetting(out, def, s.value(def.index));
  }
  return out;
}

int parseSettingsText(std::string_view text, Settings& s, SettingsWarnings* warnings) {
  int applied = 0;
  std::string_view section;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;

    if (line.empty() || line.front() == '#' || line.front() == ';')
      continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      continue;
    const std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    if (const std::size_t comment = value.find(';'); comment != std::string_view::npos)
      value = trim(value.substr(0, comment));

    const std::optional<float> number = parseValue(value);
    if (!number) {
      addWarning(warnings, section, key, " (bad value)");
      continue;
    }
    const SettingDef* def = findSetting(section, key);
    if (def == nullptr) {
      addWarning(warnings, section, key, "");
      continue;
    }
    s.set(def->index, *number);
    ++applied;
  }
  s.bumpRevision();
  return applied;
}

bool saveSettings() {
  std::lock_guard fileGuard(settingsFileLock());
  if (!writeFileLocked())
    return false;
  // Asked for by the player: this replaces even the file start-up could not read.
  if (unreadFileKept)
    keepUnreadFile(false);
  return true;
}

bool reloadSettings() { return loadFile(settingsPathCopy(), nullptr).has_value(); }

void loadSettingsAtStartup(const std::filesystem::path& modFolder) {
  const std::filesystem::path path = settingsFilePath(modFolder);
  {
    ModStatus& status = modStatus();
    std::lock_guard statusGuard(status.lock);
    status.settingsPath = path;
  }

  SettingsWarnings warnings;
  if (const std::optional<int> applied = loadFile(path, &warnings)) {
    log(1, "settings loaded (" + std::to_string(*applied) + " values) from " + path.string());
    logWarnings(warnings);
  } else {
    Settings& s = settings();
    s.applyPreset(s.integer(SettingId::Preset));
    // A file that is there but cannot be read (locked, unreadable, oversized) may still hold the
    // player's settings: only a missing file is replaced by the defaults, and the auto-save keeps
    // off the other until the player saves or it reads.
    if (host::pathExists(path)) {
      {
        std::lock_guard fileGuard(settingsFileLock());
        keepUnreadFile(true);
      }
      log(0, "could not read the settings file " + path.string() +
                 " - the defaults are used and the file is left as it is (no auto-save until it is saved or"
                 " reloaded from the menu)");
    } else if (saveSettings()) {
      log(1, "created default settings file " + path.string());
    }
  }

  AutoSaveState& state = autoSaveState();
  state.lastRevision = settings().revision();
  state.savedRevision = state.lastRevision;
  state.armed = true;
}

void autoSaveTick(double now) {
  AutoSaveState& state = autoSaveState();
  if (!state.armed)
    return;
  const std::uint32_t revision = settings().revision();
  if (revision != state.lastRevision) {
    state.lastRevision = revision;
    state.lastRevisionChange = now;
  }
  if (!settings().on(SettingId::AutoSave) || state.lastRevision == state.savedRevision ||
      now - state.lastRevisionChange <= 1.0)
    return;
  // Marked saved before trying: a failed save is not retried every frame, the next change tries again.
  state.savedRevision = state.lastRevision;
  if (!autoSaveFile())
    log(0, "could not save the settings file");
}

std::mutex& settingsFileLock() {
  static std::mutex lock;
  return lock;
}

AutoSaveState& autoSaveState() {
  static AutoSaveState state;
  return state;
}

} // namespace rubble
