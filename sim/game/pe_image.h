#pragma once
// The headers of a Windows x64 executable as the loader leaves them at the start of the mapped
// image: the DOS header pointing to the PE signature, the file header, the 64-bit optional header
// and the section table. Only what a reader of a loaded image looks at carries meaning.

#include <cstdint>
#include <vector>

namespace sim::game::pe {

inline constexpr std::uint32_t kPageSize = 0x1000;
inline constexpr std::uint32_t kFileAlignment = 0x200;

// Section characteristics.
inline constexpr std::uint32_t kScnCntCode = 0x00000020;
inline constexpr std::uint32_t kScnCntInitializedData = 0x00000040;
inline constexpr std::uint32_t kScnMemExecute = 0x20000000;
inline constexpr std::uint32_t kScnMemRead = 0x40000000;
inline constexpr std::uint32_t kScnMemWrite = 0x80000000;

// Where the pieces sit in the header page.
inline constexpr std::uint32_t kLfanewField = 0x3C;
inline constexpr std::uint32_t kPeHeader = 0x80; // the value of e_lfanew
inline constexpr std::uint32_t kFileHeaderSize = 20;
inline constexpr std::uint32_t kOptionalHeaderSize = 240; // PE32+ with 16 data directories
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kSectionTable = kPeHeader + 4 + kFileHeaderSize + kOptionalHeaderSize;
inline constexpr std::uint32_t kSectionCharacteristicsField = 36;
inline constexpr std::uint32_t kMaxSections = (kPageSize - kSectionTable) / kSectionHeaderSize;

struct Section {
  char name[8];
  std::uint32_t rva;
  std::uint32_t virtualSize;
  std::uint32_t characteristics;
};

// Writes the headers into the first page of `image` (kPageSize bytes, zeroed by the caller).
// `imageBase` is where the image is mapped, as the loader records it after relocation.
void writeHeaders(std::uint8_t* image, std::uint64_t imageBase, std::uint32_t sizeOfImage, std::uint32_t entryRva,
                  const std::vector<Section>& sections);

inline std::uint32_t sectionHeaderOffset(std::uint32_t index) { return kSectionTable + index * kSectionHeaderSize; }

} // namespace sim::game::pe
