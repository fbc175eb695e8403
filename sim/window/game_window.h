#pragma once
// The game's main window: class "UnrealWindow", created on a window thread of its own that pumps
// its messages the way the engine does (translate, then dispatch). The game's window procedure
// keeps a record of every message it receives, so tests can see what reached the game past any
// procedure installed in front of it; it closes on WM_CLOSE (Alt+F4 included) and ends the thread.
//
// Focus. While the window is active the game keeps the cursor confined to it; losing activation
// (Alt+Tab) frees the cursor and regaining it confines it again. With mouse look on, every game
// frame (60 a second, on the window's thread, which stands for the engine's message pump) the
// game puts the cursor back at the window's centre, as long as the cursor is still confined to
// the window: the game aims with the mouse's movement, never with its position. Whoever frees the
// cursor (an overlay opening its menu) takes it out of mouse look until the window is activated
// again.

#include "sim/sim_api.h"
#include "sim/window/types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::window {

inline constexpr char16_t kGameWindowClass[] = u"UnrealWindow";

class SIM_API GameWindow {
public:
  struct Options {
    int x = 0;
    int y = 0;
    int width = 1280;
    int height = 720;
    // The game keeps the cursor inside its window while it has focus, as a full-screen game does.
    bool confineCursor = true;
    // The game re-centres the confined cursor every frame while active (see above).
    bool mouseLook = false;
    std::u16string title = u"EDF World Brothers";
  };

  GameWindow();
  explicit GameWindow(Options options);
  // Ends the window thread; the window is destroyed there if it still exists.
  ~GameWindow();

  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Null when the window could not be created.
  HWND handle() const { return window_; }
  bool isOpen() const;
  // Whether the window has activation (it starts active; Alt+Tab takes it away).
  bool isActive() const;
  std::thread::id threadId() const { return thread_.get_id(); }

  // Returns once every message posted to the window before the call has been handled (or the
  // window thread has ended).
  void sync();

  // Every message the game's own procedure received, in order.
  std::vector<MSG> messagesSeen() const;
  void clearMessagesSeen();

private:
  static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run();
  void record(const MSG& message);
  void activate(bool active);
  static RECT screenRect(HWND window);
  void lookFrame();

  Options options_;
  HWND window_ = nullptr;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ended_ = false;
  std::atomic<bool> active_{true};
  std::uint64_t syncsPosted_ = 0;
  std::uint64_t syncsHandled_ = 0;
  std::vector<MSG> seen_;
};

} // namespace sim::window
