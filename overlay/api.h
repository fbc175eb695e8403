#pragma once
// The records that cross module boundaries between the mods of the family: the overlay API table
// each module exports, the page descriptors a joining module hands the host, and the own page
// configuration a module starts its overlay with. Siblings are built apart from us and read these
// from raw memory: field order, widths and sizes are binding (little-endian, 8-byte pointers, the
// platform's default calling convention), and a record only ever grows at its end.

#include "mod/host/graphics.h"

#include <cstddef>
#include <cstdint>

struct ImGuiContext;

namespace rubble::overlay {

// The allocator of a Dear ImGui context, as ImGui::GetAllocatorFunctions yields it.
using ImGuiAllocFn = void* (*)(std::size_t size, void* userData);
using ImGuiFreeFn = void (*)(void* ptr, void* userData);

// The table behind KorvexOverlay_GetApiV1 / KorvexOverlay_GetApiV2. The magic stands for the Dear
// ImGui build the module was made with (pages draw into the host's context, so both sides must
// agree on it) and is stored last, so a table is never seen with it but without its entries.
struct OverlayApi {
  std::uint32_t size;    // 72
  std::uint32_t version; // 1 or 2: which descriptor RegisterPage takes
  std::uint32_t magic;
  std::uint32_t reserved;
  int (*IsHosting)();
  int (*RegisterPage)(const void* descriptor); // a pageHandle, or 0 when refused
  void (*UnregisterPage)(int handle);
  int (*IsPageOpen)(int handle);
  void (*SetPageOpen)(int handle, int open);
  int (*IsPresenting)();
  int (*ListOtherPages)(char* buffer, int capacity, int excludeHandle); // the length written
};
static_assert(sizeof(OverlayApi) == 72);
static_assert(offsetof(OverlayApi, magic) == 8 && offsetof(OverlayApi, IsHosting) == 16);
static_assert(offsetof(OverlayApi, RegisterPage) == 24 && offsetof(OverlayApi, UnregisterPage) == 32);
static_assert(offsetof(OverlayApi, IsPageOpen) == 40 && offsetof(OverlayApi, SetPageOpen) == 48);
static_assert(offsetof(OverlayApi, IsPresenting) == 56 && offsetof(OverlayApi, ListOtherPages) == 64);

// Callbacks of a page drawn by another module: that module switches its Dear ImGui to the host's
// context and allocator around its drawing.
using DrawHudFn = void (*)(void* userData, ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn,
                           void* allocUserData, float width, float height, float scaleRatio);
using DrawPageFn = void (*)(void* userData, ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn,
                            void* allocUserData, float scale);

// A page as a version-2 host registers it; the host copies it. Any function may be null.
struct PageDescV2 {
  std::uint32_t size; // 112; the host refuses less
  std::uint32_t reserved;
  const char* id;
  const char* name;
  const char* version;
  const char* folder;
  int (*GetHotkey)(void* userData); // a virtual-key code, 0 = none
  float (*GetUiScale)(void* userData);
  bool (*WantsFrame)(void* userData);
  DrawHudFn DrawHud;
  DrawPageFn DrawPage;
  void (*OnOverlayFrame)(void* userData, float elapsedMilliseconds);
  void (*OnPresent)(void* userData, host::SwapChain* swapChain);
  void (*OnResizeBuffers)(void* userData, host::SwapChain* swapChain);
  void* userData; // passed back as the first argument of every callback
};
static_assert(sizeof(PageDescV2) == 112);
static_assert(offsetof(PageDescV2, id) == 8 && offsetof(PageDescV2, folder) == 32);
static_assert(offsetof(PageDescV2, GetHotkey) == 40 && offsetof(PageDescV2, WantsFrame) == 56);
static_assert(offsetof(PageDescV2, DrawHud) == 64 && offsetof(PageDescV2, DrawPage) == 72);
static_assert(offsetof(PageDescV2, OnOverlayFrame) == 80 && offsetof(PageDescV2, OnPresent) == 88);
static_assert(offsetof(PageDescV2, OnResizeBuffers) == 96 && offsetof(PageDescV2, userData) == 104);

// A page as a version-1 host registers it: its options open in a window of its own.
struct PageDescV1 {
  std::uint32_t size; // 80; the host refuses less
  std::uint32_t reserved;
  const char* id;
  const char* name;
  int (*GetHotkey)(void* userData);
  float (*GetUiScale)(void* userData);
  bool (*WantsFrame)(void* userData);
  DrawHudFn DrawHud;
  DrawPageFn DrawPageWindow; // draws the page in a window of its own
  void (*OnOverlayFrame)(void* userData, float elapsedMilliseconds);
  void* userData;
};
static_assert(sizeof(PageDescV1) == 80);
static_assert(offsetof(PageDescV1, id) == 8 && offsetof(PageDescV1, name) == 16);
static_assert(offsetof(PageDescV1, GetHotkey) == 24 && offsetof(PageDescV1, WantsFrame) == 40);
static_assert(offsetof(PageDescV1, DrawHud) == 48 && offsetof(PageDescV1, DrawPageWindow) == 56);
static_assert(offsetof(PageDescV1, OnOverlayFrame) == 64 && offsetof(PageDescV1, userData) == 72);

// This module's own page, given to startOverlay and kept by value for the life of the process.
// When the module hosts, its callbacks are called directly (with this module's Dear ImGui current);
// when it joins, its descriptors forward to them. `Log` writes one line of the module's log
// (level 0 error, 1 normal; UTF-16 text, null for an empty line).
struct OwnPageConfig {
  const char* id;
  const char* name;
  const char* version;
  const char* folder;
  int (*GetHotkey)(void* userData);
  float (*GetUiScale)(void* userData);
  bool (*WantsFrame)(void* userData);
  void (*DrawHud)(void* userData, float width, float height, float scaleRatio);
  void (*DrawPage)(void* userData, float scale);
  void (*OnOverlayFrame)(void* userData, float elapsedMilliseconds);
  void (*Log)(void* userData, int level, const char16_t* text);
  void (*OnPresent)(void* userData, host::SwapChain* swapChain);
  void (*OnResizeBuffers)(void* userData, host::SwapChain* swapChain);
  void* userData;
};
static_assert(sizeof(OwnPageConfig) == 112);

} // namespace rubble::overlay
