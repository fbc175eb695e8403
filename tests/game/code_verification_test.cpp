// The mod's check of the game code against the stand-in executable, which is the analysed build:
// as built every group is verified; each way a game patch or a foreign hook can change the code
// switches off its group with the reason the mod page and the log show.

#include "game/code_verification.h"
#include "core/log.h"
#include "tests/game/code_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using rubble::game::CodeAnchor;
using rubble::game::CodeCheckResults;
using rubble::game::CodeGroup;
using rubble::game::CodeInputs;
using sim::game::Anchor;
using sim::game::CodeImage;
using sim::game::ImageClass;
using sim::game::NativeFunction;

// The mod's anchors and the stand-in's are two lists written apart, in the same order.
Anchor simAnchor(CodeAnchor a) { return static_cast<Anchor>(a); }

// The fixture's verify calls the two-argument verifyGameCode, which uses the process's cached
// ranges and the built-in byte checks, and returns new results each time.
class GameCode : public rubble::test::GameCodeFixture {
protected:
  CodeCheckResults verify(const CodeInputs& in) {
    CodeCheckResults results;
    rubble::game::verifyGameCode(in, results);
    return results;
  }
};

// simAnchor casts one enum straight to the other, which holds only while both lists name the same
// anchors at the same indices.
TEST_F(GameCode, NamesTheSameAnchorsAsTheGameImage) {
  for (int i = 0; i < rubble::game::kCodeAnchorCount; ++i)
    EXPECT_STREQ(rubble::game::anchorName(static_cast<CodeAnchor>(i)),
                 sim::game::anchorName(static_cast<Anchor>(i)));
}

// The built-in table has 25 byte checks; the call checks add nothing to passed or total, as the
// masked-call case below shows by failing with 25 passed.
TEST_F(GameCode, AsBuiltEveryGroupIsVerifiedAndEveryAnchorFound) {
  CodeCheckResults r = verify(rubble::test::inputsFor(image()));

  EXPECT_EQ(r.passed, 25);
  EXPECT_EQ(r.total, 25);
  for (int g = 0; g < rubble::game::kCodeGroupCount; ++g) {
    EXPECT_TRUE(r.verified[g]) << r.reasons[g];
    EXPECT_EQ(r.reasons[g], "");
  }
  for (int i = 0; i < rubble::game::kCodeAnchorCount; ++i) {
    auto a = static_cast<CodeAnchor>(i);
    EXPECT_EQ(r.anchor(a), image().anchor(simAnchor(a))) << rubble::game::anchorName(a);
  }

  // One log line per group, in group order core, collapse, debris, props; a verified group logs at
  // the level given for 1 and a failing one at the level given for 0.
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 4u);
  const char* names[] = {"core", "collapse", "debris", "props"};
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(lines[g].text, std::string("code group '") + names[g] + "': verified");
    EXPECT_EQ(lines[g].hostLevel, rubble::hostLevelFor(1));
  }

  EXPECT_EQ(rubble::game::breakApartAddress(r), reinterpret_cast<const void*>(image().breakApart()));
  auto entries = rubble::game::expectedVtableEntries(r);
  // Slot 174 of each class table holds the TakeDamage entry and slot 98 the BeginPlay entry;
  // expectedVtableEntries gives the anchors found for them.
  EXPECT_EQ(entries.bldTakeDamage, image().interfaceTable(ImageClass::Building)[174]);
  EXPECT_EQ(entries.bldBeginPlay, image().interfaceTable(ImageClass::Building)[98]);
  EXPECT_EQ(entries.propTakeDamage, image().interfaceTable(ImageClass::Prop)[174]);
  EXPECT_EQ(entries.propBeginPlay, image().interfaceTable(ImageClass::Prop)[98]);

  auto list = rubble::game::codeGroupList(r);
  const char* titles[] = {"Buildings (chunk damage, blast spread, structure, chain reactions)",
                          "Collapses brought about by the mod", "Debris table and debris lifetime", "Props"};
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(list[g].title, titles[g]);
    EXPECT_EQ(list[g].status, "verified against this game build");
    EXPECT_TRUE(list[g].verified);
  }
}

// Which masks the mod uses is its own choice, but a byte it does not compare is a byte a patch may
// change unseen: the masked bytes must be exactly those the image marks as moving with its layout.
TEST_F(GameCode, MasksExactlyTheBytesThatMoveWithTheLayout) {
  // Each image row is paired with the check at the same index, and each byte carries an address
  // kind; anything other than None means the byte moves with the layout.
  auto rows = image().checkRowBytes();
  auto checks = rubble::game::byteChecks();
  ASSERT_EQ(rows.size(), checks.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& check = checks[i];
    SCOPED_TRACE(check.name);
    EXPECT_STREQ(check.name, rows[i].row.name);
    EXPECT_EQ(simAnchor(check.anchor), rows[i].row.anchor);
    EXPECT_EQ(check.offset, rows[i].row.offset);
    ASSERT_EQ(check.length, rows[i].row.length);
    EXPECT_EQ(static_cast<int>(check.group), rows[i].row.group);
    // A pattern holds two characters per byte with one space between bytes, so 3 bytes need 3 * 3
    // - 1 = 8 characters and byte k begins at character 3k.
    ASSERT_EQ(std::strlen(check.expected), check.length * 3 - 1);
    for (std::uint32_t k = 0; k < check.length; ++k) {
      bool masked = check.expected[3 * k] == '?';
      bool moves = rows[i].addresses[k] != sim::game::AddressKind::None;
      // The one exception: the call Setup is found through, whose loss Setup_Copy reports.
      bool setupCall = check.anchor == CodeAnchor::BldBeginPlay && check.offset + k == 65;
      EXPECT_EQ(masked, moves || setupCall) << "byte " << k;
    }
  }
}

// Reasons are kept in group order core, collapse, debris, props; passed is the count out of the 25
// byte checks.
struct Outcome {
  std::string reasons[4]; // empty: verified
  int passed;
};

// alter may change the image, the inputs or both before verifying; more, when set, runs extra
// checks on the results.
struct Alteration {
  const char* name;
  std::function<void(CodeImage&, CodeInputs&)> alter;
  Outcome outcome;
  std::function<void(const CodeImage&, const CodeCheckResults&)> more = nullptr;
};

std::uint8_t byteAt(const CodeImage& image, Anchor a, std::uint32_t offset) { return image.anchor(a)[offset]; }

// 175 null entries, enough for the highest slot the checks read (174); the case below expects it
// to be reported as outside the game executable.
const void* const fakeVtable[175] = {};

// Each failing byte check costs one pass, so one bad row gives 24 and an anchor chain losing two
// rows gives 23. Only the first reason in a group is reported, and a change under a mask leaves
// all 25 passing while a call check still fails the group.
TEST_F(GameCode, EachChangeSwitchesOffItsGroupWithTheFirstReason) {
  const Alteration cases[] = {
      {"the call Setup is found through replaced",
       [](CodeImage& im, CodeInputs&) { ASSERT_TRUE(im.replaceCallSite(Anchor::BldBeginPlay, 65)); },
       {{"Setup_Copy not found (no call at its call site in BldBeginPlay)", "", "", ""}, 24},
       [](const CodeImage&, const CodeCheckResults& r) {
         EXPECT_EQ(r.anchor(CodeAnchor::Setup), nullptr);
         EXPECT_EQ(r.anchorReasons[static_cast<int>(CodeAnchor::Setup)], "no call at its call site in BldBeginPlay");
       }},
      {"DamagePart's native redirected into another module",
       [](CodeImage& im, CodeInputs& in) {
         im.redirectNativeEntry(NativeFunction::DamagePart, reinterpret_cast<const void*>(&std::strlen));
         in.damagePartNative = im.nativeEntry(NativeFunction::DamagePart);
       },
       {{"DP_Thunk not found (the UFunction does not run the game's own code (another mod may hook it))", "", "",
         ""},
        23},
       [](const CodeImage&, const CodeCheckResults& r) {
         EXPECT_EQ(r.anchor(CodeAnchor::DamagePartThunk), nullptr);
         EXPECT_EQ(r.anchorReasons[static_cast<int>(CodeAnchor::DamagePartThunk)],
                   "the UFunction does not run the game's own code (another mod may hook it)");
         EXPECT_EQ(r.anchorReasons[static_cast<int>(CodeAnchor::DamagePart)],
                   "its caller DamagePartThunk was not found");
       }},
      {"a field offset patched",
       [](CodeImage& im, CodeInputs&) { ASSERT_TRUE(im.patchByte(Anchor::BldBeginPlay, 1131 + 19, 0x09)); },
       {{"", "", "BP_Fall differs from the analysed game build", ""}, 24}},
      {"a short jump patched",
       [](CodeImage& im, CodeInputs&) { ASSERT_TRUE(im.patchByte(Anchor::ReduceByLv, 9, 0x0B)); },
       {{"", "", "ReduceByLv differs from the analysed game build", ""}, 24}},
      {"Platform returning true",
       [](CodeImage& im, CodeInputs&) { ASSERT_TRUE(im.patchByte(Anchor::Platform, 0, 0xB0)); },
       {{"", "", "Platform differs from the analysed game build", ""}, 24}},
      {"a call moved to another target, its bytes masked",
       [](CodeImage& im, CodeInputs&) {
         // Byte 82 lies inside the masked call to CanDamagePart, so no byte check sees it; only
         // the call check notices that the target changed.
         ASSERT_TRUE(im.patchByte(Anchor::DamagePart, 82, byteAt(im, Anchor::DamagePart, 82) + 1));
       },
       {{"DamagePart no longer calls CanDamagePart", "", "", ""}, 25}},
      // The call check at DestroyCore + 76 fails too, after Core_Head has spoken for the group.
      {"a call check's site inside a stretch replaced",
       [](CodeImage& im, CodeInputs&) { ASSERT_TRUE(im.replaceCallSite(Anchor::DestroyCore, 76)); },
       {{"", "Core_Head differs from the analysed game build", "", ""}, 24}},
      {"a prop vtable entry pointing at data",
       [](CodeImage& im, CodeInputs&) {
         ASSERT_TRUE(im.setInterfaceEntry(ImageClass::Prop, 174, im.interfaceTable(ImageClass::Prop)));
       },
       {{"", "", "", "PropTD_HP not found (the vtable entry does not point into the game's code)"}, 23}},
      {"the prop class missing",
       [](CodeImage&, CodeInputs& in) { in.classVtables[2] = nullptr; },
       {{"", "", "", "PropBeginPlay not found (its class is missing)"}, 22}},
      {"the building vtable outside the executable",
       [](CodeImage&, CodeInputs& in) { in.classVtables[0] = fakeVtable; },
       {{"TD_Head not found (the class vtable is not inside the game executable)",
         "Core_Head not found (its caller BldTakeDamage was not found)",
         "BP_Fall not found (the class vtable is not inside the game executable)", ""},
        8}, // only the rows of the two natives' chains and of the props pass
       [](const CodeImage&, const CodeCheckResults& r) {
         EXPECT_EQ(r.anchorReasons[static_cast<int>(CodeAnchor::CollapsePart)], "its caller DestroyCore was not found");
       }},
      {"DestroyAllWithEffect missing",
       [](CodeImage&, CodeInputs& in) { in.destroyAllNative = nullptr; },
       {{"", "DA_Thunk not found (the UFunction is missing)", "", ""}, 23}},
  };
  // The log capture is cleared so that logLines holds only this run's four lines. The image is
  // restored right after verifying, before any ASSERT below can end the test, so later cases start
  // from the image as built.
  for (const Alteration& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    CodeInputs in = rubble::test::inputsFor(image());
    c.alter(image(), in);
    CodeCheckResults r = verify(in);
    image().restore();

    EXPECT_EQ(r.passed, c.outcome.passed);
    EXPECT_EQ(r.total, 25);
    auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    auto list = rubble::game::codeGroupList(r);
    for (int g = 0; g < 4; ++g) {
      const std::string& reason = c.outcome.reasons[g];
      // The reason text is matched against both the log line and the menu status, under the
      // group's log name.
      const char* name = rubble::game::codeGroupInfo(static_cast<CodeGroup>(g)).logName;
      EXPECT_EQ(r.verified[g], reason.empty()) << name;
      EXPECT_EQ(r.reasons[g], reason) << name;
      EXPECT_EQ(list[g].verified, reason.empty());
      if (reason.empty()) {
        EXPECT_EQ(lines[g].text, std::string("code group '") + name + "': verified");
        EXPECT_EQ(lines[g].hostLevel, rubble::hostLevelFor(1));
      } else {
        EXPECT_EQ(lines[g].text, std::string("code group '") + name + "': NOT verified - " + reason);
        EXPECT_EQ(lines[g].hostLevel, rubble::hostLevelFor(0));
        EXPECT_EQ(list[g].status, reason);
      }
    }
    if (c.more)
      c.more(image(), r);
  }
}

TEST_F(GameCode, BreakApartIsOfferedOnlyWhileTheCoreGroupIsVerified) {
  // Breaking BreakApart's first byte fails only the core byte check; the anchor is still found,
  // yet breakApartAddress withholds it because the group is not verified.
  ASSERT_TRUE(image().patchByte(Anchor::BreakApart, 0, 0x90));
  CodeCheckResults r = verify(rubble::test::inputsFor(image()));
  EXPECT_FALSE(r.groupVerified(CodeGroup::Core));
  EXPECT_EQ(r.reasons[0], "BreakApart differs from the analysed game build");
  EXPECT_NE(r.anchor(CodeAnchor::BreakApart), nullptr);
  EXPECT_EQ(rubble::game::breakApartAddress(r), nullptr);
  // The vtable entries do not depend on the groups: objects are compared with them regardless.
  EXPECT_EQ(rubble::game::expectedVtableEntries(r).bldTakeDamage, image().anchor(Anchor::BldTakeDamage));
}

// Two missing ends are no call: with BreakApart not found and DestroyCore no longer calling
// anything there, the collapse group must not read as verified. No byte check is run, so that only
// the call check can tell.
TEST_F(GameCode, ACallCheckPassesOnlyOnACallToAFoundAnchor) {
  // The first replaced call is how BreakApart is found, so BreakApart goes missing; the second
  // leaves DestroyCore calling nothing at its site.
  ASSERT_TRUE(image().replaceCallSite(Anchor::BldTakeDamage, 594));
  ASSERT_TRUE(image().replaceCallSite(Anchor::DestroyCore, 76));
  CodeCheckResults r;
  // An empty check table leaves the call check as the only thing that can fail the collapse group.
  rubble::game::verifyGameCode(rubble::test::inputsFor(image()), rubble::game::gameCodeRanges(), {}, r);
  EXPECT_EQ(r.anchor(CodeAnchor::BreakApart), nullptr);
  EXPECT_NE(r.anchor(CodeAnchor::DestroyCore), nullptr);
  EXPECT_FALSE(r.groupVerified(CodeGroup::Collapse));
  EXPECT_EQ(r.reasons[1], "DestroyCore no longer calls BreakApart");
  EXPECT_TRUE(r.groupVerified(CodeGroup::Core)) << "its own call check still finds CanDamagePart";
}

// The ranges are read once per process, so a broken header is shown to the reader as ranges
// parsed from it; every check then fails.
TEST_F(GameCode, WithABrokenHeaderEveryCheckFails) {
  // Each damage is parsed from the header page here, because gameCodeRanges was read once and
  // would not see the change.
  const CodeImage::HeaderDamage damages[] = {CodeImage::HeaderDamage::DosSignature,
                                             CodeImage::HeaderDamage::PeSignature,
                                             CodeImage::HeaderDamage::NoExecutableSection};
  for (auto damage : damages) {
    SCOPED_TRACE(static_cast<int>(damage));
    capture_.clear();
    image().breakHeader(damage);
    rubble::game::CodeRanges ranges = rubble::game::parseCodeRanges(image().base(), rubble::game::kHeaderPageBytes);
    CodeCheckResults r;
    rubble::game::verifyGameCode(rubble::test::inputsFor(image()), ranges, rubble::game::byteChecks(), r);
    image().restore();

    EXPECT_EQ(r.passed, 0);
    for (int i = 0; i < rubble::game::kCodeAnchorCount; ++i)
      EXPECT_EQ(r.anchors[i], nullptr) << i;
    for (int g = 0; g < 4; ++g)
      EXPECT_FALSE(r.verified[g]);
    // With no executable section the image is still valid, so the vtable lies inside it but its
    // entry points at no code; the signature damages give an empty image instead.
    const char* vtableReason = damage == CodeImage::HeaderDamage::NoExecutableSection
                                   ? "TD_Head not found (the vtable entry does not point into the game's code)"
                                   : "TD_Head not found (the class vtable is not inside the game executable)";
    EXPECT_EQ(r.reasons[0], vtableReason);
    EXPECT_EQ(r.reasons[1], "DA_Thunk not found (the UFunction does not run the game's own code (another mod may "
                            "hook it))");
    for (const auto& line : logLines())
      EXPECT_EQ(line.hostLevel, rubble::hostLevelFor(0));
  }
}

// With a table of the caller's own, the comparison itself is shown apart from the build's data.
TEST_F(GameCode, OwnByteChecksCompareOnlyWhatTheyAsk) {
  using rubble::game::ByteCheck;
  // Checks at index 0 to 3 pass, so 4 of 6 pass; Short fails because the pattern covers fewer
  // bytes than its length. Only the groups with a failing check, core and collapse, get a reason.
  CodeInputs in = rubble::test::inputsFor(image());
  const ByteCheck checks[] = {
      // Nothing to read: passes wherever its anchor is, even far past the code.
      {"Empty", CodeAnchor::PropImpulse, 1u << 30, 0, CodeGroup::Props, ""},
      // Every byte masked: only the anchor and the code range matter.
      {"Masked", CodeAnchor::Platform, 0, 3, CodeGroup::Debris, "?? ?? ??"},
      {"Exact", CodeAnchor::Platform, 0, 3, CodeGroup::Debris, "32 C0 C3"},
      {"Lower case", CodeAnchor::Platform, 1, 2, CodeGroup::Debris, "c0 c3"},
      {"Beyond", CodeAnchor::PropImpulse, 1u << 30, 1, CodeGroup::Collapse, "??"},
      {"Short", CodeAnchor::Platform, 0, 3, CodeGroup::Core, "32 C0"},
  };
  CodeCheckResults r;
  rubble::game::verifyGameCode(in, rubble::game::gameCodeRanges(), checks, r);
  EXPECT_EQ(r.total, 6);
  EXPECT_EQ(r.passed, 4);
  EXPECT_TRUE(r.groupVerified(CodeGroup::Props));
  EXPECT_TRUE(r.groupVerified(CodeGroup::Debris));
  EXPECT_EQ(r.reasons[1], "Beyond lies outside the game's code");
  EXPECT_EQ(r.reasons[0], "Short differs from the analysed game build");

  // The same empty check fails when its anchor is not found.
  in.classVtables[2] = nullptr;
  // The results are reused here, so verifyGameCode must reset them; passed falls to 0 because the
  // one check's anchor chain now breaks at the missing prop class.
  rubble::game::verifyGameCode(in, rubble::game::gameCodeRanges(), std::span(checks, 1), r);
  EXPECT_EQ(r.passed, 0);
  EXPECT_EQ(r.reasons[3], "Empty not found (its caller PropTakeDamage was not found)");
}

TEST_F(GameCode, ALongReasonIsCutToTheLogBuffer) {
  using rubble::game::ByteCheck;
  // 400 characters push the log line past its buffer, while the reason kept in the results stays
  // whole.
  const std::string name(400, 'x');
  const ByteCheck checks[] = {{name.c_str(), CodeAnchor::Platform, 0, 1, CodeGroup::Debris, "00"}};
  CodeCheckResults r;
  rubble::game::verifyGameCode(rubble::test::inputsFor(image()), rubble::game::gameCodeRanges(), checks, r);
  const std::string full = "code group 'debris': NOT verified - " + name + " differs from the analysed game build";
  EXPECT_EQ(r.reasons[2], name + " differs from the analysed game build"); // the menu keeps all of it
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 4u);
  // The log line keeps only the first 299 characters of the full message.
  EXPECT_EQ(lines[2].text, full.substr(0, 299));
}

TEST(GameCodePattern, ComparesUnmaskedBytesOfAWellFormedPatternOnly) {
  const std::uint8_t code[] = {0x32, 0xC0, 0xC3};
  struct Case {
    std::uint32_t length;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {3, "32 C0 C3", true},  {3, "32 ?? C3", true},  {3, "32 C0 C2", false}, {3, "32 C0 C3 ", false},
      {3, "32 C0", false},    {3, "32C0 C3 ", false}, {3, "32 G0 C3", false}, {3, "32 ?0 C3", false},
      {3, "32 C0 C3 90", false}, {3, "32 +0 C3", false}, {3, "32 -0 C3", false}, {0, "", true}, {0, "32", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rubble::game::matchesPattern(code, c.length, c.pattern), c.matches) << '"' << c.pattern << '"';
}

} // namespace
