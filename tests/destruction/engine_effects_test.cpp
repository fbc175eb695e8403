// Physics chunks and bursts through the whole path: the game (or the engine) breaks a chunk, the
// frame queues and serves the copy or the burst, and the stand-in game simulates, draws and
// expires what the mod spawned. The stand-in refuses and reports calls the engine would refuse, so
// every test also requires that the game had nothing to complain about.

#include "tests/destruction/engine_fixture.h"

#include "destruction/object_memory.h"
#include "sim/engine/hooks.h"
#include "sim/game/collision.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace rubble::test {
namespace {

using game::BuildingState;
using game::LossCause;

// Which engine functions ran on which objects, seen by a ProcessEvent post-callback (the stand-in
// cannot take one back, so one is registered per process and reports to the spy of the moment).
struct CallSpy {
  struct Seen {
    const se::Object* object;
    std::string function;
    std::uint8_t firstByte; // the first parameter's first byte (enumerations, bools)
  };
  std::vector<Seen> calls;

  static CallSpy*& current() {
    static CallSpy* spy = nullptr;
    return spy;
  }
  CallSpy() {
    static const bool registered = se::registerProcessEventPostCallback(&CallSpy::seen, nullptr);
    (void)registered;
    current() = this;
  }
  ~CallSpy() { current() = nullptr; }
  CallSpy(const CallSpy&) = delete;
  CallSpy& operator=(const CallSpy&) = delete;

  static void seen(void*, se::Object* object, se::Function* function, void* params) {
    CallSpy* spy = current();
    if (spy == nullptr || function == nullptr)
      return;
    const std::string name = se::objectName(function);
    if (name == "ReceiveTick" || name == "GetTimeSeconds")
      return;
    const std::uint8_t first = params != nullptr && function->parmsSize > 0 ? *static_cast<std::uint8_t*>(params) : 0;
    spy->calls.push_back({object, name, first});
  }

  int count(const se::Object* object, std::string_view function) const {
    int n = 0;
    for (const Seen& s : calls)
      n += s.object == object && s.function == function ? 1 : 0;
    return n;
  }
  int count(std::string_view function) const {
    int n = 0;
    for (const Seen& s : calls)
      n += s.function == function ? 1 : 0;
    return n;
  }
};

// Which objects the engine deleted while it is installed (a deleted object's memory is gone, so
// this is the only safe way to ask about it afterwards).
struct DeletionLog : se::DeleteListener {
  std::set<const se::Object*> deleted;
  DeletionLog() { se::addDeleteListener(this); }
  ~DeletionLog() override { se::removeDeleteListener(this); }
  DeletionLog(const DeletionLog&) = delete;
  DeletionLog& operator=(const DeletionLog&) = delete;
  void NotifyUObjectDeleted(const se::Object* object, std::int32_t) override { deleted.insert(object); }
  void OnUObjectArrayShutdown() override {}
};

class EngineEffects : public EngineFixture {
protected:
  // A slab of 9 x 8 chunks on the ground, 30 m in front of the camera: no chunk of it ever holds
  // another up, so every loss is exactly the one the test makes.
  se::Object* startWithSlab() {
    start();
    quiet();
    se::Object* slab = tower({0, 0, 0}, 9, 8, 1);
    settle();
    EXPECT_EQ(state(slab), BuildingState::Watched);
    return slab;
  }

  // No blast, no collapse, copies that outlive the test.
  static void quiet() {
    neverCollapse();
    Settings& s = settings();
    s.set(SettingId::BlastEnabled, 0.0f);
    s.set(SettingId::ChunkLifetime, 60.0f);
  }

  // The game's own weapon breaks chunk `i` (the engine sees it at its next frame).
  void breakByGame(se::Object* building, int i) { ASSERT_TRUE(hit(building, i, 1.0e6f)) << "chunk " << i; }

  // The engine breaks chunk `i` as a structural failure, through its queued action.
  void breakByStructure(se::Object* building, int i) {
    game::BuildingRecord* b = record(building);
    ASSERT_NE(b, nullptr);
    b->chunks[static_cast<std::size_t>(i)].structuralQueued = true;
    b->pendingStructuralBreaks += 1;
    game::Action a;
    a.due = game->frame.now;
    a.kind = game::ActionKind::StructuralBreak;
    a.building = b->key;
    a.chunk = i;
    a.cause = LossCause::StructuralFailure;
    game->queueAction(a);
  }

  // The copies alive, oldest first.
  std::vector<se::Object*> copies() const {
    std::vector<se::Object*> out;
    for (const game::PhysicsChunkPool::Entry& e : game->physicsChunks.entries)
      if (host::Object* actor = e.actor.get())
        out.push_back(toSim(actor));
    return out;
  }
  se::Object* bodyOf(se::Object* copy) const {
    return sg::readAt<se::Object*>(copy, world->fields().staticMeshActorComponent.offset);
  }

  // Particle effects playing in the level.
  std::vector<se::Object*> emitters() const {
    std::vector<se::Object*> out;
    se::forEachObjectInRange(0, se::numElements(), [&](se::Object* o, std::int32_t) {
      if ((o->flags & se::RF_ClassDefaultObject) == 0 && se::isA(o, world->classes().particleSystemComponent) &&
          !se::isPendingKill(o))
        out.push_back(o);
    });
    return out;
  }

  const game::Counters& counters() const { return game->counters; }
  void expectNoComplaints() const {
    for (const std::string& c : world->complaints())
      ADD_FAILURE() << "the game complained: " << c;
  }
};

// A chunk the game breaks falls as a copy of itself: the chunk's mesh, material and place, movable
// and simulating, the broken-off pieces' collision profile with soldiers, vehicles and the game's
// channel ignored, a life span; the chunk itself is hidden and out of the way. The copy falls,
// lands, and the game ends it after its life span; the pool then forgets it.
TEST_F(EngineEffects, AChunkTheGameBreaksFallsAsACopyUntilItsLifeSpanEnds) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::ChunkLifetime, 3.0f);
  se::Object* broken = chunk(slab, 40);
  const auto place = sg::readAt<sg::TransformData>(broken, sg::places::kComponentToWorld);
  breakByGame(slab, 40);
  frames(1);

  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(counters().physicsChunksMade, 1u);
  EXPECT_EQ(counters().physicsChunksAlive, 1);
  se::Object* copy = copies()[0];
  se::Object* body = bodyOf(copy);
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(se::isA(copy, world->classes().staticMeshActor));
  EXPECT_EQ(sg::readAt<se::Object*>(body, world->fields().staticMesh.offset), world->chunkMesh());
  const auto materials = sg::readAt<sg::ScriptArray>(body, world->fields().overrideMaterials.offset);
  ASSERT_EQ(materials.num, 1);
  const auto chunkMaterials = sg::readAt<sg::ScriptArray>(broken, world->fields().overrideMaterials.offset);
  se::Object* worn = sg::readAt<se::Object*>(chunkMaterials.data, 0);
  EXPECT_EQ(sg::readAt<se::Object*>(materials.data, 0), worn);
  // So the game draws the copy in the chunk's own colour.
  std::vector<sg::ShownBox> shown;
  loop->collectShownBoxes(shown);
  const sg::Box bodyBox = world->componentBox(body);
  const auto drawn = std::find_if(shown.begin(), shown.end(),
                                  [&](const sg::ShownBox& s) { return s.box.center == bodyBox.center; });
  ASSERT_NE(drawn, shown.end());
  EXPECT_EQ(drawn->color, sg::readAt<std::uint32_t>(worn, sg::places::kMaterialColour));
  EXPECT_NE(drawn->color, 0u);
  EXPECT_EQ(*sg::bytesAt(body, sg::places::kMobility), 2);
  EXPECT_EQ(sg::readAt<se::Name>(body, sg::places::kCollisionProfile), se::Name::find("PropAfterDestruction"));
  EXPECT_EQ(sg::collision::enabled(body), sg::collision::QueryAndPhysics);
  for (int channel = 0; channel < sg::collision::kChannels; ++channel) {
    const bool ignored = channel == 2 || channel == 6 || channel == 29;
    EXPECT_EQ(sg::collision::response(body, static_cast<sg::collision::Channel>(channel)),
              ignored ? sg::collision::Ignore : sg::collision::Block)
        << "channel " << channel;
  }
  EXPECT_NE(world->physics().body(body), nullptr) << "simulating";
  EXPECT_FLOAT_EQ(sg::readAt<float>(copy, sg::places::kActorLifeSpan), 3.0f);
  EXPECT_EQ(*sg::bytesAt(broken, sg::places::kVisible), 0);
  EXPECT_EQ(sg::collision::enabled(broken), sg::collision::NoCollision);
  EXPECT_TRUE(record(slab)->chunks[40].copyMade);

  // Pushed away from the camera (the shots come from there) and up, then down to the ground.
  const sg::Box start = world->componentBox(body);
  EXPECT_EQ(sg::readAt<sg::TransformData>(body, sg::places::kComponentToWorld).scale, place.scale);
  runFor(0.2f);
  EXPECT_GT(world->componentBox(body).center.y, start.center.y + 20.0f);
  runFor(2.0f);
  const sg::Box landed = world->componentBox(body);
  EXPECT_NEAR(landed.center.z - landed.extent.z, 0.0f, 1.0f) << "resting on the ground";
  EXPECT_EQ(copies().size(), 1u);

  runFor(1.0f); // the life span is over: the game destroys the copy, the next upkeep forgets it
  runFor(1.1f);
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(counters().physicsChunksAlive, 0);
  EXPECT_TRUE(game->physicsChunks.entries.empty());
  expectNoComplaints();
}

// The pool keeps at most MaxChunks copies: at the cap the oldest goes before the next comes; with
// 1 every copy replaces the last; lowered to 0 the upkeep removes every copy within a second, and
// no more are requested.
TEST_F(EngineEffects, ThePoolKeepsAtMostMaxChunksTheOldestGoingFirst) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::MaxChunks, 60.0f);
  settings().set(SettingId::ChunksPerFrame, 32.0f);
  for (int i = 0; i < 60; ++i)
    breakByGame(slab, i);
  frames(3);
  ASSERT_EQ(copies().size(), 60u);
  se::Object* oldest = copies().front();
  se::Object* second = copies()[1];
  DeletionLog log;
  breakByGame(slab, 60);
  frames(1);
  EXPECT_EQ(copies().size(), 60u);
  EXPECT_EQ(counters().physicsChunksMade, 61u);
  EXPECT_EQ(counters().physicsChunksAlive, 60);
  EXPECT_EQ(copies().front(), second);
  EXPECT_TRUE(log.deleted.count(oldest)) << "destroyed by the engine, collected by the game";

  settings().set(SettingId::MaxChunks, 1.0f);
  runFor(1.1f); // the upkeep lowers the pool to the new cap
  ASSERT_EQ(copies().size(), 1u);
  for (int i = 61; i < 64; ++i) {
    breakByGame(slab, i);
    frames(1);
    ASSERT_EQ(copies().size(), 1u) << "chunk " << i;
  }
  EXPECT_EQ(counters().physicsChunksMade, 64u);

  settings().set(SettingId::MaxChunks, 0.0f);
  runFor(1.1f);
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(counters().physicsChunksAlive, 0);
  breakByGame(slab, 64);
  frames(1);
  EXPECT_EQ(game->queues.spawns.pending(), 0u);
  EXPECT_EQ(counters().physicsChunksMade, 64u);
  expectNoComplaints();
}

// A copy whose life span the game dropped is destroyed by the upkeep two seconds after it should
// have ended, instead of lingering unseen by the pool until after the mod is gone.
TEST_F(EngineEffects, ACopyOutlivingItsLifeSpanIsDestroyed) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::ChunkLifetime, 2.0f);
  breakByGame(slab, 10);
  frames(1);
  ASSERT_EQ(copies().size(), 1u);
  se::Object* copy = copies()[0];
  world->cancel(sg::TimerKind::LifeSpan, copy);
  DeletionLog log;
  runFor(3.5f);
  EXPECT_FALSE(log.deleted.count(copy)) << "within the grace";
  runFor(1.6f); // past the grace, and an upkeep (once a second) after it
  EXPECT_TRUE(log.deleted.count(copy));
  EXPECT_TRUE(game->physicsChunks.entries.empty());
  expectNoComplaints();
}

// Only chunks within ChunkMaxDistance of the camera get a copy. A structurally broken chunk that
// gets none bursts instead; a chunk the game breaks never bursts (the game shows its own effect).
TEST_F(EngineEffects, FarChunksGetNoCopyAndStructuralOnesBurstInstead) {
  struct Case {
    const char* name;
    float metres; // camera to the chunk's centre
    int mode;     // ChunkPhysics
    bool byGame;
    std::uint64_t made, bursts;
  };
  const Case cases[] = {
      {"structural, 240 m", 240, 1, false, 1, 0},
      {"structural, 260 m: a burst instead", 260, 1, false, 0, 1},
      {"game break, 240 m", 240, 3, true, 1, 0},
      {"game break, 260 m: nothing", 260, 3, true, 0, 0},
      {"game break, mode structural only", 240, 1, true, 0, 0},
  };
  se::Object* slab = startWithSlab();
  int next = 0;
  for (const Case& c : cases) {
    const sg::Vec3 centre = world->componentBox(chunk(slab, next)).center;
    world->setCamera({centre.x, centre.y - c.metres * 100.0f, centre.z}, {0, 90, 0}, 90);
    settings().set(SettingId::ChunkPhysics, static_cast<float>(c.mode));
    frames(1);
    const std::uint64_t made = counters().physicsChunksMade, bursts = counters().bursts;
    if (c.byGame)
      breakByGame(slab, next);
    else
      breakByStructure(slab, next);
    frames(c.byGame ? 4 : 1); // far buildings are looked at every fourth frame
    EXPECT_EQ(counters().physicsChunksMade - made, c.made) << c.name;
    EXPECT_EQ(counters().bursts - bursts, c.bursts) << c.name;
    ++next;
  }
  expectNoComplaints();
}

// A burst takes the chunk's palette colour, or the building's default colour when its colour id is
// missing from the palette, decoded from sRGB for the particle parameter.
TEST_F(EngineEffects, ABurstTakesThePaletteColourOrTheDefaultOne) {
  start();
  quiet();
  settings().set(SettingId::ChunkPhysics, 0.0f); // structural losses burst
  settings().set(SettingId::BurstScale, 2.0f);
  sg::BuildingDesc desc = sg::towerShape({0, 0, 0}, 2, 1, 1);
  desc.palette = {{1, 0xFFFF8000}, {2, 0xFF0000FF}}; // orange (R 255, G 128, B 0), blue
  desc.defaultPartColor = 0x80404040;                // grey, half transparent
  desc.chunks[0].colorId = 1;
  desc.chunks[1].colorId = 7; // not in the palette
  se::Object* house = world->spawnBuilding(desc);
  settle();
  struct Case {
    int chunk;
    float r, g, b, a;
  };
  const float grey = std::pow((64.0f / 255.0f + 0.055f) / 1.055f, 2.4f);
  for (Case c : {Case{0, 1.0f, std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f), 0.0f, 1.0f},
                 Case{1, grey, grey, grey, 128.0f / 255.0f}}) {
    const auto before = emitters();
    breakByStructure(house, c.chunk);
    frames(1);
    // The game plays its own uncoloured effect for every chunk DamagePart breaks; ours is coloured.
    std::vector<se::Object*> added;
    for (se::Object* e : emitters())
      if (std::find(before.begin(), before.end(), e) == before.end() &&
          !sg::readAt<se::Name>(e, sg::places::kColorParameterName).isNone())
        added.push_back(e);
    ASSERT_EQ(added.size(), 1u) << "chunk " << c.chunk;
    se::Object* burst = added[0];
    EXPECT_EQ(sg::readAt<se::Object*>(burst, world->fields().particleTemplate.offset), world->partEffect());
    const sg::Vec3 centre = world->componentBox(chunk(house, c.chunk)).center;
    EXPECT_EQ(world->componentBox(burst).center, centre);
    EXPECT_EQ(sg::readAt<sg::TransformData>(burst, sg::places::kComponentToWorld).scale, (sg::Vec3{2, 2, 2}));
    EXPECT_EQ(sg::readAt<se::Name>(burst, sg::places::kColorParameterName), se::Name::find("PartColor"));
    const auto colour = sg::readAt<std::array<float, 4>>(burst, sg::places::kColorParameterValue);
    EXPECT_NEAR(colour[0], c.r, 1e-5) << "chunk " << c.chunk;
    EXPECT_NEAR(colour[1], c.g, 1e-5) << "chunk " << c.chunk;
    EXPECT_NEAR(colour[2], c.b, 1e-5) << "chunk " << c.chunk;
    EXPECT_NEAR(colour[3], c.a, 1e-5) << "chunk " << c.chunk;
  }
  EXPECT_EQ(counters().bursts, 2u);
  runFor(sg::GameWorld::kEmitterSeconds + 0.1f);
  EXPECT_TRUE(emitters().empty()) << "bursts play out and go";
  expectNoComplaints();
}

// The push scale acts clamped to 0..2: 3 pushes as hard as 2, a negative one not at all; with
// ChunkImpulse 0 copies just drop, and with ChunkSpin 0 they do not tumble.
TEST_F(EngineEffects, ThePushScaleActsBetweenZeroAndTwo) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::ChunkSpin, 0.0f);
  settings().set(SettingId::ChunkPhysics, 0.0f);
  for (int i = 0; i < 4; ++i)
    breakByGame(slab, i);
  frames(1);
  settings().set(SettingId::ChunkPhysics, 3.0f);
  struct Case {
    int chunk;
    float scale, impulse, acts;
  };
  for (Case c : {Case{0, 3.0f, 1.0f, 2.0f}, Case{1, 2.0f, 1.0f, 2.0f}, Case{2, -1.0f, 1.0f, 0.0f},
                 Case{3, 1.0f, 0.0f, 0.0f}}) {
    settings().set(SettingId::ChunkImpulse, c.impulse);
    game::BuildingRecord& b = *record(slab);
    const sg::Vec3 at = world->componentBox(chunk(slab, c.chunk)).center;
    // A blast right beside the chunk at its height: out along x and a little up.
    game->requestChunkEffects(b, c.chunk, LossCause::BlastSpread, {at.x - 100.0f, at.y, at.z}, c.scale,
                              game->frame.now);
    destruction::RandomGenerator draws = game->random;
    frames(1);
    ASSERT_EQ(copies().size(), static_cast<std::size_t>(c.chunk + 1)) << "chunk " << c.chunk;
    const sg::Body* body = world->physics().body(bodyOf(copies().back()));
    ASSERT_NE(body, nullptr);
    const float speed = draws.uniform(0.75f, 1.25f) * 800.0f * c.acts;
    const float dx = 1.0f / std::sqrt(1.0f + 0.09f);
    EXPECT_NEAR(body->velocity.x, dx * speed, 0.01f) << "push scale " << c.scale << ", impulse " << c.impulse;
    EXPECT_NEAR(body->velocity.y, 0.0f, 0.01f);
    EXPECT_EQ(body->angularVelocity, (sg::Vec3{})) << "no tumbling";
  }
  expectNoComplaints();
}

// Copies get in soldiers' way only when ChunksBlockSoldiers is on and gameplay is the mod's.
TEST_F(EngineEffects, CopiesPassThroughSoldiersUnlessTheyShouldBlockThem) {
  se::Object* slab = startWithSlab();
  int next = 20;
  for (bool block : {false, true}) {
    settings().set(SettingId::ChunksBlockSoldiers, block ? 1.0f : 0.0f);
    frames(1);
    const sg::Vec3 centre = world->componentBox(chunk(slab, next)).center;
    se::Object* soldier = world->spawnSoldier({centre.x, centre.y, 0}); // where the chunk stands
    breakByGame(slab, next++);
    frames(3);
    se::Object* body = bodyOf(copies().back());
    EXPECT_EQ(sg::collision::response(body, sg::collision::Pawn),
              block ? sg::collision::Block : sg::collision::Ignore);
    EXPECT_EQ(world->physics().hitsOn(soldier) > 0, block) << (block ? "blocking" : "passing");
  }
  expectNoComplaints();
}

// Online the copies are the engine's only work: every chunk the game breaks gets one, starting one
// frame after the game removed the chunk itself; it touches nothing the game's logic queries, not
// even with ChunksBlockSoldiers on, and the engine never changes the chunk's collision.
TEST_F(EngineEffects, OnlineEveryBrokenChunkFallsAfterTheGameRemovedIt) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::ChunksBlockSoldiers, 1.0f);
  world->setNetMode(sg::NetMode::ListenServer);
  runFor(1.1f);
  ASSERT_FALSE(game->gameplayApplies());
  const float delay = buildingFloat(slab, world->fields().partDestructionDelay);
  ASSERT_GT(delay, 0.0f);

  se::Object* broken = chunk(slab, 30);
  breakByGame(slab, 30);
  CallSpy spy;
  frames(1);
  const float noticed = game->frame.now;
  EXPECT_EQ(game->queues.spawns.pending(), 1u);
  const float due = noticed + delay + 1.0f / 30.0f;
  ASSERT_TRUE(runUntil([&] { return counters().physicsChunksMade == 1; }, 1.0f));
  EXPECT_GE(game->frame.now, due - 1e-4f);
  EXPECT_LT(game->frame.now, due + 1.0f / 60.0f + 1e-4f);
  EXPECT_EQ(*sg::bytesAt(broken, sg::places::kVisible), 0) << "the game had removed it already";

  se::Object* body = bodyOf(copies().back());
  EXPECT_EQ(sg::collision::enabled(body), sg::collision::PhysicsOnly);
  EXPECT_EQ(sg::collision::response(body, sg::collision::Pawn), sg::collision::Ignore);
  EXPECT_EQ(spy.count(broken, "SetCollisionEnabled"), 0);
  EXPECT_EQ(spy.count(broken, "SetVisibility"), 1);
  EXPECT_EQ(spy.count("DamagePart"), 0) << "gameplay stays the game's";
  expectNoComplaints();
}

// Spawns the frame cannot serve within half a second are dropped and counted as skipped.
TEST_F(EngineEffects, SpawnsWaitingTooLongAreSkippedAndCounted) {
  se::Object* slab = startWithSlab();
  settings().set(SettingId::ChunksPerFrame, 1.0f);
  settings().set(SettingId::MaxChunks, 400.0f);
  for (int i = 0; i < 60; ++i)
    breakByGame(slab, i);
  runFor(1.5f);
  EXPECT_EQ(game->queues.spawns.pending(), 0u);
  EXPECT_EQ(counters().physicsChunksMade + counters().skippedByBudget, 60u);
  EXPECT_GE(counters().physicsChunksMade, 30u);
  EXPECT_LE(counters().physicsChunksMade, 32u);
  expectNoComplaints();
}

// Switching the engine off and unloading the mod destroy every copy; the game collects them.
class EngineEffectsEnd : public EngineEffects, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineEffectsEnd, NoCopySurvives) {
  const bool unload = GetParam();
  se::Object* slab = startWithSlab();
  for (int i = 0; i < 5; ++i)
    breakByGame(slab, i);
  frames(2); // four a frame
  const std::vector<se::Object*> made = copies();
  ASSERT_EQ(made.size(), 5u);
  DeletionLog log;
  if (unload)
    game->shutdown();
  else
    settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  for (se::Object* copy : made)
    EXPECT_TRUE(log.deleted.count(copy));
  EXPECT_EQ(counters().physicsChunksAlive, 0);
  EXPECT_EQ(game->queues.spawns.pending() + game->queues.bursts.pending(), 0u);
  expectNoComplaints();
  settings().set(SettingId::Enabled, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(SwitchOffAndUnload, EngineEffectsEnd, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unload" : "SwitchOff"; });

// A new world forgets the copies: the engine touches none of them again, neither those the game
// destroyed with the old level (their memory is gone) nor one the game kept.
TEST_F(EngineEffects, ANewWorldForgetsCopiesWithoutTouchingThem) {
  se::Object* slab = startWithSlab();
  for (int i = 0; i < 3; ++i)
    breakByGame(slab, i);
  frames(1);
  const std::vector<se::Object*> made = copies();
  ASSERT_EQ(made.size(), 3u);
  se::destroyObject(made[0]); // freed at once, as a level's end frees its actors
  se::destroyObject(made[1]);
  CallSpy spy;
  loop->requestNewWorld();
  frames(2);
  EXPECT_TRUE(game->physicsChunks.entries.empty());
  EXPECT_EQ(counters().physicsChunksAlive, 0);
  runFor(1.5f); // an upkeep
  game->shutdown();
  EXPECT_EQ(spy.count("K2_DestroyActor"), 0);
  EXPECT_FALSE(se::isPendingKill(made[2])) << "the kept copy is the game's business now";
  expectNoComplaints();
}

} // namespace
} // namespace rubble::test
