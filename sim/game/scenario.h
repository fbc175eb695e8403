#pragma once
// Scenarios: buildings made of chunk boxes in the shapes the game's cities have (towers, houses
// with balconies and arches, stilted buildings with hanging parts, sheds, buildings resting on a
// slope), props along the streets, the game mode and a few ticking actors, a camera path and the
// weapons and monsters that strike the city, all from one seed.
//
//   GameLoop loop(*world);
//   Scenario city = loadScenario("city", loop, 7);   // builds it in the loop's world
//   loop.start();

#include "sim/game/game_loop.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim::game {

// ---- Building shapes ---------------------------------------------------------------------------
// `base` is the middle of the footprint at ground level; chunks are cubes of `chunk` cm unless a
// shape says otherwise. The first chunk is the root mesh.

inline constexpr float kChunkSize = 250.0f;

// wide x deep x floors chunks, optionally on a permanent foundation slab.
SIM_API BuildingDesc towerShape(Vec3 base, int wide, int deep, int floors, bool foundation = false, float chunk = kChunkSize);
// A 3 x 3 x 2 house with a balcony sticking out of its upper floor and an arch beside it (two
// pillars carrying a lintel of three chunks).
SIM_API BuildingDesc houseShape(Vec3 base, float chunk = kChunkSize);
// A 3 x 3 x 2 body on four slender stilts, with a beam reaching out at the top and a part hanging
// below its end.
SIM_API BuildingDesc stiltedShape(Vec3 base, float chunk = kChunkSize);
// A low 3 x 2 shed of flat chunks.
SIM_API BuildingDesc shedShape(Vec3 base, float chunk = kChunkSize);
// Three columns two chunks high stepping up a slope: only the first stands at the building's
// foot; the others rest on the terrain.
SIM_API BuildingDesc slopeShape(Vec3 base, float chunk = kChunkSize);

// Buildings of the most chunks the game has (4,096) in the shapes that are hardest on a support
// graph: a wall one chunk thick (every chunk shares its x extent with every other), a tower of
// cubes roofed by beams as wide as the building, and a tower whose every cell holds a stack of
// coinciding boxes (decoration layers).
SIM_API BuildingDesc wallShape(Vec3 base, int wide, int floors, float chunk = kChunkSize);
SIM_API BuildingDesc beamTowerShape(Vec3 base, float chunk = kChunkSize);
SIM_API BuildingDesc layeredShape(Vec3 base, int cells = 8, int layers = 8, float chunk = kChunkSize);

// Props by kind: cars, trees and lamps (their DestructionParam rows).
enum class PropKind : std::uint8_t { Car, Tree, Lamp };
SIM_API PropDesc propShape(PropKind kind, Vec3 base);

// ---- Scenarios ---------------------------------------------------------------------------------

struct Scenario {
  std::string name;
  std::vector<engine::Object*> buildings;
  std::vector<engine::Object*> props;
  std::vector<engine::Object*> tickers; // the game mode's fellows: an "_AC_" actor and an ordinary one
};

// "city" (the default), "tower" (one tall tower under rocket fire), "quiet" (the city with no
// weapons), "bigcity" (a district of 60 buildings around four of 4,096 chunks in the shapes above,
// under heavy fire).
SIM_API std::vector<std::string_view> scenarioNames();

// Builds the scenario in the loop's world: its buildings and props, the game mode (with its game
// state initialised, as a level start does) and the ticking actors, the camera path and the
// weapons, which pick their targets with a generator seeded by `seed`. The world's own random
// numbers are reseeded with it too. Null name: nothing built, `whyNot` says why.
SIM_API std::unique_ptr<Scenario> loadScenario(std::string_view name, GameLoop& loop, std::uint64_t seed,
                                               std::string* whyNot = nullptr);

// The city's weapons: every 0.15-0.6 s a strike at a chunk of a standing building or at a prop
// (rifle bursts, rockets, grenades, monster attacks); a building that has lain collapsed for
// `rebuildAfter` seconds is set up again through its Setup, as the game does when it rebuilds a
// level part.
struct WeaponPlan {
  float rifleShare = 0.35f, rocketShare = 0.3f, grenadeShare = 0.2f; // the rest: monster attacks
  float propShare = 0.15f;                                           // strikes aimed at props
  float footShare = 0.4f; // buildings attacked at their lowest floor
  float minInterval = 0.15f, maxInterval = 0.6f;
  float rebuildAfter = 30.0f; // 0: never
};
SIM_API GameLoop::Director weaponDirector(WeaponPlan plan, std::uint64_t seed);

// The buildings of "bigcity": `ordinary` buildings of the city's shapes on lots around the middle,
// and with `giants` the four 4,096-chunk buildings in the middle. Returns them in spawn order.
SIM_API std::vector<engine::Object*> buildBigCity(GameWorld& world, int ordinary, bool giants);

} // namespace sim::game
