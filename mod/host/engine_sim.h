#pragma once
// The bridge between the seam's opaque engine handles and the stand-in engine's types. Only the
// adapter and tests that drive the stand-in see this header; the mod's own code never does.
//
// Both hierarchies are single inheritance from the object header at offset 0, so a handle and the
// engine's pointer are the same address.

#include "mod/host/engine.h"
#include "sim/engine/hooks.h"
#include "sim/engine/object.h"
#include "sim/engine/reflection.h"

#include <bit>

namespace rubble::host {

namespace se = ::sim::engine;

static_assert(sizeof(Name) == sizeof(se::Name));

inline Name toHost(se::Name name) { return std::bit_cast<Name>(name); }
inline se::Name toSim(Name name) { return std::bit_cast<se::Name>(name); }

#define RUBBLE_HOST_BRIDGE(HostType, SimType)                                                          \
  inline HostType* toHost(SimType* p) { return reinterpret_cast<HostType*>(p); }                        \
  inline const HostType* toHost(const SimType* p) { return reinterpret_cast<const HostType*>(p); }      \
  inline SimType* toSim(HostType* p) { return reinterpret_cast<SimType*>(p); }                          \
  inline const SimType* toSim(const HostType* p) { return reinterpret_cast<const SimType*>(p); }
RUBBLE_HOST_BRIDGE(Object, se::Object)
RUBBLE_HOST_BRIDGE(Struct, se::Struct)
RUBBLE_HOST_BRIDGE(Class, se::Class)
RUBBLE_HOST_BRIDGE(Function, se::Function)
RUBBLE_HOST_BRIDGE(Property, se::Property)
RUBBLE_HOST_BRIDGE(ObjectItem, se::ObjectItem)
#undef RUBBLE_HOST_BRIDGE

inline const ConstructParams& toHost(const se::ConstructParams& p) {
  return reinterpret_cast<const ConstructParams&>(p);
}

} // namespace rubble::host
