/*
 * Keeps one process-wide registry of window classes, windows and per-thread message queues, all
 * guarded by a single mutex and woken through a single condition variable. A window belongs to the
 * thread that created it. post_message appends to the owner's queue. send_message either calls the
 * procedure directly on the owner thread or queues a SentMessage and waits, answering messages
 * sent to its own thread meanwhile. get_message, get_message_timeout and peek_message all go
 * through nextMessage, which always runs sent messages before looking at posted ones. Every call
 * of a window procedure happens with the lock released, so a procedure may call back into any of
 * these functions.
 */
#include "sim/window/window.h"

#include "sim/window/internal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim::window {

namespace {

// One per live window, keyed by handle in System::windows. The owner decides which queue receives
// posted messages and which thread may destroy the window. destroying is set once destroy_window
// has begun, so a second destroy made while WM_DESTROY runs returns false.
struct WindowRecord {
  std::u16string className;
  std::u16string title;
  // Replaceable through set_window_long_ptr; callers read it under the lock and call it after
  // unlocking.
  WNDPROC procedure = nullptr;
  LPARAM userData = 0;
  std::thread::id owner;
  int x = 0, y = 0, width = 0, height = 0;
  bool destroying = false;
};

// Shared through shared_ptr between the sending and the answering thread, so it outlives whichever
// side finishes first. done and result are written under the lock by the answering thread, and the
// sender reads result only once done is true.
struct SentMessage {
  MSG message;
  LRESULT result = 0;
  bool done = false;
};

// posted is first-in first-out, except that postToFrontOfOwnQueue pushes to the head; sent is
// drained before posted; quit is a flag rather than a queued message and is reported only when
// posted is empty.
struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
};

struct System {
  std::mutex lock;
  // One signal for every change (a post, a sent message, an answer, a destroyed window): few
  // threads wait here, and each rechecks only its own condition.
  std::condition_variable changed;
  // The value keeps the spelling given at registration, so registering "GameWnd" and creating with
  // "gamewnd" still makes get_class_name return "GameWnd".
  std::unordered_map<std::u16string, std::pair<std::u16string, WNDPROC>> classes; // folded name -> (name, proc)
  std::unordered_map<std::uintptr_t, WindowRecord> windows;
  std::unordered_map<std::thread::id, ThreadQueue> queues;
  std::uintptr_t nextHandle = 0x10010;
};

// Never destroyed: window threads may still pump while the process exits.
System& sys() {
  static System* system = new System;
  return *system;
}

// Class names compare without regard to ASCII case, as on Windows.
std::u16string foldCase(std::u16string_view name) {
  // Only A to Z change, so "Main" and "MAIN" both fold to "main", while letters outside ASCII keep
  // their case and stay distinct.
  std::u16string folded(name);
  for (char16_t& c : folded) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

std::uintptr_t key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// The caller must hold sys().lock; the pointer is valid only while the lock is held and the entry
// is not erased.
WindowRecord* findLocked(HWND window) {
  auto it = sys().windows.find(key(window));
  return it == sys().windows.end() ? nullptr : &it->second;
}

// A thread's queue lives as long as the thread: when it ends, the queue and the windows it still
// owns go with it, so a later thread that happens to get the same id starts clean.
struct QueueLifetime {
  // Runs at the exit of any thread that ever obtained a queue. The orphaned windows get no
  // WM_DESTROY. notify_all wakes senders waiting on them, whose loop then finds the window gone
  // and returns 0. Raw inputs are released only after the lock is dropped, so that code does not
  // run under this mutex.
  ~QueueLifetime() {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<HWND> orphans;
    {
      std::lock_guard<std::mutex> guard(sys().lock);
      sys().queues.erase(self);
      for (auto it = sys().windows.begin(); it != sys().windows.end();) {
        if (it->second.owner == self) {
          orphans.push_back(reinterpret_cast<HWND>(it->first));
          it = sys().windows.erase(it);
        } else {
          ++it;
        }
      }
      sys().changed.notify_all();
    }
    for (HWND window : orphans)
      internal::releaseRawInputsOf(window);
  }
};

ThreadQueue& ownQueueLocked() {
  // A thread_local with a destructor is constructed on the first call in each thread, which ties
  // the queue's removal to that thread's exit; operator[] then creates the queue if the thread has
  // none yet.
  thread_local QueueLifetime lifetime;
  (void)lifetime;
  return sys().queues[std::this_thread::get_id()];
}

// Unlike ownQueueLocked this never creates a queue, so a thread that never pumped or created a
// window cannot receive posts.
ThreadQueue* queueOfLocked(std::thread::id thread) {
  auto it = sys().queues.find(thread);
  return it == sys().queues.end() ? nullptr : &it->second;
}

WNDPROC procedureOf(HWND window) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  return record == nullptr ? nullptr : record->procedure;
}

// The lock is held only to read the procedure; a window destroyed after the message was queued
// yields 0 without any call.
LRESULT runProcedure(const MSG& message) {
  WNDPROC procedure = procedureOf(message.hwnd);
  return procedure == nullptr ? 0 : procedure(message.hwnd, message.message, message.wParam, message.lParam);
}

// Handles one message sent to this thread from another; the lock is released around the call.
// True when there was one.
bool handleOneSentMessage(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
  if (queue.sent.empty())
    return false;
  std::shared_ptr<SentMessage> sent = queue.sent.front();
  queue.sent.pop_front();
  lock.unlock();
  LRESULT result = runProcedure(sent->message);
  lock.lock();
  sent->result = result;
  sent->done = true;
  sys().changed.notify_all();
  return true;
}

// Each pass runs at most one sent message and then starts over, so all pending sent messages come
// before a posted one. With remove false, both the posted head and the quit flag stay in place.
// wait_until reuses the same deadline after early or spurious wakeups, so the total wait never
// passes it. With a deadline already reached, queued work is still returned before the timeout
// check.
bool nextMessage(MSG* out, bool wait, bool remove, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock<std::mutex> lock(sys().lock);
  ThreadQueue& queue = ownQueueLocked();
  for (;;) {
    if (handleOneSentMessage(lock, queue))
      continue;
    if (!queue.posted.empty()) {
      *out = queue.posted.front();
      if (remove) {
        queue.posted.pop_front();
        // Called only on removal, so a peek that leaves the message queued does not call it.
        internal::noteMessageRetrieved(*out);
      }
      return true;
    }
    if (queue.quit) {
      if (remove)
        queue.quit = false;
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0};
      return true;
    }
    if (!wait)
      return false;
    if (deadline == nullptr) {
      sys().changed.wait(lock);
    } else if (sys().changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
      *out = MSG{};
      return false;
    }
  }
}

} // namespace

namespace internal {

// Pushing to the head makes this the very next message retrieved, ahead of older posted ones.
void postToFrontOfOwnQueue(const MSG& message) {
  std::lock_guard<std::mutex> guard(sys().lock);
  ownQueueLocked().posted.push_front(message);
  sys().changed.notify_all();
}

} // namespace internal

// emplace keeps the first entry on a duplicate folded name, so registering "Foo" and then "FOO"
// fails and the first procedure stays.
bool register_class(std::u16string_view name, WNDPROC procedure) {
  if (procedure == nullptr || name.empty())
    return false;
  std::lock_guard<std::mutex> guard(sys().lock);
  return sys().classes.emplace(foldCase(name), std::make_pair(std::u16string(name), procedure)).second;
}

// Scans every window, so the cost grows with the number of windows; erase returns 0 for an unknown
// name, giving false.
bool unregister_class(std::u16string_view name) {
  std::lock_guard<std::mutex> guard(sys().lock);
  const std::u16string folded = foldCase(name);
  for (const auto& [handle, record] : sys().windows) {
    if (foldCase(record.className) == folded)
      return false;
  }
  return sys().classes.erase(folded) == 1;
}

// The record is inserted before WM_CREATE, so the procedure can already use the handle.
// ownQueueLocked gives the creator a queue, so posts to the window succeed before its first pump.
// Negative sizes become 0. A result of -1 erases the record without WM_DESTROY.
HWND create_window(std::u16string_view className, std::u16string_view title, int x, int y, int width, int height) {
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(sys().lock);
    auto cls = sys().classes.find(foldCase(className));
    if (cls == sys().classes.end())
      return nullptr;
    procedure = cls->second.second;
    const std::uintptr_t handle = sys().nextHandle;
    // Handles are never reused, so a stale one can never name a newer window.
    sys().nextHandle += 2;
    WindowRecord record;
    record.className = cls->second.first;
    record.title = std::u16string(title);
    record.procedure = procedure;
    record.owner = std::this_thread::get_id();
    record.x = x;
    record.y = y;
    record.width = width < 0 ? 0 : width;
    record.height = height < 0 ? 0 : height;
    sys().windows.emplace(handle, std::move(record));
    ownQueueLocked();
    window = reinterpret_cast<HWND>(handle);
  }
  if (procedure(window, WM_CREATE, 0, 0) == -1) {
    std::lock_guard<std::mutex> guard(sys().lock);
    sys().windows.erase(key(window));
    return nullptr;
  }
  return window;
}

// destroying is set before WM_DESTROY, so the window remains known during that call while a nested
// destroy is refused. Only the owner may destroy, so the posted messages dropped afterwards are
// the caller's own queue. Sent messages already waiting for this window later run through
// runProcedure and get 0. Erasing and notifying wake senders waiting on this window, which return
// 0.
bool destroy_window(HWND window) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(sys().lock);
    WindowRecord* record = findLocked(window);
    if (record == nullptr || record->destroying || record->owner != std::this_thread::get_id())
      return false;
    record->destroying = true;
    procedure = record->procedure;
  }
  procedure(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(sys().lock);
    auto& posted = ownQueueLocked().posted;
    for (auto it = posted.begin(); it != posted.end();) {
      if (it->hwnd == window)
        it = posted.erase(it);
      else
        ++it;
    }
    sys().windows.erase(key(window));
    sys().changed.notify_all();
  }
  internal::releaseRawInputsOf(window);
  return true;
}

bool is_window(HWND window) {
  std::lock_guard<std::mutex> guard(sys().lock);
  return findLocked(window) != nullptr;
}

// Truncates to capacity - 1 characters: capacity 4 with "GameWnd" copies "Gam" and returns 3. An
// unknown window leaves an empty string.
int get_class_name(HWND window, char16_t* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0)
    return 0;
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr) {
    buffer[0] = u'\0';
    return 0;
  }
  const int n = std::min<int>(capacity - 1, static_cast<int>(record->className.size()));
  std::copy_n(record->className.data(), n, buffer);
  buffer[n] = u'\0';
  return n;
}

std::thread::id window_thread(HWND window) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  return record == nullptr ? std::thread::id{} : record->owner;
}

// An unknown index returns 0, the same as a stored user value of 0.
LPARAM get_window_long_ptr(HWND window, int index) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr)
    return 0;
  if (index == GWLP_WNDPROC)
    return reinterpret_cast<LPARAM>(record->procedure);
  if (index == GWLP_USERDATA)
    return record->userData;
  return 0;
}

// std::exchange returns the value replaced. A call already in progress keeps the procedure it
// read; only later lookups see the new one.
LPARAM set_window_long_ptr(HWND window, int index, LPARAM value) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr)
    return 0;
  if (index == GWLP_WNDPROC) {
    if (value == 0)
      return 0; // a window without a procedure could not answer any message
    return reinterpret_cast<LPARAM>(std::exchange(record->procedure, reinterpret_cast<WNDPROC>(value)));
  }
  if (index == GWLP_USERDATA)
    return std::exchange(record->userData, value);
  return 0;
}

LRESULT call_window_proc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure == nullptr ? 0 : procedure(window, message, wParam, lParam);
}

// WM_CLOSE destroys only when called on the owner thread, since destroy_window refuses any other
// thread.
LRESULT def_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_CLOSE:
    destroy_window(window);
    return 0;
  case WM_SYSKEYDOWN:
    // Alt+F4 closes the window through its own procedure, so the game can still object.
    if (wParam == static_cast<WPARAM>(VK_F4) && (lParam & KF_ALTDOWN_BIT) != 0)
      send_message(window, WM_CLOSE, 0, 0);
    return 0;
  default:
    return 0;
  }
}

// The rectangle is relative to the client area, so its origin is always (0, 0).
bool get_client_rect(HWND window, RECT* rect) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr || rect == nullptr)
    return false;
  *rect = RECT{0, 0, record->width, record->height};
  return true;
}

// Adds the window's screen position: a window at (100, 50) maps the point (10, 20) to (110, 70).
bool client_to_screen(HWND window, POINT* point) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr || point == nullptr)
    return false;
  point->x += record->x;
  point->y += record->y;
  return true;
}

// The record changes before WM_SIZE is posted, so a procedure calling get_client_rect while
// handling it sees the new size. lParam packs width in the low 16 bits and height in the high 16:
// 1280 x 720 gives 0x02D00500. Sizes above 0xFFFF are cut in the message but not in the record.
bool resize_window(HWND window, int width, int height) {
  if (width < 0 || height < 0)
    return false;
  {
    std::lock_guard<std::mutex> guard(sys().lock);
    WindowRecord* record = findLocked(window);
    if (record == nullptr)
      return false;
    record->width = width;
    record->height = height;
  }
  const LPARAM size = static_cast<LPARAM>((static_cast<std::uint32_t>(height) & 0xFFFF) << 16 |
                                          (static_cast<std::uint32_t>(width) & 0xFFFF));
  return post_message(window, WM_SIZE, 0, size);
}

// Fails when the window is unknown or its owner's queue is gone.
bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(sys().lock);
  WindowRecord* record = findLocked(window);
  ThreadQueue* queue = record == nullptr ? nullptr : queueOfLocked(record->owner);
  if (queue == nullptr)
    return false;
  queue->posted.push_back(MSG{window, message, wParam, lParam});
  sys().changed.notify_all();
  return true;
}

bool post_thread_message(std::thread::id thread, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(sys().lock);
  ThreadQueue* queue = queueOfLocked(thread);
  if (queue == nullptr)
    return false;
  queue->posted.push_back(MSG{nullptr, message, wParam, lParam});
  sys().changed.notify_all();
  return true;
}

// On the owner thread the procedure runs at once, without queueing. From another thread the
// message waits in the owner's sent queue. The loop ends when the answer arrives or the window
// disappears, including through the owner thread's exit. When it disappears the result is 0, and
// any later answer is ignored.
LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(sys().lock);
  WindowRecord* record = findLocked(window);
  if (record == nullptr)
    return 0;
  if (record->owner == std::this_thread::get_id()) {
    WNDPROC procedure = record->procedure;
    lock.unlock();
    return procedure(window, message, wParam, lParam);
  }
  ThreadQueue* target = queueOfLocked(record->owner);
  if (target == nullptr)
    return 0;
  auto sent = std::make_shared<SentMessage>();
  sent->message = MSG{window, message, wParam, lParam};
  target->sent.push_back(sent);
  sys().changed.notify_all();
  ThreadQueue& own = ownQueueLocked();
  // While waiting, answer what others send to this thread, so two threads sending to each other
  // cannot block one another.
  while (!sent->done && findLocked(window) != nullptr) {
    if (!handleOneSentMessage(lock, own))
      sys().changed.wait(lock);
  }
  return sent->done ? sent->result : 0;
}

// A second call before retrieval only overwrites the exit code; nothing is queued.
void post_quit_message(int exitCode) {
  std::lock_guard<std::mutex> guard(sys().lock);
  ThreadQueue& queue = ownQueueLocked();
  queue.quit = true;
  queue.quitCode = exitCode;
  sys().changed.notify_all();
}

// Without a deadline nextMessage always returns with a message, so the result depends only on
// WM_QUIT. Retrieving WM_QUIT clears the flag, so a later call waits again.
bool get_message(MSG* message) {
  nextMessage(message, true, true, nullptr);
  return message->message != WM_QUIT;
}

bool get_message_timeout(MSG* message, unsigned timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!nextMessage(message, true, true, &deadline))
    return false;
  return message->message != WM_QUIT;
}

// Without removal the quit flag also stays set, so repeated peeks keep returning WM_QUIT.
bool peek_message(MSG* message, bool remove) { return nextMessage(message, false, remove, nullptr); }

// Letters depend on Shift as it was when the key message was retrieved: 'A' with Shift gives u'A',
// without gives u'a'. Digits ignore Shift. Keys outside this table produce nothing and return
// false. The key message's lParam is carried over unchanged.
bool translate_message(const MSG* message) {
  if (message == nullptr || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN))
    return false;
  const int vk = static_cast<int>(message->wParam);
  char16_t c = 0;
  if (vk >= 'A' && vk <= 'Z')
    c = internal::keyDownAtRetrieval(VK_SHIFT) ? static_cast<char16_t>(vk) : static_cast<char16_t>(vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9')
    c = static_cast<char16_t>(vk);
  else if (vk == VK_SPACE)
    c = u' ';
  else if (vk == VK_RETURN)
    c = u'\r';
  else if (vk == VK_BACK)
    c = u'\b';
  else if (vk == VK_TAB)
    c = u'\t';
  else if (vk == VK_ESCAPE)
    c = 0x1B;
  if (c == 0)
    return false;
  const UINT charMessage = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  internal::postToFrontOfOwnQueue(MSG{message->hwnd, charMessage, c, message->lParam});
  return true;
}

// Messages without a window are not run. The raw input is released only after the procedure
// returns, so the procedure can still read it with get_raw_input_data.
LRESULT dispatch_message(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr)
    return 0;
  const LRESULT result = runProcedure(*message);
  if (message->message == WM_INPUT)
    internal::releaseRawInput(reinterpret_cast<HRAWINPUT>(message->lParam));
  return result;
}

} // namespace sim::window
