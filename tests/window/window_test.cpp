// Window classes, procedures and message queues of the stand-in window system.

#include "sim/window/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace sw = sim::window;

namespace {

// Messages firstProcedure received. The list is a function static because a window procedure is a
// plain function.
std::vector<sw::UINT>& seenByFirst() {
  static std::vector<sw::UINT> seen;
  return seen;
}

// Class procedure for each test's class. It answers message 0x8000 itself with 41 and hands every
// other message to the default handling.
sw::LRESULT firstProcedure(sw::HWND window, sw::UINT message, sw::WPARAM wParam, sw::LPARAM lParam) {
  seenByFirst().push_back(message);
  if (message == 0x8000)
    return 41;
  return sw::def_window_proc(window, message, wParam, lParam);
}

// Registers a class of its own per test and destroys what the test left behind.
class WindowSystem : public ::testing::Test {
protected:
  // Each test registers a class named after itself, so classes never clash between tests. The name
  // is widened one char at a time, which holds for ASCII test names.
  void SetUp() override {
    seenByFirst().clear();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    className = std::u16string(test.begin(), test.end());
    ASSERT_TRUE(sw::register_class(className, &firstProcedure));
  }
  // Windows are destroyed before the class goes, since a class that still has windows cannot be
  // unregistered.
  void TearDown() override {
    for (sw::HWND w : windows)
      sw::destroy_window(w);
    sw::unregister_class(className);
  }
  sw::HWND make(int width = 200, int height = 100) {
    sw::HWND w = sw::create_window(className, u"test", 10, 20, width, height);
    windows.push_back(w);
    return w;
  }

  std::u16string className;
  std::vector<sw::HWND> windows;
};

} // namespace

TEST_F(WindowSystem, ClassesAreUniqueCaseBlindAndKeptWhileWindowsUseThem) {
  // Registering the same name a second time fails.
  EXPECT_FALSE(sw::register_class(className, &firstProcedure));
  std::u16string upper = className;
  // An upper-cased copy of the name: creating a window with it must still find the class, because
  // class names compare without case.
  for (char16_t& c : upper)
    c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  sw::HWND w = sw::create_window(upper, u"", 0, 0, 1, 1);
  ASSERT_NE(w, nullptr);
  windows.push_back(w);

  char16_t name[64];
  // get_class_name returns the count of characters written, without the terminator. A buffer of 4
  // holds 3 characters plus the terminator.
  EXPECT_EQ(sw::get_class_name(w, name, 64), static_cast<int>(className.size()));
  EXPECT_EQ(std::u16string(name), className); // the registered spelling
  EXPECT_EQ(sw::get_class_name(w, name, 4), 3);
  EXPECT_EQ(std::u16string(name), className.substr(0, 3));

  EXPECT_FALSE(sw::unregister_class(className)) << "a class with windows cannot go";
  EXPECT_EQ(sw::create_window(u"NoSuchClass", u"", 0, 0, 1, 1), nullptr);
}

TEST_F(WindowSystem, ReplacedProcedureGetsMessagesAndCanCallThePreviousOne) {
  sw::HWND w = make();
  ASSERT_EQ(sw::get_window_long_ptr(w, sw::GWLP_WNDPROC), reinterpret_cast<sw::LPARAM>(&firstProcedure));

  static sw::WNDPROC previous = nullptr;
  static std::vector<sw::UINT> seenBySecond;
  seenBySecond.clear();
  // Swallows 0x8001 with 7. Everything else goes to the previous procedure with 1 added, so 0x8000
  // comes back as 41 + 1 = 42.
  auto second = [](sw::HWND window, sw::UINT message, sw::WPARAM wParam, sw::LPARAM lParam) -> sw::LRESULT {
    seenBySecond.push_back(message);
    if (message == 0x8001)
      return 7; // swallowed
    return sw::call_window_proc(previous, window, message, wParam, lParam) + 1;
  };
  previous = reinterpret_cast<sw::WNDPROC>(
      sw::set_window_long_ptr(w, sw::GWLP_WNDPROC, reinterpret_cast<sw::LPARAM>(+second)));
  EXPECT_EQ(previous, &firstProcedure);
  // Setting a null procedure returns 0 and leaves `second` installed.
  EXPECT_EQ(sw::set_window_long_ptr(w, sw::GWLP_WNDPROC, 0), 0) << "a null procedure is refused";

  EXPECT_EQ(sw::send_message(w, 0x8000, 0, 0), 42);
  EXPECT_EQ(sw::send_message(w, 0x8001, 0, 0), 7);
  EXPECT_EQ(seenBySecond, (std::vector<sw::UINT>{0x8000, 0x8001}));
  // firstProcedure saw creation and the forwarded 0x8000, but never the swallowed 0x8001.
  EXPECT_EQ(seenByFirst(), (std::vector<sw::UINT>{sw::WM_CREATE, 0x8000}));
}

TEST_F(WindowSystem, DestroyedWindowIsUnknownForGood) {
  sw::HWND first = make();
  EXPECT_TRUE(sw::is_window(first));
  // Posted so the test can check later that destruction drops the window's queued messages.
  ASSERT_TRUE(sw::post_message(first, 0x8000, 0, 0));

  // Only the thread that created a window may destroy it.
  std::async(std::launch::async, [first] { EXPECT_FALSE(sw::destroy_window(first)); }).get();
  ASSERT_TRUE(sw::destroy_window(first));
  EXPECT_EQ(seenByFirst().back(), sw::WM_DESTROY);
  EXPECT_FALSE(sw::destroy_window(first));

  sw::MSG m;
  EXPECT_FALSE(sw::peek_message(&m, true)) << "its queued messages went with it";
  sw::HWND second = make();
  EXPECT_NE(second, first) << "handles are never reused";
  EXPECT_FALSE(sw::is_window(first));
  EXPECT_EQ(sw::get_window_long_ptr(first, sw::GWLP_WNDPROC), 0);
  EXPECT_FALSE(sw::post_message(first, 0x8000, 0, 0));
  // Every call on the stale handle fails or returns 0.
  EXPECT_EQ(sw::send_message(first, 0x8000, 0, 0), 0);
  char16_t name[8];
  EXPECT_EQ(sw::get_class_name(first, name, 8), 0);
}

TEST_F(WindowSystem, CreationCanBeRefused) {
  // Returning -1 for the creation message makes create_window return null.
  auto refuse = [](sw::HWND w, sw::UINT m, sw::WPARAM wp, sw::LPARAM lp) -> sw::LRESULT {
    return m == sw::WM_CREATE ? -1 : sw::def_window_proc(w, m, wp, lp);
  };
  ASSERT_TRUE(sw::register_class(u"RefusingClass", +refuse));
  EXPECT_EQ(sw::create_window(u"RefusingClass", u"", 0, 0, 1, 1), nullptr);
  // The refused window left nothing behind, so the class can be removed at once.
  EXPECT_TRUE(sw::unregister_class(u"RefusingClass"));
}

TEST_F(WindowSystem, QueueKeepsOrderAndTranslatedCharactersComeNext) {
  sw::HWND w = make();
  ASSERT_TRUE(sw::post_message(w, sw::WM_KEYDOWN, 'Q', 1));
  ASSERT_TRUE(sw::post_message(w, 0x8000, 0, 0));
  sw::MSG m;
  ASSERT_TRUE(sw::peek_message(&m, true));
  ASSERT_EQ(m.message, sw::WM_KEYDOWN);
  // translate_message queues the character ahead of anything posted earlier: 'Q' without Shift
  // gives 'q', which comes out before 0x8000.
  EXPECT_TRUE(sw::translate_message(&m));
  ASSERT_TRUE(sw::peek_message(&m, true));
  EXPECT_EQ(m.message, sw::WM_CHAR);
  EXPECT_EQ(m.wParam, static_cast<sw::WPARAM>('q'));
  ASSERT_TRUE(sw::peek_message(&m, true));
  EXPECT_EQ(m.message, 0x8000u);

  sw::MSG arrow{w, sw::WM_KEYDOWN, static_cast<sw::WPARAM>(sw::VK_LEFT), 1};
  EXPECT_FALSE(sw::translate_message(&arrow)) << "keys without a character translate to nothing";
  EXPECT_FALSE(sw::peek_message(&m, false));
}

TEST_F(WindowSystem, QuitEndsTheLoopAfterWhatWasAlreadyPosted) {
  sw::HWND w = make();
  sw::post_message(w, 0x8000, 0, 0);
  // The quit is delivered only after messages posted before it. get_message then returns false
  // with the quit in m and the exit code 3 in wParam.
  sw::post_quit_message(3);
  sw::MSG m;
  ASSERT_TRUE(sw::get_message(&m));
  EXPECT_EQ(m.message, 0x8000u);
  EXPECT_FALSE(sw::get_message(&m));
  EXPECT_EQ(m.message, sw::WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // A timeout also returns false but leaves WM_NULL in m, so callers tell it apart from a quit by
  // the message.
  EXPECT_FALSE(sw::get_message_timeout(&m, 5));
  EXPECT_EQ(m.message, sw::WM_NULL) << "a timeout is not a quit";
}

// A window created on another thread handles sent messages on that thread, which must be pumping
// its queue. The owner loop waits 5 ms at a time so that it notices `stop`.
TEST(WindowThreads, SentMessageRunsOnTheOwnerThreadAndWindowsEndWithTheirThread) {
  static std::atomic<std::thread::id> handledOn{};
  auto procedure = [](sw::HWND w, sw::UINT m, sw::WPARAM wp, sw::LPARAM lp) -> sw::LRESULT {
    if (m == 0x8000) {
      handledOn.store(std::this_thread::get_id());
      return static_cast<sw::LRESULT>(wp * 2);
    }
    return sw::def_window_proc(w, m, wp, lp);
  };
  ASSERT_TRUE(sw::register_class(u"ThreadClass", +procedure));
  std::promise<sw::HWND> created;
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    created.set_value(sw::create_window(u"ThreadClass", u"", 0, 0, 1, 1));
    sw::MSG m;
    while (!stop.load()) {
      if (sw::get_message_timeout(&m, 5))
        sw::dispatch_message(&m);
    }
  });
  const sw::HWND w = created.get_future().get();
  ASSERT_NE(w, nullptr);
  // The procedure doubles wParam: 21 comes back as 42.
  EXPECT_EQ(sw::send_message(w, 0x8000, 21, 0), 42);
  EXPECT_EQ(handledOn.load(), owner.get_id());
  const std::thread::id ownerId = owner.get_id();
  stop.store(true);
  // Ending the owner thread destroys its windows and its message queue.
  owner.join();

  EXPECT_FALSE(sw::is_window(w)) << "a thread's windows end with it";
  EXPECT_FALSE(sw::post_thread_message(ownerId, 0x8000, 0, 0)) << "and so does its queue";
  EXPECT_TRUE(sw::unregister_class(u"ThreadClass"));
}
