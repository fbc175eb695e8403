// The instruction-length decoder reads code bytes of the game and of every module loaded beside it;
// the relocation moves what it decoded. Whatever the bytes:
//
// - the decoder never reads beyond the bytes it is given (each input sits in a heap block of
//   exactly its size, so the address sanitizer sees any read past it);
// - where both it and Capstone decode an instruction, they agree on its length, on where a
//   RIP-relative displacement sits (a missed one would move data references) and on where a
//   relative branch goes;
// - a trampoline built from the bytes runs the same instructions: each copied one decodes, in
//   Capstone too, to the same instruction reaching the same data, and each rewritten branch
//   reaches the original destination.
//
// Where only one of the two decodes, nothing is compared: the decoder takes some encodings a
// processor refuses (it only needs lengths, and code that faults in place faults in the trampoline
// too), and refuses some that exist (3DNow!, XOP, unknown VEX / EVEX maps): a refused function is
// simply not hooked. Where both decode but part on purpose, knownDifference names the encodings
// and why; most are misreadings of Capstone 4 itself, checked against the processor manuals.
//
// The first input byte chooses where the trampoline lies; the rest is the code.

#include "hook/decoder.h"
#include "hook/trampoline.h"

#include <capstone/capstone.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

namespace {

using namespace rubble::hook;

constexpr std::uint64_t kSource = 0x140001000;

csh gCapstone = 0;

[[noreturn]] void fail(const char* what, std::span<const std::uint8_t> code) {
  std::fprintf(stderr, "fuzz_x86_decoder: %s; bytes:", what);
  for (std::uint8_t b : code.first(std::min<std::size_t>(code.size(), 20)))
    std::fprintf(stderr, " %02x", b);
  std::fprintf(stderr, "\n");
  std::abort();
}

// One instruction as Capstone reads it at `address`; null when it reads none.
struct Reference {
  cs_insn* insn = nullptr;
  std::size_t count = 0;
  Reference(std::span<const std::uint8_t> code, std::uint64_t address) {
    count = cs_disasm(gCapstone, code.data(), code.size(), address, 1, &insn);
  }
  ~Reference() {
    if (count != 0)
      cs_free(insn, count);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;
  explicit operator bool() const { return count == 1; }
  const cs_x86& x86() const { return insn->detail->x86; }

  // Where a RIP-relative memory operand points, or 0 when there is none.
  std::uint64_t ripTarget() const {
    for (std::uint8_t i = 0; i < x86().op_count; ++i) {
      const cs_x86_op& op = x86().operands[i];
      if (op.type == X86_OP_MEM && op.mem.base == X86_REG_RIP)
        return insn->address + insn->size + static_cast<std::uint64_t>(op.mem.disp);
    }
    return 0;
  }
  // The destination of a relative jump or call (its immediate), or 0.
  std::uint64_t branchTarget() const {
    if (!cs_insn_group(gCapstone, insn, CS_GRP_JUMP) && !cs_insn_group(gCapstone, insn, CS_GRP_CALL))
      return 0;
    if (x86().op_count != 1 || x86().operands[0].type != X86_OP_IMM)
      return 0;
    return static_cast<std::uint64_t>(x86().operands[0].imm);
  }
};

// The opcode after any legacy and REX prefixes, with the 0F escape it may carry (0x0Fxx), and
// what the prefixes say.
struct Opcode {
  unsigned value = 0x100; // 0x100: the bytes end first
  bool sizePrefix = false;
  bool addressPrefix = false;
  bool rexW = false;
  bool repeatPrefix = false; // F2 or F3
  bool mandatoryPrefixLast = false; // 66 / F2 / F3 right before the opcode (one REX aside)
  std::size_t at = 0;               // where the opcode (or the VEX / EVEX lead byte) is
};

Opcode opcodeOf(std::span<const std::uint8_t> code) {
  Opcode out;
  std::size_t at = 0;
  bool rexSeen = false;
  for (; at < code.size(); ++at) {
    const std::uint8_t b = code[at];
    if ((b & 0xF0) == 0x40) {
      // Capstone 4 loses a mandatory prefix behind two REX bytes.
      out.mandatoryPrefixLast = out.mandatoryPrefixLast && !rexSeen;
      out.rexW = (b & 0x08) != 0;
      rexSeen = true;
      continue;
    }
    rexSeen = false;
    if (b != 0x66 && b != 0x67 && b != 0xF2 && b != 0xF3 && b != 0xF0 && b != 0x2E && b != 0x3E && b != 0x26 &&
        b != 0x36 && b != 0x64 && b != 0x65)
      break;
    out.sizePrefix = out.sizePrefix || b == 0x66;
    out.addressPrefix = out.addressPrefix || b == 0x67;
    out.repeatPrefix = out.repeatPrefix || b == 0xF2 || b == 0xF3;
    out.mandatoryPrefixLast = b == 0x66 || b == 0xF2 || b == 0xF3;
    out.rexW = false;
  }
  out.at = at;
  if (at < code.size())
    out.value = code[at] != 0x0F || at + 1 >= code.size() ? code[at] : (0x0F00u | code[at + 1]);
  return out;
}

// Encodings on which the two readings part on purpose; the comparison skips them.
bool knownDifference(std::span<const std::uint8_t> code) {
  const Opcode op = opcodeOf(code);
  // 66 beside F2 / F3 on an opcode of the one-byte map (push imm16, say): Capstone 4 drops the 66
  // as if it were an SSE instruction's mandatory prefix; the processor shrinks the operand.
  if (op.sizePrefix && op.repeatPrefix && op.value < 0x100)
    return true;
  switch (op.value) {
  // EVEX on registers: Capstone 4 reads some of these (rounding control, W1 forms) a byte longer
  // than the processor, depending on the byte after them.
  case 0x62:
    return op.at + 5 < code.size() && (code[op.at + 5] >> 6) == 3;
  // ud0 / ud1: the processor reads a ModRM byte, Capstone 4 none. Both fault where they stand.
  case 0x0FFF:
  case 0x0FB9:
    return true;
  // ret imm16 under REX.W and 66 or 67: Capstone 4 reads a 32-bit immediate; it is 16 bits in any
  // mode.
  case 0xC2:
    return op.rexW && (op.sizePrefix || op.addressPrefix);
  // A near call, jmp or jcc under 66: Intel processors ignore the prefix (rel32), AMD ones take a
  // rel16, and Capstone 4 one or the other depending on the order of the prefixes. The decoder
  // calls it unrelocatable whatever its length; compiled code has none. Capstone 4 also reads a
  // call or jmp under 67 and REX.W as rel16, where the processor reads rel32.
  case 0xE8:
  case 0xE9:
    return op.sizePrefix || (op.addressPrefix && op.rexW);
  // extrq / insertq: Capstone 4 sees their 66 / F2 only right before the opcode, and reads vmread
  // (no immediates) otherwise; with 66 and F3 together it takes the 66, where F3 decides (and
  // makes it undefined).
  case 0x0F78:
    return !op.mandatoryPrefixLast || (op.sizePrefix && op.repeatPrefix);
  default:
    return op.sizePrefix && op.value >= 0x0F80 && op.value <= 0x0F8F;
  }
}

std::int32_t rel32At(std::span<const std::uint8_t> code, std::size_t at) {
  std::int32_t value;
  std::memcpy(&value, code.data() + at, sizeof value);
  return value;
}

void checkDecoder(std::span<const std::uint8_t> code) {
  const Instruction ours = decodeInstruction(code);
  const bool decoded = ours.status == DecodeStatus::Ok || ours.status == DecodeStatus::Unrelocatable;
  if (decoded && (ours.length == 0 || ours.length > code.size() || ours.length > 15))
    fail("a length outside the bytes", code);
  Reference ref(code, kSource);
  if (!ref || knownDifference(code))
    return;
  if (ours.status == DecodeStatus::Truncated)
    fail("wants more bytes than Capstone's instruction has", code);
  if (!decoded)
    return;
  if (ours.length != ref.insn->size)
    fail("length differs from Capstone's", code);
  if (ours.status != DecodeStatus::Ok)
    return;
  const std::uint64_t rip = ref.ripTarget();
  const std::uint64_t ourRip = ours.ripDisplacementAt == 0
                                   ? 0
                                   : kSource + ours.length + static_cast<std::int64_t>(rel32At(code, ours.ripDisplacementAt));
  if (rip != ourRip)
    fail("RIP-relative operand differs from Capstone's", code);
  if (ours.branch != BranchKind::None) {
    const std::uint64_t ourTarget = kSource + ours.length + static_cast<std::int64_t>(ours.relative);
    if (ref.branchTarget() != ourTarget)
      fail("branch destination differs from Capstone's", code);
  }
}

// ---- Relocation --------------------------------------------------------------------------------

class TrampolineReader {
public:
  TrampolineReader(const Trampoline& t, std::uint64_t base, std::span<const std::uint8_t> original)
      : code_(t.code.data(), t.size), base_(base), original_(original) {}

  // The jump at `at` (either form) reaches `target`; returns its length.
  std::size_t expectJump(std::size_t at, std::uint64_t target) const {
    if (has(at, {0xE9}, 5) && base_ + at + 5 + rel32At(code_, at + 1) == target)
      return 5;
    if (has(at, {0xFF, 0x25, 0, 0, 0, 0}, 14) && u64At(at + 6) == target)
      return 14;
    fail("a jump in the trampoline misses its destination", original_);
  }

  void expectCall(std::size_t at, std::uint64_t target) const {
    if (has(at, {0xE8}, 5) && base_ + at + 5 + rel32At(code_, at + 1) == target)
      return;
    if (has(at, {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 0x08}, 16) && u64At(at + 8) == target)
      return;
    fail("a call in the trampoline misses its destination", original_);
  }

  void expectConditional(std::size_t at, std::uint8_t condition, std::uint64_t target) const {
    if (has(at, {0x0F, static_cast<std::uint8_t>(0x80 | condition)}, 6) &&
        base_ + at + 6 + rel32At(code_, at + 2) == target)
      return;
    if (has(at, {static_cast<std::uint8_t>(0x70 | (condition ^ 1)), 14}, 16) && expectJump(at + 2, target) == 14)
      return;
    fail("a conditional jump in the trampoline misses its destination", original_);
  }

  // A copied instruction: Capstone reads the same instruction, reaching the same data.
  // The bytes are the same but for a RIP-relative displacement, which reaches the same data.
  void expectCopy(std::size_t at, const Instruction& ins, std::span<const std::uint8_t> original,
                  std::uint64_t originalAddress) const {
    if (at + ins.length > code_.size())
      fail("a copied instruction is cut off", original_);
    const std::size_t d = ins.ripDisplacementAt;
    for (std::size_t i = 0; i < ins.length; ++i)
      if (code_[at + i] != original[i] && (d == 0 || i < d || i >= d + 4))
        fail("a copied instruction changed its bytes", original_);
    if (d != 0 && base_ + at + ins.length + rel32At(code_, at + d) !=
                      originalAddress + ins.length + rel32At(original, d))
      fail("a copied RIP-relative operand reaches other data", original_);
    Reference before(original, originalAddress);
    if (!before)
      return; // an encoding Capstone does not read: the bytes above are all there is to compare
    Reference after(code_.subspan(at, ins.length), base_ + at);
    if (!after || after.insn->size != before.insn->size || after.insn->id != before.insn->id ||
        after.ripTarget() != before.ripTarget())
      fail("a copied instruction reads differently in Capstone", original_);
  }

private:
  bool has(std::size_t at, std::initializer_list<std::uint8_t> head, std::size_t length) const {
    if (at + length > code_.size())
      return false;
    std::size_t i = 0;
    for (std::uint8_t b : head)
      if (code_[at + i++] != b)
        return false;
    return true;
  }
  std::uint64_t u64At(std::size_t at) const {
    std::uint64_t value;
    std::memcpy(&value, code_.data() + at, sizeof value);
    return value;
  }

  std::span<const std::uint8_t> code_;
  std::uint64_t base_;
  std::span<const std::uint8_t> original_;
};

std::uint64_t trampolineAddress(std::uint8_t choice) {
  switch (choice & 3) {
  case 0: return kSource + 0x10000;                  // near, after
  case 1: return kSource - 0x10000;                  // near, before
  case 2: return kSource + 0x100000000;              // out of rel32 reach: the absolute forms
  default: return kSource + kNearDistance - kSlotSize; // at the edge of reach
  }
}

void checkRelocation(std::span<const std::uint8_t> code, std::uint8_t choice) {
  const std::uint64_t base = trampolineAddress(choice);
  Trampoline t;
  if (buildTrampoline(code, kSource, base, t) != TrampolineResult::Ok)
    return;
  if (t.patchedSize < kPatchSize || t.patchedSize > code.size())
    fail("the patched bytes are not covered by the code", code);
  TrampolineReader reader(t, base, code);
  std::size_t at = 0;
  bool flowEnded = false;
  while (at < kPatchSize && !flowEnded) {
    const Instruction ins = decodeInstruction(code.subspan(at));
    const int offset = t.trampolineOffsetFor(at);
    if (ins.status != DecodeStatus::Ok || offset < 0 || t.originalOffsetFor(static_cast<std::size_t>(offset)) != static_cast<int>(at))
      fail("a copied instruction has no resume point", code);
    const std::size_t o = static_cast<std::size_t>(offset);
    const std::uint64_t target = kSource + at + ins.length + static_cast<std::int64_t>(ins.relative);
    switch (ins.branch) {
    case BranchKind::None: reader.expectCopy(o, ins, code.subspan(at, ins.length), kSource + at); break;
    case BranchKind::Jump: (void)reader.expectJump(o, target); break;
    case BranchKind::Call: reader.expectCall(o, target); break;
    case BranchKind::ConditionalJump: reader.expectConditional(o, ins.condition, target); break;
    }
    at += ins.length;
    flowEnded = ins.endsFlow;
  }
  if (!flowEnded) {
    // The last resume point for `at`: an out-of-reach call at the end of the copied code has one
    // there too, for the return.
    int offset = -1;
    for (std::size_t i = 0; i < t.resumePointCount; ++i)
      if (t.resumePoints[i].original == at)
        offset = t.resumePoints[i].trampoline;
    if (offset < 0 || reader.expectJump(static_cast<std::size_t>(offset), kSource + at) + offset != t.size)
      fail("the trampoline does not end in a jump back behind the patch", code);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &gCapstone) != CS_ERR_OK ||
      cs_option(gCapstone, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
    std::fprintf(stderr, "fuzz_x86_decoder: Capstone did not open\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t choice = data[0];
  // An exact-size copy: a read one byte past the code is a heap overflow the sanitizer reports.
  const std::size_t codeSize = size - 1;
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[codeSize]);
  std::memcpy(exact.get(), data + 1, codeSize);
  const std::span<const std::uint8_t> code(exact.get(), codeSize);
  checkDecoder(code);
  checkRelocation(code, choice);
  return 0;
}
