/*
 * Table-driven tests of decodeInstruction, the x86-64 instruction decoder. The first table pairs
 * byte sequences with the status and length expected, and the second with what a relocation needs:
 * the offset of a RIP-relative displacement, the kind of relative branch and its offset, and
 * whether the instruction ends the flow or pushes a return address. The last test replays the
 * first table from heap blocks of exactly the case's size and from every shorter prefix, checking
 * that the decoder stays within the span it is given. Unrelocatable results still carry a length.
 */
#include "hook/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rubble::hook {
namespace {

// The length is compared only when the status is Ok or Unrelocatable; the 0 in other rows is never
// read.
struct LengthCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  DecodeStatus status;
  std::uint8_t length; // when the status carries one
};

// Lengths as the processor counts them. Bytes after the instruction are left in where the length
// must not depend on them.
const LengthCase kLengthCases[] = {
    {"push rbp", {0x55, 0x48}, DecodeStatus::Ok, 1},
    {"push r12 (REX.B)", {0x41, 0x54}, DecodeStatus::Ok, 2},
    {"mov rbp, rsp", {0x48, 0x89, 0xE5}, DecodeStatus::Ok, 3},
    {"sub rsp, imm8", {0x48, 0x83, 0xEC, 0x28}, DecodeStatus::Ok, 4},
    {"sub rsp, imm32", {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, DecodeStatus::Ok, 7},
    {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA, 0x55}, DecodeStatus::Ok, 4},
    {"lea rax, [rip+d32]", {0x48, 0x8D, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 7},
    {"mov rax, [rsp+8] (SIB, disp8)", {0x48, 0x8B, 0x44, 0x24, 0x08}, DecodeStatus::Ok, 5},
    {"mov [rsp+0x100], rbx (SIB, disp32)", {0x48, 0x89, 0x9C, 0x24, 0x00, 0x01, 0x00, 0x00}, DecodeStatus::Ok, 8},
    {"mov eax, [d32] (SIB without base)", {0x8B, 0x04, 0x25, 1, 2, 3, 4}, DecodeStatus::Ok, 7},
    {"mov rax, fs:[0x28]", {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, DecodeStatus::Ok, 9},
    {"mov dword [rip+d32], imm32", {0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, DecodeStatus::Ok, 10},
    {"mov word [rip+d32], imm16 (66 shrinks the immediate)", {0x66, 0xC7, 0x05, 1, 2, 3, 4, 5, 6}, DecodeStatus::Ok, 9},
    {"mov rax, imm32 sign-extended (REX.W keeps 32 bits over 66)", {0x66, 0x48, 0xC7, 0xC0, 1, 2, 3, 4}, DecodeStatus::Ok, 8},
    {"mov eax, imm32", {0xB8, 1, 2, 3, 4}, DecodeStatus::Ok, 5},
    {"mov ax, imm16", {0x66, 0xB8, 1, 2}, DecodeStatus::Ok, 4},
    {"movabs rax, imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, DecodeStatus::Ok, 10},
    {"movabs rax, [moffs64]", {0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, DecodeStatus::Ok, 10},
    {"mov eax, [moffs32] with 67", {0x67, 0xA1, 1, 2, 3, 4}, DecodeStatus::Ok, 6},
    {"test byte [rdi], imm8 (F6 /0)", {0xF6, 0x07, 0x01}, DecodeStatus::Ok, 3},
    {"test eax, imm32 (F7 /0)", {0xF7, 0xC0, 1, 2, 3, 4}, DecodeStatus::Ok, 6},
    {"not eax (F7 /2, no immediate)", {0xF7, 0xD0, 0x90}, DecodeStatus::Ok, 2},
    {"imul eax, eax, imm8", {0x6B, 0xC0, 0x05}, DecodeStatus::Ok, 3},
    {"imul eax, eax, imm32", {0x69, 0xC0, 1, 2, 3, 4}, DecodeStatus::Ok, 6},
    {"enter imm16, imm8", {0xC8, 0x10, 0x00, 0x00}, DecodeStatus::Ok, 4},
    {"ret imm16", {0xC2, 0x08, 0x00}, DecodeStatus::Ok, 3},
    {"nop dword [rax+rax+0]", {0x0F, 0x1F, 0x44, 0x00, 0x00}, DecodeStatus::Ok, 5},
    {"nop word cs:[rax+rax+0]", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0}, DecodeStatus::Ok, 10},
    {"lock cmpxchg [rdi], rcx", {0xF0, 0x48, 0x0F, 0xB1, 0x0F}, DecodeStatus::Ok, 5},
    {"movaps xmm0, [rip+d32]", {0x0F, 0x28, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 7},
    {"pshufd (0F 70 with imm8)", {0x66, 0x0F, 0x70, 0xC0, 0x1B}, DecodeStatus::Ok, 5},
    {"pshufb (0F 38 map)", {0x66, 0x0F, 0x38, 0x00, 0xC1}, DecodeStatus::Ok, 5},
    {"palignr (0F 3A map, imm8)", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, DecodeStatus::Ok, 6},
    {"rdtsc (0F 31, no ModRM)", {0x0F, 0x31, 0x90}, DecodeStatus::Ok, 2},
    {"fld dword [rbp-8] (x87)", {0xD9, 0x45, 0xF8}, DecodeStatus::Ok, 3},
    {"vzeroupper (VEX2, no ModRM)", {0xC5, 0xF8, 0x77}, DecodeStatus::Ok, 3},
    {"vmovdqu ymm0, [rip+d32] (VEX2)", {0xC5, 0xFE, 0x6F, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 8},
    {"vpbroadcastd ymm0, [rip+d32] (VEX3 map 0F38)", {0xC4, 0xE2, 0x7D, 0x58, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 9},
    {"vpalignr (VEX3 map 0F3A, imm8)", {0xC4, 0xE3, 0x7D, 0x0F, 0xC1, 0x08}, DecodeStatus::Ok, 6},
    {"vmovups zmm0, [rip+d32] (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 10},
    {"jcc rel8", {0x74, 0x10}, DecodeStatus::Ok, 2},
    {"jcc rel32", {0x0F, 0x84, 1, 2, 3, 4}, DecodeStatus::Ok, 6},
    {"call rel32", {0xE8, 1, 2, 3, 4}, DecodeStatus::Ok, 5},
    {"jmp [rip+d32]", {0xFF, 0x25, 1, 2, 3, 4}, DecodeStatus::Ok, 6},
    {"REX before a legacy prefix is ignored, one instruction", {0x48, 0x66, 0x90}, DecodeStatus::Ok, 3},
    {"extrq xmm0, imm8, imm8 (66 0F 78 /0: two immediates)", {0x66, 0x0F, 0x78, 0xC0, 0x04, 0x08, 0x90}, DecodeStatus::Ok, 6},
    {"insertq xmm0, xmm1, imm8, imm8 (F2 0F 78: two immediates)", {0xF2, 0x0F, 0x78, 0xC1, 0x04, 0x08, 0x90}, DecodeStatus::Ok, 6},
    {"vmread rax, rcx (0F 78 without a prefix: no immediate)", {0x0F, 0x78, 0xC8, 0x90}, DecodeStatus::Ok, 3},
    {"extrq xmm0, xmm1 (66 0F 79: no immediate)", {0x66, 0x0F, 0x79, 0xC1, 0x90}, DecodeStatus::Ok, 4},
    {"call rax", {0xFF, 0xD0}, DecodeStatus::Ok, 2},
    {"mov rbp, cr0 (any mod is a register)", {0x0F, 0x20, 0x05, 1, 2, 3, 4}, DecodeStatus::Ok, 3},

    {"loop rel8", {0xE2, 0xFE}, DecodeStatus::Unrelocatable, 2},
    {"jrcxz rel8", {0xE3, 0x05}, DecodeStatus::Unrelocatable, 2},
    {"xbegin rel32", {0xC7, 0xF8, 1, 2, 3, 4}, DecodeStatus::Unrelocatable, 6},
    {"jmp rel32 with an operand-size prefix", {0x66, 0xE9, 1, 2}, DecodeStatus::Unrelocatable, 4},
    {"bnd jmp rel32", {0xF2, 0xE9, 1, 2, 3, 4}, DecodeStatus::Unrelocatable, 6},
    {"lea eax, [eip+d32] (67: wraps at 4 GiB)", {0x67, 0x8D, 0x05, 1, 2, 3, 4}, DecodeStatus::Unrelocatable, 7},

    {"push es (not in 64-bit mode)", {0x06}, DecodeStatus::Invalid, 0},
    {"3DNow!", {0x0F, 0x0F, 0xC1, 0xB4}, DecodeStatus::Invalid, 0},
    {"XOP (8F with reg != 0)", {0x8F, 0xE9, 0x78, 0xC2, 0xC1}, DecodeStatus::Invalid, 0},
    {"VEX3 with an unknown map", {0xC4, 0xE4, 0x7D, 0x58, 0xC0}, DecodeStatus::Invalid, 0},
    {"VEX after a 66 prefix", {0x66, 0xC5, 0xF8, 0x77}, DecodeStatus::Invalid, 0},
    // No jcc rel32 under VEX / EVEX: map 1 opcodes 80-8F have no vector form.
    {"EVEX map 0F 8B", {0x62, 0x19, 0x8B, 0x04, 0x8B, 0x04, 0x21, 0x05}, DecodeStatus::Invalid, 0},
    {"VEX2 0F 84", {0xC5, 0xF8, 0x84, 0xC0, 1, 2, 3, 4}, DecodeStatus::Invalid, 0},
    {"more than 15 bytes", std::vector<std::uint8_t>(15, 0x66), DecodeStatus::Invalid, 0},

    {"nothing", {}, DecodeStatus::Truncated, 0},
    {"ends inside the displacement", {0x48, 0x8D, 0x05, 1, 2}, DecodeStatus::Truncated, 0},
    {"ends inside the immediate", {0x48, 0xB8, 1, 2, 3}, DecodeStatus::Truncated, 0},
    {"ends after prefixes", {0x66, 0xF3}, DecodeStatus::Truncated, 0},
    {"ends inside the VEX payload", {0xC4, 0xE2}, DecodeStatus::Truncated, 0},
};

// For Invalid and Truncated rows only the status is compared.
TEST(Decoder, lengthsAndRefusals) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(c.what);
    Instruction ins = decodeInstruction(c.bytes);
    EXPECT_EQ(ins.status, c.status);
    if (c.status == DecodeStatus::Ok || c.status == DecodeStatus::Unrelocatable) {
      EXPECT_EQ(ins.length, c.length);
    }
  }
}

// A zero ripDisplacementAt means no RIP-relative operand; a real displacement never starts at byte
// 0, because an opcode and ModRM come before it.
struct RelocationCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  // In lea rax, [rip+d32] the REX byte, opcode and ModRM come first, so the displacement starts at
  // byte 3; in the cmp row it starts at byte 2, with the imm8 after it at byte 6.
  std::uint8_t ripDisplacementAt;
  BranchKind branch;
  // The signed branch offset from the instruction: E9 F0 FF FF FF gives -16. It is compared only
  // for rows whose branch is not None.
  std::int32_t relative;
  // True for unconditional jumps, indirect jumps and returns; calls and conditional jumps fall
  // through and leave it false.
  bool endsFlow;
  // Defaults to false, so only call rows give a ninth value.
  bool pushesReturn = false;
};

// What a relocation needs to know: where the RIP-relative displacement is (it must not be taken
// for the immediate behind it), and what kind of relative branch an instruction is.
const RelocationCase kRelocationCases[] = {
    {"lea rax, [rip+d32]", {0x48, 0x8D, 0x05, 0x10, 0, 0, 0}, 3, BranchKind::None, 0, false},
    {"cmp dword [rip+d32], imm8", {0x83, 0x3D, 0x10, 0, 0, 0, 0x07}, 2, BranchKind::None, 0, false},
    {"vmovdqu ymm0, [rip+d32]", {0xC5, 0xFE, 0x6F, 0x05, 1, 0, 0, 0}, 4, BranchKind::None, 0, false},
    {"mov eax, [rbp+d32] is not RIP-relative", {0x8B, 0x85, 1, 0, 0, 0}, 0, BranchKind::None, 0, false},
    {"mov eax, [d32] through SIB is absolute", {0x8B, 0x04, 0x25, 1, 0, 0, 0}, 0, BranchKind::None, 0, false},
    {"jmp [rip+d32] leaves", {0xFF, 0x25, 8, 0, 0, 0}, 2, BranchKind::None, 0, true},
    {"je rel8 backwards", {0x74, 0xFC}, 0, BranchKind::ConditionalJump, -4, false},
    {"jne rel32", {0x0F, 0x85, 0x00, 0x01, 0x00, 0x00}, 0, BranchKind::ConditionalJump, 0x100, false},
    {"jmp rel8", {0xEB, 0x10}, 0, BranchKind::Jump, 0x10, true},
    {"jmp rel32", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, 0, BranchKind::Jump, -16, true},
    {"call rel32", {0xE8, 0x20, 0, 0, 0}, 0, BranchKind::Call, 0x20, false, true},
    {"call [rip+d32] returns", {0xFF, 0x15, 8, 0, 0, 0}, 2, BranchKind::None, 0, false, true},
    {"call r11", {0x41, 0xFF, 0xD3}, 0, BranchKind::None, 0, false, true},
    {"call far [rax]", {0xFF, 0x18}, 0, BranchKind::None, 0, false, true},
    {"jmp rax", {0xFF, 0xE0}, 0, BranchKind::None, 0, true},
    {"ret", {0xC3}, 0, BranchKind::None, 0, true},
    {"rep ret", {0xF3, 0xC3}, 0, BranchKind::None, 0, true},
};

// Each row must hold exactly one whole instruction: status Ok and a length equal to its byte
// count.
TEST(Decoder, relocationFacts) {
  for (const RelocationCase& c : kRelocationCases) {
    SCOPED_TRACE(c.what);
    Instruction ins = decodeInstruction(c.bytes);
    ASSERT_EQ(ins.status, DecodeStatus::Ok);
    EXPECT_EQ(ins.length, c.bytes.size());
    EXPECT_EQ(ins.ripDisplacementAt, c.ripDisplacementAt);
    EXPECT_EQ(ins.branch, c.branch);
    EXPECT_EQ(ins.endsFlow, c.endsFlow);
    EXPECT_EQ(ins.pushesReturn, c.pushesReturn);
    if (c.branch != BranchKind::None) {
      EXPECT_EQ(ins.relative, c.relative);
    }
  }
  // The condition is the opcode's low four bits in both the short and the near form: 7F gives 0xF
  // and 0F 82 gives 0x2.
  EXPECT_EQ(decodeInstruction(std::vector<std::uint8_t>{0x7F, 0x00}).condition, 0xF);
  EXPECT_EQ(decodeInstruction(std::vector<std::uint8_t>{0x0F, 0x82, 0, 0, 0, 0}).condition, 0x2);
}

TEST(Decoder, neverReadsPastTheBytesItIsGiven) {
  // Each case in a heap block of exactly its size: the address sanitizer sees any read beyond.
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(c.what);
    // The "nothing" case makes a block of size 0.
    auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    // The status must not change when the bytes sit at the very end of an allocation.
    Instruction ins = decodeInstruction(std::span<const std::uint8_t>(exact.get(), c.bytes.size()));
    EXPECT_EQ(ins.status, c.status);
  }
  // Every prefix of every case: a shorter span is either a complete shorter instruction or
  // truncated, never a crash (run under the address sanitizer to see reads past the end).
  for (const LengthCase& c : kLengthCases) {
    // n runs from 0 to one less than the size, so the whole case is never included.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      std::vector<std::uint8_t> cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      Instruction ins = decodeInstruction(cut);
      // Only Ok results are checked: a complete instruction found in n bytes cannot be longer than
      // n.
      if (ins.status == DecodeStatus::Ok) {
        EXPECT_LE(ins.length, n) << c.what;
      }
    }
  }
}

} // namespace
} // namespace rubble::hook
