// The game's own behaviour, with no mod loaded: its destruction (nearest chunk, minimum hit, part
// removal, the collapse and its debris), Setup, props, the engine functions a mod calls
// (spawning, physics, life spans, emitters, the camera) and the game loop that ticks it all.

#include "sim/engine/hooks.h"
#include "sim/game/game_loop.h"
#include "sim/game/game_natives.h"
#include "sim/game/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace se = ::sim::engine;
namespace sg = ::sim::game;
using sg::Vec3;

// Builds a world for the given seed and turns a failed create into an exception carrying the
// reason create wrote, so a fixture's member initialiser fails the test loudly.
std::unique_ptr<sg::GameWorld> makeWorld(std::uint64_t seed = 1) {
  std::string why;
  auto world = sg::GameWorld::create({.seed = seed}, &why);
  if (world == nullptr)
    throw std::runtime_error("the game world was not made: " + why);
  return world;
}

// A reflected function called through ProcessEvent with its arguments at their offsets.
struct Call {
  // Looked up by name on the owner class; arg and result find each parameter's offset through it.
  se::Function* function;
  // The parameter block handed to processEvent, zero-initialised so any parameter not set is zero,
  // and aligned to 16 bytes.
  alignas(16) std::uint8_t block[512] = {};

  Call(const se::Class* owner, std::string_view name) : function(owner->findFunction(name)) {}
  // Copies the raw bytes of value to the named parameter's offset (16 bytes for a float[4]) and
  // returns *this, so calls chain as arg(...).arg(...).on(...).
  template <class T>
  Call& arg(std::string_view name, const T& value) {
    std::memcpy(block + function->findProperty(name)->offset, &value, sizeof value);
    return *this;
  }
  template <class T>
  T result(std::string_view name = "ReturnValue") const {
    return sg::readAt<T>(block, function->findProperty(name)->offset);
  }
  // Returns what processEvent returns; the outputs stay in the block for result to read.
  bool on(se::Object* target) { return se::processEvent(target, function, block); }
  // Calls the function on the default object of the function's owner class, as the gameplay
  // statics calls need.
  bool onDefault() { return on(se::createDefaultObject(function->ownerClass())); }
};

// Remembers which objects were deleted while it is installed.
struct DeletionLog : se::DeleteListener {
  std::set<const se::Object*> deleted;
  // Registers on construction and unregisters on destruction, so only deletions during its scope
  // are recorded.
  DeletionLog() { se::addDeleteListener(this); }
  ~DeletionLog() override { se::removeDeleteListener(this); }
  // Only the address is kept; tests compare deleted objects by address and never dereference them.
  void NotifyUObjectDeleted(const se::Object* object, std::int32_t) override { deleted.insert(object); }
  void OnUObjectArrayShutdown() override {}
};

// A chunk's health is read as a float at a fixed byte offset of the chunk object.
float health(const se::Object* chunk) { return sg::readAt<float>(chunk, 1152); }
// Both flags are single bytes at the offsets named in places; any nonzero byte counts as set.
bool destroyed(const se::Object* chunk) { return sg::readAt<std::uint8_t>(chunk, sg::places::kChunkDestroyed) != 0; }
bool visible(const se::Object* chunk) { return sg::readAt<std::uint8_t>(chunk, sg::places::kVisible) != 0; }

// One world and a loop stepped frame by frame on the test thread, at 60 frames a second.
class GameBehaviour : public ::testing::Test {
protected:
  // A fresh world for each test; the loop is not real time, so game time advances only when the
  // test steps it.
  std::unique_ptr<sg::GameWorld> world = makeWorld();
  sg::GameLoop loop{*world, {.realTime = false}};

  // Seconds become whole frames at 60 a second, rounded to nearest: 0.45 s is 27 frames and 0.1 s
  // is 6.
  void run(float seconds) { loop.step(static_cast<int>(std::lround(seconds * 60))); }
  // Centre of a chunk's box: a strike there has that chunk nearest.
  Vec3 centre(const se::Object* chunk) const { return world->componentBox(chunk).center; }
  // desc arrives by value, so setting its id leaves the caller's copy alone; the id picks the
  // building table row.
  se::Object* building(sg::BuildingDesc desc, std::int32_t id) {
    desc.id = id;
    return world->spawnBuilding(desc);
  }
  bool isDestruction(const se::Object* b) const { return world->getBool(b, world->fields().isDestruction); }
};

// ---- Hits and chunks ---------------------------------------------------------------------------

TEST_F(GameBehaviour, AHitDamagesOnlyTheNearestChunkAndOnlyFromTheMinimumStrength) {
  // Each case gives a table row, a strike's damage and what must be left of the middle chunk.
  struct Case {
    std::int32_t id; // 1: 5000 hit points, minimum 100; 132: 2500 hit points, minimum 5001
    float damage;
    float middleLeft;
    bool middleDestroyed;
  };
  // Row 1: 5000 destroys it exactly, 4999 leaves 1, 100 meets the minimum and leaves 4900, and 99
  // is refused. Row 132: 5000 is under its 5001 minimum so nothing changes, while 5001 destroys
  // all of its 2500.
  const Case cases[] = {{1, 5000, 0, true},     {1, 4999, 1, false},     {1, 100, 4900, false},
                        {1, 99, 5000, false},   {132, 5000, 2500, false}, {132, 5001, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.id) + ", damage " + std::to_string(c.damage));
    // 24 chunks: one lost stays below either row's collapse rate (21 %, 5 %).
    se::Object* b = building(sg::towerShape({0, 0, 0}, 3, 1, 8), c.id);
    std::vector<se::Object*> chunks = world->chunksOf(b);
    // The untouched first chunk's health serves as the full value.
    float full = health(chunks[0]);
    // On the front face of the middle chunk, a little off its centre towards the left one.
    Vec3 impact{-40, -125, 125};
    // The tally is cumulative across cases, so only the difference from before this strike is
    // checked.
    std::uint64_t refused = world->destruction().tally().hitsBelowMinimum;
    world->destruction().strike({.weapon = sg::Weapon::Rocket, .point = impact, .damage = c.damage});
    EXPECT_EQ(health(chunks[1]), c.middleLeft);
    EXPECT_EQ(destroyed(chunks[1]), c.middleDestroyed);
    EXPECT_EQ(health(chunks[0]), full);
    EXPECT_EQ(health(chunks[2]), full);
    // A refused strike leaves the middle chunk at full health and adds exactly one to
    // hitsBelowMinimum; an accepted one adds none.
    EXPECT_EQ(world->destruction().tally().hitsBelowMinimum - refused, c.middleLeft == full ? 1u : 0u);
    // Each case's building is destroyed, so the next one at the same place stands alone.
    se::destroyObject(b);
  }
}

TEST_F(GameBehaviour, ADestroyedChunkGoesAfterTheBuildingsDelayAndIsThenRefused) {
  sg::BuildingDesc desc = sg::towerShape({0, 0, 0}, 4, 4, 2);
  desc.partDestructionDelay = 0.5f;
  se::Object* b = building(desc, 60); // collapses only past 10 % of 32 chunks
  se::Object* hit = world->chunksOf(b)[5];
  // Striking at a chunk's centre makes that chunk the nearest, so it is the one damaged.
  ASSERT_TRUE(world->destruction().hitBuilding(b, centre(hit), 6000));
  EXPECT_TRUE(destroyed(hit)) << "flagged at once";
  // 27 frames is still short of the 0.5 s delay; the next 6 frames bring it to 33 frames, 0.55 s,
  // past it.
  run(0.45f);
  EXPECT_TRUE(visible(hit));
  run(0.1f);
  EXPECT_FALSE(visible(hit));

  // The game will not damage a hidden chunk again, even named directly.
  sg::natives::DamagePartParams p{};
  p.damage = 100;
  p.hitResult.component = hit;
  // With isPermanent cleared and the destroyed byte reset, the chunk being hidden is what remains
  // to refuse the hit.
  world->setBool(hit, world->fields().isPermanent, false);
  *sg::bytesAt(hit, sg::places::kChunkDestroyed) = 0;
  // processEvent succeeding while returnValue stays false means the call ran and the game refused
  // the damage.
  ASSERT_TRUE(se::processEvent(b, b->classPrivate->findFunction("DamagePart"), &p));
  EXPECT_FALSE(p.returnValue);
  EXPECT_EQ(health(hit), 0.0f);
}

// ---- The collapse ----------------------------------------------------------------------------------

// A 5 x 5 x 2 building of row 60 (collapse past 10 %) whose last four chunks are force-removed.
class Collapse : public GameBehaviour {
protected:
  // 5 × 5 × 2 = 50 chunks; the last forceRemoved of them, in the desc's order, are flagged.
  se::Object* fifty(std::int32_t forceRemoved = 4) {
    sg::BuildingDesc desc = sg::towerShape({0, 0, 0}, 5, 5, 2);
    for (std::int32_t i = 0; i < forceRemoved; ++i)
      desc.chunks[desc.chunks.size() - 1 - i].forceRemove = true;
    return building(desc, 60);
  }
  // Hits count chunks in chunksOf order, starting at first, with 5000 damage each at the chunk's
  // centre.
  void breakChunks(se::Object* b, int count, int first = 0) {
    std::vector<se::Object*> chunks = world->chunksOf(b);
    for (int i = first; i < first + count; ++i)
      ASSERT_TRUE(world->destruction().hitBuilding(b, centre(chunks[i]), 5000));
  }
  // Indices of every chunk that is no longer visible, in chunksOf order.
  std::vector<std::size_t> hiddenAfterCollapse(se::Object* b) {
    std::vector<std::size_t> out;
    std::vector<se::Object*> chunks = world->chunksOf(b);
    for (std::size_t i = 0; i < chunks.size(); ++i)
      if (!visible(chunks[i]))
        out.push_back(i);
    return out;
  }
};

TEST_F(Collapse, ComesPastTheBuildingsRateAndLeavesTheTablesShareOfDebris) {
  se::Object* b = fifty();
  // 5 of 50 is exactly 10 %, not past it; the sixth break makes 12 %.
  breakChunks(b, 5);
  EXPECT_FALSE(isDestruction(b)) << "5 of 50 is not more than 10 %";
  breakChunks(b, 1, 5);
  ASSERT_TRUE(isDestruction(b));
  const sg::DestructionTally& t = world->destruction().tally();
  EXPECT_EQ(t.buildingsCollapsed, 1u);
  // 44 chunks were standing: 4 force-removed, then 30 % of the 40 others thinned out.
  EXPECT_EQ(t.debrisRemoved, 4u + 12u);
  // 44 standing less the 16 removed leaves 28 pieces to fall.
  EXPECT_EQ(t.debrisPieces, 28u);
  std::vector<se::Object*> chunks = world->chunksOf(b);
  for (std::size_t i = chunks.size() - 4; i < chunks.size(); ++i)
    EXPECT_FALSE(visible(chunks[i])) << "force-removed chunk " << i;

  // The debris falls to the ground and is gone after the building's own lifetime (10 s).
  float upperBefore = centre(chunks[25 + 5]).z; // a chunk of the upper floor
  // After 3 s every visible piece must rest on or above the ground, within 0.01.
  run(3);
  int falling = 0;
  for (se::Object* c : chunks) {
    if (!visible(c))
      continue;
    ++falling;
    sg::Box box = world->componentBox(c);
    EXPECT_GE(box.center.z - box.extent.z, -0.01f);
  }
  EXPECT_EQ(falling, 28);
  // Chunk 30 may have been among the thinned ones, so its fall is checked only when it is still
  // shown.
  if (visible(chunks[30])) {
    EXPECT_LT(centre(chunks[30]).z, upperBefore);
  }
  // 3 + 7.1 = 10.1 s is past the 10 s lifetime: every chunk is hidden and no physics body remains.
  run(7.1f);
  for (se::Object* c : chunks)
    EXPECT_FALSE(visible(c));
  EXPECT_EQ(world->physics().bodies(), 0u);
}

TEST_F(Collapse, ThinningFollowsTheTableTheCameraAndTheSeed) {
  struct Case {
    const char* what;
    bool damagedFirst;
    bool cameraAway;
    int firstShot, damage, noRender; // the table's row "1"
    std::uint64_t removed;           // of 46 standing chunks (4 force-removed among them)
  };
  // With damage first, 4 broken leave 46 standing, 4 forced and 42 others: 30 % of 42 gives 13 and
  // 15 % gives 6. Without damage, the first-shot share of 50 % of 46 gives 23. Unseen with 100 %
  // removes all 46, and shares of 0 leave only the 4 forced.
  const Case cases[] = {
      {"a seen fall after damage", true, false, 30, 30, 100, 4 + 13},
      {"the first shot's share", false, false, 50, 30, 100, 4 + 23},
      {"an unseen fall", true, true, 30, 30, 100, 46},
      {"an unseen fall with debris kept", true, true, 30, 30, 15, 4 + 6},
      {"all debris kept", true, false, 0, 0, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old world is destroyed before the new one is made, so the two never exist together and
    // tallies and table edits never carry over.
    world = nullptr;
    world = makeWorld();
    sg::DataTables& tables = world->tables();
    tables.setField(sg::TableId::DestructionCommonParam, "1", "Reduction_FirstShot", c.firstShot);
    tables.setField(sg::TableId::DestructionCommonParam, "1", "Reduction_Damage", c.damage);
    tables.setField(sg::TableId::DestructionCommonParam, "1", "Reduction_NoRenderd", c.noRender);
    // The camera is moved away from the building, so its fall goes unseen.
    if (c.cameraAway)
      world->setCamera({0, -3000, 500}, {0, -90, 0}, 90);
    se::Object* b = fifty();
    if (c.damagedFirst)
      breakChunks(b, 4);
    Call collapse(world->classes().building, "DestroyAllWithEffect");
    ASSERT_TRUE(collapse.arg("use_effect", true).on(b));
    EXPECT_EQ(world->destruction().tally().debrisRemoved, c.removed);
    // Pieces are 50 less the chunks broken beforehand less those removed; for the first case 50 −
    // 4 − 17 = 29.
    EXPECT_EQ(world->destruction().tally().debrisPieces, 50 - (c.damagedFirst ? 4 : 0) - c.removed);
  }
}

TEST_F(Collapse, SameSeedThinsTheSameChunks) {
  auto thinned = [&](std::uint64_t seed) {
    world = nullptr;
    world = makeWorld(seed);
    // No forced removals here: 6 broken leave 44 standing, and 30 % of 44 gives the 13 hidden.
    se::Object* b = fifty(0);
    breakChunks(b, 6);
    return hiddenAfterCollapse(b);
  };
  std::vector<std::size_t> first = thinned(11);
  EXPECT_EQ(first.size(), 13u);
  EXPECT_EQ(thinned(11), first);
  // A different seed must pick a different set of chunks.
  EXPECT_NE(thinned(12), first);
}

TEST_F(Collapse, ReductionLevelsCountTheBuildingsComingDownTogether) {
  sg::BuildingDesc desc = sg::shedShape({0, 0, 0});
  for (sg::ChunkDesc& c : desc.chunks)
    c.reductionLv = 2;
  // With a first-shot share of 0, only the chunks' reduction level can remove any debris.
  world->tables().setField(sg::TableId::DestructionCommonParam, "1", "Reduction_FirstShot", 0);
  se::Object* alone = building(desc, 1);
  Call collapse(world->classes().building, "DestroyAllWithEffect");
  ASSERT_TRUE(collapse.arg("use_effect", true).on(alone));
  EXPECT_EQ(world->destruction().tally().debrisRemoved, 0u) << "one building: level 2 stays";
  desc = sg::shedShape({3000, 0, 0});
  for (sg::ChunkDesc& c : desc.chunks)
    c.reductionLv = 2;
  // The second building uses the same row, away at x 3000; reusing the Call keeps use_effect true
  // in its block.
  se::Object* second = building(desc, 1);
  ASSERT_TRUE(collapse.on(second));
  EXPECT_EQ(world->destruction().tally().debrisRemoved, desc.chunks.size()) << "two at once: level 2 goes";
}

TEST_F(Collapse, SetupThroughProcessEventRestoresTheBuilding) {
  // Function-local statics, so the callback is registered once per process however often the test
  // runs, and it records the name of every function that passes through processEvent.
  static std::vector<std::string> seen;
  static const bool registered = se::registerProcessEventPostCallback(
      [](void*, se::Object*, se::Function* f, void*) { seen.push_back(se::objectName(f)); }, nullptr);
  ASSERT_TRUE(registered);
  se::Object* b = fifty();
  std::vector<se::Object*> chunks = world->chunksOf(b);
  std::vector<sg::Box> before;
  for (se::Object* c : chunks)
    before.push_back(world->componentBox(c));
  breakChunks(b, 6);
  run(1);
  ASSERT_TRUE(isDestruction(b));

  seen.clear();
  Call setup(world->classes().building, "Setup");
  ASSERT_TRUE(setup.on(b));
  // Setup must pass through processEvent exactly once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Setup"), 1);
  EXPECT_FALSE(isDestruction(b));
  run(10.5f); // past every removal and debris time the old destruction had set
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_TRUE(visible(chunks[i]) && !destroyed(chunks[i])) << "chunk " << i;
    // Every chunk comes back at 5000 health, with its box where it stood before the hits.
    EXPECT_EQ(health(chunks[i]), 5000.0f);
    EXPECT_EQ(world->componentBox(chunks[i]).center, before[i].center) << "chunk " << i;
  }
  // Restoring the building leaves no physics body behind.
  EXPECT_EQ(world->physics().bodies(), 0u);
}

// ---- Props ---------------------------------------------------------------------------------------

TEST_F(GameBehaviour, APropsHitPointsAndKnockBackComeFromItsOwnCopy) {
  se::Object* plain = world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 0, 0}));
  se::Object* pushed = world->spawnProp(sg::propShape(sg::PropKind::Car, {3000, 0, 0}));
  const se::Struct* row = world->tables().rowStruct(sg::TableId::DestructionParam);
  // The prop holds its own copy of its destruction row at kDestructionParamCopy; adding the
  // field's reflected offset locates fImpulseRate in that copy, so doubling it changes only the
  // pushed car.
  std::int32_t impulse = sg::places::kDestructionParamCopy + row->findProperty("fImpulseRate")->offset;
  sg::writeAt(pushed, impulse, sg::readAt<float>(pushed, impulse) * 2);
  // 90 hit points: a first hit of 50 leaves 40 and the second destroys it.
  ASSERT_EQ(sg::readAt<float>(plain, sg::places::kPropHitPoints), 90.0f);

  auto mesh = [&](se::Object* p) { return sg::readAt<se::Object*>(p, world->fields().rootComponent.offset); };
  for (se::Object* p : {plain, pushed}) {
    Vec3 side = world->componentBox(mesh(p)).center;
    // The hit lands 220 units along −x from the mesh's centre, so the push goes along +x.
    side.x -= 220;
    EXPECT_TRUE(world->destruction().hitProp(p, side, 50));
    EXPECT_EQ(world->physics().body(mesh(p)), nullptr) << "40 hit points left: it stands";
    EXPECT_TRUE(world->destruction().hitProp(p, side, 50));
    EXPECT_FALSE(world->destruction().hitProp(p, side, 50)) << "already destroyed";
  }
  const sg::Body* a = world->physics().body(mesh(plain));
  const sg::Body* b = world->physics().body(mesh(pushed));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_GT(a->velocity.x, 0) << "away from the hit";
  // The doubled impulse rate gives exactly twice the velocity.
  EXPECT_FLOAT_EQ(b->velocity.x, 2 * a->velocity.x);
  EXPECT_EQ(world->destruction().tally().propsDestroyed, 2u);

  // Its life after destruction (5 s in the row) ends it through the engine.
  DeletionLog log;
  // Just past the 5 s the row gives the prop after its destruction.
  run(5.1f);
  EXPECT_TRUE(log.deleted.count(plain) && log.deleted.count(pushed));
}

// ---- Engine functions ------------------------------------------------------------------------------

TEST_F(GameBehaviour, ASpawnedActorFallsLandsAndExpires) {
  const sg::GameClasses& c = world->classes();
  sg::TransformData where;
  where.translation = {0, 0, 1000};
  where.scale = {2, 1, 1};
  Call begin(c.gameplayStatics, "BeginDeferredActorSpawnFromClass");
  // The deferred spawn has not finished yet, so the mesh can be set up before FinishSpawningActor.
  ASSERT_TRUE(begin.arg("ActorClass", c.staticMeshActor).arg("SpawnTransform", where).onDefault());
  auto* actor = begin.result<se::Object*>();
  ASSERT_NE(actor, nullptr);
  auto* mesh = sg::readAt<se::Object*>(actor, world->fields().staticMeshActorComponent.offset);
  // Mobility 2 is set before the mesh and physics, which the engine refuses on a component that is
  // not movable.
  ASSERT_TRUE(Call(c.sceneComponent, "SetMobility").arg("NewMobility", std::uint8_t{2}).on(mesh));
  ASSERT_TRUE(Call(c.staticMeshComponent, "SetStaticMesh").arg("NewMesh", world->chunkMesh()).on(mesh));
  ASSERT_TRUE(Call(c.gameplayStatics, "FinishSpawningActor").arg("Actor", actor).arg("SpawnTransform", where).onDefault());
  // At scale 2 in x the mesh's extent doubles along x only.
  EXPECT_EQ(world->componentBox(mesh).extent, (Vec3{100, 50, 50})) << "the mesh at the transform's scale";
  ASSERT_TRUE(Call(c.primitiveComponent, "SetSimulatePhysics").arg("bSimulate", true).on(mesh));
  // With bVelChange true the impulse is a change in velocity: 300 units a second along x, about 75
  // units in 0.25 s.
  ASSERT_TRUE(Call(c.primitiveComponent, "AddImpulse").arg("Impulse", Vec3{300, 0, 0}).arg("bVelChange", true).on(mesh));
  ASSERT_TRUE(Call(c.primitiveComponent, "AddAngularImpulseInDegrees")
                  .arg("Impulse", Vec3{0, 0, 90})
                  .arg("bVelChange", true)
                  .on(mesh));
  ASSERT_TRUE(Call(c.actor, "SetLifeSpan").arg("InLifespan", 3.0f).on(actor));

  run(0.25f);
  sg::Box box = world->componentBox(mesh);
  EXPECT_LT(box.center.z, 1000 - 25) << "about half g t² down";
  EXPECT_GT(box.center.x, 60);
  EXPECT_NE(sg::readAt<sg::TransformData>(mesh, sg::places::kComponentToWorld).rotation[3], 1.0f) << "turning";

  DeletionLog log;
  // 0.25 + 2.5 = 2.75 s, still short of the 3 s life span; another 0.3 s brings it to 3.05.
  run(2.5f);
  box = world->componentBox(mesh);
  EXPECT_NEAR(box.center.z - box.extent.z, world->physics().groundZ(), 1.0f) << "resting on the ground";
  EXPECT_TRUE(log.deleted.empty());
  run(0.3f);
  EXPECT_TRUE(log.deleted.count(actor) && log.deleted.count(mesh)) << "life span over: destroyed with its component";

  // K2_DestroyActor goes through the engine too: gone at the end of the frame.
  ASSERT_TRUE(begin.onDefault());
  auto* second = begin.result<se::Object*>();
  ASSERT_TRUE(Call(c.actor, "K2_DestroyActor").on(second));
  // K2_DestroyActor only marks the actor; the deletion comes with the next frame.
  EXPECT_TRUE(se::isPendingKill(second));
  loop.step();
  EXPECT_TRUE(log.deleted.count(second));
}

// A spawned, movable mesh of the chunk mesh at `at`, finished and simulating unless told otherwise.
struct SpawnedMesh {
  se::Object* actor = nullptr;
  se::Object* mesh = nullptr;
};

class GamePhysicsRules : public GameBehaviour {
public:
  // begin stores at in the shared transform that finish also passes, so finish uses the
  // translation of the last begin.
  SpawnedMesh begin(Vec3 at) {
    const sg::GameClasses& c = world->classes();
    where.translation = at;
    Call spawn(c.gameplayStatics, "BeginDeferredActorSpawnFromClass");
    EXPECT_TRUE(spawn.arg("ActorClass", c.staticMeshActor).arg("SpawnTransform", where).onDefault());
    // Aggregate initialisation sets only actor; the mesh is read from the actor's component field
    // next.
    SpawnedMesh s{spawn.result<se::Object*>()};
    s.mesh = sg::readAt<se::Object*>(s.actor, world->fields().staticMeshActorComponent.offset);
    return s;
  }
  void mobility(se::Object* mesh, std::uint8_t value) {
    EXPECT_TRUE(Call(world->classes().sceneComponent, "SetMobility").arg("NewMobility", value).on(mesh));
  }
  void finish(const SpawnedMesh& s) {
    EXPECT_TRUE(Call(world->classes().gameplayStatics, "FinishSpawningActor")
                    .arg("Actor", s.actor)
                    .arg("SpawnTransform", where)
                    .onDefault());
  }
  void simulate(se::Object* mesh) {
    EXPECT_TRUE(Call(world->classes().primitiveComponent, "SetSimulatePhysics").arg("bSimulate", true).on(mesh));
  }
  void profile(se::Object* mesh, std::string_view name) {
    EXPECT_TRUE(Call(world->classes().primitiveComponent, "SetCollisionProfileName")
                    .arg("InCollisionProfileName", se::Name::findOrAdd(name))
                    .on(mesh));
  }
  void respond(se::Object* mesh, std::uint8_t channel, std::uint8_t response) {
    EXPECT_TRUE(Call(world->classes().primitiveComponent, "SetCollisionResponseToChannel")
                    .arg("Channel", channel)
                    .arg("NewResponse", response)
                    .on(mesh));
  }
  // A movable actor with the chunk mesh and the PropAfterDestruction profile, left unfinished and
  // not simulating for the caller to complete.
  SpawnedMesh dropped(Vec3 at) {
    SpawnedMesh s = begin(at);
    mobility(s.mesh, 2);
    EXPECT_TRUE(Call(world->classes().staticMeshComponent, "SetStaticMesh").arg("NewMesh", world->chunkMesh()).on(s.mesh));
    profile(s.mesh, "PropAfterDestruction");
    return s;
  }
  sg::TransformData where;
  using GameBehaviour::loop;
  using GameBehaviour::world;
};

// What the engine refuses or warns about is refused here too, and said out loud: a mod that calls
// in the wrong order fails its tests instead of working by luck.
TEST_F(GamePhysicsRules, MisusedEngineFunctionsAreRefusedAndReported) {
  struct Case {
    const char* name;
    std::function<void(GamePhysicsRules&)> misuse;
    const char* complaint;
  };
  const Case cases[] = {
      {"static body", [](GamePhysicsRules& t) { SpawnedMesh s = t.begin({0, 0, 500}); t.finish(s); t.simulate(s.mesh); },
       "SetSimulatePhysics refused: its mobility is not Movable"},
      {"before finishing", [](GamePhysicsRules& t) { SpawnedMesh s = t.dropped({0, 0, 500}); t.simulate(s.mesh); t.finish(s); },
       "SetSimulatePhysics refused: its actor has not finished spawning"},
      {"without physics collision",
       [](GamePhysicsRules& t) { SpawnedMesh s = t.dropped({0, 0, 500}); t.profile(s.mesh, "NoCollision"); t.finish(s); t.simulate(s.mesh); },
       "SetSimulatePhysics refused: its collision has no physics"},
      {"mesh of a static body", [](GamePhysicsRules& t) {
         SpawnedMesh s = t.begin({0, 0, 500});
         t.finish(s);
         Call(t.world->classes().staticMeshComponent, "SetStaticMesh").arg("NewMesh", t.world->chunkMesh()).on(s.mesh);
       }, "SetStaticMesh on a component whose mobility is not Movable"},
      {"unknown profile", [](GamePhysicsRules& t) { SpawnedMesh s = t.dropped({0, 0, 500}); t.profile(s.mesh, "NoSuchProfile"); t.finish(s); },
       "SetCollisionProfileName: no collision profile named NoSuchProfile"},
      {"finished twice", [](GamePhysicsRules& t) { SpawnedMesh s = t.dropped({0, 0, 500}); t.finish(s); t.finish(s); },
       "FinishSpawningActor on an actor that was not spawned deferred"},
      {"never finished", [](GamePhysicsRules& t) { t.dropped({0, 0, 500}); t.loop.step(); },
       "an actor spawned deferred was never finished"},
      {"no such channel", [](GamePhysicsRules& t) { SpawnedMesh s = t.dropped({0, 0, 500}); t.respond(s.mesh, 32, 0); t.finish(s); },
       "SetCollisionResponseToChannel channel: no such value 32"},
      {"no such mobility", [](GamePhysicsRules& t) { SpawnedMesh s = t.begin({0, 0, 500}); t.mobility(s.mesh, 3); t.finish(s); },
       "SetMobility: no such value 3"},
  };
  // Each misuse must add exactly one complaint, and rfind at position 0 checks that it begins with
  // the expected text.
  for (const Case& c : cases) {
    const std::size_t before = world->complaints().size();
    c.misuse(*this);
    const auto said = world->complaints();
    ASSERT_EQ(said.size(), before + 1) << c.name;
    EXPECT_EQ(said.back().rfind(c.complaint, 0), 0u) << c.name << ": " << said.back();
  }
  // The right order says nothing, and an impulse before the body simulates goes nowhere.
  const std::size_t before = world->complaints().size();
  SpawnedMesh s = dropped({0, 0, 500});
  finish(s);
  // This impulse comes before SetSimulatePhysics, so the body must stay within 0.01 of x 0.
  EXPECT_TRUE(Call(world->classes().primitiveComponent, "AddImpulse").arg("Impulse", Vec3{900, 0, 0}).arg("bVelChange", true).on(s.mesh));
  simulate(s.mesh);
  run(0.5f);
  EXPECT_EQ(world->complaints().size(), before);
  EXPECT_NEAR(world->componentBox(s.mesh).center.x, 0.0f, 0.01f) << "the early impulse was lost";
}

// A body lands on the ground only while it blocks world-static objects, and meets a soldier only
// while it blocks pawns; each contact counts as a hit on him.
TEST_F(GamePhysicsRules, BodiesMeetTheGroundAndSoldiersAsTheirResponsesSay) {
  se::Object* soldier = world->spawnSoldier({0, 0, 0});
  ASSERT_NE(world->soldierBody(soldier), nullptr);
  struct Case {
    const char* name;
    float x; // the soldier stands at 0
    std::uint8_t channel, response;
    bool hitsSoldier, landsOnGround;
  };
  // The case that ignores the world starts at x 500, away from the soldier, and falls through the
  // ground.
  for (Case c : {Case{"blocks everything", 0, 2, 2, true, true}, Case{"ignores pawns", 0, 2, 0, false, true},
                 Case{"ignores the world", 500, 0, 0, false, false}}) {
    // The soldier lives across cases, so only hits after this count are compared.
    const std::uint32_t hitsBefore = world->physics().hitsOn(soldier);
    SpawnedMesh s = dropped({c.x, 0, 600});
    respond(s.mesh, c.channel, c.response);
    finish(s);
    simulate(s.mesh);
    run(2.0f);
    EXPECT_EQ(world->physics().hitsOn(soldier) > hitsBefore, c.hitsSoldier) << c.name;
    const sg::Box box = world->componentBox(s.mesh);
    if (c.landsOnGround)
      EXPECT_GT(box.center.z - box.extent.z, -1.0f) << c.name;
    else
      EXPECT_LT(box.center.z, -1000.0f) << c.name << ": fell through the world";
    // Destroyed and stepped once, so this body is gone before the next case drops its own.
    Call(world->classes().actor, "K2_DestroyActor").on(s.actor);
    loop.step();
  }
  EXPECT_TRUE(world->complaints().empty());
}

TEST_F(GameBehaviour, EmittersCarryTheirColourAndPlayOut) {
  const sg::GameClasses& c = world->classes();
  // Both emitters share the template, location and scale; only bAutoDestroy differs.
  auto spawn = [&](bool autoDestroy) {
    Call emit(c.gameplayStatics, "SpawnEmitterAtLocation");
    EXPECT_TRUE(emit.arg("EmitterTemplate", world->partEffect())
                    .arg("Location", Vec3{10, 20, 30})
                    .arg("Scale", Vec3{2, 2, 2})
                    .arg("bAutoDestroy", autoDestroy)
                    .onDefault());
    return emit.result<se::Object*>();
  };
  se::Object* burst = spawn(true);
  se::Object* lasting = spawn(false);
  ASSERT_TRUE(burst != nullptr && lasting != nullptr);
  EXPECT_EQ(sg::readAt<se::Object*>(burst, world->fields().particleTemplate.offset), world->partEffect());
  EXPECT_EQ(world->componentBox(burst).center, (Vec3{10, 20, 30}));
  float red[4] = {1, 0.5f, 0.25f, 1};
  se::Name name = se::Name::findOrAdd("PartColor");
  Call colour(c.particleSystemComponent, "SetColorParameter");
  ASSERT_TRUE(colour.arg("ParameterName", name).arg("Param", red).on(burst));
  EXPECT_EQ(sg::readAt<se::Name>(burst, sg::places::kColorParameterName), name);
  // The colour is four floats; +4 reads the second, 0.5.
  EXPECT_EQ(sg::readAt<float>(burst, sg::places::kColorParameterValue + 4), 0.5f);

  // Drawn as sparks in that colour (sRGB again: 1, 0.5, 0.25 linear is 255, 188, 137).
  run(0.5f);
  std::vector<sg::ShownBox> shown;
  loop.collectShownBoxes(shown);
  // Sparks are counted by exact colour.
  const auto sparks = std::count_if(shown.begin(), shown.end(), [](const sg::ShownBox& s) { return s.color == 0xFFFFBC89; });
  EXPECT_EQ(sparks, 8);

  DeletionLog log;
  // Just past the emitter's lifetime: only the auto-destroying one is deleted.
  run(sg::GameWorld::kEmitterSeconds + 0.05f);
  EXPECT_TRUE(log.deleted.count(burst));
  EXPECT_FALSE(log.deleted.count(lasting)) << "not auto-destroyed: it stays";
}

TEST_F(GameBehaviour, TheCameraFollowsItsPath) {
  sg::CameraPath path({{0, {0, 0, 0}, {100, 0, 0}, 90}, {2, {200, 0, 0}, {200, 100, 0}, 60}}, false);
  struct Case {
    float at;
    Vec3 location;
    float yaw, fov;
  };
  // At 1 s, halfway, location and field of view are the midpoints and yaw turns from 0 to 45; at 5
  // s, past the last key, the view holds that key's values.
  for (Case c : {Case{0, {0, 0, 0}, 0, 90}, Case{1, {100, 0, 0}, 45, 75}, Case{2, {200, 0, 0}, 90, 60},
                 Case{5, {200, 0, 0}, 90, 60}}) {
    sg::CameraView v = path.at(c.at);
    EXPECT_EQ(v.location, c.location) << "at " << c.at;
    EXPECT_NEAR(v.rotation.y, c.yaw, 1e-3) << "at " << c.at;
    EXPECT_FLOAT_EQ(v.fovDegrees, c.fov) << "at " << c.at;
  }
  // From the origin looking at (1, 0, 1), the pitch is 45 degrees.
  EXPECT_NEAR(sg::CameraPath({{0, {}, {1, 0, 1}, 90}}).at(0).rotation.x, 45, 1e-3) << "looking up";

  // The loop moves the camera manager along it, and GetCameraLocation answers from there.
  loop.setCameraPath(path);
  run(1);
  Call location(world->classes().playerCameraManager, "GetCameraLocation");
  ASSERT_TRUE(location.on(world->cameraManager()));
  EXPECT_NEAR(location.result<Vec3>().x, 100, 0.01);
  // 60 frames of 1/60 s give one second of game time.
  EXPECT_NEAR(world->timeSeconds(), 1.0f, 1e-4);
}

// ---- The game loop ---------------------------------------------------------------------------------

struct TickLog {
  // A single pointer shared by the registered callbacks; tests point it at their log and set it
  // back to null before the log goes.
  static TickLog*& active() {
    static TickLog* log = nullptr;
    return log;
  }
  // Guards ticks, which the callback fills from the game thread.
  std::mutex lock;
  std::vector<std::pair<std::string, std::thread::id>> ticks;
  std::vector<se::Object*> gameStates;

  static void install() {
    // The static bool makes registration happen once per process; later calls only check that it
    // succeeded.
    static const bool once = se::registerProcessEventPostCallback(
                                 [](void*, se::Object* context, se::Function* f, void*) {
                                   TickLog* log = active();
                                   // Only ReceiveTick calls are logged, and only while a log is
                                   // active.
                                   if (log == nullptr || se::objectName(f) != "ReceiveTick")
                                     return;
                                   std::lock_guard guard(log->lock);
                                   log->ticks.emplace_back(se::objectName(context->classPrivate),
                                                           std::this_thread::get_id());
                                 },
                                 nullptr) &&
                             se::registerInitGameStatePostCallback(
                                 [](void*, se::Object* mode) {
                                   if (TickLog* log = active())
                                     log->gameStates.push_back(mode);
                                 },
                                 nullptr);
    ASSERT_TRUE(once);
  }
};

TEST_F(GameBehaviour, TicksArriveThroughProcessEventOnTheGameThread) {
  TickLog log;
  TickLog::install();
  TickLog::active() = &log;
  std::unique_ptr<sg::Scenario> quiet = sg::loadScenario("quiet", loop, 1);
  ASSERT_NE(quiet, nullptr);
  ASSERT_EQ(log.gameStates.size(), 1u) << "the level's start initialises its game state";
  // Ticks from loading are cleared again after start and pause, so only the three stepped frames
  // count.
  log.ticks.clear();

  loop.start();
  loop.pause();
  std::uint64_t before = loop.frames();
  log.ticks.clear();
  loop.step(3);
  EXPECT_EQ(loop.frames(), before + 3);
  loop.stop();
  TickLog::active() = nullptr;

  // Three ticking classes each frame for 3 frames give 9 ticks, in the fixed order below.
  ASSERT_EQ(log.ticks.size(), 9u);
  for (std::size_t i = 0; i < log.ticks.size(); ++i) {
    static const char* const order[] = {"BroGameMain_C", "BP_AC_Ambient_C", "Actor"};
    EXPECT_EQ(log.ticks[i].first, order[i % 3]) << "tick " << i;
    // Every tick runs on the loop's game thread, never on the test thread.
    EXPECT_EQ(log.ticks[i].second, loop.gameThread());
    EXPECT_NE(log.ticks[i].second, std::this_thread::get_id());
  }
}

TEST_F(GameBehaviour, ANewWorldBringsANewGameModeAndItsGameState) {
  TickLog log;
  TickLog::install();
  TickLog::active() = &log;
  se::Object* first = world->spawnGameMode();
  DeletionLog deletions;
  // The new world is made at the next step, which deletes the old game mode and initialises the
  // new game state.
  loop.requestNewWorld();
  loop.step();
  TickLog::active() = nullptr;
  ASSERT_EQ(log.gameStates.size(), 1u);
  se::Object* second = log.gameStates[0];
  EXPECT_EQ(second, world->gameMode());
  EXPECT_TRUE(deletions.deleted.count(first));
  EXPECT_TRUE(se::isA(second, world->classes().broGameMain));
  ASSERT_FALSE(log.ticks.empty());
  EXPECT_EQ(log.ticks[0].first, "BroGameMain_C") << "the new one ticks in the same frame";
}

TEST_F(GameBehaviour, ANewMissionTakesEveryActorOfTheOldLevelWithIt) {
  se::Object* building = world->spawnBuilding(sg::towerShape({0, 0, 0}, 2, 1, 2));
  se::Object* prop = world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 2000, 0}));
  se::Object* copy = world->spawnActor(world->classes().staticMeshActor, "SomeonesCopy"); // a mod's, forgotten
  se::Object* effect = world->spawnEmitter(world->partEffect(), {0, 0, 100}, {1, 1, 1}, false);
  se::Object* camera = world->cameraManager();
  DeletionLog deletions;
  se::Object* fresh = nullptr;
  // The callback fills the new world within the same step.
  loop.requestNewWorld([&](sg::GameWorld& w) { fresh = w.spawnBuilding(sg::towerShape({0, 0, 0}, 1, 1, 3)); });
  loop.step();
  for (se::Object* gone : {building, prop, copy, effect})
    EXPECT_TRUE(deletions.deleted.count(gone));
  // The camera manager survives the change of level.
  EXPECT_FALSE(deletions.deleted.count(camera));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(world->buildings(), std::vector<se::Object*>{fresh});
  EXPECT_TRUE(world->props().empty());
  EXPECT_EQ(world->chunksOf(fresh).size(), 3u);
}

// The destroyed chunks of every building, in order: what a run leaves behind.
std::vector<std::uint8_t> fingerprint(sg::GameWorld& world) {
  std::vector<std::uint8_t> out;
  for (se::Object* b : world.buildings())
    for (se::Object* c : world.chunksOf(b))
      out.push_back(static_cast<std::uint8_t>(destroyed(c) * 2 + visible(c)));
  return out;
}

TEST(GameDeterminism, OneSeedGivesTheSameDestruction) {
  auto play = [](std::uint64_t seed) {
    auto world = makeWorld(seed);
    sg::GameLoop loop(*world, {.realTime = false});
    auto city = sg::loadScenario("city", loop, seed);
    // 60 × 40 = 2400 frames, 40 s of game time.
    loop.step(60 * 40);
    const sg::DestructionTally& t = world->destruction().tally();
    EXPECT_GT(t.chunksBroken, 0u);
    // Chunk states and tallies together; the same seed must give the same pair, and another seed a
    // different one.
    return std::pair{fingerprint(*world), std::vector<std::uint64_t>{t.strikes, t.chunksBroken, t.buildingsCollapsed,
                                                                      t.debrisPieces, t.debrisRemoved, t.propsDestroyed}};
  };
  auto first = play(7);
  EXPECT_EQ(play(7), first);
  EXPECT_NE(play(8), first);
}

} // namespace

// Garbage collection on another thread while the game plays: objects made and deleted there, and
// props of the game's own deleted there too. The game's own bookkeeping of deleted objects must
// never run beside a game frame (the thread sanitizer build shows it when it does), and a deleted
// prop is gone from the game's lists when the collection returns.
TEST(GameThreads, CollectionsOnAnotherThreadDuringPlay) {
  auto world = makeWorld(3);
  sg::GameLoop loop(*world, {.realTime = false});
  auto city = sg::loadScenario("city", loop, 3);
  ASSERT_NE(city, nullptr);
  std::vector<se::Object*> props = world->props();
  // Rounds 0, 10, 20 and 30 each take one prop, indices 0 to 3, so at least four are needed.
  ASSERT_GE(props.size(), 4u);
  loop.start();
  auto holds = [&](se::Object* prop) { return std::count(world->props().begin(), world->props().end(), prop) > 0; };
  std::thread collector([&] {
    // On a busy machine the game thread may not have begun yet: collections beside no frame would
    // prove nothing, so each round waits for a frame the previous one did not see.
    std::uint64_t seen = 0;
    // Each round waits for a frame the last round did not see, then marks 8 new objects for
    // collection.
    for (int round = 0; round < 40; ++round) {
      while (loop.frames() == seen)
        std::this_thread::yield();
      seen = loop.frames();
      for (int i = 0; i < 8; ++i)
        if (se::Object* o = se::constructObject(world->classes().staticMeshActor, world->level()))
          se::markPendingKill(o);
      se::Object* prop = round % 10 == 0 ? props[static_cast<std::size_t>(round / 10)] : nullptr;
      if (prop != nullptr) {
        // Marked only while the game still holds it: one it let go may be freed memory by now.
        loop.pause();
        if (!holds(prop))
          prop = nullptr;
        else
          se::markPendingKill(prop);
        loop.resume();
      }
      // Runs on the collector thread while the game thread keeps stepping frames.
      se::collectGarbage();
      if (prop != nullptr) {
        loop.pause();
        // Paused again to read the game's list, which must no longer hold the collected prop.
        EXPECT_FALSE(holds(prop)) << "round " << round;
        loop.resume();
      }
    }
  });
  collector.join();
  loop.stop();
  // The loop must have run frames during the collections.
  EXPECT_GT(loop.frames(), 0u);
}
