// The game's reflected surface as the mod's binding reads it: class sizes, property places and
// function signatures of the analysed game build, written out here on their own (not taken from
// the declaration tables), and the variants that change exactly one of them.

#include "sim/game/game_executable.h"
#include "tests/game/world_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace gameworldtest {
namespace {

// Package prefixes for object paths: a path is a prefix plus the bare type name, so
// gamePath("yVoxelBuilding") gives "/Script/Bro_00.yVoxelBuilding" and each table row names only
// the bare type.
constexpr std::string_view kGame = "/Script/Bro_00.";
constexpr std::string_view kEngine = "/Script/Engine.";

std::string gamePath(std::string_view name) { return std::string(kGame) + std::string(name); }
std::string enginePath(std::string_view name) { return std::string(kEngine) + std::string(name); }

// Each test gets its own world from makeWorld, held by the fixture and destroyed with it.
// OneWorldAtATime below shows that only one world may live at a time, so the next test can only
// create its world once this one is gone.
class GameLayout : public ::testing::Test {
protected:
  // The unique_ptr ends the world at the end of each test. As OneWorldAtATime checks, that removes
  // its classes and uninstalls its image before the next test builds a world.
  std::unique_ptr<sg::GameWorld> world = makeWorld();
};

// Looks up each path and reads propertiesSize. A positive size must match exactly, a negative one
// is an upper bound, and zero only checks that the type exists.
TEST_F(GameLayout, EveryClassAndStructTheBindingLooksUpIsThereWithItsSize) {
  struct Row {
    std::string path;
    // For example, -144 for yBuildingParam accepts any properties size up to 144, and 0 skips the
    // size check altogether.
    std::int32_t size; // exact, or at most -size when negative
  };
  const std::vector<Row> rows = {
      {gamePath("yVoxelBuilding"), 2160},       {gamePath("yVoxelStaticMeshComponent"), 1200},
      {gamePath("yCDestructionBase"), 1688},    {gamePath("yCPropBase"), 0},
      {enginePath("StaticMeshActor"), 0},       {enginePath("ParticleSystemComponent"), 0},
      {enginePath("GameplayStatics"), 0},       {enginePath("KismetSystemLibrary"), 0},
      {enginePath("PrimitiveComponent"), 0},    {enginePath("SceneComponent"), 0},
      {enginePath("Actor"), 0},                 {enginePath("StaticMeshComponent"), 0},
      {enginePath("MeshComponent"), 0},         {enginePath("PlayerCameraManager"), 0},
      {gamePath("yBuildingParam"), -144},       {gamePath("yStDestructionParam"), -112},
      {gamePath("yStDestructionCommonParam"), 0}, {enginePath("DataTable"), 0},
  };
  // SCOPED_TRACE names the failing row. ASSERT_NE ends the test at the first missing type, so
  // propertiesSize is never called on null.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    host::Struct* type = structAt(row.path);
    ASSERT_NE(type, nullptr);
    if (row.size > 0) {
      EXPECT_EQ(host::propertiesSize(type), row.size);
    }
    if (row.size < 0) {
      EXPECT_LE(host::propertiesSize(type), -row.size);
    }
  }
}

// Walks superStruct from each type's direct parent and compares names in order. The listed chain
// only has to be a prefix, so ancestors past the last listed name are not checked.
TEST_F(GameLayout, SuperChainsRunFromTheGameClassesToTheEngineBases) {
  struct Row {
    std::string path;
    std::vector<std::string> chain; // super names, nearest first
  };
  const std::vector<Row> rows = {
      {gamePath("yVoxelStaticMeshComponent"),
       {"StaticMeshComponent", "MeshComponent", "PrimitiveComponent", "SceneComponent"}},
      {gamePath("yVoxelBuilding"), {"Actor"}},
      {gamePath("yCPropBase"), {"yCDestructionBase", "Actor"}},
      {enginePath("ParticleSystemComponent"), {"PrimitiveComponent", "SceneComponent"}},
      {enginePath("StaticMeshActor"), {"Actor"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Starts at the parent, not at the type itself, so the first expected name is the nearest
    // super. The assertion inside the loop stops the test when the chain ends before the list
    // does.
    const host::Struct* s = host::superStruct(structAt(row.path));
    for (const std::string& expected : row.chain) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(host::objectNameText(s), expected);
      s = host::superStruct(s);
    }
  }
}

// For each listed property, checks its total size (element size times array dimension), the byte
// it occupies, whether it is a bool, and that each bool fills a whole byte.
TEST_F(GameLayout, PropertiesSitAtTheAnalysedOffsetsWithWholeByteBools) {
  struct Row {
    std::string owner;
    const char* name;
    std::int32_t size;
    // -1 skips only the offset check, for engine properties whose place is not pinned here. Size
    // and bool-ness are still compared.
    std::int32_t offset; // -1: anywhere
    bool isBool;
  };
  const std::vector<Row> rows = {
      {gamePath("yVoxelBuilding"), "ID", 4, 1696, false},
      {gamePath("yVoxelBuilding"), "Part_Destruction_Delay", 4, 1700, false},
      {gamePath("yVoxelBuilding"), "VFX_Part_Destruction", 8, 1736, false},
      {gamePath("yVoxelBuilding"), "VFX_Part_Destruction_Center", 8, 1744, false},
      {gamePath("yVoxelBuilding"), "DefaultPartColor", 4, 1768, false},
      {gamePath("yVoxelBuilding"), "PartInfoArray", 16, 1776, false},
      {gamePath("yVoxelBuilding"), "DestructionRate", 4, 1796, false},
      {gamePath("yVoxelBuilding"), "MeshPart", 16, 1960, false},
      {gamePath("yVoxelBuilding"), "DefenceTarget", 1, 1792, true},
      {gamePath("yVoxelBuilding"), "IsDestruction", 1, 2036, true},
      {gamePath("yVoxelBuilding"), "RootBroken", 1, 2070, true},
      {gamePath("yVoxelStaticMeshComponent"), "IsPermanent", 1, 1144, true},
      {gamePath("yVoxelStaticMeshComponent"), "IsStrikeDestruction", 1, 1145, true},
      {gamePath("yVoxelStaticMeshComponent"), "IsForceRemove", 1, 1146, true},
      {gamePath("yVoxelStaticMeshComponent"), "IsRootMesh", 1, 1156, true},
      {gamePath("yVoxelStaticMeshComponent"), "IsBaseMesh", 1, 1157, true},
      {gamePath("yVoxelStaticMeshComponent"), "ReductionLv", 4, 1148, false},
      {gamePath("yVoxelStaticMeshComponent"), "health", 4, 1152, false},
      {gamePath("yVoxelStaticMeshComponent"), "ColorID", 4, 1160, false},
      {gamePath("yCDestructionBase"), "m_sID", 4, 584, false},
      {gamePath("yCPropBase"), "m_sID", 4, 584, false},
      {gamePath("yBuildingParam"), "fHitPoints", 4, 8, false},
      {gamePath("yBuildingParam"), "fInvincibleDamageThreshold", 4, 16, false},
      {gamePath("yBuildingParam"), "fDestructionRate", 4, 28, false},
      {gamePath("yStDestructionParam"), "fHitPoints", 4, 8, false},
      {gamePath("yStDestructionParam"), "fImpulseRate", 4, 16, false},
      {gamePath("yStDestructionParam"), "fImpulseAtLocationRate", 4, 20, false},
      {gamePath("yStDestructionCommonParam"), "FallEndTime", 4, 8, false},
      {gamePath("yStDestructionCommonParam"), "Reduction_NoRenderd", 4, 12, false},
      {gamePath("yStDestructionCommonParam"), "Reduction_FirstShot", 4, 16, false},
      {gamePath("yStDestructionCommonParam"), "Reduction_Damage", 4, 20, false},
      {enginePath("StaticMeshComponent"), "StaticMesh", 8, -1, false},
      {enginePath("MeshComponent"), "OverrideMaterials", 16, -1, false},
      {enginePath("StaticMeshActor"), "StaticMeshComponent", 8, -1, false},
      {enginePath("DataTable"), "RowStruct", 8, 40, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.owner + "." + row.name);
    const host::Property* p = propertyIn(structAt(row.owner), row.name);
    ASSERT_NE(p, nullptr);
    // Comparing element size times array dimension lets a fixed array match its total byte count,
    // e.g. 16 for PartInfoArray.
    EXPECT_EQ(host::elementSize(p) * host::arrayDim(p), row.size);
    if (row.offset >= 0) {
      // The compared place is offsetOf plus boolByteOffset, so a bool row such as DefenceTarget
      // must come to 1792 in total.
      EXPECT_EQ(host::offsetOf(p) + host::boolByteOffset(p), row.offset);
    }
    EXPECT_EQ(host::isBoolProperty(p), row.isBool);
    if (row.isBool) {
      // A mask of 0xFF means the bool uses its whole byte. The BitFieldIsPermanent variant below
      // reports mask 1 instead, which this check would reject.
      EXPECT_EQ(host::boolFieldMask(p), 0xFF);
    }
  }
}

// The rows the mod compares a private copy with need at least ten small fields after the row base.
TEST_F(GameLayout, RowStructuresHaveTenComparableFields) {
  // Counts fields through the whole super chain, not just the row type's own ones. A field counts
  // when it is 1 to 16 bytes and starts at offset 8 or later, and the bool from that test adds 0
  // or 1.
  for (const char* name : {"yBuildingParam", "yStDestructionParam"}) {
    SCOPED_TRACE(name);
    int comparable = 0;
    host::forEachPropertyInChain(structAt(gamePath(name)), [&](const host::Property* p) {
      std::int32_t size = host::elementSize(p) * host::arrayDim(p);
      // For example, yBuildingParam's fHitPoints (4 bytes at 8) counts, while a field at offset 0
      // or one larger than 16 bytes does not.
      comparable += size >= 1 && size <= 16 && host::offsetOf(p) >= 8;
    });
    EXPECT_GE(comparable, 10);
  }
}

// The defaulted operator== lets a whole parameter list be checked with one EXPECT_EQ. The
// operator<< below makes gtest print a failing list readably.
struct Param {
  std::string name;
  std::int32_t size;
  std::int32_t offset;
  bool operator==(const Param&) const = default;
};

// Prints a parameter as name:size@offset, e.g. Damage:4@0.
std::ostream& operator<<(std::ostream& os, const Param& p) { return os << p.name << ":" << p.size << "@" << p.offset; }

// onDefaultObject marks functions whose owning class must also have a default object, which the
// function test checks.
struct FunctionRow {
  std::string owner;
  std::string name;
  std::vector<Param> params; // "ReturnValue" last when there is one
  std::int32_t parmsSize;
  bool onDefaultObject;
};

// Parameter offsets follow natural alignment (8 at most): vectors at 4, names, objects,
// transforms, colours and hit results at 8.
const std::vector<FunctionRow>& functionTable() {
  // A function-local static, built once on first call and shared by later calls. In DamagePart,
  // HitResult moves up to 8 and ReturnValue lands at 8+136=144; the parms size 152 is 145 rounded
  // up to 8, while DestroyAllWithEffect, with one byte-sized parameter, stays at 1.
  static const std::vector<FunctionRow> rows = {
      {gamePath("yVoxelBuilding"), "DamagePart", {{"Damage", 4, 0}, {"HitResult", 136, 8}, {"ReturnValue", 1, 144}}, 152, false},
      {gamePath("yVoxelBuilding"), "DestroyAllWithEffect", {{"use_effect", 1, 0}}, 1, false},
      {gamePath("yVoxelBuilding"), "Setup", {}, 0, false},
      {enginePath("GameplayStatics"), "MakeHitResult",
       {{"bBlockingHit", 1, 0}, {"bInitialOverlap", 1, 1}, {"Time", 4, 4}, {"Distance", 4, 8}, {"Location", 12, 12},
        {"ImpactPoint", 12, 24}, {"Normal", 12, 36}, {"ImpactNormal", 12, 48}, {"PhysMat", 8, 64},
        {"HitActor", 8, 72}, {"HitComponent", 8, 80}, {"HitBoneName", 8, 88}, {"HitItem", 4, 96},
        {"FaceIndex", 4, 100}, {"TraceStart", 12, 104}, {"TraceEnd", 12, 116}, {"ReturnValue", 136, 128}},
       264, true},
      {enginePath("KismetSystemLibrary"), "GetComponentBounds",
       {{"Component", 8, 0}, {"Origin", 12, 8}, {"BoxExtent", 12, 20}, {"SphereRadius", 4, 32}}, 40, true},
      {enginePath("KismetSystemLibrary"), "IsStandalone", {{"WorldContextObject", 8, 0}, {"ReturnValue", 1, 8}}, 16, true},
      {enginePath("KismetSystemLibrary"), "IsServer", {{"WorldContextObject", 8, 0}, {"ReturnValue", 1, 8}}, 16, true},
      {enginePath("GameplayStatics"), "SpawnEmitterAtLocation",
       {{"WorldContextObject", 8, 0}, {"EmitterTemplate", 8, 8}, {"Location", 12, 16}, {"Rotation", 12, 28},
        {"Scale", 12, 40}, {"bAutoDestroy", 1, 52}, {"PoolingMethod", 1, 53}, {"bAutoActivateSystem", 1, 54},
        {"ReturnValue", 8, 56}},
       64, true},
      {enginePath("ParticleSystemComponent"), "SetColorParameter", {{"ParameterName", 8, 0}, {"Param", 16, 8}}, 24, false},
      {enginePath("GameplayStatics"), "BeginDeferredActorSpawnFromClass",
       {{"WorldContextObject", 8, 0}, {"ActorClass", 8, 8}, {"SpawnTransform", 48, 16},
        {"CollisionHandlingOverride", 1, 64}, {"Owner", 8, 72}, {"ReturnValue", 8, 80}},
       88, true},
      {enginePath("GameplayStatics"), "FinishSpawningActor",
       {{"Actor", 8, 0}, {"SpawnTransform", 48, 8}, {"ReturnValue", 8, 56}}, 64, true},
      {enginePath("StaticMeshComponent"), "SetStaticMesh", {{"NewMesh", 8, 0}, {"ReturnValue", 1, 8}}, 16, false},
      {enginePath("PrimitiveComponent"), "SetMaterial", {{"ElementIndex", 4, 0}, {"Material", 8, 8}}, 16, false},
      {enginePath("SceneComponent"), "SetMobility", {{"NewMobility", 1, 0}}, 1, false},
      {enginePath("PrimitiveComponent"), "SetCollisionProfileName", {{"InCollisionProfileName", 8, 0}}, 8, false},
      {enginePath("PrimitiveComponent"), "SetCollisionResponseToChannel", {{"Channel", 1, 0}, {"NewResponse", 1, 1}}, 2, false},
      {enginePath("PrimitiveComponent"), "SetSimulatePhysics", {{"bSimulate", 1, 0}}, 1, false},
      {enginePath("PrimitiveComponent"), "AddImpulse", {{"Impulse", 12, 0}, {"BoneName", 8, 16}, {"bVelChange", 1, 24}}, 32, false},
      {enginePath("PrimitiveComponent"), "AddAngularImpulseInDegrees",
       {{"Impulse", 12, 0}, {"BoneName", 8, 16}, {"bVelChange", 1, 24}}, 32, false},
      {enginePath("PrimitiveComponent"), "SetCollisionEnabled", {{"NewType", 1, 0}}, 1, false},
      {enginePath("SceneComponent"), "SetVisibility", {{"bNewVisibility", 1, 0}, {"bPropagateToChildren", 1, 1}}, 2, false},
      {enginePath("SceneComponent"), "K2_GetComponentToWorld", {{"ReturnValue", 48, 0}}, 48, false},
      {enginePath("Actor"), "SetLifeSpan", {{"InLifespan", 4, 0}}, 4, false},
      {enginePath("Actor"), "K2_DestroyActor", {}, 0, false},
      {enginePath("GameplayStatics"), "GetPlayerCameraManager",
       {{"WorldContextObject", 8, 0}, {"PlayerIndex", 4, 8}, {"ReturnValue", 8, 16}}, 24, true},
      {enginePath("PlayerCameraManager"), "GetCameraLocation", {{"ReturnValue", 12, 0}}, 12, false},
      {enginePath("PlayerCameraManager"), "GetCameraRotation", {{"ReturnValue", 12, 0}}, 12, false},
      {enginePath("PlayerCameraManager"), "GetFOVAngle", {{"ReturnValue", 4, 0}}, 4, false},
      {enginePath("GameplayStatics"), "GetTimeSeconds", {{"WorldContextObject", 8, 0}, {"ReturnValue", 4, 8}}, 16, true},
  };
  return rows;
}

TEST_F(GameLayout, FunctionsHaveExactlyTheListedParametersOnTheNamedClass) {
  // Pins the row count, so a row dropped from or added to the table is noticed.
  ASSERT_EQ(functionTable().size(), 29u); // the 28 bound ones and Setup
  for (const FunctionRow& row : functionTable()) {
    SCOPED_TRACE(row.owner + "::" + row.name);
    host::Class* owner = classAt(row.owner);
    ASSERT_NE(owner, nullptr);
    host::Function* f = nullptr;
    // The last function with a matching name wins. The failure message below is worded on the
    // basis that inherited functions are not visited here.
    host::forEachFunction(owner, [&](host::Function* fn) {
      if (host::objectNameText(fn) == row.name)
        f = fn;
    });
    ASSERT_NE(f, nullptr) << "not declared on the class itself";
    std::vector<Param> params;
    // Parameters are collected in visiting order and compared as one list, so names, sizes,
    // offsets and order all have to match, including ReturnValue coming last.
    host::forEachProperty(f, [&](const host::Property* p) {
      params.push_back({host::propertyNameText(p), host::elementSize(p) * host::arrayDim(p), host::offsetOf(p)});
    });
    EXPECT_EQ(params, row.params);
    EXPECT_EQ(host::parmsSize(f), row.parmsSize);
    // Every listed function needs a native entry. Rows marked onDefaultObject also need the
    // owner's default object.
    EXPECT_NE(host::nativeCodeAddress(f), nullptr);
    if (row.onDefaultObject) {
      EXPECT_NE(host::classDefaultObject(owner), nullptr);
    }
  }
}

// Checks that the default objects of the three game classes, and freshly spawned objects, carry
// the interface table the image gives for their class. It also checks that the two building
// functions resolve to the image's native entries.
TEST_F(GameLayout, GameObjectsRunTheImageTablesAndNatives) {
  struct Row {
    const char* name;
    sg::ImageClass table;
  };
  for (Row row : {Row{"yVoxelBuilding", sg::ImageClass::Building}, Row{"yCDestructionBase", sg::ImageClass::DestructionBase},
                  Row{"yCPropBase", sg::ImageClass::Prop}}) {
    SCOPED_TRACE(row.name);
    host::Object* cdo = host::classDefaultObject(classAt(gamePath(row.name)));
    ASSERT_NE(cdo, nullptr);
    // The interfaceTable reached through toSim is compared by pointer with the image's table for
    // the row's class.
    EXPECT_EQ(toSim(cdo)->interfaceTable, world->image().interfaceTable(row.table));
  }
  // The building is spawned with a single chunk box, and the prop with default settings.
  se::Object* building = world->spawnBuilding({.chunks = {{.box = {{0, 0, 100}, {100, 100, 100}}}}});
  se::Object* prop = world->spawnProp({});
  EXPECT_EQ(building->interfaceTable, world->image().interfaceTable(sg::ImageClass::Building));
  EXPECT_EQ(prop->interfaceTable, world->image().interfaceTable(sg::ImageClass::Prop));

  host::Class* buildingClass = classAt(gamePath("yVoxelBuilding"));
  EXPECT_EQ(host::nativeCodeAddress(functionIn(buildingClass, "DamagePart")),
            world->image().nativeEntry(sg::NativeFunction::DamagePart));
  EXPECT_EQ(host::nativeCodeAddress(functionIn(buildingClass, "DestroyAllWithEffect")),
            world->image().nativeEntry(sg::NativeFunction::DestroyAllWithEffect));
  // The live world's image is the installed game image, the one the host seam reports.
  EXPECT_EQ(sg::installedGameImage(), &world->image());
}

TEST_F(GameLayout, EveryClassHasItsDefaultObject) {
  // Every class in the world's layout, engine classes included, must resolve by package plus name
  // and have a default object.
  for (const sg::ClassEntry& entry : world->layout().classes) {
    SCOPED_TRACE(std::string(entry.decl.name));
    host::Class* c = classAt(std::string(entry.decl.package) + "." + std::string(entry.decl.name));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(host::classDefaultObject(c), nullptr);
  }
}

// ---- Variants --------------------------------------------------------------------------------

// Everything a reader of the layout can see, keyed by what it belongs to.
std::map<std::string, std::string> describe(const sg::GameWorld& world) {
  // Flattens a world into one string per class size, property and function, so two worlds can be
  // compared key by key without knowing in advance which part changed.
  std::map<std::string, std::string> out;
  for (const sg::ClassEntry& entry : world.layout().classes) {
    std::string path = std::string(entry.decl.package) + "." + std::string(entry.decl.name);
    // A class that does not resolve is skipped, so its keys are simply absent from the
    // description.
    host::Class* c = classAt(path);
    if (c == nullptr)
      continue;
    out[path] = "size " + std::to_string(host::propertiesSize(c));
    host::forEachProperty(c, [&](const host::Property* p) {
      // The property text packs offset, bool byte, element size and mask, e.g. "1144+0 x1 mask 1",
      // so a change to any of them changes the string.
      out[path + "." + host::propertyNameText(p)] =
          std::to_string(host::offsetOf(p)) + "+" + std::to_string(host::boolByteOffset(p)) + " x" +
          std::to_string(host::elementSize(p)) + " mask " + std::to_string(host::boolFieldMask(p));
    });
    host::forEachFunction(c, [&](host::Function* f) {
      // The function text holds the parms size and then each parameter as name@offset in visiting
      // order. Parameter sizes are not part of it.
      std::string text = "parms " + std::to_string(host::parmsSize(f));
      host::forEachProperty(f, [&](const host::Property* p) {
        text += " " + host::propertyNameText(p) + "@" + std::to_string(host::offsetOf(p));
      });
      out[path + "::" + host::objectNameText(f)] = text;
    });
  }
  return out;
}

// Returns the keys of a that are missing from b or hold a different value, followed by the keys
// found only in b. A changed key appears once, and identical maps give an empty list.
std::vector<std::string> differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : a)
    if (auto it = b.find(key); it == b.end() || it->second != value)
      keys.push_back(key);
  for (const auto& [key, value] : b)
    if (!a.contains(key))
      keys.push_back(key);
  return keys;
}

// Builds the reference description from an unaltered world. For each variant it then checks that
// exactly one key differs and that it either holds the expected text or is gone.
TEST(GameLayoutVariants, EachChangesExactlyWhatItSays) {
  std::map<std::string, std::string> analysed;
  {
    // The inner scope destroys the reference world before the loop creates the next one, because
    // only one world may live at a time.
    auto world = makeWorld();
    analysed = describe(*world);
  }
  struct Row {
    sg::LayoutVariant variant;
    std::string changed;
    std::string expected; // empty: gone
  };
  // Each row names one variant, the single key it should alter, and that key's new text.
  const std::vector<Row> rows = {
      {sg::LayoutVariant::BuildingOf2168Bytes, gamePath("yVoxelBuilding"), "size 2168"},
      {sg::LayoutVariant::BitFieldIsPermanent, gamePath("yVoxelStaticMeshComponent.IsPermanent"), "1144+0 x1 mask 1"},
      {sg::LayoutVariant::NoAddImpulse, enginePath("PrimitiveComponent::AddImpulse"), ""},
      {sg::LayoutVariant::NoMakeHitResult, enginePath("GameplayStatics::MakeHitResult"), ""},
      {sg::LayoutVariant::OversizedColorParameter, enginePath("ParticleSystemComponent::SetColorParameter"),
       "parms 520 ParameterName@0 Param@8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(sg::layoutVariantName(row.variant));
    // This world is destroyed at the end of each iteration, before the next iteration creates its
    // own.
    auto world = makeWorld({.variant = row.variant});
    std::map<std::string, std::string> seen = describe(*world);
    // A variant may touch only its named key. For example, BuildingOf2168Bytes changes
    // yVoxelBuilding's size entry and none of its property offsets.
    EXPECT_EQ(differences(analysed, seen), std::vector<std::string>{row.changed});
    if (row.expected.empty()) {
      EXPECT_FALSE(seen.contains(row.changed));
    } else {
      EXPECT_EQ(seen[row.changed], row.expected);
    }
  }
}

// alterLayout resizes yVoxelStaticMeshComponent to 1100 bytes, and then the world cannot be
// created. create must return null, name the class in why, and leave no current world behind.
TEST(GameLayoutVariants, AnAlteredTableThatCannotBeDeclaredLeavesNothingBehind) {
  std::string why;
  auto broken = sg::GameWorld::create(
      {.alterLayout = [](sg::GameLayout& l) { sg::resizeClass(l, "yVoxelStaticMeshComponent", 1100); }}, &why);
  // A failed create hands back no world at all, not a partly built one.
  EXPECT_EQ(broken, nullptr);
  EXPECT_NE(why.find("yVoxelStaticMeshComponent"), std::string::npos) << why;
  EXPECT_EQ(sg::GameWorld::current(), nullptr);
  // The classes declared before the failing one moved aside: a sound world follows.
  EXPECT_NE(makeWorld(), nullptr);
}

// A second create while one world lives fails with a fixed message and leaves the first world
// current. Resetting the first world then removes its classes and uninstalls the game image.
TEST(GameLayoutVariants, OneWorldAtATime) {
  auto first = makeWorld();
  std::string why;
  EXPECT_EQ(sg::GameWorld::create({}, &why), nullptr);
  EXPECT_EQ(why, "another game world lives");
  EXPECT_EQ(sg::GameWorld::current(), first.get());
  // A class can be found by path only while the world that declared it lives.
  EXPECT_NE(classAt(gamePath("yVoxelBuilding")), nullptr);
  first.reset();
  EXPECT_EQ(classAt(gamePath("yVoxelBuilding")), nullptr);
  EXPECT_EQ(sg::installedGameImage(), nullptr);
}

} // namespace
} // namespace gameworldtest
