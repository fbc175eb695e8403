#include "ui/status_snapshot.h"

#include <mutex>
#include <type_traits>

namespace rubble::ui {

namespace {

// Where paths are narrow they are UTF-8 already and copy without a conversion (or an allocation).
// A template, so that only the branch of this system's path type is compiled.
template <typename Path>
void assignUtf8(std::string& out, const Path& path) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    out.assign(path.native());
  } else {
    const auto utf8 = path.u8string();
    out.assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
}

} // namespace

void takeStatusSnapshot(StatusSnapshot& out) {
  ModStatus& s = modStatus();
  out.engineReady = s.engineReady.load();
  out.verified = s.checksPassed.load();
  out.unavailable = s.checksFailed.load();
  std::lock_guard guard(s.lock);
  out.stats = s.stats;
  out.statusLine.assign(s.statusLine);
  out.modeText.assign(s.modeText);
  out.debrisText.assign(s.debrisText);
  out.codeGroups = s.codeGroups;
  out.publishedAt = s.statsPublishedAt;
  out.offline = s.offline;
  assignUtf8(out.settingsPath, s.settingsPath);
}

} // namespace rubble::ui
