#pragma once
// The whole engine against a stand-in world: the game loop is stepped on the test's thread, so the
// game mode's ticks reach the mod's ProcessEvent hook, which runs the destruction frame there. The
// engine's monotonic clock follows the world's clock unless a test gives it another.

#include "destruction/game.h"
#include "settings/settings.h"
#include "sim/engine/object.h"
#include "sim/game/game_loop.h"
#include "sim/game/scenario.h"
#include "tests/binding/binding_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace rubble::test {

// The engine's monotonic clock in these tests: 1/60 s per game frame run, standing still within
// a frame (so no frame ever runs out of budget unless a test wants it to), and never going back
// whatever a test does to the world's own clock.
inline std::atomic<const sg::GameLoop*> clockLoop{nullptr};
inline double frameClock() {
  const sg::GameLoop* loop = clockLoop.load();
  return 1000.0 + (loop != nullptr ? static_cast<double>(loop->frames()) / 60.0 : 0.0);
}

class EngineFixture : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    char pattern[] = "/tmp/rubble-engine-XXXXXX";
    folder = ::mkdtemp(pattern);
    settings().set(SettingId::AutoSave, 0.0f);
  }

  void TearDown() override {
    // On the game thread, outside a frame: the world goes back at once. Games are never destroyed
    // (the engine keeps their hooks); a shut-down game is inert.
    if (game != nullptr)
      game->shutdown();
    game = nullptr;
    clockLoop = nullptr;
    loop.reset();
    BindingFixture::TearDown();
    std::filesystem::remove_all(folder);
  }

  // A world with its game mode and a camera looking at the origin from 30 m away, and a started
  // engine. Nothing has ticked yet. Start-up loads the settings file (the defaults): tests change
  // settings after it.
  game::Game& start(sg::WorldOptions options = {}) {
    makeWorld(std::move(options));
    loop = std::make_unique<sg::GameLoop>(*world, sg::LoopOptions{.realTime = false});
    world->spawnGameMode();
    world->setCamera({0, -3000, 500}, {0, 90, 0}, 90);
    game = new game::Game;
    clockLoop = loop.get();
    game->clock = &frameClock;
    game->Init(host::utf8ToUtf16(folder.string()));
    return *game;
  }

  // Under Ruins at 100 % no building ever collapses, neither by the game's rule nor by the mod's.
  static void neverCollapse() {
    settings().set(SettingId::CollapseRule, 2.0f);
    settings().set(SettingId::RuinCollapsePercent, 100.0f);
  }

  // Game frames of 1/60 s, each driving one destruction frame.
  void frames(int n) { loop->step(n); }
  // Enough frames for new buildings to be found, verified and looked at once: a building is far
  // until its first look, and far buildings are looked at every fourth frame.
  void settle() { frames(6); }
  void runFor(float seconds) { frames(static_cast<int>(std::ceil(seconds * 60.0f))); }
  // Frames until `done()` holds or `maxSeconds` of game time passed; true when it holds.
  template <class Done>
  bool runUntil(Done&& done, float maxSeconds) {
    for (int i = 0; i < static_cast<int>(maxSeconds * 60.0f); ++i) {
      if (done())
        return true;
      frames(1);
    }
    return done();
  }

  // A building of wide x deep x floors chunks of 250 cm standing at `base`, with the row `id`.
  se::Object* tower(sg::Vec3 base, int wide, int deep, int floors, std::int32_t id = 1) {
    sg::BuildingDesc desc = sg::towerShape(base, wide, deep, floors);
    desc.id = id;
    return world->spawnBuilding(desc);
  }

  game::BuildingRecord* record(se::Object* building) const {
    return game->findBuilding(game::objectKey(toHost(building)));
  }
  game::PropRecord* propRecord(se::Object* prop) const {
    auto it = game->world.props.find(game::objectKey(toHost(prop)));
    return it != game->world.props.end() ? &it->second : nullptr;
  }
  game::BuildingState state(se::Object* building) const {
    const game::BuildingRecord* r = record(building);
    return r != nullptr ? r->state : game::BuildingState::New;
  }

  se::Object* chunk(se::Object* building, int i) const { return world->chunksOf(building)[static_cast<std::size_t>(i)]; }
  float health(se::Object* c) const { return sg::readAt<float>(c, world->fields().health.offset); }
  void setHealth(se::Object* c, float hp) { sg::writeAt(c, world->fields().health.offset, hp); }
  bool destroyed(se::Object* c) const { return *sg::bytesAt(c, sg::places::kChunkDestroyed) != 0; }
  float buildingFloat(se::Object* b, sg::Field f) const { return sg::readAt<float>(b, f.offset); }

  // One hit of the game's own weapons on chunk `i`: DamagePart on the nearest chunk to its centre.
  bool hit(se::Object* building, int i, float damage) {
    return world->destruction().hitBuilding(building, world->componentBox(chunk(building, i)).center, damage);
  }

  std::filesystem::path folder;
  std::unique_ptr<sg::GameLoop> loop;
  game::Game* game = nullptr;
};

} // namespace rubble::test
