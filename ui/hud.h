#pragma once
// The always-on HUD over the game, outside any menu: notices on the right, the statistics panel on
// the left (HudStats) and integrity labels over damaged buildings near the camera (HudIntegrity),
// drawn onto Dear ImGui's background draw list from what the game thread publishes in ModStatus.

namespace rubble::ui {

// The page's DrawHud: called once per overlay frame on the render thread, under the drawing lock,
// inside a Dear ImGui frame of the overlay's context, with the display size in pixels and the ratio
// of this page's size factor to the overlay's. Takes the status lock twice, briefly; allocates
// nothing once its first frame is done.
void drawHud(float width, float height, float scaleRatio);

// The page's WantsFrame: whether the HUD needs overlay frames while no menu is open - a notice is
// queued, or the mod is on with the panel on or labels published to show. Render thread.
bool hudWantsFrames();

} // namespace rubble::ui
