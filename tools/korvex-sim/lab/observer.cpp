/*
 * Watches a lab run through engine call hooks and charges its destruction to the weapons, the mod
 * or the rest of the game. The constructor looks up the watched functions and numbers the
 * scenario's buildings; attachBeforeMods takes the tally baselines, hooks processed events, object
 * construction and strikes, and makes direct() the loop's director, which runs the scenario's
 * weapons or plays a recording's events. turn_ is the shared state: direct sets it to Weapons
 * around the weapons' turn, beforeMod and afterMod bracket the game mode's ReceiveTick as Mod, and
 * seen() charges each change in the tally to the turn in force. finish copies everything into a
 * RunResult.
 */
#include "tools/korvex-sim/lab/observer.h"

#include "sim/window/performance_clock.h"

namespace korvex_sim::lab {

namespace {

namespace se = sim::engine;
namespace sg = sim::game;

// A chunk counts as lost when it is missing, flagged destroyed, or not visible.
bool lost(const se::Object* chunk) {
  return chunk == nullptr || sg::readAt<std::uint8_t>(chunk, sg::places::kChunkDestroyed) != 0 ||
         sg::readAt<std::uint8_t>(chunk, sg::places::kVisible) == 0;
}

} // namespace

RunObserver::RunObserver(sg::GameLoop& loop, const sg::Scenario& scenario, std::uint64_t frames, const Recording* replay,
                         bool stepClock)
    : loop_(loop), world_(loop.world()), scenario_(scenario), weapons_(loop.director()), replay_(replay),
      stepClock_(stepClock), frames_(frames) {
  const sg::GameClasses& c = world_.classes();
  // Looked up once, so the hooks compare function pointers rather than names on every processed
  // event.
  receiveTick_ = c.actor != nullptr ? c.actor->findFunction("ReceiveTick") : nullptr;
  damagePart_ = c.building != nullptr ? c.building->findFunction("DamagePart") : nullptr;
  destroyAll_ = c.building != nullptr ? c.building->findFunction("DestroyAllWithEffect") : nullptr;
  setup_ = c.building != nullptr ? c.building->findFunction("Setup") : nullptr;
  // A building's number is its position in the scenario, which is what recordings store, so a
  // replay names the same building by the same number.
  for (std::size_t i = 0; i < scenario_.buildings.size(); ++i) {
    se::Object* b = scenario_.buildings[i];
    buildingIndex_[b] = static_cast<int>(i);
    BuildingOutcome outcome;
    outcome.name = se::objectName(b);
    outcome.chunks = static_cast<std::uint32_t>(world_.chunksOf(b).size());
    buildings_.push_back(outcome);
  }
  recorded_.reserve(replay != nullptr ? replay->events.size() : 4096);
}

// Counts already in the tally before this point are not charged to any cause.
void RunObserver::attachBeforeMods() {
  const sg::DestructionTally& t = world_.destruction().tally();
  seenBroken_ = t.chunksBroken;
  seenCollapsed_ = t.buildingsCollapsed;
  se::registerProcessEventPostCallback(&RunObserver::beforeMod, this);
  se::registerStaticConstructObjectPostCallback(&RunObserver::constructed, this);
  // Each strike is recorded with the frame it happens in, which is what playEvents plays back on a
  // replay.
  world_.destruction().setStrikeObserver([this](const sg::Strike& strike) {
    RecordedEvent e;
    e.frame = loop_.frames();
    e.strike = strike;
    recorded_.push_back(e);
  });
  loop_.setDirector([this](sg::GameWorld& world, float now) { direct(world, now); });
}

void RunObserver::attachAfterMods() { se::registerProcessEventPostCallback(&RunObserver::afterMod, this); }

void RunObserver::freeze() {
  frozen_ = true;
  frozenAt_ = world_.timeSeconds();
}

std::uint64_t RunObserver::chunksBroken() const { return broken_[0] + broken_[1] + broken_[2]; }

// The weapons' turn of a frame: the scenario's director, or the recording's events of this frame.
void RunObserver::direct(sg::GameWorld& world, float now) {
  // The stepped clock moves on every director turn, frozen or not, so it keeps one frame's pace.
  if (stepClock_)
    sim::window::advance_stepped_clock(loop_.options().frameSeconds);
  if (frozen_) {
    // The loop has already moved the clock on; holding it keeps every timer and queued action
    // where the run left it.
    world.setTimeSeconds(frozenAt_);
    return;
  }
  // Everything the weapons' turn sets off is charged to Weapons; after it, the turn goes back to
  // Game.
  turn_ = Cause::Weapons;
  if (replay_ != nullptr)
    playEvents(world);
  else if (weapons_)
    weapons_(world, now);
  turn_ = Cause::Game;
}

void RunObserver::playEvents(sg::GameWorld& world) {
  const std::uint64_t frame = loop_.frames();
  alignas(8) std::uint8_t none[8] = {};
  // Plays every event due up to this frame, late ones included, and moves nextEvent_ past them so
  // each plays once; this relies on events being in frame order.
  for (; nextEvent_ < replay_->events.size() && replay_->events[nextEvent_].frame <= frame; ++nextEvent_) {
    const RecordedEvent& e = replay_->events[nextEvent_];
    if (e.kind == RecordedEvent::Kind::Strike)
      world.destruction().strike(e.strike);
    else if (e.building < scenario_.buildings.size() && setup_ != nullptr)
      se::processEvent(scenario_.buildings[e.building], setup_, none);
  }
}

int RunObserver::buildingIndex(const se::Object* building) const {
  const auto it = buildingIndex_.find(building);
  return it == buildingIndex_.end() ? -1 : it->second;
}

// A chunk breaks only inside DamagePart and a building comes down only inside DestroyAllWithEffect,
// so the game's tally moving between two such calls says what the call just did. The game's own
// threshold runs inside the DamagePart that broke the last chunk: a collapse that comes with a
// break not yet seen is the game's; one on its own is the mod's call.
void RunObserver::seen(se::Object* context, se::Function* function) {
  const sg::DestructionTally& t = world_.destruction().tally();
  const int index = buildingIndex(context);
  // seen runs from a post callback, so the tally's change since the last DamagePart or
  // DestroyAllWithEffect call is what the call just finished doing.
  const std::uint64_t broken = t.chunksBroken - seenBroken_;
  if (function == damagePart_ || function == destroyAll_) {
    seenBroken_ = t.chunksBroken;
    broken_[static_cast<int>(turn_)] += broken;
    if (index >= 0)
      buildings_[static_cast<std::size_t>(index)].broken[static_cast<int>(turn_)] += broken;
  }
  if (function == destroyAll_ && t.buildingsCollapsed != seenCollapsed_) {
    seenCollapsed_ = t.buildingsCollapsed;
    // DestroyAllWithEffect that moved the collapse count with 2 new breaks is the game's
    // threshold; with 0 breaks it is the mod's rule.
    const Collapse kind = broken > 0 ? Collapse::GameThreshold : Collapse::ModRule;
    // A collapse of a building outside the scenario still moves the baseline but is not counted or
    // marked.
    if (index >= 0) {
      buildings_[static_cast<std::size_t>(index)].collapses[static_cast<int>(kind)] += 1;
      collapses_.push_back({loop_.frames(), kind, turn_, static_cast<std::uint32_t>(index)});
    }
  }
  // Only setups during the weapons' turn are recorded, so a replay's setups go into the new
  // recording again while the mod's own setups do not.
  if (function == setup_ && turn_ == Cause::Weapons && index >= 0) {
    setups_ += 1;
    RecordedEvent e;
    e.frame = loop_.frames();
    e.kind = RecordedEvent::Kind::Setup;
    e.building = static_cast<std::uint32_t>(index);
    recorded_.push_back(e);
  }
}

void RunObserver::beforeMod(void* user, se::Object* context, se::Function* function, void*) {
  auto* self = static_cast<RunObserver*>(user);
  // The game mode's ReceiveTick opens the mod's turn and starts its timer; afterMod closes both.
  if (function == self->receiveTick_ && context == self->world_.gameMode()) {
    self->turn_ = Cause::Mod;
    self->modStarted_ = Clock::now();
    return;
  }
  if (function == self->damagePart_ || function == self->destroyAll_ || function == self->setup_)
    self->seen(context, function);
}

void RunObserver::afterMod(void* user, se::Object* context, se::Function* function, void*) {
  auto* self = static_cast<RunObserver*>(user);
  // Only closes a turn that beforeMod opened for the same call.
  if (function != self->receiveTick_ || context != self->world_.gameMode() || self->turn_ != Cause::Mod)
    return;
  self->lastModWorkMs_ = std::chrono::duration<float, std::milli>(Clock::now() - self->modStarted_).count();
  self->turn_ = Cause::Game;
}

se::Object* RunObserver::constructed(void* user, const se::ConstructParams& params, se::Object* object) {
  auto* self = static_cast<RunObserver*>(user);
  const sg::GameClasses& c = self->world_.classes();
  // Static mesh actors count as physics chunks only when made during the mod's turn; particle
  // system components count at any time. The object is returned unchanged.
  if (params.objectClass == c.staticMeshActor && self->turn_ == Cause::Mod)
    self->physicsChunks_ += 1;
  else if (params.objectClass == c.particleSystemComponent)
    self->effects_ += 1;
  return object;
}

void RunObserver::finish(RunResult& r) const {
  const sg::DestructionTally& t = world_.destruction().tally();
  r.buildings = buildings_;
  // lostAtEnd comes from each chunk's state now, apart from the per-cause break counts gathered
  // during the run.
  for (std::size_t i = 0; i < scenario_.buildings.size(); ++i) {
    std::uint32_t gone = 0;
    for (const se::Object* chunk : world_.chunksOf(scenario_.buildings[i]))
      gone += lost(chunk) ? 1 : 0;
    r.buildings[i].lostAtEnd = gone;
  }
  r.collapses = collapses_;
  std::uint64_t byKind[kCollapseKinds] = {};
  for (const Marker& m : collapses_)
    byKind[static_cast<int>(m.kind)] += 1;
  r.counters = {
      {"strikes", t.strikes},
      {"hits below the minimum strength", t.hitsBelowMinimum},
      {"chunks broken", t.chunksBroken},
      {"  by the weapons", broken_[static_cast<int>(Cause::Weapons)]},
      {"  by the mod", broken_[static_cast<int>(Cause::Mod)]},
      {"  by the rest of the game", broken_[static_cast<int>(Cause::Game)]},
      {"buildings collapsed", t.buildingsCollapsed},
      {"  at their threshold after a break", byKind[static_cast<int>(Collapse::GameThreshold)]},
      {"  brought down by the mod", byKind[static_cast<int>(Collapse::ModRule)]},
      {"buildings set up again", setups_},
      {"debris fallen", t.debrisPieces},
      {"debris deleted", t.debrisRemoved},
      {"physics chunks made", physicsChunks_},
      {"effects spawned", effects_},
      {"props destroyed", t.propsDestroyed},
  };
}

} // namespace korvex_sim::lab
