/*
 * A function-local static gives the module one drawing mutex, built on first use.
 */
#include "overlay/render_lock.h"

namespace rubble::overlay {

std::mutex& renderLock() {
  static std::mutex lock;
  return lock;
}

} // namespace rubble::overlay
