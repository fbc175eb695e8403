/*
 * Engine functions carried out natively for the game: each takes the object it is called on and a
 * pointer to that call's parameter block, reads its inputs from the block and writes any result
 * back into it. Almost every one fetches the running world through GameWorld::current() and, when
 * there is none, leaves a neutral result (false, null, zero). Calls the engine would refuse are
 * refused the same way and reported through the world's complain. The building functions keep
 * chunk health, visibility and the destroyed flag consistent and hand each consequence to the
 * world's destruction, which the game loop advances frame by frame.
 */
#include "sim/game/game_natives.h"

#include "sim/game/collision.h"
#include "sim/game/game_world.h"

#include <cmath>
#include <string>

namespace sim::game::natives {

namespace {

// Parameter blocks as the layout declares them (naturally aligned, 8 at most).

struct MakeHitResultParams {
  bool blockingHit;
  bool initialOverlap;
  float time;
  float distance;
  Vec3 location, impactPoint, normal, impactNormal;
  Object* physMat;
  Object* hitActor;
  Object* hitComponent;
  engine::Name hitBoneName;
  std::int32_t hitItem;
  std::int32_t faceIndex;
  Vec3 traceStart, traceEnd;
  HitResultData returnValue;
};
// The asserts pin the struct to the declared layout: the four vectors from offset 12 end at 60, so
// the pointer starts at 64; the name sits between 88 and 96, and the trace vectors run 104 to 128,
// where the result begins.
static_assert(offsetof(MakeHitResultParams, physMat) == 64 && offsetof(MakeHitResultParams, hitItem) == 96 &&
              offsetof(MakeHitResultParams, traceEnd) == 116 && offsetof(MakeHitResultParams, returnValue) == 128);

struct ComponentBoundsParams {
  Object* component;
  Vec3 origin;
  Vec3 boxExtent;
  float sphereRadius;
};
// A pointer, then two 12-byte vectors from 8 to 32, so the radius lands at 32.
static_assert(offsetof(ComponentBoundsParams, sphereRadius) == 32);

struct ContextBoolParams {
  Object* context;
  bool returnValue;
};

struct SpawnEmitterParams {
  Object* context;
  Object* emitterTemplate;
  Vec3 location, rotation, scale;
  bool autoDestroy;
  std::uint8_t poolingMethod;
  bool autoActivate;
  Object* returnValue;
};
// Three vectors from 16 end at 52; the three one-byte fields take 52 to 54, and the result pointer
// is padded up to 56.
static_assert(offsetof(SpawnEmitterParams, autoDestroy) == 52 && offsetof(SpawnEmitterParams, returnValue) == 56);

struct BeginSpawnParams {
  Object* context;
  engine::Class* actorClass;
  TransformData transform;
  std::uint8_t collisionHandling;
  Object* owner;
  Object* returnValue;
};
// With the transform taking 16 to 64, the one-byte handling sits at 64 and the two pointers follow
// at 72 and 80.
static_assert(offsetof(BeginSpawnParams, collisionHandling) == 64 && offsetof(BeginSpawnParams, returnValue) == 80);

struct FinishSpawnParams {
  Object* actor;
  TransformData transform;
  Object* returnValue;
};
static_assert(offsetof(FinishSpawnParams, returnValue) == 56);

struct CameraManagerParams {
  Object* context;
  std::int32_t playerIndex;
  Object* returnValue;
};

struct TimeParams {
  Object* context;
  float returnValue;
};

struct ColorParameterParams {
  engine::Name name;
  float color[4];
};

struct ImpulseParams {
  Vec3 impulse;
  alignas(8) engine::Name boneName; // at 16: the engine aligns 8-byte properties to 8
  bool velChange;
};
static_assert(offsetof(ImpulseParams, boneName) == 16 && offsetof(ImpulseParams, velChange) == 24);

struct SetMaterialParams {
  std::int32_t elementIndex;
  Object* material;
};

struct StaticMeshParams {
  Object* newMesh;
  bool returnValue;
};

// No checking: the caller must pass the block of exactly the function being served, or fields are
// read from the wrong bytes.
template <class P>
P& block(void* params) {
  return *static_cast<P*>(params);
}

// The building's chunk that `component` names, or null: only live entries of its MeshPart count,
// so a hit result naming anything else is never written through.
Object* chunkOf(GameWorld& world, Object* building, const Object* component) {
  if (component == nullptr)
    return nullptr;
  // Pointers are only compared, so a component that is not one of this building's chunks is never
  // dereferenced.
  for (Object* chunk : world.chunksOf(building))
    if (chunk == component)
      return chunk;
  return nullptr;
}

bool isScene(GameWorld& world, const Object* object) {
  return object != nullptr && engine::isA(object, world.classes().sceneComponent);
}

// The actor a component belongs to, while it waits for FinishSpawningActor.
bool ownerDeferred(GameWorld& world, const Object* component) {
  return component != nullptr && world.deferred(component->outerPrivate);
}

// Mobility 2 is Movable, the only value this file treats as free to move or simulate.
bool movable(const Object* component) { return *bytesAt(const_cast<Object*>(component), places::kMobility) == 2; }

// The property is found by name in the row's struct type and read as a float at its offset; a
// missing type, property or row gives the fallback.
float rowFloat(const engine::Struct* type, const std::uint8_t* row, std::string_view name, float fallback) {
  const engine::Property* p = type != nullptr ? type->findProperty(name) : nullptr;
  return row != nullptr && p != nullptr ? readAt<float>(row, p->offset) : fallback;
}

} // namespace

// ---- yVoxelBuilding ----------------------------------------------------------------------------

// Takes the damage off the hit chunk's health and marks it destroyed when none is left. Refused
// (false) for a chunk that is not the building's, already destroyed, hidden or permanent. What a
// lost chunk sets off (its removal after the delay, the collapse) is the game's destruction.
void damagePart(Object* building, void* params) {
  GameWorld* world = GameWorld::current();
  auto& p = block<DamagePartParams>(params);
  // Set first, so each early return reports the damage as refused.
  p.returnValue = false;
  if (world == nullptr)
    return;
  const GameFields& f = world->fields();
  Object* chunk = chunkOf(*world, building, p.hitResult.component);
  // The test !(damage > 0) turns away zero, negative and NaN damage alike.
  if (chunk == nullptr || !f.health.usable() || *bytesAt(chunk, places::kChunkDestroyed) != 0 ||
      *bytesAt(chunk, places::kVisible) == 0 || world->getBool(chunk, f.isPermanent) || !(p.damage > 0))
    return;
  float health = readAt<float>(chunk, f.health.offset) - p.damage;
  // For example, health 30 and damage 50 give -20: health is written as 0 and the chunk flagged
  // destroyed.
  bool destroyed = health <= 0;
  if (destroyed) {
    health = 0;
    *bytesAt(chunk, places::kChunkDestroyed) = 1;
  }
  writeAt(chunk, f.health.offset, health);
  p.returnValue = true;
  // Called only after the health and the flag are written, so the destruction sees a chunk that is
  // already dead.
  if (destroyed)
    world->destruction().chunkDestroyed(building, chunk);
}

// The building comes down as a whole, once: its chunks turn into debris.
void destroyAllWithEffect(Object* building, void*) {
  GameWorld* world = GameWorld::current();
  if (world == nullptr || building == nullptr || world->getBool(building, world->fields().isDestruction))
    return;
  // The flag is raised before the collapse starts, so a call made during it returns at the guard
  // above.
  world->setBool(building, world->fields().isDestruction, true);
  world->destruction().collapse(building);
}

// Re-initialises the building from its table row: its own copy of the row, the collapse rate,
// the debris lifetime of the common row "1", every chunk back at full hit points and whole.
void setup(Object* building, void*) {
  GameWorld* world = GameWorld::current();
  if (world == nullptr || building == nullptr)
    return;
  const GameFields& f = world->fields();
  DataTables& tables = world->tables();
  const engine::Struct* rowType = tables.rowStruct(TableId::BuildingParam);
  const std::uint8_t* row = f.buildingId.usable() ? world->buildingRow(readAt<std::int32_t>(building, f.buildingId.offset))
                                                  : nullptr;
  // Copied only up to the building's room for the copy; with no row the copy keeps what it held,
  // and every value below is read from it.
  if (row != nullptr && rowType != nullptr)
    std::memcpy(bytesAt(building, places::kBuildingParamCopy), row,
                static_cast<std::size_t>(std::min(rowType->propertiesSize, places::kBuildingParamCopyMax)));
  const std::uint8_t* copy = bytesAt(building, places::kBuildingParamCopy);
  if (f.destructionRate.usable())
    writeAt(building, f.destructionRate.offset, rowFloat(rowType, copy, "fDestructionRate", 0));
  // The lifetime is 0 when the common table has no row "1" or no FallEndTime.
  writeAt(building, places::kBuildingDebrisLifetime,
          rowFloat(tables.rowStruct(TableId::DestructionCommonParam),
                   tables.findRow(TableId::DestructionCommonParam, "1"), "FallEndTime", 0));
  world->setBool(building, f.isDestruction, false);
  world->setBool(building, f.rootBroken, false);
  *bytesAt(building, places::kBuildingBrokenByOthers) = 0;
  // Every chunk gets the same hit points; without the property they become 0.
  float hp = rowFloat(rowType, copy, "fHitPoints", 0);
  for (Object* chunk : world->chunksOf(building)) {
    if (chunk == nullptr)
      continue;
    if (f.health.usable())
      writeAt(chunk, f.health.offset, hp);
    *bytesAt(chunk, places::kChunkDestroyed) = 0;
    *bytesAt(chunk, places::kVisible) = 1;
    collision::giveDefault(chunk, true);
  }
  // Told last, once every chunk is whole and visible again.
  world->destruction().rebuilt(building);
}

void breakApart(void* building, std::uint32_t mask) {
  GameWorld* world = GameWorld::current();
  if (world == nullptr || building == nullptr)
    return;
  // A copy of the field with the caller's mask in place of its own, so setBool sets that bit of
  // the flag byte.
  Field rootBroken = world->fields().rootBroken;
  rootBroken.mask = static_cast<std::uint8_t>(mask);
  world->setBool(static_cast<Object*>(building), rootBroken, true);
}

// ---- GameplayStatics ---------------------------------------------------------------------------

void makeHitResult(Object*, void* params) {
  auto& p = block<MakeHitResultParams>(params);
  HitResultData hit{};
  hit.faceIndex = p.faceIndex;
  hit.time = p.time;
  hit.distance = p.distance;
  hit.location = p.location;
  hit.impactPoint = p.impactPoint;
  hit.normal = p.normal;
  hit.impactNormal = p.impactNormal;
  hit.traceStart = p.traceStart;
  hit.traceEnd = p.traceEnd;
  hit.item = p.hitItem;
  // Both flags true gives 0x03; neither gives 0.
  hit.flags = static_cast<std::uint8_t>((p.blockingHit ? 0x01 : 0) | (p.initialOverlap ? 0x02 : 0));
  hit.physMaterial = p.physMat;
  hit.actor = p.hitActor;
  hit.component = p.hitComponent;
  hit.boneName = p.hitBoneName;
  p.returnValue = hit;
}

void spawnEmitterAtLocation(Object*, void* params) {
  auto& p = block<SpawnEmitterParams>(params);
  // Cleared first, so without a world the caller gets null.
  p.returnValue = nullptr;
  if (GameWorld* world = GameWorld::current())
    p.returnValue = world->spawnEmitter(p.emitterTemplate, p.location, p.scale, p.autoDestroy);
}

void beginDeferredActorSpawnFromClass(Object*, void* params) {
  auto& p = block<BeginSpawnParams>(params);
  p.returnValue = nullptr;
  GameWorld* world = GameWorld::current();
  if (world == nullptr)
    return;
  Object* actor = world->spawnActor(p.actorClass);
  // The actor counts as deferred from here on, so setStaticMesh and setSimulatePhysics treat its
  // components as still spawning.
  world->beginDeferred(actor);
  if (actor != nullptr && world->fields().rootComponent.usable())
    if (auto* root = readAt<Object*>(actor, world->fields().rootComponent.offset); isScene(*world, root)) {
      // The transform goes onto the root component, and its bounds are refreshed so the new place
      // shows at once.
      writeAt(root, places::kComponentToWorld, p.transform);
      world->refreshBounds(root);
    }
  p.returnValue = actor;
}

void finishSpawningActor(Object*, void* params) {
  auto& p = block<FinishSpawnParams>(params);
  p.returnValue = nullptr;
  GameWorld* world = GameWorld::current();
  if (world == nullptr || p.actor == nullptr || !engine::isA(p.actor, world->classes().actor))
    return;
  // Not fatal: the complaint is made, and the transform and return value are still applied.
  if (!world->finishDeferred(p.actor))
    world->complain("FinishSpawningActor on an actor that was not spawned deferred (" + engine::objectName(p.actor) +
                    ")");
  if (world->fields().rootComponent.usable())
    if (auto* root = readAt<Object*>(p.actor, world->fields().rootComponent.offset); isScene(*world, root)) {
      writeAt(root, places::kComponentToWorld, p.transform);
      world->refreshBounds(root);
    }
  p.returnValue = p.actor;
}

void getPlayerCameraManager(Object*, void* params) {
  auto& p = block<CameraManagerParams>(params);
  GameWorld* world = GameWorld::current();
  // Only player 0 has a camera manager; any other index gets null.
  p.returnValue = world != nullptr && p.playerIndex == 0 ? world->cameraManager() : nullptr;
}

void getTimeSeconds(Object*, void* params) {
  auto& p = block<TimeParams>(params);
  GameWorld* world = GameWorld::current();
  p.returnValue = world != nullptr ? world->timeSeconds() : 0.0f;
}

// ---- KismetSystemLibrary -----------------------------------------------------------------------

void getComponentBounds(Object*, void* params) {
  auto& p = block<ComponentBoundsParams>(params);
  p.origin = {};
  p.boxExtent = {};
  // Zeroed first, so a missing world or a component without a scene gets zero bounds.
  p.sphereRadius = 0;
  GameWorld* world = GameWorld::current();
  if (world == nullptr || !isScene(*world, p.component))
    return;
  Box box = world->componentBox(p.component);
  p.origin = box.center;
  p.boxExtent = box.extent;
  // The radius is the component's stored one, not worked out from the box.
  p.sphereRadius = readAt<float>(p.component, places::kBoundsRadius);
}

void isStandalone(Object*, void* params) {
  GameWorld* world = GameWorld::current();
  block<ContextBoolParams>(params).returnValue = world != nullptr && world->netMode() == NetMode::Standalone;
}

void isServer(Object*, void* params) {
  GameWorld* world = GameWorld::current();
  // A standalone game counts as a server; only a client does not.
  block<ContextBoolParams>(params).returnValue = world != nullptr && world->netMode() != NetMode::Client;
}

// ---- Components --------------------------------------------------------------------------------

void setColorParameter(Object* component, void* params) {
  auto& p = block<ColorParameterParams>(params);
  // The game loop's burst drawing reads these two places: a None name draws the emitter as grey
  // dust, any other name in these RGBA floats.
  writeAt(component, places::kColorParameterName, p.name);
  std::memcpy(bytesAt(component, places::kColorParameterValue), p.color, sizeof p.color);
}

// False when the component already shows that mesh, as the engine answers.
void setStaticMesh(Object* component, void* params) {
  auto& p = block<StaticMeshParams>(params);
  p.returnValue = false;
  GameWorld* world = GameWorld::current();
  if (world == nullptr || !world->fields().staticMesh.usable())
    return;
  // A static component's mesh is baked into the scene once it plays.
  if (!movable(component) && !ownerDeferred(*world, component)) {
    world->complain("SetStaticMesh on a component whose mobility is not Movable (" + engine::objectName(component) + ")");
    return;
  }
  std::int32_t at = world->fields().staticMesh.offset;
  // Setting the mesh it already shows writes nothing and refreshes nothing.
  if (readAt<Object*>(component, at) == p.newMesh)
    return;
  writeAt(component, at, p.newMesh);
  world->refreshBounds(component);
  p.returnValue = true;
}

void setMaterial(Object* component, void* params) {
  auto& p = block<SetMaterialParams>(params);
  if (GameWorld* world = GameWorld::current())
    world->setMaterial(component, p.elementIndex, p.material);
}

void setCollisionProfileName(Object* component, void* params) {
  const engine::Name name = block<engine::Name>(params);
  // The name is the first thing in the block; a profile that cannot be applied only brings a
  // complaint.
  if (collision::applyProfile(component, name))
    return;
  if (GameWorld* world = GameWorld::current())
    world->complain("SetCollisionProfileName: no collision profile named " + name.toString());
}

namespace {
// The engine's enumerations end where their values end; anything past them is a caller's bug.
bool validEnum(std::uint8_t value, std::uint8_t count, const char* what) {
  // A value equal to the count is already past the last one.
  if (value < count)
    return true;
  if (GameWorld* world = GameWorld::current())
    world->complain(std::string(what) + ": no such value " + std::to_string(value));
  return false;
}
} // namespace

void setCollisionResponseToChannel(Object* component, void* params) {
  auto* p = static_cast<const std::uint8_t*>(params);
  if (validEnum(p[0], collision::kChannels, "SetCollisionResponseToChannel channel") &&
      validEnum(p[1], 3, "SetCollisionResponseToChannel response"))
    *bytesAt(component, places::kCollisionResponses + p[0]) = p[1];
}

// Refused, as by the engine, for a body that cannot be simulated: one that is not Movable, one
// without physics collision (it would fall through the world) and one whose actor has not begun
// play.
void setSimulatePhysics(Object* component, void* params) {
  bool on = block<bool>(params);
  GameWorld* world = GameWorld::current();
  if (world == nullptr || !isScene(*world, component)) {
    *bytesAt(component, places::kSimulatePhysics) = on ? 1 : 0;
    return;
  }
  // Turning simulation off is never refused; turning it on must pass each test in turn, and the
  // first that fails is reported.
  const char* refused = !on                                      ? nullptr
                        : !movable(component)                    ? "its mobility is not Movable"
                        : !collision::simulatesContacts(component) ? "its collision has no physics"
                        : ownerDeferred(*world, component)       ? "its actor has not finished spawning"
                                                                 : nullptr;
  if (refused != nullptr) {
    world->complain(std::string("SetSimulatePhysics refused: ") + refused + " (" + engine::objectName(component) + ")");
    return;
  }
  world->physics().setSimulating(component, on);
}

namespace {
// As in the engine, an impulse on a component without a simulated body goes nowhere.
void accumulate(Object* component, std::int32_t at, const ImpulseParams& p) {
  GameWorld* world = GameWorld::current();
  if (world == nullptr || world->physics().body(component) == nullptr)
    return;
  // Impulses sum until consumed: (1,0,0) then (0,2,0) leave (1,2,0) pending; the velocity-change
  // flag is simply that of the last call.
  Vec3 sum = readAt<Vec3>(component, at);
  sum = {sum.x + p.impulse.x, sum.y + p.impulse.y, sum.z + p.impulse.z};
  writeAt(component, at, sum);
  *bytesAt(component, places::kPendingVelChange) = p.velChange ? 1 : 0;
}
} // namespace

void addImpulse(Object* component, void* params) {
  accumulate(component, places::kPendingImpulse, block<ImpulseParams>(params));
}

void addAngularImpulseInDegrees(Object* component, void* params) {
  accumulate(component, places::kPendingAngularImpulse, block<ImpulseParams>(params));
}

void setCollisionEnabled(Object* component, void* params) {
  // Four collision-enabled values, 0 to 3; the byte is written only when valid.
  if (validEnum(block<std::uint8_t>(params), 4, "SetCollisionEnabled"))
    *bytesAt(component, places::kCollisionEnabled) = block<std::uint8_t>(params);
}

void setMobility(Object* component, void* params) {
  // Mobility has three values; 2 is the one movable() accepts.
  if (validEnum(block<std::uint8_t>(params), 3, "SetMobility"))
    *bytesAt(component, places::kMobility) = block<std::uint8_t>(params);
}

void setVisibility(Object* component, void* params) {
  *bytesAt(component, places::kVisible) = block<bool>(params) ? 1 : 0;
}

void getComponentToWorld(Object* component, void* params) {
  block<TransformData>(params) = readAt<TransformData>(component, places::kComponentToWorld);
}

// ---- Actors ------------------------------------------------------------------------------------

// A span of 0 or less lets the actor live until destroyed.
void setLifeSpan(Object* actor, void* params) {
  GameWorld* world = GameWorld::current();
  float span = block<float>(params);
  float now = world != nullptr ? world->timeSeconds() : 0.0f;
  // The span and the time it was set are stored even without a world, but only a world gets a
  // timer.
  writeAt(actor, places::kActorLifeSpan, span);
  writeAt(actor, places::kActorLifeSpanSetAt, now);
  if (world == nullptr)
    return;
  if (span > 0)
    world->schedule(TimerKind::LifeSpan, actor, now + span);
  else
    world->cancel(TimerKind::LifeSpan, actor);
}

// As in the engine, the actor is gone for everyone at once and its memory goes with the next
// garbage collection, which the game loop runs at the end of the frame.
void destroyActor(Object* actor, void*) {
  // Marked now, so the object stops counting as live at once; noteKill lets the world's
  // collectKilled at the end of the frame free it.
  engine::markPendingKill(actor);
  if (GameWorld* world = GameWorld::current())
    world->noteKill();
}

// ---- PlayerCameraManager -----------------------------------------------------------------------

void getCameraLocation(Object* manager, void* params) {
  // Nothing is computed: the manager's stored location, rotation and field of view are handed back
  // as they stand.
  block<Vec3>(params) = readAt<Vec3>(manager, places::kCameraLocation);
}

void getCameraRotation(Object* manager, void* params) {
  block<Vec3>(params) = readAt<Vec3>(manager, places::kCameraRotation);
}

void getFovAngle(Object* manager, void* params) { block<float>(params) = readAt<float>(manager, places::kCameraFov); }

} // namespace sim::game::natives
