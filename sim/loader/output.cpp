/*
 * Implements the output devices. LogDevice stamps each line with local time and a level name,
 * converts it from UTF-16 to UTF-8, and writes it under a mutex to the console and to an
 * append-mode file flushed per line. CaptureDevice stores received lines under its own mutex.
 * default_devices returns one function-local list shared by the whole process.
 */
#include "sim/loader/output.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace sim::loader {

namespace {

std::string narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A valid surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, written below as F0 9F 98 80.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
  }
  return out;
}

// Any level outside the enum, including 0, prints as Normal.
const char* levelTag(int hostLevel) {
  switch (hostLevel) {
  case Verbose: return "Verbose";
  case Warning: return "Warning";
  case Error: return "Error";
  default: return "Normal";
  }
}

} // namespace

OutputDevice::~OutputDevice() = default;

LogDevice::LogDevice(bool toConsole, std::filesystem::path file) : toConsole_(toConsole) {
  // An empty path means console only, and a failed open leaves file_ null with the same effect.
  if (!file.empty())
#ifdef _WIN32
    file_ = ::_wfopen(file.c_str(), L"ab");
#else
    file_ = std::fopen(file.c_str(), "ab");
#endif
}

LogDevice::~LogDevice() {
  if (file_ != nullptr)
    std::fclose(file_);
}

void LogDevice::receive(std::u16string_view text) { write(text, Normal); }

void LogDevice::receive_with_optional_arg(std::u16string_view text, int hostLevel) { write(text, hostLevel); }

void LogDevice::write(std::u16string_view text, int hostLevel) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // This is the millisecond part of the current second.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d.%03d] [%s] ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms), levelTag(hostLevel));
  std::string line = stamp + narrow(text);
  // A newline is added only when missing, so logLine's own newline is not doubled.
  if (line.empty() || line.back() != '\n')
    line.push_back('\n');
  // The lock covers both writes, so lines from different threads do not interleave; stamping and
  // conversion happen before it is taken.
  std::lock_guard guard(lock_);
  if (toConsole_) {
    std::fwrite(line.data(), 1, line.size(), hostLevel == Error ? stderr : stdout);
  }
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing each line keeps the file complete up to the last line written.
    std::fflush(file_);
  }
}

void CaptureDevice::receive(std::u16string_view text) {
  std::lock_guard guard(lock_);
  // Lines received without a level are recorded with level 0.
  lines_.push_back(Line{std::u16string(text), 0});
}

void CaptureDevice::receive_with_optional_arg(std::u16string_view text, int hostLevel) {
  std::lock_guard guard(lock_);
  lines_.push_back(Line{std::u16string(text), hostLevel});
}

// Returns a copy, so the caller can read it while other threads keep logging.
std::vector<CaptureDevice::Line> CaptureDevice::lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

void CaptureDevice::clear() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

std::vector<OutputDevice*>& default_devices() {
  // Created on first call and shared by every loader in the process.
  static std::vector<OutputDevice*> devices;
  return devices;
}

} // namespace sim::loader
