#pragma once
// The two game classes whose new objects the world model wants, published by start-up once the
// binding has found them and cleared at shut-down. The construction hook runs on any engine thread
// and reads them without a lock; null means "not bound", and then nothing is queued.

#include "mod/host/engine.h"

#include <atomic>

namespace rubble::game {

inline std::atomic<host::Class*> publishedVoxelBuildingClass{nullptr};
inline std::atomic<host::Class*> publishedDestructionBaseClass{nullptr};

// Start-up, after a successful binding (and again on a restart). Any thread.
inline void publishClasses(host::Class* voxelBuilding, host::Class* destructionBase) {
  publishedVoxelBuildingClass.store(voxelBuilding, std::memory_order_release);
  publishedDestructionBaseClass.store(destructionBase, std::memory_order_release);
}

// Shut-down: from here on the construction filter queues nothing. Any thread.
inline void clearPublishedClasses() { publishClasses(nullptr, nullptr); }

} // namespace rubble::game
