#pragma once
// One game world per test: the engine is one per process, and each world's classes move aside
// when it ends, so every test reads a world of its own through the mod's engine seam.

#include "mod/host/engine_sim.h"
#include "sim/game/game_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace gameworldtest {

namespace host = ::rubble::host;
namespace se = ::sim::engine;
namespace sg = ::sim::game;
using host::toHost;
using host::toSim;

// A value of raw object memory, as readers of the game's fixed places take it.
template <class T>
T at(const void* base, std::size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
  return v;
}

inline std::unique_ptr<sg::GameWorld> makeWorld(sg::GameWorld::Options options = {}) {
  std::string why;
  auto world = sg::GameWorld::create(std::move(options), &why);
  if (world == nullptr)
    throw std::runtime_error("the game world was not made: " + why);
  return world;
}

// The object at a path as a class / struct, through the seam the mod reads with.
inline host::Class* classAt(std::string_view path) { return host::asClass(host::findObject(path)); }
inline host::Struct* structAt(std::string_view path) { return host::asStruct(host::findObject(path)); }

inline const host::Property* propertyIn(const host::Struct* type, std::string_view name) {
  const host::Property* found = nullptr;
  host::forEachPropertyInChain(type, [&](const host::Property* p) {
    if (host::propertyNameText(p) != name)
      return true;
    found = p;
    return false;
  });
  return found;
}

// A function on the class or its supers, as the mod's search walks them.
inline host::Function* functionIn(const host::Class* type, std::string_view name) {
  for (const host::Struct* s = type; s != nullptr; s = host::superStruct(s)) {
    host::Function* found = nullptr;
    host::forEachFunction(static_cast<const host::Class*>(s), [&](host::Function* f) {
      if (host::objectNameText(f) != name)
        return true;
      found = f;
      return false;
    });
    if (found != nullptr)
      return found;
  }
  return nullptr;
}

} // namespace gameworldtest
