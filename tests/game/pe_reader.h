/*
 * Parses the headers of a 64-bit PE image already mapped in memory into address ranges: the whole
 * image, each section, and the executable sections gathered apart. readPe walks from the DOS
 * header to the PE signature, the file header, the optional header and the section table after it.
 * PeView then answers whether a pointer and length lie inside the image or inside any code
 * section. An invalid view holds no ranges, so both queries answer false.
 */
#pragma once
// A minimal reader of a loaded PE image, written apart from the image's builder so that tests read
// the headers the way any reader of the game executable would.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testing_pe {

struct Range {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

struct SectionView {
  std::string name;
  Range range;
  std::uint32_t characteristics = 0;
};

struct PeView {
  bool valid = false;
  std::uint32_t sizeOfImage = 0;
  std::uint64_t imageBaseField = 0;
  Range image;
  std::vector<SectionView> sections;
  std::vector<Range> code;

  static bool within(const Range& r, const void* p, std::size_t n) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= r.begin && a + n <= r.end && a + n >= a;
  }
  bool inImage(const void* p, std::size_t n) const { return valid && within(image, p, n); }
  bool inCode(const void* p, std::size_t n) const {
    for (const Range& r : code)
      if (within(r, p, n))
        return true;
    return false;
  }
};

template <class T> T readAt(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline PeView readPe(const std::uint8_t* base) {
  PeView v;
  if (base == nullptr || base[0] != 'M' || base[1] != 'Z')
    return v;
  const std::uint8_t* pe = base + readAt<std::uint32_t>(base + 0x3C);
  if (std::memcmp(pe, "PE\0\0", 4) != 0)
    return v;
  auto sectionCount = readAt<std::uint16_t>(pe + 6);
  auto optionalSize = readAt<std::uint16_t>(pe + 20);
  const std::uint8_t* opt = pe + 24;
  if (readAt<std::uint16_t>(opt) != 0x20B)
    return v;
  v.valid = true;
  v.imageBaseField = readAt<std::uint64_t>(opt + 24);
  v.sizeOfImage = readAt<std::uint32_t>(opt + 56);
  auto b = reinterpret_cast<std::uintptr_t>(base);
  v.image = {b, b + v.sizeOfImage};
  const std::uint8_t* table = opt + optionalSize;
  for (unsigned i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = table + 40 * i;
    SectionView sv;
    sv.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    std::uintptr_t start = b + readAt<std::uint32_t>(s + 12);
    sv.range = {start, start + readAt<std::uint32_t>(s + 8)};
    sv.characteristics = readAt<std::uint32_t>(s + 36);
    if (sv.characteristics & 0x20000000u)
      v.code.push_back(sv.range);
    v.sections.push_back(sv);
  }
  return v;
}

} // namespace testing_pe
