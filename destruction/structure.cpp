// Structural integrity: chunks that lost their support break off in timed layers, bottom layer
// first, as ordinary queued structural breaks.
//
// No frame may stall on a support graph: building one for a 4,096-chunk tower takes milliseconds,
// for a tower one chunk wide or a heap of coinciding boxes up to seconds. So a check is a job that
// may span frames: it builds the graph (when it must) and runs the support search in slices inside
// the frame's budget, and the building's watch visits carry it on until it is done. The search runs
// on the alive flags of the moment the graph was ready; chunks lost while it runs are skipped when
// the breaks are scheduled and make the building dirty again, so the next check looks at them. One
// job runs at a time; other dirty buildings keep their flag and wait their turn. A check that fits
// its first slice, as an ordinary building's does, finishes in the frame it began, as before.

#include "destruction/game.h"

#include "core/mod_status.h"
#include "destruction/rules/cascade.h"
#include "settings/settings.h"

#include <string>

namespace rubble::game {

namespace {

constexpr float kCentimetresPerMetre = 100.0f;
// Work between looks at the clock (pair tests, edges, chunks): some tens of microseconds.
constexpr std::int64_t kSliceUnits = 4096;
// Fewer breaks than this at once are not worth a notice.
constexpr std::size_t kNoticeMinChunks = 6;
constexpr float kStructureNoticeSeconds = 3.0f;

// A chunk that never breaks always holds: the game will not destroy it, or refused to.
bool fixedChunk(const ChunkRecord& c) { return c.permanent || !c.strikeable || c.refused; }
bool aliveChunk(const ChunkRecord& c) { return !c.destroyed && !c.structuralQueued; }

} // namespace

void Game::checkStructure(BuildingRecord& b, float now) {
  const Settings& s = settings();
  const bool mine = structureCheckRunning(b);
  if (!gameplayApplies() || !s.on(SettingId::StructureEnabled) || !b.near) {
    b.structureDirty = false;
    if (mine)
      structureJob.building = 0;
    return;
  }
  const float contact = s.value(SettingId::ContactTolerance) * kCentimetresPerMetre;
  const float ground = s.value(SettingId::GroundTolerance) * kCentimetresPerMetre;
  if (!mine && structureJob.building != 0 && structureJobAlive())
    return; // another building's check runs: this one waits, still dirty
  // A job whose graph was forgotten (verified again) or whose tolerances changed starts over.
  if (!mine || structureJob.generation != b.supportGraph.generation || !(structureJob.contact == contact) ||
      !(structureJob.ground == ground))
    startStructureJob(b, contact, ground);
  if (!advanceStructureJob(b))
    return; // the next visit carries on
  structureJob.building = 0;
  scheduleStructuralBreaks(b, now);
}

// Whether the running job's building still wants it; a job left behind is dropped.
bool Game::structureJobAlive() {
  const BuildingRecord* owner = findBuilding(structureJob.building);
  if (owner != nullptr && owner->state == BuildingState::Watched && owner->near &&
      owner->supportGraph.generation == structureJob.generation)
    return true;
  structureJob.building = 0;
  return false;
}

void Game::startStructureJob(BuildingRecord& b, float contact, float ground) {
  StructureJob& job = structureJob;
  job.building = b.key;
  job.generation = b.supportGraph.generation;
  job.contact = contact;
  job.ground = ground;
  // Losses from here on make the building dirty again and are looked at by the next check.
  b.structureDirty = false;
  if (!destruction::needsRebuild(b.supportGraph, contact, ground) && b.supportGraph.size() == b.chunks.size()) {
    startSupportSearch(b);
    return;
  }
  job.boxes.clear();
  job.fixed.clear();
  for (const ChunkRecord& c : b.chunks) {
    job.boxes.push_back(c.box);
    job.fixed.push_back(fixedChunk(c) ? 1 : 0);
  }
  destruction::beginSupportGraph(b.supportGraph, job.boxes, job.fixed, contact, ground, job.build);
  job.searching = false;
}

void Game::startSupportSearch(BuildingRecord& b) {
  StructureJob& job = structureJob;
  job.alive.clear();
  for (const ChunkRecord& c : b.chunks)
    job.alive.push_back(aliveChunk(c) ? 1 : 0);
  destruction::beginSupportDistances(b.supportGraph, job.alive, job.search);
  job.searching = true;
}

// Slices of work until the job is done (true) or the frame's budget is spent; the first slice
// always runs, so every check makes progress.
bool Game::advanceStructureJob(BuildingRecord& b) {
  StructureJob& job = structureJob;
  for (;;) {
    destruction::WorkQuota quota{kSliceUnits};
    if (job.searching) {
      if (destruction::continueSupportDistances(b.supportGraph, job.search, quota))
        return true;
    } else if (destruction::continueSupportGraph(b.supportGraph, job.build, job.search, quota)) {
      // A chunk the game refused while the graph was built is fixed now: build again with it.
      bool fixedChanged = false;
      for (std::size_t i = 0; i < b.chunks.size() && !fixedChanged; ++i)
        fixedChanged = (fixedChunk(b.chunks[i]) ? 1 : 0) != job.fixed[i];
      if (fixedChanged) {
        b.supportGraph.builtContactTolerance = -1.0f; // built with a chunk breakable that no longer is
        startStructureJob(b, job.contact, job.ground);
      } else {
        startSupportSearch(b);
      }
      continue;
    }
    if (seconds() > frame.deadline)
      return false;
  }
}

void Game::scheduleStructuralBreaks(BuildingRecord& b, float now) {
  const Settings& s = settings();
  destruction::listUnsupported(b.supportGraph, structureJob.alive, s.integer(SettingId::CantileverSpan),
                               structureJob.search.distance, scratch.unsupported);
  if (scratch.unsupported.empty())
    return;
  scratch.breakList.clear();
  for (const std::int32_t i : scratch.unsupported) {
    ChunkRecord& c = b.chunks[static_cast<std::size_t>(i)];
    // Lost or queued while the search ran, or turned fixed: nothing to break.
    if (c.refused || c.permanent || !c.strikeable || c.destroyed || c.structuralQueued)
      continue;
    c.structuralQueued = true;
    b.pendingStructuralBreaks += 1;
    scratch.breakList.push_back(i);
  }
  if (scratch.breakList.empty())
    return;
  scratch.boxes.clear();
  for (const ChunkRecord& c : b.chunks)
    scratch.boxes.push_back(c.box);
  destruction::scheduleCascade(scratch.breakList, scratch.boxes, s.value(SettingId::CascadeDelay),
                               s.value(SettingId::CascadeJitter), random, scratch.heights, scratch.schedule);
  const Vec3 origin = destruction::centre(b.bounds);
  for (const destruction::CascadeBreak& brk : scratch.schedule) {
    Action a;
    a.due = static_cast<double>(now) + brk.delay;
    a.distance = b.cameraDistance;
    a.kind = ActionKind::StructuralBreak;
    a.building = b.key;
    a.chunk = brk.chunk;
    a.cause = LossCause::StructuralFailure;
    a.origin = origin;
    queueAction(a);
  }
  if (scratch.breakList.size() >= kNoticeMinChunks && now - lastStructureNotice > kStructureNoticeSeconds) {
    lastStructureNotice = now;
    postNotice("Structural failure: " + std::to_string(scratch.breakList.size()) + " chunks break off");
  }
}

} // namespace rubble::game
