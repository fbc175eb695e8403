#include "sim/game/game_loop.h"

#include "sim/engine/hooks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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
  world_.checkDeferredSpawns();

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

void GameLoop::requestNewWorld(LevelBuilder build) {
  {
    std::lock_guard guard(lock_);
    nextLevel_ = std::move(build);
  }
  newWorldRequested_ = true;
}

// A new level: the old one's actors go, the old game mode at once; the new level is built, a new
// game mode comes and the engine initialises its game state.
void GameLoop::newWorld() {
  LevelBuilder build;
  {
    std::lock_guard guard(lock_);
    build.swap(nextLevel_);
  }
  if (engine::Object* old = world_.gameMode())
    engine::destroyObject(old);
  world_.endLevel();
  if (build)
    build(world_);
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

namespace {

// Soldiers in their uniform, and spawned meshes that wear no part material in bare concrete.
constexpr std::uint32_t kSoldierColour = 0xFF2E7D32;
constexpr std::uint32_t kSpawnedMeshColour = 0xFFC8BEAA;
constexpr std::uint32_t kDustColour = 0xFFB4B4B4;
// A burst's sparks: how many, how far they fly (cm at scale 1) and how big they start.
constexpr int kSparks = 8;
constexpr float kSparkReach = 600.0f;
constexpr float kSparkSize = 120.0f;

std::uint32_t colourByte(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float srgb = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<std::uint32_t>(std::lround(srgb * 255.0f));
}

// A playing particle effect as sparks flying out of its place and shrinking, in the colour of its
// colour parameter; without one (the game's own dust of a broken part) as smaller grey puffs.
void addBurst(const GameWorld& world, engine::Object* emitter, std::vector<ShownBox>& out) {
  const float age = world.timeSeconds() - readAt<float>(emitter, places::kEmitterStartedAt);
  const float t = std::clamp(age / GameWorld::kEmitterSeconds, 0.0f, 1.0f);
  if (t >= 1.0f)
    return;
  const auto transform = readAt<TransformData>(emitter, places::kComponentToWorld);
  float scale = std::max(transform.scale.x, 0.1f);
  std::uint32_t colour = kDustColour;
  if (readAt<engine::Name>(emitter, places::kColorParameterName).isNone()) {
    scale *= 0.5f;
  } else {
    const auto rgba = readAt<std::array<float, 4>>(emitter, places::kColorParameterValue);
    colour = 0xFF000000u | colourByte(rgba[0]) << 16 | colourByte(rgba[1]) << 8 | colourByte(rgba[2]);
  }
  const float reach = kSparkReach * scale * std::sqrt(t);
  const float half = 0.5f * kSparkSize * scale * (1.0f - t);
  const Vec3 at = transform.translation;
  for (int i = 0; i < kSparks; ++i) {
    const float angle = 6.2831853f * static_cast<float>(i) / kSparks;
    const float rise = (i % 2 == 0 ? 0.6f : -0.2f) * reach - 200.0f * t * t;
    out.push_back({{{at.x + std::cos(angle) * reach, at.y + std::sin(angle) * reach, at.z + rise}, {half, half, half}},
                   colour});
  }
}

// The colour of the component's first material, when that is a part material; 0 otherwise.
std::uint32_t materialColour(const GameWorld& world, engine::Object* component) {
  const Field materials = world.fields().overrideMaterials;
  if (!materials.usable() || world.classes().material == nullptr)
    return 0;
  const auto list = readAt<ScriptArray>(component, materials.offset);
  if (list.data == nullptr || list.num < 1)
    return 0;
  engine::Object* first = readAt<engine::Object*>(list.data, 0);
  return first != nullptr && engine::isA(first, world.classes().material) ? readAt<std::uint32_t>(first, places::kMaterialColour)
                                                                          : 0;
}

} // namespace

// Every visible static mesh in the level (chunks, props, soldiers, whatever was spawned) as its
// bounds, in the colour of the part material it wears (a chunk's palette colour, and so that of
// a copy dressed in the chunk's materials), and every playing particle effect as its sparks.
void GameLoop::collectShownBoxes(std::vector<ShownBox>& out) const {
  out.clear();
  const GameClasses& c = world_.classes();
  const GameFields& f = world_.fields();
  if (c.staticMeshComponent == nullptr)
    return;
  engine::forEachObjectInRange(0, engine::numElements(), [&](engine::Object* o, std::int32_t) {
    if ((o->flags & engine::RF_ClassDefaultObject) != 0)
      return;
    if (c.particleSystemComponent != nullptr && engine::isA(o, c.particleSystemComponent)) {
      addBurst(world_, o, out);
      return;
    }
    if (!engine::isA(o, c.staticMeshComponent) || *bytesAt(o, places::kVisible) == 0)
      return;
    ShownBox shown{world_.componentBox(o)};
    if (std::uint32_t worn = materialColour(world_, o); worn != 0) {
      shown.color = worn;
      out.push_back(shown);
      return;
    }
    if (engine::Object* owner = o->outerPrivate; owner != nullptr && c.pawn != nullptr && engine::isA(owner, c.pawn))
      shown.color = kSoldierColour;
    else if (owner != nullptr && c.staticMeshActor != nullptr && engine::isA(owner, c.staticMeshActor))
      shown.color = kSpawnedMeshColour;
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
