#include "mod/log.h"

#include "mod/host/loader.h"
#include "mod/host/os.h"
#include "settings/settings.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace rubble {

namespace {

constexpr std::u16string_view kPrefix = u"[KorvexVoxel] ";
constexpr size_t kMaxOnceKeys = 4096;

const char* const kNoDevices =
    "[Output::send] Attempted to send but there were no default devices. Please specify at least one default "
    "device or construct a Targets object and supply your own devices.";

int levelFilter() { return static_cast<int>(std::lround(settings().value(SettingId::LogLevel))); }

// Hands a finished line to every default device, as the host's own send does.
void sendToDevices(const std::u16string& line, int hostLevel) {
  const auto& devices = host::defaultOutputDevices();
  if (devices.empty())
    throw std::runtime_error(kNoDevices);
  for (host::OutputDevice* device : devices) {
    if (device == nullptr)
      throw std::runtime_error(kNoDevices);
    if (device->has_optional_arg())
      device->receive_with_optional_arg(line, hostLevel);
    else
      device->receive(line);
  }
}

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

void log(int level, std::u16string_view text) {
  if (level > levelFilter())
    return;
  std::u16string line;
  line.reserve(kPrefix.size() + text.size() + 1);
  line.append(kPrefix).append(text).push_back(u'\n');
  sendToDevices(line, hostLevelFor(level));
}

void log(int level, std::string_view utf8) {
  if (level > levelFilter())
    return;
  log(level, std::u16string_view(host::utf8ToUtf16(utf8)));
}

void logOnce(std::u16string_view key, std::u16string_view text) {
  if (firstSighting(key))
    log(0, text);
}

void logOnce(std::string_view key, std::string_view utf8) {
  // The text is converted only when it is written.
  if (firstSighting(host::utf8ToUtf16(key)))
    log(0, utf8);
}

} // namespace rubble
