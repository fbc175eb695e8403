#pragma once
// What the mod page shows of the engine: one copy of the status record, taken in one go under the
// status lock so the page never draws with the lock held and never sees half an update.

#include "core/mod_status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rubble::ui {

struct StatusSnapshot {
  DestructionStats stats;
  std::string statusLine;
  std::string modeText;
  std::string debrisText;
  std::vector<CodeGroupEntry> codeGroups;
  double publishedAt = 0; // monotonic seconds of the block's last update
  bool offline = false;
  bool engineReady = false;
  std::int32_t verified = 0;
  std::int32_t unavailable = 0;
  std::string settingsPath; // UTF-8
};

// Copies the status record into `out`. Assigning into the same snapshot again reuses its strings'
// and list's storage, so a page that keeps one snapshot does not allocate once warm. Any thread;
// takes the status lock for the copy only.
void takeStatusSnapshot(StatusSnapshot& out);

} // namespace rubble::ui
