#include "game/code_verification.h"

#include "core/log.h"

#include <cstdio>
#include <cstring>

namespace rubble::game {

namespace {

// A vtable entry or native function is taken as the game's own code only when a full function
// prologue's worth of it lies in the executable's code sections.
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kCallBytes = 5; // E8 / E9 + 32-bit displacement
constexpr std::size_t kLogBuffer = 300;

const std::uint8_t* offsetBy(const std::uint8_t* base, std::uint32_t offset) {
  // Computed on the integer so that an offset running off the end of the address space cannot be
  // undefined; whatever comes out is checked against the code ranges before it is read.
  return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

std::size_t at(CodeAnchor a) { return static_cast<std::size_t>(a); }
std::size_t at(CodeGroup g) { return static_cast<std::size_t>(g); }

// The anchor, or null with the reason in `reason`.
const std::uint8_t* resolveVirtual(const AnchorDef& def, const CodeInputs& inputs, const CodeRanges& ranges,
                                   std::string& reason) {
  const void* vtable = inputs.classVtables[static_cast<std::size_t>(def.cls)];
  if (vtable == nullptr) {
    reason = "its class is missing";
    return nullptr;
  }
  const std::size_t slot = static_cast<std::size_t>(def.slot);
  if (!ranges.inImage(vtable, sizeof(void*) * (slot + 1))) {
    reason = "the class vtable is not inside the game executable";
    return nullptr;
  }
  const std::uint8_t* entry = nullptr;
  std::memcpy(&entry, static_cast<const std::uint8_t*>(vtable) + sizeof(void*) * slot, sizeof entry);
  if (!ranges.inCode(entry, kEntryBytes)) {
    reason = "the vtable entry does not point into the game's code";
    return nullptr;
  }
  return entry;
}

const std::uint8_t* resolveNative(const AnchorDef& def, const CodeInputs& inputs, const CodeRanges& ranges,
                                  std::string& reason) {
  const void* native =
      def.native == CodeNative::DamagePart ? inputs.damagePartNative : inputs.destroyAllNative;
  if (native == nullptr) {
    reason = "the UFunction is missing";
    return nullptr;
  }
  if (!ranges.inCode(native, kEntryBytes)) {
    reason = "the UFunction does not run the game's own code (another mod may hook it)";
    return nullptr;
  }
  return static_cast<const std::uint8_t*>(native);
}

const std::uint8_t* resolveCall(const AnchorDef& def, const CodeCheckResults& results, const CodeRanges& ranges,
                                std::string& reason) {
  const char* baseName = anchorName(def.base);
  const std::uint8_t* base = results.anchor(def.base);
  if (base == nullptr) {
    reason = std::string("its caller ") + baseName + " was not found";
    return nullptr;
  }
  const std::uint8_t* target = callTarget(ranges, offsetBy(base, def.offset));
  if (target == nullptr)
    reason = std::string("no call at its call site in ") + baseName;
  return target;
}

void resolveAnchors(const CodeInputs& inputs, const CodeRanges& ranges, CodeCheckResults& results) {
  for (std::size_t i = 0; i < anchorDefs().size(); ++i) {
    const AnchorDef& def = anchorDefs()[i];
    std::string& reason = results.anchorReasons[i];
    switch (def.kind) {
    case AnchorKind::Virtual: results.anchors[i] = resolveVirtual(def, inputs, ranges, reason); break;
    case AnchorKind::Native: results.anchors[i] = resolveNative(def, inputs, ranges, reason); break;
    case AnchorKind::Call: results.anchors[i] = resolveCall(def, results, ranges, reason); break;
    }
  }
}

// Only the first failure of a group is kept: it is the one closest to the cause, and later ones
// usually follow from it.
void failGroup(CodeCheckResults& results, CodeGroup group, std::string message) {
  if (!results.verified[at(group)])
    return;
  results.verified[at(group)] = false;
  results.reasons[at(group)] = std::move(message);
}

// Empty when the stretch matches, otherwise the failure text.
std::string runByteCheck(const ByteCheck& check, const CodeCheckResults& results, const CodeRanges& ranges) {
  const std::uint8_t* anchor = results.anchor(check.anchor);
  if (anchor == nullptr)
    return std::string(check.name) + " not found (" + results.anchorReasons[at(check.anchor)] + ")";
  const std::uint8_t* stretch = offsetBy(anchor, check.offset);
  // An empty stretch reads nothing, so it cannot lie outside the code.
  if (check.length != 0 && !ranges.inCode(stretch, check.length))
    return std::string(check.name) + " lies outside the game's code";
  if (!matchesPattern(stretch, check.length, check.expected))
    return std::string(check.name) + " differs from the analysed game build";
  return {};
}

void runByteChecks(std::span<const ByteCheck> checks, const CodeRanges& ranges, CodeCheckResults& results) {
  for (const ByteCheck& check : checks) {
    std::string failure = runByteCheck(check, results, ranges);
    if (failure.empty())
      ++results.passed;
    else
      failGroup(results, check.group, std::move(failure));
  }
}

// A real call to a found anchor: a call site that no longer calls and an anchor that was not found
// are both null, and must not pass as equal.
bool stillCalls(const CallCheck& check, const CodeRanges& ranges, const CodeCheckResults& results) {
  const std::uint8_t* caller = results.anchor(check.caller);
  const std::uint8_t* callee = results.anchor(check.callee);
  return caller != nullptr && callee != nullptr && callTarget(ranges, offsetBy(caller, check.offset)) == callee;
}

void runCallChecks(const CodeRanges& ranges, CodeCheckResults& results) {
  for (const CallCheck& check : callChecks()) {
    if (stillCalls(check, ranges, results))
      continue;
    failGroup(results, check.group, std::string(anchorName(check.caller)) + " no longer calls " +
                                        anchorName(check.callee));
  }
}

void logGroups(const CodeCheckResults& results) {
  char line[kLogBuffer];
  for (int g = 0; g < kCodeGroupCount; ++g) {
    const char* name = codeGroupInfo(static_cast<CodeGroup>(g)).logName;
    const auto i = static_cast<std::size_t>(g);
    if (results.verified[i]) {
      std::snprintf(line, sizeof line, "code group '%s': verified", name);
      log(1, std::string_view(line));
    } else {
      std::snprintf(line, sizeof line, "code group '%s': NOT verified - %s", name, results.reasons[i].c_str());
      log(0, std::string_view(line));
    }
  }
}

} // namespace

const std::uint8_t* callTarget(const CodeRanges& ranges, const std::uint8_t* site) {
  if (!ranges.inCode(site, kCallBytes) || (site[0] != 0xE8 && site[0] != 0xE9))
    return nullptr;
  std::int32_t displacement = 0;
  std::memcpy(&displacement, site + 1, sizeof displacement);
  const auto target = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(site) + kCallBytes +
                                                            static_cast<std::uintptr_t>(std::intptr_t{displacement}));
  return ranges.inCode(target, 1) ? target : nullptr;
}

void verifyGameCode(const CodeInputs& inputs, const CodeRanges& ranges, std::span<const ByteCheck> checks,
                    CodeCheckResults& results) {
  results = CodeCheckResults{};
  results.total = static_cast<int>(checks.size());
  resolveAnchors(inputs, ranges, results);
  runByteChecks(checks, ranges, results);
  runCallChecks(ranges, results);
  logGroups(results);
}

void verifyGameCode(const CodeInputs& inputs, CodeCheckResults& results) {
  verifyGameCode(inputs, gameCodeRanges(), byteChecks(), results);
}

const void* breakApartAddress(const CodeCheckResults& results) {
  return results.groupVerified(CodeGroup::Core) ? results.anchor(CodeAnchor::BreakApart) : nullptr;
}

ExpectedVtableEntries expectedVtableEntries(const CodeCheckResults& results) {
  return {results.anchor(CodeAnchor::BldTakeDamage), results.anchor(CodeAnchor::BldBeginPlay),
          results.anchor(CodeAnchor::PropTakeDamage), results.anchor(CodeAnchor::PropBeginPlay)};
}

std::array<CodeGroupEntry, kCodeGroupCount> codeGroupList(const CodeCheckResults& results) {
  std::array<CodeGroupEntry, kCodeGroupCount> list;
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].title = codeGroupInfo(static_cast<CodeGroup>(i)).menuTitle;
    list[i].verified = results.verified[i];
    list[i].status = results.verified[i] ? "verified against this game build" : results.reasons[i];
  }
  return list;
}

} // namespace rubble::game
