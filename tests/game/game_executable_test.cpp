// The mod finds the game executable through the host seam; here that is the installed image.

#include "mod/host/os.h"
#include "sim/game/code_image.h"
#include "sim/game/game_executable.h"

#include <gtest/gtest.h>

namespace {

TEST(GameExecutable, HostSeesTheInstalledImageOrNone) {
  EXPECT_EQ(rubble::host::gameImageBase(), nullptr);
  sim::game::CodeImage image;
  sim::game::installGameImage(&image);
  EXPECT_EQ(sim::game::installedGameImage(), &image);
  EXPECT_EQ(rubble::host::gameImageBase(), image.base());
  sim::game::installGameImage(nullptr);
  EXPECT_EQ(rubble::host::gameImageBase(), nullptr);
}

} // namespace
