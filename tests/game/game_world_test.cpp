// Buildings, props and actors of the game world as readers of raw object memory and callers of
// the reflected functions find them.

#include "sim/engine/hooks.h"
#include "sim/game/game_natives.h"
#include "tests/game/world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gameworldtest {
namespace {

using sg::Vec3;

// Calls a function the way the mod's binding does: zeroed 512-byte block, arguments at their
// offsets, the class default object for library functions.
struct Call {
  // Resolved at construction by name, searching the class and then its supers; the function's
  // parameter properties give every offset used below.
  host::Function* function;
  // Holds the arguments and, after the call, the results and return value in one buffer. Because
  // it starts zeroed, every parameter not set by arg() goes in as zero bytes, and a result the
  // function leaves unwritten reads back as zero.
  alignas(16) std::uint8_t block[512] = {};

  Call(const char* classPath, const char* name) : function(functionIn(classAt(classPath), name)) {}
  template <class T>
  Call& arg(const char* name, const T& value) {
    // Copies sizeof value raw bytes, so T must match the property's size: an int literal such as 2
    // fills four bytes. Returns the call so arguments chain.
    std::memcpy(block + offsetOf(name), &value, sizeof value);
    return *this;
  }
  template <class T>
  T result(const char* name) const {
    // Reads from the same block the call wrote into, so it only means something after on() or
    // onDefault().
    return at<T>(block, offsetOf(name));
  }
  // Looks the property up by name on every use, among the function's properties and those of its
  // chain.
  std::int32_t offsetOf(const char* name) const { return host::offsetOf(propertyIn(function, name)); }
  // Runs the function on the given object and returns what host::processEvent reports.
  bool on(se::Object* target) { return host::processEvent(toHost(target), function, block); }
  bool onDefault() {
    // The function's outer is the class that declares it, so library functions such as
    // GetComponentBounds run on that class's default object.
    return host::processEvent(host::classDefaultObject(static_cast<host::Class*>(host::outerOf(function))), function,
                              block);
  }
};

constexpr const char* kKismet = "/Script/Engine.KismetSystemLibrary";
constexpr const char* kStatics = "/Script/Engine.GameplayStatics";
// The building class, whose DamagePart, DestroyAllWithEffect and Setup are called below; teardown
// checks that this path goes away with the world and comes back with the next one.
constexpr const char* kBuilding = "/Script/Bro_00.yVoxelBuilding";

class GameWorldObjects : public ::testing::Test {
protected:
  // A fresh world for each test; makeWorld throws if it cannot be made, which fails the test
  // before its body runs.
  std::unique_ptr<sg::GameWorld> world = makeWorld();

  // Three chunks of a small house: a floor slab and two walls, one permanent.
  std::vector<sg::ChunkDesc> house() {
    // Boxes are centre then extent, so the floor spans x from -500 to 500 and the walls stand at x
    // = ±480 with a half-thickness of 20. The first test indexes chunks in the order listed here.
    return {{.box = {{0, 0, 25}, {500, 400, 25}}, .baseMesh = true},
            {.box = {{-480, 0, 200}, {20, 400, 150}}, .permanent = true, .reductionLv = 2, .colorId = 4},
            {.box = {{480, 0, 200}, {20, 400, 150}}, .forceRemove = true}};
  }
};

TEST_F(GameWorldObjects, ChunkBoxesComeBackThroughGetComponentBounds) {
  std::vector<sg::ChunkDesc> chunks = house();
  se::Object* building = world->spawnBuilding({.id = 3, .chunks = chunks});
  ASSERT_NE(building, nullptr);
  std::vector<se::Object*> parts = world->chunksOf(building);
  ASSERT_EQ(parts.size(), chunks.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(host::isA(toHost(parts[i]), classAt("/Script/Bro_00.yVoxelStaticMeshComponent")));
    // Each chunk's outer is the building actor itself.
    EXPECT_EQ(toSim(host::outerOf(toHost(parts[i]))), building);
    Call bounds(kKismet, "GetComponentBounds");
    // Bounds are asked of the library's default object with the chunk as the argument, and they
    // must give back exactly the box the chunk was made with.
    ASSERT_TRUE(bounds.arg("Component", parts[i]).onDefault());
    EXPECT_EQ(bounds.result<Vec3>("Origin"), chunks[i].box.center);
    EXPECT_EQ(bounds.result<Vec3>("BoxExtent"), chunks[i].box.extent);
    EXPECT_GT(bounds.result<float>("SphereRadius"), 0);
  }
  // The MeshPart array as raw memory: element pointer, count, capacity.
  auto mesh = at<sg::ScriptArray>(building, 1960);
  EXPECT_EQ(mesh.num, 3);
  // Elements are 8-byte pointers, so byte 8 of the array data is element 1, which must be the
  // second chunk, the permanent wall.
  EXPECT_EQ(at<se::Object*>(mesh.data, 8), parts[1]);

  Call none(kKismet, "GetComponentBounds");
  ASSERT_TRUE(none.arg("Component", building).onDefault()) << "an actor is no component";
  // The call succeeds for a non-component, and the extent it reports is zero.
  EXPECT_EQ(none.result<Vec3>("BoxExtent"), Vec3{});
}

TEST_F(GameWorldObjects, ChunkFlagsAndFixedPlacesHoldWhatTheBuildingWasMadeWith) {
  // Id 120 picks the building table row whose hit points show up on chunk 1 below.
  se::Object* building = world->spawnBuilding({.id = 120, .chunks = house(), .defenceTarget = true});
  std::vector<se::Object*> parts = world->chunksOf(building);
  struct Row {
    int chunk;
    std::int32_t offset;
    std::uint8_t value;
  };
  // Each row is a chunk index, a byte offset in that chunk and the byte expected there. Offset
  // 1144 is read on two chunks and must be 0 on the floor but 1 on the permanent wall.
  for (Row r : {Row{0, 1144, 0}, Row{1, 1144, 1}, Row{2, 1146, 1}, Row{0, 1157, 1}, Row{0, 1145, 1}, Row{1, 1164, 0}}) {
    SCOPED_TRACE(std::to_string(r.chunk) + "@" + std::to_string(r.offset));
    EXPECT_EQ(at<std::uint8_t>(parts[r.chunk], r.offset), r.value);
  }
  // The 2 and 4 expected here equal the reductionLv and colorId that chunk 1 was made with in
  // house().
  EXPECT_EQ(at<std::int32_t>(parts[1], 1148), 2);
  EXPECT_EQ(at<std::int32_t>(parts[1], 1160), 4);
  EXPECT_EQ(at<float>(parts[1], 1152), 10000.0f) << "row 120 gives 10000 hit points";
  // The building keeps the id it was spawned with, 120.
  EXPECT_EQ(at<std::int32_t>(building, 1696), 120);
  EXPECT_EQ(at<float>(building, 1700), 0.2f);
  EXPECT_EQ(at<std::uint8_t>(building, 1792), 1);
  EXPECT_EQ(at<float>(building, 2056), 10.0f) << "debris lifetime of common row 1";
  // The building holds a pointer to the very object that world->partEffect() returns.
  EXPECT_EQ(at<se::Object*>(building, 1736), world->partEffect());
}

TEST_F(GameWorldObjects, BuildingsAndPropsKeepTheirOwnCopiesOfTheirRows) {
  struct Row {
    std::int32_t id;
    const char* expectedRow;
  };
  // Id 77 has a row of its own, while 9999 is expected to take row "1", so an id without a row
  // falls back to that row.
  for (Row r : {Row{77, "77"}, Row{9999, "1"}}) {
    SCOPED_TRACE(r.id);
    se::Object* building = world->spawnBuilding({.id = r.id, .chunks = house()});
    const std::uint8_t* row = world->tables().findRow(sg::TableId::BuildingParam, r.expectedRow);
    // Compares 136 bytes of the building's copy at 1816 against the row, starting 8 bytes into
    // each, so the first 8 bytes of both are left out.
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(static_cast<void*>(building)) + 1816 + 8, row + 8, 136), 0);
    EXPECT_EQ(at<float>(building, 1796), at<float>(row, 28)) << "the actor's collapse rate comes from the row";
  }
  se::Object* prop = world->spawnProp({.id = 70});
  const std::uint8_t* row = world->tables().findRow(sg::TableId::DestructionParam, "70");
  // The prop's copy of its destruction row starts at 648 and is compared over 104 bytes, again
  // starting 8 bytes in.
  EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(static_cast<void*>(prop)) + 648 + 8, row + 8, 104), 0);
  EXPECT_EQ(at<float>(prop, 1580), at<float>(row, 8));
  // The prop keeps its id, 70.
  EXPECT_EQ(at<std::int32_t>(prop, 584), 70);
}

TEST_F(GameWorldObjects, GameModeAndOtherActorsTickThroughProcessEvent) {
  // Static because the callback below is a lambda without captures, registered with a null
  // context, so it can only reach shared storage. It is cleared first because a static survives
  // from an earlier run of this test in the same process.
  static std::vector<std::string> ticked;
  ticked.clear();
  ASSERT_TRUE(host::registerProcessEventPostCallback(
      [](void*, host::Object* context, host::Function* f, void*) {
        // Records the class name of each object that receives ReceiveTick, but only while a world
        // is current, so calls made outside a world are not counted.
        if (sg::GameWorld::current() != nullptr && host::objectNameText(f) == "ReceiveTick")
          ticked.push_back(host::objectNameText(host::classOf(context)));
      },
      nullptr));
  se::Object* mode = world->spawnGameMode();
  // A second spawnGameMode gives back the same object instead of making a second game mode.
  EXPECT_EQ(world->spawnGameMode(), mode);
  se::Object* ambient = world->spawnActor(world->classes().ambientActor);
  // ReceiveTick is looked up once on the actor base class and then dispatched on both objects.
  host::Function* tick = functionIn(toHost(world->classes().actor), "ReceiveTick");
  float delta = 1.0f / 60;
  // The address of a lone float serves as the parameter block and carries a frame time of 1/60.
  ASSERT_TRUE(host::processEvent(toHost(mode), tick, &delta));
  ASSERT_TRUE(host::processEvent(toHost(ambient), tick, &delta));
  // There is exactly one record per tick, in call order: the game mode first, then the ambient
  // actor.
  ASSERT_EQ(ticked.size(), 2u);
  EXPECT_NE(ticked[0].find("BroGameMain"), std::string::npos);
  EXPECT_NE(ticked[1].find("_AC_"), std::string::npos);
  EXPECT_EQ(world->spawnActor(world->classes().chunk), nullptr) << "a component is no actor";
}

TEST_F(GameWorldObjects, WorldFunctionsAnswerFromTheWorld) {
  world->setTimeSeconds(12.5f);
  Call time(kStatics, "GetTimeSeconds");
  ASSERT_TRUE(time.onDefault());
  EXPECT_EQ(time.result<float>("ReturnValue"), 12.5f);

  // Location (1, 2, 3) and the field of view of 75 are read back below; the middle vector is not
  // checked.
  world->setCamera({1, 2, 3}, {10, 20, 0}, 75);
  Call camera(kStatics, "GetPlayerCameraManager");
  ASSERT_TRUE(camera.onDefault());
  se::Object* manager = camera.result<se::Object*>("ReturnValue");
  // The manager returned is the world's own camera manager object.
  ASSERT_EQ(manager, world->cameraManager());
  Call location("/Script/Engine.PlayerCameraManager", "GetCameraLocation");
  Call fov("/Script/Engine.PlayerCameraManager", "GetFOVAngle");
  ASSERT_TRUE(location.on(manager) && fov.on(manager));
  EXPECT_EQ(location.result<Vec3>("ReturnValue"), (Vec3{1, 2, 3}));
  EXPECT_EQ(fov.result<float>("ReturnValue"), 75.0f);

  struct Row {
    sg::NetMode mode;
    bool standalone, server;
  };
  // IsStandalone is true only for Standalone; IsServer is true for Standalone and ListenServer and
  // false for Client.
  for (Row r : {Row{sg::NetMode::Standalone, true, true}, Row{sg::NetMode::ListenServer, false, true},
                Row{sg::NetMode::Client, false, false}}) {
    world->setNetMode(r.mode);
    // Fresh calls are made on each pass, so every result is read from a block that started at
    // zero.
    Call standalone(kKismet, "IsStandalone"), server(kKismet, "IsServer");
    ASSERT_TRUE(standalone.onDefault() && server.onDefault());
    EXPECT_EQ(standalone.result<bool>("ReturnValue"), r.standalone);
    EXPECT_EQ(server.result<bool>("ReturnValue"), r.server);
  }
}

TEST_F(GameWorldObjects, DamagePartOnlyEverWritesTheBuildingsOwnChunks) {
  // Both buildings use default options, and only the first one's chunks are hit, apart from the
  // foreign case.
  se::Object* building = world->spawnBuilding({.chunks = house()});
  se::Object* other = world->spawnBuilding({.chunks = house()});
  std::vector<se::Object*> parts = world->chunksOf(building);
  // Builds a hit result through MakeHitResult that names the chunk and this building, copies it
  // into DamagePart's HitResult parameter, and returns DamagePart's answer.
  auto damage = [&](se::Object* component, float amount) {
    Call hit(kStatics, "MakeHitResult");
    // HitActor is always the first building, even when the component belongs to the other one, so
    // the foreign case turns on the component alone.
    hit.arg("bBlockingHit", true).arg("HitComponent", component).arg("HitActor", building).onDefault();
    Call part(kBuilding, "DamagePart");
    part.arg("Damage", amount);
    // Moves the 136-byte hit result struct from MakeHitResult's return value into DamagePart's
    // block.
    std::memcpy(part.block + part.offsetOf("HitResult"), hit.block + hit.offsetOf("ReturnValue"), 136);
    EXPECT_TRUE(part.on(building));
    return part.result<bool>("ReturnValue");
  };
  // A fresh chunk holds 5000, as the foreign chunk shows below, so 1000 damage leaves 4000.
  EXPECT_TRUE(damage(parts[0], 1000));
  EXPECT_EQ(at<float>(parts[0], 1152), 4000.0f);
  // Another 4000 brings it to 0, and the chunk's byte at 1164 turns to 1.
  EXPECT_TRUE(damage(parts[0], 4000));
  EXPECT_EQ(at<std::uint8_t>(parts[0], 1164), 1);
  EXPECT_FALSE(damage(parts[0], 1000)) << "already destroyed";
  EXPECT_FALSE(damage(parts[1], 1000)) << "permanent";
  se::Object* foreign = world->chunksOf(other)[2];
  // A chunk of the other building is refused and keeps its 5000.
  EXPECT_FALSE(damage(foreign, 1000));
  EXPECT_EQ(at<float>(foreign, 1152), 5000.0f);

  // The game's own routines, as the image reaches them.
  world->image().breakApart()(building, 0xFF);
  EXPECT_EQ(at<std::uint8_t>(building, 2070), 1);
  Call collapse(kBuilding, "DestroyAllWithEffect");
  ASSERT_TRUE(collapse.arg("use_effect", true).on(building));
  EXPECT_EQ(at<std::uint8_t>(building, 2036), 1);
  // Setup undoes what the hits and the collapse changed: both building bytes go back to 0, and
  // chunk 0 is undestroyed with its full 5000 again.
  Call setup(kBuilding, "Setup");
  ASSERT_TRUE(setup.on(building));
  EXPECT_EQ(at<std::uint8_t>(building, 2036), 0);
  EXPECT_EQ(at<std::uint8_t>(building, 2070), 0);
  EXPECT_EQ(at<std::uint8_t>(parts[0], 1164), 0);
  EXPECT_EQ(at<float>(parts[0], 1152), 5000.0f);
}

TEST_F(GameWorldObjects, DeferredSpawnMakesAStaticMeshActorWithItsComponent) {
  // Spawning comes in two steps. BeginDeferredActorSpawnFromClass returns the actor, and
  // FinishSpawningActor completes it with the same transform and returns it again.
  Call begin(kStatics, "BeginDeferredActorSpawnFromClass");
  // Only the translation is set; the rest of the transform keeps sg::TransformData's defaults.
  sg::TransformData where;
  where.translation = {100, 200, 300};
  ASSERT_TRUE(begin.arg("ActorClass", world->classes().staticMeshActor).arg("SpawnTransform", where).onDefault());
  se::Object* actor = begin.result<se::Object*>("ReturnValue");
  ASSERT_NE(actor, nullptr);
  Call finish(kStatics, "FinishSpawningActor");
  ASSERT_TRUE(finish.arg("Actor", actor).arg("SpawnTransform", where).onDefault());
  EXPECT_EQ(finish.result<se::Object*>("ReturnValue"), actor);
  // The component is found by reading the actor at the offset of its class's StaticMeshComponent
  // property.
  auto* mesh = at<se::Object*>(actor, host::offsetOf(propertyIn(host::classOf(toHost(actor)), "StaticMeshComponent")));
  ASSERT_NE(mesh, nullptr);
  Call transform("/Script/Engine.SceneComponent", "K2_GetComponentToWorld");
  ASSERT_TRUE(transform.on(mesh));
  EXPECT_EQ(transform.result<sg::TransformData>("ReturnValue").translation, (Vec3{100, 200, 300}));

  Call material("/Script/Engine.PrimitiveComponent", "SetMaterial");
  // After element 2 is set, OverrideMaterials holds three entries, and element 2 sits at byte 16
  // of its data, since pointers take 8 bytes.
  ASSERT_TRUE(material.arg("ElementIndex", 2).arg("Material", world->partEffect()).on(mesh));
  auto materials = at<sg::ScriptArray>(mesh, host::offsetOf(propertyIn(host::classOf(toHost(mesh)), "OverrideMaterials")));
  EXPECT_EQ(materials.num, 3);
  EXPECT_EQ(at<se::Object*>(materials.data, 16), world->partEffect());
}

TEST_F(GameWorldObjects, TeardownTakesEveryObjectAlong) {
  se::Object* building = world->spawnBuilding({.chunks = house()});
  // The slots are taken before teardown so their validity can still be checked once the objects
  // are gone.
  const host::ObjectItem* buildingSlot = host::objectItem(toHost(building));
  const host::ObjectItem* chunkSlot = host::objectItem(toHost(world->chunksOf(building)[0]));
  world->spawnGameMode();
  // Dropping the world must remove its objects, its level and its classes, and leave no current
  // world.
  world.reset();
  EXPECT_FALSE(host::isValid(buildingSlot, true));
  EXPECT_FALSE(host::isValid(chunkSlot, true));
  EXPECT_EQ(host::findObject("/Game/Maps/Town.PersistentLevel"), nullptr);
  EXPECT_EQ(host::findObject(kBuilding), nullptr);
  EXPECT_EQ(sg::GameWorld::current(), nullptr);
  world = makeWorld(); // the next world declares at the same paths
  EXPECT_NE(host::findObject(kBuilding), nullptr);
}

} // namespace
} // namespace gameworldtest
