#pragma once
// The engine's collision settings of a primitive component, as the physics step reads them: whether
// it takes part in queries and in physics, and its response to each object channel. Profiles set
// all of it at once, by name, as the engine's collision profiles do; a name the engine does not
// know changes nothing and is reported (GameWorld::complain).

#include "sim/engine/object.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <string_view>

namespace sim::game::collision {

// Object channels: the engine's first eight and the game's own.
enum Channel : std::uint8_t {
  WorldStatic = 0,
  WorldDynamic = 1,
  Pawn = 2,
  Visibility = 3,
  Camera = 4,
  PhysicsBody = 5,
  Vehicle = 6,
  Destructible = 7,
  GameChannel = 29,
};
inline constexpr int kChannels = 32;

enum Enabled : std::uint8_t { NoCollision = 0, QueryOnly = 1, PhysicsOnly = 2, QueryAndPhysics = 3 };
enum Response : std::uint8_t { Ignore = 0, Overlap = 1, Block = 2 };

// Sets the profile's collision type and responses and keeps its name. False for an unknown name.
SIM_API bool applyProfile(engine::Object* component, std::string_view name);
SIM_API bool applyProfile(engine::Object* component, engine::Name name);

// What a new static mesh component gets from the engine ("BlockAllDynamic"), and what a component
// that only shows something gets ("NoCollision").
SIM_API void giveDefault(engine::Object* component, bool solid);

SIM_API Enabled enabled(const engine::Object* component);
SIM_API Response response(const engine::Object* component, Channel channel);
// The component takes part in the physics scene (PhysicsOnly or QueryAndPhysics).
SIM_API bool simulatesContacts(const engine::Object* component);
// The component blocks bodies of `channel` in the physics scene.
SIM_API bool blocks(const engine::Object* component, Channel channel);

} // namespace sim::game::collision
