// Chain reactions: a collapsing building sends a shockwave into the buildings around it. Every
// destructible chunk of a neighbour inside the wave's reach takes queued damage, fading smoothly
// with distance and arriving later the farther it is; a neighbour that comes down in turn sends
// its own wave, one level deeper, until ChainMaxDepth.

#include "destruction/game.h"

#include "core/mod_status.h"
#include "destruction/rules/chain_reaction.h"
#include "settings/settings.h"

#include <string>

namespace rubble::game {

namespace {

// Chain reactions closer together than this share one notice.
constexpr float kChainNoticeSeconds = 2.0f;

} // namespace

void Game::startChainReaction(BuildingRecord& source, float now) {
  const Settings& s = settings();
  if (!gameplayApplies() || !s.on(SettingId::ChainEnabled) || !source.near || !destruction::isValid(source.bounds))
    return;
  const int depth = source.chainDepth;
  if (depth >= s.integer(SettingId::ChainMaxDepth))
    return;
  const float radius = destruction::shockwaveRadius(source.bounds, s.value(SettingId::ChainRadiusScale));
  const float strength = s.value(SettingId::ChainStrength);
  const Vec3 origin = destruction::centre(source.bounds);
  int hitBuildings = 0;
  // In the order the buildings were found, so that the delays draw from the generator in the same
  // order run after run.
  for (const ObjectKey key : world.buildingOrder) {
    BuildingRecord* target = findBuilding(key);
    if (target == nullptr || target == &source || target->state != BuildingState::Watched ||
        target->collapsedByRules || !destruction::isValid(target->bounds) ||
        destruction::boxDistance(source.bounds, target->bounds) > radius)
      continue;
    if (shakeNeighbour(*target, source.bounds, radius, strength, origin, static_cast<std::uint8_t>(depth + 1), now))
      hitBuildings += 1;
  }
  if (hitBuildings == 0 || !(now - lastChainNotice > kChainNoticeSeconds))
    return;
  lastChainNotice = now;
  postNotice(hitBuildings == 1 ? std::string("Chain reaction: the collapse hits the building next to it")
                               : "Chain reaction: the collapse hits " + std::to_string(hitBuildings) + " buildings");
}

// Queues the wave's damage for one neighbour, nearest chunk first, one random delay per hit; true
// when any chunk of it is hit.
bool Game::shakeNeighbour(BuildingRecord& target, const Box& source, float radius, float strength, Vec3 origin,
                          std::uint8_t depth, float now) {
  scratch.boxes.clear();
  scratch.effectiveMaxHp.clear();
  scratch.flags.clear();
  for (const ChunkRecord& c : target.chunks) {
    scratch.boxes.push_back(c.box);
    scratch.effectiveMaxHp.push_back(c.maxHp * c.toughnessApplied);
    scratch.flags.push_back(blastEligible(c) ? 1 : 0);
  }
  destruction::chainHitsFor(source, radius, strength, scratch.boxes, scratch.effectiveMaxHp, scratch.flags,
                            scratch.chainHits);
  for (const destruction::ChainHit& h : scratch.chainHits) {
    Action a;
    a.due = static_cast<double>(now) + destruction::shockwaveDelay(h.distance, random.uniform());
    a.distance = target.cameraDistance;
    a.kind = ActionKind::DamageChunk;
    a.building = target.key;
    a.chunk = h.chunk;
    a.damage = h.damage;
    a.cause = LossCause::ChainReaction;
    a.origin = origin;
    a.chainDepth = depth;
    queueAction(a);
  }
  return !scratch.chainHits.empty();
}

} // namespace rubble::game
