/*
 * Turns plain declarations into reflection objects. layOut places each property, at its explicit
 * offset or at the next aligned slot above the inherited part; checkFits keeps every property
 * inside the final size; buildFunction does the same for a parameter block that starts at zero.
 * declareStruct and declareClass do all validation and function building before taking
 * declareLock, then create the package, register the new object and hand it the properties through
 * adopt. Any failure frees what was built and reports through Failure as "<package>.<name>:
 * reason".
 */
#include "sim/engine/declare.h"

#include "sim/engine/internal.h"

#include <algorithm>
#include <mutex>

namespace sim::engine {

namespace {

// Natural alignment guessed from the size, as the layouts we copy have it: 12-byte vectors at 4,
// 136-byte hit results at 8.
std::int32_t alignmentFor(std::int32_t size) {
  // Takes the largest of 8, 4 and 2 that divides the size. For example, 12 gives 4 (12 % 8 is 4),
  // 136 gives 8, 6 gives 2 and an odd size gives 1, so no alignment exceeds 8.
  for (std::int32_t a = 8; a > 1; a /= 2)
    if (size % a == 0)
      return a;
  return 1;
}

std::int32_t alignUp(std::int32_t value, std::int32_t alignment) {
  // Rounds up to a multiple of the alignment: value 13 with alignment 4 gives (13 + 3) / 4 * 4 =
  // 16, and an already aligned 16 stays 16.
  return (value + alignment - 1) / alignment * alignment;
}

struct Failure {
  std::string* out;
  std::string path;

  // Returns null so callers can write return fail(...) from a function that returns a pointer; the
  // reason is written only when the caller passed somewhere to put it.
  std::nullptr_t operator()(const std::string& why) const {
    if (out != nullptr)
      *out = path + ": " + why;
    return nullptr;
  }
};

// end is the highest offset plus size seen so far, starting at floor; alignment is the largest
// element alignment, which later rounds the total size.
struct LaidOut {
  std::vector<std::unique_ptr<Property>> properties;
  std::int32_t end = 0;
  std::int32_t alignment = 1;
};

// Builds the properties of one struct, class or parameter block; `floor` is where its own part
// begins (the inherited part and the object header lie below it). Empty reason on success.
std::string layOut(const std::vector<PropertyDecl>& decls, std::int32_t floor, bool parameters, LaidOut& out) {
  // Starting at floor puts the first unplaced property just above the inherited part. Because end
  // is a maximum, a later unplaced property goes after the furthest property, not after the one
  // declared just before it.
  out.end = floor;
  for (const PropertyDecl& d : decls) {
    std::string label = "property '" + std::string(d.name) + "'";
    if (d.name.empty())
      return "a property has no name";
    Name name = Name::findOrAdd(d.name);
    // Names compare as interned Names, which match ignoring case, so "Health" and "health" count
    // as the same property.
    for (const auto& p : out.properties)
      if (p->name == name)
        return label + " is declared twice";
    if (d.kind == PropertyKind::Struct && d.type == nullptr)
      return label + " is a struct property without its struct";
    // The element size is the explicit one, else the struct's propertiesSize for a Struct
    // property, else the kind's natural size; alignment is then derived from this size, not from
    // the kind.
    std::int32_t elementSize = d.elementSize != 0 ? d.elementSize
                               : d.kind == PropertyKind::Struct ? d.type->propertiesSize
                                                                : naturalSize(d.kind);
    if (elementSize <= 0 || d.arrayDim < 1)
      return label + " has no size";
    // A fieldMask of 0 selects no bit, and byteOffset must name a byte inside the field, so
    // byteOffset 1 in a 1-byte field is refused.
    if (d.kind == PropertyKind::Bool && (d.fieldMask == 0 || d.byteOffset >= elementSize))
      return label + " names no bit of its field";
    std::int32_t alignment = alignmentFor(elementSize);
    std::int32_t offset = d.offset >= 0 ? d.offset : alignUp(out.end, alignment);
    // Only explicit offsets can fall below floor, since automatic ones start at end, which never
    // drops below floor.
    if (offset < floor)
      return label + " at " + std::to_string(offset) + " lies over the first " + std::to_string(floor) +
             " bytes, which are not its own";
    auto p = std::make_unique<Property>();
    p->name = name;
    p->kind = d.kind;
    p->offset = offset;
    p->elementSize = elementSize;
    p->arrayDim = d.arrayDim;
    p->type = d.type;
    p->flags = d.flags;
    if (parameters)
      p->flags |= CPF_Parm | (d.name == "ReturnValue" ? CPF_ReturnParm | CPF_OutParm : 0);
    if (d.kind == PropertyKind::Bool) {
      p->byteOffset = d.byteOffset;
      p->fieldMask = d.fieldMask;
    }
    out.end = std::max(out.end, offset + p->size());
    out.alignment = std::max(out.alignment, alignment);
    out.properties.push_back(std::move(p));
  }
  return {};
}

// The first property that does not fit in `size`, as a reason; empty when all fit.
std::string checkFits(const LaidOut& laid, std::int32_t size, const char* what) {
  for (const auto& p : laid.properties)
    if (p->offset + p->size() > size)
      return "property '" + p->name.toString() + "' at " + std::to_string(p->offset) + " (" +
             std::to_string(p->size()) + " bytes) lies outside the " + std::to_string(size) + "-byte " + what;
  return {};
}

void adopt(Struct* owner, LaidOut& laid) {
  for (auto& p : laid.properties)
    p->owner = owner;
  // Moving the vector leaves laid empty, and the owner then holds every property.
  owner->properties = std::move(laid.properties);
}

Function* buildFunction(const FunctionDecl& d, std::string& why) {
  LaidOut laid;
  why = layOut(d.params, 0, true, laid);
  if (!why.empty())
    return nullptr;
  // Without an explicit size, the block ends at the furthest parameter end rounded to the largest
  // alignment; an end of 5 with alignment 4 gives 8.
  std::int32_t parmsSize = d.parmsSize >= 0 ? d.parmsSize : alignUp(laid.end, laid.alignment);
  // parmsSize and returnValueOffset are stored in 16 bits, so a larger block is refused rather
  // than truncated.
  if (parmsSize > 0xFFFF) {
    why = "its parameter block of " + std::to_string(parmsSize) + " bytes is too large";
    return nullptr;
  }
  why = checkFits(laid, parmsSize, "parameter block");
  if (!why.empty())
    return nullptr;
  // The function is not registered here; declareClass names it and either registers it or deletes
  // it.
  auto* f = new Function;
  f->native = d.native;
  f->parmsSize = static_cast<std::uint16_t>(parmsSize);
  f->propertiesSize = parmsSize;
  // numParms is 8-bit and saturates at 255 parameters.
  f->numParms = static_cast<std::uint8_t>(std::min<std::size_t>(laid.properties.size(), 255));
  adopt(f, laid);
  for (const auto& p : f->properties) {
    // If explicit flags give several parameters CPF_ReturnParm, the last one wins.
    if ((p->flags & CPF_ReturnParm) != 0) {
      f->returnValue = p.get();
      f->returnValueOffset = static_cast<std::uint16_t>(p->offset);
    }
  }
  return f;
}

// Declarations are rare and touch several tables; one at a time keeps a half-declared class from
// being seen by a second declaration of the same path.
std::mutex& declareLock() {
  static std::mutex lock;
  return lock;
}

} // namespace

Struct* declareStruct(const StructDecl& decl, std::string* whyNot) {
  Failure fail{whyNot, std::string(decl.package) + "." + std::string(decl.name)};
  if (decl.package.empty() || decl.name.empty())
    return fail("a struct needs a package and a name");
  if (decl.super != nullptr && decl.super->classPrivate != scriptStructClass())
    return fail("its super is not a struct");
  // A struct with a super keeps the super's bytes below floor; a struct without one starts at 0.
  std::int32_t floor = decl.super != nullptr ? decl.super->propertiesSize : 0;
  LaidOut laid;
  if (std::string why = layOut(decl.properties, floor, false, laid); !why.empty())
    return fail(why);
  std::int32_t size = decl.size >= 0 ? decl.size : alignUp(laid.end, laid.alignment);
  if (size < floor)
    return fail("its size " + std::to_string(size) + " is below its super's " + std::to_string(floor));
  if (std::string why = checkFits(laid, size, "struct"); !why.empty())
    return fail(why);

  // Everything before this point touches only local data, so the lock covers just package creation
  // and registration.
  std::lock_guard guard(declareLock());
  Object* package = findOrCreatePackage(decl.package);
  auto* s = new Struct;
  s->superStruct = const_cast<Struct*>(decl.super);
  s->propertiesSize = size;
  adopt(s, laid);
  if (!detail::registerEngineObject(s, scriptStructClass(), Name::findOrAdd(decl.name), package, RF_Public)) {
    // The struct owns its adopted properties through unique_ptr members, so they go with it.
    delete s;
    return fail("the path is taken");
  }
  return s;
}

Class* declareClass(const ClassDecl& decl, std::string* whyNot) {
  Failure fail{whyNot, std::string(decl.package) + "." + std::string(decl.name)};
  if (decl.package.empty() || decl.name.empty())
    return fail("a class needs a package and a name");
  const Class* super = decl.super != nullptr ? decl.super : objectClass();
  // A super must be an object of the class-class, and engine-owned classes are refused because
  // nothing may derive from them.
  if (super->classPrivate != classClass() || detail::isEngineOwnedClass(super))
    return fail("its super is not an ordinary class");
  std::int32_t floor = super->propertiesSize;
  LaidOut laid;
  if (std::string why = layOut(decl.properties, floor, false, laid); !why.empty())
    return fail(why);
  // Class sizes round to a multiple of at least 8: properties ending at 20 with alignment 4 give
  // 24.
  std::int32_t size = decl.size >= 0 ? decl.size : alignUp(laid.end, std::max(laid.alignment, 8));
  if (size < floor)
    return fail("its size " + std::to_string(size) + " is below its super's " + std::to_string(floor));
  if (std::string why = checkFits(laid, size, "class"); !why.empty())
    return fail(why);

  // Functions are built and checked before the lock, and any failure deletes every function built
  // so far.
  std::vector<Function*> functions;
  auto dropFunctions = [&] {
    for (Function* f : functions)
      delete f;
  };
  for (const FunctionDecl& fd : decl.functions) {
    std::string why;
    Name name = fd.name.empty() ? Name{} : Name::findOrAdd(fd.name);
    bool repeated = std::any_of(functions.begin(), functions.end(), [&](Function* f) { return f->namePrivate == name; });
    // The name and repeat checks come before buildFunction, so a rejected function is never
    // allocated.
    Function* f = name.isNone() ? nullptr : repeated ? nullptr : buildFunction(fd, why);
    if (f == nullptr) {
      dropFunctions();
      return fail(name.isNone() ? std::string("a function has no name")
                  : repeated    ? "function '" + std::string(fd.name) + "' is declared twice"
                                : "function '" + std::string(fd.name) + "': " + why);
    }
    f->namePrivate = name;
    functions.push_back(f);
  }

  std::lock_guard guard(declareLock());
  Object* package = findOrCreatePackage(decl.package);
  auto* c = new Class;
  c->superStruct = const_cast<Class*>(super);
  c->propertiesSize = size;
  // A null interfaceTable inherits the super's.
  c->interfaceTable = decl.interfaceTable != nullptr ? decl.interfaceTable : super->interfaceTable;
  c->initializer = decl.initializer;
  adopt(c, laid);
  if (!detail::registerEngineObject(c, classClass(), Name::findOrAdd(decl.name), package, RF_Public)) {
    delete c;
    dropFunctions();
    return fail("the path is taken");
  }
  // Functions are registered only after the class path is secured, with the new class as their
  // outer; their names were already checked to be distinct.
  for (Function* f : functions) {
    detail::registerEngineObject(f, functionClass(), f->namePrivate, c, RF_Public);
    c->functions.push_back(f);
  }
  return c;
}

} // namespace sim::engine
