#pragma once
// Where the game executable's image and its code lie in memory, read from the image's own PE
// header. Everything that reads the game's code asks these first, so that a pointer taken from a
// class table, a reflected function or a call instruction is only followed into mapped code.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rubble::game {

// [begin, end) in the address space; begin == end holds nothing.
struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;

  // True when [address, address + length) lies inside the range (no wrap-around).
  bool holds(const void* address, std::size_t length) const;
};

struct CodeRanges {
  // More executable sections than this are not looked at; real executables have a handful.
  static constexpr int kMaxCodeRanges = 24;

  AddressRange image;                                // [base, base + SizeOfImage)
  std::array<AddressRange, kMaxCodeRanges> code{};   // executable sections in section-table order
  int codeCount = 0;

  bool inCode(const void* address, std::size_t length) const;
  bool inImage(const void* address, std::size_t length) const;
};

// The first page of a loaded module always holds its headers, so that much may be read from its
// base before the header has said how large the image is.
inline constexpr std::size_t kHeaderPageBytes = 4096;

// Reads the ranges from the headers at `base`, reading nothing outside [base, base + readable)
// nor outside the image the header describes. Any header that is not a well-formed image (missing
// signatures, fields pointing past the readable bytes or the image, sections reaching outside the
// image) gives empty ranges.
CodeRanges parseCodeRanges(const std::uint8_t* base, std::size_t readable);

// The game executable's ranges: parsed once per process on first use (any thread) and kept.
const CodeRanges& gameCodeRanges();

// The game executable's ranges asked directly: true when [address, address + length) lies inside
// one code section / inside the image. Any thread.
bool inCode(const void* address, std::size_t length);
bool inImage(const void* address, std::size_t length);

} // namespace rubble::game
