/*
 * Hands out executable slots near a target and writes bytes over live code. acquire scans every
 * mapped page for a free slot lying wholly in reach of the target and takes the one with the
 * lowest release stamp; it maps one new page near the target only when that scan finds none.
 * release stamps a slot with a rising counter, so recently freed slots are taken last. writeCode
 * opens the touched pages for writing, copies, restores their protection and flushes the
 * instruction cache.
 */
#include "hook/code_memory.h"

#include "mod/host/os.h"

#include <array>
#include <cstring>

namespace rubble::hook {

namespace {

// Subtracts the smaller from the larger, so the distance never wraps whichever address is higher.
bool withinReach(std::uintptr_t a, std::uintptr_t b) {
  return (a > b ? a - b : b - a) <= kNearDistance;
}

// int3: a stray jump into an unused part of a slot stops at once instead of running on.
constexpr std::uint8_t kFillByte = 0xCC;

// Byte loops through volatile pointers, so that no memcpy call (with its sanitizer checks) is made.
#define RUBBLE_UNINSTRUMENTED __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined, noinline))

RUBBLE_UNINSTRUMENTED void copyBytes(volatile std::uint8_t* to, const volatile std::uint8_t* from, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    to[i] = from[i];
}

// Example: 5 bytes at 0x1003 use word 0x1000, since 0x1008 <= 0x1008; the word is patched in a
// local copy and stored back in one atomic store. Anything crossing a word boundary is copied byte
// by byte.
RUBBLE_UNINSTRUMENTED void copyCode(std::uintptr_t address, std::span<const std::uint8_t> bytes) {
  std::uintptr_t word = address & ~std::uintptr_t{7};
  if (address + bytes.size() <= word + 8) {
    std::uint64_t value = __atomic_load_n(reinterpret_cast<const std::uint64_t*>(word), __ATOMIC_RELAXED);
    copyBytes(reinterpret_cast<volatile std::uint8_t*>(&value) + (address - word), bytes.data(), bytes.size());
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(word), value, __ATOMIC_SEQ_CST);
    return;
  }
  copyBytes(reinterpret_cast<volatile std::uint8_t*>(address), bytes.data(), bytes.size());
}

} // namespace

void readCode(std::uintptr_t address, std::span<std::uint8_t> out) {
  copyBytes(out.data(), reinterpret_cast<const volatile std::uint8_t*>(address), out.size());
}

CodeSlot CodeMemory::acquire(std::uintptr_t near) {
  const std::size_t slotsPerBlock = host::memoryPageSize() / kSlotSize;
  // The second pass runs only after a new page was mapped; if mapping fails, the loop ends with no
  // slot.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CodeSlot best;
    std::uint64_t bestReleasedAt = kInUse;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const Block& block = blocks_[b];
      for (std::size_t i = 0; i < slotsPerBlock; ++i) {
        std::uintptr_t address = block.base + i * kSlotSize;
        // The >= test skips in-use slots (kInUse beats every stamp) and keeps the lowest stamp, so
        // never-used slots (0) win first; both ends of the slot must be in reach.
        if (block.releasedAt[i] >= bestReleasedAt || !withinReach(address, near) ||
            !withinReach(address + kSlotSize, near))
          continue;
        best = CodeSlot{address, b, i};
        bestReleasedAt = block.releasedAt[i];
      }
    }
    if (best.address != 0) {
      blocks_[best.block].releasedAt[best.index] = kInUse;
      return best;
    }
    if (attempt == 0 && !mapBlockNear(near))
      break;
  }
  return CodeSlot{};
}

void CodeMemory::release(const CodeSlot& slot) {
  if (slot.address == 0 || slot.block >= blocks_.size())
    return;
  // Pre-increment makes the first release 1, above the never-used 0.
  blocks_[slot.block].releasedAt[slot.index] = ++releases_;
}

bool CodeMemory::mapBlockNear(std::uintptr_t near) {
  const std::size_t page = host::memoryPageSize();
  void* memory = host::mapCodeNear(near, page, kNearDistance);
  if (memory == nullptr)
    return false;
  // The int3 fill is written while the page is still writable, before it becomes read+execute.
  std::memset(memory, kFillByte, page); // fresh anonymous memory: sanitizers know it
  std::uintptr_t base = reinterpret_cast<std::uintptr_t>(memory);
  if (!host::protectPages(base, page, host::kPageRead | host::kPageExecute)) {
    host::unmapCode(memory, page);
    return false;
  }
  blocks_.push_back(Block{base, std::vector<std::uint64_t>(page / kSlotSize, 0)});
  return true;
}

bool writeCode(std::uintptr_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty())
    return true;
  const std::uintptr_t page = host::memoryPageSize();
  const std::uintptr_t first = address & ~(page - 1);
  // Example with 4096-byte pages: 8 bytes at 0xFFC give first 0 and last 0x1000, so two pages.
  const std::uintptr_t last = (address + bytes.size() - 1) & ~(page - 1);
  constexpr std::size_t kMaxPages = 4;
  std::array<unsigned, kMaxPages> access{};
  const std::size_t pages = (last - first) / page + 1;
  if (pages > kMaxPages)
    return false;
  for (std::size_t i = 0; i < pages; ++i) {
    host::MemoryRegion region;
    if (!host::findMemoryRegion(first + i * page, region))
      return false;
    access[i] = region.access;
  }
  // opened counts the pages handled so far; a failed protect stops the write, and the loop below
  // restores only those pages.
  std::size_t opened = 0;
  for (; opened < pages; ++opened) {
    unsigned wanted = access[opened] | host::kPageRead | host::kPageWrite;
    if (wanted != access[opened] && !host::protectPages(first + opened * page, page, wanted))
      break;
  }
  const bool writable = opened == pages;
  if (writable)
    copyCode(address, bytes);
  for (std::size_t i = 0; i < opened; ++i) {
    unsigned wanted = access[i] | host::kPageRead | host::kPageWrite;
    if (wanted != access[i])
      (void)host::protectPages(first + i * page, page, access[i]);
  }
  host::flushInstructionCache(reinterpret_cast<const void*>(address), bytes.size());
  return writable;
}

} // namespace rubble::hook
