#include "ui/status_snapshot.h"

#include <mutex>
#include <type_traits>

namespace rubble::ui {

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
  // Where paths are narrow they are UTF-8 already and copy without a conversion (or an allocation).
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    out.settingsPath.assign(s.settingsPath.native());
  } else {
    const auto utf8 = s.settingsPath.u8string();
    out.settingsPath.assign(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  }
}

} // namespace rubble::ui
