#pragma once
// Reflection: structs and classes with their super chain and reflected size, properties at given
// offsets (bool properties with byte offset and field mask), functions with parameter properties
// and a native entry, class default objects. Everything here is made by the declarations in
// declare.h and is read-only afterwards, so any thread may read it.

#include "sim/engine/object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sim::engine {

struct Function;

enum class PropertyKind : std::uint8_t {
  Bool, Byte, Int8, Int16, UInt16, Int, UInt32, Int64, UInt64, Float, Double, Enum,
  Name, Str, Text, Object, Class, WeakObject, SoftObject, Interface, Struct,
  Array, Map, Set, Delegate, MulticastDelegate,
};

// The property class's name, as the engine spells it ("BoolProperty").
SIM_API const char* propertyKindName(PropertyKind kind);
// Size of one element of a kind that has a fixed size; 0 for Struct (the struct decides).
SIM_API std::int32_t naturalSize(PropertyKind kind);

// Property flags, at the engine's values.
enum PropertyFlags : std::uint64_t {
  CPF_Parm = 0x80,
  CPF_OutParm = 0x100,
  CPF_ReturnParm = 0x400,
};

struct Property {
  Name name;
  PropertyKind kind = PropertyKind::Int;
  std::int32_t offset = 0; // from the start of the object, struct or parameter block
  std::int32_t elementSize = 0;
  std::int32_t arrayDim = 1;
  std::uint64_t flags = 0;      // PropertyFlags
  Struct* owner = nullptr;      // the struct, class or function that declares it
  const Struct* type = nullptr; // Struct: the struct; Object and Class: the class (may be null)
  // Bool properties: the byte of the field that holds the bit, and the bit (0xFF: a whole-byte bool).
  std::uint8_t byteOffset = 0;
  std::uint8_t fieldMask = 0;

  std::int32_t size() const { return elementSize * arrayDim; }
  bool isBool() const { return kind == PropertyKind::Bool; }
};

// Called by construction on a new object's zeroed block, base class first, before the construct
// callbacks see it.
using ObjectInitializer = void (*)(Object* object);

// The native code of a function. ProcessEvent calls it with the object and the parameter block;
// results and out-parameters are written into the block. Any code address of this signature
// will do, including code placed in a mapped image.
using NativeFunction = void (*)(Object* context, void* params);

struct Struct : Object {
  Struct* superStruct = nullptr;
  std::int32_t propertiesSize = 0; // reflected size, inherited part included
  std::vector<std::unique_ptr<Property>> properties; // own ones, in declaration order

  // Own properties in declaration order. f(const Property&) may return false to stop.
  template <class F> bool forEachProperty(F&& f) const;
  // Own properties, then the super struct's, and so on up the chain.
  template <class F> bool forEachPropertyInChain(F&& f) const;
  // By name in the chain (case ignored, as names compare); null when absent.
  SIM_API const Property* findProperty(std::string_view name) const;
  // True when this is `other` or derives from it.
  SIM_API bool isChildOf(const Struct* other) const;
};

struct Class : Struct {
  std::atomic<Object*> defaultObject{nullptr};
  const void* const* interfaceTable = nullptr; // copied into each object's header
  ObjectInitializer initializer = nullptr;     // this class's own share of construction
  std::vector<Function*> functions;            // own ones, in declaration order
  std::atomic<std::uint32_t> nextNameNumber{0};

  Class* superClass() const { return static_cast<Class*>(superStruct); }
  // Own functions in declaration order. f(Function*) may return false to stop.
  template <class F> bool forEachFunction(F&& f) const;
  // By name on this class, then on its super classes; null when absent.
  SIM_API Function* findFunction(std::string_view name) const;
};

struct Function : Struct {
  NativeFunction native = nullptr; // null: an event with no native body
  std::uint16_t parmsSize = 0;
  std::uint16_t returnValueOffset = 0xFFFF; // 0xFFFF: returns nothing
  std::uint8_t numParms = 0;
  const Property* returnValue = nullptr;

  Class* ownerClass() const { return static_cast<Class*>(outerPrivate); }
};

// The engine's own classes, in the package "/Script/CoreUObject".
SIM_API Class* objectClass();      // "Object": every class derives from it
SIM_API Class* classClass();       // "Class"
SIM_API Class* scriptStructClass(); // "ScriptStruct"
SIM_API Class* functionClass();    // "Function"
SIM_API Class* packageClass();     // "Package"

// The object as a struct / class / function when it is one, else null.
SIM_API Struct* asStruct(Object* object);
SIM_API Class* asClass(Object* object);
SIM_API Function* asFunction(Object* object);

// The class's default object, made on first call (flag RF_ClassDefaultObject, name
// "Default__<ClassName>", in the class's package) through ordinary construction, so the construct
// callbacks see it. Later calls return the same object. Any thread.
SIM_API Object* createDefaultObject(Class* objectClass);

template <class F>
bool Struct::forEachProperty(F&& f) const {
  for (const auto& p : properties) {
    if constexpr (std::is_same_v<decltype(f(*p)), bool>) {
      if (!f(*p))
        return false;
    } else {
      f(*p);
    }
  }
  return true;
}

template <class F>
bool Struct::forEachPropertyInChain(F&& f) const {
  for (const Struct* s = this; s != nullptr; s = s->superStruct)
    if (!s->forEachProperty(f))
      return false;
  return true;
}

template <class F>
bool Class::forEachFunction(F&& f) const {
  for (Function* fn : functions) {
    if constexpr (std::is_same_v<decltype(f(fn)), bool>) {
      if (!f(fn))
        return false;
    } else {
      f(fn);
    }
  }
  return true;
}

} // namespace sim::engine
