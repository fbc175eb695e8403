/*
 * Builds the game's test scenarios: the shape functions lay building chunks out as boxes on a grid
 * through ShapeBuilder, propShape sizes street props, weaponDirector returns a per-call callback
 * that strikes the world, and loadScenario ties these together. A scenario is built by reseeding
 * the world's generator, spawning buildings and props, installing a camera orbit and (except for
 * "quiet") the weapon director, and then spawning the game mode and two ticking actors. Every
 * random choice the director makes comes from its own generator, which is seeded from the scenario
 * seed.
 */
#include "sim/game/scenario.h"

#include "sim/engine/hooks.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace sim::game {

namespace {

// Used by orbit to space camera keys around a full circle.
constexpr float kPi = 3.14159265358979f;

// Colours as the Color struct holds them (0xAARRGGBB read as a little-endian word: B, G, R, A).
constexpr std::uint32_t kPalettes[][3] = {
    {0xFFB0A590, 0xFF8C7B6A, 0xFF5E6B78}, // sandstone, brown trim, slate windows
    {0xFFC8C8C0, 0xFF9098A0, 0xFF4A6A8A}, // concrete, grey, blue glass
    {0xFFD2B48C, 0xFFA0522D, 0xFF708090}, // tan, sienna, slate
    {0xFFE0D8C8, 0xFFB22222, 0xFF556B2F}, // cream, red brick, olive
};

// Accumulates a BuildingDesc one chunk at a time. Callers place chunks in cell units, which are
// multiplied by `chunk` and offset from `base`.
struct ShapeBuilder {
  BuildingDesc desc;
  Vec3 base;
  float chunk;

  ShapeBuilder(Vec3 at, float size) : base(at), chunk(size) {}

  // A chunk whose box spans cells [x, x+1) x [y, y+1) x [z, z+1) of the grid, shrunk or moved as given.
  void cube(float x, float y, float z, Vec3 extentScale = {1, 1, 1}, float lift = 0) {
    // Half-extents; a scale of 1 on every axis gives a cube of side `chunk`.
    Vec3 e{chunk / 2 * extentScale.x, chunk / 2 * extentScale.y, chunk / 2 * extentScale.z};
    // The centre sits one half-extent above the cell's floor plus `lift`. For example, with chunk
    // 250, z 1 and a height scale of 0.3, e.z is 37.5, the centre is 287.5 cm above base and the
    // bottom is at 250.
    Vec3 c{base.x + x * chunk, base.y + y * chunk, base.z + lift + z * chunk + e.z};
    ChunkDesc d{.box = {c, e}};
    // Only the first chunk pushed is the root mesh. In towerShape the foundation slab is pushed
    // directly and comes first, so no cube becomes the root there.
    d.rootMesh = desc.chunks.empty();
    // Base meshes are the chunks on the ground: floor zero with no lift. Lifted slope columns and
    // chunks on a foundation are not base meshes.
    d.baseMesh = z == 0 && lift == 0;
    // Colour cycles with the floor, and fractional heights are truncated. For example, z 2 gives
    // colour 2, z 3 gives 0, and beam layer 15.4 gives 0.
    d.colorId = static_cast<std::int32_t>(z) % 3;
    desc.chunks.push_back(d);
  }

  // Palette numbers wrap over the four palettes; for example, towerShape(3, 3, 8) passes 11 and
  // gets palette 3. Entries 0 to 2 match the colorId values that cube assigns.
  BuildingDesc done(int palette) {
    for (int i = 0; i < 3; ++i)
      desc.palette.push_back({i, kPalettes[palette % 4][i]});
    desc.defaultPartColor = kPalettes[palette % 4][0];
    // The description is moved out, so done() must be the builder's last call.
    return std::move(desc);
  }
};

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

} // namespace

// ---- Shapes ------------------------------------------------------------------------------------

BuildingDesc towerShape(Vec3 base, int wide, int deep, int floors, bool foundation, float chunk) {
  ShapeBuilder b(base, chunk);
  float lift = 0;
  if (foundation) {
    // A slab no weapon breaks, the width of the tower plus a margin.
    Vec3 e{(wide + 0.4f) * chunk / 2, (deep + 0.4f) * chunk / 2, chunk / 10};
    // Slab half-extents: width 3 with chunk 250 gives 425 cm against the tower's 375 cm, a 50 cm
    // margin on each side. The half-height is a tenth of a chunk.
    b.desc.chunks.push_back({.box = {{base.x, base.y, base.z + e.z}, e}, .permanent = true, .strikeable = false,
                             .rootMesh = true, .baseMesh = true});
    // Every tower chunk then starts on top of the slab (50 cm up for chunk 250), which also keeps
    // them from counting as base meshes.
    lift = 2 * e.z;
  }
  // Cell offsets centre the footprint on base: wide 3 gives -1, 0 and 1, while wide 2 gives -0.5
  // and 0.5.
  for (int z = 0; z < floors; ++z)
    for (int y = 0; y < deep; ++y)
      for (int x = 0; x < wide; ++x)
        b.cube(x - (wide - 1) / 2.0f, y - (deep - 1) / 2.0f, static_cast<float>(z), {1, 1, 1}, lift);
  // wide + floors selects the palette, so towers of different sizes vary in colour.
  return b.done(wide + floors);
}

BuildingDesc houseShape(Vec3 base, float chunk) {
  ShapeBuilder b(base, chunk);
  // Eighteen chunks form a 3 x 3 x 2 block centred on base; the balcony, arch and lintel then go
  // in cells beside it, the arch in the x = 2 to 4 cells.
  for (int z = 0; z < 2; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        b.cube(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  b.cube(0, -2, 1, {1, 1, 0.3f});           // balcony slab out of the upper floor's front
  b.cube(2, 0, 0, {0.4f, 0.4f, 1});         // arch: near pillar
  b.cube(4, 0, 0, {0.4f, 0.4f, 1});         // far pillar
  for (int x = 2; x <= 4; ++x)              // lintel
    b.cube(static_cast<float>(x), 0, 1, {1, 1, 0.5f});
  // The last chunk pushed is the lintel's far end, above the x = 4 pillar, and only that chunk
  // gets reduction level 2.
  b.desc.chunks.back().reductionLv = 2;
  return b.done(0);
}

BuildingDesc stiltedShape(Vec3 base, float chunk) {
  ShapeBuilder b(base, chunk);
  // The corner index maps 0 to 3 onto (-1,-1), (1,-1), (-1,1) and (1,1). This puts thin stilts at
  // the outer cells of floors 0 and 1, under a full body on floors 2 and 3.
  for (int z = 0; z < 2; ++z)
    for (int corner = 0; corner < 4; ++corner)
      b.cube(corner % 2 == 0 ? -1.0f : 1.0f, corner < 2 ? -1.0f : 1.0f, static_cast<float>(z), {0.3f, 0.3f, 1});
  for (int z = 2; z < 4; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        b.cube(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  b.cube(2, 0, 3);                   // beam reaching out at the top
  b.cube(2, 0, 2, {0.6f, 0.6f, 1});  // the part hanging below its end
  // Only the hanging part, the last chunk pushed, is marked.
  b.desc.chunks.back().forceRemove = true;
  return b.done(1);
}

BuildingDesc shedShape(Vec3 base, float chunk) {
  ShapeBuilder b(base, chunk);
  for (int y = 0; y < 2; ++y)
    for (int x = -1; x <= 1; ++x)
      b.cube(static_cast<float>(x), y - 0.5f, 0, {1, 1, 0.6f});
  return b.done(2);
}

BuildingDesc slopeShape(Vec3 base, float chunk) {
  ShapeBuilder b(base, chunk);
  for (int x = 0; x < 3; ++x)
    for (int z = 0; z < 2; ++z)
      b.cube(x - 1.0f, 0, static_cast<float>(z), {1, 1, 1}, x * chunk / 2);
  return b.done(3);
}

BuildingDesc wallShape(Vec3 base, int wide, int floors, float chunk) {
  ShapeBuilder b(base, chunk);
  // The wall is one chunk thick along x; wide 16 with 256 floors gives 4,096 chunks.
  for (int z = 0; z < floors; ++z)
    for (int y = 0; y < wide; ++y)
      b.cube(0, y - (wide - 1) / 2.0f, static_cast<float>(z));
  return b.done(1);
}

BuildingDesc beamTowerShape(Vec3 base, float chunk) {
  constexpr int kSide = 16, kFloors = 15;
  ShapeBuilder b(base, chunk);
  // The cube block holds 16 x 16 x 15 = 3,840 chunks, and the 256 roof beams bring the total to
  // 4,096. Each beam is centred at cell x 0 with sixteen times the width, so it spans the whole
  // block. At a fifth of a floor each, sixteen beam layers stack over 3.2 floors.
  for (int z = 0; z < kFloors; ++z)
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        b.cube(x - (kSide - 1) / 2.0f, y - (kSide - 1) / 2.0f, static_cast<float>(z));
  // The roof: 16 storeys of 16 beams, each as wide as the building and a fifth of a floor high.
  for (int z = 0; z < kSide; ++z)
    for (int y = 0; y < kSide; ++y)
      b.cube(0, y - (kSide - 1) / 2.0f, kFloors + z * 0.2f, {static_cast<float>(kSide), 1, 0.2f});
  return b.done(2);
}

BuildingDesc layeredShape(Vec3 base, int cells, int layers, float chunk) {
  ShapeBuilder b(base, chunk);
  // The innermost loop never uses l, so each cell gets `layers` identical boxes: 8 x 8 x 8 cells
  // times 8 layers gives 4,096 chunks.
  for (int z = 0; z < cells; ++z)
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x)
        for (int l = 0; l < layers; ++l)
          b.cube(x - (cells - 1) / 2.0f, y - (cells - 1) / 2.0f, static_cast<float>(z));
  return b.done(3);
}

PropDesc propShape(PropKind kind, Vec3 base) {
  // Each box is centred one half-height above base, so the prop stands on the ground. A kind that
  // matches no case gets a default PropDesc.
  switch (kind) {
  case PropKind::Car: return {.id = 3, .box = {{base.x, base.y, base.z + 75}, {220, 90, 75}}};
  case PropKind::Tree: return {.id = 64, .box = {{base.x, base.y, base.z + 300}, {80, 80, 300}}};
  case PropKind::Lamp: return {.id = 62, .box = {{base.x, base.y, base.z + 250}, {15, 15, 250}}};
  }
  return {};
}

// ---- Weapons -----------------------------------------------------------------------------------

GameLoop::Director weaponDirector(WeaponPlan plan, std::uint64_t seed) {
  // State lives behind a shared_ptr captured by the lambda, so every copy of the returned director
  // advances the same generator, timer and focus.
  struct State {
    WeaponPlan plan;
    Random random;
    float next = 0;
    // Attackers keep at one spot for a while, so hits add up the way a firefight's do.
    engine::Object* focus = nullptr;
    Vec3 focusPoint;
    int focusLeft = 0;
    // Holds the time each building was first seen collapsed, for the rebuild timer; the entry is
    // erased when the rebuild is attempted.
    std::unordered_map<const engine::Object*, float> collapsedAt;
  };
  auto s = std::make_shared<State>();
  s->plan = plan;
  // Seeded from the scenario seed mixed with a constant, so its stream differs from the world's
  // generator, which loadScenario reseeds with the same seed.
  s->random.reseed(seed ^ 0x5EED5EEDull);
  return [s](GameWorld& world, float now) {
    const GameFields& f = world.fields();
    // Rebuild checks run on every call, not only when a strike is due.
    if (s->plan.rebuildAfter > 0) {
      for (engine::Object* b : world.buildings()) {
        if (!world.getBool(b, f.isDestruction))
          continue;
        // try_emplace stores `now` only the first time a collapsed building is seen; later calls
        // read that stored time back.
        float& at = s->collapsedAt.try_emplace(b, now).first->second;
        if (now - at < s->plan.rebuildAfter)
          continue;
        // The entry is erased before Setup runs, so the timer starts afresh if the building is
        // still or again collapsed. A class without Setup is therefore retried after another
        // rebuildAfter seconds.
        s->collapsedAt.erase(b);
        // Setup is invoked through processEvent with an eight-byte zeroed parameter buffer.
        std::uint8_t none[8] = {};
        if (engine::Function* setup = b->classPrivate->findFunction("Setup"))
          engine::processEvent(b, setup, none);
      }
    }
    // Between strikes, the director does only the rebuild checks.
    if (now < s->next)
      return;
    Random& r = s->random;
    // The next strike time is drawn before targeting, so a call that finds no target still waits a
    // full interval.
    s->next = now + r.uniform(s->plan.minInterval, s->plan.maxInterval);

    Strike strike;
    float pick = static_cast<float>(r.unit());
    const WeaponPlan& p = s->plan;
    // Shares are cumulative. With the defaults of 0.35, 0.3 and 0.2, a pick of 0.5 gives a rocket,
    // 0.7 a grenade and 0.9 a monster attack.
    strike.weapon = pick < p.rifleShare                               ? Weapon::Rifle
                    : pick < p.rifleShare + p.rocketShare              ? Weapon::Rocket
                    : pick < p.rifleShare + p.rocketShare + p.grenadeShare ? Weapon::Grenade
                                                                        : Weapon::MonsterAttack;
    // Rifle strikes go out as bursts of eight.
    strike.count = strike.weapon == Weapon::Rifle ? 8 : 1;

    // The target: a prop now and then, otherwise a chunk still standing; the strike lands on the
    // side of its box.
    Box target{};
    bool found = false;
    // The propShare roll is skipped when there are no props. A dead prop, or an unusable
    // rootComponent field, falls through to the building path in the same call.
    if (!world.props().empty() && r.unit() < p.propShare) {
      engine::Object* prop = world.props()[r.below(static_cast<std::uint32_t>(world.props().size()))];
      if (readAt<float>(prop, places::kPropHitPoints) > 0 && f.rootComponent.usable()) {
        target = world.componentBox(readAt<engine::Object*>(prop, f.rootComponent.offset));
        found = true;
      }
    }
    if (found) {
      // The strike point moves from the box centre to the middle of one of its four side faces,
      // chosen by a random axis and sign.
      float side = r.unit() < 0.5 ? -1.0f : 1.0f;
      strike.point = target.center;
      if (r.unit() < 0.5)
        strike.point.x += side * target.extent.x;
      else
        strike.point.y += side * target.extent.y;
      world.destruction().strike(strike);
      return;
    }
    const auto& buildings = world.buildings();
    // The focus is dropped once its strikes are used up, or once the building is missing from the
    // world's list or has collapsed.
    if (s->focus != nullptr && (s->focusLeft <= 0 || std::find(buildings.begin(), buildings.end(), s->focus) == buildings.end() ||
                                world.getBool(s->focus, f.isDestruction)))
      s->focus = nullptr;
    if (s->focus == nullptr && !buildings.empty()) {
      engine::Object* b = buildings[r.below(static_cast<std::uint32_t>(buildings.size()))];
      std::vector<engine::Object*> chunks = world.chunksOf(b);
      // A collapsed or chunkless pick ends this call with no strike, and the focus stays empty
      // until a later call.
      if (world.getBool(b, f.isDestruction) || chunks.empty())
        return;
      engine::Object* c = chunks[r.below(static_cast<std::uint32_t>(chunks.size()))];
      // A randomly picked chunk that is hidden or already destroyed likewise ends the call.
      if (c == nullptr || *bytesAt(c, places::kVisible) == 0 || *bytesAt(c, places::kChunkDestroyed) != 0)
        return;
      // Monsters and soldiers on the street hit a building at its foot now and then: one of the
      // chunks still standing on its lowest floor.
      if (r.unit() < s->plan.footShare) {
        // A chunk counts as standing when it is present, visible and not destroyed and, where the
        // world has the isStrikeDestruction field, that field is still set.
        auto standing = [&](engine::Object* k) {
          return k != nullptr && *bytesAt(k, places::kVisible) != 0 && *bytesAt(k, places::kChunkDestroyed) == 0 &&
                 !(f.isStrikeDestruction.usable() && !world.getBool(k, f.isStrikeDestruction));
        };
        // This holds the lowest bottom of any standing chunk. The second pass then keeps every
        // standing chunk whose bottom is within 50 cm of it; for example, a lowest bottom of 50
        // keeps bottoms up to 100.
        float lowest = 1e30f;
        for (engine::Object* k : chunks)
          if (standing(k)) {
            const Box kb = world.componentBox(k);
            lowest = std::min(lowest, kb.center.z - kb.extent.z);
          }
        std::vector<engine::Object*> foot;
        for (engine::Object* k : chunks)
          if (standing(k)) {
            const Box kb = world.componentBox(k);
            if (kb.center.z - kb.extent.z <= lowest + 50.0f)
              foot.push_back(k);
          }
        if (!foot.empty())
          c = foot[r.below(static_cast<std::uint32_t>(foot.size()))];
      }
      Box box = world.componentBox(c);
      float side = r.unit() < 0.5 ? -1.0f : 1.0f;
      // The focus point is the middle of one side face of that chunk, kept for the whole run of
      // strikes on this building.
      s->focusPoint = box.center;
      if (r.unit() < 0.5)
        s->focusPoint.x += side * box.extent.x;
      else
        s->focusPoint.y += side * box.extent.y;
      s->focus = b;
      // Between six and seventeen strikes land before a new building is chosen.
      s->focusLeft = 6 + static_cast<int>(r.below(12));
    }
    if (s->focus == nullptr)
      return;
    // The count goes down even when the strike below finds no chunk.
    s->focusLeft -= 1;
    // Each shot scatters by up to 150 cm along every axis around the focus point.
    Vec3 aim{s->focusPoint.x + r.uniform(-150, 150), s->focusPoint.y + r.uniform(-150, 150),
             s->focusPoint.z + r.uniform(-150, 150)};
    // The shot flies on until it meets a chunk still standing: it lands on the nearest one.
    float best = 1e30f;
    for (engine::Object* c : world.chunksOf(s->focus)) {
      if (c == nullptr || *bytesAt(c, places::kVisible) == 0 || *bytesAt(c, places::kChunkDestroyed) != 0)
        continue;
      Box b = world.componentBox(c);
      // Clamping gives the closest point of this chunk's box to the aim, and that point is where
      // the strike lands.
      Vec3 p{std::clamp(aim.x, b.center.x - b.extent.x, b.center.x + b.extent.x),
             std::clamp(aim.y, b.center.y - b.extent.y, b.center.y + b.extent.y),
             std::clamp(aim.z, b.center.z - b.extent.z, b.center.z + b.extent.z)};
      // Squared distance is enough for the comparison. An aim inside a box has distance 0, so it
      // lands there.
      float d = (p.x - aim.x) * (p.x - aim.x) + (p.y - aim.y) * (p.y - aim.y) + (p.z - aim.z) * (p.z - aim.z);
      if (d < best) {
        best = d;
        strike.point = p;
      }
    }
    // If no chunk of the focus building is still standing, no strike is sent.
    if (best < 1e30f)
      world.destruction().strike(strike);
  };
}

// ---- Scenarios ---------------------------------------------------------------------------------

std::vector<std::string_view> scenarioNames() { return {"city", "tower", "quiet", "bigcity"}; }

namespace {

// A failed spawn adds nothing, so s.buildings may hold fewer entries than calls made.
void spawnInto(Scenario& s, GameWorld& world, BuildingDesc desc, std::int32_t id, bool defenceTarget = false) {
  desc.id = id;
  desc.defenceTarget = defenceTarget;
  if (engine::Object* b = world.spawnBuilding(desc))
    s.buildings.push_back(b);
}

// Twelve lots in three rows, streets between them lined with cars, trees and lamps.
void buildCity(Scenario& s, GameWorld& world) {
  // Lots close enough that a tower coming down shakes the buildings beside it.
  constexpr float kLot = 1700;
  // Four lots per row along x, at -2550, -850, 850 and 2550, and three rows along y, at -1700, 0
  // and 1700. For example, lot(5) is (-850, 0).
  auto lot = [&](int i) { return Vec3{(i % 4 - 1.5f) * kLot, (i / 4 - 1.0f) * kLot, 0}; };
  spawnInto(s, world, towerShape(lot(0), 3, 3, 8), 1);
  spawnInto(s, world, houseShape(lot(1)), 60);
  spawnInto(s, world, stiltedShape(lot(2)), 2);
  spawnInto(s, world, shedShape(lot(3)), 61);
  spawnInto(s, world, towerShape(lot(4), 2, 2, 12, true), 120);
  spawnInto(s, world, slopeShape(lot(5)), 3);
  spawnInto(s, world, towerShape(lot(6), 3, 2, 5), 131);
  spawnInto(s, world, houseShape(lot(7)), 4, true);
  spawnInto(s, world, towerShape(lot(8), 4, 4, 6), 62);
  spawnInto(s, world, shedShape(lot(9)), 5);
  spawnInto(s, world, stiltedShape(lot(10)), 76);
  spawnInto(s, world, towerShape(lot(11), 2, 3, 9), 80);
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 6; ++i) {
      // Two street rows at y = -850 and 850 run between the lot rows, each with six props spaced
      // from x = -4250 to 4250.
      Vec3 at{(i - 2.5f) * 1700, (row - 0.5f) * kLot, 0};
      // Kinds rotate along each row and shift by one between rows. Trees and lamps stand 200 cm
      // off the street line, while cars sit on it.
      auto kind = static_cast<PropKind>((i + row) % 3);
      if (engine::Object* p = world.spawnProp(propShape(kind, add(at, {0, kind == PropKind::Car ? 0.0f : 200.0f, 0}))))
        s.props.push_back(p);
    }
}

} // namespace

std::vector<engine::Object*> buildBigCity(GameWorld& world, int ordinary, bool giants) {
  std::vector<engine::Object*> out;
  auto spawn = [&](BuildingDesc desc, std::int32_t id) {
    desc.id = id;
    if (engine::Object* b = world.spawnBuilding(desc))
      out.push_back(b);
  };
  // The four giants sit at (±6000, ±6000), inside the innermost ring of lots at 9000 cm.
  if (giants) {
    spawn(towerShape({-6000, -6000, 0}, 16, 16, 16), 1);
    spawn(wallShape({6000, -6000, 0}, 16, 256), 2);
    spawn(beamTowerShape({-6000, 6000, 0}), 3);
    spawn(layeredShape({6000, 6000, 0}), 4);
  }
  // Lots on square rings around the middle, 30 m apart, outside the giants' block.
  constexpr float kLot = 3000.0f;
  int placed = 0;
  // Ring r holds 8r lots on a square of half-side r lots: ring 3 gives 24 and ring 4 gives 32.
  // Sixty buildings therefore fill rings 3 and 4 and take four lots of ring 5.
  for (int ring = 3; placed < ordinary; ++ring)
    for (int i = -ring; i < ring && placed < ordinary; ++i)
      for (const auto& [x, y] : {std::pair{i, -ring}, std::pair{ring, i}, std::pair{-i, ring}, std::pair{-ring, -i}}) {
        // The loop conditions also check placed, but this break is what stops partway through a
        // group of four.
        if (placed >= ordinary)
          break;
        const Vec3 at{x * kLot, y * kLot, 0};
        // Ids cycle through 1 to 118.
        const std::int32_t id = 1 + placed % 118;
        // Shapes cycle every six lots, and the case 0 towers get 4 to 12 floors from the running
        // count.
        switch (placed % 6) {
        case 0: spawn(towerShape(at, 3, 3, 4 + placed % 9), id); break;
        case 1: spawn(houseShape(at), id); break;
        case 2: spawn(stiltedShape(at), id); break;
        case 3: spawn(towerShape(at, 4, 4, 6, true), id); break;
        case 4: spawn(slopeShape(at), id); break;
        default: spawn(towerShape(at, 2, 3, 9), id); break;
        }
        ++placed;
      }
  return out;
}

namespace {

CameraPath orbit(Vec3 centre, float radius, float height, float seconds) {
  std::vector<CameraKey> keys;
  // Thirteen keys at 30-degree steps cover one full turn, evenly spaced in time from 0 to
  // `seconds`. The last key repeats the first position, so the loop closes; each key looks at the
  // centre from a fixed height.
  for (int i = 0; i <= 12; ++i) {
    float a = i * 2 * kPi / 12;
    keys.push_back({i * seconds / 12, {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), height}, centre, 75});
  }
  return CameraPath(std::move(keys));
}

} // namespace

// Unknown names return null before anything is built. Otherwise, the world's generator is reseeded
// before any building is spawned.
std::unique_ptr<Scenario> loadScenario(std::string_view name, GameLoop& loop, std::uint64_t seed, std::string* whyNot) {
  bool known = false;
  for (std::string_view n : scenarioNames())
    known = known || n == name;
  if (!known) {
    if (whyNot != nullptr)
      *whyNot = "no scenario is called '" + std::string(name) + "'";
    return nullptr;
  }
  GameWorld& world = loop.world();
  world.random().reseed(seed);
  auto s = std::make_unique<Scenario>();
  s->name = name;
  WeaponPlan plan;
  if (name == "bigcity") {
    s->buildings = buildBigCity(world, 60, true);
    loop.setCameraPath(orbit({0, 0, 1500}, 16000, 4000, 90));
    plan = {.rifleShare = 0.2f, .rocketShare = 0.4f, .grenadeShare = 0.3f, .propShare = 0,
            .minInterval = 0.05f, .maxInterval = 0.2f};
  } else if (name == "tower") {
    spawnInto(*s, world, towerShape({0, 0, 0}, 3, 3, 14, true), 1);
    loop.setCameraPath(orbit({0, 0, 1200}, 6000, 2000, 40));
    plan = {.rifleShare = 0, .rocketShare = 1, .grenadeShare = 0, .propShare = 0, .minInterval = 0.4f, .maxInterval = 1.0f};
  } else {
    buildCity(*s, world);
    loop.setCameraPath(orbit({0, 0, 500}, 5500, 1800, 60));
  }
  // "quiet" differs from "city" only in getting no director.
  if (name != "quiet")
    loop.setDirector(weaponDirector(plan, seed));

  // The level starts: its game mode, its game state, and the actors that tick beside it.
  if (engine::Object* mode = world.spawnGameMode())
    engine::initGameState(mode);
  // Each actor that spawns is kept in the scenario and registered with the loop to tick; one that
  // fails to spawn is skipped.
  for (auto [type, actorName] : {std::pair{world.classes().ambientActor, "Ambient_AC_Birds"},
                                 std::pair{world.classes().actor, "Soldier_Ranger"}})
    if (engine::Object* actor = world.spawnActor(type, actorName)) {
      s->tickers.push_back(actor);
      loop.addTicker(actor);
    }
  return s;
}

} // namespace sim::game
