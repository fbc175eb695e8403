/*
 * Finds the game's classes and structures by path, reads the places of their reflected properties
 * into a Binding and checks them against the analysed game build, then binds the reflected
 * functions the mod calls, with each parameter's offset and size. bind() is the one entry and its
 * order matters: it resets the Binding, finds every type, checks class sizes, binds and compares
 * properties, and only then binds functions, decides which feature groups can run, verifies the
 * game code and publishes check counts to the mod status. It returns true only when the core code
 * group is verified, the core functions are bound and Setup is found. FunctionHandle::call then
 * sends a filled call block to the bound function through processEvent.
 */
#include "game/binding.h"

#include "core/log.h"
#include "core/mod_status.h"

#include <string>

namespace rubble::game {

namespace {

// ---- Classes and structures -------------------------------------------------------------------

enum Type : std::uint8_t {
  // Each value indexes a row of kTypes and a slot of Types, so the order here must stay the order
  // of kTypes; kTypeCount sizes both arrays.
  VoxelBuilding,
  VoxelChunk,
  DestructionBase,
  PropBase,
  StaticMeshActor,
  ParticleSystemComponent,
  GameplayStatics,
  KismetSystemLibrary,
  PrimitiveComponent,
  SceneComponent,
  Actor,
  StaticMeshComponent,
  MeshComponent,
  PlayerCameraManager,
  BuildingParam,
  DestructionParam,
  kTypeCount,
};

// isStruct picks findStruct rather than findClass in findTypes.
struct TypeDef {
  const char* path;
  bool isStruct;
};

// Row i belongs to Type value i; only the last two rows are structures.
constexpr TypeDef kTypes[kTypeCount] = {
    {"/Script/Bro_00.yVoxelBuilding", false},
    {"/Script/Bro_00.yVoxelStaticMeshComponent", false},
    {"/Script/Bro_00.yCDestructionBase", false},
    {"/Script/Bro_00.yCPropBase", false},
    {"/Script/Engine.StaticMeshActor", false},
    {"/Script/Engine.ParticleSystemComponent", false},
    {"/Script/Engine.GameplayStatics", false},
    {"/Script/Engine.KismetSystemLibrary", false},
    {"/Script/Engine.PrimitiveComponent", false},
    {"/Script/Engine.SceneComponent", false},
    {"/Script/Engine.Actor", false},
    {"/Script/Engine.StaticMeshComponent", false},
    {"/Script/Engine.MeshComponent", false},
    {"/Script/Engine.PlayerCameraManager", false},
    {"/Script/Bro_00.yBuildingParam", true},
    {"/Script/Bro_00.yStDestructionParam", true},
};

using Types = std::array<host::Struct*, kTypeCount>;

// Casts the slot with no check, so it is only meaningful for slots of rows whose isStruct is
// false.
host::Class* classIn(const Types& types, Type t) { return static_cast<host::Class*>(types[t]); }

// ---- Properties -------------------------------------------------------------------------------

constexpr std::int32_t kNotCompared = -1;

// A row with boolChain 0 uses only `value`; any other row uses only `boolValue`; the two macros
// below fill exactly one of them.
struct PropertyDef {
  Type owner;
  const char* name;
  std::int32_t size;     // 0: a whole-byte bool
  std::int32_t expected; // offset in the analysed build; kNotCompared for the engine's own
  const char* label;
  std::int32_t* (*value)(Binding&);
  BoolField* (*boolValue)(Binding&);
  int boolChain; // 0: not a bool; 1, 2: the chain it is compared in
};

// Where each property's result goes in the binding table.
#define RUBBLE_VALUE(member) +[](Binding& b) { return &b.member; }, nullptr, 0
// Fills value with nullptr, boolValue with the member's accessor and boolChain with the given
// chain.
#define RUBBLE_BOOL(member, chain) nullptr, +[](Binding& b) { return &b.member; }, chain

// propertiesMatch walks these rows in order, so each chain's bools are listed by rising offset
// (chain 1: 1792, 2036, 2070); engine rows with kNotCompared only need to be found. The size of
// bool rows is not read, because boolProperty takes no size.
const PropertyDef kProperties[] = {
    {VoxelBuilding, "ID", 4, 1696, "yVoxelBuilding.ID", RUBBLE_VALUE(building.id)},
    {VoxelBuilding, "Part_Destruction_Delay", 4, 1700, "Part_Destruction_Delay", RUBBLE_VALUE(building.partDestructionDelay)},
    {VoxelBuilding, "VFX_Part_Destruction", 8, 1736, "VFX_Part_Destruction", RUBBLE_VALUE(building.vfxPartDestruction)},
    {VoxelBuilding, "VFX_Part_Destruction_Center", 8, 1744, "VFX_Part_Destruction_Center",
     RUBBLE_VALUE(building.vfxPartDestructionCenter)},
    {VoxelBuilding, "DefaultPartColor", 4, 1768, "DefaultPartColor", RUBBLE_VALUE(building.defaultPartColor)},
    {VoxelBuilding, "PartInfoArray", 16, 1776, "PartInfoArray", RUBBLE_VALUE(building.partInfoArray)},
    {VoxelBuilding, "DestructionRate", 4, 1796, "DestructionRate", RUBBLE_VALUE(building.destructionRate)},
    {VoxelBuilding, "MeshPart", 16, 1960, "MeshPart", RUBBLE_VALUE(building.meshPart)},
    {VoxelBuilding, "DefenceTarget", 0, 1792, "DefenceTarget", RUBBLE_BOOL(building.defenceTarget, 1)},
    {VoxelBuilding, "IsDestruction", 0, 2036, "IsDestruction", RUBBLE_BOOL(building.isDestruction, 1)},
    {VoxelBuilding, "RootBroken", 0, 2070, "RootBroken", RUBBLE_BOOL(building.rootBroken, 1)},
    {VoxelChunk, "IsPermanent", 0, 1144, "IsPermanent", RUBBLE_BOOL(chunk.isPermanent, 2)},
    {VoxelChunk, "IsStrikeDestruction", 0, 1145, "IsStrikeDestruction", RUBBLE_BOOL(chunk.isStrikeDestruction, 2)},
    {VoxelChunk, "IsForceRemove", 0, 1146, "IsForceRemove", RUBBLE_BOOL(chunk.isForceRemove, 2)},
    {VoxelChunk, "IsRootMesh", 0, 1156, "IsRootMesh", RUBBLE_BOOL(chunk.isRootMesh, 2)},
    {VoxelChunk, "IsBaseMesh", 0, 1157, "IsBaseMesh", RUBBLE_BOOL(chunk.isBaseMesh, 2)},
    {VoxelChunk, "ReductionLv", 4, 1148, "ReductionLv", RUBBLE_VALUE(chunk.reductionLv)},
    {VoxelChunk, "health", 4, 1152, "health", RUBBLE_VALUE(chunk.health)},
    {VoxelChunk, "ColorID", 4, 1160, "ColorID", RUBBLE_VALUE(chunk.colorId)},
    {DestructionBase, "m_sID", 4, 584, "yCDestructionBase.m_sID", RUBBLE_VALUE(propId)},
    {BuildingParam, "fHitPoints", 4, 8, "yBuildingParam.fHitPoints", RUBBLE_VALUE(buildingRow.hitPoints)},
    {BuildingParam, "fInvincibleDamageThreshold", 4, 16, "yBuildingParam.fInvincibleDamageThreshold",
     RUBBLE_VALUE(buildingRow.invincibleDamageThreshold)},
    {BuildingParam, "fDestructionRate", 4, 28, "yBuildingParam.fDestructionRate", RUBBLE_VALUE(buildingRow.destructionRate)},
    {DestructionParam, "fHitPoints", 4, 8, "yStDestructionParam.fHitPoints", RUBBLE_VALUE(propRow.hitPoints)},
    {DestructionParam, "fImpulseRate", 4, 16, "yStDestructionParam.fImpulseRate", RUBBLE_VALUE(propRow.impulseRate)},
    {DestructionParam, "fImpulseAtLocationRate", 4, 20, "yStDestructionParam.fImpulseAtLocationRate",
     RUBBLE_VALUE(propRow.impulseAtLocationRate)},
    {StaticMeshComponent, "StaticMesh", 8, kNotCompared, "", RUBBLE_VALUE(staticMesh)},
    {MeshComponent, "OverrideMaterials", 16, kNotCompared, "", RUBBLE_VALUE(overrideMaterials)},
    {StaticMeshActor, "StaticMeshComponent", 8, kNotCompared, "", RUBBLE_VALUE(staticMeshActorComponent)},
};

#undef RUBBLE_VALUE
#undef RUBBLE_BOOL

// A whole-byte bool: the game's code reads and writes these bytes as 0 / 1.
constexpr std::uint8_t kWholeByte = 0xFF;

// ---- Functions --------------------------------------------------------------------------------

using P = ExpectedParameter;
// Each list gives the parameter names and byte sizes bindParameters expects; position i in the
// list becomes slot i of the handle's parameterOffsets and parameterSizes.
constexpr P kDamagePart[] = {{"Damage", 4}, {"HitResult", 136}};
constexpr P kDestroyAll[] = {{"use_effect", 1}};
// Sixteen entries; a list longer than kMaxCallParameters is refused whole, so MakeHitResult would
// then never bind.
constexpr P kMakeHitResult[] = {{"bBlockingHit", 1}, {"bInitialOverlap", 1}, {"Time", 4},         {"Distance", 4},
                                {"Location", 12},    {"ImpactPoint", 12},    {"Normal", 12},      {"ImpactNormal", 12},
                                {"PhysMat", 8},      {"HitActor", 8},        {"HitComponent", 8}, {"HitBoneName", 8},
                                {"HitItem", 4},      {"FaceIndex", 4},       {"TraceStart", 12},  {"TraceEnd", 12}};
constexpr P kGetComponentBounds[] = {{"Component", 8}, {"Origin", 12}, {"BoxExtent", 12}, {"SphereRadius", 4}};
// Shared by IsStandalone, IsServer and GetTimeSeconds.
constexpr P kWorldContext[] = {{"WorldContextObject", 8}};
constexpr P kSpawnEmitter[] = {{"WorldContextObject", 8}, {"EmitterTemplate", 8}, {"Location", 12},
                               {"Rotation", 12},          {"Scale", 12},           {"bAutoDestroy", 1},
                               {"PoolingMethod", 1},      {"bAutoActivateSystem", 1}};
constexpr P kSetColorParameter[] = {{"ParameterName", 8}, {"Param", 16}};
constexpr P kBeginDeferredSpawn[] = {{"WorldContextObject", 8}, {"ActorClass", 8}, {"SpawnTransform", 48},
                                     {"CollisionHandlingOverride", 1}, {"Owner", 8}};
constexpr P kFinishSpawning[] = {{"Actor", 8}, {"SpawnTransform", 48}};
constexpr P kSetStaticMesh[] = {{"NewMesh", 8}};
constexpr P kSetMaterial[] = {{"ElementIndex", 4}, {"Material", 8}};
constexpr P kSetMobility[] = {{"NewMobility", 1}};
constexpr P kSetCollisionProfileName[] = {{"InCollisionProfileName", 8}};
constexpr P kSetCollisionResponse[] = {{"Channel", 1}, {"NewResponse", 1}};
constexpr P kSetSimulatePhysics[] = {{"bSimulate", 1}};
// Shared by AddImpulse and AddAngularImpulseInDegrees.
constexpr P kImpulse[] = {{"Impulse", 12}, {"BoneName", 8}, {"bVelChange", 1}};
constexpr P kSetCollisionEnabled[] = {{"NewType", 1}};
constexpr P kSetVisibility[] = {{"bNewVisibility", 1}, {"bPropagateToChildren", 1}};
constexpr P kSetLifeSpan[] = {{"InLifespan", 4}};
constexpr P kGetCameraManager[] = {{"WorldContextObject", 8}, {"PlayerIndex", 4}};

// returnSize 0 means no ReturnValue is looked up; onDefaultObject makes call() use the class
// default object instead of the object passed in.
struct FunctionDef {
  Type owner;
  const char* name;
  std::span<const ExpectedParameter> parameters;
  std::int32_t returnSize;
  bool onDefaultObject;
};

// bindFunctions binds row i into b.functions[i], so the row order is the order of that table; rows
// with {} parameters bind no parameter places.
const FunctionDef kFunctions[kGameFunctionCount] = {
    {VoxelBuilding, "DamagePart", kDamagePart, 1, false},
    {VoxelBuilding, "DestroyAllWithEffect", kDestroyAll, 0, false},
    {GameplayStatics, "MakeHitResult", kMakeHitResult, 136, true},
    {KismetSystemLibrary, "GetComponentBounds", kGetComponentBounds, 0, true},
    {KismetSystemLibrary, "IsStandalone", kWorldContext, 1, true},
    {KismetSystemLibrary, "IsServer", kWorldContext, 1, true},
    {GameplayStatics, "SpawnEmitterAtLocation", kSpawnEmitter, 8, true},
    {ParticleSystemComponent, "SetColorParameter", kSetColorParameter, 0, false},
    {GameplayStatics, "BeginDeferredActorSpawnFromClass", kBeginDeferredSpawn, 8, true},
    {GameplayStatics, "FinishSpawningActor", kFinishSpawning, 8, true},
    {StaticMeshComponent, "SetStaticMesh", kSetStaticMesh, 1, false},
    {PrimitiveComponent, "SetMaterial", kSetMaterial, 0, false},
    {SceneComponent, "SetMobility", kSetMobility, 0, false},
    {PrimitiveComponent, "SetCollisionProfileName", kSetCollisionProfileName, 0, false},
    {PrimitiveComponent, "SetCollisionResponseToChannel", kSetCollisionResponse, 0, false},
    {PrimitiveComponent, "SetSimulatePhysics", kSetSimulatePhysics, 0, false},
    {PrimitiveComponent, "AddImpulse", kImpulse, 0, false},
    {PrimitiveComponent, "AddAngularImpulseInDegrees", kImpulse, 0, false},
    {PrimitiveComponent, "SetCollisionEnabled", kSetCollisionEnabled, 0, false},
    {SceneComponent, "SetVisibility", kSetVisibility, 0, false},
    {SceneComponent, "K2_GetComponentToWorld", {}, 48, false},
    {Actor, "SetLifeSpan", kSetLifeSpan, 0, false},
    {Actor, "K2_DestroyActor", {}, 0, false},
    {GameplayStatics, "GetPlayerCameraManager", kGetCameraManager, 8, true},
    {PlayerCameraManager, "GetCameraLocation", {}, 12, false},
    {PlayerCameraManager, "GetCameraRotation", {}, 12, false},
    {PlayerCameraManager, "GetFOVAngle", {}, 4, false},
    {GameplayStatics, "GetTimeSeconds", kWorldContext, 4, true},
};

using F = GameFunction;
// Physics chunks are turned on only when every function here is bound.
constexpr F kPhysicsChunkFunctions[] = {
    F::BeginDeferredActorSpawnFromClass, F::FinishSpawningActor, F::SetStaticMesh, F::SetMaterial,
    F::SetMobility, F::SetCollisionProfileName, F::SetCollisionResponseToChannel, F::SetSimulatePhysics,
    F::AddImpulse, F::AddAngularImpulseInDegrees, F::K2_GetComponentToWorld, F::SetLifeSpan,
    F::K2_DestroyActor, F::SetVisibility, F::SetCollisionEnabled};
// Chunk bursts need both of these bound.
constexpr F kBurstFunctions[] = {F::SpawnEmitterAtLocation, F::SetColorParameter};
// bind() returns true only when all three are bound, besides the verified core code and Setup.
constexpr F kCoreFunctions[] = {F::DamagePart, F::MakeHitResult, F::GetComponentBounds};

// An empty list counts as all bound.
bool allBound(const Binding& b, std::span<const GameFunction> list) {
  for (GameFunction f : list)
    if (!b.fn(f).bound)
      return false;
  return true;
}

std::string structName(const host::Struct* type) { return host::objectNameText(type); }

// The property `name` (exact case) of the structure, or of it and its supers when `inherited`.
const host::Property* findProperty(const host::Struct* type, std::string_view name, bool inherited) {
  const host::Property* found = nullptr;
  // Returns true to go on and false once the name matches, so `found` holds the matching property
  // and stays null if none matches.
  auto match = [&](const host::Property* p) {
    if (host::propertyNameText(p) != name)
      return true;
    found = p;
    return false;
  };
  // Property offsets are searched through the supers too; function parameters are looked up
  // without them (see bindParameters).
  if (inherited)
    host::forEachPropertyInChain(type, match);
  else
    host::forEachProperty(type, match);
  return found;
}

// The byte size of the whole property: a 12-byte element with arrayDim 1 gives 12; a fixed array
// of 4 of them gives 48.
std::int32_t sizeOf(const host::Property* p) { return host::elementSize(p) * host::arrayDim(p); }

bool bindParameters(FunctionHandle& handle, const host::Function* function,
                    std::span<const ExpectedParameter> parameters) {
  // Refused before any slot is written, since the handle has only kMaxCallParameters slots.
  if (parameters.size() > static_cast<std::size_t>(kMaxCallParameters))
    return false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const ExpectedParameter& expected = parameters[i];
    const host::Property* p = findProperty(function, expected.name, false);
    if (p == nullptr) {
      log(0, "missing parameter " + handle.name + "." + std::string(expected.name));
      return false;
    }
    // Sizes must match exactly; HitResult, for one, must be 136 bytes.
    if (sizeOf(p) != expected.size) {
      log(0, "parameter mismatch " + handle.name + "." + std::string(expected.name) + " size " +
                 std::to_string(sizeOf(p)) + " expected " + std::to_string(expected.size));
      return false;
    }
    // Slots already written stay on a later failure; bindFunction then throws the partial handle
    // away.
    handle.parameterOffsets[i] = host::offsetOf(p);
    handle.parameterSizes[i] = expected.size;
  }
  return true;
}

bool bindReturnValue(FunctionHandle& handle, const host::Function* function, std::int32_t returnSize) {
  // A return size of 0 (or less) leaves returnOffset and returnSize untouched.
  if (returnSize <= 0)
    return true;
  const host::Property* ret = findProperty(function, "ReturnValue", false);
  if (ret == nullptr) {
    log(0, "missing return value " + handle.name);
    return false;
  }
  if (sizeOf(ret) != returnSize) {
    log(0, "return mismatch " + handle.name + " size " + std::to_string(sizeOf(ret)));
    return false;
  }
  handle.returnOffset = host::offsetOf(ret);
  handle.returnSize = returnSize;
  return true;
}

// Everything of `handle` but its bound flag; false at the first thing that is missing or differs.
bool fillHandle(FunctionHandle& handle, const host::Class* type, std::span<const ExpectedParameter> parameters,
                std::int32_t returnSize, bool onDefaultObject) {
  if (type == nullptr) {
    log(0, "missing class for " + handle.name);
    return false;
  }
  handle.function = findFunction(type, handle.name);
  if (handle.function == nullptr) {
    log(0, "missing function " + structName(type) + "::" + handle.name);
    return false;
  }
  // The default object is looked up only for rows that call on it; other handles keep a null
  // defaultObject and so call on the object passed in.
  if (onDefaultObject) {
    handle.defaultObject = host::classDefaultObject(type);
    if (handle.defaultObject == nullptr) {
      log(0, "missing CDO for " + structName(type));
      return false;
    }
  }
  handle.parmsSize = host::parmsSize(handle.function);
  // call() hands block.bytes to processEvent as the whole parameter block, so a function needing
  // more than kCallBlockBytes is never bound.
  if (handle.parmsSize > kCallBlockBytes) {
    log(0, "parameter block too large for " + handle.name);
    return false;
  }
  // The return value is checked only after every parameter has matched.
  return bindParameters(handle, handle.function, parameters) && bindReturnValue(handle, handle.function, returnSize);
}

// ---- The steps of bind() ----------------------------------------------------------------------

bool findTypes(Types& types) {
  // Every path is looked up even after a miss, so each missing type is logged by findClass or
  // findStruct in one pass.
  bool all = true;
  for (int i = 0; i < kTypeCount; ++i) {
    types[i] = kTypes[i].isStruct ? findStruct(kTypes[i].path) : findClass(kTypes[i].path);
    all = all && types[i] != nullptr;
  }
  return all;
}

bool sizesMatch(const Types& t) {
  // The three destruction classes must have these exact sizes; the two row structures are only
  // bounded above.
  return host::propertiesSize(t[VoxelBuilding]) == 2160 && host::propertiesSize(t[VoxelChunk]) == 1200 &&
         host::propertiesSize(t[DestructionBase]) == 1688 && host::propertiesSize(t[BuildingParam]) <= 144 &&
         host::propertiesSize(t[DestructionParam]) <= 112;
}

// A failed lookup stores -1 or an empty BoolField here; propertiesMatch reports it afterwards, so
// binding itself never stops early.
void bindProperties(const Types& types, Binding& b) {
  for (const PropertyDef& def : kProperties) {
    if (def.boolChain != 0)
      *def.boolValue(b) = boolProperty(types[def.owner], def.name);
    else
      *def.value(b) = propertyOffset(types[def.owner], def.name, def.size);
  }
}

// Every property found and at the analysed build's place. The bools of one object are compared as
// a chain that stops at the first difference: one moved bool usually moves the ones after it.
bool propertiesMatch(Binding& b) {
  // `ok` is combined after each call, so every row is still compared and logged after the first
  // failure.
  bool ok = true;
  int brokenChain = 0;
  for (const PropertyDef& def : kProperties) {
    if (def.boolChain == 0) {
      const std::int32_t actual = *def.value(b);
      // Engine rows only need a found offset (0 or more); the game's rows must equal the analysed
      // build's offset.
      ok = (def.expected == kNotCompared ? actual >= 0 : expectOffset(actual, def.expected, def.label)) && ok;
      continue;
    }
    const BoolField field = *def.boolValue(b);
    // The mask is checked for every bool, even those whose offset compare is skipped by a broken
    // chain.
    if (field.mask != kWholeByte)
      ok = false;
    // If DefenceTarget were found at 1793 instead of 1792, chain 1 breaks there: IsDestruction and
    // RootBroken skip their offset compare and log, while chain 2 is still compared from its
    // start.
    if (brokenChain == def.boolChain)
      continue;
    if (!expectOffset(field.offset, def.expected, def.label)) {
      brokenChain = def.boolChain;
      ok = false;
    }
  }
  return ok;
}

void bindFunctions(const Types& types, Binding& b) {
  // Failed rows leave an unbound handle holding only its name, and do not stop the loop.
  b.boundFunctions = 0;
  for (int i = 0; i < kGameFunctionCount; ++i) {
    const FunctionDef& def = kFunctions[i];
    if (bindFunction(b.functions[i], classIn(types, def.owner), def.name, def.parameters, def.returnSize,
                     def.onDefaultObject))
      ++b.boundFunctions;
  }
  // Setup is found without checking parameters or return; bind() needs it to be non-null.
  b.setup = findFunction(b.voxelBuilding, "Setup");
}

void decideFeatureGroups(Binding& b) {
  b.physicsChunksAvailable = allBound(b, kPhysicsChunkFunctions);
  b.burstsAvailable = allBound(b, kBurstFunctions);
  if (!b.physicsChunksAvailable)
    log(0, "physics chunks are off: a function they need was not found");
  if (!b.burstsAvailable)
    log(0, "chunk bursts are off: a function they need was not found");
}

// Reads the first pointer-sized bytes of the class default object as its vtable pointer; a null
// type or missing default object gives null.
const void* vtableOf(const host::Class* type) {
  const host::Object* cdo = type != nullptr ? host::classDefaultObject(type) : nullptr;
  if (cdo == nullptr)
    return nullptr;
  const void* vtable = nullptr;
  // memcpy reads the pointer bytes without casting the object to a pointer type.
  std::memcpy(&vtable, cdo, sizeof vtable);
  return vtable;
}

const void* nativeOf(const host::Class* type, std::string_view name) {
  const host::Function* f = findFunction(type, name);
  return f != nullptr ? host::nativeCodeAddress(f) : nullptr;
}

// verifyGameCode gets the three vtables and the native code of DamagePart and DestroyAllWithEffect
// and fills b.code; breakApart and vtableEntries are both taken from that result.
void verifyCode(Binding& b) {
  CodeInputs inputs;
  inputs.classVtables = {vtableOf(b.voxelBuilding), vtableOf(b.destructionBase), vtableOf(b.propBase)};
  inputs.damagePartNative = nativeOf(b.voxelBuilding, "DamagePart");
  inputs.destroyAllNative = nativeOf(b.voxelBuilding, "DestroyAllWithEffect");
  verifyGameCode(inputs, b.code);
  b.breakApart = breakApartAddress(b.code);
  b.vtableEntries = expectedVtableEntries(b.code);
}

// Runs only after the layout checks passed, so layout failures never reach checksFailed.
void publishResults(const Binding& b) {
  const auto groups = codeGroupList(b.code);
  ModStatus& status = modStatus();
  {
    // Only the group list is written under the lock; the two counters are stored after it is
    // released.
    std::lock_guard guard(status.lock);
    status.codeGroups.assign(groups.begin(), groups.end());
  }
  // If every function but 2 is bound and 5 of 6 code checks pass, checksFailed becomes 2 + 1 = 3
  // and checksPassed is kLayoutChecks plus the bound functions plus 5.
  status.checksPassed.store(kLayoutChecks + b.boundFunctions + b.code.passed);
  status.checksFailed.store((kGameFunctionCount - b.boundFunctions) + (b.code.total - b.code.passed));
}

} // namespace

// The caller has already written the arguments into block.bytes at parameterOffsets; an unbound
// handle never reaches processEvent.
bool FunctionHandle::call(host::Object* object, CallBlock& block) const {
  if (!bound)
    return false;
  // A default object, when bound, wins over the object passed in; with neither there is nothing to
  // call.
  host::Object* target = defaultObject != nullptr ? defaultObject : object;
  if (target == nullptr)
    return false;
  return host::processEvent(target, function, block.bytes);
}

host::Class* findClass(std::string_view path) {
  host::Class* found = host::asClass(host::findObject(path));
  if (found == nullptr)
    log(0, "missing class " + std::string(path));
  return found;
}

host::Struct* findStruct(std::string_view path) {
  host::Struct* found = host::asStruct(host::findObject(path));
  if (found == nullptr)
    log(0, "missing struct " + std::string(path));
  return found;
}

// Returns -1 for a null type, a missing property or a size that differs; a negative expectedSize
// skips the size check.
std::int32_t propertyOffset(const host::Struct* type, std::string_view name, std::int32_t expectedSize) {
  if (type == nullptr)
    return -1;
  const host::Property* p = findProperty(type, name, true);
  if (p == nullptr) {
    log(0, "missing property " + structName(type) + "." + std::string(name));
    return -1;
  }
  if (expectedSize < 0 || sizeOf(p) == expectedSize)
    return host::offsetOf(p);
  log(0, "layout mismatch: " + structName(type) + "." + std::string(name) + " size " + std::to_string(sizeOf(p)) +
             " (expected " + std::to_string(expectedSize) + ")");
  return -1;
}

// The place returned is the property's offset plus the bool's byte within it, with the mask
// picking its bits; any failure returns a default BoolField.
BoolField boolProperty(const host::Struct* type, std::string_view name) {
  if (type == nullptr)
    return {};
  const host::Property* p = findProperty(type, name, true);
  if (p == nullptr) {
    log(0, "missing property " + structName(type) + "." + std::string(name));
    return {};
  }
  if (!host::isBoolProperty(p)) {
    log(0, "layout mismatch: " + structName(type) + "." + std::string(name) + " is not a bool");
    return {};
  }
  return {host::offsetOf(p) + host::boolByteOffset(p), host::boolFieldMask(p)};
}

// A negative offset was already logged as missing where it was looked up, so only a found but
// moved property is logged here.
bool expectOffset(std::int32_t actual, std::int32_t expected, std::string_view label) {
  if (actual == expected)
    return true;
  if (actual >= 0)
    log(0, "layout differs from the analysed game build: " + std::string(label));
  return false;
}

// The name is resolved once: when findName knows no such name, no function can carry it, so the
// walk is skipped.
host::Function* findFunction(const host::Class* type, std::string_view name) {
  const host::Name wanted = host::findName(name);
  if (wanted.isNone())
    return nullptr;
  // Walks the class and then each super in turn, so inherited functions are found; the nearest
  // class wins.
  for (const host::Struct* s = type; s != nullptr; s = host::superStruct(s)) {
    host::Function* found = nullptr;
    host::forEachFunction(static_cast<const host::Class*>(s), [&](host::Function* f) {
      if (host::objectName(f) != wanted)
        return true;
      found = f;
      return false;
    });
    if (found != nullptr)
      return found;
  }
  return nullptr;
}

// Fills a local handle so a failure never leaves part of a binding in `handle`.
bool bindFunction(FunctionHandle& handle, const host::Class* type, std::string_view name,
                  std::span<const ExpectedParameter> parameters, std::int32_t returnSize, bool onDefaultObject) {
  FunctionHandle found;
  found.name = name;
  if (!fillHandle(found, type, parameters, returnSize, onDefaultObject)) {
    // Whatever was found before the failure stays out of the handle: an unbound handle has no
    // function, no target and no parameter places.
    handle = FunctionHandle{};
    handle.name = std::move(found.name);
    return false;
  }
  found.bound = true;
  handle = std::move(found);
  return true;
}

bool bind(Binding& b) {
  // The Binding is reset first, so nothing from an earlier pass survives a failure in this one.
  b = Binding{};
  Types types{};
  if (!findTypes(types))
    return false;
  b.voxelBuilding = classIn(types, VoxelBuilding);
  b.voxelChunk = classIn(types, VoxelChunk);
  b.destructionBase = classIn(types, DestructionBase);
  b.propBase = classIn(types, PropBase);
  b.staticMeshActor = classIn(types, StaticMeshActor);
  b.particleSystemComponent = classIn(types, ParticleSystemComponent);
  b.buildingParam = types[BuildingParam];
  b.destructionParam = types[DestructionParam];

  // Returning here leaves the type pointers set, no properties or functions bound, and nothing
  // published to the mod status.
  if (!sizesMatch(types)) {
    log(0, "the destruction classes have other sizes than in the analysed game build");
    return false;
  }
  bindProperties(types, b);
  if (!propertiesMatch(b)) {
    log(0, "the reflected layout of the destruction classes differs from the analysed game build");
    return false;
  }
  bindFunctions(types, b);
  decideFeatureGroups(b);
  verifyCode(b);
  publishResults(b);

  // Bursts and physics chunks may be off while this still returns true; only the core group, the
  // core functions and Setup decide it.
  if (b.codeGroupVerified(CodeGroup::Core) && allBound(b, kCoreFunctions) && b.setup != nullptr)
    return true;
  log(0, "building features are off: the building code or a function they use could not be verified");
  return false;
}

} // namespace rubble::game
