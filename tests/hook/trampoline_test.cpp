/*
 * Checks that buildTrampoline copies the first instructions at kSource into a trampoline placed
 * elsewhere, rewriting relative branches, calls and RIP-relative operands so they still reach the
 * same addresses, or refuses with a reason. A table fixes the exact bytes, covered length and
 * result for each input, built both 64 KiB away and more than 4 GiB away. A second test checks the
 * maps between original and trampoline instruction starts. A third copies trampolines of real
 * functions into mapped pages far from the executable and calls them.
 */
#include "hook/trampoline.h"

#include "tests/hook/targets.h"

#include <gtest/gtest.h>
#include "tests/support/test_platform.h"

#include <array>
#include <cstring>
#include <vector>

namespace rubble::hook {
namespace {

constexpr std::uintptr_t kSource = 0x140001000;
// 64 KiB from the source, well inside the signed 32-bit displacement range, so relative forms can
// stay relative.
constexpr std::uintptr_t kNear = kSource + 0x10000;
// Further than any rel32 reaches: relative branches must take their absolute forms.
constexpr std::uintptr_t kFar = kSource + 0x100000000;

// Only the first size bytes of the fixed-capacity buffer hold the built trampoline, so comparisons
// see just what was emitted.
std::vector<std::uint8_t> codeOf(const Trampoline& t) {
  return std::vector<std::uint8_t>(t.code.begin(), t.code.begin() + t.size);
}

// Displacement as the CPU resolves it: target minus the end of the instruction, which callers pass
// as from. For example, rel32(kNear + 13, kSource + 8) is 8 - 0x10000 - 13 = -0x10005.
std::vector<std::uint8_t> rel32(std::uintptr_t from, std::uintptr_t to) {
  // The 64-bit difference is truncated to 32 bits, so the result only means something for targets
  // in near reach.
  std::int32_t value = static_cast<std::int32_t>(static_cast<std::int64_t>(to - from));
  std::vector<std::uint8_t> out(4);
  // Host byte order, which is little-endian on x86-64.
  std::memcpy(out.data(), &value, 4);
  return out;
}

// Eight-byte absolute address, as stored after the absolute jump and call forms in the far cases.
std::vector<std::uint8_t> u64(std::uint64_t value) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One table row: input bytes, where the trampoline is built, the expected result and, only when
// that is Ok, the expected bytes and covered length.
struct BuildCase {
  const char* what;
  std::vector<std::uint8_t> original;
  std::uintptr_t at;
  TrampolineResult result;
  std::vector<std::uint8_t> code;        // expected trampoline, when built
  // Source bytes the patch covers; 0 in refused rows. It can exceed the emitted code, as when
  // padding after a ret is counted.
  std::uint8_t patchedSize;
};

// Bytes at kSource, trampolines built at kNear or kFar.
std::vector<BuildCase> buildCases() {
  // Only the first three instructions are copied (8 bytes); the one starting at offset 8 stays
  // where it is.
  const std::vector<std::uint8_t> pushSub = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0x89, 0x7D, 0xFC};
  const std::vector<std::uint8_t> shortJcc = {0x85, 0xFF, 0x74, 0x06, 0xB8, 0x33, 0x33, 0x00, 0x00, 0xC3};
  const std::vector<std::uint8_t> callInside = {0x53, 0xE8, 0x00, 0x01, 0x00, 0x00, 0x5B, 0xC3};
  const std::vector<std::uint8_t> ripLea = {0x48, 0x8D, 0x05, 0x00, 0x20, 0x00, 0x00, 0x8B, 0x00, 0xC3};
  const std::vector<std::uint8_t> ripCmpImm = {0x83, 0x3D, 0x00, 0x20, 0x00, 0x00, 0x07, 0x75, 0x06};
  const std::vector<std::uint8_t> thunk = {0xE9, 0x00, 0x10, 0x00, 0x00, 0xCC};
  // End of the two-byte branch at offset 2, plus its displacement: kSource + 10, just past the
  // last byte.
  const std::uintptr_t jccTarget = kSource + 4 + 6;
  // The call at offset 1 ends at offset 6; its target is 0x100 beyond that.
  const std::uintptr_t callTarget = kSource + 6 + 0x100;
  // The jump at offset 0 ends at offset 5; its target is 0x1000 beyond that.
  const std::uintptr_t thunkTarget = kSource + 5 + 0x1000;
  // In the far jcc row, the inverted branch skips 14 bytes (the six-byte jump plus its eight-byte
  // address), so the not-taken path falls into the mov. Each jump back targets kSource +
  // patchedSize. A branch target equal to that end is accepted, while one landing anywhere inside
  // the covered bytes, including the return address of a call, is refused.
  return {
      {"push / mov / sub copied as they are, then a jump back", pushSub, kNear, TrampolineResult::Ok,
       join({{0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xE9}, rel32(kNear + 13, kSource + 8)}), 8},
      {"short jcc grows into a near jcc", shortJcc, kNear, TrampolineResult::Ok,
       join({{0x85, 0xFF, 0x0F, 0x84}, rel32(kNear + 8, jccTarget), {0xB8, 0x33, 0x33, 0x00, 0x00, 0xE9},
             rel32(kNear + 18, kSource + 9)}),
       9},
      {"short jcc out of reach: inverted jcc over an absolute jump", shortJcc, kFar, TrampolineResult::Ok,
       join({{0x85, 0xFF, 0x75, 0x0E, 0xFF, 0x25, 0, 0, 0, 0}, u64(jccTarget), {0xB8, 0x33, 0x33, 0x00, 0x00},
             {0xFF, 0x25, 0, 0, 0, 0}, u64(kSource + 9)}),
       9},
      {"call keeps its destination", callInside, kNear, TrampolineResult::Ok,
       join({{0x53, 0xE8}, rel32(kNear + 6, callTarget), {0xE9}, rel32(kNear + 11, kSource + 6)}), 6},
      {"call out of reach: call through a pointer, then skip it", callInside, kFar, TrampolineResult::Ok,
       join({{0x53, 0xFF, 0x15, 2, 0, 0, 0, 0xEB, 0x08}, u64(callTarget), {0xFF, 0x25, 0, 0, 0, 0}, u64(kSource + 6)}), 6},
      {"RIP-relative lea re-based to the same data", ripLea, kNear, TrampolineResult::Ok,
       join({{0x48, 0x8D, 0x05}, rel32(kNear + 7, kSource + 7 + 0x2000), {0xE9}, rel32(kNear + 12, kSource + 7)}), 7},
      {"RIP-relative operand with an immediate after the displacement", ripCmpImm, kNear, TrampolineResult::Ok,
       join({{0x83, 0x3D}, rel32(kNear + 7, kSource + 7 + 0x2000), {0x07, 0xE9}, rel32(kNear + 12, kSource + 7)}), 7},
      {"RIP-relative data out of reach", ripLea, kFar, TrampolineResult::OutOfReach, {}, 0},
      {"a jmp thunk becomes a jmp, with nothing after it", thunk, kNear, TrampolineResult::Ok,
       join({{0xE9}, rel32(kNear + 5, thunkTarget)}), 5},
      {"ret followed by padding", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0x90}, kNear, TrampolineResult::Ok, {0x31, 0xC0, 0xC3}, 5},
      {"ret followed by another function", {0x31, 0xC0, 0xC3, 0x55, 0x48}, kNear, TrampolineResult::NotPadding, {}, 0},
      {"a loop back to the first byte", {0xFF, 0xCF, 0x75, 0xFC, 0x31, 0xC0, 0xC3}, kNear, TrampolineResult::BranchIntoPatch, {}, 0},
      {"a forward jump into the last copied instruction", {0x74, 0x03, 0x90, 0x90, 0xB8, 1, 2, 3, 4}, kNear,
       TrampolineResult::BranchIntoPatch, {}, 0},
      {"a jump to just past the patch is fine", {0x74, 0x03, 0x90, 0x90, 0x90, 0xC3}, kNear, TrampolineResult::Ok,
       join({{0x0F, 0x84}, rel32(kNear + 6, kSource + 5), {0x90, 0x90, 0x90, 0xE9}, rel32(kNear + 14, kSource + 5)}), 5},
      {"an indirect call returning into the patch", {0xFF, 0xD0, 0x90, 0x90, 0x90, 0xC3}, kNear,
       TrampolineResult::BranchIntoPatch, {}, 0},
      {"an indirect call returning to just past the patch is fine", {0x90, 0x90, 0x90, 0xFF, 0xD0, 0xC3}, kNear,
       TrampolineResult::Ok, join({{0x90, 0x90, 0x90, 0xFF, 0xD0, 0xE9}, rel32(kNear + 10, kSource + 5)}), 5},
      {"loop cannot move", {0x90, 0xE2, 0xFD, 0x90, 0x90}, kNear, TrampolineResult::Unrelocatable, {}, 0},
      {"an unknown instruction", {0x55, 0x06, 0x90, 0x90, 0x90}, kNear, TrampolineResult::UnknownInstruction, {}, 0},
      {"the readable bytes end inside the patch", {0x55, 0x48, 0x89}, kNear, TrampolineResult::UnknownInstruction, {}, 0},
  };
}

// ASSERT ends the whole loop at the first wrong result. Refused rows check only the result, since
// their code and size are empty.
TEST(Trampoline, relocatesOrRefuses) {
  for (const BuildCase& c : buildCases()) {
    SCOPED_TRACE(c.what);
    Trampoline t;
    ASSERT_EQ(buildTrampoline(c.original, kSource, c.at, t), c.result);
    if (c.result != TrampolineResult::Ok)
      continue;
    EXPECT_EQ(codeOf(t), c.code);
    EXPECT_EQ(t.patchedSize, c.patchedSize);
  }
}

TEST(Trampoline, resumePointsPairMatchingInstructions) {
  // push rbp | mov rbp, rsp | sub rsp, 0x20 : each instruction start maps both ways, and the
  // jump back maps to the first byte after the patch.
  Trampoline t;
  const std::vector<std::uint8_t> pushSub = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20};
  ASSERT_EQ(buildTrampoline(pushSub, kSource, kNear, t), TrampolineResult::Ok);
  // Offsets 0, 1 and 4 are the three instruction starts and 8 is the jump back. All are unchanged
  // because nothing was rewritten.
  for (int offset : {0, 1, 4, 8}) {
    EXPECT_EQ(t.trampolineOffsetFor(offset), offset);
    EXPECT_EQ(t.originalOffsetFor(offset), offset);
  }
  EXPECT_EQ(t.trampolineOffsetFor(2), -1); // inside an instruction: not a place a thread stops

  // Rewritten forms shift what follows: after a short jcc grown to 6 bytes, the mov at original
  // offset 4 sits at trampoline offset 8.
  const std::vector<std::uint8_t> shortJcc = {0x85, 0xFF, 0x74, 0x06, 0xB8, 0x33, 0x33, 0x00, 0x00, 0xC3};
  ASSERT_EQ(buildTrampoline(shortJcc, kSource, kNear, t), TrampolineResult::Ok);
  EXPECT_EQ(t.trampolineOffsetFor(4), 8);
  EXPECT_EQ(t.originalOffsetFor(8), 4);

  // Out of reach, a thread parked on the absolute jump of an inverted jcc has taken the branch:
  // it goes back to the jcc itself, which decides the same again. One returned from an absolute
  // call continues after the original call.
  ASSERT_EQ(buildTrampoline(shortJcc, kSource, kFar, t), TrampolineResult::Ok);
  // Trampoline offset 4 is the absolute jump placed after the inverted branch. It maps to the jcc
  // at original offset 2, not to the branch target.
  EXPECT_EQ(t.originalOffsetFor(4), 2);
  const std::vector<std::uint8_t> callInside = {0x53, 0xE8, 0x00, 0x01, 0x00, 0x00, 0x5B, 0xC3};
  ASSERT_EQ(buildTrampoline(callInside, kSource, kFar, t), TrampolineResult::Ok);
  // The pointer call starts at trampoline offset 1 and is six bytes long, so it returns to offset
  // 7. That maps to original offset 6, just after the original call.
  EXPECT_EQ(t.originalOffsetFor(7), 6);
}

// kMaxPatchedSize bytes from the function's entry are all buildTrampoline needs to decode the
// patch.
std::array<std::uint8_t, kMaxPatchedSize> codeAt(int (*function)(int)) {
  std::array<std::uint8_t, kMaxPatchedSize> out;
  readCode(reinterpret_cast<std::uintptr_t>(function), out);
  return out;
}

// Trampolines of the real test functions, built and run far from them: the absolute forms of
// jcc, call and the jump back do what the near ones do.
TEST(Trampoline, absoluteFormsRunTheOriginalCode) {
  const std::size_t size = 4096;
  // The pages receive trampoline code and are called below, so this test relies on them being
  // executable.
  void* memory = rubble::test::mapPages(size, true);
  ASSERT_NE(memory, nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(memory);
  // Absolute difference, computed without going negative on unsigned values.
  const auto distance = [&](int (*fn)(int)) {
    auto at = reinterpret_cast<std::uintptr_t>(fn);
    return at > base ? at - base : base - at;
  };
  // If the pages landed within 4 GiB, the builder could choose near forms and the absolute ones
  // would go untested. The pages are unmapped first because GTEST_SKIP returns from the test.
  if (distance(exe_short_jcc) < 0x100000000) {
    rubble::test::unmapPages(memory, size);
    GTEST_SKIP() << "the system mapped memory near the executable";
  }

  struct RunCase {
    const char* what;
    int (*function)(int);
    int argument;
    int expected;
  };
  // Taken and not taken differ in the result, so each case shows which path the rewritten branch
  // followed.
  const RunCase cases[] = {
      {"short jcc, taken", exe_short_jcc, 0, 0x3334},
      {"short jcc, not taken", exe_short_jcc, 1, 0x3333},
      {"call inside the patch", exe_call_inside, 0, 0x6666},
      {"push / sub", exe_push_sub, 2, 0x4446},
      {"endbr64", exe_endbr, 0, 0x5555},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    Trampoline t;
    ASSERT_EQ(buildTrampoline(codeAt(c.function), reinterpret_cast<std::uintptr_t>(c.function), base, t),
              TrampolineResult::Ok);
    // Each trampoline is built for base, so it is copied to exactly that address. Every case
    // reuses the same page start.
    std::memcpy(memory, t.code.data(), t.size);
    // Freshly written bytes are made visible to instruction fetch before they are called.
    __builtin___clear_cache(static_cast<char*>(memory), static_cast<char*>(memory) + t.size);
    EXPECT_EQ(reinterpret_cast<int (*)(int)>(memory)(c.argument), c.expected);
  }

  Trampoline t;
  // RIP-relative data cannot be re-addressed from more than 4 GiB away, so this function is
  // refused rather than run.
  EXPECT_EQ(buildTrampoline(codeAt(exe_rip_lea), reinterpret_cast<std::uintptr_t>(exe_rip_lea), base, t),
            TrampolineResult::OutOfReach);
  rubble::test::unmapPages(memory, size);
}

} // namespace
} // namespace rubble::hook
