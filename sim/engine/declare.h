#pragma once
// Declaring structs and classes with their properties and functions at exact offsets. A
// declaration is plain data, so a caller can keep a whole layout in a table, copy it and change
// one entry to declare a variant (another size, a bit-field bool, a missing function, ...).
//
//   Class* building = declareClass({
//       .package = "/Script/Game", .name = "Building", .super = actor, .size = 2160,
//       .properties = {{.name = "ID", .kind = PropertyKind::Int, .offset = 1696},
//                      {.name = "Broken", .kind = PropertyKind::Bool, .offset = 2070}},
//       .functions = {{.name = "Damage", .native = &damageNative, .parmsSize = 8,
//                      .params = {{.name = "Amount", .kind = PropertyKind::Float, .offset = 0},
//                                 {.name = "ReturnValue", .kind = PropertyKind::Bool, .offset = 4}}}}});

#include "sim/engine/reflection.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim::engine {

struct PropertyDecl {
  std::string_view name = {};
  PropertyKind kind = PropertyKind::Int;
  std::int32_t offset = -1;     // -1: after the previous one, aligned to its element size (at most 8)
  std::int32_t elementSize = 0; // 0: the kind's size, or the struct's for Struct
  std::int32_t arrayDim = 1;
  const Struct* type = nullptr; // Struct: required; Object / Class: the class, optional
  std::uint64_t flags = 0;      // parameters get CPF_Parm (and CPF_ReturnParm for "ReturnValue") anyway
  // Bool only: the bit in its byte (0xFF: a whole-byte bool) and that byte within the field.
  std::uint8_t fieldMask = 0xFF;
  std::uint8_t byteOffset = 0;
};

struct FunctionDecl {
  std::string_view name = {};
  NativeFunction native = nullptr; // null: an event with no native body
  std::int32_t parmsSize = -1;     // -1: the end of the last parameter, aligned
  std::vector<PropertyDecl> params = {}; // the one named "ReturnValue" is the return value
};

struct StructDecl {
  std::string_view package = {}; // "/Script/Game"
  std::string_view name = {};
  const Struct* super = nullptr; // a struct declared before (never a class)
  std::int32_t size = -1;        // -1: the end of the last property, aligned
  std::vector<PropertyDecl> properties = {};
};

struct ClassDecl {
  std::string_view package = {};
  std::string_view name = {};
  const Class* super = nullptr; // null: the engine's Object class
  std::int32_t size = -1;       // -1: the end of the last property, aligned; never below the super's
  std::vector<PropertyDecl> properties = {};
  std::vector<FunctionDecl> functions = {};
  // Copied into each object's header at offset 0; null: the super class's. The engine never calls
  // through it; it is there for readers of objects, as the game's own tables are.
  const void* const* interfaceTable = nullptr;
  ObjectInitializer initializer = nullptr;
};

// Declares a struct or class at "<package>.<name>" (the package is made when new). Null when the
// declaration is inconsistent, with the reason in `whyNot`: the path is taken, the super is of the
// wrong sort, a property lies outside the size or over the object header, a bool has no bit, a
// name repeats, a parameter lies outside the parameter block, and the like. Any thread.
SIM_API Struct* declareStruct(const StructDecl& decl, std::string* whyNot = nullptr);
SIM_API Class* declareClass(const ClassDecl& decl, std::string* whyNot = nullptr);

// The engine's default interface table: 256 null entries.
SIM_API const void* const* defaultInterfaceTable();

} // namespace sim::engine
