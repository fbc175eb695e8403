// Physics chunks and bursts: a lost chunk falls as a copy of itself (a static mesh actor with the
// chunk's mesh, materials and place, simulating physics, pushed away from the cause and tumbling,
// gone after its life span) or bursts in the building's own part effect, coloured like the chunk.
// Requests wait in the frame's spawn and burst queues and are served within the frame's
// allowances; the pool keeps the number of copies alive under MaxChunks, the oldest going first.
// Online these copies are the engine's only visible work, so nothing here may touch gameplay there.

#include "destruction/game.h"

#include "core/log.h"
#include "destruction/effect_calls.h"
#include "destruction/object_memory.h"
#include "destruction/rules/chunk_effects.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace rubble::game {

namespace {

using destruction::EffectRequest;

constexpr float kCentimetresPerMetre = 100.0f;
// Online the game removes a chunk it broke only after its building's delay: the copy waits for
// that, and one frame more, so that the two are never seen at once.
constexpr double kOneFrame = 1.0 / 30.0;
// The pool is looked after once a second of game time; a next time further ahead than this means
// the world's clock went back.
constexpr float kUpkeepSeconds = 1.0f;
constexpr float kUpkeepHorizon = 5.0f;
// A copy still there this long after its life span ended will not end by itself.
constexpr double kExpiryGrace = 2.0;
// A mesh with more material slots than this is not a chunk: its material list is left alone.
constexpr std::int32_t kMaxMaterialSlots = 64;
// The largest MaxChunks the settings allow; the pool reserves room for it once.
constexpr std::size_t kMaxPoolEntries = 400;

// Collision channels a copy never blocks unless asked to: pawns, vehicles and the game's own.
constexpr std::uint8_t kPawnChannel = 2;
constexpr std::uint8_t kVehicleChannel = 6;
constexpr std::uint8_t kGameChannel = 29;

// Angular speed of a tumbling copy, degrees per second before ChunkSpin.
constexpr float kMinSpin = 90.0f;
constexpr float kMaxSpin = 270.0f;
constexpr float kMinPushSpread = 0.75f;
constexpr float kMaxPushSpread = 1.25f;

float cameraDistanceTo(const CameraState& camera, Vec3 point) {
  if (!camera.known)
    return destruction::kUnknownDistance;
  const Vec3 d{point.x - camera.location.x, point.y - camera.location.y, point.z - camera.location.z};
  return destruction::length(d);
}

Vec3 scaled(Vec3 v, float k) { return {v.x * k, v.y * k, v.z * k}; }

// The chunk a request names, or null when the building or index is gone.
ChunkRecord* requestedChunk(Game& game, const EffectRequest& r, BuildingRecord*& building) {
  building = game.findBuilding(r.building);
  if (building == nullptr || r.chunk < 0 || static_cast<std::size_t>(r.chunk) >= building->chunks.size())
    return nullptr;
  return &building->chunks[static_cast<std::size_t>(r.chunk)];
}

void destroyIfAlive(const Binding& binding, const PhysicsChunkPool::Entry& entry) {
  if (host::Object* actor = entry.actor.get())
    (void)callDestroyActor(binding, actor);
}

void noteAlive(Game& game) {
  game.counters.physicsChunksAlive = static_cast<std::int32_t>(game.physicsChunks.entries.size());
}

// Destroys the oldest copies until at most `keep` remain.
void evictDownTo(Game& game, std::size_t keep) {
  auto& entries = game.physicsChunks.entries;
  if (entries.size() <= keep)
    return;
  const auto end = entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - keep);
  for (auto it = entries.begin(); it != end; ++it)
    destroyIfAlive(game.binding, *it);
  entries.erase(entries.begin(), end);
  noteAlive(game);
}

// The chunk's materials on the copy, slot by slot; empty slots keep the mesh's own.
void copyMaterials(const Binding& binding, host::Object* chunk, host::Object* mesh) {
  const auto materials = readAt<ScriptArray>(chunk, binding.overrideMaterials);
  if (materials.data == nullptr || materials.count < 1 || materials.count > kMaxMaterialSlots)
    return;
  for (std::int32_t i = 0; i < materials.count; ++i) {
    host::Object* material = nullptr;
    std::memcpy(&material, materials.data + static_cast<std::size_t>(i) * sizeof material, sizeof material);
    if (material != nullptr)
      (void)callSetMaterial(binding, mesh, i, material);
  }
}

// A static mesh actor at the chunk's place with its mesh, materials and the collision of a copy,
// spawned in two steps so that all of it is set before the actor begins play; not yet simulating.
// Null, with nothing left behind, when the game would not make one.
host::Object* spawnCopyActor(Game& game, host::Object* chunk, host::Object* mesh, const Transform& place,
                             host::Object*& body) {
  const Binding& binding = game.binding;
  host::Object* actor = callBeginDeferredSpawn(binding, game.frame.tickContext, binding.staticMeshActor, place);
  if (actor == nullptr)
    return nullptr;
  body = readAt<host::Object*>(actor, binding.staticMeshActorComponent);
  if (body == nullptr) {
    (void)callDestroyActor(binding, actor);
    return nullptr;
  }
  const bool gameplay = game.gameplayApplies();
  (void)callSetMobility(binding, body, Mobility::Movable);
  (void)callSetStaticMesh(binding, body, mesh);
  copyMaterials(binding, chunk, body);
  (void)callSetCollisionProfileName(binding, body, game.hooks.propAfterDestructionName);
  // The copy still lands on streets, buildings and other chunks; only soldiers and vehicles pass.
  if (!(settings().on(SettingId::ChunksBlockSoldiers) && gameplay))
    for (std::uint8_t channel : {kPawnChannel, kVehicleChannel, kGameChannel})
      (void)callSetCollisionResponseToChannel(binding, body, channel, CollisionResponse::Ignore);
  // Online nothing the game's logic queries may ever meet a copy.
  if (!gameplay)
    (void)callSetCollisionEnabled(binding, body, CollisionEnabled::PhysicsOnly);
  // A half-made actor the game never began would stay in its level for good.
  if (!callFinishSpawning(binding, actor, place)) {
    (void)callDestroyActor(binding, actor);
    return nullptr;
  }
  return actor;
}

void addToPool(Game& game, host::Object* actor, float now, float lifetime) {
  PhysicsChunkPool::Entry entry;
  entry.key = objectKey(actor);
  entry.actor.set(actor);
  entry.spawnedAt = now;
  entry.expiry = static_cast<double>(now) + std::max(lifetime, 0.0f);
  auto& entries = game.physicsChunks.entries;
  if (entries.capacity() < kMaxPoolEntries)
    entries.reserve(kMaxPoolEntries);
  entries.push_back(entry);
  noteAlive(game);
}

} // namespace

void Game::requestChunkEffects(BuildingRecord& b, std::int32_t chunk, LossCause cause, Vec3 origin, float pushScale,
                               float now) {
  if (chunk < 0 || static_cast<std::size_t>(chunk) >= b.chunks.size())
    return;
  const Settings& s = settings();
  const Vec3 centre = destruction::centre(b.chunks[static_cast<std::size_t>(chunk)].box);
  EffectRequest r;
  r.due = now;
  r.distance = cameraDistanceTo(camera, centre);
  r.building = b.key;
  r.chunk = chunk;
  r.cause = cause;
  r.origin = origin;
  r.pushScale = pushScale;

  bool spawnQueued = false;
  if (destruction::physicsCopyWanted(s.integer(SettingId::ChunkPhysics), cause) && binding.physicsChunksAvailable &&
      s.integer(SettingId::MaxChunks) > 0 &&
      r.distance <= s.value(SettingId::ChunkMaxDistance) * kCentimetresPerMetre) {
    EffectRequest spawn = r;
    if (cause == LossCause::GameBreak && !gameplayApplies())
      spawn.due = static_cast<double>(now) + std::max(b.gameDetachDelay, 0.0f) + kOneFrame;
    queues.spawns.push(spawn);
    spawnQueued = true;
  }
  // The game plays its own effect for the chunks a hit breaks.
  const bool burstCause = cause == LossCause::BlastSpread || cause == LossCause::ChainReaction ||
                          (cause == LossCause::StructuralFailure && !spawnQueued);
  if (burstCause && s.on(SettingId::VoxelBurst) && binding.burstsAvailable)
    queues.bursts.push(r);
}

bool Game::spawnPhysicsChunk(const EffectRequest& request, float now) {
  BuildingRecord* b = nullptr;
  ChunkRecord* c = requestedChunk(*this, request, b);
  if (c == nullptr || !c->destroyed || c->copyMade || frame.tickContext == nullptr)
    return false;
  host::Object* component = c->component.get();
  if (component == nullptr || b->actor.get() == nullptr)
    return false;
  host::Object* mesh = readAt<host::Object*>(component, binding.staticMesh);
  Transform place;
  // A transform with anything but numbers in it would put a body into the physics scene that no
  // step can move sanely, so the whole transform must be finite, not only its location.
  if (mesh == nullptr || !callGetComponentToWorld(binding, component, place) || !finiteTransform(place))
    return false;

  const std::int32_t maxChunks = settings().integer(SettingId::MaxChunks);
  evictDownTo(*this, maxChunks >= 2 ? static_cast<std::size_t>(maxChunks - 1) : 0);

  host::Object* body = nullptr;
  host::Object* actor = spawnCopyActor(*this, component, mesh, place, body);
  if (actor == nullptr)
    return false;
  (void)callSetSimulatePhysics(binding, body, true);
  launch(*b, *c, request, body);
  const float lifetime = settings().value(SettingId::ChunkLifetime);
  (void)callSetLifeSpan(binding, actor, lifetime);
  addToPool(*this, actor, now, lifetime);

  // The copy takes the chunk's place: the chunk itself goes out of sight at once, and out of the
  // way of shots while gameplay is ours.
  (void)callSetVisibility(binding, component, false, true);
  if (gameplayApplies())
    (void)callSetCollisionEnabled(binding, component, CollisionEnabled::NoCollision);
  c->copyMade = true;
  counters.physicsChunksMade += 1;
  return true;
}

// Pushes the new copy away from what broke it and sets it tumbling. The random draws happen in
// the same order whatever the settings, bar the spin, so a session replays the same.
void Game::launch(const BuildingRecord& b, const ChunkRecord& c, const EffectRequest& request, host::Object* body) {
  const Settings& s = settings();
  const destruction::Push push =
      destruction::pushFor(request.cause, destruction::centre(c.box), request.origin, destruction::centre(b.bounds));
  const float speed = random.uniform(kMinPushSpread, kMaxPushSpread) * push.baseSpeed *
                      s.value(SettingId::ChunkImpulse) * destruction::clampPushScale(request.pushScale);
  if (speed > 0.0f && !destruction::nearlyZero(push.direction))
    (void)callAddImpulse(binding, body, scaled(push.direction, speed));

  const float spin = s.value(SettingId::ChunkSpin);
  if (!(spin > 0.0f))
    return;
  Vec3 axis;
  axis.x = random.uniform(-1.0f, 1.0f);
  axis.y = random.uniform(-1.0f, 1.0f);
  axis.z = random.uniform(-1.0f, 1.0f);
  axis = destruction::normalised(axis);
  if (destruction::nearlyZero(axis))
    return;
  (void)callAddAngularImpulseInDegrees(binding, body, scaled(axis, random.uniform(kMinSpin, kMaxSpin) * spin));
}

bool Game::spawnBurst(const EffectRequest& request) {
  BuildingRecord* b = nullptr;
  const ChunkRecord* c = requestedChunk(*this, request, b);
  if (c == nullptr || frame.tickContext == nullptr)
    return false;
  host::Object* effect = b->burstEffect.get();
  if (effect == nullptr)
    return false;
  host::Object* emitter = callSpawnEmitterAtLocation(binding, frame.tickContext, effect, destruction::centre(c->box),
                                                     settings().value(SettingId::BurstScale));
  if (emitter == nullptr)
    return false;
  std::uint32_t colour = b->defaultColor;
  for (const PaletteEntry& entry : b->palette)
    if (entry.id == c->colorId) {
      colour = entry.color;
      break;
    }
  (void)callSetColorParameter(binding, emitter, hooks.partColorName, destruction::linearColour(colour));
  counters.bursts += 1;
  return true;
}

void Game::physicsChunkUpkeep(float now) {
  PhysicsChunkPool& pool = physicsChunks;
  if (now < pool.nextUpkeep && pool.nextUpkeep - now <= kUpkeepHorizon)
    return;
  pool.nextUpkeep = now + kUpkeepSeconds;
  // Copies whose life span ran out are gone already. One still there long after its life span
  // (the game never took the span) is destroyed as it leaves the pool: nothing else would ever
  // remove it, not even an unload.
  std::erase_if(pool.entries, [&](const PhysicsChunkPool::Entry& e) {
    if (e.actor.get() == nullptr)
      return true;
    if (static_cast<double>(now) - e.expiry < kExpiryGrace)
      return false;
    destroyIfAlive(binding, e);
    return true;
  });
  noteAlive(*this);
  // A lowered MaxChunks takes effect here, within a second.
  evictDownTo(*this, static_cast<std::size_t>(std::max(settings().integer(SettingId::MaxChunks), 0)));
}

void Game::removeAllPhysicsChunks() {
  for (const PhysicsChunkPool::Entry& entry : physicsChunks.entries)
    destroyIfAlive(binding, entry);
  forgetPhysicsChunks();
}

void Game::forgetPhysicsChunks() {
  physicsChunks.entries.clear();
  noteAlive(*this);
}

} // namespace rubble::game
