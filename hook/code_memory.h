#pragma once
// Executable memory for trampolines, near the functions they serve, and the one way this library
// writes code.
//
// A target's first bytes become a 5-byte jmp whose rel32 must reach the hook's code, so that code
// lives within ±2 GiB of the target. Memory is taken from the system a page at a time, as close to
// the target as the address space allows, and cut into fixed slots: one slot per hook, holding its
// trampoline and the relay (an absolute jump to the detour). A slot given back is reused last of
// all, and its bytes are left as they were: a thread that read the trampoline's address just
// before the hook was removed, or returns into a call the trampoline made, still finds working
// code for as long as possible. Pages are never given back to the system, since no thread can be
// proven to have left them; a process keeps at most as many as it ever had hooks at once (more
// only for targets too far apart to share a page).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rubble::hook {

inline constexpr std::size_t kSlotSize = 128;
// The relay sits at the end of the slot; the trampoline fills the rest.
inline constexpr std::size_t kRelayOffset = kSlotSize - 16;
inline constexpr std::size_t kTrampolineCapacity = kRelayOffset;
// How far a slot may lie from its target: a rel32 with room to spare for the slot's own size.
inline constexpr std::uint64_t kNearDistance = 0x7FFF0000;

struct CodeSlot {
  std::uintptr_t address = 0; // 0 = no slot
  std::size_t block = 0;
  std::size_t index = 0;
};

class CodeMemory {
public:
  CodeMemory() = default;
  CodeMemory(const CodeMemory&) = delete;
  CodeMemory& operator=(const CodeMemory&) = delete;

  // A free slot lying wholly within kNearDistance of `near`, mapping a new page when no page in
  // reach has one. The slot with the oldest release is taken first. address 0 when no memory in
  // reach could be mapped.
  CodeSlot acquire(std::uintptr_t near);
  // Gives a slot back; its bytes stay until it is taken again.
  void release(const CodeSlot& slot);

  std::size_t blockCount() const { return blocks_.size(); }

private:
  struct Block {
    std::uintptr_t base = 0;
    // Per slot: kInUse, or the release sequence number (0 = never used).
    std::vector<std::uint64_t> releasedAt;
  };
  static constexpr std::uint64_t kInUse = ~std::uint64_t{0};

  bool mapBlockNear(std::uintptr_t near);

  std::vector<Block> blocks_;
  std::uint64_t releases_ = 0;
};

// Copies code bytes out of memory. Code pages lie outside what sanitizers track (the thread
// sanitizer has no shadow for them at all), so code is read and written only by these two.
void readCode(std::uintptr_t address, std::span<std::uint8_t> out);

// Writes `bytes` over code at `address`: the pages are made writable only for the write (they stay
// executable throughout, since other threads may be running code in them), their protection is
// put back, and the instruction stream is serialised. A write that fits in one aligned 8-byte word
// is a single atomic store, so even a thread that could not be stopped sees old or new code, never
// a mix. No heap allocation: safe while other threads are suspended. False when the pages are not
// mapped or their protection could not be changed; then nothing was written.
bool writeCode(std::uintptr_t address, std::span<const std::uint8_t> bytes);

} // namespace rubble::hook
