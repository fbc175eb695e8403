// The game window's procedure while the overlay hosts: hotkeys, what an open menu takes from the
// game and what it leaves to it, over the stand-in game window pumping its own messages.

#include "overlay/imgui_input.h"
#include "overlay/overlay.h"
#include "overlay/window_proc.h"
#include "tests/overlay/hosted_overlay.h"

#include <algorithm>

namespace rubble::test {
namespace {

using overlay::InputEvent;
using overlay::InputKind;

// Hotkey codes handed to sibling pages through their descriptors; both differ from VK_F6, which
// the tests press to toggle the overlay's own page.
constexpr int kF3 = 0x72;
constexpr int kF7 = 0x76;

// Serves as every descriptor's GetHotkey callback. It reads the int that userData points at on
// each call, so assigning to siblingHotkey or olderHotkey changes the hotkey the overlay learns on
// its next frame without registering the page again.
int hotkeyIn(void* user) { return *static_cast<const int*>(user); }

// Fills the newer descriptor layout, which addSiblingPage registers through API table 2. size
// carries this struct's own byte size, and the int behind userData must outlive the registration
// because hotkeyIn reads it on later frames.
overlay::PageDescV2 siblingDescriptor(int* hotkey) {
  overlay::PageDescV2 d{};
  d.size = sizeof d;
  d.id = "sibling";
  d.name = "A sibling";
  d.GetHotkey = &hotkeyIn;
  d.userData = hotkey;
  return d;
}

// Same fields in the older layout, registered through API table 1; the tests show that a hotkey
// from such a page toggles that page's own window instead of the menu.
overlay::PageDescV1 olderDescriptor(int* hotkey) {
  overlay::PageDescV1 d{};
  d.size = sizeof d;
  d.id = "older";
  d.name = "An older sibling";
  d.GetHotkey = &hotkeyIn;
  d.userData = hotkey;
  return d;
}

class WindowProcedure : public HostedOverlay {
protected:
  void SetUp() override {
    HostedOverlay::SetUp();
    frames(1); // set up on the game's swap chain, hotkeys known
    // Drains what the game window received during set-up, so each test's gameMessages() lists only
    // the input the test itself sends.
    gameMessages();
  }

  // Reduces the game's messages to their numbers for order comparisons; because gameMessages()
  // drains, consecutive calls each report only what arrived in between.
  std::vector<std::uint32_t> gameMessageNumbers() {
    std::vector<std::uint32_t> out;
    for (const sw::MSG& m : gameMessages())
      out.push_back(m.message);
    return out;
  }

  // sync() lets the window thread handle every posted message before takeAll() empties the
  // overlay's input queue, so a second call without new input returns nothing.
  std::vector<InputEvent> queued() {
    window->sync();
    std::vector<InputEvent> events;
    o.input.takeAll(events);
    return events;
  }

  // A second page registered as a sibling would; the next frame learns its hotkey.
  int addSiblingPage(int hotkey, bool olderBuild) {
    (olderBuild ? olderHotkey : siblingHotkey) = hotkey;
    // The handle's low four bits are the page's slot index, as the o.slots[handle & 15] lookups
    // show; the descriptor members must stay alive for as long as the page is registered.
    const int handle = olderBuild ? overlay::overlayApiTable(1)->RegisterPage(&olderDesc)
                                  : overlay::overlayApiTable(2)->RegisterPage(&siblingDesc);
    // The overlay reads registered hotkeys during a frame, so this frame makes the new page's
    // hotkey active before the caller presses it.
    frames(1);
    return handle;
  }

  // The descriptors below keep pointers to these two ints; tests retarget a page's hotkey by
  // assigning here and running a frame.
  int siblingHotkey = 0;
  int olderHotkey = 0;
  overlay::PageDescV2 siblingDesc = siblingDescriptor(&siblingHotkey);
  overlay::PageDescV1 olderDesc = olderDescriptor(&olderHotkey);
  sw::HWND w() const { return window->handle(); }
};

TEST_F(WindowProcedure, AHeldHotkeyTogglesOnceAndNeverReachesTheGame) {
  sw::key_down(w(), sw::VK_F6);
  // Repeated key-downs without a release must not toggle again; only the first down opens the
  // page.
  sw::key_down(w(), sw::VK_F6); // auto-repeat
  sw::key_down(w(), sw::VK_F6);
  sw::key_up(w(), sw::VK_F6);
  window->sync();
  EXPECT_TRUE(o.menuVisible.load());
  // The requested page is the own page's slot, its handle masked to the low four bits.
  EXPECT_EQ(o.requestedPage.load(), o.ownHandle.load() & 15);
  const auto seen = gameMessageNumbers();
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](std::uint32_t m) { return m == sw::WM_KEYDOWN || m == sw::WM_KEYUP; }));

  // The frame acts on the pending request before the second press, which then closes what the
  // first one opened.
  frames(1);
  press(sw::VK_F6);
  EXPECT_FALSE(o.menuVisible.load()) << "the second press closes the page it opened";
  EXPECT_FALSE(overlay::isOwnPageOpen());
}

TEST_F(WindowProcedure, KeysWithAltStayTheGamesAndAltF4StillClosesIt) {
  // With Alt held the key arrives as a system key message, which the procedure passes to the game
  // instead of treating it as a hotkey.
  sw::key_down(w(), sw::VK_MENU);
  sw::key_press(w(), sw::VK_F6);
  sw::key_up(w(), sw::VK_MENU);
  window->sync();
  EXPECT_FALSE(o.menuVisible.load()) << "Alt+F6 opens nothing";
  const auto seen = gameMessages();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const sw::MSG& m) {
    return m.message == sw::WM_SYSKEYDOWN && m.wParam == static_cast<sw::WPARAM>(sw::VK_F6);
  }));

  // Alt+F4 still reaches the game and closes the window while the menu takes the other input.
  openMenu();
  sw::key_down(w(), sw::VK_MENU);
  sw::key_press(w(), sw::VK_F4);
  window->sync();
  EXPECT_FALSE(window->isOpen()) << "Alt+F4 closes the game with the menu open";
}

TEST_F(WindowProcedure, TwoPagesWithOneHotkeyOpenTheLowerSlot) {
  const int sibling = addSiblingPage(sw::VK_F6, false);
  // Guards the test's premise: the sibling must sit in a higher slot, so picking the lower slot
  // means picking the own page.
  ASSERT_GT(sibling & 15, o.ownHandle.load() & 15);
  press(sw::VK_F6);
  EXPECT_EQ(o.requestedPage.load(), o.ownHandle.load() & 15);
  press(sw::VK_F6);
  EXPECT_FALSE(o.menuVisible.load());

  // A sibling's own hotkey switches the menu to its page; Esc closes everything.
  siblingHotkey = kF3;
  // The changed int takes effect only after a frame reads the sibling's hotkey again.
  frames(1);
  press(sw::VK_F6);
  frames(1);
  EXPECT_EQ(o.currentPage.load(), o.ownHandle.load() & 15);
  // A sibling's hotkey pressed while the menu is open switches the current page to that sibling
  // instead of closing the menu.
  press(kF3);
  frames(1);
  EXPECT_TRUE(o.menuVisible.load());
  EXPECT_EQ(o.currentPage.load(), sibling & 15);
  press(sw::VK_ESCAPE);
  EXPECT_FALSE(o.menuVisible.load());
  // Of all those keys only Esc's release reached the game, and its character, which the game's
  // own loop translated before the menu closed.
  EXPECT_EQ(gameMessageNumbers(), (std::vector<std::uint32_t>{sw::WM_CHAR, sw::WM_KEYUP}));
}

// A page registered through the older table gets a window of its own: its hotkey sets windowOpen
// on its slot and leaves menuVisible false.
TEST_F(WindowProcedure, AnOlderSiblingsHotkeyTogglesItsOwnWindow) {
  const int older = addSiblingPage(kF7, true);
  press(kF7);
  EXPECT_TRUE(o.slots[older & 15].windowOpen.load());
  EXPECT_FALSE(o.menuVisible.load());
  EXPECT_EQ(overlay::overlayApiTable(1)->IsPageOpen(older), 1);
  press(kF7);
  EXPECT_FALSE(o.slots[older & 15].windowOpen.load());
}

TEST_F(WindowProcedure, WithNothingOpenOnlyHotkeysAreTouched) {
  sw::mouse_move(w(), 100, 200);
  sw::mouse_button(w(), 0, true);
  sw::mouse_button(w(), 0, false);
  sw::mouse_wheel(w(), -120);
  sw::key_press(w(), 'A');
  sw::key_press(w(), sw::VK_ESCAPE);
  sw::raw_mouse_move(w(), 5, 5);
  sw::type_text(w(), u"x");
  // Each key_press yields down, character and up, Esc included; type_text yields only a character
  // and the raw move its WM_INPUT. All of them pass in sending order.
  const std::vector<std::uint32_t> expected = {sw::WM_MOUSEMOVE, sw::WM_LBUTTONDOWN, sw::WM_LBUTTONUP, sw::WM_MOUSEWHEEL,
                                               sw::WM_KEYDOWN,   sw::WM_CHAR,        sw::WM_KEYUP,     sw::WM_KEYDOWN,
                                               sw::WM_CHAR,      sw::WM_KEYUP,       sw::WM_INPUT,     sw::WM_CHAR};
  EXPECT_EQ(gameMessageNumbers(), expected);
  // Nothing is queued for the menu while it is closed.
  EXPECT_TRUE(queued().empty());
}

TEST_F(WindowProcedure, AnOpenMenuTakesTheInputAndGivesTheGameOnlyReleases) {
  openMenu();
  // Drains the messages openMenu caused, so only the input below is compared.
  gameMessages();
  sw::mouse_move(w(), 300, 250);
  for (int button = 0; button < 3; ++button) {
    sw::mouse_button(w(), button, true);
    sw::mouse_button(w(), button, false);
  }
  sw::mouse_double_click(w(), 1);
  sw::mouse_wheel(w(), -240);
  sw::key_press(w(), 'A');
  sw::type_text(w(), u"k");
  sw::post_message(w(), sw::WM_CHAR, 0, 1);
  // Buttons 0, 1 and 2 release as left, right and middle; the double click on button 1 adds two
  // right-button releases, and 'A' adds its key-up. Every press, move, wheel and character is kept
  // from the game.
  const std::vector<std::uint32_t> passed = {sw::WM_LBUTTONUP, sw::WM_RBUTTONUP, sw::WM_MBUTTONUP,
                                             sw::WM_RBUTTONUP, sw::WM_RBUTTONUP, sw::WM_KEYUP};
  EXPECT_EQ(gameMessageNumbers(), passed);

  const std::vector<InputEvent> events = queued();
  std::vector<InputKind> kinds;
  for (const InputEvent& e : events)
    kinds.push_back(e.kind);
  // Ten button events, six from the loop and four (down, up, down, up) from the double click, then
  // the wheel, A down, its character, A up and the typed 'k'; the posted character 0 adds none.
  const std::vector<InputKind> expected = {
      InputKind::MousePosition, InputKind::MouseButton, InputKind::MouseButton, InputKind::MouseButton,
      InputKind::MouseButton,   InputKind::MouseButton, InputKind::MouseButton, InputKind::MouseButton,
      InputKind::MouseButton,   InputKind::MouseButton, InputKind::MouseButton, InputKind::Wheel,
      InputKind::Key,           InputKind::Character,   InputKind::Key,         InputKind::Character};
  ASSERT_EQ(kinds, expected) << "WM_CHAR 0 queues nothing";
  EXPECT_EQ(events[0].x, 300);
  EXPECT_EQ(events[0].y, 250);
  // Index 3 is button 1's press, the third button event after the position.
  EXPECT_EQ(events[3].code, 1);
  EXPECT_TRUE(events[3].down);
  // A wheel delta of -240 arrives as -2.0, one unit per 120.
  EXPECT_FLOAT_EQ(events[11].y, -2.0f);
  EXPECT_EQ(events[12].code, overlay::imkey::A);
  // The 'A' key's character arrives as lower-case 'a', so the key and the typed character stay
  // separate events.
  EXPECT_EQ(events[13].code, u'a');
  EXPECT_EQ(events[15].code, u'k');
}

TEST_F(WindowProcedure, RawMouseMovementIsTakenFromTheGameWhateverTheDevice) {
  openMenu();
  gameMessages();
  // Only a non-zero relative mouse move is queued; the zero move, the absolute move, the keyboard
  // report and the generic device report are all kept from the game and add nothing.
  sw::raw_mouse_move(w(), 7, -3);
  sw::raw_mouse_move(w(), 0, 0);
  sw::raw_mouse_absolute(w(), 30000, 30000);
  sw::raw_keyboard(w(), 'W', true);
  sw::raw_hid(w(), 4096); // announced larger than any read takes
  EXPECT_TRUE(gameMessageNumbers().empty());
  const std::vector<InputEvent> events = queued();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, InputKind::MouseDelta);
  EXPECT_EQ(events[0].x, 7);
  EXPECT_EQ(events[0].y, -3);
  EXPECT_EQ(sw::raw_inputs_held(), 0) << "every raw input was cleaned up";
}

TEST_F(WindowProcedure, EscClosesEverythingAndGoesToTheGameOnlyWhenNothingIsOpen) {
  const int older = addSiblingPage(kF7, true);
  // Opens the older sibling's window and then the menu, so Esc has two things to close.
  press(kF7);
  press(sw::VK_F6);
  gameMessages();
  press(sw::VK_ESCAPE);
  EXPECT_FALSE(o.menuVisible.load());
  EXPECT_FALSE(o.slots[older & 15].windowOpen.load());
  // The first Esc's key-down is taken while it closes both; its character and release reach the
  // game.
  EXPECT_EQ(gameMessageNumbers(), (std::vector<std::uint32_t>{sw::WM_CHAR, sw::WM_KEYUP}));
  press(sw::VK_ESCAPE);
  // With nothing open the second Esc reaches the game whole.
  EXPECT_EQ(gameMessageNumbers(), (std::vector<std::uint32_t>{sw::WM_KEYDOWN, sw::WM_CHAR, sw::WM_KEYUP}));
}

TEST_F(WindowProcedure, LosingFocusWithTheMenuOpenReleasesWhatTheMenuHeld) {
  openMenu();
  sw::key_down(w(), sw::VK_CONTROL);
  // Control is still down when focus leaves; the queue must end with FocusLost so the menu lets go
  // of what it held.
  sw::alt_tab_away(w());
  window->sync();
  EXPECT_FALSE(window->isActive());
  const auto events = queued();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, InputKind::FocusLost);
  sw::alt_tab_back(w());
  window->sync();
  EXPECT_TRUE(window->isActive());
}

TEST_F(WindowProcedure, TheQueueHoldsAtMost4096Events) {
  openMenu();
  // Pushes 5000 events straight into the queue; only 4096 come out, so 904 are dropped.
  for (int i = 0; i < 5000; ++i)
    o.input.push(InputEvent{InputKind::Wheel, 0, 1, 0, false});
  EXPECT_EQ(queued().size(), 4096u);
}

TEST(VirtualKeyMap, MapsTheKeysTheMenuNeedsAndLeavesTheRestToCharacters) {
  namespace vk = host::vk;
  namespace k = overlay::imkey;
  // Each row pairs a virtual key with the key the menu expects, 0 meaning unmapped. The generic
  // Shift, Control and Menu keys map to their left-hand keys, while RMenu, letters other than A,
  // C, V, X, Y and Z, digits and the other codes get 0 and reach the menu only as characters.
  const struct {
    int virtualKey, key;
  } table[] = {{vk::Tab, k::Tab},         {vk::Left, k::LeftArrow},  {vk::Right, k::RightArrow}, {vk::Up, k::UpArrow},
               {vk::Down, k::DownArrow},  {vk::Prior, k::PageUp},    {vk::Next, k::PageDown},    {vk::Home, k::Home},
               {vk::End, k::End},         {vk::Insert, k::Insert},   {vk::Delete, k::Delete},    {vk::Back, k::Backspace},
               {vk::Space, k::Space},     {vk::Return, k::Enter},    {vk::Escape, k::Escape},    {vk::Shift, k::LeftShift},
               {vk::LShift, k::LeftShift}, {vk::RShift, k::RightShift}, {vk::Control, k::LeftCtrl}, {vk::LControl, k::LeftCtrl},
               {vk::RControl, k::RightCtrl}, {vk::Menu, k::LeftAlt}, {vk::LMenu, k::LeftAlt},   {'A', k::A},
               {'C', k::C},               {'V', k::V},               {'X', k::X},                {'Y', k::Y},
               {'Z', k::Z},               {vk::RMenu, 0},            {'B', 0},                   {'5', 0},
               {0x75, 0},                 {0, 0},                    {0x1FF, 0}};
  for (const auto& row : table)
    EXPECT_EQ(overlay::virtualKeyToImGuiKey(row.virtualKey), row.key) << row.virtualKey;
}

} // namespace
} // namespace rubble::test
