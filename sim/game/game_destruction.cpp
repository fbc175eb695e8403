/*
 * Simulates weapon hits on buildings and props, and the fall of debris that follows. strike finds
 * the nearest standing chunk or live prop within kReach of each hit. It hands the damage to
 * hitBuilding, which calls the building's DamagePart function through processEvent, or to hitProp,
 * which drains hit points and may launch the prop or give it a lifespan. chunkDestroyed schedules
 * a chunk's removal and checks whether the building should collapse. collapse thins the remaining
 * chunks and sends the rest falling. falling_ holds the end time of each building still falling,
 * and homes_ keeps each fallen chunk's first transform and bounds so that rebuilt can put it back.
 */
#include "sim/game/game_destruction.h"

#include "sim/engine/hooks.h"
#include "sim/game/game_natives.h"
#include "sim/game/game_world.h"

#include <algorithm>
#include <cmath>

namespace sim::game {

namespace {

constexpr float kPi = 3.14159265358979f;

Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Returns v scaled to unit length, or the fallback when its length is at most 1e-4, so a zero
// vector never divides by zero.
Vec3 normalised(Vec3 v, Vec3 fallback) {
  float n = length(v);
  return n > 1e-4f ? v * (1.0f / n) : fallback;
}

// Distance from p to an axis-aligned box given by centre and half-extents, zero inside; with
// centre 0 and extent 1, p=(3,0,0) gives d=(2,0,0), so 2.
float distanceToBox(Vec3 p, const Box& b) {
  Vec3 d{std::max(std::fabs(p.x - b.center.x) - b.extent.x, 0.0f), std::max(std::fabs(p.y - b.center.y) - b.extent.y, 0.0f),
         std::max(std::fabs(p.z - b.center.z) - b.extent.z, 0.0f)};
  return length(d);
}

// A value of an object's own copy of its table row, by the row structure's property name.
template <class T>
T copyValue(const engine::Object* object, std::int32_t copyAt, std::int32_t room, const engine::Struct* rowType,
            std::string_view name, T fallback) {
  // Falls back when the object, row type or property is missing, or the value would run past room
  // bytes: with room 16, a float at offset 14 ends at 18 and is refused.
  const engine::Property* p = rowType != nullptr ? rowType->findProperty(name) : nullptr;
  if (object == nullptr || p == nullptr || p->offset + static_cast<std::int32_t>(sizeof(T)) > room)
    return fallback;
  return readAt<T>(object, copyAt + p->offset);
}

// Reads the named column of row "1" of DestructionCommonParam, truncated toward zero; a missing
// value counts as 0.
std::int32_t rowInt(DataTables& tables, std::string_view column) {
  std::optional<double> v = tables.field(TableId::DestructionCommonParam, "1", column);
  return v.has_value() ? static_cast<std::int32_t>(*v) : 0;
}

} // namespace

// Returns "?" for any value outside the four listed cases.
const char* weaponName(Weapon weapon) {
  switch (weapon) {
  case Weapon::Rifle: return "rifle";
  case Weapon::Rocket: return "rocket";
  case Weapon::Grenade: return "grenade";
  case Weapon::MonsterAttack: return "monster attack";
  }
  return "?";
}

// The rifle does a fixed 20. Rockets and grenades do a rounded uniform 1000 to 5000. A monster
// attack is 50 * 1000^u, so a draw of 0.5 gives about 1581.
float GameDestruction::weaponDamage(Weapon weapon) {
  Random& r = world_.random();
  switch (weapon) {
  case Weapon::Rifle: return 20.0f;
  case Weapon::Rocket:
  case Weapon::Grenade: return std::round(r.uniform(1000.0f, 5000.0f));
  // Most monster attacks are light; a few hit harder than any weapon.
  case Weapon::MonsterAttack: return std::round(50.0f * std::pow(1000.0f, static_cast<float>(r.unit())));
  }
  return 0;
}

// ---- Hits --------------------------------------------------------------------------------------

void GameDestruction::strike(const Strike& s) {
  // The observer sees each strike once, before its repeats are carried out.
  if (strikeObserver_)
    strikeObserver_(s);
  tally_.strikes += 1;
  // A count of zero or less still lands one hit; each repeat draws fresh damage whenever s.damage
  // is not positive.
  for (std::int32_t i = 0; i < std::max(s.count, 1); ++i) {
    float damage = s.damage > 0 ? s.damage : weaponDamage(s.weapon);
    engine::Object* nearestBuilding = nullptr;
    engine::Object* nearestProp = nullptr;
    // Buildings and props share best, so only targets nearer than kReach count, and a prop is
    // recorded only when it is nearer than every chunk found.
    float best = kReach;
    const GameFields& f = world_.fields();
    for (engine::Object* b : world_.buildings()) {
      if (world_.getBool(b, f.isDestruction))
        continue;
      for (engine::Object* c : world_.chunksOf(b)) {
        // Hidden and already destroyed chunks can't be hit.
        if (c == nullptr || *bytesAt(c, places::kVisible) == 0 || *bytesAt(c, places::kChunkDestroyed) != 0)
          continue;
        if (float d = distanceToBox(s.point, world_.componentBox(c)); d < best) {
          best = d;
          nearestBuilding = b;
        }
      }
    }
    for (engine::Object* p : world_.props()) {
      auto* mesh = f.rootComponent.usable() ? readAt<engine::Object*>(p, f.rootComponent.offset) : nullptr;
      // Props without a root mesh, or whose hit points are not positive (NaN included), are
      // skipped.
      if (mesh == nullptr || !(readAt<float>(p, places::kPropHitPoints) > 0))
        continue;
      if (float d = distanceToBox(s.point, world_.componentBox(mesh)); d < best) {
        best = d;
        nearestProp = p;
      }
    }
    // A recorded prop wins, since it was only recorded when strictly nearer than the best chunk.
    if (nearestProp != nullptr)
      hitProp(nearestProp, s.point, damage);
    else if (nearestBuilding != nullptr)
      hitBuilding(nearestBuilding, s.point, damage);
  }
}

bool GameDestruction::hitBuilding(engine::Object* building, Vec3 point, float damage) {
  const GameFields& f = world_.fields();
  if (building == nullptr || world_.getBool(building, f.isDestruction))
    return false;
  // Only the nearest chunk still standing feels the hit.
  engine::Object* chunk = nullptr;
  float best = 0;
  for (engine::Object* c : world_.chunksOf(building)) {
    if (c == nullptr || *bytesAt(c, places::kVisible) == 0 || *bytesAt(c, places::kChunkDestroyed) != 0)
      continue;
    // The first candidate is always taken; unlike strike, there is no reach limit here.
    if (float d = distanceToBox(point, world_.componentBox(c)); chunk == nullptr || d < best) {
      chunk = c;
      best = d;
    }
  }
  // Permanent chunks, and those not marked as destroyable by strikes, absorb the hit.
  if (chunk == nullptr || world_.getBool(chunk, f.isPermanent) || !world_.getBool(chunk, f.isStrikeDestruction))
    return false;
  // The threshold comes from the building's own copy of its BuildingParam row; when it can't be
  // read it is 0, so every hit passes.
  float minimum = copyValue(building, places::kBuildingParamCopy, places::kBuildingParamCopyMax,
                            world_.tables().rowStruct(TableId::BuildingParam), "fInvincibleDamageThreshold", 0.0f);
  if (damage < minimum) {
    tally_.hitsBelowMinimum += 1;
    return false;
  }
  engine::Function* damagePart = building->classPrivate->findFunction("DamagePart");
  if (damagePart == nullptr)
    return false;
  natives::DamagePartParams p{};
  p.damage = damage;
  p.hitResult.faceIndex = -1;
  p.hitResult.location = p.hitResult.impactPoint = p.hitResult.traceStart = p.hitResult.traceEnd = point;
  p.hitResult.normal = p.hitResult.impactNormal = {0, 0, 1};
  p.hitResult.flags = 0x01;
  p.hitResult.actor = building;
  p.hitResult.component = chunk;
  // True only when the event was processed and DamagePart reported success in returnValue.
  return engine::processEvent(building, damagePart, &p) && p.returnValue;
}

bool GameDestruction::hitProp(engine::Object* prop, Vec3 point, float damage) {
  // The negated test also rejects NaN damage.
  if (prop == nullptr || !(damage > 0))
    return false;
  float hp = readAt<float>(prop, places::kPropHitPoints);
  if (!(hp > 0))
    return false;
  // Hit points stop at zero: 80 minus 50 leaves 30 and returns true, while 30 minus 50 leaves 0
  // and destroys the prop.
  hp = std::max(hp - damage, 0.0f);
  writeAt(prop, places::kPropHitPoints, hp);
  if (hp > 0)
    return true;

  // Counted only on the hit that reaches zero, because later hits return false at the hit point
  // check.
  tally_.propsDestroyed += 1;
  const engine::Struct* rowType = world_.tables().rowStruct(TableId::DestructionParam);
  // Reads the prop's own copy of its DestructionParam row, falling back when a field is missing.
  auto value = [&](std::string_view name, auto fallback) {
    return copyValue(prop, places::kDestructionParamCopy, places::kDestructionParamCopyMax, rowType, name, fallback);
  };
  const GameFields& f = world_.fields();
  auto* mesh = f.rootComponent.usable() ? readAt<engine::Object*>(prop, f.rootComponent.offset) : nullptr;
  if (mesh != nullptr && value("bKnockBack", std::uint8_t{0}) != 0) {
    // Thrown away from the impact and up, spinning about the horizontal axis across the push.
    Vec3 away = world_.componentBox(mesh).center - point;
    away.z = 0;
    Vec3 flat = normalised(away, {1, 0, 0});
    // Lifting the flat direction by 0.5 before normalising gives an upward tilt: flat (1,0,0)
    // becomes about (0.894,0,0.447).
    Vec3 push = normalised({flat.x, flat.y, 0.5f}, {0, 0, 1});
    // Damage counts up to 2000: a 5000 hit with fImpulseRate 1 gives speed 1000.
    float speed = std::min(damage, 2000.0f) * 0.5f * value("fImpulseRate", 0.0f);
    float spin = 180.0f * value("fImpulseAtLocationRate", 0.0f);
    world_.physics().launch(mesh, push * speed, Vec3{flat.y, -flat.x, 0} * spin);
  }
  // A positive lifetime stores the lifespan and the time it was set, and schedules the LifeSpan
  // timer.
  if (float life = value("fLifeTimeAfterDestruction", 0.0f); life > 0) {
    float now = world_.timeSeconds();
    writeAt(prop, places::kActorLifeSpan, life);
    writeAt(prop, places::kActorLifeSpanSetAt, now);
    world_.schedule(TimerKind::LifeSpan, prop, now + life);
  }
  return true;
}

// ---- What the game's functions set off ------------------------------------------------------------

void GameDestruction::chunkDestroyed(engine::Object* building, engine::Object* chunk) {
  tally_.chunksBroken += 1;
  const GameFields& f = world_.fields();
  float now = world_.timeSeconds();
  float delay = f.partDestructionDelay.usable() ? readAt<float>(building, f.partDestructionDelay.offset) : 0.0f;
  // A missing or non-positive delay schedules the removal for now.
  world_.schedule(TimerKind::RemovePart, chunk, now + (delay > 0 ? delay : 0.0f));
  if (f.vfxPartDestruction.usable())
    world_.spawnEmitter(readAt<engine::Object*>(building, f.vfxPartDestruction.offset), world_.componentBox(chunk).center,
                        {1, 1, 1}, true);
  // Every broken chunk re-checks whether the building as a whole should fall.
  collapseWhenDue(building);
}

// The game's own rule: more than DestructionRate percent of the destructible chunks lost.
void GameDestruction::collapseWhenDue(engine::Object* building) {
  const GameFields& f = world_.fields();
  if (world_.getBool(building, f.isDestruction) || !f.destructionRate.usable())
    return;
  std::int32_t destructible = 0, lost = 0;
  for (engine::Object* c : world_.chunksOf(building)) {
    // Permanent chunks count neither as destructible nor as lost.
    if (c == nullptr || world_.getBool(c, f.isPermanent))
      continue;
    destructible += 1;
    lost += *bytesAt(c, places::kChunkDestroyed) != 0 ? 1 : 0;
  }
  float rate = readAt<float>(building, f.destructionRate.offset);
  // The test is strictly greater: with 10 destructible chunks and rate 30, 3 lost (30%) holds and
  // 4 lost (40%) collapses; no destructible chunks means no collapse.
  if (destructible == 0 || !(lost * 100.0f / static_cast<float>(destructible) > rate))
    return;
  engine::Function* destroyAll = building->classPrivate->findFunction("DestroyAllWithEffect");
  if (destroyAll == nullptr)
    return;
  // An 8-byte parameter buffer whose first byte is 1 and the rest zero.
  alignas(8) std::uint8_t params[8] = {1}; // use_effect
  engine::processEvent(building, destroyAll, params);
}

void GameDestruction::collapse(engine::Object* building) {
  tally_.buildingsCollapsed += 1;
  const GameFields& f = world_.fields();
  float now = world_.timeSeconds();
  // A non-positive or NaN lifetime becomes 0, so falling debris ends at once.
  float lifetime = readAt<float>(building, places::kBuildingDebrisLifetime);
  if (!(lifetime > 0))
    lifetime = 0;
  std::vector<engine::Object*> chunks = world_.chunksOf(building);

  Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  bool anyLost = false;
  for (engine::Object* c : chunks) {
    if (c == nullptr)
      continue;
    Box b = world_.componentBox(c);
    lo = {std::min(lo.x, b.center.x - b.extent.x), std::min(lo.y, b.center.y - b.extent.y), std::min(lo.z, b.center.z - b.extent.z)};
    hi = {std::max(hi.x, b.center.x + b.extent.x), std::max(hi.y, b.center.y + b.extent.y), std::max(hi.z, b.center.z + b.extent.z)};
    // Looks only at chunks lost before this collapse, since the marking below comes later.
    anyLost = anyLost || (*bytesAt(c, places::kChunkDestroyed) != 0 && !world_.getBool(c, f.isPermanent));
  }
  // lo.x above hi.x means no non-null chunk widened the bounds.
  if (lo.x > hi.x)
    return;
  Box bounds{{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2}, {(hi.x - lo.x) / 2, (hi.y - lo.y) / 2, (hi.z - lo.z) / 2}};

  // Row "1" says how much of a fall is deleted: all of an unseen one, a share of a seen one
  // (another share when the building was whole until it fell).
  DataTables& tables = world_.tables();
  std::int32_t percent = !onScreen(bounds) ? rowInt(tables, "Reduction_NoRenderd")
                         : anyLost         ? rowInt(tables, "Reduction_Damage")
                                           : rowInt(tables, "Reduction_FirstShot");
  percent = std::clamp(percent, 0, 100);
  // Counts the buildings still falling, after expired ones are dropped, plus this one; registering
  // afterwards keeps this building from counting twice.
  std::int32_t together = collapsingNow(now) + 1;
  falling_[building] = now + lifetime;

  scratch_.clear();
  for (engine::Object* c : chunks) {
    // Only visible, intact, non-permanent chunks take part; each is marked destroyed and its
    // health set to zero.
    if (c == nullptr || world_.getBool(c, f.isPermanent) || *bytesAt(c, places::kChunkDestroyed) != 0 ||
        *bytesAt(c, places::kVisible) == 0)
      continue;
    *bytesAt(c, places::kChunkDestroyed) = 1;
    if (f.health.usable())
      writeAt(c, f.health.offset, 0.0f);
    std::int32_t level = f.reductionLv.usable() ? readAt<std::int32_t>(c, f.reductionLv.offset) : 0;
    // A chunk with reductionLv 3 is hidden outright when three or more buildings fall together;
    // force-removed chunks are always hidden.
    if (world_.getBool(c, f.isForceRemove) || (level > 0 && together >= level)) {
      hide(c);
      tally_.debrisRemoved += 1;
      continue;
    }
    scratch_.push_back(c);
  }
  // The thinning picks its share at random: the first `removed` of a partial shuffle go.
  auto n = static_cast<std::uint32_t>(scratch_.size());
  // Rounds the share half away from zero: 10 chunks at 25% give 2.5, so 3 are removed.
  auto removed = static_cast<std::uint32_t>(std::lround(n * percent / 100.0));
  for (std::uint32_t i = 0; i < removed; ++i) {
    // Swaps a random not-yet-chosen chunk into position i, so the removed ones are picked without
    // repeats.
    std::swap(scratch_[i], scratch_[i + world_.random().below(n - i)]);
    hide(scratch_[i]);
    tally_.debrisRemoved += 1;
  }
  for (std::uint32_t i = removed; i < n; ++i)
    fall(scratch_[i], bounds.center, now, lifetime);
}

void GameDestruction::fall(engine::Object* chunk, Vec3 buildingCentre, float now, float lifetime) {
  tally_.debrisPieces += 1;
  Box box = world_.componentBox(chunk);
  // try_emplace keeps the first home recorded, so a chunk that falls again still returns to its
  // original place.
  homes_.try_emplace(chunk, Home{readAt<TransformData>(chunk, places::kComponentToWorld), box.center, box.extent});
  Random& r = world_.random();
  Vec3 out = box.center - buildingCentre;
  out.z = 0;
  // The random angle is used only when the chunk sits straight above or below the building centre.
  float angle = r.uniform(0, 2 * kPi);
  Vec3 flat = normalised(out, {std::cos(angle), std::sin(angle), 0});
  // Outward at 50 to 250, upward at 0 to 150, spinning at 30 to 120 about a random axis.
  Vec3 velocity = flat * r.uniform(50, 250);
  velocity.z = r.uniform(0, 150);
  Vec3 axis = normalised({r.uniform(-1, 1), r.uniform(-1, 1), r.uniform(-1, 1)}, {0, 0, 1});
  world_.physics().launch(chunk, velocity, axis * r.uniform(30, 120));
  world_.schedule(TimerKind::EndDebris, chunk, now + lifetime);
}

// Clears the visibility and collision bytes; physics simulation is left running (endDebris stops
// it).
void GameDestruction::hide(engine::Object* chunk) {
  *bytesAt(chunk, places::kVisible) = 0;
  *bytesAt(chunk, places::kCollisionEnabled) = 0;
}

void GameDestruction::removePart(engine::Object* chunk) { hide(chunk); }

void GameDestruction::endDebris(engine::Object* chunk) {
  hide(chunk);
  world_.physics().setSimulating(chunk, false);
}

// Cancels pending removals, stops simulation and restores the saved transform and bounds; chunks
// that never fell keep their current values.
void GameDestruction::rebuilt(engine::Object* building) {
  falling_.erase(building);
  for (engine::Object* c : world_.chunksOf(building)) {
    if (c == nullptr)
      continue;
    world_.cancel(TimerKind::RemovePart, c);
    world_.cancel(TimerKind::EndDebris, c);
    if (world_.physics().body(c) != nullptr)
      world_.physics().setSimulating(c, false);
    if (auto home = homes_.find(c); home != homes_.end()) {
      writeAt(c, places::kComponentToWorld, home->second.transform);
      writeAt(c, places::kBoundsOrigin, home->second.origin);
      writeAt(c, places::kBoundsExtent, home->second.extent);
      homes_.erase(home);
    }
  }
}

std::int32_t GameDestruction::collapsingNow(float now) {
  // Entries ending exactly at now still count as falling.
  std::erase_if(falling_, [&](const auto& entry) { return entry.second < now; });
  return static_cast<std::int32_t>(falling_.size());
}

// No camera counts as on screen, and so does an eye inside the box's bounding sphere.
bool GameDestruction::onScreen(const Box& box) const {
  engine::Object* camera = world_.cameraManager();
  if (camera == nullptr)
    return true;
  Vec3 eye = readAt<Vec3>(camera, places::kCameraLocation);
  Vec3 rot = readAt<Vec3>(camera, places::kCameraRotation); // pitch, yaw, roll
  float fov = readAt<float>(camera, places::kCameraFov);
  // Degrees to radians; roll plays no part in the forward direction.
  float pitch = rot.x * kPi / 180, yaw = rot.y * kPi / 180;
  Vec3 forward{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
  Vec3 to = box.center - eye;
  float distance = length(to);
  float radius = length(box.extent);
  if (distance <= radius)
    return true;
  float cosine = (forward.x * to.x + forward.y * to.y + forward.z * to.z) / distance;
  float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
  // Visible within half the field of view plus the sphere's angular radius: fov 90 and
  // radius/distance 0.5 allow 45° + 30° = 75° from forward.
  return angle <= fov * kPi / 360 + std::asin(std::min(1.0f, radius / distance));
}

// Removes the object from both maps; a key that isn't there is ignored.
void GameDestruction::forget(const engine::Object* object) {
  homes_.erase(object);
  falling_.erase(object);
}

} // namespace sim::game
