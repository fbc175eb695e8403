#pragma once
// What this build of the overlay says about itself to its siblings: the magic of its API tables
// (the Dear ImGui build it was made with) and the newest API version it knows. One translation
// unit, build_identity.cpp, defines them, so a test build of a sibling can differ in these alone.

#include <cstdint>

namespace rubble::overlay {

// The magic every table of this build carries; a sibling's table with another one is never joined.
std::uint32_t overlayMagic();
// 2 for this build; 1 for a build that knows only the version-1 table and descriptor.
int newestApiVersion();

} // namespace rubble::overlay
