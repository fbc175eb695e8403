/*
 * Describes the game's reflected classes, row structures and native functions as plain declaration
 * data, with lookups and single-entry edits on that data. Only the small engine value structs are
 * really declared here, once per process, through the cached coreTypes(); a GameLayout refers to
 * them by pointer. analysedLayout builds a fresh table on every call, taking two native entries
 * and three interface tables from the given CodeImage, so a caller may change its copy freely.
 * Each alteration helper goes through the find functions and reports false when its target entry
 * is absent.
 */
#include "sim/game/game_layout.h"

#include "sim/game/game_natives.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim::game {

namespace {

using engine::ClassDecl;
using engine::FunctionDecl;
using engine::PropertyDecl;
using engine::PropertyKind;
using engine::StructDecl;
using K = PropertyKind;

// Package paths: the basic value types go under kCore; HitResult, TableRowBase and the engine
// classes go under kEngine; the game's row structures and native classes go under kGame. The two
// blueprint classes carry their own paths.
constexpr std::string_view kEngine = "/Script/Engine";
constexpr std::string_view kCore = "/Script/CoreUObject";
constexpr std::string_view kGame = "/Script/Bro_00";

// Without an offset the field keeps -1, which is how function parameters are declared; struct and
// class fields pass their byte offset.
PropertyDecl prop(std::string_view name, PropertyKind kind, std::int32_t offset = -1) {
  return {.name = name, .kind = kind, .offset = offset};
}
PropertyDecl structProp(std::string_view name, const engine::Struct* type, std::int32_t offset = -1) {
  return {.name = name, .kind = K::Struct, .offset = offset, .type = type};
}
// Every bool of the analysed build is a whole byte.
PropertyDecl boolProp(std::string_view name, std::int32_t offset = -1) {
  // Where several flags share one byte, the caller narrows the mask afterwards, as HitResult does
  // below and setBoolMask does for a layout variant.
  return {.name = name, .kind = K::Bool, .offset = offset, .fieldMask = 0xFF};
}

engine::Struct* declareCoreStruct(const StructDecl& decl) {
  std::string why;
  engine::Struct* s = engine::declareStruct(decl, &why);
  if (s == nullptr) {
    // Nothing of the game can be declared without these; a clash means another piece of the
    // process claimed the engine's own paths.
    std::fprintf(stderr, "stand-in game: cannot declare %s\n", why.c_str());
    // Aborting rather than returning null: coreTypes() caches the result for the whole process, so
    // the failure could not be retried, and later declarations would take a null nested type.
    std::abort();
  }
  return s;
}

CoreTypes makeCoreTypes() {
  // Value-initialised, so every pointer starts null. Each struct is declared before any struct
  // that nests it, because a nested field takes the pointer already stored in t.
  CoreTypes t{};
  t.vector = declareCoreStruct({.package = kCore, .name = "Vector", .size = 12,
                                .properties = {prop("X", K::Float, 0), prop("Y", K::Float, 4), prop("Z", K::Float, 8)}});
  t.rotator = declareCoreStruct({.package = kCore, .name = "Rotator", .size = 12,
                                 .properties = {prop("Pitch", K::Float, 0), prop("Yaw", K::Float, 4),
                                                prop("Roll", K::Float, 8)}});
  t.quat = declareCoreStruct({.package = kCore, .name = "Quat", .size = 16,
                              .properties = {prop("X", K::Float, 0), prop("Y", K::Float, 4), prop("Z", K::Float, 8),
                                             prop("W", K::Float, 12)}});
  // Transform nests a Quat and two Vectors: 16 bytes at 0, then 12 at 16 and 12 at 32, so its
  // fields end at 44 within the declared 48 bytes.
  t.transform = declareCoreStruct({.package = kCore, .name = "Transform", .size = 48,
                                   .properties = {structProp("Rotation", t.quat, 0), structProp("Translation", t.vector, 16),
                                                  structProp("Scale3D", t.vector, 32)}});
  t.linearColor = declareCoreStruct({.package = kCore, .name = "LinearColor", .size = 16,
                                     .properties = {prop("R", K::Float, 0), prop("G", K::Float, 4), prop("B", K::Float, 8),
                                                    prop("A", K::Float, 12)}});
  // Color lays its channels out blue first: B at byte 0, G at 1, R at 2, A at 3.
  t.color = declareCoreStruct({.package = kCore, .name = "Color", .size = 4,
                               .properties = {prop("B", K::Byte, 0), prop("G", K::Byte, 1), prop("R", K::Byte, 2),
                                              prop("A", K::Byte, 3)}});
  // Both flags share byte 93, so boolProp's whole-byte mask is narrowed to one bit each. A byte of
  // 0x03 reads as both true; 0x02 reads as only bStartPenetrating.
  PropertyDecl blocking = boolProp("bBlockingHit", 93);
  blocking.fieldMask = 0x01;
  PropertyDecl penetrating = boolProp("bStartPenetrating", 93);
  penetrating.fieldMask = 0x02;
  // HitResult's fields run to exactly 136 bytes. The object pointers sit at 96, 104 and 112, and
  // the names at 120 and 128, eight bytes apart. Byte 92 holds ElementIndex and byte 93 holds the
  // two flags.
  t.hitResult = declareCoreStruct(
      {.package = kEngine, .name = "HitResult", .size = 136,
       .properties = {prop("FaceIndex", K::Int, 0), prop("Time", K::Float, 4), prop("Distance", K::Float, 8),
                      structProp("Location", t.vector, 12), structProp("ImpactPoint", t.vector, 24),
                      structProp("Normal", t.vector, 36), structProp("ImpactNormal", t.vector, 48),
                      structProp("TraceStart", t.vector, 60), structProp("TraceEnd", t.vector, 72),
                      prop("PenetrationDepth", K::Float, 84), prop("Item", K::Int, 88), prop("ElementIndex", K::Byte, 92),
                      blocking, penetrating, prop("PhysMaterial", K::Object, 96), prop("Actor", K::Object, 104),
                      prop("Component", K::Object, 112), prop("BoneName", K::Name, 120),
                      prop("MyBoneName", K::Name, 128)}});
  // TableRowBase has no fields of its own; its 8 bytes are why every row structure below starts
  // its first field at offset 8.
  t.tableRowBase = declareCoreStruct({.package = kEngine, .name = "TableRowBase", .size = 8});
  return t;
}

// ---- Row structures ------------------------------------------------------------------------

StructDecl buildingParam(const CoreTypes& t) {
  // Only a declaration is returned; the world declares it. The listed fields end with DebrisScale
  // at 72 to 84, so bytes 84 to 143 of the 144-byte row carry no declared property.
  return {.package = kGame, .name = "yBuildingParam", .super = t.tableRowBase, .size = 144,
          .properties = {prop("fHitPoints", K::Float, 8), prop("fHitPointsOnline", K::Float, 12),
                         prop("fInvincibleDamageThreshold", K::Float, 16), prop("fExplosionDamageRate", K::Float, 20),
                         prop("fMonsterDamageRate", K::Float, 24), prop("fDestructionRate", K::Float, 28),
                         prop("fCollapseTime", K::Float, 32), prop("fCollapseSpeed", K::Float, 36),
                         prop("fDebrisRate", K::Float, 40), prop("nScore", K::Int, 44), prop("nMaterialType", K::Int, 48),
                         prop("nSoundType", K::Int, 52), boolProp("bLandmark", 56), boolProp("bShowDamageEffect", 57),
                         prop("fEffectScale", K::Float, 60), prop("EffectName", K::Name, 64),
                         structProp("DebrisScale", t.vector, 72)}};
}

StructDecl destructionParam(const CoreTypes& t) {
  // Same pattern in a 112-byte row: EffectName at 56 ends at 64, and the rest of the row has no
  // declared fields.
  return {.package = kGame, .name = "yStDestructionParam", .super = t.tableRowBase, .size = 112,
          .properties = {prop("fHitPoints", K::Float, 8), prop("fHitPointsOnline", K::Float, 12),
                         prop("fImpulseRate", K::Float, 16), prop("fImpulseAtLocationRate", K::Float, 20),
                         prop("fMass", K::Float, 24), prop("fLinearDamping", K::Float, 28),
                         prop("fAngularDamping", K::Float, 32), prop("fLifeTimeAfterDestruction", K::Float, 36),
                         prop("nScore", K::Int, 40), prop("nSoundType", K::Int, 44), prop("nEffectType", K::Int, 48),
                         boolProp("bKnockBack", 52), boolProp("bDestroyOnHit", 53), prop("EffectName", K::Name, 56)}};
}

StructDecl destructionCommonParam(const CoreTypes& t) {
  // This row is filled exactly: the 8-byte base plus four 4-byte fields make 24.
  return {.package = kGame, .name = "yStDestructionCommonParam", .super = t.tableRowBase, .size = 24,
          .properties = {prop("FallEndTime", K::Float, 8), prop("Reduction_NoRenderd", K::Int, 12),
                         prop("Reduction_FirstShot", K::Int, 16), prop("Reduction_Damage", K::Int, 20)}};
}

// ---- Functions -----------------------------------------------------------------------------

FunctionDecl fn(std::string_view name, engine::NativeFunction native, std::vector<PropertyDecl> params = {}) {
  // parmsSize is not set here, so it keeps the FunctionDecl default unless setParmsSize replaces
  // it.
  return {.name = name, .native = native, .params = std::move(params)};
}

std::vector<FunctionDecl> buildingFunctions(const CoreTypes& t, const CodeImage& image) {
  // DamagePart and DestroyAllWithEffect are bound to entry points inside the image, looked up per
  // function and cast to the engine's native signature. Setup binds natives::setup directly, so a
  // layout built from another image changes only the first two.
  auto thunk = [&](NativeFunction f) {
    return reinterpret_cast<engine::NativeFunction>(const_cast<void*>(image.nativeEntry(f)));
  };
  return {fn("DamagePart", thunk(NativeFunction::DamagePart),
             {prop("Damage", K::Float), structProp("HitResult", t.hitResult), boolProp("ReturnValue")}),
          fn("DestroyAllWithEffect", thunk(NativeFunction::DestroyAllWithEffect), {boolProp("use_effect")}),
          fn("Setup", &natives::setup)};
}

std::vector<FunctionDecl> gameplayStaticsFunctions(const CoreTypes& t) {
  // MakeHitResult returns the same HitResult struct that DamagePart takes as a parameter. The
  // NoMakeHitResult variant deletes this entry, leaving GameplayStatics without it.
  return {
      fn("MakeHitResult", &natives::makeHitResult,
         {boolProp("bBlockingHit"), boolProp("bInitialOverlap"), prop("Time", K::Float), prop("Distance", K::Float),
          structProp("Location", t.vector), structProp("ImpactPoint", t.vector), structProp("Normal", t.vector),
          structProp("ImpactNormal", t.vector), prop("PhysMat", K::Object), prop("HitActor", K::Object),
          prop("HitComponent", K::Object), prop("HitBoneName", K::Name), prop("HitItem", K::Int),
          prop("FaceIndex", K::Int), structProp("TraceStart", t.vector), structProp("TraceEnd", t.vector),
          structProp("ReturnValue", t.hitResult)}),
      fn("SpawnEmitterAtLocation", &natives::spawnEmitterAtLocation,
         {prop("WorldContextObject", K::Object), prop("EmitterTemplate", K::Object), structProp("Location", t.vector),
          structProp("Rotation", t.rotator), structProp("Scale", t.vector), boolProp("bAutoDestroy"),
          prop("PoolingMethod", K::Enum), boolProp("bAutoActivateSystem"), prop("ReturnValue", K::Object)}),
      fn("BeginDeferredActorSpawnFromClass", &natives::beginDeferredActorSpawnFromClass,
         {prop("WorldContextObject", K::Object), prop("ActorClass", K::Class), structProp("SpawnTransform", t.transform),
          prop("CollisionHandlingOverride", K::Enum), prop("Owner", K::Object), prop("ReturnValue", K::Object)}),
      fn("FinishSpawningActor", &natives::finishSpawningActor,
         {prop("Actor", K::Object), structProp("SpawnTransform", t.transform), prop("ReturnValue", K::Object)}),
      fn("GetPlayerCameraManager", &natives::getPlayerCameraManager,
         {prop("WorldContextObject", K::Object), prop("PlayerIndex", K::Int), prop("ReturnValue", K::Object)}),
      fn("GetTimeSeconds", &natives::getTimeSeconds,
         {prop("WorldContextObject", K::Object), prop("ReturnValue", K::Float)}),
  };
}

std::vector<FunctionDecl> kismetFunctions(const CoreTypes& t) {
  // GetComponentBounds declares no ReturnValue; its results come back through the Origin,
  // BoxExtent and SphereRadius parameters.
  return {fn("GetComponentBounds", &natives::getComponentBounds,
             {prop("Component", K::Object), structProp("Origin", t.vector), structProp("BoxExtent", t.vector),
              prop("SphereRadius", K::Float)}),
          fn("IsStandalone", &natives::isStandalone, {prop("WorldContextObject", K::Object), boolProp("ReturnValue")}),
          fn("IsServer", &natives::isServer, {prop("WorldContextObject", K::Object), boolProp("ReturnValue")})};
}

std::vector<FunctionDecl> primitiveFunctions(const CoreTypes& t) {
  // AddImpulse and AddAngularImpulseInDegrees take the same three parameters, so one helper
  // declares both. The NoAddImpulse variant removes only the linear one.
  auto impulse = [&](std::string_view name, engine::NativeFunction f) {
    return fn(name, f, {structProp("Impulse", t.vector), prop("BoneName", K::Name), boolProp("bVelChange")});
  };
  return {fn("SetMaterial", &natives::setMaterial, {prop("ElementIndex", K::Int), prop("Material", K::Object)}),
          fn("SetCollisionProfileName", &natives::setCollisionProfileName, {prop("InCollisionProfileName", K::Name)}),
          fn("SetCollisionResponseToChannel", &natives::setCollisionResponseToChannel,
             {prop("Channel", K::Enum), prop("NewResponse", K::Enum)}),
          fn("SetSimulatePhysics", &natives::setSimulatePhysics, {boolProp("bSimulate")}),
          impulse("AddImpulse", &natives::addImpulse),
          impulse("AddAngularImpulseInDegrees", &natives::addAngularImpulseInDegrees),
          fn("SetCollisionEnabled", &natives::setCollisionEnabled, {prop("NewType", K::Enum)})};
}

ClassEntry cls(std::string_view super, ClassDecl decl) { return {super, std::move(decl)}; }

} // namespace

const CoreTypes& coreTypes() {
  // A function-local static is initialised once, on the first call, even when threads race to it.
  // Every later call and every world get the same pointers, and a declaration failure ends the
  // process during that first call.
  static const CoreTypes types = makeCoreTypes();
  return types;
}

GameLayout analysedLayout(const CodeImage& image) {
  const CoreTypes& t = coreTypes();
  GameLayout l;
  // Row structures are kept apart from the classes; their super is the process-wide TableRowBase,
  // not an entry of this table.
  l.structs = {buildingParam(t), destructionParam(t), destructionCommonParam(t)};
  // Every class follows its superclass in the list, and each subclass starts its own fields at or
  // past its superclass's size. For example, StaticMeshActor puts an 8-byte StaticMeshComponent at
  // 544, Actor's size, and so reaches its own 552. MeshComponent, StaticMeshComponent and
  // yVoxelStaticMeshComponent follow the same rule at 1040, 1056 and 1144. yVoxelBuilding,
  // yCDestructionBase and yCPropBase take their interface tables from the image.
  l.classes = {
      // Assets and the level.
      cls("", {.package = kEngine, .name = "Level", .size = 256}),
      cls("", {.package = kEngine, .name = "StaticMesh", .size = 176}),
      cls("", {.package = kEngine, .name = "MaterialInterface", .size = 64}),
      cls("", {.package = kEngine, .name = "ParticleSystem", .size = 176}),
      cls("", {.package = kEngine, .name = "DataTable", .size = 136,
               .properties = {{.name = "RowStruct", .kind = K::Object, .offset = 40}}}),
      cls("", {.package = kEngine, .name = "BlueprintFunctionLibrary", .size = 40}),
      cls("BlueprintFunctionLibrary",
          {.package = kEngine, .name = "GameplayStatics", .size = 40, .functions = gameplayStaticsFunctions(t)}),
      cls("BlueprintFunctionLibrary",
          {.package = kEngine, .name = "KismetSystemLibrary", .size = 40, .functions = kismetFunctions(t)}),

      // Actors.
      cls("", {.package = kEngine, .name = "Actor", .size = 544,
               .properties = {prop("RootComponent", K::Object, 304)},
               .functions = {fn("SetLifeSpan", &natives::setLifeSpan, {prop("InLifespan", K::Float)}),
                             fn("K2_DestroyActor", &natives::destroyActor),
                             // An event: ticks arrive through ProcessEvent with nothing native to run.
                             fn("ReceiveTick", nullptr, {prop("DeltaSeconds", K::Float)})}}),
      cls("Actor", {.package = kEngine, .name = "StaticMeshActor", .size = 552,
                    .properties = {prop("StaticMeshComponent", K::Object, 544)}}),
      cls("Actor", {.package = kEngine, .name = "GameModeBase", .size = 800}),
      cls("Actor", {.package = kEngine, .name = "Pawn", .size = 640}),
      cls("Actor", {.package = kEngine, .name = "PlayerCameraManager", .size = 1536,
                    .functions = {fn("GetCameraLocation", &natives::getCameraLocation,
                                     {structProp("ReturnValue", t.vector)}),
                                  fn("GetCameraRotation", &natives::getCameraRotation,
                                     {structProp("ReturnValue", t.rotator)}),
                                  fn("GetFOVAngle", &natives::getFovAngle, {prop("ReturnValue", K::Float)})}}),

      // Components.
      cls("", {.package = kEngine, .name = "ActorComponent", .size = 176}),
      cls("ActorComponent",
          {.package = kEngine, .name = "SceneComponent", .size = 512,
           .functions = {fn("SetMobility", &natives::setMobility, {prop("NewMobility", K::Enum)}),
                         fn("SetVisibility", &natives::setVisibility,
                            {boolProp("bNewVisibility"), boolProp("bPropagateToChildren")}),
                         fn("K2_GetComponentToWorld", &natives::getComponentToWorld,
                            {structProp("ReturnValue", t.transform)})}}),
      cls("SceneComponent",
          {.package = kEngine, .name = "PrimitiveComponent", .size = 1040, .functions = primitiveFunctions(t)}),
      cls("PrimitiveComponent", {.package = kEngine, .name = "MeshComponent", .size = 1056,
                                 .properties = {prop("OverrideMaterials", K::Array, 1040)}}),
      cls("MeshComponent", {.package = kEngine, .name = "StaticMeshComponent", .size = 1136,
                            .properties = {prop("StaticMesh", K::Object, 1056)},
                            .functions = {fn("SetStaticMesh", &natives::setStaticMesh,
                                             {prop("NewMesh", K::Object), boolProp("ReturnValue")})}}),
      cls("PrimitiveComponent",
          {.package = kEngine, .name = "ParticleSystemComponent", .size = 1216,
           .properties = {prop("Template", K::Object, 1040)},
           .functions = {fn("SetColorParameter", &natives::setColorParameter,
                            {prop("ParameterName", K::Name), structProp("Param", t.linearColor)})}}),

      // The game's own classes.
      cls("Actor", {.package = kGame, .name = "yVoxelBuilding", .size = 2160,
                    .properties = {prop("ID", K::Int, 1696), prop("Part_Destruction_Delay", K::Float, 1700),
                                   prop("VFX_Part_Destruction", K::Object, 1736),
                                   prop("VFX_Part_Destruction_Center", K::Object, 1744),
                                   structProp("DefaultPartColor", t.color, 1768), prop("PartInfoArray", K::Array, 1776),
                                   boolProp("DefenceTarget", 1792), prop("DestructionRate", K::Float, 1796),
                                   prop("MeshPart", K::Array, 1960), boolProp("IsDestruction", 2036),
                                   boolProp("RootBroken", 2070)},
                    .functions = buildingFunctions(t, image),
                    .interfaceTable = image.interfaceTable(ImageClass::Building)}),
      cls("StaticMeshComponent",
          {.package = kGame, .name = "yVoxelStaticMeshComponent", .size = 1200,
           .properties = {boolProp("IsPermanent", 1144), boolProp("IsStrikeDestruction", 1145),
                          boolProp("IsForceRemove", 1146), prop("ReductionLv", K::Int, 1148),
                          prop("health", K::Float, 1152), boolProp("IsRootMesh", 1156), boolProp("IsBaseMesh", 1157),
                          prop("ColorID", K::Int, 1160)}}),
      cls("Actor", {.package = kGame, .name = "yCDestructionBase", .size = 1688,
                    .properties = {prop("m_sID", K::Int, 584)},
                    .interfaceTable = image.interfaceTable(ImageClass::DestructionBase)}),
      cls("yCDestructionBase", {.package = kGame, .name = "yCPropBase", .size = 1760,
                                .interfaceTable = image.interfaceTable(ImageClass::Prop)}),

      // Blueprint classes of the game: the game mode, and an actor of the kind whose ticks
      // must never drive anything ("_AC_" in the name).
      cls("GameModeBase", {.package = "/Game/Product/Blueprints/Game/BroGameMain", .name = "BroGameMain_C", .size = 960}),
      cls("Actor", {.package = "/Game/Product/Blueprints/Actors/BP_AC_Ambient", .name = "BP_AC_Ambient_C", .size = 600}),
  };
  return l;
}

// Linear search by name alone, ignoring the package; the first match wins. The result points into
// `classes`, so adding or removing a class can leave it dangling.
ClassEntry* GameLayout::findClass(std::string_view name) {
  for (ClassEntry& c : classes)
    if (c.decl.name == name)
      return &c;
  return nullptr;
}

// Searches only this layout's row structures; the core value structs live outside it, so a name
// such as HitResult gives null here.
engine::StructDecl* GameLayout::findStruct(std::string_view name) {
  for (StructDecl& s : structs)
    if (s.name == name)
      return &s;
  return nullptr;
}

// Inherited functions are not searched: asking StaticMeshComponent for SetMobility gives null,
// though SceneComponent declares it.
engine::FunctionDecl* GameLayout::findFunction(std::string_view className, std::string_view functionName) {
  ClassEntry* c = findClass(className);
  if (c == nullptr)
    return nullptr;
  for (FunctionDecl& f : c->decl.functions)
    if (f.name == functionName)
      return &f;
  return nullptr;
}

// A class is tried before a row structure of the same name, and only the owner's own properties
// are searched. yVoxelStaticMeshComponent's StaticMesh gives null, because that field belongs to
// StaticMeshComponent.
engine::PropertyDecl* GameLayout::findProperty(std::string_view ownerName, std::string_view propertyName) {
  std::vector<PropertyDecl>* properties = nullptr;
  if (ClassEntry* c = findClass(ownerName))
    properties = &c->decl.properties;
  else if (StructDecl* s = findStruct(ownerName))
    properties = &s->properties;
  if (properties == nullptr)
    return nullptr;
  for (PropertyDecl& p : *properties)
    if (p.name == propertyName)
      return &p;
  return nullptr;
}

// Only the size changes and the offsets stay, so BuildingOf2168Bytes adds 8 bytes after every
// declared field of yVoxelBuilding.
bool resizeClass(GameLayout& layout, std::string_view className, std::int32_t size) {
  ClassEntry* c = layout.findClass(className);
  if (c == nullptr)
    return false;
  c->decl.size = size;
  return true;
}

// Refuses any property that is not a Bool. The new mask replaces boolProp's 0xFF: under
// BitFieldIsPermanent, a byte of 0x03 at IsPermanent reads as set and 0x02 as clear.
bool setBoolMask(GameLayout& layout, std::string_view className, std::string_view property, std::uint8_t mask) {
  PropertyDecl* p = layout.findProperty(className, property);
  if (p == nullptr || p->kind != K::Bool)
    return false;
  p->fieldMask = mask;
  return true;
}

// Erases only the first function with that name. Pointers into this class's functions obtained
// earlier from findFunction may not stay valid after the erase.
bool removeFunction(GameLayout& layout, std::string_view className, std::string_view function) {
  ClassEntry* c = layout.findClass(className);
  if (c == nullptr)
    return false;
  auto& fs = c->decl.functions;
  auto it = std::find_if(fs.begin(), fs.end(), [&](const FunctionDecl& f) { return f.name == function; });
  if (it == fs.end())
    return false;
  fs.erase(it);
  return true;
}

// Replaces the parameter block size without touching the parameter list: OversizedColorParameter
// gives SetColorParameter 520 bytes, while its parameters stay a name and a 16-byte LinearColor.
bool setParmsSize(GameLayout& layout, std::string_view className, std::string_view function, std::int32_t parmsSize) {
  FunctionDecl* f = layout.findFunction(className, function);
  if (f == nullptr)
    return false;
  f->parmsSize = parmsSize;
  return true;
}

const char* layoutVariantName(LayoutVariant variant) {
  switch (variant) {
  case LayoutVariant::Analysed: return "Analysed";
  case LayoutVariant::BuildingOf2168Bytes: return "BuildingOf2168Bytes";
  case LayoutVariant::BitFieldIsPermanent: return "BitFieldIsPermanent";
  case LayoutVariant::NoAddImpulse: return "NoAddImpulse";
  case LayoutVariant::NoMakeHitResult: return "NoMakeHitResult";
  case LayoutVariant::OversizedColorParameter: return "OversizedColorParameter";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to LayoutVariant.
  return "?";
}

bool applyVariant(GameLayout& layout, LayoutVariant variant) {
  switch (variant) {
  case LayoutVariant::Analysed: return true;
  case LayoutVariant::BuildingOf2168Bytes: return resizeClass(layout, "yVoxelBuilding", 2168);
  case LayoutVariant::BitFieldIsPermanent: return setBoolMask(layout, "yVoxelStaticMeshComponent", "IsPermanent", 0x01);
  case LayoutVariant::NoAddImpulse: return removeFunction(layout, "PrimitiveComponent", "AddImpulse");
  case LayoutVariant::NoMakeHitResult: return removeFunction(layout, "GameplayStatics", "MakeHitResult");
  case LayoutVariant::OversizedColorParameter:
    return setParmsSize(layout, "ParticleSystemComponent", "SetColorParameter", 520);
  }
  // A value outside the enumerators changes nothing and reports false.
  return false;
}

} // namespace sim::game
