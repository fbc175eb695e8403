#pragma once
// The machine code of the stand-in game executable, function by function, before it is placed in
// the image. Only the entries that jump to the game's C++ implementation are ever executed; the
// rest is there to be found and read the way the game's own compiled code would be.

#include "sim/game/code_anchors.h"
#include "sim/game/x64_assembler.h"

#include <cstdint>
#include <vector>

namespace sim::game {

// Function ids: the anchors first (their Anchor value), then code that only the anchors use.
inline constexpr std::uint32_t kUnusedEntryFunction = kAnchorCount;  // shared by unused table entries
inline constexpr std::uint32_t kFirstHelperFunction = kAnchorCount + 1;
inline constexpr std::uint32_t kHelperFunctionCount = 6;
inline constexpr std::uint32_t kFunctionCount = kFirstHelperFunction + kHelperFunctionCount;

// Data the code refers to RIP-relatively.
enum DataSymbol : std::uint32_t {
  BreakApartTargetSlot, // 8-byte jump target of BreakApart (writable data)
  DamagePartTargetSlot, // 8-byte jump target of the DamagePart native
  DestroyAllTargetSlot, // 8-byte jump target of the DestroyAllWithEffect native
  Globals,              // writable game globals
  Constants,            // read-only floats and texts
  DataSymbolCount,
};
inline constexpr std::uint32_t kGlobalsSize = 0x200;
inline constexpr std::uint32_t kConstantsSize = 0x80;

// The image's two code sections: the building code, and the destruction base and prop code.
enum class CodeSection : std::uint8_t { Main, Props };

struct FunctionCode {
  std::uint32_t id = 0;
  CodeSection section = CodeSection::Main;
  x64::Assembler code;
};

// Every function of the game's code, in placement order within each section. The same bytes come
// out on every run; only the fixups depend on where the functions and data are placed.
std::vector<FunctionCode> buildGameFunctions();

// The read-only constants block the code refers to, with its fixed content.
std::vector<std::uint8_t> gameConstants();

} // namespace sim::game
