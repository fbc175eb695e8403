// Chunk damage and blast spread. A strong hit that the watch pass measured spreads as queued damage
// actions to the chunks around it; the engine hurts a chunk by taking hit points off it and breaks
// it through the game's own DamagePart, so that the game removes it and plays its effects. Chunks
// the engine damages or breaks never spread further: there is no runaway.

#include "destruction/game.h"

#include "core/log.h"
#include "destruction/game_calls.h"
#include "destruction/object_memory.h"
#include "destruction/rules/blast.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace rubble::game {

namespace {

// The BlastRadius setting is multiplied by this, so a setting of 3 becomes a radius of 300 in
// world units.
constexpr float kCentimetresPerMetre = 100.0f;

// Read afresh on every qualifying hit, so a changed setting takes effect at the next hit. Shape
// and falloff are integer settings cast straight to their enums.
destruction::BlastParams blastParams(const Settings& s) {
  destruction::BlastParams p;
  p.shape = static_cast<destruction::BlastShape>(s.integer(SettingId::BlastShape));
  p.falloff = static_cast<destruction::BlastFalloff>(s.integer(SettingId::BlastFalloff));
  p.radius = s.value(SettingId::BlastRadius) * kCentimetresPerMetre;
  p.strength = s.value(SettingId::BlastStrength);
  p.maxChunks = s.integer(SettingId::BlastMaxChunks);
  return p;
}

} // namespace

// This test decides whether blast spread and chain reactions may target a chunk. A chunk the game
// once refused to break, or one already queued for a structural break, is never chosen again.
bool Game::blastEligible(const ChunkRecord& c) const {
  return !c.permanent && c.strikeable && !c.destroyed && !c.structuralQueued && !c.refused;
}

void Game::blastFromHit(BuildingRecord& b, std::int32_t chunk, float hitDamage, float now) {
  const Settings& s = settings();
  // Gameplay must apply, blast must be enabled and the building must be near the camera; otherwise
  // the hit spreads nothing.
  if (!gameplayApplies() || !s.on(SettingId::BlastEnabled) || !b.near)
    return;
  const ChunkRecord& hit = b.chunks[static_cast<std::size_t>(chunk)];
  // The hit is judged against the chunk's effective maximum, its maxHp times the toughness now
  // written into it, and the BlastMinHit setting.
  if (!destruction::blastQualifies(hitDamage, hit.maxHp * hit.toughnessApplied, s.value(SettingId::BlastMinHit)))
    return;
  // The scratch buffers are reused between calls. Boxes and flags run parallel to b.chunks, so
  // every target index that findBlastTargets returns is a chunk index of this building.
  scratch.boxes.clear();
  scratch.flags.clear();
  for (const ChunkRecord& c : b.chunks) {
    scratch.boxes.push_back(c.box);
    scratch.flags.push_back(blastEligible(c) ? 1 : 0);
  }
  const Vec3 origin = destruction::centre(hit.box);
  destruction::findBlastTargets(scratch.boxes, scratch.flags, chunk, origin, hitDamage, blastParams(s),
                                scratch.blastHits);
  // No damage is applied here; each target becomes an action whose due time grows with its
  // distance from the hit, per blastDelay.
  for (const destruction::BlastHit& h : scratch.blastHits) {
    Action a;
    a.due = static_cast<double>(now) + destruction::blastDelay(h.distance);
    // This is the building's distance from the camera, not the target's distance from the blast.
    a.distance = b.cameraDistance;
    a.kind = ActionKind::DamageChunk;
    a.building = b.key;
    a.chunk = h.chunk;
    a.damage = h.damage;
    a.cause = LossCause::BlastSpread;
    a.origin = origin;
    queueAction(a);
  }
}

bool Game::damageChunk(BuildingRecord& b, host::Object* actor, std::int32_t chunk, float damage, LossCause cause,
                       Vec3 origin, float now) {
  // Written as !(damage > 0) so that NaN is rejected along with zero and negative damage.
  if (!(damage > 0.0f) || !std::isfinite(damage))
    return false;
  ChunkRecord& c = b.chunks[static_cast<std::size_t>(chunk)];
  host::Object* component = c.component.get();
  if (component == nullptr)
    return false;
  const auto& f = binding.chunk;
  // Both flags are read again when the action runs, rather than trusting the values taken when the
  // chunk was read.
  c.permanent = readBool(component, f.isPermanent);
  c.strikeable = readBool(component, f.isStrikeDestruction);
  if (bytesOf(component)[places::kChunkDestroyed] != 0) {
    // The loss was already recorded by an earlier action, so it is not counted twice.
    if (c.destroyed)
      return false;
    // The game broke it before our action came: its loss counts as the game's own.
    c.lastHealth = readAt<float>(component, f.health);
    c.destroyed = true;
    b.destroyedChunks += 1;
    counters.brokenByShots += 1;
    noteChunkLoss(b, chunk, LossCause::GameBreak, now);
    return false;
  }
  if (c.permanent || !c.strikeable)
    return false;
  // For example, health 50 and damage 20 write 30 and return true. Damage 60 leaves -10, so the
  // chunk is broken instead.
  const float remaining = readAt<float>(component, f.health) - damage;
  if (remaining > 0.0f) {
    writeAt(component, f.health, remaining);
    c.lastHealth = remaining;
    return true;
  }
  return breakChunk(b, actor, chunk, damage, cause, origin, now);
}

bool Game::breakChunk(BuildingRecord& b, host::Object* actor, std::int32_t chunk, float damage, LossCause cause,
                      Vec3 origin, float now) {
  ChunkRecord& c = b.chunks[static_cast<std::size_t>(chunk)];
  host::Object* component = c.component.get();
  if (component == nullptr || binding.breakApart == nullptr)
    return false;
  // The building's root must be broken before any part can be damaged off. If BreakApart fails,
  // nothing changes.
  if (!readBool(actor, binding.building.rootBroken) && !callBreakApart(binding, actor))
    return false;
  const std::int32_t healthAt = binding.chunk.health;
  // The strike is at least the remaining health plus one. With health 30 and damage 5 it is 31;
  // with damage 60 it is 60; with health -4 and damage 0.5 it is 1.
  const float strike = std::max(std::max(readAt<float>(component, healthAt), 0.0f) + 1.0f, damage);
  if (!callDamagePart(binding, actor, component, destruction::centre(c.box), strike))
    return false;
  c.lastHealth = readAt<float>(component, healthAt);
  // The game's destroyed byte is still clear after DamagePart, so the game did not break the
  // chunk.
  if (bytesOf(component)[places::kChunkDestroyed] == 0) {
    logOnce("refused", "the game refused to break a chunk (it may be hidden) - it stays");
    // The chunk is kept out of blastEligible from now on, so no further blast or chain actions
    // target it.
    c.refused = true;
    b.supportGraph.builtContactTolerance = -1.0f; // rebuilt with the chunk fixed
    b.structureDirty = true;
    return false;
  }
  c.destroyed = true;
  c.brokenByEngine = true;
  b.destroyedChunks += 1;
  bytesOf(actor)[places::kBuildingChunkBroken] = 1;
  // GameBreak adds nothing here. Chunks the game broke itself are counted in damageChunk under
  // brokenByShots.
  switch (cause) {
  case LossCause::BlastSpread: counters.brokenByBlast += 1; break;
  case LossCause::StructuralFailure: counters.brokenByStructure += 1; break;
  case LossCause::ChainReaction: counters.brokenByChain += 1; break;
  case LossCause::GameBreak: break;
  }
  // The loss is noted and destroyedChunks raised before checkCollapseRule runs, so the collapse
  // check already counts this chunk.
  noteChunkLoss(b, chunk, cause, now);
  requestChunkEffects(b, chunk, cause, origin, 1.0f, now);
  checkCollapseRule(b, now);
  return true;
}

// Records when the building last lost a chunk and marks its structure and collapse check as due.
// Only game breaks under ChunkPhysics setting 3 request effects here, because the engine's own
// breaks request them in breakChunk.
void Game::noteChunkLoss(BuildingRecord& b, std::int32_t chunk, LossCause cause, float now) {
  b.lastChunkLossTime = now;
  b.structureDirty = true;
  b.collapseCheckDue = true;
  if (cause != LossCause::GameBreak || settings().integer(SettingId::ChunkPhysics) != 3)
    return;
  // A shot's chunk is pushed away from the camera, where the shots come from.
  const Vec3 from = camera.known ? camera.location : destruction::centre(b.bounds);
  requestChunkEffects(b, chunk, cause, from, 1.0f, now);
}

} // namespace rubble::game
