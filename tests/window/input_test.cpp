// Scripted input reaching the game window through a procedure installed in front of the game's,
// the way the overlay subclasses it: every message arrives with the parameters the input handling
// reads, and everything passed on reaches the game's own procedure.

#include "mod/host/window.h"
#include "sim/window/game_window.h"
#include "sim/window/input.h"
#include "sim/window/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sw = sim::window;
namespace host = rubble::host;

namespace {

// One message as the procedure in front received it. `raw` holds decoded raw input only when
// rawRead is true, and a read is attempted only for the raw input message.
struct Seen {
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  bool rawRead = false;
  host::RawInput raw;
};

// Signed 16-bit halves of a packed parameter, so positions left of or above the client area come
// back negative. For example, an lParam of 0xFFFBFFE2 gives low -30 and high -5.
std::int16_t lowWord(std::intptr_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
std::int16_t highWord(std::intptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

// Each test gets an 800x600 game window at (100, 50) on a 1920x1080 screen, with inFront installed
// ahead of the game's procedure. Subclasses change the window through options().
class GameWindowInput : public ::testing::Test {
protected:
  virtual sw::GameWindow::Options options() const {
    sw::GameWindow::Options o;
    o.x = 100;
    o.y = 50;
    o.width = 800;
    o.height = 600;
    return o;
  }

  void SetUp() override {
    // Key, cursor and clip state belong to the window system as a whole, so they are reset before
    // and after each test.
    sw::reset_input_state();
    sw::set_screen_size(1920, 1080);
    game = std::make_unique<sw::GameWindow>(options());
    window = game->handle();
    ASSERT_NE(window, nullptr);
    // seen and previous are function statics because inFront is a plain function pointer that
    // cannot reach the fixture. Both are reset for every test.
    seen().clear();
    // replaceWindowProc returns the procedure it displaced, which inFront forwards to; null would
    // mean the replacement failed.
    previous() = host::replaceWindowProc(window, &inFront);
    ASSERT_NE(previous(), nullptr);
  }

  void TearDown() override {
    game.reset();
    sw::reset_input_state();
  }

  // What the procedure in front saw, once the window thread handled everything posted so far.
  std::vector<Seen> drain() {
    game->sync();
    // Copy, then clear, so each call returns only what arrived since the call before.
    std::vector<Seen> out = seen();
    seen().clear();
    return out;
  }

  // Lists the messages the game's own procedure got, leaving out creation and size, which arrive
  // before inFront is installed. The result can then be compared one to one with what inFront
  // passed on.
  std::vector<std::uint32_t> gameMessages() {
    std::vector<std::uint32_t> out;
    for (const sw::MSG& m : game->messagesSeen()) {
      if (m.message != sw::WM_CREATE && m.message != sw::WM_SIZE)
        out.push_back(m.message);
    }
    return out;
  }

  static std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
  }
  static host::WindowProc& previous() {
    static host::WindowProc p = nullptr;
    return p;
  }

  static std::intptr_t inFront(host::WindowHandle w, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Each message is recorded before it is forwarded. Messages the game's procedure sends back
    // through the window while handling this one therefore land after it, in handling order.
    Seen s{message, wParam, lParam, false, {}};
    // Raw input can only be read while its message is being handled.
    if (message == host::wm::Input)
      s.rawRead = host::readRawInput(lParam, s.raw);
    seen().push_back(s);
    // Every message is passed on, and the game's result is returned unchanged.
    return host::callWindowProc(previous(), w, message, wParam, lParam);
  }

  std::unique_ptr<sw::GameWindow> game;
  sw::HWND window = nullptr;
};

std::vector<std::uint32_t> messagesOf(const std::vector<Seen>& seen) {
  std::vector<std::uint32_t> out;
  for (const Seen& s : seen)
    out.push_back(s.message);
  return out;
}

} // namespace

TEST_F(GameWindowInput, KeyMessagesCarryTheRepeatAndAltBits) {
  struct Expected {
    std::uint32_t message;
    int key;
    bool alt, repeat;
  };
  // Steps run one at a time and are drained at once. Key state carries over between steps: the
  // second F6 down has the repeat bit, and every up message has it too. While Alt is held, keys
  // come as system key messages with the Alt context bit, and Alt's own up has that bit clear. F10
  // alone also gives system key messages. Escape, 'A' and Shift+'A' add a character message after
  // the down. Typed text gives character messages only.
  const std::vector<std::pair<std::function<void()>, std::vector<Expected>>> steps = {
      {[&] { sw::key_down(window, sw::VK_F6); }, {{host::wm::KeyDown, sw::VK_F6, false, false}}},
      {[&] { sw::key_down(window, sw::VK_F6); }, {{host::wm::KeyDown, sw::VK_F6, false, true}}},
      {[&] { sw::key_up(window, sw::VK_F6); }, {{host::wm::KeyUp, sw::VK_F6, false, true}}},
      {[&] { sw::key_down(window, sw::VK_MENU); }, {{host::wm::SysKeyDown, sw::VK_MENU, true, false}}},
      {[&] { sw::key_down(window, sw::VK_F6); }, {{host::wm::SysKeyDown, sw::VK_F6, true, false}}},
      {[&] { sw::key_up(window, sw::VK_F6); }, {{host::wm::SysKeyUp, sw::VK_F6, true, true}}},
      {[&] { sw::key_up(window, sw::VK_MENU); }, {{host::wm::SysKeyUp, sw::VK_MENU, false, true}}},
      {[&] { sw::key_press(window, sw::VK_F10); },
       {{host::wm::SysKeyDown, sw::VK_F10, false, false}, {host::wm::SysKeyUp, sw::VK_F10, false, true}}},
      {[&] { sw::key_press(window, sw::VK_ESCAPE); },
       {{host::wm::KeyDown, sw::VK_ESCAPE, false, false}, {host::wm::Char, 0x1B, false, false},
        {host::wm::KeyUp, sw::VK_ESCAPE, false, true}}},
      {[&] { sw::key_press(window, 'A'); },
       {{host::wm::KeyDown, 'A', false, false}, {host::wm::Char, 'a', false, false}, {host::wm::KeyUp, 'A', false, true}}},
      {[&] {
         sw::key_down(window, sw::VK_SHIFT);
         sw::key_press(window, 'A');
         sw::key_up(window, sw::VK_SHIFT);
       },
       {{host::wm::KeyDown, sw::VK_SHIFT, false, false},
        {host::wm::KeyDown, 'A', false, false},
        {host::wm::Char, 'A', false, false},
        {host::wm::KeyUp, 'A', false, true},
        {host::wm::KeyUp, sw::VK_SHIFT, false, true}}},
      {[&] { sw::type_text(window, u"\u00E9\u20AC"); },
       {{host::wm::Char, 0xE9, false, false}, {host::wm::Char, 0x20AC, false, false}}},
  };

  // Gathers every message of every step in order, so the sequence the game's procedure got can be
  // compared at the end.
  std::vector<std::uint32_t> allMessages;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    const std::vector<Seen> seen = drain();
    const std::vector<Expected>& expected = steps[i].second;
    // The count is asserted first because the loop below indexes `expected` by the position in
    // `seen`.
    ASSERT_EQ(seen.size(), expected.size()) << "step " << i;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "step " << i << ", message " << k);
      EXPECT_EQ(seen[k].message, expected[k].message);
      EXPECT_EQ(seen[k].wParam, static_cast<std::uintptr_t>(expected[k].key));
      // Character messages carry the character in wParam; their lParam bits are not checked.
      if (expected[k].message == host::wm::Char)
        continue;
      EXPECT_EQ((seen[k].lParam & host::keyAltContextBit) != 0, expected[k].alt);
      EXPECT_EQ((seen[k].lParam & host::keyRepeatBit) != 0, expected[k].repeat);
      // The low 16 bits are the repeat count, which is 1 for every scripted key message.
      EXPECT_EQ(seen[k].lParam & 0xFFFF, 1) << "repeat count";
      const bool release = expected[k].message == host::wm::KeyUp || expected[k].message == host::wm::SysKeyUp;
      // Bit 31, the transition bit, is set only on KeyUp and SysKeyUp.
      EXPECT_EQ((seen[k].lParam & (std::intptr_t{1} << 31)) != 0, release) << "transition bit";
    }
    for (const Seen& s : seen)
      allMessages.push_back(s.message);
  }
  EXPECT_EQ(gameMessages(), allMessages) << "every message was passed on to the game";
}

TEST_F(GameWindowInput, MouseMessagesCarryPositionButtonsAndWheel) {
  // The clip is released first so that the final move to (-30, -5) is not held inside the window.
  host::releaseCursorClip();
  sw::mouse_move(window, 100, 50);
  sw::mouse_button(window, 0, true);
  sw::mouse_move(window, 120, 60);
  sw::mouse_button(window, 0, false);
  // The signed wheel delta goes into wParam's high word: one notch down is -wheelDelta, two
  // notches up is 2 * wheelDelta.
  sw::mouse_wheel(window, -host::wheelDelta);
  sw::mouse_wheel(window, 2 * host::wheelDelta);
  sw::mouse_move(window, -30, -5); // outside the window: negative client coordinates
  std::vector<Seen> seen = drain();
  ASSERT_EQ(messagesOf(seen), (std::vector<std::uint32_t>{host::wm::MouseMove, host::wm::LButtonDown, host::wm::MouseMove,
                                                          host::wm::LButtonUp, host::wm::MouseWheel,
                                                          host::wm::MouseWheel, host::wm::MouseMove}));
  EXPECT_EQ(lowWord(seen[0].lParam), 100);
  EXPECT_EQ(highWord(seen[0].lParam), 50);
  EXPECT_EQ(seen[1].wParam & sw::MK_LBUTTON, sw::MK_LBUTTON);
  EXPECT_EQ(seen[2].wParam & sw::MK_LBUTTON, sw::MK_LBUTTON) << "moving with the button held";
  EXPECT_EQ(lowWord(seen[3].lParam), 120);
  EXPECT_EQ(seen[3].wParam & sw::MK_LBUTTON, 0u);
  EXPECT_EQ(highWord(static_cast<std::intptr_t>(seen[4].wParam)), -host::wheelDelta);
  EXPECT_EQ(highWord(static_cast<std::intptr_t>(seen[5].wParam)), 2 * host::wheelDelta);
  // The last move put the cursor at client x 120. With the client area starting at screen x 100,
  // the wheel's screen x is 100 + 120 = 220.
  EXPECT_EQ(lowWord(seen[4].lParam), 100 + 120) << "the wheel reports screen coordinates";
  EXPECT_EQ(lowWord(seen[6].lParam), -30);
  EXPECT_EQ(highWord(seen[6].lParam), -5);

  struct Button {
    int index;
    std::uint32_t down, up, doubleClick;
  };
  // Each double click gives down, up, the double-click message in place of a second down, then up.
  for (const Button& b : {Button{0, host::wm::LButtonDown, host::wm::LButtonUp, host::wm::LButtonDblClk},
                          Button{1, host::wm::RButtonDown, host::wm::RButtonUp, host::wm::RButtonDblClk},
                          Button{2, host::wm::MButtonDown, host::wm::MButtonUp, host::wm::MButtonDblClk}}) {
    sw::mouse_double_click(window, b.index);
    EXPECT_EQ(messagesOf(drain()), (std::vector<std::uint32_t>{b.down, b.up, b.doubleClick, b.up})) << b.index;
  }
}

TEST_F(GameWindowInput, CursorStaysInsideTheGameWindowUntilTheClipIsReleased) {
  // The clip starts as the window's area on screen: (100, 50) plus 800x600 gives right 900 and
  // bottom 650.
  sw::RECT clip{};
  ASSERT_TRUE(sw::get_clip_cursor(&clip));
  EXPECT_EQ(clip, (sw::RECT{100, 50, 900, 650}));
  // A move far outside is clamped into the clip. x -30 becomes client 0, and y 900 becomes 599,
  // the last row inside, since the bottom edge at 650 is exclusive.
  sw::mouse_move(window, -30, 900);
  std::vector<Seen> seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(lowWord(seen[0].lParam), 0);
  EXPECT_EQ(highWord(seen[0].lParam), 599);

  host::releaseCursorClip();
  ASSERT_TRUE(sw::get_clip_cursor(&clip));
  EXPECT_EQ(clip, (sw::RECT{0, 0, 1920, 1080}));
  // Even once freed, the cursor stays on the screen: (3000, -4) ends at (1919, 0).
  ASSERT_TRUE(sw::set_cursor_pos(3000, -4));
  sw::POINT p{};
  sw::get_cursor_pos(&p);
  EXPECT_EQ(p, (sw::POINT{1919, 0})) << "the screen still bounds it";

  // A clip that runs off the screen is cut to the screen: right 2500 becomes 1920 and bottom 1500
  // becomes 1080.
  const sw::RECT partlyOff{1800, 1000, 2500, 1500};
  sw::clip_cursor(&partlyOff);
  sw::get_clip_cursor(&clip);
  EXPECT_EQ(clip, (sw::RECT{1800, 1000, 1920, 1080}));
}

// Alt+Tab: the game frees the cursor while another program has focus and confines it again when
// it is back; the window never hears Alt come up.
TEST_F(GameWindowInput, FocusLostFreesTheCursorAndFocusRegainedConfinesItAgain) {
  // Switching away sends Alt's system key down, then deactivation and focus loss, but never Alt's
  // key up.
  sw::alt_tab_away(window);
  const std::vector<Seen> away = drain();
  EXPECT_EQ(messagesOf(away), (std::vector<std::uint32_t>{sw::WM_SYSKEYDOWN, sw::WM_ACTIVATE, sw::WM_KILLFOCUS}));
  EXPECT_EQ(away[1].wParam, sw::WA_INACTIVE);
  EXPECT_FALSE(game->isActive());
  EXPECT_FALSE(sw::key_is_down(sw::VK_MENU)) << "Alt was released in the other program";
  sw::RECT clip{};
  sw::get_clip_cursor(&clip);
  EXPECT_EQ(clip, (sw::RECT{0, 0, 1920, 1080}));

  sw::alt_tab_back(window);
  EXPECT_EQ(messagesOf(drain()), (std::vector<std::uint32_t>{sw::WM_ACTIVATE, sw::WM_SETFOCUS}));
  EXPECT_TRUE(game->isActive());
  sw::get_clip_cursor(&clip);
  EXPECT_EQ(clip, (sw::RECT{100, 50, 900, 650}));
}

// Mouse look: while the game has focus and the cursor confined, each game frame puts the cursor
// back at the window's centre, and the window hears that move; a freed cursor is left alone.
class GameWindowMouseLook : public GameWindowInput {
protected:
  // Same window as the base fixture, with the frame loop recentring the cursor.
  sw::GameWindow::Options options() const override {
    sw::GameWindow::Options o = GameWindowInput::options();
    o.mouseLook = true;
    return o;
  }
  static sw::POINT cursor() {
    sw::POINT p{};
    sw::get_cursor_pos(&p);
    return p;
  }
  // Polls up to 200 times at 5 ms, about a second, because recentring happens on the window's own
  // thread. It returns the last position, so a failure prints where the cursor ended.
  static sw::POINT waitForCursor(sw::POINT want) {
    for (int i = 0; i < 200 && !(cursor() == want); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cursor();
  }
};

TEST_F(GameWindowMouseLook, TheConfinedCursorIsPutBackAtTheCentreEveryFrame) {
  sw::mouse_move(window, 10, 20);
  // The centre on screen is the window's origin plus half its size: (100 + 400, 50 + 300) = (500,
  // 350).
  EXPECT_EQ(waitForCursor(sw::POINT{500, 350}), (sw::POINT{500, 350}));
  const std::vector<Seen> seen = drain();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().message, sw::WM_MOUSEMOVE);
  EXPECT_EQ(lowWord(seen.back().lParam), 400) << "the centre, in client coordinates";
  EXPECT_EQ(highWord(seen.back().lParam), 300);

  host::releaseCursorClip(); // an overlay opening its menu
  sw::mouse_move(window, 10, 20);
  // Nothing can be polled for here because the cursor is expected to stay put. 80 ms gives the
  // frame loop time to recentre it if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  // Client (10, 20) is screen (110, 70) with the window at (100, 50).
  EXPECT_EQ(cursor(), (sw::POINT{110, 70})) << "a freed cursor stays where the mouse put it";

  sw::alt_tab_away(window);
  sw::alt_tab_back(window);
  // Activation confines the cursor again, and recentring resumes.
  EXPECT_EQ(waitForCursor(sw::POINT{500, 350}), (sw::POINT{500, 350})) << "activation confines it and looks again";
}

// Five raw input messages in the foreground, so wParam is 0 for each. All five reach both
// procedures, but only the last read fails.
TEST_F(GameWindowInput, RawInputIsReadBySizeFirstAndOnlyWhileItsMessageIsHandled) {
  sw::raw_mouse_move(window, 5, -3);
  sw::raw_mouse_absolute(window, 32768, 16384);
  sw::raw_keyboard(window, sw::VK_SPACE, true);
  sw::raw_hid(window, 100);
  sw::raw_hid(window, 300); // announces more than a 256-byte buffer holds
  const std::vector<Seen> seen = drain();
  ASSERT_EQ(seen.size(), 5u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.message, host::wm::Input);
    EXPECT_EQ(s.wParam, 0u) << "input while in the foreground";
  }
  EXPECT_TRUE(seen[0].rawRead);
  EXPECT_TRUE(seen[0].raw.mouse);
  EXPECT_FALSE(seen[0].raw.absolute);
  EXPECT_EQ(seen[0].raw.x, 5);
  EXPECT_EQ(seen[0].raw.y, -3);
  EXPECT_TRUE(seen[1].rawRead && seen[1].raw.mouse && seen[1].raw.absolute);
  EXPECT_EQ(seen[1].raw.x, 32768);
  EXPECT_TRUE(seen[2].rawRead);
  EXPECT_FALSE(seen[2].raw.mouse);
  EXPECT_TRUE(seen[3].rawRead);
  EXPECT_FALSE(seen[3].raw.mouse);
  EXPECT_FALSE(seen[4].rawRead);

  // Each raw input handle is freed once its message has been handled, so reading the first one
  // again afterwards fails.
  EXPECT_EQ(sw::raw_inputs_held(), 0) << "released once handled";
  host::RawInput late;
  EXPECT_FALSE(host::readRawInput(seen[0].lParam, late));
  EXPECT_EQ(gameMessages(), messagesOf(seen));
}

// Exercises the reading protocol directly. A null buffer asks for the size. A buffer declared too
// small fails with (UINT)-1 and reports the needed size back. A wrong header size fails. A full
// read returns the size read, and RID_HEADER reads only the header.
TEST(RawInputData, SizeQueryThenReadFollowsTheRules) {
  // Statics, because the procedure is a capture-less lambda turned into a function pointer with
  // unary +.
  static sw::UINT announced = 0, tooSmall = 0, sizeAfterTooSmall = 0, wrongHeader = 0, read = 0, header = 0;
  auto procedure = [](sw::HWND w, sw::UINT m, sw::WPARAM wp, sw::LPARAM lp) -> sw::LRESULT {
    if (m != sw::WM_INPUT)
      return sw::def_window_proc(w, m, wp, lp);
    const auto handle = reinterpret_cast<sw::HRAWINPUT>(lp);
    sw::UINT size = 0;
    sw::get_raw_input_data(handle, sw::RID_INPUT, nullptr, &size, sizeof(sw::RAWINPUTHEADER));
    announced = size;
    sw::RAWINPUT data;
    sw::UINT small = 8;
    tooSmall = sw::get_raw_input_data(handle, sw::RID_INPUT, &data, &small, sizeof(sw::RAWINPUTHEADER));
    sizeAfterTooSmall = small;
    // 16 is passed as the header size instead of sizeof(RAWINPUTHEADER), and the read is refused.
    wrongHeader = sw::get_raw_input_data(handle, sw::RID_INPUT, &data, &size, 16);
    read = sw::get_raw_input_data(handle, sw::RID_INPUT, &data, &size, sizeof(sw::RAWINPUTHEADER));
    sw::UINT headerSize = sizeof(sw::RAWINPUTHEADER);
    header = sw::get_raw_input_data(handle, sw::RID_HEADER, &data, &headerSize, sizeof(sw::RAWINPUTHEADER));
    return sw::def_window_proc(w, m, wp, lp);
  };
  ASSERT_TRUE(sw::register_class(u"RawClass", +procedure));
  sw::HWND w = sw::create_window(u"RawClass", u"", 0, 0, 10, 10);
  ASSERT_TRUE(sw::raw_mouse_move(w, 1, 1));
  sw::MSG m;
  // The raw move is queued on this thread. One peek with removal and one dispatch run the
  // procedure exactly once.
  ASSERT_TRUE(sw::peek_message(&m, true));
  sw::dispatch_message(&m);
  EXPECT_EQ(announced, sizeof(sw::RAWINPUT));
  EXPECT_EQ(tooSmall, static_cast<sw::UINT>(-1));
  EXPECT_EQ(sizeAfterTooSmall, sizeof(sw::RAWINPUT)) << "a failed read says how much is needed";
  EXPECT_EQ(wrongHeader, static_cast<sw::UINT>(-1));
  EXPECT_EQ(read, sizeof(sw::RAWINPUT));
  EXPECT_EQ(header, sizeof(sw::RAWINPUTHEADER));
  sw::destroy_window(w);
  sw::unregister_class(u"RawClass");
}

// The default handling turns Alt+F4 into a close request sent through the procedure in front, and
// the close destroys the window. seen[0] is Alt's own key down.
TEST_F(GameWindowInput, AltF4ClosesTheGameThroughItsOwnProcedure) {
  sw::key_down(window, sw::VK_MENU);
  sw::key_down(window, sw::VK_F4);
  const std::vector<Seen> seen = drain();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[1].message, host::wm::SysKeyDown);
  EXPECT_NE(seen[1].lParam & host::keyAltContextBit, 0);
  EXPECT_EQ(seen[2].message, host::wm::Close) << "the close request goes through the procedure in front too";
  EXPECT_FALSE(game->isOpen());
  const std::vector<std::uint32_t> game = gameMessages();
  EXPECT_NE(std::find(game.begin(), game.end(), sw::WM_DESTROY), game.end());
  EXPECT_FALSE(host::isWindow(window));
  // A destroyed window has no procedure, and replacing it returns null.
  EXPECT_EQ(host::windowProc(window), nullptr);
  EXPECT_EQ(host::replaceWindowProc(window, previous()), nullptr);
}

TEST_F(GameWindowInput, SeamSeesTheGameWindowClassAndProcedures) {
  // Class names are compared whole, so a prefix does not match.
  EXPECT_TRUE(host::windowHasClass(window, u"UnrealWindow"));
  EXPECT_FALSE(host::windowHasClass(window, u"UnrealWindo"));
  EXPECT_EQ(host::windowProc(window), &inFront);
  // Putting the previous procedure back leaves the game alone with its input.
  EXPECT_EQ(host::replaceWindowProc(window, previous()), &inFront);
  // With the game's procedure back in place, inFront sees nothing while the game still gets F6's
  // down and up.
  sw::key_press(window, sw::VK_F6);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(gameMessages(), (std::vector<std::uint32_t>{host::wm::KeyDown, host::wm::KeyUp}));
}
