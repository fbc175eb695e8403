#pragma once
// A small x86-64 encoder for the stand-in game's machine code. It writes one function at a time;
// references to other functions and to the image's data are left as fixups, because where a
// function lands is only known once the whole image is laid out. Every field that depends on that
// layout is remembered, so that a reader of the image can be told which bytes are addresses.

#include <cstdint>
#include <vector>

namespace sim::game::x64 {

enum Reg : std::uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
enum Xmm : std::uint8_t { XMM0, XMM1, XMM2, XMM3, XMM4, XMM5, XMM6, XMM7 };

// Condition codes in the order of the 0x70 / 0x0F 0x80 opcode rows.
enum Cond : std::uint8_t { O, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G };

// What a layout-dependent field holds.
enum class AddressKind : std::uint8_t {
  None = 0,
  CallDisplacement, // rel32 of a call (E8)
  JumpDisplacement, // rel32 of a jump (E9) or a conditional jump (0F 8x)
  RipDisplacement,  // disp32 of a RIP-relative data reference
};

// A rel32 / disp32 field that refers to something outside the function.
struct Fixup {
  enum class Target : std::uint8_t { Function, Data };
  std::uint32_t field = 0;       // offset of the 4-byte field in the function
  std::uint32_t next = 0;        // offset of the end of the instruction (the displacement's origin)
  AddressKind kind = AddressKind::None;
  Target target = Target::Function;
  std::uint32_t id = 0;          // function id or data symbol
  std::int32_t addend = 0;       // bytes past the symbol
};

// A layout-dependent field, as reported to readers of the image.
struct AddressField {
  std::uint32_t offset = 0;
  std::uint8_t size = 0;
  AddressKind kind = AddressKind::None;
};

struct Label {
  std::uint32_t id = 0;
};

class Assembler {
public:
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::vector<Fixup>& fixups() const { return fixups_; }
  // Every layout-dependent field, including jumps inside the function; valid after finish().
  const std::vector<AddressField>& addressFields() const { return fields_; }

  void raw(std::initializer_list<std::uint8_t> b) { bytes_.insert(bytes_.end(), b); }
  void byte(std::uint8_t b) { bytes_.push_back(b); }
  void dword(std::uint32_t v);

  // Labels are forward or backward targets inside the function; resolved by finish().
  Label newLabel();
  void bind(Label l); // binding a label of another assembler only extends the table (used for measuring)
  bool bound(Label l) const { return labels_[l.id] != kUnbound; }
  void jcc(Cond c, Label l, bool near);
  void jmp(Label l, bool near);
  // Resolves label references; false when one is unbound or a short jump is out of reach.
  [[nodiscard]] bool finish();

  // Control transfer to other functions of the image.
  void call(std::uint32_t function);
  void jmpTo(std::uint32_t function);
  void jmpIndirect(std::uint32_t dataSymbol, std::int32_t addend = 0); // jmp qword [rip+x]
  void callVirtual(Reg vtable, std::int32_t slotOffset);              // call qword [vtable+x]
  void ret() { byte(0xC3); }
  void int3() { byte(0xCC); }
  void nop(std::uint32_t length); // the recommended multi-byte forms, longest first
  void push(Reg r);
  void pop(Reg r);

  // Integer moves and arithmetic; `wide` selects the 64-bit form.
  void movRR(Reg dst, Reg src, bool wide = true);
  void movRM(Reg dst, Reg base, std::int32_t disp, bool wide = false);
  void movMR(Reg base, std::int32_t disp, Reg src, bool wide = false);
  void movRI(Reg dst, std::uint32_t imm);
  void movMI8(Reg base, std::int32_t disp, std::uint8_t imm);
  void movzxRM8(Reg dst, Reg base, std::int32_t disp);
  void leaRM(Reg dst, Reg base, std::int32_t disp);
  void leaRip(Reg dst, std::uint32_t dataSymbol, std::int32_t addend = 0);
  void movRRip(Reg dst, std::uint32_t dataSymbol, std::int32_t addend = 0, bool wide = true);
  void testRR(Reg a, Reg b, bool wide = false);
  void testR8(Reg a, Reg b);
  void xorRR(Reg a, Reg b);
  void cmpRR(Reg a, Reg b, bool wide = false);
  void cmpRI8(Reg a, std::int8_t imm, bool wide = false);
  void cmpM8I(Reg base, std::int32_t disp, std::uint8_t imm);
  void cmpMI8(Reg base, std::int32_t disp, std::int8_t imm);
  void addRI8(Reg a, std::int8_t imm, bool wide = false);
  void subRI8(Reg a, std::int8_t imm, bool wide = false);
  void addRI32(Reg a, std::int32_t imm, bool wide = true);
  void subRI32(Reg a, std::int32_t imm, bool wide = true);
  void andRI8(Reg a, std::int8_t imm);
  void orM8R(Reg base, std::int32_t disp, Reg src);
  void incM(Reg base, std::int32_t disp);
  void setcc(Cond c, Reg dst);

  // Scalar single-precision floating point.
  void movssXM(Xmm dst, Reg base, std::int32_t disp);
  void movssMX(Reg base, std::int32_t disp, Xmm src);
  void movssXRip(Xmm dst, std::uint32_t dataSymbol, std::int32_t addend = 0);
  void movssXX(Xmm dst, Xmm src);
  void addssXX(Xmm dst, Xmm src);
  void subssXX(Xmm dst, Xmm src);
  void mulssXX(Xmm dst, Xmm src);
  void mulssXRip(Xmm dst, std::uint32_t dataSymbol, std::int32_t addend = 0);
  void comissXX(Xmm a, Xmm b);
  void xorpsXX(Xmm a, Xmm b);
  void cvtsi2ssXR(Xmm dst, Reg src);

private:
  static constexpr std::uint32_t kUnbound = 0xFFFFFFFFu;
  struct LabelUse {
    std::uint32_t field;
    std::uint32_t label;
    bool near;
  };

  void rex(bool w, std::uint8_t reg, std::uint8_t base, bool force = false);
  void modrmMem(std::uint8_t reg, Reg base, std::int32_t disp);
  void modrmReg(std::uint8_t reg, std::uint8_t rm) { byte(static_cast<std::uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7))); }
  void memOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
             std::uint8_t reg, Reg base, std::int32_t disp);
  void regOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
             std::uint8_t reg, std::uint8_t rm);
  void ripOp(std::initializer_list<std::uint8_t> prefix, bool w, std::initializer_list<std::uint8_t> opcode,
             std::uint8_t reg, std::uint32_t dataSymbol, std::int32_t addend);
  void rel32To(std::uint8_t opcode, AddressKind kind, std::uint32_t function);

  std::vector<std::uint8_t> bytes_;
  std::vector<Fixup> fixups_;
  std::vector<std::uint32_t> labels_;
  std::vector<LabelUse> labelUses_;
  std::vector<AddressField> fields_;
};

} // namespace sim::game::x64
