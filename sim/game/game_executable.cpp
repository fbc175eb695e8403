/*
 * Keeps the installed game image in one atomic pointer, so installing it, reading it back and
 * asking for its base need no lock.
 */
#include "sim/game/game_executable.h"

#include "sim/game/code_image.h"

#include <atomic>

namespace sim::game {

namespace {
std::atomic<CodeImage*> installed{nullptr};
}

void installGameImage(CodeImage* image) { installed.store(image); }

CodeImage* installedGameImage() { return installed.load(); }

const std::uint8_t* gameImageBase() {
  CodeImage* image = installed.load();
  return image ? image->base() : nullptr;
}

} // namespace sim::game
