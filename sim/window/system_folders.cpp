/*
 * Keeps the process's Windows directory path behind a mutex; it is an empty path until
 * set_windows_directory is called.
 */
#include "sim/window/window.h"

#include <mutex>

namespace sim::window {

namespace {

struct SystemFolders {
  std::mutex lock;
  std::filesystem::path windows;
};

SystemFolders& folders() {
  static SystemFolders* f = new SystemFolders;
  return *f;
}

} // namespace

void set_windows_directory(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(folders().lock);
  folders().windows = folder;
}

std::filesystem::path windows_directory() {
  std::lock_guard<std::mutex> guard(folders().lock);
  // The path is returned as a copy taken under the lock.
  return folders().windows;
}

} // namespace sim::window
