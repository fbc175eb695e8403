#pragma once
// Watches one lab run from inside the game process: which turn of each frame broke which chunk and
// brought which building down, what the weapons fired (written down, or played from a recording
// instead), and how long the mod's frame took. It sits in the game's own seams: the scenario's
// director slot, the engine's ProcessEvent and construction callbacks, the strike notice.
//
// Frames run on the thread that steps the loop. A ProcessEvent callback registered before the mods
// load runs before the mod's own, one registered after them runs after it: the two bracket the
// mod's frame inside the game mode's tick.

#include "sim/engine/hooks.h"
#include "sim/game/scenario.h"
#include "tools/korvex-sim/lab/recording.h"
#include "tools/korvex-sim/lab/run_result.h"

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korvex_sim::lab {

class RunObserver {
public:
  // `replay`: the events played instead of the scenario's weapons (null: the weapons fire and
  // what they fire is written down). `stepClock`: each frame moves the stepped performance counter.
  RunObserver(sim::game::GameLoop& loop, const sim::game::Scenario& scenario, std::uint64_t frames,
              const Recording* replay, bool stepClock);
  RunObserver(const RunObserver&) = delete;
  RunObserver& operator=(const RunObserver&) = delete;

  // Before the mods load, and once they are up (see above). Once per process: the engine keeps
  // callbacks for its life.
  void attachBeforeMods();
  void attachAfterMods();

  // From here on the frames add no strikes and keep the world's clock where it is: the work
  // already due drains, and the mods can be unloaded on frames that change nothing else.
  void freeze();
  bool frozen() const { return frozen_; }

  // Counters now, for the progress display (stepping thread, between frames).
  std::uint64_t chunksBroken() const;
  std::uint64_t collapses() const { return collapses_.size(); }

  // What the weapons fired and the scenario set up again, in order.
  const std::vector<RecordedEvent>& events() const { return recorded_; }
  // Everything but the times, into `result`.
  void finish(RunResult& result) const;

  // The mod's frame in the frame just run, in milliseconds (stepping thread, between frames).
  float lastModWorkMs() const { return lastModWorkMs_; }

private:
  using Clock = std::chrono::steady_clock;

  static void beforeMod(void* user, sim::engine::Object* context, sim::engine::Function* function, void* params);
  static void afterMod(void* user, sim::engine::Object* context, sim::engine::Function* function, void* params);
  static sim::engine::Object* constructed(void* user, const sim::engine::ConstructParams& params,
                                          sim::engine::Object* object);
  void direct(sim::game::GameWorld& world, float now);
  void playEvents(sim::game::GameWorld& world);
  void seen(sim::engine::Object* context, sim::engine::Function* function);
  int buildingIndex(const sim::engine::Object* building) const;

  sim::game::GameLoop& loop_;
  sim::game::GameWorld& world_;
  const sim::game::Scenario& scenario_;
  sim::game::GameLoop::Director weapons_;
  const Recording* replay_;
  std::size_t nextEvent_ = 0;
  bool stepClock_;
  std::uint64_t frames_;
  bool frozen_ = false;
  float frozenAt_ = 0;

  sim::engine::Function* receiveTick_ = nullptr;
  sim::engine::Function* damagePart_ = nullptr;
  sim::engine::Function* destroyAll_ = nullptr;
  sim::engine::Function* setup_ = nullptr;
  std::unordered_map<const sim::engine::Object*, int> buildingIndex_;

  Cause turn_ = Cause::Game;
  std::uint64_t seenBroken_ = 0;
  std::uint64_t seenCollapsed_ = 0;
  std::vector<BuildingOutcome> buildings_;
  std::vector<Marker> collapses_;
  std::uint64_t broken_[kCauses] = {};
  std::uint64_t physicsChunks_ = 0;
  std::uint64_t effects_ = 0;
  std::uint64_t setups_ = 0;
  std::vector<RecordedEvent> recorded_;

  Clock::time_point modStarted_{};
  float lastModWorkMs_ = 0;
};

} // namespace korvex_sim::lab
