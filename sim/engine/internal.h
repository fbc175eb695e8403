#pragma once
// Pieces shared by the engine's own source files; not offered to anyone else.

#include "sim/engine/reflection.h"

#include <string>
#include <string_view>

namespace sim::engine::detail {

// Names match ignoring (ASCII) case; so do paths, which are made of names.
inline char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <class Fold>
bool equalFolded(std::string_view a, std::string_view b, Fold fold) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i]))
      return false;
  return true;
}

// Gives an engine-made object (a reflection object or a package) its header, its slot and its
// place in the path index. False when an object of that name already sits in that outer.
bool registerEngineObject(Object* object, Class* objectClass, Name name, Object* outer, std::uint32_t flags);

// Construction without the construct callbacks; the caller runs them (after releasing its locks).
Object* constructUnhooked(Class* objectClass, Object* outer, Name name, std::uint32_t flags);

// Reflection objects and packages: made by the engine, never destroyed.
bool isEngineOwned(const Object* object);
// A class whose objects are engine-owned: nothing else may make objects of it or derive from it.
bool isEngineOwnedClass(const Class* objectClass);

// The outermost object of the chain (the package of a class or asset).
Object* outermost(Object* object);

} // namespace sim::engine::detail
