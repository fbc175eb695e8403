/*
 * Keeps one process-wide cursor: the screen rectangle, an optional clip rectangle and the cursor
 * position, all guarded by one mutex. Every call that changes the screen, the clip or the position
 * clamps the position again into the confinement, which is the clip when one is set and the whole
 * screen otherwise. Changing the screen size drops any clip. The helpers whose names end in Locked
 * expect the caller to hold the lock already.
 */
#include "sim/window/window.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace sim::window {

namespace {

struct Cursor {
  std::mutex lock;
  RECT screen{0, 0, 1920, 1080};
  std::optional<RECT> clip;
  POINT position{960, 540};
};

Cursor& cursor() {
  // Created once and never deleted, so the cursor stays usable while other static objects are
  // being destroyed.
  static Cursor* c = new Cursor;
  return *c;
}

RECT confinementLocked() { return cursor().clip.value_or(cursor().screen); }

// The cursor's hot spot stays on a pixel of the rectangle, right and bottom edges excluded.
void clampLocked(POINT& p) {
  const RECT r = confinementLocked();
  // Example: on a 1920x1080 screen with no clip, x = 2000 becomes 1919 and x = -5 becomes 0. The
  // max keeps the upper bound at or above the lower one, so a clip with left == right still pins x
  // to left.
  p.x = std::clamp(p.x, r.left, std::max(r.left, r.right - 1));
  p.y = std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1));
}

} // namespace

void set_screen_size(int width, int height) {
  std::lock_guard<std::mutex> guard(cursor().lock);
  // A zero or negative size becomes 1, so the screen always holds at least one pixel.
  cursor().screen = RECT{0, 0, std::max(width, 1), std::max(height, 1)};
  cursor().clip.reset();
  clampLocked(cursor().position);
}

bool clip_cursor(const RECT* rect) {
  std::lock_guard<std::mutex> guard(cursor().lock);
  if (rect == nullptr) {
    cursor().clip.reset();
    return true;
  }
  const RECT& s = cursor().screen;
  // The requested rectangle is cut to the screen. Example: {-100, 0, 500, 400} on a 1920x1080
  // screen gives {0, 0, 500, 400}.
  RECT r{std::max(rect->left, s.left), std::max(rect->top, s.top), std::min(rect->right, s.right),
         std::min(rect->bottom, s.bottom)};
  // A rectangle wholly off the screen confines the cursor to the nearest screen edge, never to nothing.
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  cursor().clip = r;
  clampLocked(cursor().position);
  return true;
}

bool get_clip_cursor(RECT* rect) {
  // A null out-pointer fails at once, without taking the lock.
  if (rect == nullptr)
    return false;
  std::lock_guard<std::mutex> guard(cursor().lock);
  *rect = confinementLocked();
  return true;
}

bool set_cursor_pos(int x, int y) {
  std::lock_guard<std::mutex> guard(cursor().lock);
  cursor().position = POINT{x, y};
  clampLocked(cursor().position);
  return true;
}

bool get_cursor_pos(POINT* point) {
  if (point == nullptr)
    return false;
  std::lock_guard<std::mutex> guard(cursor().lock);
  *point = cursor().position;
  return true;
}

} // namespace sim::window
