#pragma once
// The game executable as it lies in memory: a PE image with the game's class interface tables and
// the machine code that readers of the game's code locate and compare. Its code pages are mapped
// read + execute; the entries the game really runs through (BreakApart and the native entries of
// DamagePart and DestroyAllWithEffect) jump to C++ implementations the game registers.
//
// Tests change the image to reach the failure paths of its readers (a patched byte, a call site
// that no longer calls, a native entry moved into another module, a broken header); restore()
// puts it back as built. Changes to code pages must not overlap with code of the image running on
// another thread.

#include "sim/game/code_anchors.h"
#include "sim/game/x64_assembler.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::game {

using x64::AddressKind;

// One identifying stretch of code as it stands in the image, for whoever writes down what the game
// build looks like. `addresses[i]` says whether byte i belongs to a displacement or address that
// depends on where code and data lie (a reader must not compare those).
struct CheckRowBytes {
  CheckRow row;
  std::vector<std::uint8_t> bytes;
  std::vector<AddressKind> addresses;
};

class SIM_API CodeImage {
public:
  using BreakApartFn = void (*)(void* building, std::uint32_t mask);

  enum class HeaderDamage : std::uint8_t {
    DosSignature,        // "MZ" no longer there
    PeSignature,         // "PE\0\0" no longer there
    NoExecutableSection, // no section is flagged executable
  };

  // Maps and builds a fresh image. The entries that jump to the game's C++ side stop the process
  // with a message until the game has registered their implementations.
  CodeImage();
  ~CodeImage();
  CodeImage(const CodeImage&) = delete;
  CodeImage& operator=(const CodeImage&) = delete;

  // The image: [base, base + size) with size the header's SizeOfImage.
  const std::uint8_t* base() const;
  std::uint32_t size() const;

  // Where an anchor's code starts (as built; alterations do not move it).
  const std::uint8_t* anchor(Anchor a) const;
  // The shared function that every interface-table entry without code of its own points to.
  const void* unusedEntry() const;
  // The class's interface table inside the image: kInterfaceTableEntries code addresses. Game
  // objects of the class start with this pointer.
  const void* const* interfaceTable(ImageClass c) const;

  // The game's BreakApart as the image offers it (anchor BreakApart): callable from C++, it runs
  // the implementation registered here with the same arguments. Thread-safe.
  void setBreakApartImplementation(BreakApartFn implementation);
  BreakApartFn breakApart() const;

  // What the reflected function reports as its native code: the thunk anchor, unless redirected.
  // Calling it jumps to the registered implementation with every argument register untouched, so
  // any signature works. Thread-safe.
  const void* nativeEntry(NativeFunction f) const;
  void setNativeImplementation(NativeFunction f, const void* implementation);

  // ---- Alterations for tests --------------------------------------------------------------

  // Writes `value` at anchor + offset. False (nothing written) outside the image.
  [[nodiscard]] bool patchByte(Anchor a, std::uint32_t offset, std::uint8_t value);
  // The call or jump at anchor + offset becomes a 5-byte no-op. False (nothing written) when there
  // is no E8 / E9 there.
  [[nodiscard]] bool replaceCallSite(Anchor a, std::uint32_t offset);
  // The reflected function now reports `foreign` as its native code, as when another module hooks
  // it by replacing the pointer. The image's bytes stay as they are.
  void redirectNativeEntry(NativeFunction f, const void* foreign);
  // Points a class's interface-table entry somewhere else. False for a slot outside the table.
  [[nodiscard]] bool setInterfaceEntry(ImageClass c, int slot, const void* target);
  void breakHeader(HeaderDamage damage);
  // Puts every byte back as built and the native entries back to their thunks; the registered
  // implementations stay.
  void restore();

  // ---- Reading the build ------------------------------------------------------------------

  // The 25 identifying stretches with their bytes as they stand now.
  std::vector<CheckRowBytes> checkRowBytes() const;

private:
  struct State;
  std::unique_ptr<State> s_;
};

// "48 8B CF E8 ?? ?? ?? ?? ...": the bytes in hex, address bytes as ??.
SIM_API std::string formatCheckRow(const CheckRowBytes& row);

} // namespace sim::game
