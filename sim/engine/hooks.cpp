/*
 * Keeps three fixed-size callback lists that are filled under a mutex and read without one, and
 * runs them after the engine work they watch. processEvent first passes invokeNative's checks and
 * native call, then walks the ProcessEvent list; initGameState and runConstructCallbacks walk
 * their own lists. A thread-local counter records how deeply native code is nested on each thread.
 */
#include "sim/engine/hooks.h"

#include <mutex>

namespace sim::engine {

namespace {

// Append-only, so dispatch reads it without a lock: an entry is complete before the count that
// covers it is published.
template <class Fn>
class CallbackList {
public:
  constexpr CallbackList() = default;

  bool add(Fn fn, void* user) {
    if (fn == nullptr)
      return false;
    std::lock_guard guard(lock_);
    // A relaxed load is enough here because count_ changes only under lock_, which this thread
    // holds.
    int n = count_.load(std::memory_order_relaxed);
    if (n == kMaxCallbacks)
      return false;
    // The entry is written before the release store, so a reader that sees the new count also sees
    // the whole entry.
    entries_[n] = Entry{fn, user};
    count_.store(n + 1, std::memory_order_release);
    return true;
  }

  template <class Call>
  void forEach(Call&& call) const {
    // This acquire pairs with the release in add. The count is read once, so a callback added
    // mid-walk is first called on the next dispatch.
    int n = count_.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
      call(entries_[i].fn, entries_[i].user);
  }

private:
  struct Entry {
    Fn fn = nullptr;
    void* user = nullptr;
  };
  std::mutex lock_;
  std::atomic<int> count_{0};
  Entry entries_[kMaxCallbacks] = {};
};

constinit CallbackList<ProcessEventCallback> processEventCallbacks;
constinit CallbackList<ConstructCallback> constructCallbacks;
constinit CallbackList<GameStateCallback> gameStateCallbacks;

} // namespace

bool registerProcessEventPostCallback(ProcessEventCallback callback, void* user) {
  return processEventCallbacks.add(callback, user);
}

bool registerStaticConstructObjectPostCallback(ConstructCallback callback, void* user) {
  return constructCallbacks.add(callback, user);
}

bool registerInitGameStatePostCallback(GameStateCallback callback, void* user) {
  return gameStateCallbacks.add(callback, user);
}

namespace {
thread_local int tNativeDepth = 0;
} // namespace

bool invokeNative(Object* object, Function* function, void* params) {
  if (object == nullptr || function == nullptr)
    return false;
  // The native code takes the object as its own class's; any other object would be misread.
  if (!isA(object, function->ownerClass()))
    return false;
  if (params == nullptr && function->parmsSize > 0)
    return false;
  if (function->native != nullptr) {
    // Nested natives on one thread raise the depth in turn: a native that calls processEvent reads
    // 2 inside the inner native.
    ++tNativeDepth;
    function->native(object, params);
    --tNativeDepth;
  }
  return true;
}

int nativeDepth() { return tNativeDepth; }

bool processEvent(Object* object, Function* function, void* params) {
  if (!invokeNative(object, function, params))
    return false;
  processEventCallbacks.forEach([&](ProcessEventCallback fn, void* user) { fn(user, object, function, params); });
  return true;
}

void initGameState(Object* gameMode) {
  gameStateCallbacks.forEach([&](GameStateCallback fn, void* user) { fn(user, gameMode); });
}

Object* runConstructCallbacks(const ConstructParams& params, Object* object) {
  // Each callback receives the object the previous one returned, so a callback can replace the
  // object for every callback after it.
  constructCallbacks.forEach([&](ConstructCallback fn, void* user) { object = fn(user, params, object); });
  return object;
}

} // namespace sim::engine
