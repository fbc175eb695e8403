#pragma once
// The mod's binding runs against a stand-in game world of its own per test. Every world borrows the
// one executable image of the process (the mod reads the code ranges once per process), and the
// fixture captures the log lines of the test.

#include "game/binding.h"
#include "core/mod_status.h"
#include "mod/host/engine_sim.h"
#include "sim/game/game_world.h"
#include "tests/game/code_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rubble::test {

namespace sg = ::sim::game;
namespace se = ::sim::engine;
using host::toHost;
using host::toSim;

class BindingFixture : public GameCodeFixture {
protected:
  void SetUp() override {
    GameCodeFixture::SetUp();
    capture_.clear(); // tests that run several cases set up again
  }
  void TearDown() override {
    world.reset();
    GameCodeFixture::TearDown();
  }

  sg::GameWorld& makeWorld(sg::WorldOptions options = {}) {
    world.reset();
    options.image = &image();
    std::string why;
    world = sg::GameWorld::create(std::move(options), &why);
    if (world == nullptr)
      throw std::runtime_error("the game world was not made: " + why);
    return *world;
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Line& line : logLines())
      out.push_back(line.text);
    return out;
  }
  int count(std::string_view text) const {
    const auto all = texts();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  int countStartingWith(std::string_view prefix) const {
    int n = 0;
    for (const std::string& t : texts())
      n += t.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<sg::GameWorld> world;
};

inline const std::vector<std::string>& verifiedGroupLines() {
  static const std::vector<std::string> lines = {
      "code group 'core': verified", "code group 'collapse': verified", "code group 'debris': verified",
      "code group 'props': verified"};
  return lines;
}

} // namespace rubble::test
