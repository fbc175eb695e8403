// The API table this module exports to its siblings, and its entries: the host's registry seen
// from another module.

#include "overlay/build_identity.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "overlay/page_registry.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace rubble::overlay {

namespace {

// Returns 1 only in the Hosting state, so a sibling that looks for a host skips a module that has
// joined another one or whose overlay is off.
int apiIsHosting() { return overlay().state.load() == OverlayState::Hosting ? 1 : 0; }

// A sibling registers only with a host that draws: never while the overlay is off or inert.
int registerThroughTable(const void* descriptor, PageKind kind, std::uint32_t minimumSize) {
  // The first four bytes of either descriptor hold its declared size. A null descriptor, or one
  // that declares less than this build's struct, is refused with 0: a V2 descriptor that declares
  // 80 bytes fails the 112-byte minimum.
  if (descriptor == nullptr || *static_cast<const std::uint32_t*>(descriptor) < minimumSize)
    return 0;
  Overlay& o = overlay();
  // Registration needs a drawing host. A disabled overlay, or a game found to run DirectX 12,
  // refuses with 0 even while the state is Hosting.
  if (o.state.load() != OverlayState::Hosting || !o.overlayEnabled.load() || o.directX12.load())
    return 0;
  // Only a positive handle counts as registered; 0 or less goes back to the sibling as a refusal.
  const int handle = registerPage(o, kind, descriptor);
  if (handle > 0) {
    // Both descriptors keep the id at the same place.
    const char* id = static_cast<const PageDescV1*>(descriptor)->id;
    char line[128];
    // The snprintf call cuts an over-long id so the line fits in 128 bytes with its terminator.
    std::snprintf(line, sizeof line, "in-game overlay: the '%s' menu of another Korvex mod joined this overlay",
                  id != nullptr ? id : "?");
    overlayLog(1, line);
  }
  return handle;
}

// The minimum size is this build's descriptor size for that version, so V1 needs 80 bytes and V2
// needs 112.
int apiRegisterV1(const void* descriptor) { return registerThroughTable(descriptor, PageKind::V1, sizeof(PageDescV1)); }
int apiRegisterV2(const void* descriptor) { return registerThroughTable(descriptor, PageKind::V2, sizeof(PageDescV2)); }
void apiUnregister(int handle) { unregisterPage(overlay(), handle); }
int apiIsPageOpen(int handle) { return isPageOpen(overlay(), handle) ? 1 : 0; }
void apiSetPageOpen(int handle, int open) { setPageOpen(overlay(), handle, open != 0); }

int apiIsPresenting() {
  const Overlay& o = overlay();
  // Besides hosting with a ready DirectX 11 swap chain, a Present must have come through within
  // the last 2 seconds. A game that stops presenting reads as not presenting.
  return o.state.load() == OverlayState::Hosting && o.overlayEnabled.load() && o.swapchainReady.load() &&
                 !o.directX12.load() && now() - o.lastPresentTime.load() < 2.0
             ? 1
             : 0;
}

int apiListOtherPages(char* buffer, int capacity, int excludeHandle) {
  return listOtherPages(overlay(), buffer, capacity, excludeHandle);
}

// The magic stays 0 in the template, because fill writes it separately and last.
constexpr OverlayApi templateOf(std::uint32_t version) {
  return OverlayApi{sizeof(OverlayApi),
                    version,
                    0,
                    0,
                    &apiIsHosting,
                    version == 1 ? &apiRegisterV1 : &apiRegisterV2,
                    &apiUnregister,
                    &apiIsPageOpen,
                    &apiSetPageOpen,
                    &apiIsPresenting,
                    &apiListOtherPages};
}

// Entries first, the magic last with release ordering: a reader that sees the magic sees them.
void fill(OverlayApi& table, std::uint32_t version) {
  // Every field but the magic is copied one by one, so no reader can see the magic before the
  // entries.
  const OverlayApi entries = templateOf(version);
  table.size = entries.size;
  table.version = entries.version;
  table.reserved = entries.reserved;
  table.IsHosting = entries.IsHosting;
  table.RegisterPage = entries.RegisterPage;
  table.UnregisterPage = entries.UnregisterPage;
  table.IsPageOpen = entries.IsPageOpen;
  table.SetPageOpen = entries.SetPageOpen;
  table.IsPresenting = entries.IsPresenting;
  table.ListOtherPages = entries.ListOtherPages;
  std::atomic_ref<std::uint32_t>(table.magic).store(overlayMagic(), std::memory_order_release);
}

} // namespace

// Each version's table is static, so the pointer stays valid for the life of the process.
// call_once makes concurrent first callers wait for one complete fill. Any version other than 1 or
// 2 gives nullptr.
const OverlayApi* overlayApiTable(int version) {
  static OverlayApi tables[2]{};
  static std::once_flag once[2];
  if (version != 1 && version != 2)
    return nullptr;
  OverlayApi& table = tables[version - 1];
  std::call_once(once[version - 1], [&] { fill(table, static_cast<std::uint32_t>(version)); });
  return &table;
}

} // namespace rubble::overlay
