// The executor: every destructive effect of the engine is a queued action, run here nearest
// building first within the frame's allowance and budget. At least two actions run per frame
// whenever there is work and the allowance permits, however slow the frame already is.

#include "destruction/game.h"

#include "destruction/object_memory.h"

#include <algorithm>

namespace rubble::game {

namespace {

// Spawns and bursts this late are no longer worth showing: the chunk just vanishes as in the game.
constexpr double kMaxEffectLateness = 0.5;

} // namespace

void Game::queueAction(const Action& action) { queues.actions.push(action); }

void Game::dropActions(ObjectKey building) { queues.actions.dropBuilding(building); }

void Game::runActions(float now, double deadline) {
  queues.actions.collectDue(now);
  queues.actions.runReady(
      frame.actionsLeft, [&] { return seconds() > deadline; },
      [&](const Action& action) { dispatchAction(action, now); });
  serveEffectQueues(now);
}

void Game::dispatchAction(const Action& action, float now) {
  BuildingRecord* b = findBuilding(action.building);
  if (b == nullptr || b->state != BuildingState::Watched)
    return;
  host::Object* actor = b->actor.get();
  if (actor == nullptr)
    return;
  if (readBool(actor, binding.building.isDestruction)) {
    onBuildingCollapsed(*b, now);
    return;
  }
  if (!gameplayApplies())
    return;
  if (action.kind == ActionKind::Collapse) {
    collapseBuilding(*b, now);
    return;
  }
  if (action.chunk < 0 || static_cast<std::size_t>(action.chunk) >= b->chunks.size())
    return;
  ChunkRecord& c = b->chunks[static_cast<std::size_t>(action.chunk)];
  if (action.kind == ActionKind::StructuralBreak) {
    if (!c.structuralQueued || c.destroyed)
      return;
    c.structuralQueued = false;
    b->pendingStructuralBreaks -= 1;
    host::Object* component = c.component.get();
    const float health = component != nullptr ? readAt<float>(component, binding.chunk.health) : 0.0f;
    breakChunk(*b, actor, action.chunk, std::max(health, 0.0f) + 1.0f, LossCause::StructuralFailure, action.origin,
               now);
    return;
  }
  if (c.permanent || !c.strikeable || c.destroyed || c.structuralQueued || c.refused)
    return;
  if (action.cause == LossCause::ChainReaction && action.chainDepth > b->chainDepth)
    b->chainDepth = action.chainDepth;
  damageChunk(*b, actor, action.chunk, action.damage, action.cause, action.origin, now);
}

// Physics chunks and bursts: due requests nearest chunk first; those waiting too long are dropped
// and counted, and only a request that was served takes from the allowance.
void Game::serveEffectQueues(float now) {
  for (destruction::EffectQueue* queue : {&queues.spawns, &queues.bursts}) {
    queue->collectDue(now);
    counters.skippedByBudget += queue->dropStale(now, kMaxEffectLateness);
  }
  queues.spawns.serveReady(frame.spawnsLeft,
                           [&](const destruction::EffectRequest& r) { return spawnPhysicsChunk(r, now); });
  queues.bursts.serveReady(frame.burstsLeft, [&](const destruction::EffectRequest& r) { return spawnBurst(r); });
}

} // namespace rubble::game
