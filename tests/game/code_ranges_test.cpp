// The code ranges read from the executable's PE header: what a well-formed header gives, and that
// no broken or hostile header makes the reader look outside what it may read.

#include "game/code_ranges.h"
#include "tests/game/code_fixture.h"
#include "tests/game/pe_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using rubble::game::CodeRanges;
using rubble::game::parseCodeRanges;

// The reader counts a section as code only when this bit is set; kReadData leaves it clear, so
// those sections widen the image but never the code ranges.
constexpr std::uint32_t kExecute = 0x20000000u;
constexpr std::uint32_t kReadData = 0x40000040u;

// The header page of an image: DOS header, PE header at 0x80, a PE32+ optional header, sections.
struct HeaderPage {
  // The optional header follows the 4-byte signature and the 20-byte file header (0x80 + 24 =
  // 0x98), and the section table follows a 240-byte optional header (0x98 + 240 = 0x188).
  static constexpr std::uint32_t kPe = 0x80;
  static constexpr std::uint32_t kOptional = kPe + 24;
  static constexpr std::uint32_t kSections = kOptional + 240;

  // A single zeroed 4096-byte page, so every field not written reads as zero; the highest entry
  // any test writes, section 29, ends at 0x188 + 40 * 29 + 40, well inside it.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4096, 0);

  struct Section {
    std::uint32_t rva, size, characteristics;
  };

  // Only the fields the reader depends on are written: the MZ mark, the PE offset at 0x3C, the
  // signature, the machine field, the section count, the optional header size (240), the PE32+
  // magic and SizeOfImage at optional + 56.
  explicit HeaderPage(std::uint32_t sizeOfImage, const std::vector<Section>& sections) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(0x3C, kPe);
    std::memcpy(&bytes[kPe], "PE\0\0", 4);
    put16(kPe + 4, 0x8664);
    put16(kPe + 6, static_cast<std::uint16_t>(sections.size()));
    put16(kPe + 20, 240);
    put16(kOptional, 0x20B);
    put32(kOptional + 56, sizeOfImage);
    for (std::uint32_t i = 0; i < sections.size(); ++i)
      setSection(i, sections[i]);
  }
  // Each 40-byte entry gets its size at +8, its RVA at +12 and its characteristics at +36; every
  // other field in the entry stays zero.
  void setSection(std::uint32_t i, Section s) {
    put32(kSections + 40 * i + 8, s.size);
    put32(kSections + 40 * i + 12, s.rva);
    put32(kSections + 40 * i + 36, s.characteristics);
  }
  void put16(std::uint32_t at, std::uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
  void put32(std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
  const std::uint8_t* base() const { return bytes.data(); }
  // The buffer's start stands for the loaded image's base, so the ranges the reader reports are
  // expected as buffer address plus RVA.
  std::uintptr_t address(std::uint32_t rva) const { return reinterpret_cast<std::uintptr_t>(base()) + rva; }
};

// The stand-in's layout: code, read-only data, more code, data.
HeaderPage gameLikeHeader() {
  // The four sections end at 0x3000, 0x5000, 0x6000 and 0x7000, so SizeOfImage 0x7000 exactly
  // covers them, and the two code sections are split by a data section.
  return HeaderPage(0x7000, {{0x1000, 0x2000, kExecute | 0x60000020u},
                             {0x3000, 0x2000, kReadData},
                             {0x5000, 0x1000, kExecute | 0x60000020u},
                             {0x6000, 0x1000, kReadData | 0x80000000u}});
}

const void* at(std::uintptr_t address) { return reinterpret_cast<const void*>(address); }

// An empty result has a zero-length image and no code ranges, so not even the single byte at the
// base is accepted.
void expectEmpty(const CodeRanges& r, const std::uint8_t* base) {
  EXPECT_EQ(r.image.begin, r.image.end);
  EXPECT_EQ(r.codeCount, 0);
  EXPECT_FALSE(r.inImage(base, 1));
  EXPECT_FALSE(r.inCode(base, 1));
}

// Ranges are half-open: the first code section at 0x1000 with size 0x2000 ends at 0x3000, and the
// image ends at SizeOfImage.
TEST(CodeRanges, WellFormedHeaderGivesImageAndExecutableSectionsInTableOrder) {
  HeaderPage h = gameLikeHeader();
  CodeRanges r = parseCodeRanges(h.base(), h.bytes.size());
  EXPECT_EQ(r.image.begin, h.address(0));
  EXPECT_EQ(r.image.end, h.address(0x7000));
  ASSERT_EQ(r.codeCount, 2);
  EXPECT_EQ(r.code[0].begin, h.address(0x1000));
  EXPECT_EQ(r.code[0].end, h.address(0x3000));
  EXPECT_EQ(r.code[1].begin, h.address(0x5000));
  EXPECT_EQ(r.code[1].end, h.address(0x6000));
}

TEST(CodeRanges, StretchesMustLieWhollyInsideOneRange) {
  HeaderPage h = gameLikeHeader();
  CodeRanges r = parseCodeRanges(h.base(), h.bytes.size());
  struct Case {
    std::uint32_t rva;
    std::size_t length;
    bool code, image;
  };
  // Every stretch must fit wholly inside one range: 0x2FF0 + 16 ends exactly at 0x3000 and passes,
  // while 0x2FF1 + 16 ends at 0x3001 and fails. The last length would wrap the end address, so it
  // must fail rather than wrap round to a small end.
  const Case cases[] = {
      {0x1000, 0x2000, true, true},    // a whole section
      {0x2FF0, 16, true, true},        // ends at the section's last byte
      {0x2FF1, 16, false, true},       // one byte past it
      {0x0FFF, 2, false, true},        // starts before it
      {0x2FF0, 0x2020, false, true},   // from one code section over data into the next
      {0x3000, 8, false, true},        // data
      {0x6FF8, 8, false, true},        // the image's last bytes
      {0x6FF9, 8, false, false},       // past the image
      {0x0000, 0x7000, false, true},   // the whole image
      {0x1000, std::numeric_limits<std::size_t>::max(), false, false}, // wraps the address space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rva << " + " << c.length);
    EXPECT_EQ(r.inCode(at(h.address(c.rva)), c.length), c.code);
    EXPECT_EQ(r.inImage(at(h.address(c.rva)), c.length), c.image);
  }
  // A null start is outside every range, whatever the length.
  EXPECT_FALSE(r.inCode(nullptr, 16));
  EXPECT_FALSE(r.inImage(nullptr, 16));
}

// Each case damages one field of a well-formed header, or lowers how many bytes the reader may
// look at. Offset 4090 fits the signature but not the file header after it; 0xFFFFFFF0 + 24 wraps
// 32 bits; a 56-byte optional header stops short of SizeOfImage at 56..59; 0x5000 + 0x2001 ends
// one byte past 0x7000; 63 bytes are one short of the 64-byte DOS header; the last limit holds
// only three of the four section entries.
TEST(CodeRanges, BrokenOrHostileHeadersGiveEmptyRanges) {
  struct Case {
    const char* name;
    std::function<void(HeaderPage&)> damage;
    std::size_t readable = 4096;
  };
  const Case cases[] = {
      {"no MZ", [](HeaderPage& h) { h.bytes[1] = 'X'; }},
      {"no PE signature", [](HeaderPage& h) { h.bytes[HeaderPage::kPe + 2] = 'X'; }},
      {"PE header past the readable page", [](HeaderPage& h) { h.put32(0x3C, 4090); }},
      {"PE offset near the top of 32 bits", [](HeaderPage& h) { h.put32(0x3C, 0xFFFFFFF0u); }},
      {"optional header too short to hold SizeOfImage", [](HeaderPage& h) { h.put16(HeaderPage::kPe + 20, 56); }},
      {"optional header reaching past the page", [](HeaderPage& h) { h.put16(HeaderPage::kPe + 20, 0xFFFF); }},
      {"section table reaching past the page", [](HeaderPage& h) { h.put16(HeaderPage::kPe + 6, 0xFFFF); }},
      {"image smaller than its own headers", [](HeaderPage& h) { h.put32(HeaderPage::kOptional + 56, 0x100); }},
      {"code section reaching past the image",
       [](HeaderPage& h) { h.setSection(2, {0x5000, 0x2001, kExecute}); }},
      {"code section whose end wraps 32 bits",
       [](HeaderPage& h) { h.setSection(0, {0x1000, 0xFFFFFFFFu, kExecute}); }},
      {"code section starting past the image",
       [](HeaderPage& h) { h.setSection(0, {0x8000, 0x10, kExecute}); }},
      {"fewer readable bytes than a DOS header", [](HeaderPage&) {}, 63},
      {"section table past the readable bytes", [](HeaderPage&) {}, HeaderPage::kSections + 3 * 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderPage h = gameLikeHeader();
    c.damage(h);
    expectEmpty(parseCodeRanges(h.base(), c.readable), h.base());
  }
  // A null base also gives empty ranges, not a read.
  expectEmpty(parseCodeRanges(nullptr, 4096), nullptr);
}

// Thirty 0x100-byte sections with section 3 as data, so the 24 kept are sections 0 to 2 and 4 to
// 24.
TEST(CodeRanges, KeepsTheFirst24ExecutableSectionsAndIgnoresTheRest) {
  std::vector<HeaderPage::Section> sections;
  for (std::uint32_t i = 0; i < 30; ++i)
    sections.push_back({0x1000 + 0x100 * i, 0x100, (i == 3 ? 0u : kExecute)});
  HeaderPage h(0x4000, sections);
  // Past the 24 kept, a section's fields are never read: one claiming to lie outside the image
  // does not spoil the rest.
  h.setSection(29, {0xFFFFF000u, 0x100, kExecute});
  CodeRanges r = parseCodeRanges(h.base(), h.bytes.size());
  // code[3] is section 4 at 0x1400, code[23] is section 24 at 0x2800, and section 25 at 0x2900 is
  // not covered.
  ASSERT_EQ(r.codeCount, CodeRanges::kMaxCodeRanges);
  EXPECT_EQ(r.code[2].begin, h.address(0x1200));
  EXPECT_EQ(r.code[3].begin, h.address(0x1400)); // section 3 is data
  EXPECT_EQ(r.code[23].begin, h.address(0x1000 + 0x100 * 24));
  EXPECT_FALSE(r.inCode(at(h.address(0x1000 + 0x100 * 25)), 1));
}

// ---------------------------------------------------------------------------------------------
// The process's executable
// ---------------------------------------------------------------------------------------------

class GameCodeRanges : public rubble::test::GameCodeFixture {};

// The expected ranges come from a second, separate PE reader run over the installed image, so this
// test does not compare parseCodeRanges with itself.
TEST_F(GameCodeRanges, AreTheInstalledImagesSectionsAndStayOnceRead) {
  testing_pe::PeView pe = testing_pe::readPe(image().base());
  const CodeRanges& r = rubble::game::gameCodeRanges();
  EXPECT_EQ(r.image.begin, pe.image.begin);
  EXPECT_EQ(r.image.end, pe.image.end);
  ASSERT_EQ(r.codeCount, static_cast<int>(pe.code.size()));
  for (std::size_t i = 0; i < pe.code.size(); ++i) {
    EXPECT_EQ(r.code[i].begin, pe.code[i].begin);
    EXPECT_EQ(r.code[i].end, pe.code[i].end);
  }
  const void* takeDamage = image().anchor(sim::game::Anchor::BldTakeDamage);
  EXPECT_TRUE(rubble::game::inCode(takeDamage, 16));
  EXPECT_FALSE(rubble::game::inCode(image().interfaceTable(sim::game::ImageClass::Prop), 8));
  // The Prop interface table lies in the image but outside code; 175 entries of 8 bytes still fit
  // in the image.
  EXPECT_TRUE(rubble::game::inImage(image().interfaceTable(sim::game::ImageClass::Prop), 8 * 175));

  // Read once: a header changed afterwards is not read again.
  image().breakHeader(sim::game::CodeImage::HeaderDamage::DosSignature);
  // After the DOS mark is broken, the same cached object comes back and still answers as before.
  EXPECT_EQ(&rubble::game::gameCodeRanges(), &r);
  EXPECT_TRUE(rubble::game::inCode(takeDamage, 16));
}

} // namespace
