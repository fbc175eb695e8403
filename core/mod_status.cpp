#include "core/mod_status.h"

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

} // namespace rubble
