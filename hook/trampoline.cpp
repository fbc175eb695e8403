#include "hook/trampoline.h"

#include "hook/decoder.h"

#include <cstring>
#include <initializer_list>

namespace rubble::hook {

namespace {

bool fitsRel32(std::int64_t value) {
  return value >= INT32_MIN && value <= INT32_MAX;
}

// Bytes a compiler or linker places between functions; patching over them harms nobody.
bool isPadding(std::uint8_t b) {
  return b == 0xCC || b == 0x90 || b == 0x00;
}

class Emitter {
public:
  Emitter(Trampoline& out, std::uintptr_t base) : out_(out), base_(base) {}

  std::size_t offset() const { return out_.size; }
  std::uintptr_t addressAt(std::size_t extra) const { return base_ + out_.size + extra; }
  bool overflowed() const { return overflowed_; }

  void bytes(std::initializer_list<std::uint8_t> list) { append(list.begin(), list.size()); }
  void bytes(const std::uint8_t* data, std::size_t size) { append(data, size); }
  void u32(std::int32_t value) { append(reinterpret_cast<const std::uint8_t*>(&value), 4); }
  void u64(std::uint64_t value) { append(reinterpret_cast<const std::uint8_t*>(&value), 8); }

  // The rel32 of an instruction of `length` bytes starting here, reaching `target`; false when
  // the target is out of reach.
  bool rel32(std::size_t length, std::uintptr_t target, std::int32_t& out) const {
    std::int64_t delta = static_cast<std::int64_t>(target - addressAt(length));
    if (!fitsRel32(delta))
      return false;
    out = static_cast<std::int32_t>(delta);
    return true;
  }

  void jump(std::uintptr_t target) {
    std::int32_t rel = 0;
    if (rel32(5, target, rel)) {
      bytes({0xE9});
      u32(rel);
      return;
    }
    // jmp [rip+0] followed by the 64-bit destination.
    bytes({0xFF, 0x25, 0, 0, 0, 0});
    u64(target);
  }

private:
  void append(const std::uint8_t* data, std::size_t size) {
    if (out_.size + size > out_.code.size()) {
      overflowed_ = true;
      return;
    }
    std::memcpy(out_.code.data() + out_.size, data, size);
    out_.size = static_cast<std::uint8_t>(out_.size + size);
  }

  Trampoline& out_;
  std::uintptr_t base_;
  bool overflowed_ = false;
};

class Builder {
public:
  Builder(std::span<const std::uint8_t> original, std::uintptr_t originalAddress, std::uintptr_t trampolineAddress,
          Trampoline& out)
      : original_(original), source_(originalAddress), out_(out), emit_(out, trampolineAddress) {}

  TrampolineResult run() {
    out_ = Trampoline{};
    std::size_t at = 0;
    bool flowEnded = false;
    while (at < kPatchSize && !flowEnded) {
      Instruction ins = decodeInstruction(original_.subspan(at));
      if (ins.status == DecodeStatus::Unrelocatable)
        return TrampolineResult::Unrelocatable;
      if (ins.status != DecodeStatus::Ok)
        return TrampolineResult::UnknownInstruction;
      addResumePoint(at, emit_.offset());
      // A thread inside the called function when the patch is written would return into it.
      if (ins.pushesReturn)
        addLanding(source_ + at + ins.length);
      TrampolineResult moved = ins.branch == BranchKind::None ? copy(ins, at) : rewriteBranch(ins, at);
      if (moved != TrampolineResult::Ok)
        return moved;
      at += ins.length;
      flowEnded = ins.endsFlow;
    }
    // A function shorter than the patch may be patched over the padding behind it.
    for (; at < kPatchSize; ++at)
      if (at >= original_.size() || !isPadding(original_[at]))
        return TrampolineResult::NotPadding;
    out_.patchedSize = static_cast<std::uint8_t>(at);
    for (std::size_t i = 0; i < landingCount_; ++i)
      if (landings_[i] >= source_ && landings_[i] < source_ + at)
        return TrampolineResult::BranchIntoPatch;
    if (!flowEnded) {
      addResumePoint(at, emit_.offset());
      emit_.jump(source_ + at);
    }
    return emit_.overflowed() ? TrampolineResult::TooLong : TrampolineResult::Ok;
  }

private:
  void addResumePoint(std::size_t original, std::size_t trampoline) {
    if (out_.resumePointCount < out_.resumePoints.size() && trampoline <= 0xFF)
      out_.resumePoints[out_.resumePointCount++] =
          ResumePoint{static_cast<std::uint8_t>(original), static_cast<std::uint8_t>(trampoline)};
  }

  TrampolineResult copy(const Instruction& ins, std::size_t at) {
    std::uint8_t bytes[15];
    std::memcpy(bytes, original_.data() + at, ins.length);
    if (ins.ripDisplacementAt != 0) {
      std::int32_t displacement = 0;
      std::memcpy(&displacement, bytes + ins.ripDisplacementAt, 4);
      std::uintptr_t data = source_ + at + ins.length + static_cast<std::intptr_t>(displacement);
      if (!emit_.rel32(ins.length, data, displacement))
        return TrampolineResult::OutOfReach;
      std::memcpy(bytes + ins.ripDisplacementAt, &displacement, 4);
    }
    emit_.bytes(bytes, ins.length);
    return TrampolineResult::Ok;
  }

  TrampolineResult rewriteBranch(const Instruction& ins, std::size_t at) {
    const std::uintptr_t next = source_ + at + ins.length;
    const std::uintptr_t target = next + static_cast<std::intptr_t>(ins.relative);
    addLanding(target);
    std::int32_t rel = 0;
    switch (ins.branch) {
    case BranchKind::Jump:
      emit_.jump(target);
      break;
    case BranchKind::Call:
      if (emit_.rel32(5, target, rel)) {
        emit_.bytes({0xE8});
        emit_.u32(rel);
      } else {
        // call [rip+2]; jmp +8; the 64-bit destination. The call returns onto the jmp, which is
        // where the instruction after the original call continues.
        emit_.bytes({0xFF, 0x15, 2, 0, 0, 0});
        addResumePoint(at + ins.length, emit_.offset());
        emit_.bytes({0xEB, 0x08});
        emit_.u64(target);
      }
      break;
    case BranchKind::ConditionalJump:
      if (emit_.rel32(6, target, rel)) {
        emit_.bytes({0x0F, static_cast<std::uint8_t>(0x80 | ins.condition)});
        emit_.u32(rel);
      } else {
        // The inverted condition skips the absolute jump. A thread stopped on that jump has taken
        // the branch; flags are unchanged, so the original jcc decides the same again.
        emit_.bytes({static_cast<std::uint8_t>(0x70 | (ins.condition ^ 1)), 14});
        addResumePoint(at, emit_.offset());
        emit_.bytes({0xFF, 0x25, 0, 0, 0, 0});
        emit_.u64(target);
      }
      break;
    case BranchKind::None:
      break;
    }
    return TrampolineResult::Ok;
  }

  std::span<const std::uint8_t> original_;
  std::uintptr_t source_;
  Trampoline& out_;
  Emitter emit_;
  void addLanding(std::uintptr_t address) {
    if (landingCount_ < landings_.size())
      landings_[landingCount_++] = address;
  }

  // Where copied code may come back to the original: branch destinations and return addresses.
  // At most one branch and one return address per copied instruction.
  std::array<std::uintptr_t, 2 * kPatchSize> landings_{};
  std::size_t landingCount_ = 0;
};

} // namespace

int Trampoline::trampolineOffsetFor(std::size_t originalOffset) const {
  for (std::size_t i = 0; i < resumePointCount; ++i)
    if (resumePoints[i].original == originalOffset)
      return resumePoints[i].trampoline;
  return -1;
}

int Trampoline::originalOffsetFor(std::size_t trampolineOffset) const {
  for (std::size_t i = 0; i < resumePointCount; ++i)
    if (resumePoints[i].trampoline == trampolineOffset)
      return resumePoints[i].original;
  return -1;
}

TrampolineResult buildTrampoline(std::span<const std::uint8_t> original, std::uintptr_t originalAddress,
                                 std::uintptr_t trampolineAddress, Trampoline& out) {
  return Builder(original, originalAddress, trampolineAddress, out).run();
}

} // namespace rubble::hook
