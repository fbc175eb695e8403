#pragma once
// Reading and writing the game's objects as raw memory: the reflected properties at the offsets the
// binding found and checked, and the few places the analysed game build keeps without reflection.
// Only valid on objects the caller has just resolved through a WeakObjectRef. Game thread.

#include "game/binding.h"
#include "mod/host/engine.h"

#include <cstdint>
#include <cstring>

namespace rubble::game {

// Places in the game's objects that hold state without being reflected. They hold for the analysed
// game build only, whose class sizes and property offsets the binding checks before anything runs.
namespace places {
inline constexpr std::int32_t kBuildingParamCopy = 1816;      // yVoxelBuilding: its own yBuildingParam row
inline constexpr std::int32_t kBuildingDebrisLifetime = 2056; // yVoxelBuilding: float seconds
inline constexpr std::int32_t kBuildingChunkBroken = 2152;    // yVoxelBuilding: byte, 1 once the engine broke a chunk
inline constexpr std::int32_t kChunkDestroyed = 1164;         // yVoxelStaticMeshComponent: byte, 0 or 1
inline constexpr std::int32_t kDestructionParamCopy = 648;    // yCDestructionBase: its own yStDestructionParam row
inline constexpr std::int32_t kPropHitPoints = 1580;          // yCDestructionBase: float, current hit points
} // namespace places

inline std::uint8_t* bytesOf(host::Object* object) { return reinterpret_cast<std::uint8_t*>(object); }
inline const std::uint8_t* bytesOf(const host::Object* object) { return reinterpret_cast<const std::uint8_t*>(object); }

template <class T>
T readAt(const host::Object* object, std::int32_t offset) {
  T value;
  std::memcpy(&value, bytesOf(object) + offset, sizeof value);
  return value;
}

template <class T>
void writeAt(host::Object* object, std::int32_t offset, const T& value) {
  std::memcpy(bytesOf(object) + offset, &value, sizeof value);
}

inline bool readBool(const host::Object* object, BoolField field) {
  return (bytesOf(object)[field.offset] & field.mask) != 0;
}

// A whole-byte bool holds 1 for true, as the game's code stores it.
inline void writeBool(host::Object* object, BoolField field, bool value) {
  std::uint8_t& byte = bytesOf(object)[field.offset];
  const std::uint8_t set = field.mask == 0xFF ? 1 : field.mask;
  byte = value ? static_cast<std::uint8_t>((byte & ~field.mask) | set) : static_cast<std::uint8_t>(byte & ~field.mask);
}

// An array property as the engine lays it out: element pointer, count, capacity.
struct ScriptArray {
  const std::uint8_t* data = nullptr;
  std::int32_t count = 0;
  std::int32_t capacity = 0;
};
static_assert(sizeof(ScriptArray) == 16);

} // namespace rubble::game
