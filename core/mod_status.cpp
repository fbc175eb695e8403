#include "core/mod_status.h"

#include "mod/host/os.h"
#include "settings/settings.h"

namespace rubble {

ModStatus& modStatus() {
  static ModStatus status;
  return status;
}

std::filesystem::path settingsPathCopy() {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  return s.settingsPath;
}

std::string settingsFileNoteCopy() {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  return s.settingsFileNote;
}

std::string statusLineCopy() {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  return s.statusLine;
}

std::vector<CodeGroupEntry> codeGroupsCopy() {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  return s.codeGroups;
}

void postNotice(std::string_view text) {
  if (!settings().on(SettingId::ShowToasts))
    return;
  std::string owned(text); // allocated before the lock: the render thread waits on it to draw
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  // Read under the lock, so the queue stays in expiry order and the HUD can drop from the front.
  const double expiresAt = host::performanceSeconds() + kNoticeSeconds;
  if (s.notices.size() >= kMaxNotices)
    s.notices.pop_front();
  s.notices.push_back({std::move(owned), expiresAt});
}

} // namespace rubble
