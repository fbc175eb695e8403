/*
 * Encodes x86-64 instructions into a byte buffer, one call per instruction, with each emitter
 * writing legacy prefixes, an optional REX byte, the opcode and a ModRM form through memOp, regOp
 * or ripOp. Jumps to labels are written with zeroed displacements and recorded as label uses.
 * Calls and jumps to functions, and RIP-relative data references, are recorded as fixups. All code
 * should be emitted and every label bound before finish(), which patches label displacements and
 * builds the list of 4-byte address fields sorted by offset. finish() fails if a label is unbound
 * or a short jump cannot reach its target.
 */
#include "sim/game/x64_assembler.h"

#include <algorithm>

namespace sim::game::x64 {

namespace {

// Checks whether a displacement fits the one-byte signed form, -128 to 127.
bool fitsInt8(std::int32_t v) { return v >= -128 && v <= 127; }

} // namespace

// Little-endian: 0x11223344 is written as the bytes 44 33 22 11.
void Assembler::dword(std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    byte(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A label is an index into labels_ and stays unbound until bind stores an offset.
Label Assembler::newLabel() {
  labels_.push_back(kUnbound);
  return Label{static_cast<std::uint32_t>(labels_.size() - 1)};
}

// Grows labels_ for ids not made by newLabel. Binding a label again moves it to the current end.
void Assembler::bind(Label l) {
  if (l.id >= labels_.size())
    labels_.resize(l.id + 1, kUnbound);
  labels_[l.id] = size();
}

// The short form uses one opcode byte and an 8-bit displacement; the near form uses two opcode
// bytes and a 32-bit one. The use is recorded at the displacement's offset before the placeholder
// is written.
void Assembler::jcc(Cond c, Label l, bool near) {
  if (near)
    raw({0x0F, static_cast<std::uint8_t>(0x80 | c)});
  else
    byte(static_cast<std::uint8_t>(0x70 | c));
  labelUses_.push_back({size(), l.id, near});
  near ? dword(0) : byte(0);
}

void Assembler::jmp(Label l, bool near) {
  byte(near ? 0xE9 : 0xEB);
  labelUses_.push_back({size(), l.id, near});
  near ? dword(0) : byte(0);
}

// This can be called again: fields_ is rebuilt from scratch and every label displacement is
// rewritten.
bool Assembler::finish() {
  fields_.clear();
  for (const LabelUse& use : labelUses_) {
    std::uint32_t target = labels_[use.label];
    if (target == kUnbound)
      return false;
    // Displacements count from the byte after the field, which is the instruction's end because
    // the displacement comes last. For example, a short jump with its opcode at 10 and target 5
    // has field 11, next 12 and displacement -7.
    std::uint32_t next = use.field + (use.near ? 4 : 1);
    std::int64_t disp = static_cast<std::int64_t>(target) - next;
    if (!use.near) {
      // An out-of-range short jump makes finish return false.
      if (disp < -128 || disp > 127)
        return false;
      bytes_[use.field] = static_cast<std::uint8_t>(disp);
      continue;
    }
    for (int i = 0; i < 4; ++i)
      bytes_[use.field + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(disp) >> (8 * i));
    // Only 32-bit label displacements are listed as address fields; 8-bit ones are patched but not
    // listed.
    fields_.push_back({use.field, 4, AddressKind::JumpDisplacement});
  }
  // Fixups are not resolved here; they are only listed as 4-byte fields alongside the jump
  // displacements.
  for (const Fixup& f : fixups_)
    fields_.push_back({f.field, 4, f.kind});
  std::sort(fields_.begin(), fields_.end(),
            [](const AddressField& a, const AddressField& b) { return a.offset < b.offset; });
  return true;
}

// Writes the opcode and a zero rel32, then records a fixup holding the field's offset and the
// offset just past it, along with the target function.
void Assembler::rel32To(std::uint8_t opcode, AddressKind kind, std::uint32_t function) {
  byte(opcode);
  std::uint32_t field = size();
  dword(0);
  fixups_.push_back({field, size(), kind, Fixup::Target::Function, function, 0});
}

void Assembler::call(std::uint32_t function) { rel32To(0xE8, AddressKind::CallDisplacement, function); }

void Assembler::jmpTo(std::uint32_t function) { rel32To(0xE9, AddressKind::JumpDisplacement, function); }

void Assembler::jmpIndirect(std::uint32_t dataSymbol, std::int32_t addend) {
  // An indirect jump through a RIP-relative memory operand; 4 in the ModRM reg field selects the
  // jump form of opcode FF.
  ripOp({}, false, {0xFF}, 4, dataSymbol, addend);
}

// Calls through [vtable + slotOffset]; 2 in the reg field selects the call form of FF.
void Assembler::callVirtual(Reg vtable, std::int32_t slotOffset) { memOp({}, false, {0xFF}, 2, vtable, slotOffset); }

void Assembler::nop(std::uint32_t length) {
  static const std::uint8_t forms[9][9] = {
      {0x90},
      {0x66, 0x90},
      {0x0F, 0x1F, 0x00},
      {0x0F, 0x1F, 0x40, 0x00},
      {0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00},
      {0x0F, 0x1F, 0x80, 0x00, 0x00, 0x00, 0x00},
      {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
  };
  // Pads with pieces of at most nine bytes taken from the table, so 20 bytes become pieces of 9, 9
  // and 2.
  while (length > 0) {
    std::uint32_t n = std::min<std::uint32_t>(length, 9);
    bytes_.insert(bytes_.end(), forms[n - 1], forms[n - 1] + n);
    length -= n;
  }
}

// A REX byte is emitted only for r8 to r15, carrying the register's high bit.
void Assembler::push(Reg r) {
  rex(false, 0, r);
  byte(static_cast<std::uint8_t>(0x50 | (r & 7)));
}

void Assembler::pop(Reg r) {
  rex(false, 0, r);
  byte(static_cast<std::uint8_t>(0x58 | (r & 7)));
}

void Assembler::rex(bool w, std::uint8_t reg, std::uint8_t base, bool force) {
  // REX.W marks 64-bit operands; bit 2 comes from the reg field's high bit and bit 0 from the base
  // or rm register's. A byte with none of these set is left out unless forced.
  auto value = static_cast<std::uint8_t>(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((base >> 3) & 1));
  if (value != 0x40 || force)
    byte(value);
}

void Assembler::modrmMem(std::uint8_t reg, Reg base, std::int32_t disp) {
  std::uint8_t b = base & 7;
  // Mod 0 means no displacement, but with base low bits 5 (rbp or r13) that encoding means
  // RIP-relative. Those bases therefore take a zero disp8 instead; any other displacement uses
  // disp8 when it fits and disp32 otherwise.
  std::uint8_t mod = (disp == 0 && b != 5) ? 0 : fitsInt8(disp) ? 1 : 2;
  byte(static_cast<std::uint8_t>(mod << 6 | (reg & 7) << 3 | b));
  if (b == 4)
    byte(0x24); // rsp / r12 as a base need a SIB byte
  if (mod == 1)
    byte(static_cast<std::uint8_t>(disp));
  else if (mod == 2)
    dword(static_cast<std::uint32_t>(disp));
}

// The order is fixed by the encoding: legacy prefixes such as F3 come before REX, REX comes
// directly before the opcode, and ModRM and the displacement follow.
void Assembler::memOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
                      std::uint8_t reg, Reg base, std::int32_t disp) {
  raw(prefix);
  rex(w, reg, base);
  raw(opcode);
  modrmMem(reg, base, disp);
}

void Assembler::regOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
                      std::uint8_t reg, std::uint8_t rm) {
  raw(prefix);
  rex(w, reg, rm);
  raw(opcode);
  modrmReg(reg, rm);
}

void Assembler::ripOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
                      std::uint8_t reg, std::uint32_t dataSymbol, std::int32_t addend) {
  raw(prefix);
  rex(w, reg, 0);
  raw(opcode);
  // Mod 00 with rm 101 selects a RIP-relative disp32; the zero passed to rex as the base keeps
  // REX.B clear.
  byte(static_cast<std::uint8_t>((reg & 7) << 3 | 5));
  std::uint32_t field = size();
  dword(0);
  // The fixup's end offset is the byte after the displacement, and no caller here writes an
  // immediate after it.
  fixups_.push_back({field, size(), AddressKind::RipDisplacement, Fixup::Target::Data, dataSymbol, addend});
}

// The register-to-register move uses the load direction, so dst goes in the reg field and src in
// rm.
void Assembler::movRR(Reg dst, Reg src, bool wide) { regOp({}, wide, {0x8B}, dst, src); }
void Assembler::movRM(Reg dst, Reg base, std::int32_t disp, bool wide) { memOp({}, wide, {0x8B}, dst, base, disp); }
void Assembler::movMR(Reg base, std::int32_t disp, Reg src, bool wide) { memOp({}, wide, {0x89}, src, base, disp); }

// B8+r with a 32-bit immediate and no REX.W, so a 64-bit destination receives the value
// zero-extended.
void Assembler::movRI(Reg dst, std::uint32_t imm) {
  rex(false, 0, dst);
  byte(static_cast<std::uint8_t>(0xB8 | (dst & 7)));
  dword(imm);
}

// The immediate byte follows the ModRM byte and its displacement.
void Assembler::movMI8(Reg base, std::int32_t disp, std::uint8_t imm) {
  memOp({}, false, {0xC6}, 0, base, disp);
  byte(imm);
}

void Assembler::movzxRM8(Reg dst, Reg base, std::int32_t disp) { memOp({}, false, {0x0F, 0xB6}, dst, base, disp); }
void Assembler::leaRM(Reg dst, Reg base, std::int32_t disp) { memOp({}, true, {0x8D}, dst, base, disp); }
void Assembler::leaRip(Reg dst, std::uint32_t sym, std::int32_t addend) { ripOp({}, true, {0x8D}, dst, sym, addend); }

void Assembler::movRRip(Reg dst, std::uint32_t sym, std::int32_t addend, bool wide) {
  ripOp({}, wide, {0x8B}, dst, sym, addend);
}

// The reg field gets b and rm gets a; test is symmetric, so the order does not change the flags.
void Assembler::testRR(Reg a, Reg b, bool wide) { regOp({}, wide, {0x85}, b, a); }
void Assembler::testR8(Reg a, Reg b) { regOp({}, false, {0x84}, b, a); }
void Assembler::xorRR(Reg a, Reg b) { regOp({}, false, {0x33}, a, b); }
void Assembler::cmpRR(Reg a, Reg b, bool wide) { regOp({}, wide, {0x3B}, a, b); }

// The 83 group takes its operation from the reg field (7 compare, 0 add, 5 subtract, 4 and), and
// its immediate byte is sign-extended.
void Assembler::cmpRI8(Reg a, std::int8_t imm, bool wide) {
  regOp({}, wide, {0x83}, 7, a);
  byte(static_cast<std::uint8_t>(imm));
}

void Assembler::cmpM8I(Reg base, std::int32_t disp, std::uint8_t imm) {
  memOp({}, false, {0x80}, 7, base, disp);
  byte(imm);
}

void Assembler::cmpMI8(Reg base, std::int32_t disp, std::int8_t imm) {
  memOp({}, false, {0x83}, 7, base, disp);
  byte(static_cast<std::uint8_t>(imm));
}

void Assembler::addRI8(Reg a, std::int8_t imm, bool wide) {
  regOp({}, wide, {0x83}, 0, a);
  byte(static_cast<std::uint8_t>(imm));
}

void Assembler::subRI8(Reg a, std::int8_t imm, bool wide) {
  regOp({}, wide, {0x83}, 5, a);
  byte(static_cast<std::uint8_t>(imm));
}

void Assembler::addRI32(Reg a, std::int32_t imm, bool wide) {
  regOp({}, wide, {0x81}, 0, a);
  dword(static_cast<std::uint32_t>(imm));
}

void Assembler::subRI32(Reg a, std::int32_t imm, bool wide) {
  regOp({}, wide, {0x81}, 5, a);
  dword(static_cast<std::uint32_t>(imm));
}

void Assembler::andRI8(Reg a, std::int8_t imm) {
  regOp({}, false, {0x83}, 4, a);
  byte(static_cast<std::uint8_t>(imm));
}

void Assembler::orM8R(Reg base, std::int32_t disp, Reg src) { memOp({}, false, {0x08}, src, base, disp); }
void Assembler::incM(Reg base, std::int32_t disp) { memOp({}, false, {0xFF}, 0, base, disp); }
// Writes only the low byte of dst; the reg field is unused by setcc and is left at 0.
void Assembler::setcc(Cond c, Reg dst) { regOp({}, false, {0x0F, static_cast<std::uint8_t>(0x90 | c)}, 0, dst); }

// The F3 prefix selects the scalar single-precision forms of 0F 10 and 0F 11; without it these are
// the packed moves.
void Assembler::movssXM(Xmm dst, Reg base, std::int32_t disp) { memOp({0xF3}, false, {0x0F, 0x10}, dst, base, disp); }
void Assembler::movssMX(Reg base, std::int32_t disp, Xmm src) { memOp({0xF3}, false, {0x0F, 0x11}, src, base, disp); }

void Assembler::movssXRip(Xmm dst, std::uint32_t sym, std::int32_t addend) {
  ripOp({0xF3}, false, {0x0F, 0x10}, dst, sym, addend);
}

void Assembler::movssXX(Xmm dst, Xmm src) { regOp({0xF3}, false, {0x0F, 0x10}, dst, src); }
void Assembler::addssXX(Xmm dst, Xmm src) { regOp({0xF3}, false, {0x0F, 0x58}, dst, src); }
void Assembler::subssXX(Xmm dst, Xmm src) { regOp({0xF3}, false, {0x0F, 0x5C}, dst, src); }
void Assembler::mulssXX(Xmm dst, Xmm src) { regOp({0xF3}, false, {0x0F, 0x59}, dst, src); }

void Assembler::mulssXRip(Xmm dst, std::uint32_t sym, std::int32_t addend) {
  ripOp({0xF3}, false, {0x0F, 0x59}, dst, sym, addend);
}

void Assembler::comissXX(Xmm a, Xmm b) { regOp({}, false, {0x0F, 0x2F}, a, b); }
// xorps of a register with itself clears it.
void Assembler::xorpsXX(Xmm a, Xmm b) { regOp({}, false, {0x0F, 0x57}, a, b); }
// Without REX.W, the source is read as a 32-bit signed integer.
void Assembler::cvtsi2ssXR(Xmm dst, Reg src) { regOp({0xF3}, false, {0x0F, 0x2A}, dst, src); }

} // namespace sim::game::x64
