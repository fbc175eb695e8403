// The settings file is bytes from outside: whatever it holds, reading it stores only values `set`
// could store, and the file the writer makes of them reads back without a warning and unchanged.
//
// Each input is used twice: as the text of a settings file, and as raw 32-bit values handed to
// `set`, so the writer and reader also meet values no short text spells out.

#include "settings/ini_file.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace rubble;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_ini: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void expectStorable(const Settings& s, const char* when) {
  for (const SettingDef& def : settingDefs) {
    const float value = s.value(def.index);
    if (!(sanitizeSettingValue(def, value) == value))
      fail(when, def.key);
  }
}

// The first line where two texts differ, for the report.
std::string_view firstDifferentLine(std::string_view a, std::string_view b) {
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const std::size_t at = static_cast<std::size_t>(mismatch.first - a.begin());
  const std::size_t start = a.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
  return a.substr(from, a.find('\n', at) - from);
}

// Save, read, save again: the second file is the first (and so reads as the same values).
void expectSaveIsAFixedPoint(const Settings& s) {
  const std::string saved = buildSettingsText(s);
  Settings read;
  SettingsWarnings warnings;
  if (parseSettingsText(saved, read, &warnings) != static_cast<int>(kSettingCount))
    fail("the saved file does not set every value", saved);
  if (warnings.count != 0)
    fail("the saved file reads with a warning", warnings.listed.front());
  expectStorable(read, "the saved file reads as a value set() could not store");

  const std::string savedAgain = buildSettingsText(read);
  if (savedAgain != saved)
    fail("a second save writes another file", firstDifferentLine(saved, savedAgain));
}

void fuzzText(std::string_view text) {
  Settings s;
  SettingsWarnings warnings;
  const int applied = parseSettingsText(text, s, &warnings);
  const auto assignments = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
  if (applied < 0 || static_cast<std::size_t>(applied) + warnings.count > assignments)
    fail("more values and warnings than lines with '='", std::to_string(applied));
  if (warnings.listed.size() > SettingsWarnings::kMaxListed || warnings.listed.size() > warnings.count)
    fail("warning list out of bounds", std::to_string(warnings.listed.size()));
  expectStorable(s, "the text stored a value set() could not store");
  expectSaveIsAFixedPoint(s);
}

void fuzzValues(const std::uint8_t* data, std::size_t size) {
  Settings s;
  for (std::size_t i = 0; i < kSettingCount && (i + 1) * sizeof(float) <= size; ++i) {
    float value;
    std::memcpy(&value, data + i * sizeof(float), sizeof value);
    s.set(i, value);
  }
  expectStorable(s, "set() stored a value it could not store");
  expectSaveIsAFixedPoint(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzText(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzValues(data, size);
  return 0;
}
