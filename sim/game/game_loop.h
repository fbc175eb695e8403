#pragma once
// The game thread: each frame advances the world's time and camera, fires the weapon strikes that
// are due, delivers "ReceiveTick" through ProcessEvent to the game mode and then to the other
// ticking actors (so every ProcessEvent post-callback runs on this thread), steps the physics,
// runs the world's timers (part removal, debris lifetime, life spans, effects) and destroys what
// was killed. Same world seed and same inputs, same frames.
//
//   GameLoop loop(*world);
//   loop.step();          // one frame on the calling thread (tests)
//   loop.start();         // or frames on a thread of its own, paced at the wall clock
//   loop.pause(); loop.step(3); loop.resume();   // paused: the game thread runs exactly 3 frames
//   loop.stop();

#include "sim/game/camera_path.h"
#include "sim/game/game_destruction.h"
#include "sim/game/game_world.h"
#include "sim/sim_api.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::game {

struct LoopOptions {
  float frameSeconds = 1.0f / 60.0f; // world time per frame
  bool realTime = true;              // the loop's thread keeps frames to the wall clock
  std::uint32_t snapshotEvery = 0;   // frames between snapshots of the shown boxes; 0: none
};

// A box the game shows this frame, with its colour as the Color struct holds it (B, G, R, A).
struct ShownBox {
  Box box;
  std::uint32_t color = 0xFF808080;
};

class SIM_API GameLoop {
public:
  using Options = LoopOptions;
  // Runs every frame on the game thread after the strikes, before the ticks (a scenario's
  // weapons and monsters).
  using Director = std::function<void(GameWorld& world, float now)>;

  explicit GameLoop(GameWorld& world, Options options = {});
  ~GameLoop(); // stops the thread
  GameLoop(const GameLoop&) = delete;
  GameLoop& operator=(const GameLoop&) = delete;

  GameWorld& world() { return world_; }
  const Options& options() const { return options_; }

  // ---- What the frames do (before start, or from the game thread) ----------------------------

  void setCameraPath(CameraPath path) { camera_ = std::move(path); }
  void setDirector(Director director) { director_ = std::move(director); }
  const Director& director() const { return director_; }
  // Ticks after the game mode, in the order added, while it lives.
  void addTicker(engine::Object* actor);
  // A strike at world time `at` (fired in the first frame that reaches it, in time order).
  void queueStrike(float at, const Strike& strike);

  // ---- Running -------------------------------------------------------------------------------

  // Without a thread: runs `frames` frames on the calling thread. With a paused thread: has the
  // game thread run them and waits for them. Ignored while the thread runs freely.
  void step(int frames = 1);
  void start();
  void stop(); // returns once the thread has ended; frames already begun finish
  void pause(); // returns once the game thread is between frames
  void resume();
  bool running() const { return thread_.joinable(); }

  // At the start of the next frame the level ends (every actor in it goes, GameWorld::endLevel),
  // `build` fills the new one (a new mission's buildings and props), and a new game mode comes
  // with its game state initialised. Any thread.
  using LevelBuilder = std::function<void(GameWorld& world)>;
  void requestNewWorld(LevelBuilder build = {});

  // Frames run so far, and the thread that runs them (the caller's id while stepping without a
  // thread). Any thread.
  std::uint64_t frames() const { return frames_.load(); }
  std::thread::id gameThread() const;

  // The shown boxes of the last snapshot (snapshotEvery). Any thread.
  std::vector<ShownBox> shownBoxes() const;
  // What the game shows now. Game thread.
  void collectShownBoxes(std::vector<ShownBox>& out) const;

private:
  struct Ticker {
    engine::Object* actor;
    engine::ObjectItem* item;
  };
  struct QueuedStrike {
    float at;
    std::uint64_t sequence;
    Strike strike;
  };

  void frame();
  void newWorld();
  void tick(engine::Object* actor, float dt);
  void threadMain();

  GameWorld& world_;
  Options options_;
  CameraPath camera_;
  Director director_;
  std::vector<Ticker> tickers_;
  std::vector<QueuedStrike> strikes_;
  std::uint64_t strikeSequence_ = 0;
  engine::Function* receiveTick_ = nullptr;
  std::atomic<bool> newWorldRequested_{false};
  LevelBuilder nextLevel_; // guarded by lock_
  std::atomic<std::uint64_t> frames_{0};

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable stepped_;
  bool stopping_ = false;
  bool paused_ = false;
  bool parked_ = false; // the thread waits between frames while paused
  int stepsWanted_ = 0;
  std::thread thread_;
  std::thread::id gameThread_;
  std::vector<ShownBox> snapshot_; // guarded by lock_
  std::vector<ShownBox> scratch_;
};

} // namespace sim::game
