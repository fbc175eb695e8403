#include "hook/hook.h"

#include "hook/code_memory.h"
#include "hook/trampoline.h"
#include "mod/host/os.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace rubble::hook {

namespace {

struct Hook {
  std::uintptr_t target = 0;
  std::uintptr_t detour = 0;
  CodeSlot slot;
  Trampoline trampoline;
  std::array<std::uint8_t, kPatchSize> originalBytes{};
  std::array<std::uint8_t, kPatchSize> patchBytes{};
  bool enabled = false;
};

struct Registry {
  std::mutex mutex;
  bool initialized = false;
  std::vector<Hook> hooks;
  CodeMemory memory;
};

Registry& registry();

// The registry is held across fork, so the child gets it whole (not halfway through a patch) and
// unlocked, whichever thread was using it.
void lockForFork() { registry().mutex.lock(); }
void unlockAfterFork() { registry().mutex.unlock(); }

// Never destroyed: code pages stay mapped for the life of the process, since threads still
// running at exit may be on their way through a trampoline.
Registry& makeRegistry() {
  Registry* instance = new Registry;
  host::atFork(lockForFork, unlockAfterFork, unlockAfterFork);
  return *instance;
}

Registry& registry() {
  static Registry& instance = makeRegistry();
  return instance;
}

Hook* findHook(Registry& r, std::uintptr_t target) {
  auto it = std::find_if(r.hooks.begin(), r.hooks.end(), [&](const Hook& h) { return h.target == target; });
  return it == r.hooks.end() ? nullptr : &*it;
}

// How many bytes from `address` on are mapped with all of `access`, looking no further than
// `limit` bytes.
std::size_t mappedLength(std::uintptr_t address, std::size_t limit, unsigned access) {
  std::size_t length = 0;
  while (length < limit) {
    host::MemoryRegion region;
    if (!host::findMemoryRegion(address + length, region) || (region.access & access) != access)
      break;
    length = region.end - address;
  }
  return std::min(length, limit);
}

// The trampoline and the relay, as they go into the slot; the rest stays int3.
std::array<std::uint8_t, kSlotSize> slotImage(const Trampoline& trampoline, std::uintptr_t detour) {
  std::array<std::uint8_t, kSlotSize> image;
  image.fill(0xCC);
  std::memcpy(image.data(), trampoline.code.data(), trampoline.size);
  const std::uint8_t relay[6] = {0xFF, 0x25, 0, 0, 0, 0}; // jmp [rip+0]; then the detour's address
  std::memcpy(image.data() + kRelayOffset, relay, sizeof relay);
  std::memcpy(image.data() + kRelayOffset + sizeof relay, &detour, sizeof detour);
  return image;
}

Status prepareHook(Registry& r, std::uintptr_t target, std::uintptr_t detour, Hook& hook) {
  std::array<std::uint8_t, kMaxPatchedSize> code{};
  std::size_t readable = mappedLength(target, code.size(), host::kPageRead);
  readCode(target, std::span(code.data(), readable));

  hook.target = target;
  hook.detour = detour;
  hook.slot = r.memory.acquire(target);
  if (hook.slot.address == 0)
    return MH_ERROR_MEMORY_ALLOC;
  std::uintptr_t relay = hook.slot.address + kRelayOffset;
  std::int64_t rel = static_cast<std::int64_t>(relay - (target + kPatchSize));
  if (rel < INT32_MIN || rel > INT32_MAX)
    return MH_ERROR_MEMORY_ALLOC;
  TrampolineResult built = buildTrampoline(std::span(code.data(), readable), target, hook.slot.address, hook.trampoline);
  if (built != TrampolineResult::Ok)
    return MH_ERROR_UNSUPPORTED_FUNCTION;
  std::array<std::uint8_t, kSlotSize> image = slotImage(hook.trampoline, detour);
  if (!writeCode(hook.slot.address, image))
    return MH_ERROR_MEMORY_PROTECT;

  std::memcpy(hook.originalBytes.data(), code.data(), kPatchSize);
  std::int32_t rel32 = static_cast<std::int32_t>(rel);
  hook.patchBytes[0] = 0xE9;
  std::memcpy(hook.patchBytes.data() + 1, &rel32, sizeof rel32);
  return MH_OK;
}

// Moves a stopped thread that sits on one of the replaced instructions to the same point of the
// other copy. Only instruction starts are moved, and never a thread at the very first byte of
// either copy: one at the target's entry takes whichever code is there when it resumes, and one
// at the trampoline's entry has already been through the detour - sent to the target's entry,
// it would meet the detour again once the hook is re-enabled. It stays in the trampoline, whose
// bytes outlive the hook. A thread about to take the relay is sent on to the detour it was
// going to: the relay is rewritten as soon as its slot serves another hook.
void moveThreads(const Hook& hook, bool enabling) {
  const std::uintptr_t relay = hook.slot.address + kRelayOffset;
  for (host::SuspendedThread& thread : host::suspendedThreads()) {
    std::uintptr_t ip = thread.instructionPointer;
    if (enabling && ip > hook.target && ip < hook.target + hook.trampoline.patchedSize) {
      int offset = hook.trampoline.trampolineOffsetFor(ip - hook.target);
      if (offset >= 0)
        thread.instructionPointer = hook.slot.address + static_cast<std::uintptr_t>(offset);
    } else if (!enabling && ip == relay) {
      thread.instructionPointer = hook.detour;
    } else if (!enabling && ip > hook.slot.address && ip < hook.slot.address + hook.trampoline.size) {
      int offset = hook.trampoline.originalOffsetFor(ip - hook.slot.address);
      if (offset >= 0)
        thread.instructionPointer = hook.target + static_cast<std::uintptr_t>(offset);
    }
  }
}

// Patches or restores the given hooks with every other thread stopped. Nothing in between
// allocates: a stopped thread may hold the allocator's lock.
Status setEnabled(const std::vector<Hook*>& hooks, bool enable) {
  if (hooks.empty())
    return MH_OK;
  if (!host::suspendOtherThreads())
    return MH_ERROR_THREADS_NOT_STOPPED;
  Status status = MH_OK;
  for (Hook* hook : hooks) {
    const auto& bytes = enable ? hook->patchBytes : hook->originalBytes;
    if (!writeCode(hook->target, bytes)) {
      status = MH_ERROR_MEMORY_PROTECT;
      break;
    }
    hook->enabled = enable;
    moveThreads(*hook, enable);
  }
  host::resumeSuspendedThreads();
  return status;
}

// The hooks an enable / disable call acts on, or the error that stops it.
Status selectHooks(Registry& r, void* target, bool enable, std::vector<Hook*>& out) {
  if (!r.initialized)
    return MH_ERROR_NOT_INITIALIZED;
  if (target == kAllHooks) {
    for (Hook& hook : r.hooks)
      if (hook.enabled != enable)
        out.push_back(&hook);
    return MH_OK;
  }
  Hook* hook = findHook(r, reinterpret_cast<std::uintptr_t>(target));
  if (hook == nullptr)
    return MH_ERROR_NOT_CREATED;
  if (hook->enabled == enable)
    return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
  out.push_back(hook);
  return MH_OK;
}

Status switchHooks(void* target, bool enable) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<Hook*> selected;
  Status status = selectHooks(r, target, enable, selected);
  return status != MH_OK ? status : setEnabled(selected, enable);
}

} // namespace

Status initialize() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.initialized)
    return MH_ERROR_ALREADY_INITIALIZED;
  r.initialized = true;
  return MH_OK;
}

Status uninitialize() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.initialized)
    return MH_ERROR_NOT_INITIALIZED;
  std::vector<Hook*> enabled;
  (void)selectHooks(r, kAllHooks, false, enabled);
  if (Status status = setEnabled(enabled, false); status != MH_OK)
    return status;
  // The slots are given back, not unmapped: a thread resumed a moment ago may still be on its
  // way through a trampoline or relay, and the next initialisation reuses the pages.
  for (const Hook& hook : r.hooks)
    r.memory.release(hook.slot);
  r.hooks.clear();
  r.initialized = false;
  return MH_OK;
}

Status createHook(void* target, void* detour, void** original) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.initialized)
    return MH_ERROR_NOT_INITIALIZED;
  const auto targetAddress = reinterpret_cast<std::uintptr_t>(target);
  const auto detourAddress = reinterpret_cast<std::uintptr_t>(detour);
  if (findHook(r, targetAddress) != nullptr)
    return MH_ERROR_ALREADY_CREATED;
  if (target == nullptr || detour == nullptr ||
      mappedLength(targetAddress, kPatchSize, host::kPageRead | host::kPageExecute) < kPatchSize ||
      mappedLength(detourAddress, 1, host::kPageExecute) < 1)
    return MH_ERROR_NOT_EXECUTABLE;

  Hook hook;
  Status status = prepareHook(r, targetAddress, detourAddress, hook);
  if (status != MH_OK) {
    r.memory.release(hook.slot);
    return status;
  }
  r.hooks.push_back(hook);
  if (original != nullptr)
    *original = reinterpret_cast<void*>(hook.slot.address);
  return MH_OK;
}

Status enableHook(void* target) {
  return switchHooks(target, true);
}

Status disableHook(void* target) {
  return switchHooks(target, false);
}

Status removeHook(void* target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.initialized)
    return MH_ERROR_NOT_INITIALIZED;
  Hook* hook = findHook(r, reinterpret_cast<std::uintptr_t>(target));
  if (hook == nullptr)
    return MH_ERROR_NOT_CREATED;
  if (hook->enabled) {
    if (Status status = setEnabled({hook}, false); status != MH_OK)
      return status;
  }
  r.memory.release(hook->slot);
  r.hooks.erase(r.hooks.begin() + (hook - r.hooks.data()));
  return MH_OK;
}

const char* statusText(Status status) {
  switch (status) {
  case MH_UNKNOWN: return "MH_UNKNOWN";
  case MH_OK: return "MH_OK";
  case MH_ERROR_ALREADY_INITIALIZED: return "MH_ERROR_ALREADY_INITIALIZED";
  case MH_ERROR_NOT_INITIALIZED: return "MH_ERROR_NOT_INITIALIZED";
  case MH_ERROR_ALREADY_CREATED: return "MH_ERROR_ALREADY_CREATED";
  case MH_ERROR_NOT_CREATED: return "MH_ERROR_NOT_CREATED";
  case MH_ERROR_ENABLED: return "MH_ERROR_ENABLED";
  case MH_ERROR_DISABLED: return "MH_ERROR_DISABLED";
  case MH_ERROR_NOT_EXECUTABLE: return "MH_ERROR_NOT_EXECUTABLE";
  case MH_ERROR_UNSUPPORTED_FUNCTION: return "MH_ERROR_UNSUPPORTED_FUNCTION";
  case MH_ERROR_MEMORY_ALLOC: return "MH_ERROR_MEMORY_ALLOC";
  case MH_ERROR_MEMORY_PROTECT: return "MH_ERROR_MEMORY_PROTECT";
  case MH_ERROR_THREADS_NOT_STOPPED: return "MH_ERROR_THREADS_NOT_STOPPED";
  }
  return "MH_UNKNOWN";
}

} // namespace rubble::hook
