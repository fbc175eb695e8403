#pragma once
// A page for the overlay of the test program itself (the test program is a module of the family
// with its own overlay copy): callbacks that count and record what the overlay asks of them.

#include "overlay/api.h"
#include "overlay/overlay_state.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace rubble::test {

struct TestPage {
  std::atomic<int> hotkey{0x75}; // F6
  std::atomic<float> scale{1.0f};
  std::atomic<bool> wantsFrame{false};
  std::atomic<bool> throwInDrawPage{false};
  std::atomic<bool> leaveThingsOpen{false}; // a careless page: a window begun and a colour pushed, never ended
  std::atomic<int> pageDraws{0};
  std::atomic<int> hudDraws{0};
  std::atomic<int> overlayFrames{0};
  std::atomic<float> lastElapsedMs{-1};
  std::atomic<int> presents{0};
  std::atomic<int> resizes{0};
  std::atomic<float> lastHudRatio{0};
  std::atomic<float> lastFontGlobalScale{0};

  mutable std::mutex lock;
  std::vector<std::string> logLines;

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock);
    return logLines;
  }
  bool logged(const std::string& text) const {
    for (const std::string& line : lines())
      if (line == text)
        return true;
    return false;
  }
  int countLogged(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines())
      n += line == text ? 1 : 0;
    return n;
  }

  overlay::OwnPageConfig config(const char* id = "test", const char* name = "Test page");
};

// Frees every slot and flag of this module's overlay so a test starts from nothing (the state is
// process-wide; stopOverlay leaves the hooks in place, as it does in the game).
void resetOverlayState();

} // namespace rubble::test
