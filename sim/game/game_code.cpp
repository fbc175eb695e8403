/*
 * Produces machine code for the game's building, part and prop functions, plus the constants block
 * that code reads. Each function mixes instructions placed at fixed byte offsets with generated
 * filler in between. The fixed instructions are calls to other anchors and reads and writes of
 * fields at the game's offsets. FunctionWriter owns an Assembler and fills each gap with
 * instructions drawn from a generator seeded by the function id. Every branch in the filler lands
 * at or before the next fixed offset. Whenever a piece does not end exactly where its layout says,
 * layoutBug aborts. gameConstants supplies the floats and UTF-16 strings the code reads
 * RIP-relative from Constants.
 */
#include "sim/game/game_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace sim::game {

namespace {

using namespace x64;

// Field offsets of the analysed game build, as the game's code reads them.
namespace building {
// Decimal values are the building's own fields. RootComponent is given in hex and is read as a
// qword by the filler.
constexpr std::int32_t Id = 1696, PartDestructionDelay = 1700, VfxPartDestruction = 1736, VfxCenter = 1744,
                       DefaultPartColor = 1768, PartInfoData = 1776, PartInfoNum = 1784, DefenceTarget = 1792,
                       DestructionRate = 1796, ParamHitPoints = 1824, ParamInvincible = 1832, ParamRate = 1844,
                       MeshPartData = 1960, MeshPartNum = 1968, IsDestruction = 2036, DebrisLifetime = 2056,
                       RootBroken = 2070, RootComponent = 0x130;
}
namespace chunk {
// Owner and BodyInstance are qword fields; the rest are dword or byte fields grouped in
// chunkFields.
constexpr std::int32_t IsPermanent = 1144, IsStrikeDestruction = 1145, IsForceRemove = 1146, ReductionLv = 1148,
                       Health = 1152, IsRootMesh = 1156, IsBaseMesh = 1157, ColorId = 1160, Destroyed = 1164,
                       Owner = 0xB8, BodyInstance = 0x2C8;
}
namespace prop {
// ParamHitPoints at 656 is ParamCopy at 648 plus row::HitPoints at 8, so destrBeginPlay reads hit
// points out of the copied row.
constexpr std::int32_t SId = 584, ParamCopy = 648, ParamHitPoints = 656, ImpulseRate = 664,
                       ImpulseAtLocationRate = 668, HitPoints = 1580, Mesh = 0x240, Broken = 1584;
}
namespace row {
// FallEndTime shares offset 8 with HitPoints because it is read from the row CommonRow returns,
// not from a building row.
constexpr std::int32_t HitPoints = 8, Invincible = 16, Rate = 28, FallEndTime = 8;
}

// The "this is one whole-byte bool" mask the game passes when it breaks a building's root.
constexpr std::uint32_t kRootBrokenMask = 0xFF;

// Anchor values are used directly as function ids.
std::uint32_t fn(Anchor a) { return static_cast<std::uint32_t>(a); }
// Helper ids follow kFirstHelperFunction in Helper enum order, so SuperBeginPlay is index 0 and
// CopyStruct is index 5.
std::uint32_t helper(std::uint32_t i) { return kFirstHelperFunction + i; }
// The helpers' roles in the game, as the anchors call them.
enum Helper : std::uint32_t { SuperBeginPlay, FindRow, SpawnEmitter, StartPartTimer, GetWorld, CopyStruct };

// Runs while the code is being built, so a layout mismatch stops the program instead of producing
// misplaced code.
[[noreturn]] void layoutBug(std::uint32_t function, const char* what) {
  std::fprintf(stderr, "stand-in game code: function %u: %s\n", function, what);
  std::abort();
}

// A fixed-seed generator, so that the filler code is the same on every run and every compiler.
class Rng {
public:
  // The seed is mixed before use, so nearby function ids such as 5 and 6 start from unrelated
  // states.
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
  // Xorshift step with shifts 13, 7 and 17; only the high 32 bits are returned.
  std::uint32_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<std::uint32_t>(s_ >> 32);
  }
  // n must be nonzero, so every FieldSet vector that pick reads must be non-empty.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  // Inclusive at both ends: range(2, 90) gives one of 89 values.
  std::uint32_t range(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
  template <class T, std::size_t N> T pick(const T (&items)[N]) { return items[below(N)]; }
  template <class T> T pick(const std::vector<T>& items) { return items[below(static_cast<std::uint32_t>(items.size()))]; }

private:
  std::uint64_t s_;
};

// An object the function works on: the register holding it and the fields it reads and writes.
struct FieldSet {
  // draw picks a displacement from one of these three vectors depending on the instruction kind.
  // Every set built below fills all three.
  Reg base;
  std::vector<std::int32_t> dwords;
  std::vector<std::int32_t> qwords;
  std::vector<std::int32_t> bytes;
};

FieldSet buildingFields(Reg base) {
  using namespace building;
  return {base,
          {Id, PartDestructionDelay, DefaultPartColor, PartInfoNum, DestructionRate, ParamHitPoints, ParamInvincible,
           ParamRate, MeshPartNum, DebrisLifetime},
          {VfxPartDestruction, VfxCenter, PartInfoData, MeshPartData, RootComponent},
          {DefenceTarget, IsDestruction, RootBroken}};
}

FieldSet chunkFields(Reg base) {
  using namespace chunk;
  return {base,
          {ReductionLv, Health, ColorId},
          {Owner, BodyInstance},
          {IsPermanent, IsStrikeDestruction, IsForceRemove, IsRootMesh, IsBaseMesh, Destroyed}};
}

FieldSet propFields(Reg base) {
  using namespace prop;
  return {base, {SId, ParamHitPoints, ImpulseRate, ImpulseAtLocationRate, HitPoints}, {ParamCopy, Mesh}, {Broken}};
}

FieldSet rowFields(Reg base) { return {base, {row::HitPoints, row::Invincible, row::Rate}, {0}, {0x18}}; }
// The interpreter frame a native entry receives: code pointer, locals, result slot.
FieldSet frameFields(Reg base) { return {base, {0x30, 0x34}, {0x10, 0x18, 0x20, 0x28}, {0x38}}; }
FieldSet genericFields(Reg base) { return {base, {0x08, 0x0C, 0x10}, {0x00, 0x18, 0x20}, {0x28, 0x29}}; }

// Writes one function: hand-placed instructions at the offsets that matter, and between them
// compiler-like code drawn from the function's fields, helpers and data.
class FunctionWriter {
public:
  // The generator is seeded from the id alone, so a function's filler changes only when its own id
  // or hand-placed code changes.
  FunctionWriter(std::uint32_t id, CodeSection section, std::vector<FieldSet> objects)
      : id_(id), section_(section), rng_(id + 1), objects_(std::move(objects)) {}

  Assembler a;

  // Fills with code up to exactly `offset`.
  void fillTo(std::uint32_t offset) {
    // Aborts when hand-placed code has already passed the offset.
    if (a.size() > offset)
      layoutBug(id_, "hand-placed code runs past the next fixed offset");
    // Branch labels from this gap only; all of them are bound before the next fixed code begins.
    std::vector<Pending> pending;
    while (a.size() < offset) {
      bindDue(pending, false);
      std::uint32_t room = offset - a.size();
      // Gaps under 3 bytes take a single nop of that length. When six draws all fail to fit, one
      // 1-byte nop is written and the loop draws again.
      if (room < 3 || !emitFiller(room, offset, pending))
        a.nop(room < 3 ? room : 1);
    }
    // Binds the labels still pending at the offset itself, so no filler branch reaches past the
    // fixed code.
    bindDue(pending, true);
  }

  // Fills so that what `emit` writes ends exactly at `offset`. `emit` may use labels but not bind
  // them: it is first run on a scratch assembler to measure it.
  template <class F> void endAt(std::uint32_t offset, F emit) {
    // The probe run must emit the same bytes as the real run, so emit has to be deterministic.
    Assembler probe;
    emit(probe);
    if (probe.size() > offset)
      layoutBug(id_, "hand-placed code longer than its room");
    fillTo(offset - probe.size());
    emit(a);
  }

  // Unlike endAt, the emitted code begins at the offset and may run on past it.
  template <class F> void startAt(std::uint32_t offset, F emit) {
    fillTo(offset);
    emit(a);
  }

  // The call instruction begins exactly at offset; callers set up the arguments with endAt just
  // before it.
  void callAt(std::uint32_t offset, Anchor target) { startAt(offset, [&](Assembler& x) { x.call(fn(target)); }); }

  // The usual frame: saves `saved` in order, then reserves `frame` bytes of stack.
  void prologue(std::initializer_list<Reg> saved, std::int32_t frame) {
    // saved_ and frame_ are kept so that epilogueAt undoes exactly this frame.
    saved_.assign(saved.begin(), saved.end());
    frame_ = frame;
    for (Reg r : saved_)
      a.push(r);
    // Frames up to 127 bytes use the short immediate form; the epilogue picks the matching add.
    if (frame_ <= 127)
      a.subRI8(RSP, static_cast<std::int8_t>(frame_), true);
    else
      a.subRI32(RSP, frame_);
  }

  // Ends the function at exactly `size` with the epilogue matching prologue(). The labels in
  // `land` are bound at its start, before the `result` code that leaves the return value.
  FunctionCode epilogueAt(std::uint32_t size, std::initializer_list<Label> land = {},
                          const std::function<void(Assembler&)>& result = {}) {
    // Everything up to the epilogue is filled, so the final ret is the function's last byte.
    endAt(size, [&](Assembler& x) {
      for (Label l : land)
        x.bind(l);
      if (result)
        result(x);
      if (frame_ <= 127)
        x.addRI8(RSP, static_cast<std::int8_t>(frame_), true);
      else
        x.addRI32(RSP, frame_);
      // Pops in reverse push order.
      for (auto r = saved_.rbegin(); r != saved_.rend(); ++r)
        x.pop(*r);
      x.ret();
    });
    return done(size);
  }

  // Checks both the size and that every label is bound. It moves the assembler out, so the writer
  // must not be used afterwards.
  FunctionCode done(std::uint32_t expectedSize) {
    if (a.size() != expectedSize)
      layoutBug(id_, "function size differs from its layout");
    if (!a.finish())
      layoutBug(id_, "unbound or out-of-reach jump");
    return FunctionCode{id_, section_, std::move(a)};
  }

private:
  // A filler branch target waiting to be bound once the output reaches `due`.
  struct Pending {
    Label label;
    std::uint32_t due;
  };

  // KindCount is the number of kinds draw chooses from and is never emitted.
  enum Kind {
    LoadDword, LoadQword, StoreDword, LoadFloat, StoreFloat, TestBool, TestReg, LeaGlobal, LoadConst, CallHelper,
    CallVirtual, MovImm, XorReg, AddSub, CompareFloat, FloatOp, Convert, LoadBool, StackLocal, Counter, JumpAhead,
    LoadGlobal, KindCount
  };

  // One drawn instruction; which fields matter depends on kind.
  struct Choice {
    Kind kind;
    Reg base, r;
    Xmm x, x2;
    std::int32_t disp;
    std::uint32_t imm;
    Cond cc;
    bool near;
    bool branches;
  };

  // A label with due ≤ current size is bound here. Passing all=true binds the rest
  // unconditionally.
  void bindDue(std::vector<Pending>& pending, bool all) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (all || it->due <= a.size()) {
        a.bind(it->label);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Only choices that fit in `room` are emitted. A probe with a blank label measures the size
  // without creating or binding a real label.
  bool emitFiller(std::uint32_t room, std::uint32_t end, std::vector<Pending>& pending) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      Choice c = draw();
      Assembler probe;
      emit(probe, c, Label{});
      if (probe.size() > room)
        continue;
      Label l = c.branches ? a.newLabel() : Label{};
      emit(a, c, l);
      if (c.branches) {
        // Short jumps land within reach; long ones further on, as a compiler would have chosen.
        std::uint32_t due = a.size() + (c.near ? rng_.range(130, 700) : rng_.range(2, 90));
        // A due point past `end` is pulled back to `end`, so the jump still lands before the fixed
        // code.
        pending.push_back({l, due < end ? due : end});
      }
      return true;
    }
    return false;
  }

  // Each call draws a full Choice, then overrides disp or imm as the kind requires.
  Choice draw() {
    static const Reg scratch[] = {RAX, RCX, RDX, R8, R9, R10, R11};
    static const Cond tests[] = {E, NE, E, NE, LE, G, S};
    static const std::uint32_t immediates[] = {0, 1, 2, 3, 4, 8, 0x10, 0xFF, 100, 1000, 0x3F800000};
    // Any of the function's objects may be picked, so filler touches the fields of every register
    // the writer was given.
    const FieldSet& obj = objects_[rng_.below(static_cast<std::uint32_t>(objects_.size()))];
    Choice c{};
    c.kind = static_cast<Kind>(rng_.below(KindCount));
    c.base = obj.base;
    c.r = rng_.pick(scratch);
    c.x = static_cast<Xmm>(rng_.below(5));
    // x2 always differs from x: with x = 4 and a draw of 0, x2 is (4 + 1) % 5 = 0.
    c.x2 = static_cast<Xmm>((c.x + 1 + rng_.below(4)) % 5);
    c.cc = rng_.pick(tests);
    c.imm = rng_.pick(immediates);
    switch (c.kind) {
    case LoadQword: c.disp = rng_.pick(obj.qwords); break;
    case TestBool: case LoadBool: c.disp = rng_.pick(obj.bytes); break;
    // Global loads are 8-byte aligned and stay inside the first kGlobalsSize bytes.
    case LeaGlobal: case LoadGlobal: c.disp = static_cast<std::int32_t>(8 * rng_.below(kGlobalsSize / 8)); break;
    // Offsets 0 to 60 step 4, so a constant load reads one of the 16 floats gameConstants puts
    // first.
    case LoadConst: c.disp = static_cast<std::int32_t>(4 * rng_.below(16)); break;
    case CallHelper: c.imm = rng_.below(kHelperFunctionCount); break;
    // Virtual calls use vtable slots 60 to 190, that is byte offsets 480 to 1520.
    case CallVirtual: c.disp = static_cast<std::int32_t>(8 * rng_.range(60, 190)); break;
    case StackLocal: c.disp = static_cast<std::int32_t>(8 * rng_.range(4, 15)); break;
    case AddSub: c.disp = static_cast<std::int32_t>(rng_.range(1, 64)); break;
    default: c.disp = rng_.pick(obj.dwords); break;
    }
    c.branches = c.kind == TestBool || c.kind == TestReg || c.kind == CompareFloat || c.kind == JumpAhead;
    // Only TestReg can draw the near form, about one time in three.
    c.near = c.kind == TestReg && rng_.below(3) == 0;
    // A function's helpers are only the other code of the image, never itself.
    if (c.kind == CallHelper && helper(c.imm) == id_)
      c.imm = (c.imm + 1) % kHelperFunctionCount;
    return c;
  }

  // Static and given the label explicitly, so the probe run in emitFiller can pass a blank label.
  static void emit(Assembler& x, const Choice& c, Label l) {
    switch (c.kind) {
    case LoadDword: x.movRM(c.r, c.base, c.disp); break;
    case LoadQword: x.movRM(c.r, c.base, c.disp, true); break;
    case StoreDword: x.movMR(c.base, c.disp, c.r); break;
    case LoadFloat: x.movssXM(c.x, c.base, c.disp); break;
    case StoreFloat: x.movssMX(c.base, c.disp, c.x); break;
    case TestBool:
      x.cmpM8I(c.base, c.disp, 0);
      // Byte tests only branch on equal or not-equal; every other drawn condition becomes NE.
      x.jcc(c.cc == E ? E : NE, l, false);
      break;
    case TestReg:
      // imm above 8 selects the 64-bit form of the test.
      x.testRR(c.r, c.r, c.imm > 8);
      x.jcc(c.cc, l, c.near);
      break;
    case LeaGlobal: x.leaRip(c.r, Globals, c.disp); break;
    case LoadConst: x.movssXRip(c.x, Constants, c.disp); break;
    case CallHelper:
      x.movRR(RCX, c.base);
      x.call(helper(c.imm));
      break;
    case CallVirtual:
      x.movRM(RAX, c.base, 0, true);
      x.movRR(RCX, c.base);
      x.callVirtual(RAX, c.disp);
      break;
    case MovImm: x.movRI(c.r, c.imm); break;
    case XorReg: x.xorRR(c.r, c.r); break;
    // An odd imm adds and an even imm subtracts; disp is 1 to 64, which fits the signed byte.
    case AddSub: (c.imm & 1) ? x.addRI8(c.r, static_cast<std::int8_t>(c.disp)) : x.subRI8(c.r, static_cast<std::int8_t>(c.disp)); break;
    case CompareFloat:
      x.comissXX(c.x, c.x2);
      // An odd imm jumps on below-or-equal, an even imm on above.
      x.jcc((c.imm & 1) ? BE : A, l, false);
      break;
    case FloatOp:
      (c.imm % 3 == 0) ? x.mulssXX(c.x, c.x2) : (c.imm % 3 == 1) ? x.addssXX(c.x, c.x2) : x.subssXX(c.x, c.x2);
      break;
    case Convert: x.cvtsi2ssXR(c.x, c.r); break;
    case LoadBool: x.movzxRM8(c.r, c.base, c.disp); break;
    // An odd imm takes an address in the frame; an even imm stores the register there as a qword.
    case StackLocal: (c.imm & 1) ? x.leaRM(c.r, RSP, c.disp) : x.movMR(RSP, c.disp, c.r, true); break;
    case Counter: x.incM(c.base, c.disp); break;
    case JumpAhead: x.jmp(l, false); break;
    case LoadGlobal: x.movRRip(c.r, Globals, c.disp); break;
    case KindCount: break;
    }
  }

  std::uint32_t id_;
  CodeSection section_;
  Rng rng_;
  std::vector<FieldSet> objects_;
  // Filled by prologue and read by epilogueAt.
  std::vector<Reg> saved_;
  std::int32_t frame_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Buildings
// ---------------------------------------------------------------------------------------------

FunctionCode takeDamage() {
  // The building is in RDI and the hit part in RBX, so filler reads and writes those objects'
  // fields.
  FunctionWriter w(fn(Anchor::BldTakeDamage), CodeSection::Main, {buildingFields(RDI), chunkFields(RBX)});
  Assembler& a = w.a;
  Label exit = a.newLabel(), skipBreak = a.newLabel(), skipPart = a.newLabel(), alive = a.newLabel(),
        noVfx = a.newLabel(), haveVfx = a.newLabel();
  w.prologue({RBP, RBX, RSI, RDI, R14, R15}, 0x88);
  a.movRR(RDI, RCX);
  a.movssXX(XMM5, XMM1); // the damage amount, returned as it was applied
  // R14 keeps the third argument across the calls below.
  a.movRR(R14, R8);
  // A building already destroyed, or one whose DefenceTarget byte is set, returns at once with the
  // damage.
  a.cmpM8I(RDI, building::IsDestruction, 0);
  a.jcc(NE, exit, true);
  a.cmpM8I(RDI, building::DefenceTarget, 0);
  a.jcc(NE, exit, true);
  // The first damage breaks the building's root: BreakApart(this, RootBroken mask).
  w.endAt(594, [&](Assembler& x) {
    x.cmpM8I(RDI, building::RootBroken, 0);
    x.jcc(NE, skipBreak, false);
    x.movRI(RDX, kRootBrokenMask);
    x.movRR(RCX, RDI);
  });
  w.callAt(594, Anchor::BreakApart);
  a.bind(skipBreak);

  // The part nearest to the hit: damage it if the game allows, remove it when its health is gone.
  w.startAt(1158, [&](Assembler& x) {
    x.movRR(RCX, RDI);
    x.movRR(RDX, RBX);
    x.leaRM(R8, RSP, 0x40);
  });
  w.callAt(1169, Anchor::CanDamagePart);
  a.testR8(RAX, RAX);
  a.jcc(E, skipPart, true);
  // Health 30 hit by 50 becomes -20. Since 0 < -20 is false, a part that is not permanent is
  // marked destroyed and its timer starts.
  a.movssXM(XMM0, RBX, chunk::Health);
  a.subssXX(XMM0, XMM5);
  a.xorpsXX(XMM1, XMM1);
  a.movssMX(RBX, chunk::Health, XMM0);
  a.comissXX(XMM1, XMM0);
  a.jcc(B, alive, true);
  a.cmpM8I(RBX, chunk::IsPermanent, 0);
  a.jcc(NE, alive, true);
  a.movMI8(RBX, chunk::Destroyed, 1);
  a.movssXM(XMM0, RDI, building::PartDestructionDelay);
  // The delay is passed on the stack at rsp+0x30.
  a.movssMX(RSP, 0x30, XMM0);
  a.movRR(RDX, RBX);
  a.movRR(RCX, RDI);
  a.call(helper(StartPartTimer));
  a.bind(alive);
  // Pads the end of the part block so skipPart lands at 1410.
  w.fillTo(1410);
  a.bind(skipPart);

  // The part's effect: the centre template when there is one, else the plain one.
  w.startAt(1661, [&](Assembler& x) {
    x.movRM(RDX, RDI, building::VfxCenter, true);
    x.testRR(RDX, RDX, true);
    x.jcc(NE, haveVfx, false);
    x.movRM(RDX, RDI, building::VfxPartDestruction, true);
    x.testRR(RDX, RDX, true);
    x.jcc(E, noVfx, false);
  });
  // RDX still holds the chosen template when SpawnEmitter is called.
  a.bind(haveVfx);
  a.leaRM(R8, RSP, 0x50);
  a.movRR(RCX, RDI);
  a.call(helper(SpawnEmitter));
  w.fillTo(1728);
  a.bind(noVfx);

  // Collapse once the destroyed share of the parts passes the building's rate.
  w.startAt(2171, [&](Assembler& x) {
    x.movRM(RAX, RDI, building::MeshPartNum);
    x.testRR(RAX, RAX);
    x.jcc(LE, exit, true);
    x.cvtsi2ssXR(XMM0, RAX);
    x.movRM(RCX, RSP, 0x3C);
    x.cvtsi2ssXR(XMM1, RCX);
    x.movssXM(XMM2, RDI, building::DestructionRate);
    x.mulssXX(XMM0, XMM2);
    x.mulssXRip(XMM0, Constants, 8); // 0.01
    x.comissXX(XMM1, XMM0);
    x.jcc(BE, exit, true);
    // Checked again because calls made in the gaps may already have destroyed the building.
    x.cmpM8I(RDI, building::IsDestruction, 0);
    x.jcc(NE, exit, true);
  });
  w.endAt(2487, [&](Assembler& x) { x.movRR(RCX, RDI); });
  w.callAt(2487, Anchor::DestroyCore);
  // Both the early exits and the normal path return the damage kept in XMM5.
  return w.epilogueAt(2560, {exit}, [](Assembler& x) { x.movssXX(XMM0, XMM5); });
}

FunctionCode beginPlay() {
  // The building is in RDI and the row in RAX, so filler can also read row fields.
  FunctionWriter w(fn(Anchor::BldBeginPlay), CodeSection::Main, {buildingFields(RDI), rowFields(RAX)});
  Assembler& a = w.a;
  w.prologue({RBX, RDI}, 0x38);
  a.movRR(RDI, RCX);
  a.call(helper(SuperBeginPlay));
  // Setup runs right after the parent BeginPlay, so its row copy exists before the code at 1131.
  w.endAt(65, [&](Assembler& x) { x.movRR(RCX, RDI); });
  w.callAt(65, Anchor::Setup);
  // The building's debris lifetime comes from the common destruction row.
  w.startAt(1131, [&](Assembler& x) {
    Label none = x.newLabel();
    x.movRR(RCX, RDI);
    x.call(fn(Anchor::CommonRow));
    x.testRR(RAX, RAX, true);
    x.jcc(E, none, false);
    // A 32-bit copy of the raw bits, so it works whether the field holds a float or an int.
    x.movRM(RAX, RAX, row::FallEndTime);
    x.movMR(RDI, building::DebrisLifetime, RAX);
    x.bind(none);
  });
  return w.epilogueAt(1216);
}

FunctionCode setup() {
  FunctionWriter w(fn(Anchor::Setup), CodeSection::Main, {buildingFields(RDI), rowFields(RBX)});
  Assembler& a = w.a;
  Label done = a.newLabel();
  // RBX is saved into the caller's home slot at rsp+8 instead of being pushed.
  a.movMR(RSP, 8, RBX, true);
  a.push(RDI);
  a.subRI8(RSP, 0x30, true);
  a.movRR(RDI, RCX);
  // The building's Id is the key FindRow receives.
  a.movRM(RCX, RDI, building::Id);
  a.call(helper(FindRow));
  a.movRR(RBX, RAX);
  a.testRR(RAX, RAX, true);
  // With no row, the fields keep whatever they held before.
  a.jcc(E, done, true);
  // The building keeps its own copy of its row.
  for (auto [from, to] : {std::pair{row::HitPoints, building::ParamHitPoints},
                          std::pair{row::Invincible, building::ParamInvincible},
                          std::pair{row::Rate, building::ParamRate}}) {
    a.movssXM(XMM0, RBX, from);
    a.movssMX(RDI, to, XMM0);
  }
  // DestructionRate starts equal to the row's rate; takeDamage reads this field, not ParamRate.
  a.movssXM(XMM0, RBX, row::Rate);
  a.movssMX(RDI, building::DestructionRate, XMM0);
  // Clearing both flags re-arms destruction and the first-hit root break.
  a.movMI8(RDI, building::IsDestruction, 0);
  a.movMI8(RDI, building::RootBroken, 0);
  // Restores RBX from rsp+0x40: the 0x30 frame plus the pushed RDI plus the return address comes
  // to 0x40, which is the caller's rsp+8 where RBX was stored.
  w.endAt(475, [&](Assembler& x) {
    x.bind(done);
    x.movRM(RBX, RSP, 0x40, true);
    x.addRI8(RSP, 0x30, true);
    x.pop(RDI);
    x.ret();
  });
  return w.done(475);
}

FunctionCode commonRow() {
  FunctionWriter w(fn(Anchor::CommonRow), CodeSection::Main, {rowFields(RBX), genericFields(RDI)});
  Assembler& a = w.a;
  Label fail = a.newLabel();
  w.prologue({RBX, RDI}, 0x28);
  // Constants+0x40 is where gameConstants writes the table name.
  a.leaRip(RCX, Constants, 0x40); // L"DestructionCommonParam"
  a.call(helper(FindRow));
  a.movRR(RBX, RAX);
  a.testRR(RAX, RAX, true);
  a.jcc(E, fail, true);
  // The row's name depends on the platform; on PC the platform test says no.
  w.callAt(66, Anchor::Platform);
  a.testR8(RAX, RAX);
  a.leaRip(RDX, Constants, 0x70); // L"1"
  a.movRR(RCX, RBX);
  a.call(helper(FindRow));
  // On failure RAX is already null from the test, so null is the result.
  return w.epilogueAt(122, {fail});
}

FunctionCode platform() {
  FunctionWriter w(fn(Anchor::Platform), CodeSection::Main, {genericFields(RCX)});
  // done(3) requires these two bytes plus a one-byte ret.
  w.a.raw({0x32, 0xC0}); // xor al, al
  w.a.ret();
  return w.done(3);
}

// The game's BreakApart: its entry jumps to the implementation the game registered; the body after
// that jump is the routine as compiled, kept for readers of the code.
FunctionCode breakApart() {
  // The building is in RBX and the part in RSI for the filler.
  FunctionWriter w(fn(Anchor::BreakApart), CodeSection::Main, {buildingFields(RBX), chunkFields(RSI)});
  Assembler& a = w.a;
  // This jump is the first instruction, so a call to the entry continues wherever the slot points.
  a.jmpIndirect(BreakApartTargetSlot);
  a.movMR(RSP, 8, RBX, true);
  a.push(RDI);
  a.subRI8(RSP, 0x20, true);
  a.movRR(RDI, RDX, false);
  a.movRR(RBX, RCX);
  // ORs the mask byte into RootBroken: with kRootBrokenMask the byte becomes 0xFF.
  a.orM8R(RBX, building::RootBroken, RDX);
  w.endAt(109, [&](Assembler& x) { x.movRR(RCX, RBX); });
  w.callAt(109, Anchor::ShowParts);
  w.endAt(124, [&](Assembler& x) {
    x.movRR(RDX, RDI, false);
    x.movRR(RCX, RBX);
  });
  // PartCollision receives the building and the mask, which was kept in EDI.
  w.callAt(124, Anchor::PartCollision);
  w.endAt(144, [&](Assembler& x) {
    x.movRM(RBX, RSP, 0x30, true);
    x.addRI8(RSP, 0x20, true);
    x.pop(RDI);
    x.ret();
  });
  return w.done(144);
}

// A plain function of the part code: a frame, code over its fields, and a return.
FunctionCode partFunction(Anchor anchor, std::uint32_t size, std::vector<FieldSet> fields, std::int8_t frame) {
  // Filler fills everything between the fixed prologue, which copies the two arguments, and the
  // epilogue; the size sets how much filler there is.
  FunctionWriter w(fn(anchor), CodeSection::Main, std::move(fields));
  Assembler& a = w.a;
  w.prologue({RBX, RSI, RDI}, frame);
  a.movRR(RDI, RCX);
  a.movRR(RSI, RDX);
  return w.epilogueAt(size);
}

FunctionCode canDamagePart() {
  FunctionWriter w(fn(Anchor::CanDamagePart), CodeSection::Main, {chunkFields(RDX), buildingFields(RCX)});
  Assembler& a = w.a;
  Label no = a.newLabel();
  // Zeroing RAX first makes the byte setcc writes the whole result, 0 or 1.
  a.xorRR(RAX, RAX);
  a.testRR(RDX, RDX, true);
  a.jcc(E, no, true);
  a.cmpM8I(RDX, chunk::Destroyed, 0);
  a.jcc(NE, no, true);
  // A part whose IsStrikeDestruction byte is zero is refused.
  a.cmpM8I(RDX, chunk::IsStrikeDestruction, 0);
  a.jcc(E, no, true);
  a.movssXM(XMM0, RDX, chunk::Health);
  a.xorpsXX(XMM1, XMM1);
  a.comissXX(XMM0, XMM1);
  // Only health strictly above zero allows damage.
  a.setcc(A, RAX);
  w.endAt(176, [&](Assembler& x) {
    x.bind(no);
    x.ret();
  });
  return w.done(176);
}

// A native entry of a reflected function: it jumps to the implementation the game registered. The
// body after the jump is the parameter unpacking as compiled, ending in the call of the function.
FunctionCode nativeThunk(Anchor anchor, DataSymbol slot, std::uint32_t callAt, Anchor callee, std::uint32_t size) {
  FunctionWriter w(fn(anchor), CodeSection::Main, {frameFields(RBX), buildingFields(RDI)});
  Assembler& a = w.a;
  // Everything after this jump unpacks the interpreter frame, then calls `callee` at `callAt`.
  a.jmpIndirect(slot);
  w.prologue({RBX, RDI}, 0x48);
  a.movRR(RDI, RCX);
  a.movRR(RBX, RDX);
  w.endAt(callAt, [&](Assembler& x) {
    x.movRR(RCX, RDI);
    x.leaRM(R8, RSP, 0x30);
    x.movssXM(XMM1, RSP, 0x28);
  });
  w.callAt(callAt, callee);
  // Writes the low 32 bits of the callee's result through the pointer in the frame's result slot.
  return w.epilogueAt(size, {}, [](Assembler& x) {
    x.movRM(RCX, RBX, 0x20, true); // the frame's result slot
    x.movMR(RCX, 0, RAX, false);
  });
}

FunctionCode damagePart() {
  FunctionWriter w(fn(Anchor::DamagePart), CodeSection::Main, {buildingFields(RDI), chunkFields(RBX)});
  Assembler& a = w.a;
  Label refused = a.newLabel();
  w.prologue({RBX, RDI}, 0x38);
  a.movRR(RDI, RCX);
  // The damage amount is kept in the stack slot at rsp+0x50.
  a.movssMX(RSP, 0x50, XMM1);
  a.movRM(RBX, R8, 0x88, true); // the hit result's component
  w.endAt(81, [&](Assembler& x) {
    x.movRR(RDX, RBX);
    x.movRR(RCX, RDI);
  });
  w.callAt(81, Anchor::CanDamagePart);
  a.testR8(RAX, RAX);
  a.jcc(E, refused, true);
  a.movssXM(XMM0, RBX, chunk::Health);
  a.subssXX(XMM0, XMM1);
  a.movssMX(RBX, chunk::Health, XMM0);
  // A refused part skips the subtraction and reaches the epilogue with health unchanged.
  return w.epilogueAt(211, {refused});
}

// DestroyAllWithEffect: the whole building, with or without the effect.
FunctionCode destroyAll() {
  FunctionWriter w(fn(Anchor::DestroyAll), CodeSection::Main, {buildingFields(RDI)});
  Assembler& a = w.a;
  Label plain = a.newLabel(), done = a.newLabel();
  w.prologue({RBX, RDI}, 0x28);
  a.movRR(RDI, RCX);
  // The effect flag from EDX decides which call below runs.
  a.movRR(RBX, RDX, false);
  // A building already destroyed skips both calls.
  a.cmpM8I(RDI, building::IsDestruction, 0);
  a.jcc(NE, done, true);
  // The call placed at 58 and the short jump after it must end at or before 65, or callAt(65)
  // aborts.
  w.endAt(58, [&](Assembler& x) {
    x.movRR(RCX, RDI);
    x.testR8(RBX, RBX);
    x.jcc(E, plain, false);
  });
  w.callAt(58, Anchor::DestroyCore);
  a.jmp(done, false);
  a.bind(plain);
  w.callAt(65, Anchor::DestroyCore);
  a.bind(done);
  return w.epilogueAt(81);
}

FunctionCode destroyCore() {
  FunctionWriter w(fn(Anchor::DestroyCore), CodeSection::Main, {buildingFields(RDI), chunkFields(RBX)});
  Assembler& a = w.a;
  Label exit = a.newLabel(), loop = a.newLabel();
  w.prologue({RBX, RSI, RDI, R14}, 0x48);
  a.movRR(RDI, RCX);
  // Setting IsDestruction before anything else makes a second call return at once; takeDamage and
  // destroyAll test the same byte.
  a.cmpM8I(RDI, building::IsDestruction, 0);
  a.jcc(NE, exit, true);
  a.movMI8(RDI, building::IsDestruction, 1);
  w.endAt(76, [&](Assembler& x) {
    // The full mask breaks the root whatever RootBroken held.
    x.movRI(RDX, kRootBrokenMask);
    x.movRR(RCX, RDI);
  });
  w.callAt(76, Anchor::BreakApart);
  // Every part becomes debris, thinned by its reduction level.
  w.startAt(462, [&](Assembler& x) {
    x.xorRR(RSI, RSI);
    x.bind(loop);
    x.movRM(RAX, RDI, building::MeshPartData, true);
    x.movRM(RBX, RAX, 0, true);
    x.testRR(RBX, RBX, true);
  });
  w.endAt(555, [&](Assembler& x) {
    x.movRR(RDX, RBX);
    x.movRR(RCX, RDI);
  });
  w.callAt(555, Anchor::CollapsePart);
  a.addRI8(RSI, 1);
  a.cmpRR(RSI, RAX);
  a.jcc(L, loop, true);
  return w.epilogueAt(640, {exit});
}

FunctionCode collapsePart() {
  // The part is in RBX and the building in RDI, matching the arguments copied below.
  FunctionWriter w(fn(Anchor::CollapsePart), CodeSection::Main, {chunkFields(RBX), buildingFields(RDI)});
  Assembler& a = w.a;
  Label keep = a.newLabel();
  w.prologue({RBX, RDI}, 0x38);
  a.movRR(RDI, RCX);
  a.movRR(RBX, RDX);
  // A force-removed part skips the reduction check.
  a.cmpM8I(RBX, chunk::IsForceRemove, 0);
  a.jcc(NE, keep, true);
  w.endAt(174, [&](Assembler& x) {
    x.movRRip(RDX, Globals, 0x10, false); // the table's reduction level for this platform
    x.movRR(RCX, RBX);
  });
  w.callAt(174, Anchor::ReduceByLv);
  // The callee sets only AL, so the test reads the low byte.
  a.testR8(RAX, RAX);
  a.jcc(NE, keep, true);
  return w.epilogueAt(350, {keep});
}

// Whether a part of reduction level `level` is thinned away: never for level 0 or when the table
// asks for none.
FunctionCode reduceByLv() {
  FunctionWriter w(fn(Anchor::ReduceByLv), CodeSection::Main, {chunkFields(RCX)});
  Assembler& a = w.a;
  Label no = a.newLabel();
  // A level of zero on the part or in the table returns false.
  a.movRM(RAX, RCX, chunk::ReductionLv);
  a.testRR(RAX, RAX);
  a.jcc(E, no, false);
  a.testRR(RDX, RDX);
  a.jcc(E, no, false);
  a.cmpRR(RAX, RDX);
  // Only AL is set, and the upper bits still hold the level. A part at level 2 against a table
  // level of 3 gives 1; level 4 gives 0.
  a.setcc(LE, RAX);
  a.ret();
  a.bind(no);
  a.raw({0x32, 0xC0}); // xor al, al
  a.ret();
  return w.done(23);
}

// ---------------------------------------------------------------------------------------------
// Destruction bases and props
// ---------------------------------------------------------------------------------------------

FunctionCode destrBeginPlay() {
  // The prop is in RDI and the row in RBX; prop functions go to the Props section.
  FunctionWriter w(fn(Anchor::DestrBeginPlay), CodeSection::Props, {propFields(RDI), rowFields(RBX)});
  Assembler& a = w.a;
  Label done = a.newLabel();
  w.prologue({RBX, RDI}, 0x28);
  a.movRR(RDI, RCX);
  a.call(helper(SuperBeginPlay));
  // The prop's SId is the key for FindRow.
  a.movRM(RCX, RDI, prop::SId);
  a.call(helper(FindRow));
  a.movRR(RBX, RAX);
  a.testRR(RAX, RAX, true);
  a.jcc(E, done, true);
  // The prop keeps its own copy of its row, and starts with the row's hit points.
  a.leaRM(RCX, RDI, prop::ParamCopy);
  a.movRR(RDX, RBX);
  a.call(helper(CopyStruct));
  // Starting hit points come from the copy, not straight from the row.
  a.movssXM(XMM0, RDI, prop::ParamHitPoints);
  a.movssMX(RDI, prop::HitPoints, XMM0);
  return w.epilogueAt(381, {done});
}

FunctionCode propBeginPlay() {
  FunctionWriter w(fn(Anchor::PropBeginPlay), CodeSection::Props, {propFields(RDI)});
  Assembler& a = w.a;
  a.push(RDI);
  a.subRI8(RSP, 0x20, true);
  a.movRR(RDI, RCX);
  // Ends in the destruction base's BeginPlay as a tail call.
  w.endAt(84, [&](Assembler& x) {
    x.movRR(RCX, RDI);
    x.addRI8(RSP, 0x20, true);
    x.pop(RDI);
  });
  // done(89) requires the jump written at 84 to take exactly 5 bytes.
  w.startAt(84, [&](Assembler& x) { x.jmpTo(fn(Anchor::DestrBeginPlay)); });
  return w.done(89);
}

FunctionCode propTakeDamage() {
  FunctionWriter w(fn(Anchor::PropTakeDamage), CodeSection::Props, {propFields(RDI), genericFields(RSI)});
  Assembler& a = w.a;
  Label exit = a.newLabel(), standing = a.newLabel();
  w.prologue({RBX, RSI, RDI}, 0x90);
  a.movRR(RDI, RCX);
  // RSI keeps the third argument to pass on to PropImpulse.
  a.movRR(RSI, R8);
  a.movssXX(XMM4, XMM1);
  // A broken prop ignores further damage and returns it unchanged.
  a.cmpM8I(RDI, prop::Broken, 0);
  a.jcc(NE, exit, true);
  // Hit points come off the prop's own count; at zero it is knocked away.
  w.startAt(1531, [&](Assembler& x) {
    x.movssXM(XMM0, RDI, prop::HitPoints);
    x.subssXX(XMM0, XMM4);
    x.movssMX(RDI, prop::HitPoints, XMM0);
    x.xorpsXX(XMM1, XMM1);
    x.comissXX(XMM1, XMM0);
    x.jcc(B, standing, true);
    x.movMI8(RDI, prop::Broken, 1);
  });
  w.endAt(1580, [&](Assembler& x) {
    x.movRR(RDX, RSI);
    x.movRR(RCX, RDI);
  });
  w.callAt(1580, Anchor::PropImpulse);
  a.bind(standing);
  // Every path returns the damage amount kept in XMM4.
  return w.epilogueAt(1856, {exit}, [](Assembler& x) { x.movssXX(XMM0, XMM4); });
}

FunctionCode propImpulse() {
  FunctionWriter w(fn(Anchor::PropImpulse), CodeSection::Props, {propFields(RCX), genericFields(RDX)});
  Assembler& a = w.a;
  // No registers are saved, only the 0x58 frame.
  w.prologue({}, 0x58);
  a.movssXM(XMM0, RCX, prop::ImpulseRate);
  a.movssXM(XMM1, RCX, prop::ImpulseAtLocationRate);
  // The qword-aligned dword at offset 0x10 of the second argument is scaled by ImpulseRate and
  // kept at rsp+0x20.
  a.movssXM(XMM2, RDX, 0x10);
  a.mulssXX(XMM2, XMM0);
  a.movssMX(RSP, 0x20, XMM2);
  return w.epilogueAt(421);
}

// ---------------------------------------------------------------------------------------------
// Code only the anchors use
// ---------------------------------------------------------------------------------------------

FunctionCode unusedEntry() {
  FunctionWriter w(kUnusedEntryFunction, CodeSection::Main, {genericFields(RCX)});
  // Returns zero; done(3) requires these two instructions to fill exactly 3 bytes.
  w.a.xorRR(RAX, RAX);
  w.a.ret();
  return w.done(3);
}

FunctionCode helperFunction(std::uint32_t index) {
  // Indexed by Helper order; each helper's body is only prologue, argument copy, filler and
  // epilogue.
  static const std::uint32_t sizes[kHelperFunctionCount] = {48, 72, 96, 56, 120, 64};
  FunctionWriter w(helper(index), CodeSection::Main, {genericFields(RBX)});
  w.prologue({RBX}, 0x20);
  w.a.movRR(RBX, RCX);
  return w.epilogueAt(sizes[index]);
}

} // namespace

// Building every function runs all the layout checks, so one mismatch anywhere aborts here.
std::vector<FunctionCode> buildGameFunctions() {
  std::vector<FunctionCode> out;
  out.push_back(unusedEntry());
  for (std::uint32_t i = 0; i < kHelperFunctionCount; ++i)
    out.push_back(helperFunction(i));
  out.push_back(beginPlay());
  out.push_back(setup());
  out.push_back(commonRow());
  out.push_back(platform());
  out.push_back(takeDamage());
  out.push_back(breakApart());
  out.push_back(partFunction(Anchor::ShowParts, 283, {buildingFields(RDI), chunkFields(RSI)}, 0x28));
  out.push_back(partFunction(Anchor::PartCollision, 239, {chunkFields(RDI), buildingFields(RSI)}, 0x38));
  out.push_back(canDamagePart());
  out.push_back(nativeThunk(Anchor::DamagePartThunk, DamagePartTargetSlot, 233, Anchor::DamagePart, 265));
  out.push_back(damagePart());
  out.push_back(nativeThunk(Anchor::DestroyAllThunk, DestroyAllTargetSlot, 109, Anchor::DestroyAll, 130));
  out.push_back(destroyAll());
  out.push_back(destroyCore());
  out.push_back(collapsePart());
  out.push_back(reduceByLv());
  out.push_back(destrBeginPlay());
  out.push_back(propBeginPlay());
  out.push_back(propTakeDamage());
  out.push_back(propImpulse());
  return out;
}

// Everything not written below stays zero.
std::vector<std::uint8_t> gameConstants() {
  std::vector<std::uint8_t> out(kConstantsSize, 0);
  // Float index 2 (0.01) sits at byte 8, where takeDamage reads it; the 16 floats take bytes 0 to
  // 63.
  const float floats[16] = {0.0f, 1.0f, 0.01f, 100.0f, 0.5f, 1000.0f, 980.0f, -1.0f,
                            2.0f, 0.1f, 10.0f, 30.0f, 5000.0f, 0.25f, 360.0f, 1e-4f};
  std::memcpy(out.data(), floats, sizeof floats);
  const char16_t tableName[] = u"DestructionCommonParam";
  // Placed at 0x40, where commonRow loads the table name; the copy includes the terminating zero.
  std::memcpy(out.data() + 0x40, tableName, sizeof tableName);
  const char16_t rowName[] = u"1";
  // Placed at 0x70, where commonRow loads the row name.
  std::memcpy(out.data() + 0x70, rowName, sizeof rowName);
  return out;
}

} // namespace sim::game
