#pragma once
// The overlay's process-wide state inside one module, shared by its files: the election and the
// page slots, the present hook's render state, and the input. Every module of the family has its
// own copy (one per library), so "process-wide" means per module here, as it does for a DLL.

#include "overlay/api.h"
#include "overlay/imgui_input.h"
#include "overlay/input_queue.h"

#include "mod/host/graphics.h"
#include "mod/host/window.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rubble::overlay {

constexpr int kPageSlots = 8;

enum class PageKind : std::uint8_t { Own = 0, V1 = 1, V2 = 2 };
enum class OverlayState : std::uint8_t { Off = 0, Hosting = 1, Joined = 2, JoinedOlder = 3 };

// One registered page. The atomics are read and written without registryLock (the window
// procedure and the table entries that take no lock); the rest only under it.
struct PageSlot {
  std::atomic<bool> active{false};
  std::atomic<bool> windowOpen{false}; // a version-1 page's own window shows
  std::atomic<int> hotkey{0};          // the page's last GetHotkey
  std::atomic<int> handle{0};
  std::atomic<PageKind> kind{PageKind::Own}; // read without the lock by the window procedure
  OwnPageConfig own{};
  PageDescV1 v1{};
  PageDescV2 v2{};
  char id[32] = {};
  char name[64] = {};
  char version[24] = {};
  char folder[96] = {};
  float scale = 1.0f; // the page's last accepted GetUiScale
};

// The subclassed game windows and the procedures they had before.
struct SubclassedWindow {
  host::WindowHandle window = nullptr;
  host::WindowProc previous = nullptr;
  bool subclassed = false;
};

struct Overlay {
  // ---- Election and the shared API ----
  std::atomic<OverlayState> state{OverlayState::Off};
  OwnPageConfig config{};                  // written by startOverlay before logUsable
  std::atomic<bool> logUsable{false};
  std::atomic<const OverlayApi*> hostApiV2{nullptr}; // the host's table while Joined
  std::atomic<const OverlayApi*> hostApiV1{nullptr}; // ... while JoinedOlder
  std::atomic<int> hostHandle{0};                    // the handle the host gave our page
  std::atomic<int> ownHandle{0};                     // our page's handle while hosting
  std::atomic<double> lastHostCheck{0};
  PageDescV1 joinedDescV1{}; // what we registered with an older host (kept: the host may read it)
  PageDescV2 joinedDescV2{};

  std::mutex registryLock;
  // The slots' texts for readers outside registryLock (the list of other pages); never held while
  // a page's callback runs, so siblings can ask for the list from inside their own drawing.
  std::mutex textLock;
  PageSlot slots[kPageSlots];
  std::uint32_t handleCounter = 0; // under registryLock

  std::atomic<bool> overlayEnabled{false}; // hooks installed and this module hosts
  std::atomic<bool> swapchainReady{false};
  std::atomic<bool> directX12{false};
  std::atomic<bool> menuVisible{false};
  std::atomic<int> currentPage{-1};
  std::atomic<int> requestedPage{-1};
  std::atomic<int> inFlightPresents{0};
  std::atomic<double> lastPresentTime{0};

  // ---- Hooks (installed once per process, never removed) ----
  bool hooksInstalled = false; // under the election
  std::atomic<host::PresentFn> presentTrampoline{nullptr};
  std::atomic<host::ResizeBuffersFn> resizeTrampoline{nullptr};
  void* presentTarget = nullptr;
  void* resizeTarget = nullptr;

  // ---- Render state (renderLock guards Dear ImGui and the graphics objects) ----
  std::mutex initLock;
  std::atomic<host::SwapChain*> swapChain{nullptr};
  std::atomic<host::SwapChain*> rejectedSwapChain{nullptr};
  std::atomic<double> rejectTime{0};
  std::atomic<host::GraphicsDevice*> device{nullptr};
  std::atomic<host::DeviceContext*> context{nullptr};
  std::atomic<host::RenderTargetView*> view{nullptr};
  std::atomic<ImGuiContext*> imgui{nullptr};
  ImGuiAllocFn allocFn = nullptr;
  ImGuiFreeFn freeFn = nullptr;
  void* allocUserData = nullptr;
  std::atomic<double> lastFrameTime{0};
  std::atomic<float> overlayScale{1.0f};
  std::atomic<host::WindowHandle> gameWindow{nullptr};
  std::atomic<bool> replaceSwapChain{false}; // the overlay's swap chain is a new one at the old address
  char menuSelection[32] = {}; // the id of the entry the menu shows, kept between frames (render thread)

  // ---- Input ----
  std::mutex windowListLock;
  std::vector<SubclassedWindow> windows;
  InputQueue input;
  // Render thread only (the overlay frame, under renderLock).
  std::vector<InputEvent> frameEvents;
  std::vector<InputEvent> pendingEvents; // what the last frame could not take yet
  ImGuiInput imguiInput;
  bool lastAbsoluteKnown = false;
  int lastAbsoluteX = -1;
  int lastAbsoluteY = -1;
  float virtualX = 400;
  float virtualY = 300;
  double lastAbsoluteMoveTime = 0;
  bool inputWasOpen = false; // the last drawn frame had an overlay window open
};

// This module's overlay, created on first use and never destroyed (detours may run at exit).
Overlay& overlay();

// Seconds of the monotonic performance counter.
double now();

// A page handle names a slot in its low 4 bits (bit 3 always clear) and a generation above them.
bool validHandle(const Overlay& o, int handle);
inline int slotOf(int handle) { return handle & 15; }

// Writes one line through the own page's Log callback, once startOverlay has stored it.
void overlayLog(int level, const char* utf8);
// The same, only the first time this `seen` flag is passed.
void overlayLogOnce(std::atomic<bool>& seen, int level, const char* utf8);

// Whether any overlay window is open: the menu, or a version-1 page's own window.
bool anyOverlayWindowOpen(const Overlay& o);

} // namespace rubble::overlay
