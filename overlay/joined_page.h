#pragma once
// This module's page in another module's overlay: the descriptors it registers with a host, and
// the small forwarders behind them, which call the own page configuration's callbacks.

#include "overlay/overlay_state.h"

namespace rubble::overlay {

// Fills the descriptor for a version-2 host: the texts of the own configuration, the forwarders,
// userData null.
void fillJoinedDescV2(Overlay& o);
// Fills the descriptor for a version-1 host, under which the page shows in a window of its own.
void fillJoinedDescV1(Overlay& o);

} // namespace rubble::overlay
