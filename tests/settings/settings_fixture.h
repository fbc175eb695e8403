#pragma once
// Every test here shares the process-wide settings record, the status record and the log devices:
// the fixture puts them back to a known state and gives each test its own folder and log capture.

#include "mod/host/os.h"
#include "core/mod_status.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/loader/output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rubble::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SettingsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    settings().resetAll();
    autoSaveState() = {};
    setSettingsPath({});
    sim::loader::default_devices().push_back(&capture_);
    static int counter = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("rubble-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    auto& devices = sim::loader::default_devices();
    devices.erase(std::remove(devices.begin(), devices.end(), &capture_), devices.end());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  static void setSettingsPath(const std::filesystem::path& path) {
    std::lock_guard guard(modStatus().lock);
    modStatus().settingsPath = path;
  }

  std::filesystem::path iniPath() const { return settingsFilePath(folder_); }

  // Log lines as UTF-8, prefix and line feed included.
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    for (const auto& line : capture_.lines())
      out.push_back(host::utf16ToUtf8(line.text));
    return out;
  }

  sim::loader::CaptureDevice capture_;
  std::filesystem::path folder_;
};

inline std::size_t at(SettingId id) { return static_cast<std::size_t>(id); }

// Sets every setting away from its default, so that anything a writer forgets to touch shows.
inline void scrambleAll(Settings& s) {
  for (const SettingDef& def : settingDefs)
    s.set(def.index, def.defaultValue == def.maxValue ? def.minValue : def.maxValue);
}

inline const SettingDef* findDef(std::string_view key) {
  for (const SettingDef& def : settingDefs)
    if (key == def.key)
      return &def;
  return nullptr;
}

} // namespace rubble::test
