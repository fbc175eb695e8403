#pragma once
// The game's reflected surface as data: every class and row structure the game declares, with
// sizes, property offsets and function signatures of the analysed build. A world declares from
// such a table; a test copies it, changes one entry, and sets up a world from the copy to see
// how readers cope with another build.
//
// The small value structs (Vector, Rotator, Quat, Transform, LinearColor, Color, HitResult,
// TableRowBase) never vary and are declared once per process (coreTypes()); everything else is
// declared by each world and moved aside when the world ends.

#include "sim/engine/declare.h"
#include "sim/game/code_image.h"
#include "sim/sim_api.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim::game {

struct CoreTypes {
  const engine::Struct* vector;
  const engine::Struct* rotator;
  const engine::Struct* quat;
  const engine::Struct* transform;
  const engine::Struct* linearColor;
  const engine::Struct* color;
  const engine::Struct* hitResult; // 136 bytes; its object fields hold plain object pointers
  const engine::Struct* tableRowBase;
};
// Declared on first use; the same for the life of the process.
SIM_API const CoreTypes& coreTypes();

// A class of the table. `super` names an earlier class of the same table ("" = the engine's
// Object); declaration resolves it, since each world declares its own copy.
struct ClassEntry {
  std::string_view super;
  engine::ClassDecl decl;
};

struct GameLayout {
  std::vector<engine::StructDecl> structs; // the row structures, declared first
  std::vector<ClassEntry> classes;         // in declaration order: supers first

  // The entry named so; null when absent.
  SIM_API ClassEntry* findClass(std::string_view name);
  SIM_API engine::StructDecl* findStruct(std::string_view name);
  SIM_API engine::FunctionDecl* findFunction(std::string_view className, std::string_view functionName);
  SIM_API engine::PropertyDecl* findProperty(std::string_view ownerName, std::string_view propertyName);
};

// The analysed build, with the class tables and the native entries of DamagePart and
// DestroyAllWithEffect taken from `image`.
SIM_API GameLayout analysedLayout(const CodeImage& image);

// Ready-made alterations for the readers' failure paths.
enum class LayoutVariant : std::uint8_t {
  Analysed,
  BuildingOf2168Bytes,   // yVoxelBuilding grows by 8 bytes
  BitFieldIsPermanent,   // yVoxelStaticMeshComponent.IsPermanent becomes bit 0x01 of its byte
  NoAddImpulse,          // PrimitiveComponent without AddImpulse
  NoMakeHitResult,       // GameplayStatics without MakeHitResult
  OversizedColorParameter, // ParticleSystemComponent.SetColorParameter with a 520-byte parameter block
};
SIM_API const char* layoutVariantName(LayoutVariant variant);
// Applies the variant to `layout`; false when the entry it changes is not there.
SIM_API bool applyVariant(GameLayout& layout, LayoutVariant variant);

// Single alterations, for tests that need another one.
SIM_API bool resizeClass(GameLayout& layout, std::string_view className, std::int32_t size);
SIM_API bool setBoolMask(GameLayout& layout, std::string_view className, std::string_view property, std::uint8_t mask);
SIM_API bool removeFunction(GameLayout& layout, std::string_view className, std::string_view function);
SIM_API bool setParmsSize(GameLayout& layout, std::string_view className, std::string_view function,
                          std::int32_t parmsSize);

} // namespace sim::game
