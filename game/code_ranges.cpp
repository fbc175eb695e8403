#include "game/code_ranges.h"

#include "mod/host/os.h"

#include <cstring>

namespace rubble::game {

namespace {

// PE layout, as fixed by the format.
constexpr std::size_t kDosHeaderBytes = 64;
constexpr std::size_t kPeOffsetField = 0x3C;       // e_lfanew
constexpr std::size_t kFileHeaderEnd = 24;         // "PE\0\0" + the 20-byte file header
constexpr std::size_t kSectionCountField = 6;      // from the PE signature
constexpr std::size_t kOptionalSizeField = 20;
constexpr std::size_t kSizeOfImageField = 56;      // from the optional header, PE32 and PE32+ alike
constexpr std::size_t kOptionalHeaderMinimum = kSizeOfImageField + 4;
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kSectionVirtualSize = 8;
constexpr std::size_t kSectionVirtualAddress = 12;
constexpr std::size_t kSectionCharacteristics = 36;
constexpr std::uint32_t kScnMemExecute = 0x20000000u;

template <class T> T readAt(const std::uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

} // namespace

bool AddressRange::holds(const void* address, std::size_t length) const {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  return begin < end && a >= begin && a < end && length <= end - a;
}

bool CodeRanges::inCode(const void* address, std::size_t length) const {
  for (int i = 0; i < codeCount; ++i)
    if (code[static_cast<std::size_t>(i)].holds(address, length))
      return true;
  return false;
}

bool CodeRanges::inImage(const void* address, std::size_t length) const { return image.holds(address, length); }

CodeRanges parseCodeRanges(const std::uint8_t* base, std::size_t readable) {
  CodeRanges out;
  if (base == nullptr || readable < kDosHeaderBytes || base[0] != 'M' || base[1] != 'Z')
    return out;
  // Every offset is widened before it is added, so a hostile field cannot wrap the bounds checks.
  const std::uint64_t peOffset = readAt<std::uint32_t>(base + kPeOffsetField);
  if (peOffset + kFileHeaderEnd > readable)
    return out;
  const std::uint8_t* pe = base + peOffset;
  if (std::memcmp(pe, "PE\0\0", 4) != 0)
    return out;
  const std::uint16_t sectionCount = readAt<std::uint16_t>(pe + kSectionCountField);
  const std::uint16_t optionalSize = readAt<std::uint16_t>(pe + kOptionalSizeField);
  if (optionalSize < kOptionalHeaderMinimum)
    return out;
  const std::uint64_t tableStart = peOffset + kFileHeaderEnd + optionalSize;
  const std::uint64_t headersEnd = tableStart + std::uint64_t{kSectionHeaderBytes} * sectionCount;
  if (headersEnd > readable)
    return out;
  const std::uint64_t sizeOfImage = readAt<std::uint32_t>(pe + kFileHeaderEnd + kSizeOfImageField);
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  // The headers are part of the image; an image claiming less, or one that would wrap the address
  // space, was not laid out by a loader.
  if (headersEnd > sizeOfImage || sizeOfImage > UINTPTR_MAX - b)
    return out;

  CodeRanges found;
  found.image = {b, b + static_cast<std::uintptr_t>(sizeOfImage)};
  for (std::uint32_t i = 0; i < sectionCount && found.codeCount < CodeRanges::kMaxCodeRanges; ++i) {
    const std::uint8_t* section = base + tableStart + std::uint64_t{kSectionHeaderBytes} * i;
    if ((readAt<std::uint32_t>(section + kSectionCharacteristics) & kScnMemExecute) == 0)
      continue;
    const std::uint64_t rva = readAt<std::uint32_t>(section + kSectionVirtualAddress);
    const std::uint64_t size = readAt<std::uint32_t>(section + kSectionVirtualSize);
    // Code said to lie outside the image would be read outside it: the header cannot be trusted.
    if (rva + size > sizeOfImage)
      return out;
    found.code[static_cast<std::size_t>(found.codeCount++)] = {b + static_cast<std::uintptr_t>(rva),
                                                               b + static_cast<std::uintptr_t>(rva + size)};
  }
  return found;
}

const CodeRanges& gameCodeRanges() {
  static const CodeRanges ranges = parseCodeRanges(host::gameImageBase(), kHeaderPageBytes);
  return ranges;
}

bool inCode(const void* address, std::size_t length) { return gameCodeRanges().inCode(address, length); }

bool inImage(const void* address, std::size_t length) { return gameCodeRanges().inImage(address, length); }

} // namespace rubble::game
