#pragma once
// The trampoline: the instructions a hook overwrites at the start of its target, copied to another
// address so that they do there what they did in place, followed by a jump to the rest of the
// target. Calling it runs the original function.
//
// Moving an instruction changes what is relative to it: RIP-relative operands get a new
// displacement to the same data; relative jumps and calls are rewritten to reach their original
// destinations (a short jcc grows into a near jcc, or into an inverted short jcc over an absolute
// jump when the destination is out of rel32 reach; jmp and call take an absolute form likewise).
// Code whose first bytes branch back into the bytes being replaced is refused: after patching,
// that branch would land in the middle of the hook's jump. So is a call (an indirect one: a
// relative call is 5 bytes long) that returns into them: a thread inside the called function
// while the patch is written would return into the jump.

#include "hook/code_memory.h"

#include <array>
#include <cstdint>
#include <span>

namespace rubble::hook {

// The patch written over a target: jmp rel32 to the hook's relay.
inline constexpr std::size_t kPatchSize = 5;
// The most of a target a trampoline copies: the last instruction starts inside the patch.
inline constexpr std::size_t kMaxPatchedSize = kPatchSize - 1 + 15;

enum class TrampolineResult : std::uint8_t {
  Ok,
  UnknownInstruction, // the decoder does not know an instruction (or the readable bytes end)
  Unrelocatable,      // an instruction that cannot run elsewhere (loop, jrcxz, xbegin, ...)
  BranchIntoPatch,    // a copied branch lands, or a copied call returns, inside the replaced bytes
  OutOfReach,         // a RIP-relative operand cannot reach its data from the trampoline
  NotPadding,         // the function ends within the patch and what follows is not padding
  TooLong,            // the rewritten code does not fit the slot
};

// Where a thread stopped in one copy of the code continues in the other: `original` bytes into
// the target and `trampoline` bytes into the trampoline mean the same point of execution.
struct ResumePoint {
  std::uint8_t original = 0;
  std::uint8_t trampoline = 0;
};

struct Trampoline {
  std::array<std::uint8_t, kTrampolineCapacity> code{};
  std::uint8_t size = 0;
  // How many bytes at the start of the target the copied instructions (and any padding after a
  // final ret / jmp) cover; these are the bytes no thread may be inside while patching.
  std::uint8_t patchedSize = 0;
  std::array<ResumePoint, 16> resumePoints{};
  std::uint8_t resumePointCount = 0;

  // The trampoline offset matching `originalOffset`, or -1 when none does.
  int trampolineOffsetFor(std::size_t originalOffset) const;
  // The original offset matching `trampolineOffset`, or -1 when none does.
  int originalOffsetFor(std::size_t trampolineOffset) const;
};

// Builds the trampoline for the code `original` (bytes read at `originalAddress`, at least as
// many as the copied instructions span) to run at `trampolineAddress`.
TrampolineResult buildTrampoline(std::span<const std::uint8_t> original, std::uintptr_t originalAddress,
                                 std::uintptr_t trampolineAddress, Trampoline& out);

} // namespace rubble::hook
