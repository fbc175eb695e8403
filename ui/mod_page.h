#pragma once
// The mod's page: drawn in the loader's tab and, later, in the universal menu.

#include <cstdint>

namespace rubble::ui {

// Draws the page into the current Dear ImGui context. `inLoaderTab` is set when the loader's window
// hosts it. Caller holds the drawing lock.
void drawModPage(bool inLoaderTab);

// How many times the page was drawn in this process.
std::uint64_t modPageDrawCount();

} // namespace rubble::ui
