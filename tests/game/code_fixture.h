#pragma once
// The mod's reader of the game code runs against the stand-in's executable image. The code ranges
// are read once per process, so every test of this program shares one installed image and puts it
// back as built after altering it; each test captures its own log lines.

#include "game/code_verification.h"
#include "mod/host/os.h"
#include "settings/settings.h"
#include "sim/game/code_image.h"
#include "sim/game/game_executable.h"
#include "sim/loader/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rubble::test {

// Installed before anything asks for the process's code ranges, and never uninstalled.
inline sim::game::CodeImage& sharedGameImage() {
  static sim::game::CodeImage* image = [] {
    auto* built = new sim::game::CodeImage;
    sim::game::installGameImage(built);
    (void)game::gameCodeRanges();
    return built;
  }();
  return *image;
}

// What the binding hands over for the stand-in image as built.
inline game::CodeInputs inputsFor(const sim::game::CodeImage& image) {
  game::CodeInputs in;
  in.classVtables = {image.interfaceTable(sim::game::ImageClass::Building),
                     image.interfaceTable(sim::game::ImageClass::DestructionBase),
                     image.interfaceTable(sim::game::ImageClass::Prop)};
  in.damagePartNative = image.nativeEntry(sim::game::NativeFunction::DamagePart);
  in.destroyAllNative = image.nativeEntry(sim::game::NativeFunction::DestroyAllWithEffect);
  return in;
}

class GameCodeFixture : public ::testing::Test {
protected:
  void SetUp() override {
    (void)sharedGameImage();
    settings().resetAll();
    sim::loader::default_devices().push_back(&capture_);
  }

  void TearDown() override {
    image().restore();
    auto& devices = sim::loader::default_devices();
    devices.erase(std::remove(devices.begin(), devices.end(), &capture_), devices.end());
  }

  static sim::game::CodeImage& image() { return sharedGameImage(); }

  struct Line {
    std::string text; // without the prefix and the line feed
    int hostLevel;
  };
  std::vector<Line> logLines() const {
    std::vector<Line> out;
    for (const auto& line : capture_.lines()) {
      std::string text = host::utf16ToUtf8(line.text);
      const std::string prefix = "[KorvexVoxel] ";
      if (text.rfind(prefix, 0) == 0)
        text.erase(0, prefix.size());
      if (!text.empty() && text.back() == '\n')
        text.pop_back();
      out.push_back({text, line.hostLevel});
    }
    return out;
  }

  sim::loader::CaptureDevice capture_;
};

} // namespace rubble::test
