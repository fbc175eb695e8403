#pragma once
// The loader's default output devices: every line a mod sends goes to each device of the list.

#include "sim/sim_api.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim::loader {

// Host log levels as the loader understands them.
enum HostLevel : int { Normal = 1, Verbose = 2, Warning = 3, Error = 4 };

class SIM_API OutputDevice {
public:
  virtual ~OutputDevice();
  // True when the device takes the host level along with the text.
  virtual bool has_optional_arg() const = 0;
  virtual void receive(std::u16string_view text) = 0;
  virtual void receive_with_optional_arg(std::u16string_view text, int hostLevel) = 0;
};

// Writes every line with its level to a stream (the console) and, when a path is given, appends it
// to that file. Lines are serialised by the device.
class SIM_API LogDevice final : public OutputDevice {
public:
  LogDevice(bool toConsole, std::filesystem::path file);
  ~LogDevice() override;
  bool has_optional_arg() const override { return true; }
  void receive(std::u16string_view text) override;
  void receive_with_optional_arg(std::u16string_view text, int hostLevel) override;

private:
  void write(std::u16string_view text, int hostLevel);
  std::mutex lock_;
  bool toConsole_;
  std::FILE* file_ = nullptr;
};

// Keeps every line it receives, for tests.
class SIM_API CaptureDevice final : public OutputDevice {
public:
  struct Line {
    std::u16string text;
    int hostLevel = 0; // 0 when the line came without a level
  };
  explicit CaptureDevice(bool takesLevel = true) : takesLevel_(takesLevel) {}
  bool has_optional_arg() const override { return takesLevel_; }
  void receive(std::u16string_view text) override;
  void receive_with_optional_arg(std::u16string_view text, int hostLevel) override;
  std::vector<Line> lines() const;
  void clear();

private:
  mutable std::mutex lock_;
  bool takesLevel_;
  std::vector<Line> lines_;
};

// The process-wide list of default devices. The list itself is changed only while no mod logs
// (set-up and tear-down of the loader, or a test's fixture).
SIM_API std::vector<OutputDevice*>& default_devices();

} // namespace sim::loader
