#include "hook/decoder.h"

#include <array>
#include <cstring>

namespace rubble::hook {

namespace {

constexpr std::size_t kMaxInstructionLength = 15;

// What follows an opcode. Immediates whose size depends on prefixes or on ModRM.reg get their own
// kinds; everything else is a fixed count of bytes.
enum Operands : std::uint8_t {
  kModRm = 0x01,
  kImm8 = 0x02,
  kImm16 = 0x04,
  kImmWord = 0x08,        // 16 or 32 bits by operand size (a REX.W keeps 32)
  kImmWordOrQuad = 0x10,  // mov r, imm: 16 / 32 / 64 bits
  kMemoryOffset = 0x20,   // mov al/eax, moffs: an address of 8 bytes (4 with 67)
  kEnter = 0x40,          // imm16 + imm8
  kInvalid = 0x80,
};

using OpcodeTable = std::array<std::uint8_t, 256>;

constexpr void setRange(OpcodeTable& t, int from, int to, std::uint8_t value) {
  for (int i = from; i <= to; ++i)
    t[static_cast<std::size_t>(i)] = value;
}

constexpr OpcodeTable makeOneByteMap() {
  OpcodeTable t{};
  // The eight classic ALU rows: r/m forms, then AL/eAX with an immediate.
  for (int row = 0x00; row <= 0x38; row += 0x08) {
    setRange(t, row, row + 3, kModRm);
    t[static_cast<std::size_t>(row + 4)] = kImm8;
    t[static_cast<std::size_t>(row + 5)] = kImmWord;
  }
  for (int op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F, 0x60, 0x61, 0x82, 0x9A,
                 0xCE, 0xD4, 0xD5, 0xD6, 0xEA})
    t[static_cast<std::size_t>(op)] = kInvalid;
  t[0x63] = kModRm;
  t[0x68] = kImmWord;
  t[0x69] = kModRm | kImmWord;
  t[0x6A] = kImm8;
  t[0x6B] = kModRm | kImm8;
  setRange(t, 0x70, 0x7F, kImm8);  // jcc rel8
  t[0x80] = kModRm | kImm8;
  t[0x81] = kModRm | kImmWord;
  t[0x83] = kModRm | kImm8;
  setRange(t, 0x84, 0x8F, kModRm);
  setRange(t, 0xA0, 0xA3, kMemoryOffset);
  t[0xA8] = kImm8;
  t[0xA9] = kImmWord;
  setRange(t, 0xB0, 0xB7, kImm8);
  setRange(t, 0xB8, 0xBF, kImmWordOrQuad);
  t[0xC0] = kModRm | kImm8;
  t[0xC1] = kModRm | kImm8;
  t[0xC2] = kImm16;
  t[0xC6] = kModRm | kImm8;
  t[0xC7] = kModRm | kImmWord;
  t[0xC8] = kEnter;
  t[0xCA] = kImm16;
  t[0xCD] = kImm8;
  setRange(t, 0xD0, 0xD3, kModRm);
  setRange(t, 0xD8, 0xDF, kModRm);  // x87
  setRange(t, 0xE0, 0xE7, kImm8);   // loop / jrcxz rel8, in / out imm8
  t[0xE8] = kImmWord;               // call rel32
  t[0xE9] = kImmWord;               // jmp rel32
  t[0xEB] = kImm8;                  // jmp rel8
  t[0xF6] = kModRm;                 // test r/m8, imm8 is decided by ModRM.reg
  t[0xF7] = kModRm;
  t[0xFE] = kModRm;
  t[0xFF] = kModRm;
  return t;
}

constexpr OpcodeTable makeTwoByteMap() {
  OpcodeTable t{};
  setRange(t, 0x00, 0xFF, kModRm);
  for (int op : {0x04, 0x0A, 0x0C, 0x0F, 0x24, 0x25, 0x26, 0x27, 0x39, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x7A, 0x7B,
                 0xA6, 0xA7})
    t[static_cast<std::size_t>(op)] = kInvalid;
  for (int op : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA})
    t[static_cast<std::size_t>(op)] = 0;
  setRange(t, 0x30, 0x37, 0);
  setRange(t, 0x70, 0x73, kModRm | kImm8);
  setRange(t, 0x80, 0x8F, kImmWord);  // jcc rel32
  for (int op : {0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6})
    t[static_cast<std::size_t>(op)] = kModRm | kImm8;
  setRange(t, 0xC8, 0xCF, 0);  // bswap
  return t;
}

constexpr OpcodeTable kOneByteMap = makeOneByteMap();
constexpr OpcodeTable kTwoByteMap = makeTwoByteMap();

bool isLegacyPrefix(std::uint8_t b) {
  switch (b) {
  case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
  case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
    return true;
  default:
    return false;
  }
}

// Opcode maps as VEX and EVEX number them; the legacy escapes 0F, 0F 38 and 0F 3A lead to 1-3.
enum class OpcodeMap : std::uint8_t { OneByte, Map0F, Map0F38, Map0F3A, Map5, Map6 };

// Operands of a VEX / EVEX encoded opcode: all carry ModRM except vzeroupper / vzeroall, and the
// few with an imm8 are those that have one in the legacy 0F map.
std::uint8_t vectorOperands(OpcodeMap map, std::uint8_t op) {
  switch (map) {
  case OpcodeMap::Map0F:
    // Where the legacy map has jcc rel32 no vector instruction exists; what follows is no
    // displacement to read.
    if (op >= 0x80 && op <= 0x8F)
      return kInvalid;
    if (op == 0x77)
      return 0;
    if ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6))
      return kModRm | kImm8;
    return kModRm;
  case OpcodeMap::Map0F3A:
    return kModRm | kImm8;
  default:
    return kModRm;
  }
}

class Decoder {
public:
  explicit Decoder(std::span<const std::uint8_t> code) : code_(code) {}

  Instruction run() {
    if (!readPrefixes())
      return out_;
    std::uint8_t op = 0;
    if (!next(op))
      return out_;
    OpcodeMap map = OpcodeMap::OneByte;
    std::uint8_t operands = 0;
    if (op == 0x0F) {
      if (!readEscape(map, op, operands))
        return out_;
    } else if (op == 0xC4 || op == 0xC5 || op == 0x62) {
      if (!readVectorPrefix(op, map, op, operands))
        return out_;
      vector_ = true;
    } else {
      operands = kOneByteMap[op];
    }
    if (operands & kInvalid)
      return fail(DecodeStatus::Invalid);
    opcodeMap_ = map;
    opcode_ = op;
    if ((operands & kModRm) && !readModRm())
      return out_;
    if (!readImmediate(operands))
      return out_;
    if (pos_ > kMaxInstructionLength)
      return fail(DecodeStatus::Invalid);
    out_.length = static_cast<std::uint8_t>(pos_);
    out_.status = DecodeStatus::Ok;
    // With 67 the displacement counts from a 32-bit instruction pointer, wrapping at 4 GiB: no
    // 64-bit re-basing keeps such an operand on its data.
    if (out_.ripDisplacementAt != 0 && addressSize32_)
      out_.status = DecodeStatus::Unrelocatable;
    classifyFlow();
    return out_;
  }

private:
  Instruction fail(DecodeStatus status) {
    out_ = Instruction{};
    out_.status = status;
    return out_;
  }

  bool refuse(DecodeStatus status) {
    fail(status);
    return false;
  }

  // Truncated when the bytes end, Invalid when the 15-byte limit is passed first.
  bool need(std::size_t count) {
    if (pos_ + count > kMaxInstructionLength)
      return refuse(DecodeStatus::Invalid);
    if (pos_ + count > code_.size())
      return refuse(DecodeStatus::Truncated);
    return true;
  }

  bool next(std::uint8_t& b) {
    if (!need(1))
      return false;
    b = code_[pos_++];
    return true;
  }

  bool readPrefixes() {
    for (;;) {
      if (!need(1))
        return false;
      std::uint8_t b = code_[pos_];
      if (isLegacyPrefix(b)) {
        legacyPrefixes_ = true;
        operandSize16_ = operandSize16_ || b == 0x66;
        addressSize32_ = addressSize32_ || b == 0x67;
        sizeOrRepeatPrefix_ = sizeOrRepeatPrefix_ || b == 0x66 || b == 0xF2 || b == 0xF3 || b == 0xF0;
        if (b == 0xF2 || b == 0xF3)
          lastRepeat_ = b;
        // A REX counts only right before the opcode.
        rex_ = 0;
      } else if ((b & 0xF0) == 0x40) {
        rex_ = b;
      } else {
        return true;
      }
      ++pos_;
    }
  }

  bool readEscape(OpcodeMap& map, std::uint8_t& op, std::uint8_t& operands) {
    if (!next(op))
      return false;
    if (op == 0x38 || op == 0x3A) {
      map = op == 0x38 ? OpcodeMap::Map0F38 : OpcodeMap::Map0F3A;
      if (!next(op))
        return false;
      operands = map == OpcodeMap::Map0F38 ? kModRm : (kModRm | kImm8);
      return true;
    }
    map = OpcodeMap::Map0F;
    operands = kTwoByteMap[op];
    return true;
  }

  bool readVectorPrefix(std::uint8_t lead, OpcodeMap& map, std::uint8_t& op, std::uint8_t& operands) {
    // These prefixes are folded into the VEX / EVEX payload; in front of it they are undefined.
    if (sizeOrRepeatPrefix_ || rex_ != 0)
      return refuse(DecodeStatus::Invalid);
    std::size_t payload = lead == 0xC5 ? 1 : lead == 0xC4 ? 2 : 3;
    if (!need(payload + 1))
      return false;
    std::uint8_t first = code_[pos_];
    std::uint8_t selector = lead == 0xC5 ? 1 : lead == 0xC4 ? (first & 0x1F) : (first & 0x07);
    switch (selector) {
    case 1: map = OpcodeMap::Map0F; break;
    case 2: map = OpcodeMap::Map0F38; break;
    case 3: map = OpcodeMap::Map0F3A; break;
    case 5: map = lead == 0x62 ? OpcodeMap::Map5 : OpcodeMap::OneByte; break;
    case 6: map = lead == 0x62 ? OpcodeMap::Map6 : OpcodeMap::OneByte; break;
    default: map = OpcodeMap::OneByte; break;
    }
    if (map == OpcodeMap::OneByte)
      return refuse(DecodeStatus::Invalid);
    pos_ += payload;
    op = code_[pos_++];
    operands = vectorOperands(map, op);
    return true;
  }

  bool readModRm() {
    std::uint8_t modrm = 0;
    if (!next(modrm))
      return false;
    // XOP shares 8F with pop r/m; a non-zero reg field marks the AMD-only encoding.
    if (opcodeMap_ == OpcodeMap::OneByte && opcode_ == 0x8F && ((modrm >> 3) & 7) != 0)
      return refuse(DecodeStatus::Invalid);
    modrm_ = modrm;
    std::uint8_t mod = modrm >> 6;
    std::uint8_t rm = modrm & 7;
    // mov to and from control and debug registers take registers only: the processor reads any
    // mod as 11, with no SIB or displacement behind it.
    if (mod == 3 || (opcodeMap_ == OpcodeMap::Map0F && !vector_ && opcode_ >= 0x20 && opcode_ <= 0x23))
      return true;
    if (rm == 4) {
      std::uint8_t sib = 0;
      if (!next(sib))
        return false;
      if (mod == 0 && (sib & 7) == 5)
        return skip(4);
    } else if (mod == 0 && rm == 5) {
      out_.ripDisplacementAt = static_cast<std::uint8_t>(pos_);
      return skip(4);
    }
    return mod == 1 ? skip(1) : mod == 2 ? skip(4) : true;
  }

  bool skip(std::size_t count) {
    if (!need(count))
      return false;
    pos_ += count;
    return true;
  }

  bool readImmediate(std::uint8_t operands) {
    std::size_t word = operandSize16_ && !rexW() ? 2 : 4;
    std::size_t size = 0;
    if (operands & kImm8)
      size += 1;
    if (operands & kImm16)
      size += 2;
    if (operands & kImmWord)
      size += word;
    if (operands & kImmWordOrQuad)
      size += rexW() ? 8 : word;
    if (operands & kMemoryOffset)
      size += addressSize32_ ? 4 : 8;
    if (operands & kEnter)
      size += 3;
    if (opcodeMap_ == OpcodeMap::OneByte && (opcode_ == 0xF6 || opcode_ == 0xF7) && ((modrm_ >> 3) & 7) < 2)
      size += opcode_ == 0xF6 ? 1 : word;
    // SSE4a extrq (66) / insertq (F2) with a field length and an index, in register form only;
    // the last F2 / F3 decides over a 66. Otherwise, or on memory, it is vmread.
    if (opcodeMap_ == OpcodeMap::Map0F && !vector_ && opcode_ == 0x78 && (modrm_ >> 6) == 3 &&
        (lastRepeat_ == 0xF2 || (lastRepeat_ == 0 && operandSize16_)))
      size += 2;
    immediateAt_ = pos_;
    return skip(size);
  }

  bool rexW() const { return (rex_ & 0x08) != 0; }

  void setBranch(BranchKind kind, std::size_t size) {
    // A size prefix would make a 16-bit branch on some processors and a 32-bit one on others;
    // hint and bound prefixes would be lost in the rewritten form. Neither occurs in compiled
    // prologues, so they are refused rather than guessed.
    if (legacyPrefixes_) {
      out_.status = DecodeStatus::Unrelocatable;
      return;
    }
    out_.branch = kind;
    out_.relativeAt = static_cast<std::uint8_t>(immediateAt_);
    out_.relativeSize = static_cast<std::uint8_t>(size);
    if (size == 1) {
      out_.relative = static_cast<std::int8_t>(code_[immediateAt_]);
    } else {
      std::int32_t value = 0;
      std::memcpy(&value, code_.data() + immediateAt_, sizeof value);
      out_.relative = value;
    }
  }

  void classifyFlow() {
    if (vector_)
      return;
    if (opcodeMap_ == OpcodeMap::Map0F) {
      if (opcode_ >= 0x80 && opcode_ <= 0x8F) {
        out_.condition = opcode_ & 0x0F;
        setBranch(BranchKind::ConditionalJump, 4);
      }
      return;
    }
    if (opcodeMap_ != OpcodeMap::OneByte)
      return;
    std::uint8_t reg = (modrm_ >> 3) & 7;
    switch (opcode_) {
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
      out_.condition = opcode_ & 0x0F;
      setBranch(BranchKind::ConditionalJump, 1);
      break;
    case 0xE8:
      setBranch(BranchKind::Call, 4);
      out_.pushesReturn = true;
      break;
    case 0xE9:
      setBranch(BranchKind::Jump, 4);
      out_.endsFlow = true;
      break;
    case 0xEB:
      setBranch(BranchKind::Jump, 1);
      out_.endsFlow = true;
      break;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3:
      // loop / jrcxz have no 32-bit form to rewrite them into.
      out_.status = DecodeStatus::Unrelocatable;
      break;
    case 0xC7:
      // xbegin names its abort handler relative to itself.
      if (modrm_ == 0xF8)
        out_.status = DecodeStatus::Unrelocatable;
      break;
    case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xCF:
      out_.endsFlow = true;
      break;
    case 0xFF:
      out_.endsFlow = reg == 4 || reg == 5;
      out_.pushesReturn = reg == 2 || reg == 3;
      break;
    default:
      break;
    }
  }

  std::span<const std::uint8_t> code_;
  std::size_t pos_ = 0;
  std::size_t immediateAt_ = 0;
  Instruction out_{};
  bool legacyPrefixes_ = false;
  bool operandSize16_ = false;
  bool addressSize32_ = false;
  bool sizeOrRepeatPrefix_ = false;
  std::uint8_t lastRepeat_ = 0; // F2, F3 or none
  bool vector_ = false; // VEX or EVEX
  std::uint8_t rex_ = 0;
  OpcodeMap opcodeMap_ = OpcodeMap::OneByte;
  std::uint8_t opcode_ = 0;
  std::uint8_t modrm_ = 0;
};

} // namespace

Instruction decodeInstruction(std::span<const std::uint8_t> code) {
  return Decoder(code).run();
}

} // namespace rubble::hook
