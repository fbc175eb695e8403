#pragma once
// The drawing lock: taken by whoever draws this module's pages (the loader's tab on its GUI thread,
// the overlay on the render thread on behalf of any module), so the two never interleave.

#include <mutex>

namespace rubble::overlay {

std::mutex& renderLock();

} // namespace rubble::overlay
