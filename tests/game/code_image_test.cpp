// The stand-in game executable: its headers, its mapping, and its code read the way a checker of
// the game's code reads it — from the class tables and reflected natives, following calls.

#include "sim/game/code_image.h"
#include "tests/game/pe_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using sim::game::Anchor;
using sim::game::CodeImage;
using sim::game::ImageClass;
using sim::game::NativeFunction;
using testing_pe::PeView;
using testing_pe::readPe;

// ---------------------------------------------------------------------------------------------
// How a reader finds the anchors: table entries, reflected natives, then calls at fixed offsets.
// ---------------------------------------------------------------------------------------------

enum class Kind { Virtual, Native, Call };

// One way to find an anchor. Virtual reads entry slot of class cls's interface table, Native takes
// the reflected native entry, and Call follows the call at offset bytes into anchor from. Fields
// that the kind does not use stay zero.
struct AnchorRow {
  Anchor anchor;
  Kind kind;
  ImageClass cls;
  int slot;
  NativeFunction native;
  Anchor from;
  std::uint32_t offset;
};

AnchorRow virt(Anchor a, ImageClass c, int slot) { return {a, Kind::Virtual, c, slot, {}, {}, 0}; }
AnchorRow native(Anchor a, NativeFunction f) { return {a, Kind::Native, {}, 0, f, {}, 0}; }
AnchorRow call(Anchor a, Anchor from, std::uint32_t offset) { return {a, Kind::Call, {}, 0, {}, from, offset}; }

// Order matters: resolveAnchors fills anchors in one pass, so each Call row must come after the
// row that finds its from anchor. Platform, for example, is found only after CommonRow, which is
// itself found from BldBeginPlay.
const AnchorRow kAnchors[] = {
    virt(Anchor::BldTakeDamage, ImageClass::Building, 174),
    virt(Anchor::BldBeginPlay, ImageClass::Building, 98),
    call(Anchor::Setup, Anchor::BldBeginPlay, 65),
    call(Anchor::CommonRow, Anchor::BldBeginPlay, 1134),
    call(Anchor::Platform, Anchor::CommonRow, 66),
    call(Anchor::BreakApart, Anchor::BldTakeDamage, 594),
    call(Anchor::ShowParts, Anchor::BreakApart, 109),
    call(Anchor::PartCollision, Anchor::BreakApart, 124),
    call(Anchor::CanDamagePart, Anchor::BldTakeDamage, 1169),
    call(Anchor::DestroyCore, Anchor::BldTakeDamage, 2487),
    call(Anchor::CollapsePart, Anchor::DestroyCore, 555),
    call(Anchor::ReduceByLv, Anchor::CollapsePart, 174),
    native(Anchor::DamagePartThunk, NativeFunction::DamagePart),
    call(Anchor::DamagePart, Anchor::DamagePartThunk, 233),
    native(Anchor::DestroyAllThunk, NativeFunction::DestroyAllWithEffect),
    call(Anchor::DestroyAll, Anchor::DestroyAllThunk, 109),
    virt(Anchor::DestrBeginPlay, ImageClass::DestructionBase, 98),
    virt(Anchor::PropBeginPlay, ImageClass::Prop, 98),
    virt(Anchor::PropTakeDamage, ImageClass::Prop, 174),
    call(Anchor::PropImpulse, Anchor::PropTakeDamage, 1580),
};

// A call between anchors that must reach a known callee; it is checked but never used to find an
// anchor.
struct CallCheck {
  Anchor caller;
  std::uint32_t offset;
  Anchor callee;
};

const CallCheck kCallChecks[] = {
    {Anchor::PropBeginPlay, 84, Anchor::DestrBeginPlay},
    {Anchor::DestroyCore, 76, Anchor::BreakApart},
    {Anchor::DestroyAll, 58, Anchor::DestroyCore},
    {Anchor::DestroyAll, 65, Anchor::DestroyCore},
    {Anchor::DamagePart, 81, Anchor::CanDamagePart},
};

// A stretch of code, length bytes long, starting offset bytes into an anchor.
struct RowGeometry {
  const char* name;
  Anchor anchor;
  std::uint32_t offset;
  std::uint32_t length;
};

// Listed in the order checkRowBytes returns them. The test below picks BP_Fall as index 16 and
// ReduceByLv as index 20, and their lengths of 22 and 23 match the token counts of the printed
// rows.
const RowGeometry kRows[] = {
    {"TD_Head", Anchor::BldTakeDamage, 0, 599},       {"TD_Part", Anchor::BldTakeDamage, 1158, 252},
    {"TD_Vfx", Anchor::BldTakeDamage, 1661, 67},      {"TD_Collapse", Anchor::BldTakeDamage, 2171, 321},
    {"BP_Setup", Anchor::BldBeginPlay, 0, 70},        {"Setup_Copy", Anchor::Setup, 0, 475},
    {"BreakApart", Anchor::BreakApart, 0, 129},       {"ShowParts", Anchor::ShowParts, 0, 283},
    {"PartCollision", Anchor::PartCollision, 0, 239}, {"CanDamagePart", Anchor::CanDamagePart, 0, 176},
    {"DP_Thunk", Anchor::DamagePartThunk, 0, 265},    {"DamagePart", Anchor::DamagePart, 0, 211},
    {"DA_Thunk", Anchor::DestroyAllThunk, 0, 130},    {"DestroyAll", Anchor::DestroyAll, 0, 81},
    {"Core_Head", Anchor::DestroyCore, 0, 374},       {"Core_Parts", Anchor::DestroyCore, 462, 139},
    {"BP_Fall", Anchor::BldBeginPlay, 1131, 22},      {"CommonRow", Anchor::CommonRow, 0, 122},
    {"Platform", Anchor::Platform, 0, 3},             {"Collapse_Reduce", Anchor::CollapsePart, 0, 350},
    {"ReduceByLv", Anchor::ReduceByLv, 0, 23},        {"DestrBeginPlay", Anchor::DestrBeginPlay, 0, 381},
    {"PropBeginPlay", Anchor::PropBeginPlay, 0, 89},  {"PropTD_HP", Anchor::PropTakeDamage, 1531, 270},
    {"PropImpulse", Anchor::PropImpulse, 0, 421},
};

// The target of the call or jump with a 32-bit displacement at `site`, or null.
const std::uint8_t* callTarget(const PeView& pe, const std::uint8_t* site) {
  // All five bytes, the opcode and a four-byte displacement, must lie inside code.
  if (site == nullptr || !pe.inCode(site, 5) || (site[0] != 0xE8 && site[0] != 0xE9))
    return nullptr;
  // The displacement counts from the end of the five-byte instruction, so a displacement of -10 at
  // site S gives S - 5. A target outside code gives null.
  const std::uint8_t* target = site + 5 + testing_pe::readAt<std::int32_t>(site + 1);
  return pe.inCode(target, 1) ? target : nullptr;
}

using Resolved = std::array<const std::uint8_t*, sim::game::kAnchorCount>;

Resolved resolveAnchors(const CodeImage& image, const PeView& pe) {
  // Value-initialized, so an anchor that no row finds stays null.
  Resolved out{};
  for (const AnchorRow& row : kAnchors) {
    const std::uint8_t* found = nullptr;
    if (row.kind == Kind::Virtual) {
      const void* const* table = image.interfaceTable(row.cls);
      // The table must hold slot + 1 eight-byte entries inside the image, which is 1400 bytes for
      // slot 174, and the entry must point at 16 bytes of code.
      if (pe.inImage(table, 8 * (row.slot + 1)) && pe.inCode(table[row.slot], 16))
        found = static_cast<const std::uint8_t*>(table[row.slot]);
    } else if (row.kind == Kind::Native) {
      const void* entry = image.nativeEntry(row.native);
      if (pe.inCode(entry, 16))
        found = static_cast<const std::uint8_t*>(entry);
    } else {
      // A null base leaves this anchor null too, so one unresolved anchor also hides every anchor
      // found through it.
      const std::uint8_t* base = out[static_cast<std::size_t>(row.from)];
      found = base ? callTarget(pe, base + row.offset) : nullptr;
    }
    out[static_cast<std::size_t>(row.anchor)] = found;
  }
  return out;
}

std::vector<std::uint8_t> snapshot(const CodeImage& image) {
  return std::vector<std::uint8_t>(image.base(), image.base() + image.size());
}

// The offsets at which two snapshots differ.
std::vector<std::uint32_t> differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // Compares only up to the shorter snapshot's length.
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i])
      out.push_back(i);
  return out;
}

// Consecutive offsets starting at from, so span(10, 3) gives 10, 11 and 12.
std::vector<std::uint32_t> span(std::uint32_t from, std::uint32_t n) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < n; ++i)
    out.push_back(from + i);
  return out;
}

std::uint32_t rva(const CodeImage& image, const void* p) {
  return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - image.base());
}

// The permissions ("r-xp") of the mapping that holds `p`, from the kernel's own account.
std::string mappingPermissions(const void* p) {
  // Each line of this Linux file starts with low-high in hex, followed by four permission
  // characters that %4s reads into perms. A pointer that lies in no listed mapping gives the empty
  // string.
  std::ifstream maps("/proc/self/maps");
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  for (std::string line; std::getline(maps, line);) {
    unsigned long long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &lo, &hi, perms) == 3 && addr >= lo && addr < hi)
      return perms;
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Headers and mapping
// ---------------------------------------------------------------------------------------------

TEST(GameImageHeader, DescribesTheMappedImageWithCodeAndDataSections) {
  CodeImage image;
  PeView pe = readPe(image.base());
  ASSERT_TRUE(pe.valid);
  // The header's image size and base field match the mapping itself.
  EXPECT_EQ(pe.sizeOfImage, image.size());
  EXPECT_EQ(pe.imageBaseField, reinterpret_cast<std::uintptr_t>(image.base()));
  EXPECT_GE(pe.code.size(), 1u);
  int dataSections = 0;
  for (const auto& s : pe.sections) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(pe.inImage(reinterpret_cast<const void*>(s.range.begin), s.range.end - s.range.begin));
    // A section without the execute bit counts as data.
    dataSections += (s.characteristics & 0x20000000u) ? 0 : 1;
  }
  EXPECT_GE(dataSections, 1);
  // Class tables lie in the image but outside its code, as compiled tables do.
  for (ImageClass c : {ImageClass::Building, ImageClass::DestructionBase, ImageClass::Prop}) {
    // Each table must fit its kInterfaceTableEntries eight-byte entries inside the image.
    EXPECT_TRUE(pe.inImage(image.interfaceTable(c), 8 * sim::game::kInterfaceTableEntries));
    EXPECT_FALSE(pe.inCode(image.interfaceTable(c), 8));
  }
}

TEST(GameImageHeader, SectionsAreMappedWithTheirOwnProtection) {
  CodeImage image;
  PeView pe = readPe(image.base());
  ASSERT_TRUE(pe.valid);
  // The header page is read-only.
  EXPECT_EQ(mappingPermissions(image.base()), "r--p");
  for (const auto& s : pe.sections) {
    SCOPED_TRACE(s.name);
    bool exec = s.characteristics & 0x20000000u, write = s.characteristics & 0x80000000u;
    // The execute bit takes precedence, so an executable section is expected to be read-execute
    // whether or not it is writable.
    std::string want = exec ? "r-xp" : write ? "rw-p" : "r--p";
    EXPECT_EQ(mappingPermissions(reinterpret_cast<const void*>(s.range.begin)), want);
    // Both the first and the last byte are checked, so a section split across mappings with
    // different protection would fail.
    EXPECT_EQ(mappingPermissions(reinterpret_cast<const void*>(s.range.end - 1)), want);
  }
}

TEST(GameImageHeader, CodeIsTheSameOnEveryBuildOfTheImage) {
  // Two images built independently must hold identical code, section by section.
  CodeImage first, second;
  PeView a = readPe(first.base()), b = readPe(second.base());
  ASSERT_EQ(a.code.size(), b.code.size());
  for (std::size_t i = 0; i < a.code.size(); ++i) {
    std::size_t n = a.code[i].end - a.code[i].begin;
    ASSERT_EQ(n, b.code[i].end - b.code[i].begin);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(a.code[i].begin),
                             reinterpret_cast<const void*>(b.code[i].begin), n));
  }
}

// ---------------------------------------------------------------------------------------------
// The code a checker reads
// ---------------------------------------------------------------------------------------------

TEST(GameImageCode, CallChainResolvesEveryAnchorFromTablesAndNatives) {
  CodeImage image;
  PeView pe = readPe(image.base());
  Resolved found = resolveAnchors(image, pe);
  for (const AnchorRow& row : kAnchors) {
    SCOPED_TRACE(sim::game::anchorName(row.anchor));
    // Every anchor the reading finds must be the one the image itself reports, and none may be
    // missing.
    EXPECT_EQ(found[static_cast<std::size_t>(row.anchor)], image.anchor(row.anchor));
  }
}

TEST(GameImageCode, CallChecksReachTheirCallees) {
  CodeImage image;
  PeView pe = readPe(image.base());
  for (const CallCheck& c : kCallChecks) {
    SCOPED_TRACE(std::string(sim::game::anchorName(c.caller)) + " + " + std::to_string(c.offset));
    // Each checked site must be a call whose target is the callee's anchor.
    EXPECT_EQ(callTarget(pe, image.anchor(c.caller) + c.offset), image.anchor(c.callee));
  }
}

TEST(GameImageCode, TellingRowsReadExactlyAsPrinted) {
  struct Telling {
    Anchor anchor;
    std::uint32_t offset;
    const char* printed;
  };
  const Telling rows[] = {
      {Anchor::Platform, 0, "32 C0 C3"},
      {Anchor::ReduceByLv, 0, "8B 81 7C 04 00 00 85 C0 74 0A 85 D2 74 06 3B C2 0F 9E C0 C3 32 C0 C3"},
      {Anchor::BldBeginPlay, 1131, "48 8B CF E8 ?? ?? ?? ?? 48 85 C0 74 09 8B 40 08 89 87 08 08 00 00"},
  };
  CodeImage image;
  for (const Telling& t : rows) {
    SCOPED_TRACE(t.printed);
    std::istringstream in(t.printed);
    const std::uint8_t* at = image.anchor(t.anchor) + t.offset;
    for (std::string tok; in >> tok; ++at) {
      if (tok == "??")
        continue;
      // Tokens are parsed as hex and compared with the image byte by byte.
      EXPECT_EQ(*at, std::stoul(tok, nullptr, 16)) << "at +" << (at - image.anchor(t.anchor));
    }
  }
}

TEST(GameImageCode, RowDumpCoversEachStretchInsideCodeWithItsAddressesMarked) {
  CodeImage image;
  PeView pe = readPe(image.base());
  // One entry per kRows row, carrying the row's geometry, a copy of its bytes and, for each byte,
  // what kind of address it holds.
  auto dump = image.checkRowBytes();
  ASSERT_EQ(dump.size(), std::size(kRows));
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const RowGeometry& want = kRows[i];
    const auto& got = dump[i];
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(got.row.name, want.name);
    EXPECT_EQ(got.row.anchor, want.anchor);
    EXPECT_EQ(got.row.offset, want.offset);
    ASSERT_EQ(got.row.length, want.length);
    const std::uint8_t* start = image.anchor(want.anchor) + want.offset;
    EXPECT_TRUE(pe.inCode(start, want.length));
    ASSERT_EQ(got.bytes.size(), want.length);
    // The copied bytes equal the code at the row's position.
    EXPECT_EQ(0, std::memcmp(got.bytes.data(), start, want.length));
  }
  // Every call between anchors that falls in a stretch is marked as a displacement, its opcode not.
  auto marked = [&](Anchor a, std::uint32_t off) {
    for (const auto& r : dump)
      if (r.row.anchor == a && off >= r.row.offset && off < r.row.offset + r.row.length)
        return r.addresses[off - r.row.offset] != sim::game::AddressKind::None;
    return true; // outside every stretch: nothing to compare there
  };
  // Gathers every call site the tables name, both those that resolve anchors and the checked
  // calls.
  std::vector<std::pair<Anchor, std::uint32_t>> sites;
  for (const AnchorRow& row : kAnchors)
    if (row.kind == Kind::Call)
      sites.push_back({row.from, row.offset});
  for (const CallCheck& c : kCallChecks)
    sites.push_back({c.caller, c.offset});
  for (auto [a, off] : sites) {
    SCOPED_TRACE(std::string(sim::game::anchorName(a)) + " + " + std::to_string(off));
    // The call's opcode byte is not marked.
    EXPECT_FALSE(marked(a, off));
    // The four displacement bytes after it are marked as an address.
    for (std::uint32_t k = 1; k <= 4; ++k)
      EXPECT_TRUE(marked(a, off + k));
  }
  EXPECT_EQ(sim::game::formatCheckRow(dump[16]),
            "48 8B CF E8 ?? ?? ?? ?? 48 85 C0 74 09 8B 40 08 89 87 08 08 00 00");
  EXPECT_EQ(sim::game::formatCheckRow(dump[20]),
            "8B 81 7C 04 00 00 85 C0 74 0A 85 D2 74 06 3B C2 0F 9E C0 C3 32 C0 C3");
}

// ---------------------------------------------------------------------------------------------
// Entries the game runs through
// ---------------------------------------------------------------------------------------------

struct BreakApartCall {
  // Records the last call that reached the registered break-apart implementation; tests reset it
  // before each call.
  void* building = nullptr;
  std::uint32_t mask = 0;
  int calls = 0;
} lastBreakApart;

void recordBreakApart(void* building, std::uint32_t mask) {
  lastBreakApart.building = building;
  lastBreakApart.mask = mask;
  ++lastBreakApart.calls;
}

TEST(GameImageEntries, BreakApartThroughTheImageReachesTheGameWithItsArguments) {
  CodeImage image;
  image.setBreakApartImplementation(&recordBreakApart);
  // The function pointer handed out is the BreakApart anchor inside the image, so the call runs
  // through the image's code.
  ASSERT_EQ(reinterpret_cast<const void*>(image.breakApart()), image.anchor(Anchor::BreakApart));
  int building = 0;
  lastBreakApart = {};
  image.breakApart()(&building, 0xFF);
  EXPECT_EQ(lastBreakApart.calls, 1);
  EXPECT_EQ(lastBreakApart.building, &building);
  EXPECT_EQ(lastBreakApart.mask, 0xFFu);
}

// Integer, floating-point and stack arguments: a jump that touched any register or the stack
// would show here.
struct NativeCall {
  long a, b, c, d, e, f, g, h;
  double x, y;
};
NativeCall lastNative;

// Six integer arguments and two doubles fill the argument registers of the System V x86-64
// convention, so g and h arrive on the stack. The result a + h makes a lost stack argument
// visible.
long recordNative(long a, long b, long c, long d, long e, long f, double x, double y, long g, long h) {
  lastNative = {a, b, c, d, e, f, g, h, x, y};
  return a + h;
}

using NativeFn = long (*)(long, long, long, long, long, long, double, double, long, long);

TEST(GameImageEntries, NativeEntriesJumpToTheirImplementationWithArgumentsPreserved) {
  CodeImage image;
  for (NativeFunction f : {NativeFunction::DamagePart, NativeFunction::DestroyAllWithEffect}) {
    SCOPED_TRACE(static_cast<int>(f));
    image.setNativeImplementation(f, reinterpret_cast<const void*>(&recordNative));
    auto entry = reinterpret_cast<NativeFn>(const_cast<void*>(image.nativeEntry(f)));
    lastNative = {};
    // 1 + 80 gives 81 only if both the first register argument and the last stack argument arrive.
    EXPECT_EQ(entry(1, 2, 3, 4, 5, 6, 0.5, -2.25, 7, 80), 81);
    // 1 + 2 + 3 + 4 + 5 + 6 gives 21.
    EXPECT_EQ(lastNative.a + lastNative.b + lastNative.c + lastNative.d + lastNative.e + lastNative.f, 21);
    EXPECT_EQ(lastNative.g, 7);
    EXPECT_EQ(lastNative.h, 80);
    EXPECT_EQ(lastNative.x, 0.5);
    EXPECT_EQ(lastNative.y, -2.25);
  }
}

TEST(GameImageEntriesDeathTest, AnEntryWithoutImplementationStopsLoudly) {
  CodeImage image;
  int building = 0;
  // Calling the entry before setBreakApartImplementation ends the process with this message.
  EXPECT_DEATH(image.breakApart()(&building, 0xFF), "before the game registered its implementation");
}

// ---------------------------------------------------------------------------------------------
// Alterations
// ---------------------------------------------------------------------------------------------

TEST(GameImageAlterations, EachChangesExactlyWhatItSays) {
  // Each case gives the alteration, the offsets it may change, and a check of how a reader sees
  // the altered image.
  struct Case {
    const char* name;
    std::function<bool(CodeImage&)> alter;
    std::function<std::vector<std::uint32_t>(const CodeImage&)> changed;
    std::function<void(const CodeImage&, const PeView&)> effect;
  };
  const Case cases[] = {
      {"patch a byte",
       [](CodeImage& im) { return im.patchByte(Anchor::BldBeginPlay, 1141, 0x75); },
       [](const CodeImage& im) { return span(rva(im, im.anchor(Anchor::BldBeginPlay)) + 1141, 1); },
       [](const CodeImage& im, const PeView&) { EXPECT_EQ(im.anchor(Anchor::BldBeginPlay)[1141], 0x75); }},
      {"replace a call site",
       [](CodeImage& im) { return im.replaceCallSite(Anchor::BldBeginPlay, 65); },
       [](const CodeImage& im) { return span(rva(im, im.anchor(Anchor::BldBeginPlay)) + 65, 5); },
       [](const CodeImage& im, const PeView& pe) {
         // The five bytes of the call at BldBeginPlay + 65 are replaced, so Setup, found through
         // that call, no longer resolves, while CommonRow, found through another call in the same
         // function, still does.
         Resolved r = resolveAnchors(im, pe);
         EXPECT_EQ(r[static_cast<std::size_t>(Anchor::Setup)], nullptr);
         EXPECT_EQ(r[static_cast<std::size_t>(Anchor::CommonRow)], im.anchor(Anchor::CommonRow));
       }},
      {"redirect a native into another module",
       [](CodeImage& im) {
         // The new entry lies outside the image, so no image byte changes and the expected list is
         // empty.
         im.redirectNativeEntry(NativeFunction::DamagePart, reinterpret_cast<const void*>(&std::strlen));
         return true;
       },
       [](const CodeImage&) { return std::vector<std::uint32_t>{}; },
       [](const CodeImage& im, const PeView& pe) {
         EXPECT_EQ(im.nativeEntry(NativeFunction::DamagePart), reinterpret_cast<const void*>(&std::strlen));
         EXPECT_FALSE(pe.inImage(im.nativeEntry(NativeFunction::DamagePart), 16));
         Resolved r = resolveAnchors(im, pe);
         // An entry outside the image is not code, so the thunk stays unresolved, while the other
         // native is untouched.
         EXPECT_EQ(r[static_cast<std::size_t>(Anchor::DamagePartThunk)], nullptr);
         EXPECT_EQ(r[static_cast<std::size_t>(Anchor::DestroyAllThunk)], im.anchor(Anchor::DestroyAllThunk));
       }},
      {"point a table entry elsewhere",
       [](CodeImage& im) { return im.setInterfaceEntry(ImageClass::Prop, 174, im.interfaceTable(ImageClass::Prop)); },
       [](const CodeImage& im) { return span(rva(im, im.interfaceTable(ImageClass::Prop) + 174), 8); },
       [](const CodeImage& im, const PeView& pe) {
         // The entry now points at the table itself, which is data, so PropTakeDamage does not
         // resolve. The changed bytes are entry 174's eight, which lie 1392 bytes into the table.
         EXPECT_EQ(resolveAnchors(im, pe)[static_cast<std::size_t>(Anchor::PropTakeDamage)], nullptr);
       }},
      {"break the DOS signature",
       [](CodeImage& im) {
         // Only the first two bytes, the DOS signature, may change.
         im.breakHeader(CodeImage::HeaderDamage::DosSignature);
         return true;
       },
       [](const CodeImage&) { return span(0, 2); },
       [](const CodeImage&, const PeView& pe) { EXPECT_FALSE(pe.valid); }},
      {"break the PE signature",
       [](CodeImage& im) {
         // Only the byte one past the start of the PE signature may change; its position comes
         // from the header's 0x3C field.
         im.breakHeader(CodeImage::HeaderDamage::PeSignature);
         return true;
       },
       [](const CodeImage& im) { return span(testing_pe::readAt<std::uint32_t>(im.base() + 0x3C) + 1, 1); },
       [](const CodeImage&, const PeView& pe) { EXPECT_FALSE(pe.valid); }},
      {"no executable section",
       [](CodeImage& im) {
         im.breakHeader(CodeImage::HeaderDamage::NoExecutableSection);
         return true;
       },
       [](const CodeImage& im) {
         // The top byte of each executable section's characteristics.
         std::vector<std::uint32_t> out;
         const std::uint8_t* pe = im.base() + testing_pe::readAt<std::uint32_t>(im.base() + 0x3C);
         // The section table starts 24 bytes after the PE header, past the signature and the file
         // header, plus the optional header's size read at PE header + 20.
         std::uint32_t table = rva(im, pe) + 24 + testing_pe::readAt<std::uint16_t>(pe + 20);
         PeView view = readPe(im.base());
         // Section headers are 40 bytes each and end with the four-byte characteristics field, so
         // its top byte, which holds the execute bit, is at 39.
         for (std::uint32_t i = 0; i < view.sections.size(); ++i)
           if (view.sections[i].characteristics & 0x20000000u)
             out.push_back(table + 40 * i + 39);
         return out;
       },
       [](const CodeImage& im, const PeView& pe) {
         ASSERT_TRUE(pe.valid);
         // The headers stay valid but describe no code, so even anchors read from interface tables
         // fail.
         EXPECT_TRUE(pe.code.empty());
         EXPECT_EQ(resolveAnchors(im, pe)[static_cast<std::size_t>(Anchor::BldTakeDamage)], nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeImage image;
    std::vector<std::uint8_t> before = snapshot(image);
    // Computed before altering, while the headers and anchors are still intact.
    std::vector<std::uint32_t> expected = c.changed(image);
    ASSERT_TRUE(c.alter(image));
    // Changed bytes lie where the alteration writes (a written byte may equal the old one).
    std::vector<std::uint32_t> changed = differences(before, snapshot(image));
    // An alteration allowed to change no image byte must change none, and one allowed to change
    // bytes must change some.
    EXPECT_EQ(changed.empty(), expected.empty());
    for (std::uint32_t at : changed)
      EXPECT_NE(std::find(expected.begin(), expected.end(), at), expected.end()) << "changed at " << at;
    c.effect(image, readPe(image.base()));
    // restore puts every byte back, and all anchors then resolve again as built.
    image.restore();
    EXPECT_TRUE(differences(before, snapshot(image)).empty());
    Resolved r = resolveAnchors(image, readPe(image.base()));
    for (const AnchorRow& row : kAnchors)
      EXPECT_EQ(r[static_cast<std::size_t>(row.anchor)], image.anchor(row.anchor)) << sim::game::anchorName(row.anchor);
  }
}

TEST(GameImageAlterations, RefusesWhatItCannotDoAndLeavesTheImageAlone) {
  CodeImage image;
  std::vector<std::uint8_t> before = snapshot(image);
  // Offset 66 lies inside the call that starts at 65, so it is refused.
  EXPECT_FALSE(image.replaceCallSite(Anchor::BldBeginPlay, 66)); // inside the call, not at it
  // An offset equal to the image's size lies outside it.
  EXPECT_FALSE(image.patchByte(Anchor::PropImpulse, image.size(), 0x90));
  // Slots at the table's size or below zero are refused.
  EXPECT_FALSE(image.setInterfaceEntry(ImageClass::Building, sim::game::kInterfaceTableEntries, nullptr));
  EXPECT_FALSE(image.setInterfaceEntry(ImageClass::Building, -1, nullptr));
  // Refused alterations write nothing.
  EXPECT_TRUE(differences(before, snapshot(image)).empty());
}

TEST(GameImageAlterations, RestoreKeepsTheRegisteredImplementations) {
  CodeImage image;
  image.setBreakApartImplementation(&recordBreakApart);
  image.setNativeImplementation(NativeFunction::DestroyAllWithEffect, reinterpret_cast<const void*>(&recordNative));
  ASSERT_TRUE(image.replaceCallSite(Anchor::BldTakeDamage, 594));
  image.redirectNativeEntry(NativeFunction::DestroyAllWithEffect, nullptr);
  // restore brings back the original call site and native entry, but keeps both implementations
  // registered before it.
  image.restore();

  // The native entry is again the thunk inside the image.
  EXPECT_EQ(image.nativeEntry(NativeFunction::DestroyAllWithEffect), image.anchor(Anchor::DestroyAllThunk));
  lastBreakApart = {};
  int building = 0;
  image.breakApart()(&building, 7);
  EXPECT_EQ(lastBreakApart.calls, 1);
  EXPECT_EQ(lastBreakApart.mask, 7u);
  auto entry = reinterpret_cast<NativeFn>(const_cast<void*>(image.nativeEntry(NativeFunction::DestroyAllWithEffect)));
  // 1 + 2 gives 3, showing that the restored thunk reaches recordNative.
  EXPECT_EQ(entry(1, 0, 0, 0, 0, 0, 0, 0, 0, 2), 3);
}

} // namespace
