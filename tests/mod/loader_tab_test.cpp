// The mod's tab in the loader's window: drawn on the loader's GUI thread, in the loader's Dear ImGui
// context, never at the same time as another thread draws this module's pages.

#include "mod/host/loader_sim.h"
#include "mod/voxel_mod.h"
#include "overlay/render_lock.h"
#include "sim/loader/imgui_host.h"
#include "sim/loader/loader.h"
#include "ui/mod_page.h"

#include "tests/support/test_platform.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct TabFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/rubble-tab-XXXXXX";
    dir = rubble::test::makeTempDirectory(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  sim::loader::Loader::Options quiet() {
    sim::loader::Loader::Options o;
    o.console = false;
    return o;
  }
  // The mod as start_mod hands it to the loader.
  std::unique_ptr<sim::loader::ModBase> startMod() {
    return std::unique_ptr<sim::loader::ModBase>(rubble::host::toSim(rubble::newVoxelMod()));
  }
};

TEST_F(TabFixture, RegistersOneTabNamedKorvexVoxel) {
  auto mod = startMod();
  ASSERT_EQ(mod->tabs().size(), 1u);
  EXPECT_EQ(mod->tabs()[0].name, u"Korvex Voxel");
  EXPECT_EQ(mod->ModName, u"KorvexZIZErezoVuzazivoRudidEzevezidivi");
  EXPECT_EQ(mod->ModVersion, u"1.0.5");
  EXPECT_EQ(mod->ModAuthors, u"Pellidor (Quennet)");
}

TEST_F(TabFixture, DrawsIntoTheLoadersContext) {
  auto mod = startMod();
  sim::loader::Loader loader(dir, quiet());
  loader.adoptMod("KorvexZIZErezoVuzazivoRudidEzevezidivi", mod.get());
  ImGuiContext* ownBefore = ImGui::GetCurrentContext();
  auto drawsBefore = rubble::ui::modPageDrawCount();
  loader.drawGuiFrameOnce();
  loader.drawGuiFrameOnce();
  EXPECT_EQ(rubble::ui::modPageDrawCount(), drawsBefore + 2);
  // The hand-over switched this module's current context to the loader's.
  EXPECT_NE(sim::loader::get_current_imgui_context(), nullptr);
  EXPECT_EQ(ImGui::GetCurrentContext(), sim::loader::get_current_imgui_context());
  EXPECT_NE(ImGui::GetCurrentContext(), ownBefore);
  loader.unloadMods();
}

TEST_F(TabFixture, WaitsForTheDrawingLock) {
  auto mod = startMod();
  sim::loader::Loader loader(dir, quiet());
  loader.adoptMod("KorvexZIZErezoVuzazivoRudidEzevezidivi", mod.get());
  loader.drawGuiFrameOnce(); // context exists from here on
  auto before = rubble::ui::modPageDrawCount();

  std::unique_lock held(rubble::overlay::renderLock());
  std::thread gui([&] { loader.drawGuiFrameOnce(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Another thread "draws this module's page" while holding the lock: the tab must not have run.
  EXPECT_EQ(rubble::ui::modPageDrawCount(), before);
  held.unlock();
  gui.join();
  EXPECT_EQ(rubble::ui::modPageDrawCount(), before + 1);
  loader.unloadMods();
}

} // namespace
