#pragma once
// The mod's hold on the game: every class, structure, property and function it uses, found by
// reflection and checked against the analysed game build before anything of the game is touched.
// Whatever does not match switches off the feature that needs it and says so in the log.
//
// Filled once by bind() on the loader's thread before the hooks do any work; read-only afterwards,
// so the game thread reads it without a lock.

#include "game/code_verification.h"
#include "mod/host/engine.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace rubble::game {

// The block every call through a FunctionHandle is given: zeroed, arguments written at their
// parameter offsets, results read back from it. A parameter the binding could not find has the
// offset -1, so every access is checked against the block: one that does not lie wholly inside it
// is refused and touches nothing.
inline constexpr std::size_t kCallBlockBytes = 512;
inline constexpr int kMaxCallParameters = 20;

struct CallBlock {
  alignas(16) std::uint8_t bytes[kCallBlockBytes] = {};

  // True when `size` bytes from `offset` lie inside the block.
  static constexpr bool fits(std::int32_t offset, std::size_t size) {
    return offset >= 0 && size <= kCallBlockBytes && static_cast<std::size_t>(offset) <= kCallBlockBytes - size;
  }

  // False, writing nothing, when the value would not lie wholly inside the block.
  template <class T>
  [[nodiscard]] bool put(std::int32_t offset, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(offset, sizeof value))
      return false;
    std::memcpy(bytes + offset, &value, sizeof value);
    return true;
  }
  // False, leaving `value` alone, when it would not lie wholly inside the block.
  template <class T>
  [[nodiscard]] bool get(std::int32_t offset, T& value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!fits(offset, sizeof value))
      return false;
    std::memcpy(&value, bytes + offset, sizeof value);
    return true;
  }
};

// -1 at every position: no parameter has a place until the binding found it.
inline constexpr std::array<std::int32_t, kMaxCallParameters> unboundParameterOffsets() {
  std::array<std::int32_t, kMaxCallParameters> offsets{};
  offsets.fill(-1);
  return offsets;
}

// A game function the mod calls through ProcessEvent, with where its parameters sit.
struct FunctionHandle {
  bool bound = false;
  host::Function* function = nullptr;
  host::Object* defaultObject = nullptr; // set for library functions called on the class default object
  std::uint16_t parmsSize = 0;
  std::int32_t returnOffset = -1; // -1: the function returns nothing
  std::int32_t returnSize = 0;
  // In the order they were expected; -1 and 0 past the list and for a handle that is not bound.
  std::array<std::int32_t, kMaxCallParameters> parameterOffsets = unboundParameterOffsets();
  std::array<std::int32_t, kMaxCallParameters> parameterSizes{};
  std::string name;

  // Offset and size of the i-th expected parameter; -1 and 0 for a position outside the list.
  std::int32_t parameter(int i) const { return i >= 0 && i < kMaxCallParameters ? parameterOffsets[at(i)] : -1; }
  std::int32_t parameterSize(int i) const { return i >= 0 && i < kMaxCallParameters ? parameterSizes[at(i)] : 0; }

  // Runs the function on its default object, or on `object` when it has none. False when the
  // handle is not bound or there is no target. Game thread. The engine calls through GameCall,
  // which fills the block only for a bound handle.
  [[nodiscard]] bool call(host::Object* object, CallBlock& block) const;

private:
  static std::size_t at(int i) { return static_cast<std::size_t>(i); }
};

// One call of a game function, the way the engine calls the game. Arguments are written only while
// the handle is bound and each has exactly its parameter's size and place in the block; a call
// with any argument refused never runs. So a function the binding left unbound (one that gates
// nothing, such as GetTimeSeconds) costs its callers nothing but a false. Game thread.
//
//   GameCall getTime(binding.fn(GameFunction::GetTimeSeconds));
//   float now = 0;
//   if (getTime.arg(0, context).run(context) && getTime.result(now)) ...
class GameCall {
public:
  explicit GameCall(const FunctionHandle& function) : function_(function), usable_(function.bound) {}
  GameCall(const GameCall&) = delete;
  GameCall& operator=(const GameCall&) = delete;

  // Argument `parameter` (its position in the expected parameter list).
  template <class T>
  GameCall& arg(int parameter, const T& value) {
    usable_ = usable_ && sizeOf(parameter) == sizeof value && block_.put(function_.parameter(parameter), value);
    return *this;
  }
  // False when the handle is not bound, an argument was refused or there is no target.
  [[nodiscard]] bool run(host::Object* object) {
    ran_ = usable_ && function_.call(object, block_);
    return ran_;
  }
  // After a run that succeeded: the return value, or what the function left in a parameter.
  template <class T>
  [[nodiscard]] bool result(T& value) const {
    return ran_ && function_.returnSize == static_cast<std::int32_t>(sizeof value) &&
           block_.get(function_.returnOffset, value);
  }
  template <class T>
  [[nodiscard]] bool output(int parameter, T& value) const {
    return ran_ && sizeOf(parameter) == sizeof value && block_.get(function_.parameter(parameter), value);
  }

private:
  std::size_t sizeOf(int parameter) const { return static_cast<std::size_t>(function_.parameterSize(parameter)); }

  const FunctionHandle& function_;
  CallBlock block_;
  bool usable_;
  bool ran_ = false;
};

// A bool property: the byte that holds it (object start to the byte) and its bit.
struct BoolField {
  std::int32_t offset = -1;
  std::uint8_t mask = 0;

  bool usable() const { return offset >= 0; }
};

struct ExpectedParameter {
  std::string_view name;
  std::int32_t size;
};

// The functions of the function table, in table order.
enum class GameFunction : std::uint8_t {
  DamagePart,
  DestroyAllWithEffect,
  MakeHitResult,
  GetComponentBounds,
  IsStandalone,
  IsServer,
  SpawnEmitterAtLocation,
  SetColorParameter,
  BeginDeferredActorSpawnFromClass,
  FinishSpawningActor,
  SetStaticMesh,
  SetMaterial,
  SetMobility,
  SetCollisionProfileName,
  SetCollisionResponseToChannel,
  SetSimulatePhysics,
  AddImpulse,
  AddAngularImpulseInDegrees,
  SetCollisionEnabled,
  SetVisibility,
  K2_GetComponentToWorld,
  SetLifeSpan,
  K2_DestroyActor,
  GetPlayerCameraManager,
  GetCameraLocation,
  GetCameraRotation,
  GetFOVAngle,
  GetTimeSeconds,
};
inline constexpr int kGameFunctionCount = 28;

// The layout checks that precede functions and code (classes found, sizes, properties): once
// binding reaches the function table, all three have passed, and each counts as one passed check.
inline constexpr int kLayoutChecks = 3;

struct Binding {
  // Classes and structures the rest of the mod works with; null when missing.
  host::Class* voxelBuilding = nullptr;
  host::Class* voxelChunk = nullptr; // yVoxelStaticMeshComponent
  host::Class* destructionBase = nullptr;
  host::Class* propBase = nullptr;
  host::Class* staticMeshActor = nullptr;
  host::Class* particleSystemComponent = nullptr;
  host::Struct* buildingParam = nullptr;
  host::Struct* destructionParam = nullptr;

  // Property offsets; -1 when unusable.
  struct {
    std::int32_t id = -1, partDestructionDelay = -1, vfxPartDestruction = -1, vfxPartDestructionCenter = -1,
                 defaultPartColor = -1, partInfoArray = -1, destructionRate = -1, meshPart = -1;
    BoolField defenceTarget, isDestruction, rootBroken;
  } building;
  struct {
    BoolField isPermanent, isStrikeDestruction, isForceRemove, isRootMesh, isBaseMesh;
    std::int32_t reductionLv = -1, health = -1, colorId = -1;
  } chunk;
  std::int32_t propId = -1; // yCDestructionBase.m_sID
  struct {
    std::int32_t hitPoints = -1, invincibleDamageThreshold = -1, destructionRate = -1;
  } buildingRow;
  struct {
    std::int32_t hitPoints = -1, impulseRate = -1, impulseAtLocationRate = -1;
  } propRow;
  std::int32_t staticMesh = -1;               // StaticMeshComponent.StaticMesh
  std::int32_t overrideMaterials = -1;        // MeshComponent.OverrideMaterials
  std::int32_t staticMeshActorComponent = -1; // StaticMeshActor.StaticMeshComponent

  std::array<FunctionHandle, kGameFunctionCount> functions;
  host::Function* setup = nullptr; // yVoxelBuilding's Setup: the game re-initialised a building

  bool physicsChunksAvailable = false;
  bool burstsAvailable = false;

  CodeCheckResults code;
  const void* breakApart = nullptr; // the game's BreakApart, only with the group "core" verified
  ExpectedVtableEntries vtableEntries;

  int boundFunctions = 0;

  const FunctionHandle& fn(GameFunction f) const { return functions[static_cast<std::size_t>(f)]; }
  FunctionHandle& fn(GameFunction f) { return functions[static_cast<std::size_t>(f)]; }
  bool codeGroupVerified(CodeGroup g) const { return code.groupVerified(g); }
};

// Binds everything, verifies the game's code and publishes the code group list and the check
// counts in ModStatus. True when the destruction overhaul may run. Loader's thread, once. May throw
// what the host throws when reflection data cannot be read.
bool bind(Binding& binding);

// ---- The lookups bind() is made of (also used by the data tables) -----------------------------

// The class / structure at the full path; logs "missing class " / "missing struct " + path when absent.
host::Class* findClass(std::string_view path);
host::Struct* findStruct(std::string_view path);

// Offset of the property `name` (inherited ones included, exact case). With a non-negative
// `expectedSize` its size must match. -1 when unusable (logged; silently for a null structure).
std::int32_t propertyOffset(const host::Struct* type, std::string_view name, std::int32_t expectedSize);
// The byte and mask of the bool property `name`; {-1, 0} when missing or not a bool (logged).
BoolField boolProperty(const host::Struct* type, std::string_view name);
// True when equal; a non-negative actual that differs is logged under `label`.
bool expectOffset(std::int32_t actual, std::int32_t expected, std::string_view label);

// The function `name` of the class or one of its supers. Never adds the name to the engine's
// name table: a name the engine does not know cannot be a function of it.
host::Function* findFunction(const host::Class* type, std::string_view name);
// Fills `handle` from the function `name` of `type`, checking its parameters and return value.
bool bindFunction(FunctionHandle& handle, const host::Class* type, std::string_view name,
                  std::span<const ExpectedParameter> parameters, std::int32_t returnSize, bool onDefaultObject);

} // namespace rubble::game
