#pragma once
// Input the game window's procedure takes for an open overlay window, waiting for the next
// overlay frame on the render thread. The two threads share only this queue and its lock, held
// for one push or one swap of the whole array.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rubble::overlay {

enum class InputKind : std::int32_t {
  MousePosition = 0, // x, y: client pixels
  MouseDelta = 1,    // x, y: raw counts
  MouseButton = 2,   // code: 0 left, 1 right, 2 middle; down
  Wheel = 3,         // y: steps
  Key = 4,           // code: a Dear ImGui key; down
  Character = 5,     // code: one UTF-16 unit
  FocusLost = 6,     // the window lost the keyboard: nothing stays held
};

struct InputEvent {
  InputKind kind = InputKind::MousePosition;
  float x = 0;
  float y = 0;
  std::int32_t code = 0;
  bool down = false;
};
static_assert(sizeof(InputEvent) == 20);

class InputQueue {
public:
  static constexpr std::size_t kCapacity = 4096;

  InputQueue();

  // Window thread: appends one event; dropped silently when the queue is full.
  void push(const InputEvent& event);
  // Render thread: hands every queued event to `out` (which is emptied first) and leaves the
  // queue empty. Both arrays keep their storage, so this allocates nothing once warm.
  void takeAll(std::vector<InputEvent>& out);
  void clear();

private:
  std::mutex lock_;
  std::vector<InputEvent> events_;
};

} // namespace rubble::overlay
