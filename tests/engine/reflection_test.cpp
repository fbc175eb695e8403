/*
 * Checks the reflection data the host reads from declared classes, structs and functions. It
 * covers the order and layout of properties, where a bool's bit lives, the size and contents of a
 * function's parameter block, which functions a class lists, which declarations are refused, and
 * how a renamed class frees its path. Properties are read into Seen records holding name, offset,
 * element size and array count, so whole lists compare with == and print readably on failure. Each
 * test gets a fresh package holding Base, a 64-byte class with Zeta at 44, Alpha at 40 and one
 * function, BaseOnly.
 */
#include "tests/engine/engine_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace enginetest {
namespace {

using se::PropertyKind;

// One property as the host reports it; the defaulted == compares all four fields.
struct Seen {
  std::string name;
  std::int32_t offset;
  std::int32_t size;
  std::int32_t arrayDim;
  bool operator==(const Seen&) const = default;
};

// Prints a Seen as name@offset/sizexcount, for example Mesh@96/16x1, in gtest failure messages.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.name << "@" << s.offset << "/" << s.size << "x" << s.arrayDim;
}

// Runs a walker over a type and records each property it visits; own and chain differ only in the
// walker they pass.
template <class Each>
std::vector<Seen> collect(const host::Struct* type, Each each) {
  std::vector<Seen> out;
  each(type, [&](const host::Property* p) {
    out.push_back({host::propertyNameText(p), host::offsetOf(p), host::elementSize(p), host::arrayDim(p)});
  });
  return out;
}

std::vector<Seen> own(const host::Struct* type) {
  return collect(type, [](const host::Struct* t, auto&& f) { host::forEachProperty(t, f); });
}
std::vector<Seen> chain(const host::Struct* type) {
  return collect(type, [](const host::Struct* t, auto&& f) { host::forEachPropertyInChain(t, f); });
}

class EngineReflection : public ::testing::Test {
protected:
  void SetUp() override {
    package = uniquePackage("Reflection");
    base = declare({.package = package, .name = "Base", .size = 64,
                    .properties = {{.name = "Zeta", .kind = PropertyKind::Int, .offset = 44},
                                   {.name = "Alpha", .kind = PropertyKind::Float, .offset = 40}},
                    .functions = {{.name = "BaseOnly"}}});
  }
  std::string package;
  se::Class* base = nullptr;
};

TEST_F(EngineReflection, PropertiesComeOwnFirstInDeclarationOrderThenInherited) {
  // Target has no offset, so the engine places it after Mesh: 96 + 16 gives 112, already aligned
  // for its 8 bytes.
  se::Class* derived = declare({.package = package, .name = "Derived", .super = base, .size = 128,
                                .properties = {{.name = "Mesh", .kind = PropertyKind::Array, .offset = 96},
                                               {.name = "Colors", .kind = PropertyKind::Int, .offset = 64, .arrayDim = 4},
                                               {.name = "Target", .kind = PropertyKind::Object}}});
  // Own properties come in declaration order, not offset order, so Mesh at 96 precedes Colors at
  // 64. Colors has element size 4 and arrayDim 4, so it spans 64 to 80.
  const std::vector<Seen> ownExpected = {{"Mesh", 96, 16, 1}, {"Colors", 64, 4, 4}, {"Target", 112, 8, 1}};
  const std::vector<Seen> inherited = {{"Zeta", 44, 4, 1}, {"Alpha", 40, 4, 1}};
  EXPECT_EQ(own(toHost(derived)), ownExpected);
  std::vector<Seen> all = ownExpected;
  all.insert(all.end(), inherited.begin(), inherited.end());
  // The chain lists the class's own properties first, then its super's.
  EXPECT_EQ(chain(toHost(derived)), all);
  EXPECT_EQ(chain(toHost(derived)), all) << "the order is the same every time";
  EXPECT_EQ(own(toHost(base)), inherited);
  EXPECT_EQ(toSim(host::superStruct(toHost(derived))), base);
  // Base's super is Object, whose super is null.
  EXPECT_EQ(host::superStruct(host::superStruct(toHost(base))), nullptr) << "Base derives from Object, the top";
  EXPECT_EQ(host::propertiesSize(toHost(derived)), 128);

  int visits = 0;
  // Returning false from the visitor stops the walk after the second property.
  host::forEachPropertyInChain(toHost(derived), [&](const host::Property*) { return ++visits < 2; });
  EXPECT_EQ(visits, 2);
}

TEST_F(EngineReflection, BoolPropertiesGiveTheirByteAndMask) {
  // A bool without fieldMask covers its whole byte with mask 0xFF. byteOffset moves the tested
  // byte inside a wider field, so WideField's byte is 68 + 2 = 70.
  se::Class* flags = declare({.package = package, .name = "Flags", .super = base,
                              .properties = {
                                  {.name = "WholeByte", .kind = PropertyKind::Bool, .offset = 64},
                                  {.name = "BitThree", .kind = PropertyKind::Bool, .offset = 65, .fieldMask = 0x08},
                                  {.name = "WideField", .kind = PropertyKind::Bool, .offset = 68, .elementSize = 4,
                                   .fieldMask = 0x10, .byteOffset = 2},
                                  {.name = "NotBool", .kind = PropertyKind::Int, .offset = 72},
                              }});
  struct Row {
    const char* name;
    bool isBool;
    std::int32_t byte; // offset + byte offset: where the mod reads and writes
    std::uint8_t mask;
  };
  const Row rows[] = {{"WholeByte", true, 64, 0xFF}, {"BitThree", true, 65, 0x08}, {"WideField", true, 70, 0x10},
                      {"NotBool", false, 72, 0x00}};
  for (const Row& r : rows) {
    const host::Property* p = toHost(flags->findProperty(r.name));
    ASSERT_NE(p, nullptr) << r.name;
    EXPECT_EQ(host::isBoolProperty(p), r.isBool) << r.name;
    EXPECT_EQ(host::offsetOf(p) + host::boolByteOffset(p), r.byte) << r.name;
    // A non-bool property reports mask 0.
    EXPECT_EQ(host::boolFieldMask(p), r.mask) << r.name;
  }
}

// Native code shaped for DamagePart's block: it reads the float Damage at 0 and sets the bool
// ReturnValue at 144 when the damage is positive.
void markIfDamaged(se::Object*, void* params) {
  auto* block = static_cast<unsigned char*>(params);
  float damage;
  std::memcpy(&damage, block, 4);
  block[144] = damage > 0 ? 1 : 0;
}

TEST_F(EngineReflection, FunctionGivesItsParametersBlockSizeReturnValueAndCode) {
  se::Struct* hit = se::declareStruct({.package = package, .name = "Hit", .size = 136});
  // DamagePart gives every offset and the block size itself; HitResult takes its 136-byte size
  // from Hit.
  se::Class* owner = declare({.package = package, .name = "Owner", .super = base,
                              .functions = {{.name = "DamagePart", .native = &markIfDamaged, .parmsSize = 152,
                                             .params = {{.name = "Damage", .kind = PropertyKind::Float, .offset = 0},
                                                        {.name = "HitResult", .kind = PropertyKind::Struct, .offset = 8, .type = hit},
                                                        {.name = "ReturnValue", .kind = PropertyKind::Bool, .offset = 144}}},
                                            // Laid out by the engine: natural alignment, block rounded up.
                                            {.name = "Bounds",
                                             .params = {{.name = "Component", .kind = PropertyKind::Object},
                                                        {.name = "Origin", .kind = PropertyKind::Struct, .elementSize = 12, .type = hit},
                                                        {.name = "Radius", .kind = PropertyKind::Float},
                                                        {.name = "Big", .kind = PropertyKind::Byte, .arrayDim = 3}}},
                                            {.name = "Huge", .parmsSize = 520}}});
  se::Function* damageFn = owner->findFunction("DamagePart");
  host::Function* damage = toHost(damageFn);
  ASSERT_NE(damage, nullptr);
  EXPECT_EQ(own(damage), (std::vector<Seen>{{"Damage", 0, 4, 1}, {"HitResult", 8, 136, 1}, {"ReturnValue", 144, 1, 1}}));
  // The declared parmsSize is kept as given.
  EXPECT_EQ(host::parmsSize(damage), 152);
  EXPECT_EQ(host::nativeCodeAddress(damage), reinterpret_cast<const void*>(&markIfDamaged));
  ASSERT_NE(damageFn->returnValue, nullptr);
  EXPECT_EQ(damageFn->returnValue->offset, 144);
  // ReturnValue is both the function's returnValue and flagged as the return parameter, and Damage
  // carries CPF_Parm.
  EXPECT_NE(damageFn->returnValue->flags & se::CPF_ReturnParm, 0u);
  EXPECT_NE(damageFn->findProperty("Damage")->flags & se::CPF_Parm, 0u);

  se::Function* boundsFn = owner->findFunction("Bounds");
  host::Function* bounds = toHost(boundsFn);
  // Bounds is laid out by the engine: the 8-byte Component at 0, Origin at 8 with its declared
  // element size of 12 instead of Hit's 136, Radius at 20, and Big's three bytes at 24 to 27.
  EXPECT_EQ(own(bounds), (std::vector<Seen>{{"Component", 0, 8, 1}, {"Origin", 8, 12, 1}, {"Radius", 20, 4, 1}, {"Big", 24, 1, 3}}));
  // The block ends at 27 and is rounded up to 32.
  EXPECT_EQ(host::parmsSize(bounds), 32);
  // Without a ReturnValue parameter there is no return value.
  EXPECT_EQ(boundsFn->returnValue, nullptr);
  // A function without parameters keeps its declared 520-byte block, and with no native code its
  // address is null.
  EXPECT_EQ(host::parmsSize(toHost(owner->findFunction("Huge"))), 520);
  EXPECT_EQ(host::nativeCodeAddress(toHost(owner->findFunction("Huge"))), nullptr);
}

TEST_F(EngineReflection, ForEachFunctionListsOnlyTheClassesOwn) {
  se::Class* derived = declare({.package = package, .name = "Kid", .super = base,
                                .functions = {{.name = "Second"}, {.name = "First"}}});
  std::vector<std::string> names;
  // Lists only Kid's own functions, in declaration order.
  host::forEachFunction(toHost(derived), [&](host::Function* f) { names.push_back(host::objectNameText(f)); });
  EXPECT_EQ(names, (std::vector<std::string>{"Second", "First"}));
  // Looking through the chain is the caller's walk; the engine's own lookup does it too.
  EXPECT_EQ(derived->findFunction("BaseOnly"), base->findFunction("BaseOnly"));
  // A function's outer is the class that declares it.
  EXPECT_EQ(toSim(host::outerOf(toHost(derived->findFunction("First")))), derived);
}

// Inconsistent declarations are refused with a reason instead of giving a class whose objects
// would be written outside their memory.
TEST_F(EngineReflection, InconsistentDeclarationsAreRefusedWithAReason) {
  se::Struct* row = se::declareStruct({.package = package, .name = "Row", .size = 16});
  struct Case {
    const char* what;
    se::ClassDecl decl;
    const char* reason;
  };
  // Each case breaks one rule. The object header takes the first 40 bytes and Base the first 64, a
  // bool must name a bit, names compare without regard to case, and a struct property needs its
  // struct.
  std::vector<Case> cases = {
      {"path taken", {.name = "Base"}, "the path is taken"},
      {"property past the end", {.name = "A", .size = 100, .properties = {{.name = "P", .offset = 98}}}, "lies outside the 100-byte class"},
      {"property over the header", {.name = "B", .properties = {{.name = "P", .offset = 12}}}, "lies over the first 40 bytes"},
      {"property over the super", {.name = "C", .super = base, .properties = {{.name = "P", .offset = 60}}}, "lies over the first 64 bytes"},
      {"size below the super", {.name = "D", .super = base, .size = 48}, "below its super's 64"},
      {"bool without a bit", {.name = "E", .properties = {{.name = "P", .kind = PropertyKind::Bool, .fieldMask = 0}}}, "names no bit"},
      {"name repeated", {.name = "F", .properties = {{.name = "P"}, {.name = "p"}}}, "declared twice"},
      {"struct without struct", {.name = "G", .properties = {{.name = "P", .kind = PropertyKind::Struct}}}, "without its struct"},
      {"parameter past the block", {.name = "H", .functions = {{.name = "Fn", .parmsSize = 8, .params = {{.name = "X", .offset = 6}}}}}, "lies outside the 8-byte parameter block"},
      {"function repeated", {.name = "I", .functions = {{.name = "Fn"}, {.name = "Fn"}}}, "declared twice"},
      {"struct as super", {.name = "J", .super = reinterpret_cast<const se::Class*>(row)}, "not an ordinary class"},
  };
  for (Case& c : cases) {
    // The package is filled in here, so the cases name only what they break.
    c.decl.package = package;
    std::string why;
    EXPECT_EQ(se::declareClass(c.decl, &why), nullptr) << c.what;
    // The reason text must name the broken rule.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  std::string why;
  // A class given as a struct's super is refused.
  EXPECT_EQ(se::declareStruct({.package = package, .name = "Bad", .super = reinterpret_cast<const se::Struct*>(base)}, &why), nullptr);
  EXPECT_NE(why.find("not a struct"), std::string::npos) << why;
}

// A test that needs a variant of a class at the same path moves the original aside first.
TEST_F(EngineReflection, VariantCanTakeTheOriginalsPathAfterARename) {
  std::string path = package + ".Base";
  // Renaming moves Base to a new path inside the same package and frees its old one.
  ASSERT_TRUE(se::renameObject(base, "Base_Original"));
  // The variant gets 72 bytes, which tells it apart from Base's 64.
  se::Class* variant = declare({.package = package, .name = "Base", .size = 72});
  EXPECT_EQ(toSim(host::findObject(path)), variant);
  EXPECT_EQ(host::propertiesSize(host::asClass(host::findObject(path))), 72);
  EXPECT_EQ(toSim(host::findObject(package + ".Base_Original")), base);
  EXPECT_FALSE(se::renameObject(base, "Base")) << "the path is taken by the variant now";
}

} // namespace
} // namespace enginetest
