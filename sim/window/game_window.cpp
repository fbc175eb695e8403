/*
 * Runs the game window on a thread of its own. The constructor starts that thread and blocks until
 * run() has created the window, or failed to, and published the handle under lock_; the destructor
 * posts a stop message to the thread and joins it. run() pumps messages and handles two thread
 * messages itself, sync and stop, before anything is translated or dispatched; with mouse look on,
 * it also runs a timed frame that puts the cursor back at the window's centre. The static
 * procedure finds the object through GWLP_USERDATA, records each message it receives and turns
 * WM_ACTIVATE into cursor confinement.
 */
#include "sim/window/game_window.h"

#include "sim/window/window.h"

#include <chrono>

namespace sim::window {

namespace {

// Thread messages of the window thread itself: never dispatched to a window.
constexpr UINT kSyncMessage = 0x8001; // WM_APP + 1
constexpr UINT kStopMessage = 0x8002;
// The game's frame, for mouse look.
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// One class for every game window of the process, registered on first use and kept.
void registerGameClass(WNDPROC procedure) {
  // Only the first call registers the class. The procedure passed by any later call is ignored;
  // the only caller here always passes the same function.
  static std::once_flag once;
  std::call_once(once, [procedure] { register_class(kGameWindowClass, procedure); });
}

} // namespace

GameWindow::GameWindow() : GameWindow(Options{}) {}

GameWindow::GameWindow(Options options) : options_(std::move(options)) {
  registerGameClass(&GameWindow::procedure);
  // run() reads options_, which the initializer list has already set before the thread starts.
  thread_ = std::thread([this] { run(); });
  std::unique_lock<std::mutex> lock(lock_);
  // Waiting for started_ means handle() returns its final value as soon as the constructor
  // returns. The predicate also protects against spurious wake-ups.
  changed_.wait(lock, [this] { return started_; });
}

GameWindow::~GameWindow() {
  // The stop message is a thread message with no window, and run() leaves its loop on it. join()
  // then waits for the window to be destroyed and ended_ to be set.
  post_thread_message(thread_.get_id(), kStopMessage, 0, 0);
  thread_.join();
}

// is_window is checked as well, because a window closed through WM_CLOSE leaves a stale, non-null
// window_.
bool GameWindow::isOpen() const { return window_ != nullptr && is_window(window_); }

bool GameWindow::isActive() const { return active_.load(); }

// The client area on the screen, at the window's size now.
RECT GameWindow::screenRect(HWND window) {
  RECT client{};
  POINT origin{};
  get_client_rect(window, &client);
  client_to_screen(window, &origin);
  // The client size is taken from client.right and client.bottom. Example: origin (100, 50) and a
  // 1280x720 client give {100, 50, 1380, 770}.
  return RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

void GameWindow::activate(bool active) {
  // active_ is stored before the confineCursor check, so isActive follows activation even when
  // confinement is off.
  active_.store(active);
  if (!options_.confineCursor)
    return;
  if (active) {
    const RECT area = screenRect(window_);
    clip_cursor(&area);
  } else {
    clip_cursor(nullptr);
  }
}

// Moving the cursor by program is a mouse move like any other: the window gets WM_MOUSEMOVE.
void GameWindow::lookFrame() {
  RECT clip{};
  get_clip_cursor(&clip);
  const RECT area = screenRect(window_);
  // The frame runs only while the clip equals the window's area. Once anything frees or changes
  // the clip, recentring stops until activate clips the cursor again. With no clip set,
  // get_clip_cursor reports the whole screen.
  if (!active_.load() || !(clip == area))
    return;
  POINT now{};
  get_cursor_pos(&now);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  // Example: area {100, 50, 1380, 770} gives a width of 1280, a height of 720 and a centre of
  // (740, 410).
  const POINT centre{area.left + width / 2, area.top + height / 2};
  if (now == centre)
    return;
  set_cursor_pos(centre.x, centre.y);
  // lParam holds the centre in client coordinates, y in the high word and x in the low word: (640,
  // 360) packs to 0x01680280. Because the message is posted, it queues behind any messages already
  // waiting.
  const LPARAM position = static_cast<LPARAM>((static_cast<std::uint32_t>(height / 2) & 0xFFFF) << 16 |
                                              (static_cast<std::uint32_t>(width / 2) & 0xFFFF));
  post_message(window_, WM_MOUSEMOVE, 0, position);
}

void GameWindow::sync() {
  std::unique_lock<std::mutex> lock(lock_);
  if (ended_)
    return;
  // The ticket is posted while lock_ is held, so concurrent callers post their tickets in ticket
  // order.
  const std::uint64_t ticket = ++syncsPosted_;
  post_thread_message(thread_.get_id(), kSyncMessage, ticket, 0);
  // The >= test lets a later ticket release earlier waiters too. ended_ keeps callers from waiting
  // forever after the thread has ended.
  changed_.wait(lock, [&] { return ended_ || syncsHandled_ >= ticket; });
}

std::vector<MSG> GameWindow::messagesSeen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return seen_;
}

void GameWindow::clearMessagesSeen() {
  std::lock_guard<std::mutex> guard(lock_);
  seen_.clear();
}

void GameWindow::record(const MSG& message) {
  std::lock_guard<std::mutex> guard(lock_);
  seen_.push_back(message);
}

LRESULT GameWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // USERDATA stays null until run() stores this pointer after create_window. Messages that arrive
  // before then are neither recorded nor used for activation.
  auto* self = reinterpret_cast<GameWindow*>(get_window_long_ptr(window, GWLP_USERDATA));
  if (self != nullptr)
    self->record(MSG{window, message, wParam, lParam});
  switch (message) {
  case WM_DESTROY:
    post_quit_message(0);
    return 0;
  case WM_ACTIVATE:
    if (self != nullptr)
      self->activate((wParam & 0xFFFF) != WA_INACTIVE);
    return 0;
  default:
    return def_window_proc(window, message, wParam, lParam);
  }
}

void GameWindow::run() {
  // The window is created on this thread, so its messages come to this loop.
  HWND window = create_window(kGameWindowClass, options_.title, options_.x, options_.y, options_.width,
                              options_.height);
  if (window != nullptr) {
    set_window_long_ptr(window, GWLP_USERDATA, reinterpret_cast<LPARAM>(this));
    if (options_.confineCursor) {
      const RECT area = screenRect(window);
      clip_cursor(&area);
    }
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = window;
    started_ = true;
  }
  changed_.notify_all();

  MSG message;
  // The first look frame falls one period after the window is ready.
  auto nextFrame = std::chrono::steady_clock::now() + kFramePeriod;
  while (window != nullptr) {
    if (options_.mouseLook) {
      // Messages are taken until the next game frame is due; then the frame runs.
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextFrame) {
        lookFrame();
        nextFrame = now + kFramePeriod;
        continue;
      }
      // The +1 rounds the truncated millisecond count up, so the wait does not end just before the
      // frame is due. Example: 16.4 ms left gives 16 + 1 = 17.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count() + 1;
      // A false result covers both a timeout and WM_QUIT. Only WM_QUIT ends the loop.
      if (!get_message_timeout(&message, static_cast<unsigned>(wait))) {
        if (message.message == WM_QUIT)
          break;
        continue;
      }
    } else if (!get_message(&message)) {
      break;
    }
    // A null hwnd marks a thread message. These messages are handled before translate and dispatch
    // because they have no window to go to.
    if (message.hwnd == nullptr && message.message == kSyncMessage) {
      std::lock_guard<std::mutex> guard(lock_);
      // Tickets arrive in the order they were posted, so assigning the value raises syncsHandled_
      // to the newest ticket.
      syncsHandled_ = message.wParam;
      changed_.notify_all();
      continue;
    }
    if (message.hwnd == nullptr && message.message == kStopMessage)
      break;
    translate_message(&message);
    dispatch_message(&message);
  }
  // A window closed through WM_CLOSE has already been destroyed, so destruction is attempted only
  // if it still exists.
  if (is_window(window))
    destroy_window(window);
  std::lock_guard<std::mutex> guard(lock_);
  // Once ended_ is set, waiting sync calls are released and later ones return at once.
  ended_ = true;
  changed_.notify_all();
}

} // namespace sim::window
