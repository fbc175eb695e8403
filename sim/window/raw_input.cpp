/*
 * Holds the bytes of raw input events, keyed by handle, in one map behind a mutex. storeRawInput
 * hands out increasing handles and drops the oldest records once kMaxHeld are held. The release
 * functions erase records by handle or by window. get_raw_input_data answers a size query when
 * data is null and copies the bytes when the buffer is large enough.
 */
#include "sim/window/internal.h"
#include "sim/window/window.h"

#include <cstring>
#include <map>
#include <mutex>

namespace sim::window {

namespace {

struct RawRecord {
  HWND window = nullptr;
  std::vector<std::uint8_t> bytes;
};

struct RawStore {
  std::mutex lock;
  std::map<std::uintptr_t, RawRecord> records; // ordered by handle, so the oldest comes first
  std::uintptr_t nextHandle = 0x40000;
};

RawStore& store() {
  // Never deleted, so the store outlives static destruction.
  static RawStore* s = new RawStore;
  return *s;
}

// Records of messages that were taken from a queue and never dispatched would otherwise pile up.
constexpr std::size_t kMaxHeld = 1024;

} // namespace

namespace internal {

HRAWINPUT storeRawInput(HWND window, std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> guard(store().lock);
  // Example: with 1024 records held, the oldest one is erased before the new one is added, so the
  // count never goes above 1024. Reading a dropped handle later fails.
  while (store().records.size() >= kMaxHeld)
    store().records.erase(store().records.begin());
  const std::uintptr_t handle = store().nextHandle;
  // Handles only grow, so ordering the map by handle orders it by age.
  store().nextHandle += 4;
  store().records.emplace(handle, RawRecord{window, std::move(bytes)});
  return reinterpret_cast<HRAWINPUT>(handle);
}

void releaseRawInput(HRAWINPUT input) {
  std::lock_guard<std::mutex> guard(store().lock);
  store().records.erase(reinterpret_cast<std::uintptr_t>(input));
}

void releaseRawInputsOf(HWND window) {
  std::lock_guard<std::mutex> guard(store().lock);
  std::erase_if(store().records, [window](const auto& entry) { return entry.second.window == window; });
}

} // namespace internal

UINT get_raw_input_data(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize) {
  constexpr UINT failed = static_cast<UINT>(-1);
  // Only RID_INPUT and RID_HEADER are accepted, and the caller's header size must match this
  // layout.
  if (size == nullptr || headerSize != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER))
    return failed;
  std::lock_guard<std::mutex> guard(store().lock);
  auto it = store().records.find(reinterpret_cast<std::uintptr_t>(input));
  if (it == store().records.end())
    return failed;
  const std::vector<std::uint8_t>& bytes = it->second.bytes;
  // RID_HEADER copies only the first 24 bytes of the record; RID_INPUT copies all of them.
  const UINT needed = command == RID_HEADER ? static_cast<UINT>(sizeof(RAWINPUTHEADER)) : static_cast<UINT>(bytes.size());
  if (data == nullptr) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    *size = needed;
    return failed;
  }
  std::memcpy(data, bytes.data(), needed);
  // Reading does not erase the record. It stays until it is released or pushed out by newer
  // records.
  return needed;
}

int raw_inputs_held() {
  std::lock_guard<std::mutex> guard(store().lock);
  return static_cast<int>(store().records.size());
}

} // namespace sim::window
