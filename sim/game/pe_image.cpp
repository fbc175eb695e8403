#include "sim/game/pe_image.h"

#include <cstdlib>
#include <cstring>

namespace sim::game::pe {

namespace {

class Writer {
public:
  explicit Writer(std::uint8_t* at) : p_(at) {}
  Writer& u16(std::uint16_t v) { return put(&v, 2); }
  Writer& u32(std::uint32_t v) { return put(&v, 4); }
  Writer& u64(std::uint64_t v) { return put(&v, 8); }
  Writer& bytes(const void* data, std::size_t n) { return put(data, n); }
  Writer& zero(std::size_t n) {
    std::memset(p_, 0, n);
    p_ += n;
    return *this;
  }

private:
  // The image is little-endian like its target machine, so values are stored as they are.
  Writer& put(const void* data, std::size_t n) {
    std::memcpy(p_, data, n);
    p_ += n;
    return *this;
  }
  std::uint8_t* p_;
};

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

} // namespace

void writeHeaders(std::uint8_t* image, std::uint64_t imageBase, std::uint32_t sizeOfImage, std::uint32_t entryRva,
                  const std::vector<Section>& sections) {
  if (sections.size() > kMaxSections)
    std::abort();
  std::uint32_t codeSize = 0, dataSize = 0, baseOfCode = 0;
  for (const Section& s : sections) {
    std::uint32_t raw = alignUp(s.virtualSize, kFileAlignment);
    if (s.characteristics & kScnCntCode) {
      codeSize += raw;
      baseOfCode = baseOfCode ? baseOfCode : s.rva;
    } else {
      dataSize += raw;
    }
  }

  // DOS header: the signature and the offset of the PE header are all that is read.
  Writer(image).bytes("MZ", 2).u16(0x90).u16(3).zero(2).u16(4).zero(2).u16(0xFFFF).zero(2).u16(0xB8);
  Writer(image + kLfanewField).u32(kPeHeader);

  Writer w(image + kPeHeader);
  w.bytes("PE\0\0", 4);
  // File header: x86-64, executable, large-address aware.
  w.u16(0x8664).u16(static_cast<std::uint16_t>(sections.size())).u32(0x5F3A1C00).u32(0).u32(0);
  w.u16(kOptionalHeaderSize).u16(0x0022);
  // Optional header (PE32+).
  w.u16(0x020B).u16(0x1D0E); // magic, linker 14.29
  w.u32(codeSize).u32(dataSize).u32(0).u32(entryRva).u32(baseOfCode);
  w.u64(imageBase).u32(kPageSize).u32(kFileAlignment);
  w.u16(6).u16(0).u16(0).u16(0).u16(6).u16(0); // OS, image and subsystem versions
  w.u32(0).u32(sizeOfImage).u32(kFileAlignment * 2).u32(0);
  w.u16(2).u16(0x8160); // Windows GUI; high-entropy VA, dynamic base, NX compatible, terminal-server aware
  w.u64(0x100000).u64(0x1000).u64(0x100000).u64(0x1000);
  w.u32(0).u32(16).zero(16 * 8);

  std::uint32_t rawPointer = kFileAlignment * 2;
  for (const Section& s : sections) {
    std::uint32_t raw = alignUp(s.virtualSize, kFileAlignment);
    w.bytes(s.name, 8).u32(s.virtualSize).u32(s.rva).u32(raw).u32(rawPointer);
    w.u32(0).u32(0).u16(0).u16(0).u32(s.characteristics);
    rawPointer += raw;
  }
}

} // namespace sim::game::pe
