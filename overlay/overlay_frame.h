#pragma once
// One overlay frame before a present of the overlay's swap chain: the pages refresh their hotkeys
// and scales, and when anything is to be shown (an open menu or window, a page that wants frames)
// the input is fed, the pages and the menu draw, and the result is rendered onto the back buffer.

#include "overlay/overlay_state.h"

namespace rubble::overlay {

// Render thread, from the Present detour; takes registryLock, then renderLock.
void drawOverlayFrame(Overlay& o, host::SwapChain* swapChain);

// What one frame's drawing depends on.
struct FrameInputs {
  float width = 0;  // back buffer, pixels
  float height = 0;
  double step = 0;  // seconds since the last frame, clamped
  bool uiOpen = false;
  float overlayScale = 1.0f;
  double now = 0;   // seconds
};

// The CPU side of a drawn frame: feeds the input and builds the draw data of the pages' HUDs, the
// menu and the version-1 windows, up to ImGui::Render. Under registryLock and renderLock with the
// overlay's context current.
void buildDrawData(Overlay& o, const FrameInputs& frame);

// The frame step and the milliseconds handed to OnOverlayFrame, from the time since the last
// frame (`lastFrameTime` 0: none yet).
struct FrameClock {
  double step = 0;       // seconds, clamped to [0.0001, 0.25]; 1/60 for the first frame
  double elapsedMs = 0;  // not clamped; 0 for the first frame
};
FrameClock frameClock(double lastFrameTime, double now);

// Dear ImGui's global font scale for a back buffer of `height` lines and the host page's scale.
float fontGlobalScale(float height, float overlayScale);

// A page's scale as accepted: finite and strictly between 0.2 and 5, otherwise 1.
float acceptedScale(float scale);

} // namespace rubble::overlay
