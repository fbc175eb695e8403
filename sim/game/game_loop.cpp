#include "sim/game/game_loop.h"

#include "sim/engine/hooks.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim::game {

GameLoop::GameLoop(GameWorld& world, Options options) : world_(world), options_(options) {
  if (world_.classes().actor != nullptr)
    receiveTick_ = world_.classes().actor->findFunction("ReceiveTick");
  gameThread_ = std::this_thread::get_id();
}

GameLoop::~GameLoop() { stop(); }

void GameLoop::addTicker(engine::Object* actor) {
  if (actor != nullptr)
    tickers_.push_back({actor, engine::objectItemOf(actor)});
}

void GameLoop::queueStrike(float at, const Strike& strike) {
  QueuedStrike q{at, strikeSequence_++, strike};
  auto it = std::upper_bound(strikes_.begin(), strikes_.end(), q, [](const QueuedStrike& a, const QueuedStrike& b) {
    return a.at != b.at ? a.at < b.at : a.sequence < b.sequence;
  });
  strikes_.insert(it, q);
}

std::thread::id GameLoop::gameThread() const {
  std::lock_guard guard(lock_);
  return gameThread_;
}

// ---- One frame -----------------------------------------------------------------------------------

void GameLoop::frame() {
  // A collection on another thread waits for the frame to end, so the world's forget-on-delete
  // never edits its lists under the frame's feet.
  engine::GameCodeScope gameCode;
  if (newWorldRequested_.exchange(false))
    newWorld();
  const float dt = options_.frameSeconds;
  const float now = world_.timeSeconds() + dt;
  world_.setTimeSeconds(now);
  if (!camera_.empty()) {
    CameraView view = camera_.at(now);
    world_.setCamera(view.location, view.rotation, view.fovDegrees);
  }

  std::size_t fired = 0;
  while (fired < strikes_.size() && strikes_[fired].at <= now)
    world_.destruction().strike(strikes_[fired++].strike);
  strikes_.erase(strikes_.begin(), strikes_.begin() + static_cast<std::ptrdiff_t>(fired));
  if (director_)
    director_(world_, now);

  // The game mode ticks first, as the engine's tick groups have it; then the other actors.
  if (engine::Object* mode = world_.gameMode())
    tick(mode, dt);
  std::erase_if(tickers_, [](const Ticker& t) { return t.item == nullptr || t.item->object.load() != t.actor; });
  for (std::size_t i = 0; i < tickers_.size(); ++i)
    if (engine::isValid(tickers_[i].item, false) && tickers_[i].item->object.load() == tickers_[i].actor)
      tick(tickers_[i].actor, dt);

  world_.physics().step(dt);
  world_.runTimers();
  world_.collectKilled();

  std::uint64_t n = frames_.fetch_add(1) + 1;
  if (options_.snapshotEvery > 0 && n % options_.snapshotEvery == 0) {
    collectShownBoxes(scratch_);
    std::lock_guard guard(lock_);
    snapshot_.swap(scratch_);
  }
}

void GameLoop::tick(engine::Object* actor, float dt) {
  if (receiveTick_ == nullptr)
    return;
  alignas(8) std::uint8_t params[8] = {};
  std::memcpy(params, &dt, sizeof dt);
  engine::processEvent(actor, receiveTick_, params);
}

// A new level: the old game mode goes, a new one comes and the engine initialises its game state.
void GameLoop::newWorld() {
  if (engine::Object* old = world_.gameMode())
    engine::destroyObject(old);
  if (engine::Object* mode = world_.spawnGameMode())
    engine::initGameState(mode);
}

// ---- Running -------------------------------------------------------------------------------------

void GameLoop::step(int frames) {
  if (frames <= 0)
    return;
  std::unique_lock guard(lock_);
  if (!thread_.joinable()) {
    gameThread_ = std::this_thread::get_id();
    guard.unlock();
    for (int i = 0; i < frames; ++i)
      frame();
    return;
  }
  if (!paused_)
    return;
  stepsWanted_ += frames;
  wake_.notify_all();
  stepped_.wait(guard, [&] { return stepsWanted_ == 0 || stopping_; });
}

void GameLoop::start() {
  std::lock_guard guard(lock_);
  if (thread_.joinable())
    return;
  stopping_ = false;
  parked_ = false;
  thread_ = std::thread([this] { threadMain(); });
  gameThread_ = thread_.get_id();
}

void GameLoop::stop() {
  std::thread ending;
  {
    std::lock_guard guard(lock_);
    if (!thread_.joinable())
      return;
    stopping_ = true;
    ending = std::move(thread_);
  }
  wake_.notify_all();
  ending.join();
  stepped_.notify_all();
}

// Returns once the game thread is between frames, so nothing of the game runs until step or
// resume.
void GameLoop::pause() {
  std::unique_lock guard(lock_);
  paused_ = true;
  wake_.notify_all();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id())
    stepped_.wait(guard, [&] { return parked_ || stopping_; });
}

void GameLoop::resume() {
  std::lock_guard guard(lock_);
  paused_ = false;
  wake_.notify_all();
}

void GameLoop::threadMain() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.frameSeconds));
  auto next = Clock::now();
  std::unique_lock guard(lock_);
  for (;;) {
    if (paused_ && stepsWanted_ == 0) {
      parked_ = true;
      stepped_.notify_all();
    }
    wake_.wait(guard, [&] { return stopping_ || !paused_ || stepsWanted_ > 0; });
    parked_ = false;
    if (stopping_)
      return;
    const bool stepping = paused_;
    guard.unlock();
    frame();
    guard.lock();
    if (stepping) {
      if (--stepsWanted_ == 0)
        stepped_.notify_all();
      next = Clock::now();
      continue;
    }
    if (!options_.realTime)
      continue;
    next += period;
    auto now = Clock::now();
    // A frame far behind the clock is not made up for: the game just runs slow for a while.
    if (now > next + 5 * period)
      next = now;
    wake_.wait_until(guard, next, [&] { return stopping_ || paused_; });
  }
}

// ---- What is shown -------------------------------------------------------------------------------

std::vector<ShownBox> GameLoop::shownBoxes() const {
  std::lock_guard guard(lock_);
  return snapshot_;
}

// Every visible static mesh in the level (chunks, props, whatever was spawned) as its bounds;
// chunks in their palette colour, others in the building grey.
void GameLoop::collectShownBoxes(std::vector<ShownBox>& out) const {
  out.clear();
  const GameClasses& c = world_.classes();
  const GameFields& f = world_.fields();
  if (c.staticMeshComponent == nullptr)
    return;
  engine::forEachObjectInRange(0, engine::numElements(), [&](engine::Object* o, std::int32_t) {
    if ((o->flags & engine::RF_ClassDefaultObject) != 0 || !engine::isA(o, c.staticMeshComponent) ||
        *bytesAt(o, places::kVisible) == 0)
      return;
    ShownBox shown{world_.componentBox(o)};
    if (engine::isA(o, c.chunk) && o->outerPrivate != nullptr && engine::isA(o->outerPrivate, c.building)) {
      engine::Object* building = o->outerPrivate;
      std::int32_t id = f.colorId.usable() ? readAt<std::int32_t>(o, f.colorId.offset) : 0;
      if (f.defaultPartColor.usable())
        shown.color = readAt<std::uint32_t>(building, f.defaultPartColor.offset);
      if (f.partInfoArray.usable()) {
        auto palette = readAt<ScriptArray>(building, f.partInfoArray.offset);
        for (std::int32_t i = 0; palette.data != nullptr && i < palette.num; ++i)
          if (readAt<std::int32_t>(palette.data, i * 16) == id)
            shown.color = readAt<std::uint32_t>(palette.data, i * 16 + 4);
      }
    }
    out.push_back(shown);
  });
}

} // namespace sim::game
