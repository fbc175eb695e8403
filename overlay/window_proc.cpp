#include "overlay/window_proc.h"

#include "overlay/imgui_input.h"

#include <algorithm>

namespace rubble::overlay {

namespace {

namespace wm = host::wm;
namespace vk = host::vk;

// What becomes of a message once the overlay has looked at it.
enum class Outcome {
  PassOn,         // the previous procedure gets it
  Swallow,        // answered with 0; the game never sees it
  DefaultAndZero, // the system's default handling runs (raw input must be cleaned up), then 0
};

std::int16_t lowWord(std::uintptr_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
std::int16_t highWord(std::uintptr_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

host::WindowProc previousProcedureOf(Overlay& o, host::WindowHandle window) {
  std::lock_guard guard(o.windowListLock);
  for (const SubclassedWindow& w : o.windows) {
    if (w.window == window)
      return w.previous;
  }
  return nullptr;
}

bool isAnyHotkey(const Overlay& o, int key) {
  for (const PageSlot& slot : o.slots) {
    const int hotkey = slot.hotkey.load();
    if (slot.active.load() && hotkey != 0 && hotkey == key)
      return true;
  }
  return false;
}

// A first press of some page's hotkey: a version-1 page's window toggles; for pages in the menu,
// the lowest matching slot is shown, or the menu closes when it shows one of them already.
bool toggleByHotkey(Overlay& o, int key) {
  bool matched = false;
  int firstMenuPage = -1;
  bool closeMenu = false;
  for (int i = 0; i < kPageSlots; ++i) {
    PageSlot& slot = o.slots[i];
    const int hotkey = slot.hotkey.load();
    if (!slot.active.load() || hotkey == 0 || hotkey != key)
      continue;
    matched = true;
    if (slot.kind.load() == PageKind::V1) {
      const bool open = !slot.windowOpen.load();
      slot.windowOpen.store(open);
      if (open)
        host::releaseCursorClip();
      continue;
    }
    if (firstMenuPage < 0)
      firstMenuPage = i;
    if (o.menuVisible.load() && (o.currentPage.load() == i || o.requestedPage.load() == i))
      closeMenu = true;
  }
  if (firstMenuPage >= 0) {
    if (closeMenu) {
      o.menuVisible.store(false);
    } else {
      o.requestedPage.store(firstMenuPage);
      o.menuVisible.store(true);
      host::releaseCursorClip();
    }
  }
  return matched;
}

// Step one: hotkeys. Swallow when the message was a hotkey's.
bool handleHotkey(Overlay& o, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  const bool system = message == wm::SysKeyDown || message == wm::SysKeyUp;
  if (message != wm::KeyDown && message != wm::KeyUp && !system)
    return false;
  // With Alt held a key belongs to the game and the system (Alt+F4, Alt+Tab), never to a page.
  if (system && (lParam & host::keyAltContextBit) != 0)
    return false;
  const int key = static_cast<int>(static_cast<std::uint32_t>(wParam));
  const bool release = message == wm::KeyUp || message == wm::SysKeyUp;
  // A held hotkey toggles once: its repeats and its release are the hotkey's too.
  if (release || (lParam & host::keyRepeatBit) != 0)
    return isAnyHotkey(o, key);
  return toggleByHotkey(o, key);
}

void closeEverything(Overlay& o) {
  o.menuVisible.store(false);
  for (PageSlot& slot : o.slots)
    slot.windowOpen.store(false);
}

void queueKey(Overlay& o, std::uintptr_t wParam, bool down) {
  const int key = virtualKeyToImGuiKey(static_cast<int>(static_cast<std::uint32_t>(wParam)));
  if (key != 0)
    o.input.push(InputEvent{InputKind::Key, 0, 0, key, down});
}

void queueButton(Overlay& o, int button, bool down) { o.input.push(InputEvent{InputKind::MouseButton, 0, 0, button, down}); }

Outcome queueRawMouse(Overlay& o, std::intptr_t lParam) {
  host::RawInput raw;
  if (host::readRawInput(lParam, raw) && raw.mouse && !raw.absolute && (raw.x != 0 || raw.y != 0))
    o.input.push(InputEvent{InputKind::MouseDelta, static_cast<float>(raw.x), static_cast<float>(raw.y), 0, false});
  return Outcome::DefaultAndZero;
}

// Step two, while an overlay window is open: the menu takes the mouse and keyboard. Releases
// still reach the game, so nothing stays pressed there.
Outcome captureInput(Overlay& o, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
  case wm::KeyDown:
    if (static_cast<int>(wParam) == vk::Escape) {
      closeEverything(o);
      return Outcome::Swallow;
    }
    queueKey(o, wParam, true);
    return Outcome::Swallow;
  case wm::SysKeyDown:
    if (static_cast<int>(wParam) == vk::F4)
      return Outcome::PassOn; // Alt+F4 still closes the game
    queueKey(o, wParam, true);
    return Outcome::Swallow;
  case wm::KeyUp:
  case wm::SysKeyUp:
    queueKey(o, wParam, false);
    return Outcome::PassOn;
  case wm::Char:
    if (wParam >= 1 && wParam <= 0xFFFF)
      o.input.push(InputEvent{InputKind::Character, 0, 0, static_cast<std::int32_t>(wParam), false});
    return Outcome::Swallow;
  case wm::Input:
    return queueRawMouse(o, lParam);
  case wm::MouseMove:
    o.input.push(InputEvent{InputKind::MousePosition, static_cast<float>(lowWord(static_cast<std::uintptr_t>(lParam))),
                            static_cast<float>(highWord(static_cast<std::uintptr_t>(lParam))), 0, false});
    return Outcome::Swallow;
  case wm::LButtonDown:
  case wm::LButtonDblClk:
    queueButton(o, 0, true);
    return Outcome::Swallow;
  case wm::RButtonDown:
  case wm::RButtonDblClk:
    queueButton(o, 1, true);
    return Outcome::Swallow;
  case wm::MButtonDown:
  case wm::MButtonDblClk:
    queueButton(o, 2, true);
    return Outcome::Swallow;
  case wm::LButtonUp:
    queueButton(o, 0, false);
    return Outcome::PassOn;
  case wm::RButtonUp:
    queueButton(o, 1, false);
    return Outcome::PassOn;
  case wm::MButtonUp:
    queueButton(o, 2, false);
    return Outcome::PassOn;
  case wm::MouseWheel:
    o.input.push(InputEvent{InputKind::Wheel, 0, static_cast<float>(highWord(wParam)) / host::wheelDelta, 0, false});
    return Outcome::Swallow;
  case wm::KillFocus:
    // The keys held now are released elsewhere: the menu must not keep them pressed.
    o.input.push(InputEvent{InputKind::FocusLost, 0, 0, 0, false});
    return Outcome::PassOn;
  default:
    return Outcome::PassOn;
  }
}

Outcome handleMessage(Overlay& o, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!o.overlayEnabled.load())
    return Outcome::PassOn;
  if (handleHotkey(o, message, wParam, lParam))
    return Outcome::Swallow;
  if (!anyOverlayWindowOpen(o))
    return Outcome::PassOn;
  return captureInput(o, message, wParam, lParam);
}

} // namespace

void attachWindow(Overlay& o, host::WindowHandle window) {
  std::lock_guard guard(o.windowListLock);
  std::erase_if(o.windows, [](const SubclassedWindow& w) { return !host::isWindow(w.window); });
  auto known = std::find_if(o.windows.begin(), o.windows.end(), [&](const SubclassedWindow& w) { return w.window == window; });
  if (known != o.windows.end()) {
    if (known->subclassed)
      return;
    known->previous = host::windowProc(window);
    host::replaceWindowProc(window, &overlayWindowProc);
    known->subclassed = true;
    return;
  }
  // The record comes first: the procedure may run on the window's thread as soon as it is installed.
  o.windows.push_back(SubclassedWindow{window, host::windowProc(window), true});
  host::replaceWindowProc(window, &overlayWindowProc);
}

void restoreWindows(Overlay& o) {
  std::lock_guard guard(o.windowListLock);
  for (SubclassedWindow& w : o.windows) {
    if (!w.subclassed || !host::isWindow(w.window) || host::windowProc(w.window) != &overlayWindowProc)
      continue;
    host::replaceWindowProc(w.window, w.previous);
    w.subclassed = false;
  }
}

std::intptr_t overlayWindowProc(host::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  Overlay& o = overlay();
  host::WindowProc previous = nullptr;
  Outcome outcome = Outcome::PassOn;
  // Whatever fails in the overlay's part, the message still goes on to the game.
  try {
    previous = previousProcedureOf(o, window);
    outcome = handleMessage(o, message, wParam, lParam);
  } catch (...) {
    outcome = Outcome::PassOn;
  }
  switch (outcome) {
  case Outcome::Swallow:
    return 0;
  case Outcome::DefaultAndZero:
    host::defaultWindowProc(window, message, wParam, lParam);
    return 0;
  case Outcome::PassOn:
    break;
  }
  return host::callWindowProc(previous, window, message, wParam, lParam);
}

int virtualKeyToImGuiKey(int virtualKey) {
  switch (virtualKey) {
  case vk::Tab: return imkey::Tab;
  case vk::Left: return imkey::LeftArrow;
  case vk::Right: return imkey::RightArrow;
  case vk::Up: return imkey::UpArrow;
  case vk::Down: return imkey::DownArrow;
  case vk::Prior: return imkey::PageUp;
  case vk::Next: return imkey::PageDown;
  case vk::Home: return imkey::Home;
  case vk::End: return imkey::End;
  case vk::Insert: return imkey::Insert;
  case vk::Delete: return imkey::Delete;
  case vk::Back: return imkey::Backspace;
  case vk::Space: return imkey::Space;
  case vk::Return: return imkey::Enter;
  case vk::Escape: return imkey::Escape;
  case vk::Shift:
  case vk::LShift: return imkey::LeftShift;
  case vk::RShift: return imkey::RightShift;
  case vk::Control:
  case vk::LControl: return imkey::LeftCtrl;
  case vk::RControl: return imkey::RightCtrl;
  case vk::Menu:
  case vk::LMenu: return imkey::LeftAlt;
  case 'A': return imkey::A;
  case 'C': return imkey::C;
  case 'V': return imkey::V;
  case 'X': return imkey::X;
  case 'Y': return imkey::Y;
  case 'Z': return imkey::Z;
  default: return imkey::None;
  }
}

} // namespace rubble::overlay
