#include "core/log.h"

#include "settings/settings.h"
#include "sim/loader/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rubble::SettingId;
using sim::loader::CaptureDevice;

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    sim::loader::default_devices().push_back(&withLevel);
    sim::loader::default_devices().push_back(&plain);
  }
  void TearDown() override {
    sim::loader::default_devices().clear();
    rubble::settings().resetAll();
  }
  // LogLevel as the record may hold it (the menu slider writes floats).
  void setLogLevelRaw(float v) { rubble::settings().storeUnversioned(static_cast<size_t>(SettingId::LogLevel), v); }

  CaptureDevice withLevel{true};
  CaptureDevice plain{false};
};

TEST_F(LogTest, WritesPrefixedLineWithHostLevel) {
  setLogLevelRaw(1);
  rubble::log(1, "ready");
  auto lines = withLevel.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, u"[KorvexVoxel] ready\n");
  EXPECT_EQ(lines[0].hostLevel, 1);
  // A device that takes no level receives the same line alone.
  ASSERT_EQ(plain.lines().size(), 1u);
  EXPECT_EQ(plain.lines()[0].text, u"[KorvexVoxel] ready\n");
  EXPECT_EQ(plain.lines()[0].hostLevel, 0);
}

TEST_F(LogTest, FiltersByRoundedLogLevel) {
  struct Case {
    float logLevel;
    int level;
    bool written;
    int hostLevel;
  } cases[] = {
      {1, 2, false, 0}, {1, 1, true, 1},  {1, 0, true, 4},  {0.6f, 1, true, 1}, {0.4f, 1, false, 0},
      {0.4f, 0, true, 4}, {3, 3, true, 2}, {3, 2, true, 2}, {2.5f, 3, true, 2}, {2.49f, 3, false, 0},
  };
  for (const Case& c : cases) {
    withLevel.clear();
    setLogLevelRaw(c.logLevel);
    rubble::log(c.level, "x");
    auto lines = withLevel.lines();
    ASSERT_EQ(lines.size(), c.written ? 1u : 0u) << "LogLevel " << c.logLevel << " level " << c.level;
    if (c.written) {
      EXPECT_EQ(lines[0].hostLevel, c.hostLevel) << "level " << c.level;
    }
  }
}

TEST_F(LogTest, BracesAndUtf8PassUnchanged) {
  setLogLevelRaw(1);
  rubble::log(1, "value {} and {0} and {{x}} \xE2\x9C\x93");
  ASSERT_EQ(withLevel.lines().size(), 1u);
  EXPECT_EQ(withLevel.lines()[0].text, u"[KorvexVoxel] value {} and {0} and {{x}} \u2713\n");
}

// The log runs inside the engine's hooks, where an exception would reach the game: a line the
// host cannot take is dropped, whatever the level.
struct ThrowingDevice final : sim::loader::OutputDevice {
  bool has_optional_arg() const override { return true; }
  void receive(std::u16string_view) override { throw std::runtime_error("device failed"); }
  void receive_with_optional_arg(std::u16string_view, int) override { throw std::runtime_error("device failed"); }
};

TEST_F(LogTest, ALineTheHostCannotTakeIsDroppedWithoutThrowing) {
  setLogLevelRaw(3);
  ThrowingDevice throwing;
  struct Case {
    const char* what;
    std::vector<sim::loader::OutputDevice*> devices;
  } cases[] = {
      {"no device", {}},
      {"a null entry after a good device", {&withLevel, nullptr}},
      {"a device that throws", {&throwing}},
  };
  for (const Case& c : cases) {
    sim::loader::default_devices() = c.devices;
    withLevel.clear();
    for (int level = 0; level <= 3; ++level) {
      EXPECT_NO_THROW(rubble::log(level, "lost")) << c.what;
      EXPECT_NO_THROW(rubble::logOnce(std::string("dropped-") + c.what + std::to_string(level), "lost")) << c.what;
    }
    // A null entry stops the send before any device sees the line, as the host's own send does.
    EXPECT_TRUE(withLevel.lines().empty()) << c.what;
  }
}

TEST_F(LogTest, LogOnceWritesOncePerKeyAtErrorLevel) {
  setLogLevelRaw(0);
  rubble::logOnce("frame-ex-test", "first");
  rubble::logOnce("frame-ex-test", "second");
  auto lines = withLevel.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, u"[KorvexVoxel] first\n");
  EXPECT_EQ(lines[0].hostLevel, 4);
}

TEST_F(LogTest, LogOnceStopsGrowingAfter4097Keys) {
  setLogLevelRaw(1);
  // Other tests of this process may have used a few keys already, so count what gets through.
  for (int i = 0; i < 5000; ++i)
    rubble::logOnce("saturate-" + std::to_string(i), "line");
  size_t written = withLevel.lines().size();
  EXPECT_LE(written, 4097u);
  EXPECT_GE(written, 4097u - 16u);
  withLevel.clear();
  rubble::logOnce("one-more-new-key", "dropped");
  EXPECT_TRUE(withLevel.lines().empty());
}

} // namespace
