#pragma once
// Instruction-length decoder for x86-64 code, sized for what compilers put at the start of a
// function: legacy and REX prefixes, the one-, two- and three-byte opcode maps, VEX and EVEX,
// ModRM / SIB / displacements and immediates of every size. It does not name instructions; it
// tells how long one is and what in it depends on where it sits (a RIP-relative displacement, a
// relative branch), because that is all a relocation needs.

#include <cstdint>
#include <span>

namespace rubble::hook {

enum class DecodeStatus : std::uint8_t {
  Ok,
  // The bytes end before the instruction does.
  Truncated,
  // Not an instruction of 64-bit mode, longer than 15 bytes, or an encoding this decoder does not
  // know (3DNow!, XOP, unknown VEX/EVEX maps). The length is not known.
  Invalid,
  // The length is known, but the instruction cannot be moved to another address: a branch with
  // no 32-bit form (loop, jrcxz), xbegin, a relative branch carrying prefixes, or an operand
  // relative to the 32-bit instruction pointer (67 with a RIP-relative form).
  Unrelocatable,
};

enum class BranchKind : std::uint8_t {
  None,
  Jump,            // jmp rel8 / rel32
  ConditionalJump, // jcc rel8 / rel32
  Call,            // call rel32
};

struct Instruction {
  DecodeStatus status = DecodeStatus::Invalid;
  std::uint8_t length = 0;
  // Offset of a 32-bit RIP-relative displacement inside the instruction; 0 when there is none.
  std::uint8_t ripDisplacementAt = 0;
  BranchKind branch = BranchKind::None;
  std::uint8_t condition = 0;        // low nibble of the jcc opcode (0 = jo ... 15 = jg)
  std::uint8_t relativeAt = 0;       // offset of the branch displacement (when branch != None)
  std::uint8_t relativeSize = 0;     // 1 or 4
  std::int32_t relative = 0;         // the branch displacement, sign-extended
  // Execution never falls through to the next instruction (ret, jmp of any kind).
  bool endsFlow = false;
  // A call of any kind: the address of the next instruction is left on the stack.
  bool pushesReturn = false;
};

// Decodes the instruction at the start of `code`. Never reads past the span; never fails other
// than through the status.
Instruction decodeInstruction(std::span<const std::uint8_t> code);

} // namespace rubble::hook
