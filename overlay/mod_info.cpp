/*
 * Holds this module's constant information record and hands it out by reference to exporters and
 * callers.
 */
#include "overlay/mod_info.h"

namespace rubble::overlay {

namespace {
constexpr ModInfoRecord kOwnInfo{40, 0, "voxel", "Korvex Zevid Izizivaroro", "1.0.5",
                                 "KorvexZIZErezoVuzazivoRudidEzevezidivi"};
}

const ModInfoRecord& ownModInfo() { return kOwnInfo; }

} // namespace rubble::overlay
