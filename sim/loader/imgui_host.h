#pragma once
// The loader's own Dear ImGui context and allocator, handed to mods that draw into its window.

#include "sim/sim_api.h"

#include <cstddef>
#include <cstdint>

struct ImGuiContext;

namespace sim::loader {

using ImGuiAllocFn = void* (*)(std::size_t size, void* userData);
using ImGuiFreeFn = void (*)(void* ptr, void* userData);

// The context the loader's window draws with; null until the GUI thread has created it.
SIM_API ImGuiContext* get_current_imgui_context();
// The allocator of that context.
SIM_API void get_current_imgui_allocator_functions(ImGuiAllocFn* alloc, ImGuiFreeFn* free, void** userData);

// How many allocations went through the loader's allocator so far (tests check the hand-over).
SIM_API std::uint64_t imgui_allocation_count();

} // namespace sim::loader
