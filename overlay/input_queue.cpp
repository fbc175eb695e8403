/*
 * A mutex-guarded vector of input events, capped at kCapacity. The render thread empties it by
 * swapping in its own cleared buffer, so the two vectors trade storage instead of copying.
 */
#include "overlay/input_queue.h"

namespace rubble::overlay {

InputQueue::InputQueue() { events_.reserve(kCapacity); }

void InputQueue::push(const InputEvent& event) {
  std::lock_guard guard(lock_);
  if (events_.size() < kCapacity)
    events_.push_back(event);
}

void InputQueue::takeAll(std::vector<InputEvent>& out) {
  out.clear();
  if (out.capacity() < kCapacity)
    out.reserve(kCapacity);
  std::lock_guard guard(lock_);
  out.swap(events_);
}

void InputQueue::clear() {
  std::lock_guard guard(lock_);
  events_.clear();
}

} // namespace rubble::overlay
