#pragma once
// The loader area of the host seam: the mod base class the loader drives, the loader's Dear ImGui
// context and allocator, and its default output devices. On this machine the loader is the
// stand-in in sim/loader; nothing else in the mod includes it.

#include "sim/loader/imgui_host.h"
#include "sim/loader/mod_base.h"
#include "sim/loader/output.h"

#include <string_view>
#include <vector>

struct ImGuiContext;

namespace rubble::host {

// The base class of the mod object. Virtual slot order: destructor, on_update, on_unreal_init,
// then the loader's own operations the mod does not override.
using ModBase = ::sim::loader::ModBase;
using TabCallback = ::sim::loader::TabCallback;
using OutputDevice = ::sim::loader::OutputDevice;

// The loader's Dear ImGui context (valid while the loader draws its window; null before).
inline ImGuiContext* loaderImGuiContext() { return ::sim::loader::get_current_imgui_context(); }

struct ImGuiAllocator {
  void* (*alloc)(std::size_t size, void* user) = nullptr;
  void (*free)(void* ptr, void* user) = nullptr;
  void* user = nullptr;
};

// The allocator the loader's Dear ImGui context uses.
inline ImGuiAllocator loaderImGuiAllocator() {
  ImGuiAllocator a;
  ::sim::loader::get_current_imgui_allocator_functions(&a.alloc, &a.free, &a.user);
  return a;
}

// The loader's default output devices, in list order. Each takes one line, with or without a
// host level. The list may contain null entries only through a faulty host.
inline const std::vector<OutputDevice*>& defaultOutputDevices() { return ::sim::loader::default_devices(); }

} // namespace rubble::host
