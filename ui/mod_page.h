#pragma once
// The mod's page: what the destruction engine is doing and every setting, drawn with Dear ImGui
// widgets into a window its host provides (the universal menu, or the mod's tab in the loader).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rubble::ui {

// What the page asks of the overlay. The shell fills it in; until then the page reads the overlay
// as off (not presenting, "off", no other pages).
struct OverlayQueries {
  bool (*isPresenting)();
  const char* (*statusText)();
  int (*listOtherMenus)(char* buffer, int capacity); // ids joined by ", "; the length written
};
// `queries` must live as long as the process. Any thread.
void setOverlayQueries(const OverlayQueries* queries);

// Draws the page body into the current Dear ImGui context. `inHostTab` is set when the loader's tab
// hosts it, clear in the universal menu. Caller holds the drawing lock (the page keeps its scratch
// snapshot under it).
void drawModPage(bool inHostTab);

// How many times the page was drawn in this process.
std::uint64_t modPageDrawCount();

// The display names of a list of page ids ("ai, world" -> "Korvex AI, Korvex World Optimization"):
// spaces are ignored, empty ids skipped, unknown ids shown as they are. Writes into `out` (always
// terminated, cut when full); the number of names written.
int displayNamesOf(std::string_view ids, char* out, std::size_t capacity);

} // namespace rubble::ui
