#pragma once
// The engine's rigid bodies, as simple as the game's debris needs: a component that simulates
// physics falls under gravity, takes the impulses and angular impulses queued on it, tumbles, and
// comes to rest on the ground plane. Bounds follow the body, so whatever reads a component's
// bounds or transform sees it fall. Contacts follow the body's collision settings: it lands on the
// ground only while it blocks world-static objects, and it bounces off a soldier (and counts as a
// hit on him) only while it blocks pawns. Game thread only.

#include "sim/game/game_places.h"
#include "sim/sim_api.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace sim::game {

class GameWorld;

struct Body {
  Vec3 velocity;        // cm/s
  Vec3 angularVelocity; // degrees/s about each axis
  bool resting = false;
};

class SIM_API Physics {
public:
  static constexpr float kGravity = -980.0f; // cm/s²

  explicit Physics(GameWorld& world) : world_(world) {}

  // Height of the ground plane (cm); nothing falls below it.
  float groundZ() const { return groundZ_; }
  void setGroundZ(float z) { groundZ_ = z; }

  // Starts or stops simulating a scene component (SetSimulatePhysics).
  void setSimulating(engine::Object* component, bool on);
  // Starts simulating with a velocity, as when the game throws a chunk off a collapsing building.
  void launch(engine::Object* component, Vec3 velocity, Vec3 angularVelocity);

  // One step of `dt` seconds for every simulating body: queued impulses first, then gravity,
  // motion, and contact with the ground.
  void step(float dt);

  // The body of a simulating component; null otherwise.
  const Body* body(const engine::Object* component) const;
  std::size_t bodies() const { return bodies_.size(); }
  // Processor time the last step took (ms), for measuring what bodies cost the game.
  double lastStepMs() const { return lastStepMs_; }
  void forget(const engine::Object* component);

  // Bodies that ran into `soldier`, and into any soldier, so far.
  std::uint32_t hitsOn(const engine::Object* soldier) const;
  std::uint64_t soldierHits() const { return soldierHits_; }

private:
  void takeImpulses(engine::Object* component, Body& body);
  void move(engine::Object* component, Body& body, float dt);
  void land(engine::Object* component, Body& body, float dt);
  void meetSoldiers(engine::Object* component, Body& body);

  GameWorld& world_;
  float groundZ_ = 0;
  std::unordered_map<const engine::Object*, Body> bodies_;
  std::unordered_map<const engine::Object*, std::uint32_t> hitsOn_; // by soldier
  std::uint64_t soldierHits_ = 0;
  double lastStepMs_ = 0;
};

} // namespace sim::game
