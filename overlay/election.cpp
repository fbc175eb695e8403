// Which module of the family hosts the overlay: the election under the process's named mutex,
// joining a sibling's overlay through its exported table, installing the present hooks, and the
// watch on the host that takes over when it stops.

#include "overlay/build_identity.h"
#include "overlay/mod_switching.h"
#include "overlay/joined_page.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/page_registry.h"
#include "overlay/present_hook.h"

#include "hook/hook.h"
#include "mod/host/graphics.h"
#include "mod/host/os.h"
#include "mod/host/window.h"

#include <algorithm>
#include <array>
#include <string>

namespace rubble::overlay {

namespace {

// After 5 seconds without the mutex, the election runs anyway, without holding it.
constexpr unsigned kElectionWaitMs = 5000;
// A joined module asks its host at most every 2 seconds whether it still hosts.
constexpr double kHostCheckSeconds = 2.0;
// stopHosting waits at most half a second for detours still drawing.
constexpr double kStopWaitSeconds = 0.5;
constexpr std::size_t kMaxModules = 1024;

using GetApiFn = const OverlayApi* (*)();

// Appends the decimal process id to the prefix, e.g. process 1234 gives prefix + "1234". Names
// built this way are shared only by modules of the same process.
std::u16string withProcessId(std::u16string_view prefix) {
  return std::u16string(prefix) + host::utf8ToUtf16(std::to_string(host::currentProcessId()));
}

// A sibling's table of `version` whose module hosts now, built with the same Dear ImGui as this one.
const OverlayApi* findSiblingApi(const char* exportName, std::uint32_t version) {
  // This module is found by the address of its own code and skipped, so it never finds and joins
  // its own table.
  const host::ModuleHandle self = host::moduleOf(reinterpret_cast<const void*>(&findSiblingApi));
  std::array<host::ModuleHandle, kMaxModules> modules{};
  // listModules may report more modules than the array holds; only the first 1024 are examined.
  const std::size_t count = std::min(host::listModules(modules), kMaxModules);
  for (std::size_t i = 0; i < count; ++i) {
    if (modules[i] == nullptr || modules[i] == self)
      continue;
    auto getApi = reinterpret_cast<GetApiFn>(host::findExport(modules[i], exportName));
    if (getApi == nullptr)
      continue;
    const OverlayApi* api = getApi();
    if (api == nullptr)
      continue;
    // This acquire load pairs with fill's release store: once the magic is seen, the entries
    // written before it are visible.
    const std::uint32_t magic = std::atomic_ref<const std::uint32_t>(api->magic).load(std::memory_order_acquire);
    // A size of 71 or less is too short to hold ListOtherPages, which ends at 72. The version must
    // match the export asked for, and the module must host right now; a joined sibling is skipped.
    if (api->size <= 71 || api->version != version || api->IsHosting == nullptr || api->IsHosting() == 0)
      continue;
    if (magic == overlayMagic())
      return api;
    // A hosting table with another magic is logged and the search goes on, so a later module with
    // the right magic can still be joined.
    overlayLog(1, "in-game overlay: another Korvex mod runs an overlay built with a different Dear ImGui - not joining it");
  }
  return nullptr;
}

// The code behind Present and ResizeBuffers, read from a throw-away swap chain's interface table.
bool probeSwapChainCode(void*& present, void*& resizeBuffers) {
  const std::u16string className = withProcessId(u"KorvexOverlayProbe");
  const bool registered = host::registerPlainWindowClass(className);
  const host::WindowHandle window = host::createPlainWindow(className, 64, 64);
  host::ProbeDevice probe;
  // A hardware device is tried first, then the Warp software driver. Either one gives the same
  // code addresses.
  if (window != nullptr &&
      (host::createProbeDevice(window, host::DriverType::Hardware, probe) ||
       host::createProbeDevice(window, host::DriverType::Warp, probe))) {
    present = host::presentEntry(probe.swapChain);
    resizeBuffers = host::resizeBuffersEntry(probe.swapChain);
  }
  // The probe is released whatever happened. Only the two code addresses are kept, so nothing of
  // the device is needed afterwards.
  host::releaseProbeDevice(probe);
  if (window != nullptr)
    host::destroyWindow(window);
  if (registered)
    host::unregisterWindowClass(className);
  // Succeeds only when both entries were found.
  return present != nullptr && resizeBuffers != nullptr;
}

bool installPresentHooks(Overlay& o) {
  void* present = nullptr;
  void* resizeBuffers = nullptr;
  if (!probeSwapChainCode(present, resizeBuffers)) {
    overlayLog(0, "in-game overlay: could not create a probe DirectX 11 device - use the mods' tabs in the UE4SS window");
    return false;
  }
  // An initialization that was already done counts as success, so a second attempt after a failed
  // one can still go on.
  const hook::Status init = hook::initialize();
  if (init != hook::MH_OK && init != hook::MH_ERROR_ALREADY_INITIALIZED)
    return false;
  host::PresentFn presentTrampoline = nullptr;
  host::ResizeBuffersFn resizeTrampoline = nullptr;
  if (hook::createHook(reinterpret_cast<host::PresentFn>(present), &presentDetour, &presentTrampoline) != hook::MH_OK)
    return false;
  if (hook::createHook(reinterpret_cast<host::ResizeBuffersFn>(resizeBuffers), &resizeBuffersDetour,
                       &resizeTrampoline) != hook::MH_OK) {
    (void)hook::removeHook(present);
    return false;
  }
  // The detours call through these from the moment the first hook is enabled.
  o.presentTrampoline.store(presentTrampoline);
  o.resizeTrampoline.store(resizeTrampoline);
  // If either hook fails to enable, both are removed. hooksInstalled stays false, so the next
  // hostOverlay tries the whole install again.
  if (hook::enableHook(present) != hook::MH_OK || hook::enableHook(resizeBuffers) != hook::MH_OK) {
    (void)hook::removeHook(present);
    (void)hook::removeHook(resizeBuffers);
    return false;
  }
  o.presentTarget = present;
  o.resizeTarget = resizeBuffers;
  // Once set, later elections reuse the installed hooks instead of probing again.
  o.hooksInstalled = true;
  return true;
}

// Joins a sibling that hosts with a table of `version`: registers this module's page there.
bool joinHost(Overlay& o, std::uint32_t version) {
  // Version 1 pairs the V1 export with the V1 descriptor; version 2 pairs the V2 export with the
  // V2 descriptor.
  const bool older = version == 1;
  const OverlayApi* api = findSiblingApi(older ? "KorvexOverlay_GetApiV1" : "KorvexOverlay_GetApiV2", version);
  if (api == nullptr || api->RegisterPage == nullptr)
    return false;
  if (older)
    fillJoinedDescV1(o);
  else
    fillJoinedDescV2(o);
  const int handle = api->RegisterPage(older ? static_cast<const void*>(&o.joinedDescV1) : &o.joinedDescV2);
  // On refusal nothing is stored, so the state, host pointers and handle keep whatever they held
  // before.
  if (handle <= 0)
    return false;
  (older ? o.hostApiV1 : o.hostApiV2).store(api);
  o.hostHandle.store(handle);
  o.state.store(older ? OverlayState::JoinedOlder : OverlayState::Joined);
  overlayLog(1, older ? "in-game overlay: joined the overlay of an OLDER Korvex mod build - this mod's options open in "
                        "their own window (install the matching versions of all Korvex mods to get the universal menu)"
                      : "in-game overlay: joined the overlay of another Korvex mod (one universal Korvex menu)");
  return true;
}

bool hostOverlay(Overlay& o) {
  if (!o.hooksInstalled && !installPresentHooks(o))
    return false;
  o.overlayEnabled.store(true);
  // The state becomes Hosting even when the own page gets no handle; only the return value reports
  // that.
  const int handle = registerPage(o, PageKind::Own, &o.config);
  o.ownHandle.store(handle);
  o.state.store(OverlayState::Hosting);
  overlayLog(1, "in-game overlay: DirectX 11 present hook installed (this mod hosts the universal Korvex menu)");
  return handle > 0;
}

bool electLocked(Overlay& o) {
  // Joining a version-2 host comes first, then a version-1 host, and hosting only when neither
  // exists. A build whose newest version is 1 never looks for a V2 host.
  if (newestApiVersion() >= 2 && joinHost(o, 2))
    return true;
  if (joinHost(o, 1))
    return true;
  return hostOverlay(o);
}

// Siblings starting at the same moment take turns: the second sees the first as host and joins.
bool runElection(Overlay& o) {
  host::NamedMutex* mutex = host::openNamedMutex(withProcessId(u"Local\\KorvexOverlayElection-"));
  // On a timeout or a missing mutex, owned is false. The election still runs, and only a mutex
  // that was owned is released.
  const bool owned = mutex != nullptr && host::waitForNamedMutex(mutex, kElectionWaitMs) == host::MutexWait::Owned;
  const bool result = electLocked(o);
  if (owned)
    host::releaseNamedMutex(mutex);
  host::closeNamedMutex(mutex);
  return result;
}

void forgetHost(Overlay& o) {
  o.hostApiV2.store(nullptr);
  o.hostApiV1.store(nullptr);
  o.hostHandle.store(0);
}

// When both pointers are set, the V2 table is used.
const OverlayApi* keptHostApi(const Overlay& o) {
  const OverlayApi* api = o.hostApiV2.load();
  return api != nullptr ? api : o.hostApiV1.load();
}

void stopHosting(Overlay& o) {
  // Disabling and marking Off first makes the detours and the API table stop taking new work
  // before the pages are cleared.
  o.overlayEnabled.store(false);
  o.state.store(OverlayState::Off);
  clearAllSlots(o);
  o.menuVisible.store(false);
  o.currentPage.store(-1);
  o.ownHandle.store(0);
  // A detour that saw the overlay enabled may still be drawing: nothing is freed under it.
  const double start = now();
  while (o.inFlightPresents.load() > 0 && now() - start < kStopWaitSeconds)
    host::sleepMs(1);
  // If a detour is still drawing after the wait, release is skipped. The overlay stays Off, and
  // the DirectX 12 and rejected swap chain marks keep their values.
  if (o.inFlightPresents.load() > 0)
    return;
  releaseOverlay(true);
  o.directX12.store(false);
  o.rejectedSwapChain.store(nullptr);
}

} // namespace

bool startOverlay(const OwnPageConfig& config) {
  // The module is pinned so the exported table and the installed detours stay mapped.
  host::pinModule(reinterpret_cast<const void*>(&startOverlay));
  Overlay& o = overlay();
  // Any state other than Off reports success without a new election.
  if (o.state.load() != OverlayState::Off)
    return true;
  // Kept for the life of the process: joined forwarders and the log read it from other threads.
  if (!o.logUsable.load()) {
    o.config = config;
    o.logUsable.store(true);
  }
  // This delays the first check of a joined host until 2 seconds after start.
  o.lastHostCheck.store(now());
  return runElection(o);
}

void stopOverlay() {
  Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Joined:
  case OverlayState::JoinedOlder:
    if (const OverlayApi* api = keptHostApi(o); api != nullptr && api->UnregisterPage != nullptr)
      api->UnregisterPage(o.hostHandle.load());
    forgetHost(o);
    o.state.store(OverlayState::Off);
    return;
  case OverlayState::Hosting:
    stopHosting(o);
    return;
  case OverlayState::Off:
    return;
  }
}

void overlayTick() {
  Overlay& o = overlay();
  const double t = now();
  if (o.state.load() == OverlayState::Hosting)
    modSwitchingPoll(t);
  if (t - o.lastHostCheck.load() < kHostCheckSeconds)
    return;
  o.lastHostCheck.store(t);
  const OverlayState state = o.state.load();
  if (state != OverlayState::Joined && state != OverlayState::JoinedOlder)
    return;
  const OverlayApi* api = keptHostApi(o);
  // A host whose table has no IsHosting counts as stopped, and this module takes over. A missing
  // table leaves the module joined.
  if (api == nullptr || (api->IsHosting != nullptr && api->IsHosting() != 0))
    return;
  forgetHost(o);
  o.state.store(OverlayState::Off);
  overlayLog(1, "in-game overlay: the hosting Korvex mod stopped its overlay - taking over");
  // The election runs again from Off, so the first sibling to notice either joins another host or
  // becomes the host.
  runElection(o);
}

bool isOwnPageOpen() {
  const Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Hosting:
    // Reads the own page's state from this module's own registry, by the handle it got when it
    // started hosting.
    return isPageOpen(o, o.ownHandle.load());
  case OverlayState::Joined:
  case OverlayState::JoinedOlder:
    if (const OverlayApi* api = keptHostApi(o); api != nullptr && api->IsPageOpen != nullptr)
      return api->IsPageOpen(o.hostHandle.load()) != 0;
    return false;
  case OverlayState::Off:
    return false;
  }
  return false;
}

void setOwnPageOpen(bool open) {
  Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Hosting:
    setPageOpen(o, o.ownHandle.load(), open);
    return;
  case OverlayState::Joined:
  case OverlayState::JoinedOlder:
    if (const OverlayApi* api = keptHostApi(o); api != nullptr && api->SetPageOpen != nullptr)
      api->SetPageOpen(o.hostHandle.load(), open ? 1 : 0);
    return;
  case OverlayState::Off:
    return;
  }
}

bool isOverlayPresenting() {
  const Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Hosting:
    // Unlike apiIsPresenting, this does not check the time of the last Present.
    return o.overlayEnabled.load() && o.swapchainReady.load() && !o.directX12.load();
  case OverlayState::Joined:
  case OverlayState::JoinedOlder:
    if (const OverlayApi* api = keptHostApi(o); api != nullptr && api->IsPresenting != nullptr)
      return api->IsPresenting() != 0;
    return false;
  case OverlayState::Off:
    return false;
  }
  return false;
}

const char* overlayStatusText() {
  const Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Off:
    return "off";
  case OverlayState::Hosting:
    // DirectX 12 is checked first, so a game on DirectX 12 never reports that it waits for a
    // DirectX 11 window.
    if (o.directX12.load())
      return "not available (the game runs on DirectX 12)";
    return o.swapchainReady.load() ? "hosting the universal Korvex menu"
                                   : "hosting - waiting for the game's DirectX 11 window";
  case OverlayState::Joined:
    return isOverlayPresenting() ? "a page of the universal Korvex menu (hosted by another Korvex mod)"
                                 : "joined - waiting for the universal Korvex menu";
  case OverlayState::JoinedOlder:
    return isOverlayPresenting()
               ? "own window in the overlay of an OLDER Korvex mod build (update it for the universal menu)"
               : "joined an older build - waiting";
  }
  return "off";
}

int listOtherMenus(char* buffer, int capacity) {
  Overlay& o = overlay();
  switch (o.state.load()) {
  case OverlayState::Hosting:
    return listOtherPages(o, buffer, capacity, o.ownHandle.load());
  case OverlayState::Joined:
  case OverlayState::JoinedOlder:
    if (const OverlayApi* api = keptHostApi(o); api != nullptr && api->ListOtherPages != nullptr)
      return api->ListOtherPages(buffer, capacity, o.hostHandle.load());
    break;
  case OverlayState::Off:
    break;
  }
  // In every state without a list, a usable buffer gets an empty string and the count is 0.
  if (buffer != nullptr && capacity > 0)
    buffer[0] = '\0';
  return 0;
}

} // namespace rubble::overlay
