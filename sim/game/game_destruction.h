#pragma once
// The game's own destruction, as the game plays it without any mod: a weapon's hit damages only
// the chunk nearest to the impact, and only when it reaches the building's minimum hit strength;
// a chunk that runs out of hit points is flagged destroyed at once and removed after the
// building's Part_Destruction_Delay; once more than DestructionRate percent of the destructible
// chunks is gone the building collapses through DestroyAllWithEffect, and its chunks fall as
// debris, thinned by the debris table's row "1" and each chunk's own ReductionLv / IsForceRemove,
// for the building's own debris lifetime. Props lose hit points and are knocked away by their own
// copy of their DestructionParam row. Game thread only.

#include "sim/game/game_places.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace sim::game {

class GameWorld;
struct Box;

enum class Weapon : std::uint8_t {
  Rifle,         // 20 building damage per bullet
  Rocket,        // 1000-5000
  Grenade,       // 1000-5000
  MonsterAttack, // 50-50000
};
SIM_API const char* weaponName(Weapon weapon);

struct Strike {
  Weapon weapon = Weapon::Rocket;
  Vec3 point;             // where it lands (cm)
  float damage = 0;       // per hit; 0: the weapon's own, drawn from the world's random numbers
  std::int32_t count = 1; // hits in the strike (bullets of a burst)
};

// What the game has destroyed since the world began.
struct DestructionTally {
  std::uint64_t strikes = 0;
  std::uint64_t hitsBelowMinimum = 0; // hits that never scratched a chunk
  std::uint64_t chunksBroken = 0;     // by DamagePart, whoever called it
  std::uint64_t buildingsCollapsed = 0;
  std::uint64_t debrisPieces = 0;  // chunks that fell when their building collapsed
  std::uint64_t debrisRemoved = 0; // chunks a collapse deleted instead (thinning, force remove, off screen)
  std::uint64_t propsDestroyed = 0;
};

class SIM_API GameDestruction {
public:
  // Nearest a strike may land from a chunk or prop and still hit it (cm).
  static constexpr float kReach = 150.0f;

  explicit GameDestruction(GameWorld& world) : world_(world) {}

  // The weapon's building damage for one hit.
  float weaponDamage(Weapon weapon);

  // A weapon strike: each hit goes to the chunk or prop nearest to the point within kReach.
  void strike(const Strike& strike);
  // One hit on a building at `point`: the nearest live chunk takes it through DamagePart when the
  // damage reaches the building's minimum hit strength. True when DamagePart took it.
  bool hitBuilding(engine::Object* building, Vec3 point, float damage);
  // One hit on a prop: its hit points go down; at 0 it is knocked away. True when it was damaged.
  bool hitProp(engine::Object* prop, Vec3 point, float damage);

  // ---- Called by the game's functions ----------------------------------------------------------

  // DamagePart has just flagged `chunk` destroyed.
  void chunkDestroyed(engine::Object* building, engine::Object* chunk);
  // DestroyAllWithEffect has just set IsDestruction.
  void collapse(engine::Object* building);
  // Setup has just re-initialised the building: nothing of its old destruction stays pending.
  void rebuilt(engine::Object* building);

  // ---- Timers --------------------------------------------------------------------------------

  void removePart(engine::Object* chunk);
  void endDebris(engine::Object* chunk);

  // True when the camera sees the box (its direction lies within the field of view).
  bool onScreen(const Box& box) const;

  const DestructionTally& tally() const { return tally_; }
  void forget(const engine::Object* object);

  // Told of every strike as it is fired, before it lands: a battle can be written down and played
  // again strike for strike.
  void setStrikeObserver(std::function<void(const Strike&)> observer) { strikeObserver_ = std::move(observer); }

private:
  void hide(engine::Object* chunk);
  void fall(engine::Object* chunk, Vec3 buildingCentre, float now, float lifetime);
  std::int32_t collapsingNow(float now);
  void collapseWhenDue(engine::Object* building);

  GameWorld& world_;
  DestructionTally tally_;
  std::function<void(const Strike&)> strikeObserver_;
  // Where debris chunks stood, so Setup can put them back.
  struct Home {
    TransformData transform;
    Vec3 origin, extent;
  };
  std::unordered_map<const engine::Object*, Home> homes_;
  std::vector<engine::Object*> scratch_; // a collapse's candidate debris, reused
  // Buildings whose debris is still falling, with the time it ends.
  std::unordered_map<const engine::Object*, float> falling_;
};

} // namespace sim::game
