// Putting the world back: every byte of every building, chunk, prop and table row the engine wrote
// goes back when the master switch goes off and when the mod is unloaded; a building the game
// rebuilds is verified afresh; bad input (vanished buildings, objects deleted on another thread)
// costs nothing but the work it would have been.

#include "tests/destruction/engine_fixture.h"

#include "destruction/object_memory.h"

#include <thread>

namespace rubble::test {
namespace {

using game::BuildingState;

// The bytes of every object of the world the engine may write to, and of every table row.
class WorldSnapshot {
public:
  explicit WorldSnapshot(sg::GameWorld& world) {
    for (se::Object* b : world.buildings()) {
      take(b);
      for (se::Object* c : world.chunksOf(b))
        take(c);
    }
    for (se::Object* p : world.props())
      take(p);
    for (sg::TableId id : {sg::TableId::BuildingParam, sg::TableId::DestructionParam, sg::TableId::DestructionCommonParam}) {
      const std::int32_t size = world.tables().rowStruct(id)->propertiesSize;
      for (const std::string& name : world.tables().rowNames(id))
        takeBytes(world.tables().findRow(id, name), size);
    }
  }

  // The first place that differs from `other`, or "" when none does.
  std::string firstDifference(const WorldSnapshot& other) const {
    if (blocks_.size() != other.blocks_.size())
      return "a different number of objects";
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      const Block& a = blocks_[i];
      const Block& b = other.blocks_[i];
      if (a.at != b.at || a.bytes.size() != b.bytes.size())
        return "object " + std::to_string(i) + " moved";
      for (std::size_t k = 0; k < a.bytes.size(); ++k)
        if (a.bytes[k] != b.bytes[k])
          return "object " + std::to_string(i) + " (" + a.name + ") byte " + std::to_string(k);
    }
    return "";
  }

private:
  struct Block {
    const std::uint8_t* at;
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  void take(se::Object* o) {
    takeBytes(reinterpret_cast<const std::uint8_t*>(o), o->classPrivate->propertiesSize);
    blocks_.back().name = host::objectNameText(toHost(o));
  }
  void takeBytes(const std::uint8_t* at, std::int32_t size) {
    blocks_.push_back({at, "", std::vector<std::uint8_t>(at, at + size)});
  }
  std::vector<Block> blocks_;
};

class EngineRestore : public EngineFixture {
protected:
  // Settings that make the engine write every kind of value it writes.
  static void tuneEverything() {
    Settings& s = settings();
    s.set(SettingId::ChunkToughness, 0.35f);
    s.set(SettingId::MinHitScale, 2.0f);
    s.set(SettingId::CollapseRule, 1.0f);
    s.set(SettingId::CollapseThresholdScale, 1.7f);
    s.set(SettingId::DetachDelayScale, 3.0f);
    s.set(SettingId::KeepAllCollapseChunks, 1.0f);
    s.set(SettingId::CollapseDebrisAmount, 85.0f);
    s.set(SettingId::OffscreenCollapseDebris, 1.0f);
    s.set(SettingId::CollapseDebrisLifetime, 33.0f);
    s.set(SettingId::PropToughness, 3.3f);
    s.set(SettingId::PropKnockback, 0.7f);
  }

  void buildQuietCity() {
    sg::BuildingDesc thinned = sg::towerShape({0, 0, 0}, 3, 3, 3, true);
    for (std::size_t i = 1; i < thinned.chunks.size(); i += 3) {
      thinned.chunks[i].forceRemove = true;
      thinned.chunks[i].reductionLv = 2;
    }
    world->spawnBuilding(thinned);
    world->spawnBuilding(sg::houseShape({3000, 0, 0}));
    world->spawnBuilding(sg::stiltedShape({-3000, 0, 0}));
    world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 2000, 0}));
    world->spawnProp(sg::propShape(sg::PropKind::Tree, {1000, 2000, 0}));
  }
};

TEST_F(EngineRestore, SwitchingOffAndUnloadingPutBackEveryByteTheEngineWrote) {
  game::Game& g = start();
  buildQuietCity();
  world->destruction().hitBuilding(world->buildings()[1], world->componentBox(world->chunksOf(world->buildings()[1])[4]).center,
                                   900.0f); // a damaged chunk keeps its share of damage
  const WorldSnapshot before(*world);
  tuneEverything();
  settle();
  for (se::Object* b : world->buildings())
    ASSERT_EQ(state(b), BuildingState::Watched);
  ASSERT_TRUE(g.debris.applied);
  ASSERT_NE(WorldSnapshot(*world).firstDifference(before), "") << "the engine wrote its values";

  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  EXPECT_EQ(WorldSnapshot(*world).firstDifference(before), "") << "switched off";

  settings().set(SettingId::Enabled, 1.0f);
  frames(1);
  ASSERT_NE(WorldSnapshot(*world).firstDifference(before), "");
  g.shutdown(); // on the game thread, outside a frame: at once
  EXPECT_EQ(WorldSnapshot(*world).firstDifference(before), "") << "unloaded";
  EXPECT_EQ(countStartingWith("session: chunks broken "), 2) << "once when switched off, once at unload";
  EXPECT_EQ(countStartingWith("session: chain collapses 0, physics chunks made 0, bursts 0, effects skipped by the budget 0"), 2);
  game = nullptr;
}

TEST_F(EngineRestore, GoingOnlineAndAWorldResetPutBackEveryByteTheEngineWrote) {
  game::Game& g = start();
  buildQuietCity();
  const WorldSnapshot before(*world);
  tuneEverything();
  settle();
  ASSERT_NE(WorldSnapshot(*world).firstDifference(before), "");

  world->setNetMode(sg::NetMode::Client);
  runFor(1.1f);
  EXPECT_EQ(WorldSnapshot(*world).firstDifference(before), "") << "online";
  world->setNetMode(sg::NetMode::Standalone);
  runFor(1.1f);
  ASSERT_NE(WorldSnapshot(*world).firstDifference(before), "") << "offline again: the engine's values";

  g.resetWorld(); // on the game thread, between frames, as the next frame would
  EXPECT_EQ(WorldSnapshot(*world).firstDifference(before), "") << "world reset";
}

TEST_F(EngineRestore, ABuildingTheGameRebuildsIsVerifiedAgain) {
  start();
  settings().set(SettingId::ChunkToughness, 2.0f);
  settings().set(SettingId::BlastEnabled, 0.0f);
  se::Object* b = tower({0, 0, 0}, 2, 1, 2);
  settle();
  ASSERT_EQ(health(chunk(b, 0)), 10000.0f);

  // The game's Setup: it sets every chunk's health from its row itself.
  std::uint8_t none[8] = {};
  ASSERT_TRUE(se::processEvent(b, b->classPrivate->findFunction("Setup"), none));
  EXPECT_EQ(state(b), BuildingState::New);
  EXPECT_EQ(health(chunk(b, 0)), 5000.0f) << "the game's own value is not rescaled";
  frames(1);
  EXPECT_EQ(state(b), BuildingState::Watched);
  EXPECT_EQ(health(chunk(b, 0)), 10000.0f);

  // Rebuilt behind the engine's back: a chunk it knew destroyed stands again.
  ASSERT_TRUE(hit(b, 1, 1.0e6f));
  frames(1);
  *sg::bytesAt(chunk(b, 1), sg::places::kChunkDestroyed) = 0;
  setHealth(chunk(b, 1), 5000.0f);
  frames(1);
  EXPECT_EQ(state(b), BuildingState::New);
  EXPECT_EQ(health(chunk(b, 0)), 10000.0f) << "put back without rescaling";
  ASSERT_TRUE(runUntil([&] { return state(b) == BuildingState::Watched; }, 1.0f));
  EXPECT_EQ(record(b)->destroyedChunks, 0);
}

TEST_F(EngineRestore, AnActionWhoseBuildingVanishedIsSpentWithoutEffect) {
  start();
  neverCollapse();
  settings().set(SettingId::BlastStrength, 3.0f);
  settings().set(SettingId::BlastRadius, 40.0f);
  sg::BuildingDesc desc = sg::towerShape({0, 0, 0}, 2, 1, 1);
  desc.chunks.push_back({.box = {{3500.0f, 0.0f, 125.0f}, {125.0f, 125.0f, 125.0f}}});
  se::Object* b = world->spawnBuilding(desc);
  settle();
  ASSERT_TRUE(hit(b, 0, 5000.0f));
  frames(1);
  ASSERT_GT(game->queues.actions.pending(), 0u) << "the far chunk's blast is on its way";
  ASSERT_TRUE(se::destroyObject(b));
  runFor(1.0f);
  EXPECT_EQ(game->queues.actions.pending(), 0u);
}

TEST_F(EngineRestore, ObjectsDeletedOnAnotherThreadBetweenFramesNeverBreakAFrame) {
  start();
  settings().set(SettingId::ChunkToughness, 2.0f);
  std::vector<se::Object*> buildings;
  for (int i = 0; i < 6; ++i)
    buildings.push_back(tower({i * 1500.0f, 0, 0}, 2, 2, 2));
  se::Object* car = world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 3000, 0}));
  settle();
  std::vector<game::ObjectKey> keys;
  for (se::Object* b : buildings)
    keys.push_back(record(b)->key);
  ASSERT_TRUE(hit(buildings[0], 0, 5000.0f));

  std::thread collector([&] {
    se::destroyObject(buildings[1]);               // at once
    se::destroyObject(world->chunksOf(buildings[2])[3]); // one chunk of a watched building
    se::markPendingKill(buildings[3]);
    se::markPendingKill(car);
    se::collectGarbage();
  });
  collector.join();
  runFor(0.5f);
  // Gone buildings are known by their keys: their objects may not be read any more.
  EXPECT_EQ(game->findBuilding(keys[1])->state, BuildingState::Vanilla);
  EXPECT_EQ(game->findBuilding(keys[3])->state, BuildingState::Vanilla);
  EXPECT_EQ(state(buildings[4]), BuildingState::Watched);
  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  EXPECT_EQ(health(chunk(buildings[4], 0)), 5000.0f) << "the rest goes back as usual";
  EXPECT_EQ(health(world->chunksOf(buildings[2])[0]), 5000.0f);
}

} // namespace
} // namespace rubble::test
