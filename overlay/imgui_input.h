#pragma once
// The one place where the overlay's input meets Dear ImGui 1.86. The overlay speaks the input
// calls of Dear ImGui 1.87 and later (key identifiers, AddKeyEvent, AddMouseButtonEvent, ...);
// 1.86 has none of them, only state fields (io.KeysDown[] through io.KeyMap[], io.MouseDown[],
// io.KeyCtrl, ...). This file maps the one onto the other.
//
// 1.87 also queues its input and lets a frame see at most one change of each key and button, so
// a press and a release that arrive between two frames still register as a click. A state field
// cannot hold both, so an event that would change a key or button a second time in one frame is
// refused here; the caller keeps it, and everything after it, for the next frame.

struct ImGuiIO;

namespace rubble::overlay {

// Dear ImGui 1.87+ key identifiers (0 = none) and the 1.89 modifier keys.
namespace imkey {
constexpr int None = 0;
constexpr int Tab = 512;
constexpr int LeftArrow = 513;
constexpr int RightArrow = 514;
constexpr int UpArrow = 515;
constexpr int DownArrow = 516;
constexpr int PageUp = 517;
constexpr int PageDown = 518;
constexpr int Home = 519;
constexpr int End = 520;
constexpr int Insert = 521;
constexpr int Delete = 522;
constexpr int Backspace = 523;
constexpr int Space = 524;
constexpr int Enter = 525;
constexpr int Escape = 526;
constexpr int LeftCtrl = 527;
constexpr int LeftShift = 528;
constexpr int LeftAlt = 529;
constexpr int RightCtrl = 531;
constexpr int RightShift = 532;
constexpr int A = 546; // the letters follow in order
constexpr int C = A + 2;
constexpr int V = A + 21;
constexpr int X = A + 23;
constexpr int Y = A + 24;
constexpr int Z = A + 25;
constexpr int ModCtrl = 1 << 12;
constexpr int ModShift = 1 << 13;
constexpr int ModAlt = 1 << 14;
} // namespace imkey

// Input for the current Dear ImGui context, one frame at a time. Render thread, under the
// drawing lock, between two NewFrame calls.
class ImGuiInput {
public:
  // Points 1.86's key map at the keys this class sets. Once, right after the context is made.
  static void setUpKeyMap(ImGuiIO& io);

  // Forgets which keys and buttons changed: a new frame may change each once more.
  void beginFrame();

  // Each returns false, changing nothing, when the frame has already seen a change of that key or
  // button (or, for positions, wheel and characters, of anything they must follow).
  bool addKeyEvent(ImGuiIO& io, int key, bool down);
  bool addMouseButtonEvent(ImGuiIO& io, int button, bool down);
  bool addMouseWheelEvent(ImGuiIO& io, float x, float y);
  bool addInputCharacterUTF16(ImGuiIO& io, char16_t unit);
  // Whether a mouse position change may come in this frame (not after a button change).
  bool mayMoveMouse() const { return !buttonChanged_; }
  void addMousePosEvent(ImGuiIO& io, float x, float y);

  // Lets go of every key, modifier and button: what a window that lost the keyboard, or a menu
  // that was closed while keys were held, must not keep pressed.
  void releaseAll(ImGuiIO& io);

private:
  static constexpr int kKeyCount = 64; // 1.87 keys 512..575 map onto KeysDown[0..63]
  bool keyChanged_[kKeyCount + 3] = {}; // the keys, then Ctrl, Shift and Alt
  bool buttonChangedEach_[3] = {};
  bool buttonChanged_ = false;
  bool keyChangedAny_ = false;
};

} // namespace rubble::overlay
