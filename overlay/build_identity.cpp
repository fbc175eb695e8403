#include "overlay/build_identity.h"

// Test builds of sibling mods override these to stand for an older or a differently built sibling.
#ifndef RUBBLE_OVERLAY_MAGIC
#define RUBBLE_OVERLAY_MAGIC 0xC3FA2C5Bu
#endif
#ifndef RUBBLE_OVERLAY_NEWEST_API
#define RUBBLE_OVERLAY_NEWEST_API 2
#endif

namespace rubble::overlay {

std::uint32_t overlayMagic() { return RUBBLE_OVERLAY_MAGIC; }

int newestApiVersion() { return RUBBLE_OVERLAY_NEWEST_API; }

} // namespace rubble::overlay
