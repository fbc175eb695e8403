#include "core/log.h"

#include "mod/host/loader.h"
#include "mod/host/os.h"
#include "settings/settings.h"

#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>

namespace rubble {

namespace {

constexpr std::u16string_view kPrefix = u"[KorvexVoxel] ";
constexpr size_t kMaxOnceKeys = 4096;

int levelFilter() { return static_cast<int>(std::lround(settings().value(SettingId::LogLevel))); }

// Looked up by view, so that a key already seen costs no copy: repeating errors call logOnce on
// every frame.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view key) const { return std::hash<std::u16string_view>{}(key); }
};
using KeySet = std::unordered_set<std::u16string, KeyHash, std::equal_to<>>;

KeySet& onceKeys() {
  static KeySet keys;
  return keys;
}

// True the first time `key` is seen, while the set still has room.
bool firstSighting(std::u16string_view key) {
  KeySet& keys = onceKeys();
  if (keys.size() > kMaxOnceKeys || keys.find(key) != keys.end())
    return false;
  keys.emplace(key);
  return true;
}

} // namespace

int hostLevelFor(int level) {
  if (level <= 0)
    return 4;
  return level == 1 ? 1 : 2;
}

// A line that cannot be written (no output device, a device that throws, no memory for the line)
// is dropped: the log is called from inside the engine's hooks and our detours, where nothing may
// throw, and there is nowhere else to report it.
void log(int level, std::u16string_view text) noexcept {
  if (level > levelFilter())
    return;
  try {
    std::u16string line;
    line.reserve(kPrefix.size() + text.size() + 1);
    line.append(kPrefix).append(text).push_back(u'\n');
    (void)host::sendToDefaultDevices(line, hostLevelFor(level));
  } catch (...) {
  }
}

void log(int level, std::string_view utf8) noexcept {
  if (level > levelFilter())
    return;
  try {
    log(level, std::u16string_view(host::utf8ToUtf16(utf8)));
  } catch (...) {
  }
}

void logOnce(std::u16string_view key, std::u16string_view text) noexcept {
  try {
    if (firstSighting(key))
      log(0, text);
  } catch (...) {
  }
}

void logOnce(std::string_view key, std::string_view utf8) noexcept {
  try {
    // The text is converted only when it is written.
    if (firstSighting(host::utf8ToUtf16(key)))
      log(0, utf8);
  } catch (...) {
  }
}

} // namespace rubble
