/*
 * Saves this module's current Dear ImGui context and allocator functions, then installs the given
 * ones until destruction restores both. previousDestroyed stops a destroyed context from being put
 * back.
 */
#include "overlay/imgui_context.h"

#include <imgui.h>

namespace rubble::overlay {

ImGuiContextScope::ImGuiContextScope(ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn,
                                     void* allocUserData)
    : previous_(ImGui::GetCurrentContext()) {
  ImGui::GetAllocatorFunctions(&previousAlloc_, &previousFree_, &previousUser_);
  ImGui::SetAllocatorFunctions(allocFn, freeFn, allocUserData);
  ImGui::SetCurrentContext(context);
}

ImGuiContextScope::~ImGuiContextScope() {
  ImGui::SetCurrentContext(previous_);
  ImGui::SetAllocatorFunctions(previousAlloc_, previousFree_, previousUser_);
}

void ImGuiContextScope::previousDestroyed(ImGuiContext* destroyed) {
  // Compared by pointer only. Once cleared, the destructor sets no context current.
  if (previous_ == destroyed)
    previous_ = nullptr;
}

} // namespace rubble::overlay
