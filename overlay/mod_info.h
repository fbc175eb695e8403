#pragma once
// The information record every mod of the family exports through KorvexMod_GetInfoV1. It crosses
// module boundaries: the layout is fixed (little-endian, 8-byte pointers) and only ever grows.

#include <cstdint>

namespace rubble::overlay {

struct ModInfoRecord {
  std::uint32_t size;     // bytes of the record; a reader needs at least what it reads
  std::uint32_t reserved; // 0
  const char* id;         // short page id, unique within the family
  const char* name;       // shown to the user
  const char* version;
  const char* folder; // the mod's folder under the loader's Mods folder
};
static_assert(sizeof(ModInfoRecord) == 40);

// This module's record: constant, static storage, valid before the mod object exists.
const ModInfoRecord& ownModInfo();

} // namespace rubble::overlay
