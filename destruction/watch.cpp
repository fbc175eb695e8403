// The watch pass: each frame a round-robin share of the watched buildings is looked at, to notice
// what the game did to them since the last look (chunks damaged or destroyed, a collapse, a
// rebuild) and to hand it on to blast spread, the structural check and the collapse rules. Near
// buildings are looked at every frame, far ones every fourth, spread over four phases by key.

#include "destruction/game.h"

#include "destruction/object_memory.h"
#include "settings/settings.h"

#include <cmath>

namespace rubble::game {

namespace {

// Every this many frames, records whose building is gone are dropped.
constexpr std::int32_t kPurgeEveryTicks = 512;
constexpr std::uint64_t kFarPhases = 4;
constexpr float kCentimetresPerMetre = 100.0f;
// Health that rises by more than this means the game re-initialised the building.
constexpr float kRebuiltHealthRise = 0.5f;
// Smaller drops are float noise, not damage.
constexpr float kDamageNoise = 0.001f;

bool dueThisTick(ObjectKey key, bool near, std::int32_t tickNumber) {
  if (near)
    return true;
  return (key % kFarPhases + static_cast<std::uint64_t>(tickNumber) % kFarPhases) % kFarPhases == 0;
}

} // namespace

void Game::watchPass(float now, double deadline) {
  if (world.buildingOrder.empty())
    return;
  if (frame.tickNumber % kPurgeEveryTicks == 0)
    purgeGoneBuildings();
  const std::size_t count = world.buildingOrder.size();
  for (std::size_t looked = 0; looked < count; ++looked) {
    if (world.watchCursor >= world.buildingOrder.size())
      world.watchCursor = 0;
    const ObjectKey key = world.buildingOrder[world.watchCursor++];
    if (visitBuilding(key, now) && seconds() > deadline)
      return; // the next frame carries on at the cursor
  }
}

// Looks at one building of the order if its turn has come; true when it was visited.
bool Game::visitBuilding(ObjectKey key, float now) {
  BuildingRecord* b = findBuilding(key);
  if (b == nullptr || b->state != BuildingState::Watched || b->lastVisitFrame == frame.tickNumber ||
      !dueThisTick(key, b->near, frame.tickNumber))
    return false;
  host::Object* actor = b->actor.get();
  if (actor == nullptr) {
    b->state = BuildingState::Vanilla;
    return false;
  }
  b->cameraDistance = camera.known ? destruction::distanceToBox(camera.location, b->bounds) : kCameraUnknownDistance;
  b->near = b->cameraDistance <= settings().value(SettingId::ActiveRadius) * kCentimetresPerMetre;
  watchBuilding(*b, actor, now);
  b->lastVisitFrame = frame.tickNumber;
  return true;
}

// Records whose building is gone leave the registry, with their queued actions; the order keeps
// only buildings that still exist, and the pass starts over.
void Game::purgeGoneBuildings() {
  std::erase_if(world.buildingOrder, [this](ObjectKey key) {
    auto it = world.buildings.find(key);
    if (it == world.buildings.end())
      return true;
    if (it->second.actor.get() != nullptr)
      return false;
    dropActions(key);
    world.buildings.erase(it);
    return true;
  });
  world.watchCursor = 0;
}

void Game::watchBuilding(BuildingRecord& b, host::Object* actor, float now) {
  const auto& f = binding.building;
  if (readBool(actor, f.defenceTarget)) {
    if (b.state == BuildingState::Watched)
      applyBuildingValues(b, actor, false, true);
    b.state = BuildingState::Vanilla;
    dropActions(b.key);
    return;
  }
  if (readBool(actor, f.isDestruction)) {
    onBuildingCollapsed(b, now);
    return;
  }
  const std::int32_t health = binding.chunk.health;
  for (std::size_t i = 0; i < b.chunks.size(); ++i) {
    ChunkRecord& c = b.chunks[i];
    host::Object* component = c.component.get();
    if (component == nullptr)
      continue;
    const float h = readAt<float>(component, health);
    const bool flagged = bytesOf(component)[places::kChunkDestroyed] != 0;
    float damage = 0.0f;
    if (!std::isfinite(h)) {
      damage = 0.0f;
    } else if (!c.destroyed && flagged) {
      damage = std::max(c.lastHealth - h, 0.0f);
      c.lastHealth = h;
      c.destroyed = true;
      b.destroyedChunks += 1;
      counters.brokenByShots += 1;
      noteChunkLoss(b, static_cast<std::int32_t>(i), LossCause::GameBreak, now);
    } else if ((c.destroyed && !flagged) || (!c.destroyed && h > c.lastHealth + kRebuiltHealthRise)) {
      // The game rebuilt or reset the building behind our back: verify it again.
      applyBuildingValues(b, actor, false, false);
      b.state = BuildingState::New;
      b.retryAt = now + 0.5f;
      b.failures = 0;
      dropActions(b.key);
      return;
    } else if (h < c.lastHealth - kDamageNoise) {
      damage = c.lastHealth - h;
      c.lastHealth = h;
    }
    blastFromHit(b, static_cast<std::int32_t>(i), damage, now);
  }
  if (b.structureDirty || structureCheckRunning(b))
    checkStructure(b, now);
  if (b.collapseCheckDue) {
    b.collapseCheckDue = false;
    checkCollapseRule(b, now);
  }
}

} // namespace rubble::game
