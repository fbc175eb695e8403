// Binding to the stand-in game: what the analysed build gives, and what each kind of other build
// makes the mod say and switch off.

#include "tests/binding/binding_fixture.h"

#include "sim/game/game_layout.h"

#include <algorithm>
#include <array>
#include <climits>
#include <functional>

namespace rubble::test {
namespace {

using game::Binding;
using game::CallBlock;
using game::CodeGroup;
using game::GameCall;
using game::GameFunction;

// modStatus is process-wide, so each test starts from -1 counts and an empty group list rather
// than values an earlier test published; -1 is what tests expect when binding stops early. The
// counts are atomics, so only codeGroups needs the lock.
class Bind : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    ModStatus& status = modStatus();
    status.checksPassed = -1;
    status.checksFailed = -1;
    std::lock_guard guard(status.lock);
    status.codeGroups.clear();
  }
};

// The bound function and vtable pointers must equal the anchors of the image the world borrows,
// and the bound classes must be the world's own, so binding has to read this world and not
// another.
TEST_F(Bind, TheAnalysedBuildBindsEverythingAndPublishesItsChecks) {
  sg::GameWorld& w = makeWorld();
  Binding b;
  ASSERT_TRUE(game::bind(b));

  EXPECT_EQ(texts(), verifiedGroupLines()) << "nothing but the four group lines is logged";
  EXPECT_EQ(modStatus().checksPassed.load(), 56);
  EXPECT_EQ(modStatus().checksFailed.load(), 0);
  const auto groups = codeGroupsCopy();
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].title, "Buildings (chunk damage, blast spread, structure, chain reactions)");
  EXPECT_EQ(groups[3].title, "Props");
  for (const auto& g : groups) {
    EXPECT_TRUE(g.verified);
    EXPECT_EQ(g.status, "verified against this game build");
  }

  EXPECT_TRUE(b.physicsChunksAvailable);
  EXPECT_TRUE(b.burstsAvailable);
  EXPECT_EQ(b.boundFunctions, 28);
  EXPECT_NE(b.setup, nullptr);
  EXPECT_EQ(b.building.meshPart, 1960);
  EXPECT_EQ(b.building.rootBroken.offset, 2070);
  EXPECT_EQ(b.building.rootBroken.mask, 0xFF);
  EXPECT_EQ(b.chunk.health, 1152);
  EXPECT_GE(b.staticMesh, 0);
  EXPECT_EQ(b.breakApart, static_cast<const void*>(image().anchor(sg::Anchor::BreakApart)));
  EXPECT_EQ(b.vtableEntries.bldBeginPlay, static_cast<const void*>(image().anchor(sg::Anchor::BldBeginPlay)));
  EXPECT_EQ(toSim(b.voxelBuilding), w.classes().building);
  EXPECT_EQ(toSim(b.destructionBase), w.classes().destructionBase);
}

// The world's time is set before the call, so reading back 42.5 shows the call reached the game.
// GetTimeSeconds runs with a null target because it runs on its default object; GetComponentBounds
// writes the extent into parameter 2 and has no result, so result() is false.
TEST_F(Bind, BoundFunctionsCallTheGameWithArgumentsAtTheirOffsets) {
  sg::GameWorld& w = makeWorld();
  Binding b;
  ASSERT_TRUE(game::bind(b));
  w.setTimeSeconds(42.5f);

  ASSERT_NE(b.fn(GameFunction::GetTimeSeconds).defaultObject, nullptr);
  GameCall getTime(b.fn(GameFunction::GetTimeSeconds));
  ASSERT_TRUE(getTime.arg(0, toHost(w.level())).run(nullptr)) << "library functions run on their default object";
  float now = 0;
  ASSERT_TRUE(getTime.result(now));
  EXPECT_EQ(now, 42.5f);

  sim::game::Object* tower = w.spawnBuilding({.id = 1, .chunks = {{.box = {{0, 0, 150}, {250, 250, 150}}}}});
  GameCall bounds(b.fn(GameFunction::GetComponentBounds));
  ASSERT_TRUE(bounds.arg(0, toHost(w.chunksOf(tower)[0])).run(nullptr));
  sg::Vec3 extent{};
  ASSERT_TRUE(bounds.output(2, extent));
  EXPECT_EQ(extent, (sg::Vec3{250, 250, 150}));
  float nothing = 0;
  EXPECT_FALSE(bounds.result(nothing)) << "GetComponentBounds returns nothing";

  const game::FunctionHandle& destroyAll = b.fn(GameFunction::DestroyAllWithEffect);
  CallBlock none;
  // A function of an object refuses a null object, and a default-constructed handle is unbound.
  // Only the third call sets the building's destruction flag.
  EXPECT_FALSE(destroyAll.call(nullptr, none)) << "a function of an object needs the object";
  EXPECT_FALSE(game::FunctionHandle{}.call(toHost(tower), none)) << "an unbound handle calls nothing";
  EXPECT_TRUE(destroyAll.call(toHost(tower), none));
  EXPECT_TRUE(w.getBool(tower, w.fields().isDestruction));
}

// The block holds 512 bytes, so an 8-byte access fits for offsets 0 to 504: 504 + 8 = 512, while
// 505 overruns by one. Negative offsets and the 32-bit extremes are refused, INT32_MAX included,
// where offset plus size would overflow. A refused put leaves all 512 bytes zero and a refused get
// leaves back at 7; an accepted put sets 8 bytes, leaving 504 zero.
TEST(CallBlock, RefusesEveryAccessThatDoesNotLieWhollyInsideIt) {
  struct Case {
    std::int32_t offset;
    bool fits; // for 8 bytes
  } cases[] = {{0, true},   {504, true}, {505, false},       {512, false},
               {-1, false}, {-8, false}, {INT32_MAX, false}, {INT32_MIN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    CallBlock block;
    EXPECT_EQ(block.put(c.offset, ~std::uint64_t{0}), c.fits);
    std::uint64_t back = 7;
    EXPECT_EQ(block.get(c.offset, back), c.fits);
    EXPECT_EQ(back, c.fits ? ~std::uint64_t{0} : 7);
    EXPECT_EQ(std::count(std::begin(block.bytes), std::end(block.bytes), 0), c.fits ? 504 : 512);
  }
  CallBlock block;
  EXPECT_TRUE(block.put(0, std::array<std::uint8_t, 512>{}));
  EXPECT_FALSE(block.put(0, std::array<std::uint8_t, 513>{}));
}

// The engine calls the game only through GameCall: a call whose handle is not bound, or whose
// arguments do not fit their parameters, never reaches the game.
TEST_F(Bind, ACallRunsOnlyWithABoundHandleAndArgumentsThatFitTheirParameters) {
  // Three copies of one bound handle: one marked unbound, and two whose first parameter is placed
  // one past the block's end and one before its start.
  sg::GameWorld& w = makeWorld();
  Binding b;
  ASSERT_TRUE(game::bind(b));
  const game::FunctionHandle& destroyAll = b.fn(GameFunction::DestroyAllWithEffect);
  game::FunctionHandle unbound = destroyAll;
  unbound.bound = false;
  game::FunctionHandle pastTheBlock = destroyAll;
  pastTheBlock.parameterOffsets[0] = game::kCallBlockBytes;
  game::FunctionHandle beforeTheBlock = destroyAll;
  beforeTheBlock.parameterOffsets[0] = -1;

  // Each row checks that run() succeeds exactly when the game was reached, which shows in the
  // building's destruction flag. Output is readable only after a successful run. The wrong-size
  // row passes a 4-byte integer where a bool was bound, and index 1 lies past this function's
  // parameters.
  struct Case {
    const char* name;
    const game::FunctionHandle* handle;
    std::function<void(GameCall&)> args;
    bool runs;
  } cases[] = {
      {"as bound", &destroyAll, [](GameCall& c) { c.arg(0, false); }, true},
      {"an argument of another size", &destroyAll, [](GameCall& c) { c.arg(0, std::int32_t{0}); }, false},
      {"a parameter past the list", &destroyAll, [](GameCall& c) { c.arg(0, false).arg(1, false); }, false},
      {"a parameter before the list", &destroyAll, [](GameCall& c) { c.arg(-1, false); }, false},
      {"a handle that is not bound", &unbound, [](GameCall& c) { c.arg(0, false); }, false},
      {"a handle that is not bound, without arguments", &unbound, [](GameCall&) {}, false},
      {"a parameter placed past the block", &pastTheBlock, [](GameCall& c) { c.arg(0, false); }, false},
      {"a parameter placed before the block", &beforeTheBlock, [](GameCall& c) { c.arg(0, false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh building per row, so a flag set by an earlier row cannot make a later one look
    // successful.
    sim::game::Object* building = w.spawnBuilding({.chunks = {{.box = {{0, 0, 50}, {50, 50, 50}}}}});
    GameCall call(*c.handle);
    c.args(call);
    std::uint8_t nothing = 0;
    EXPECT_FALSE(call.output(0, nothing)) << "nothing to read before a run";
    EXPECT_EQ(call.run(toHost(building)), c.runs);
    EXPECT_EQ(w.getBool(building, w.fields().isDestruction), c.runs);
    EXPECT_EQ(call.output(0, nothing), c.runs);
  }
}

// One other build per row: the lines it must log, whether the overhaul may run, and how the
// optional groups and the counts come out.
struct OtherBuild {
  const char* name;
  sg::LayoutVariant variant;
  std::function<void(sg::CodeImage&)> alterImage;
  std::vector<std::string> lines; // each logged exactly once
  bool binds;
  bool physicsChunks;
  bool bursts;
  int passed; // -1: nothing published (binding stopped before the function table)
  int failed;
  std::function<void(sg::GameLayout&)> alterLayout = {};
};

// Serves as the do-nothing image change, and its address is code outside the game image for the
// redirected DamagePart row.
void nothing(sg::CodeImage&) {}

const void* foreignCode() { return reinterpret_cast<const void*>(&nothing); }

// Rows whose class sizes or reflected layout differ stop binding before the function table, so
// their counts stay -1. Rows that lose one optional function still bind and switch off only the
// feature that needs it. A failed core group or a missing Setup stops binding while the counts are
// still published.
const OtherBuild kOtherBuilds[] = {
    {"building of 2168 bytes", sg::LayoutVariant::BuildingOf2168Bytes, nothing,
     {"the destruction classes have other sizes than in the analysed game build"}, false, false, false, -1, -1},
    {"bit-field IsPermanent", sg::LayoutVariant::BitFieldIsPermanent, nothing,
     {"the reflected layout of the destruction classes differs from the analysed game build"}, false, false, false,
     -1, -1},
    {"no AddImpulse", sg::LayoutVariant::NoAddImpulse, nothing,
     {"missing function PrimitiveComponent::AddImpulse", "physics chunks are off: a function they need was not found"},
     true, false, true, 55, 1},
    {"no MakeHitResult", sg::LayoutVariant::NoMakeHitResult, nothing,
     {"missing function GameplayStatics::MakeHitResult",
      "building features are off: the building code or a function they use could not be verified"},
     false, true, true, 55, 1},
    {"520-byte parameter block", sg::LayoutVariant::OversizedColorParameter, nothing,
     {"parameter block too large for SetColorParameter", "chunk bursts are off: a function they need was not found"},
     true, true, false, 55, 1},
    {"no call at BldBeginPlay + 65", sg::LayoutVariant::Analysed,
     [](sg::CodeImage& image) { ASSERT_TRUE(image.replaceCallSite(sg::Anchor::BldBeginPlay, 65)); },
     {"code group 'core': NOT verified - Setup_Copy not found (no call at its call site in BldBeginPlay)",
      "building features are off: the building code or a function they use could not be verified"},
     false, true, true, 55, 1},
    {"DamagePart hooked into another module", sg::LayoutVariant::Analysed,
     [](sg::CodeImage& image) { image.redirectNativeEntry(sg::NativeFunction::DamagePart, foreignCode()); },
     {"code group 'core': NOT verified - DP_Thunk not found (the UFunction does not run the game's own code "
      "(another mod may hook it))",
      "building features are off: the building code or a function they use could not be verified"},
     // DP_Thunk and DamagePart both hang on the thunk.
     false, true, true, 54, 2},
    {"a patched byte", sg::LayoutVariant::Analysed,
     [](sg::CodeImage& image) { ASSERT_TRUE(image.patchByte(sg::Anchor::ReduceByLv, 0, 0x90)); },
     {"code group 'debris': NOT verified - ReduceByLv differs from the analysed game build"}, true, true, true, 55,
     1},
    // Setup is not among the counted functions, and its absence is told only by the verdict.
    {"no Setup", sg::LayoutVariant::Analysed, nothing,
     {"building features are off: the building code or a function they use could not be verified"}, false, true,
     true, 56, 0, [](sg::GameLayout& l) { EXPECT_TRUE(sg::removeFunction(l, "yVoxelBuilding", "Setup")); }},
};

// TearDown and SetUp per row drop the previous world, log capture and published status. The image
// is changed before makeWorld because the world borrows that image. The generic "missing
// property", "layout differs" and "missing function yVoxelBuilding" lines must not appear for any
// row. The feature flags are compared only when counts were published.
TEST_F(Bind, EachOtherBuildSaysWhatDiffersAndSwitchesOffWhatNeedsIt) {
  for (const OtherBuild& c : kOtherBuilds) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.alterImage(image());
    makeWorld({.variant = c.variant, .alterLayout = c.alterLayout});
    Binding b;
    EXPECT_EQ(game::bind(b), c.binds);
    for (const std::string& line : c.lines)
      EXPECT_EQ(count(line), 1) << line;
    EXPECT_EQ(countStartingWith("missing property"), 0);
    EXPECT_EQ(countStartingWith("layout differs"), 0);
    EXPECT_EQ(countStartingWith("missing function yVoxelBuilding"), 0);
    EXPECT_EQ(modStatus().checksPassed.load(), c.passed);
    EXPECT_EQ(modStatus().checksFailed.load(), c.failed);
    if (c.passed >= 0) {
      EXPECT_EQ(b.physicsChunksAvailable, c.physicsChunks);
      EXPECT_EQ(b.burstsAvailable, c.bursts);
    }
  }
}

// Removing one class and one struct logs exactly one line for each, and binding stops before any
// check is counted, so passed stays -1.
TEST_F(Bind, EveryMissingClassOrStructIsNamedAndNothingMoreIsChecked) {
  makeWorld({.alterLayout = [](sg::GameLayout& l) {
    std::erase_if(l.classes, [](const sg::ClassEntry& e) { return e.decl.name == "yCPropBase"; });
    std::erase_if(l.structs, [](const se::StructDecl& d) { return d.name == "yStDestructionParam"; });
  }});
  Binding b;
  EXPECT_FALSE(game::bind(b));
  EXPECT_EQ(texts(), (std::vector<std::string>{"missing class /Script/Bro_00.yCPropBase",
                                               "missing struct /Script/Bro_00.yStDestructionParam"}));
  EXPECT_EQ(modStatus().checksPassed.load(), -1);
}

// One patched byte in ReduceByLv fails only the debris group while binding still succeeds. The
// menu status is the bare reason, without the "code group ..." prefix of the log line.
TEST_F(Bind, AFailedCodeGroupShowsItsReasonInTheMenuList) {
  ASSERT_TRUE(image().patchByte(sg::Anchor::ReduceByLv, 0, 0x90));
  makeWorld();
  Binding b;
  ASSERT_TRUE(game::bind(b));
  EXPECT_FALSE(b.codeGroupVerified(CodeGroup::Debris));
  const auto groups = codeGroupsCopy();
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[2].title, "Debris table and debris lifetime");
  EXPECT_FALSE(groups[2].verified);
  EXPECT_EQ(groups[2].status, "ReduceByLv differs from the analysed game build");
  EXPECT_TRUE(groups[0].verified);
}

// Five properties are moved but only four are reported: the building's bool chain stops at
// DefenceTarget, so the moved IsDestruction is never reached. The summary line comes once, however
// many properties differ.
TEST_F(Bind, MovedPropertiesAreReportedOneByOneAndBoolChainsStopAtTheirFirstDifference) {
  makeWorld({.alterLayout = [](sg::GameLayout& l) {
    l.findProperty("yVoxelBuilding", "ID")->offset = 1692;
    l.findProperty("yVoxelBuilding", "DefenceTarget")->offset = 1793;
    l.findProperty("yVoxelBuilding", "IsDestruction")->offset = 2037;
    l.findProperty("yBuildingParam", "fHitPoints")->offset = 12;
    l.findProperty("yVoxelStaticMeshComponent", "IsBaseMesh")->offset = 1158;
  }});
  Binding b;
  EXPECT_FALSE(game::bind(b));
  for (const char* label : {"yVoxelBuilding.ID", "DefenceTarget", "yBuildingParam.fHitPoints", "IsBaseMesh"})
    EXPECT_EQ(count(std::string("layout differs from the analysed game build: ") + label), 1) << label;
  EXPECT_EQ(count("layout differs from the analysed game build: IsDestruction"), 0)
      << "the building's bool chain stopped at DefenceTarget";
  EXPECT_EQ(count("the reflected layout of the destruction classes differs from the analysed game build"), 1);
}

// A size of -1 skips the size check; otherwise a missing name or a size mismatch gives -1 and logs
// one line. "id" misses while "ID" is found, so lookups are case-sensitive, and inherited
// properties such as RootComponent are found as well. A null struct gives -1.
TEST_F(Bind, PropertyAndParameterLookupsReportWhatIsWrong) {
  sg::GameWorld& w = makeWorld();
  host::Struct* building = toHost(w.classes().building);
  struct Case {
    const char* property;
    std::int32_t size;
    std::int32_t offset;
    const char* line; // nullptr: nothing logged
  } cases[] = {
      {"health", 4, -1, "missing property yVoxelBuilding.health"},
      {"ID", 8, -1, "layout mismatch: yVoxelBuilding.ID size 4 (expected 8)"},
      {"id", 4, -1, "missing property yVoxelBuilding.id"},
      {"ID", -1, 1696, nullptr},
      {"RootComponent", -1, w.fields().rootComponent.offset, nullptr}, // inherited from Actor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.property) + "/" + std::to_string(c.size));
    capture_.clear();
    EXPECT_EQ(game::propertyOffset(building, c.property, c.size), c.offset);
    if (c.line != nullptr)
      EXPECT_EQ(texts(), std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(texts().empty());
  }
  capture_.clear();
  EXPECT_FALSE(game::boolProperty(building, "ID").usable());
  EXPECT_EQ(texts(), std::vector<std::string>{"layout mismatch: yVoxelBuilding.ID is not a bool"});
  EXPECT_EQ(game::propertyOffset(nullptr, "ID", 4), -1);

  // After a failed bindFunction the handle keeps its name but no function and no parameter
  // offsets. The default object of GameplayStatics is removed only for one lookup and put back, so
  // later code in the test and the world's teardown find it again. The expected lines follow the
  // order of the calls.
  capture_.clear();
  game::FunctionHandle h;
  const game::ExpectedParameter wrongSize[] = {{"Damage", 4}, {"HitResult", 8}};
  EXPECT_FALSE(game::bindFunction(h, toHost(w.classes().building), "DamagePart", wrongSize, 1, false));
  EXPECT_EQ(h.name, "DamagePart");
  EXPECT_EQ(h.function, nullptr) << "nothing found before the failure is kept";
  EXPECT_EQ(h.parameter(0), -1);
  const game::ExpectedParameter missing[] = {{"Amount", 4}};
  EXPECT_FALSE(game::bindFunction(h, toHost(w.classes().building), "DamagePart", missing, 1, false));
  EXPECT_FALSE(game::bindFunction(h, toHost(w.classes().building), "DamagePart", {}, 4, false));
  EXPECT_FALSE(game::bindFunction(h, toHost(w.classes().building), "DestroyAllWithEffect", {}, 1, false));
  EXPECT_FALSE(game::bindFunction(h, nullptr, "DamagePart", {}, 0, false));
  se::Class* statics = w.classes().gameplayStatics;
  se::Object* defaults = statics->defaultObject.exchange(nullptr);
  const game::ExpectedParameter worldContext[] = {{"WorldContextObject", 8}};
  EXPECT_FALSE(game::bindFunction(h, toHost(statics), "GetTimeSeconds", worldContext, 4, true));
  statics->defaultObject.store(defaults);
  EXPECT_EQ(texts(), (std::vector<std::string>{"parameter mismatch DamagePart.HitResult size 136 expected 8",
                                               "missing parameter DamagePart.Amount", "return mismatch DamagePart size 1",
                                               "missing return value DestroyAllWithEffect",
                                               "missing class for DamagePart", "missing CDO for GameplayStatics"}));
}

// A function declared on Actor is found from a subclass, so the search climbs the supers. The
// engine's name table must not grow when an unknown name is looked up, which the sizes before and
// after show.
TEST_F(Bind, FunctionSearchWalksTheSupersAndNeverAddsANameToTheEngine) {
  sg::GameWorld& w = makeWorld();
  EXPECT_NE(game::findFunction(toHost(w.classes().staticMeshActor), "K2_DestroyActor"), nullptr) << "declared on Actor";
  const std::size_t names = sim::engine::nameTableSize();
  EXPECT_EQ(game::findFunction(toHost(w.classes().building), "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(sim::engine::nameTableSize(), names);
}

} // namespace
} // namespace rubble::test
