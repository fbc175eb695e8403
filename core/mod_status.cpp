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
  ModStatus& s = modStatus();
  const double expiresAt = host::performanceSeconds() + kNoticeSeconds;
  std::lock_guard guard(s.lock);
  if (s.notices.size() >= kMaxNotices)
    s.notices.pop_front();
  s.notices.push_back({std::string(text), expiresAt});
}

} // namespace rubble
