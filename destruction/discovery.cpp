// Discovery: the buildings and props of the world reach the engine through construction and a
// sliced scan of the object array, and each is checked against the game's tables before anything
// of it is written. A check that fails is retried with a delay; one that can never pass leaves the
// object as the game has it ("vanilla").

#include "destruction/game.h"

#include "core/log.h"
#include "destruction/game_calls.h"
#include "destruction/object_memory.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace rubble::game {

namespace {

// The scan visits this many slots of the object array per frame until it has seen them all once.
constexpr std::int32_t kScanSlice = 30000;
constexpr int kBuildingVerificationsPerFrame = 6;
constexpr int kPropVerificationsPerFrame = 96;
// The first 40 failed attempts are retried; the 41st gives the building up.
constexpr std::int32_t kRetriedFailures = 40;
// The attempt that logs which field of a mismatching BuildingParam copy differs.
constexpr std::int32_t kCopyDetailAttempt = 20;
constexpr std::int32_t kPropCopyAttempts = 20;
constexpr std::int32_t kMaxChunks = 4096;
constexpr std::int32_t kMaxPaletteEntries = 256;
constexpr std::size_t kPaletteElementBytes = 16;
// A row copy counts as the row when at least this many fields were compared and none differs.
constexpr int kMinComparedFields = 10;
constexpr std::int32_t kRowBaseBytes = 8;

std::string nameOf(const host::Object* object) { return host::objectNameText(object); }

// The object's virtual function table holds the entries the code verification accepted at the
// BeginPlay and TakeDamage slots: its class runs the verified code.
bool runsVerifiedCode(const host::Object* object, const void* beginPlay, const void* takeDamage) {
  if (beginPlay == nullptr || takeDamage == nullptr)
    return false;
  const void* table = readAt<const void*>(object, 0);
  const std::size_t slots = static_cast<std::size_t>(std::max(kBeginPlaySlot, kTakeDamageSlot)) + 1;
  if (!inImage(table, slots * sizeof(void*)))
    return false;
  const auto* entries = static_cast<const void* const*>(table);
  return entries[kBeginPlaySlot] == beginPlay && entries[kTakeDamageSlot] == takeDamage;
}

// The code check of buildings and props: the object's class runs the verified code, or its objects
// stay vanilla and the class is named once ("vt:" / "pvt:" + class name).
bool classCodeVerified(const host::Object* actor, const void* beginPlay, const void* takeDamage, const char* keyPrefix,
                       const char* kind) {
  if (runsVerifiedCode(actor, beginPlay, takeDamage))
    return true;
  const std::string type = nameOf(host::classOf(actor));
  logOnce(keyPrefix + type, std::string(kind) + " class " + type + " runs other code than the verified one - its " +
                                kind + "s stay vanilla");
  return false;
}

bool copyMatchesRow(const host::Struct* rowStruct, const std::uint8_t* row, const host::Object* object,
                    std::int32_t copyAt, std::string* firstDifference) {
  int differences = 0;
  const int compared =
      compareRowCopy(rowStruct, row, bytesOf(object) + copyAt, kRowBaseBytes, differences, firstDifference);
  return compared >= kMinComparedFields && differences == 0;
}

bool finiteBox(const Vec3& origin, const Vec3& extent) {
  return std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z) && std::isfinite(extent.x) &&
         std::isfinite(extent.y) && std::isfinite(extent.z) && extent.x >= 0 && extent.y >= 0 && extent.z >= 0;
}

} // namespace

void Game::Discover(float now) {
  takeConstructedObjects();
  if (!world.scanComplete)
    scanObjectSlice();
  verifyDueRecords(now);
}

void Game::takeConstructedObjects() {
  takePendingObjects(world.pending);
  for (const PendingObject& p : world.pending) {
    WeakObjectRef ref{p.object, p.index, p.key};
    if (host::Object* object = ref.get())
      classifyObject(object);
  }
  world.pending.clear();
}

void Game::scanObjectSlice() {
  const std::int32_t n = host::objectArraySize();
  if (n <= 0)
    return;
  if (world.scanCursor >= n)
    world.scanCursor = 0;
  const std::int32_t end = std::min(world.scanCursor + kScanSlice, n);
  host::forEachObjectInRange(world.scanCursor, end, [this](host::Object* object, std::int32_t) {
    classifyObject(object);
    return true;
  });
  world.scanCursor = end;
  if (end == n)
    world.scanComplete = true;
}

void Game::classifyObject(host::Object* object) {
  if (object == nullptr || host::hasAnyFlags(object, host::RF_ClassDefaultObject | host::RF_ArchetypeObject))
    return;
  const bool building = host::isA(object, binding.voxelBuilding);
  if (!building && !host::isA(object, binding.propBase))
    return;
  const ObjectKey key = objectKey(object);
  if (key == 0)
    return;
  if (building) {
    if (world.buildings.contains(key))
      return;
    BuildingRecord& b = world.buildings[key];
    b.actor.set(object);
    b.key = key;
    world.buildingOrder.push_back(key);
    return;
  }
  if (world.props.contains(key))
    return;
  PropRecord& p = world.props[key];
  p.actor.set(object);
  p.key = key;
}

void Game::verifyDueRecords(float now) {
  int verified = 0;
  for (auto& [key, b] : world.buildings) {
    if (verified == kBuildingVerificationsPerFrame)
      break;
    if (b.state != BuildingState::New || b.retryAt > now)
      continue;
    verifyBuilding(b, now);
    ++verified;
  }
  if (!binding.codeGroupVerified(CodeGroup::Props))
    return;
  verified = 0;
  for (auto& [key, p] : world.props) {
    if (verified == kPropVerificationsPerFrame)
      break;
    if (p.state != PropState::New || p.retryAt > now)
      continue;
    verifyProp(p, now);
    ++verified;
  }
}

void Game::failBuilding(BuildingRecord& b, float delaySeconds, const char* reason) {
  const std::int32_t n = b.failures++;
  if (n < kRetriedFailures) {
    b.retryAt = frame.now + delaySeconds;
    return;
  }
  b.state = BuildingState::Vanilla;
  log(2, "building " + nameOf(b.actor.get()) + " left vanilla: " + reason);
}

bool Game::verifyBuilding(BuildingRecord& b, float now) {
  host::Object* actor = b.actor.get();
  if (actor == nullptr) {
    b.state = BuildingState::Vanilla;
    return false;
  }
  const ExpectedVtableEntries& code = binding.vtableEntries;
  if (!classCodeVerified(actor, code.bldBeginPlay, code.bldTakeDamage, "vt:", "building")) {
    b.state = BuildingState::Vanilla;
    return false;
  }
  const auto& f = binding.building;
  if (readBool(actor, f.defenceTarget)) {
    b.state = BuildingState::Vanilla; // a mission's defence target keeps every game value
    return false;
  }
  if (readBool(actor, f.isDestruction)) {
    b.state = BuildingState::Collapsed;
    b.chainStarted = true; // found already down: it starts no chain reaction
    return false;
  }
  const auto parts = readAt<ScriptArray>(actor, f.meshPart);
  if (parts.data == nullptr || parts.count < 1 || parts.count > kMaxChunks) {
    failBuilding(b, 1.0f, "it has no chunks");
    return false;
  }
  if (!tableValid(tables.buildingParam)) {
    failBuilding(b, 2.0f, "the BuildingParam table is not available");
    return false;
  }
  const std::int32_t id = readAt<std::int32_t>(actor, f.id);
  const std::uint8_t* row = findRowById(tables.buildingParam, id);
  if (row == nullptr)
    row = findRowById(tables.buildingParam, 1);
  if (row == nullptr) {
    failBuilding(b, 2.0f, "its BuildingParam row was not found");
    return false;
  }
  std::string firstDifference;
  if (!copyMatchesRow(binding.buildingParam, row, actor, places::kBuildingParamCopy, &firstDifference)) {
    if (b.failures == kCopyDetailAttempt)
      log(2, "building " + nameOf(actor) + ": its BuildingParam copy differs from the table (" + firstDifference + ")");
    failBuilding(b, 1.0f, "its BuildingParam copy does not match the table");
    return false;
  }
  if (!readBuildingValues(b, actor))
    return false;
  readBuildingLooks(b, actor);
  if (!readChunks(b, actor, parts))
    return false;
  watchVerified(b, actor);
  return true;
}

// The game's values of the building, from its own row copy. A building whose values make no sense
// is never written to.
bool Game::readBuildingValues(BuildingRecord& b, host::Object* actor) {
  const auto& row = binding.buildingRow;
  b.paramId = readAt<std::int32_t>(actor, binding.building.id);
  b.chunkMaxHp = readAt<float>(actor, places::kBuildingParamCopy + row.hitPoints);
  b.gameMinHit = readAt<float>(actor, places::kBuildingParamCopy + row.invincibleDamageThreshold);
  b.gameCollapseRate = readAt<float>(actor, places::kBuildingParamCopy + row.destructionRate);
  // While the engine's delay is in the building, the game's was saved before it.
  if (!b.delayOverridden)
    b.gameDetachDelay = readAt<float>(actor, binding.building.partDestructionDelay);
  if (b.chunkMaxHp > 0.0f && std::isfinite(b.chunkMaxHp) && std::isfinite(b.gameMinHit) &&
      std::isfinite(b.gameCollapseRate) && std::isfinite(b.gameDetachDelay))
    return true;
  b.state = BuildingState::Vanilla;
  return false;
}

// Colours and the burst effect: only what the chunk effects show, never written.
void Game::readBuildingLooks(BuildingRecord& b, host::Object* actor) {
  const auto& f = binding.building;
  b.defaultColor = readAt<std::uint32_t>(actor, f.defaultPartColor);
  b.palette.clear();
  const auto palette = readAt<ScriptArray>(actor, f.partInfoArray);
  if (palette.data != nullptr && palette.count >= 1 && palette.count <= kMaxPaletteEntries) {
    for (std::int32_t i = 0; i < palette.count; ++i) {
      const std::uint8_t* element = palette.data + kPaletteElementBytes * static_cast<std::size_t>(i);
      PaletteEntry entry;
      std::memcpy(&entry.id, element, sizeof entry.id);
      std::memcpy(&entry.color, element + sizeof entry.id, sizeof entry.color);
      b.palette.push_back(entry);
    }
  }
  auto* effect = readAt<host::Object*>(actor, f.vfxPartDestructionCenter);
  if (effect == nullptr)
    effect = readAt<host::Object*>(actor, f.vfxPartDestruction);
  b.burstEffect.set(effect);
}

// The building's chunks in MeshPart order, each with its bounds. Any chunk that cannot be read
// sanely fails the whole attempt: a building is watched with all its chunks or not at all.
bool Game::readChunks(BuildingRecord& b, host::Object* actor, const ScriptArray& parts) {
  b.chunks.clear();
  b.permanentChunks = 0;
  b.destroyedChunks = 0;
  b.pendingStructuralBreaks = 0;
  b.bounds = destruction::emptyBox();
  const auto& f = binding.chunk;
  for (std::int32_t i = 0; i < parts.count; ++i) {
    auto* object = readAt<host::Object*>(reinterpret_cast<const host::Object*>(parts.data),
                                         static_cast<std::int32_t>(i * sizeof(host::Object*)));
    WeakObjectRef ref;
    ref.set(object);
    host::Object* component = ref.get();
    if (component == nullptr || !host::isA(component, binding.voxelChunk))
      continue;
    const std::uint8_t destroyedFlag = bytesOf(component)[places::kChunkDestroyed];
    if (destroyedFlag > 1) {
      failBuilding(b, 1.0f, "a chunk's destroyed flag holds an unexpected value");
      return false;
    }
    ChunkRecord c;
    c.component = ref;
    c.permanent = readBool(component, f.isPermanent);
    c.strikeable = readBool(component, f.isStrikeDestruction);
    c.destroyed = destroyedFlag == 1;
    c.lastHealth = readAt<float>(component, f.health);
    c.maxHp = b.chunkMaxHp;
    c.colorId = readAt<std::int32_t>(component, f.colorId);
    c.gameReductionLv = readAt<std::int32_t>(component, f.reductionLv);
    c.gameForceRemove = bytesOf(component)[f.isForceRemove.offset];
    Vec3 origin, extent;
    if (!callGetComponentBounds(binding, component, origin, extent)) {
      failBuilding(b, 1.0f, "its chunk bounds could not be read");
      return false;
    }
    if (!finiteBox(origin, extent)) {
      failBuilding(b, 1.0f, "a chunk has no valid bounds");
      return false;
    }
    c.box = {origin.x - extent.x, origin.y - extent.y, origin.z - extent.z,
             origin.x + extent.x, origin.y + extent.y, origin.z + extent.z};
    b.permanentChunks += c.permanent ? 1 : 0;
    b.destroyedChunks += c.destroyed ? 1 : 0;
    destruction::grow(b.bounds, c.box);
    b.chunks.push_back(c);
  }
  if (!b.chunks.empty() && destruction::isValid(b.bounds))
    return true;
  failBuilding(b, 1.0f, "no chunk could be read");
  return false;
}

// A verified building starts afresh: no graph, no overrides, no collapse or chain reaction yet.
void Game::watchVerified(BuildingRecord& b, host::Object* actor) {
  b.supportGraph.reset();
  b.structureDirty = b.destroyedChunks > 0;
  b.rateOverridden = b.minHitOverridden = b.delayOverridden = b.debrisOverridden = false;
  b.collapseCheckDue = false;
  b.chainDepth = 0;
  b.chainStarted = false;
  b.collapsedByRules = false;
  b.state = BuildingState::Watched;
  b.failures = 0;
  applyBuildingValues(b, actor, engineOn(), true);
  log(3, "building " + nameOf(actor) + " watched: " + std::to_string(b.chunks.size()) + " chunks, ID " +
             std::to_string(b.paramId));
}

// ---- Props ----------------------------------------------------------------------------------

bool Game::verifyProp(PropRecord& p, float now) {
  host::Object* actor = p.actor.get();
  if (actor == nullptr) {
    p.state = PropState::Vanilla;
    return false;
  }
  const ExpectedVtableEntries& code = binding.vtableEntries;
  if (!classCodeVerified(actor, code.propBeginPlay, code.propTakeDamage, "pvt:", "prop")) {
    p.state = PropState::Vanilla;
    return false;
  }
  if (!tableValid(tables.destructionParam)) {
    p.retryAt = now + 2.0f;
    return false;
  }
  const std::uint8_t* row = findRowById(tables.destructionParam, readAt<std::int32_t>(actor, binding.propId));
  if (row == nullptr) {
    p.state = PropState::Vanilla;
    return false;
  }
  if (!copyMatchesRow(binding.destructionParam, row, actor, places::kDestructionParamCopy, nullptr)) {
    if (p.failures >= kPropCopyAttempts) {
      p.state = PropState::Vanilla;
      return false;
    }
    p.failures += 1;
    p.retryAt = now + 1.0f;
    return false;
  }
  const auto& r = binding.propRow;
  auto rowValue = [&](std::int32_t offset) {
    float v;
    std::memcpy(&v, row + offset, sizeof v);
    return v;
  };
  p.gameHp = rowValue(r.hitPoints);
  p.gameImpulse = rowValue(r.impulseRate);
  p.gameImpulseAtLocation = rowValue(r.impulseAtLocationRate);
  if (!std::isfinite(p.gameHp) || !std::isfinite(p.gameImpulse) || !std::isfinite(p.gameImpulseAtLocation)) {
    p.state = PropState::Vanilla;
    return false;
  }
  p.toughnessApplied = p.knockbackApplied = 1.0f;
  p.state = PropState::Tuned;
  applyPropTuning(p, gameplayApplies());
  return true;
}

void Game::applyPropTuning(PropRecord& p, bool gameplay) {
  host::Object* actor = p.actor.get();
  if (actor == nullptr) {
    p.state = PropState::Vanilla;
    return;
  }
  const Settings& s = settings();
  const float t = gameplay ? s.value(SettingId::PropToughness) : 1.0f;
  const float k = gameplay ? s.value(SettingId::PropKnockback) : 1.0f;
  const auto& r = binding.propRow;
  if (t != p.toughnessApplied) {
    const float hp = readAt<float>(actor, places::kPropHitPoints);
    writeAt(actor, places::kPropHitPoints, p.hitPoints.rescale(hp, p.toughnessApplied, t));
    writeAt(actor, places::kDestructionParamCopy + r.hitPoints, p.gameHp * t);
    p.toughnessApplied = t;
  }
  if (k != p.knockbackApplied) {
    writeAt(actor, places::kDestructionParamCopy + r.impulseRate, p.gameImpulse * k);
    writeAt(actor, places::kDestructionParamCopy + r.impulseAtLocationRate, p.gameImpulseAtLocation * k);
    p.knockbackApplied = k;
  }
}

} // namespace rubble::game
