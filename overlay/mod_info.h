#pragma once
// The information record every mod of the family exports through KorvexMod_GetInfoV1. It crosses
// module boundaries: the layout is fixed (little-endian, 8-byte pointers) and only ever grows.

#include "overlay/api.h"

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

// An own page configuration with the record's id, name, version and folder and no callbacks yet.
inline OwnPageConfig pageConfigFor(const ModInfoRecord& info) {
  OwnPageConfig config{};
  config.id = info.id;
  config.name = info.name;
  config.version = info.version;
  config.folder = info.folder;
  return config;
}

} // namespace rubble::overlay
