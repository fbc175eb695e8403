#pragma once
// Dear ImGui keeps its current context and its allocator in globals of each module's own copy.
// Whoever draws into a context that is not this module's usual one installs it for a scope and
// puts back what was current before, so one module's switch never leaks into another draw.

#include "overlay/api.h"

namespace rubble::overlay {

// Installs `context` and its allocator in this module's Dear ImGui until the scope ends. The
// caller holds renderLock for the whole scope (the globals are the module's, not the thread's).
class ImGuiContextScope {
public:
  ImGuiContextScope(ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn, void* allocUserData);
  ~ImGuiContextScope();
  ImGuiContextScope(const ImGuiContextScope&) = delete;
  ImGuiContextScope& operator=(const ImGuiContextScope&) = delete;

  // The context that was current is being destroyed inside the scope: none is put back for it.
  void previousDestroyed(ImGuiContext* destroyed);

private:
  ImGuiContext* previous_;
  ImGuiAllocFn previousAlloc_ = nullptr;
  ImGuiFreeFn previousFree_ = nullptr;
  void* previousUser_ = nullptr;
};

} // namespace rubble::overlay
