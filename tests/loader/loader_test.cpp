// The stand-in loader: which mods it starts, and the shape of the base class it drives them through.

#include "sim/loader/loader.h"
#include "sim/loader/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using sim::loader::Loader;
using sim::loader::ModBase;

struct TempGame {
  fs::path dir;
  TempGame() {
    char tmpl[] = "/tmp/rubble-loader-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "Mods");
  }
  ~TempGame() { fs::remove_all(dir); }
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << text;
  }
  void mod(const std::string& folder) const { fs::create_directories(dir / "Mods" / folder / "dlls"); }
};

Loader::Options quiet() {
  Loader::Options o;
  o.console = false;
  return o;
}

TEST(LoaderSelection, ModsTxtLineOrEnabledFileStartsAMod) {
  struct Case {
    const char* name;
    const char* modsTxt;
    bool enabledTxt;
    bool starts;
  } cases[] = {
      {"line says 1", "Alpha : 1\n", false, true},
      {"line says 0", "Alpha : 0\n", false, false},
      {"line says 0 but enabled.txt", "Alpha : 0\n", true, true},
      {"no line, enabled.txt", "", true, true},
      {"no line, no file", "", false, false},
      {"commented line", "; Alpha : 1\n", false, false},
      {"no spaces, CR LF", "Alpha:1\r\n", false, true},
      {"line of four characters is ignored", "Al:1\n", false, false},
  };
  for (const Case& c : cases) {
    TempGame game;
    game.mod("Alpha");
    game.write("Mods/mods.txt", c.modsTxt);
    if (c.enabledTxt)
      game.write("Mods/Alpha/enabled.txt", "");
    Loader loader(game.dir, quiet());
    auto folders = loader.enabledModFolders();
    bool starts = std::find(folders.begin(), folders.end(), "Alpha") != folders.end();
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

TEST(LoaderSelection, ParsesNamesAndValuesLikeTheLoader) {
  auto entries = sim::loader::parse_mods_txt("Some Mod : 1\nOther:0\n; Commented : 1\nLast:Thing : 1");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "SomeMod");
  EXPECT_TRUE(entries[0].on);
  EXPECT_EQ(entries[1].name, "Other");
  EXPECT_FALSE(entries[1].on);
  // The name ends at the first colon, the value follows the last one.
  EXPECT_EQ(entries[2].name, "Last");
  EXPECT_TRUE(entries[2].on);
}

TEST(LoaderSelection, AModWithoutLibraryIsSkippedAndLogged) {
  TempGame game;
  game.mod("Alpha");
  game.write("Mods/mods.txt", "Alpha : 1\n");
  sim::loader::CaptureDevice capture;
  sim::loader::default_devices().push_back(&capture);
  {
    Loader loader(game.dir, quiet());
    EXPECT_EQ(loader.loadMods(), 0);
  }
  sim::loader::default_devices().pop_back();
  bool found = false;
  for (const auto& line : capture.lines())
    found |= line.text.find(u"Alpha has no dlls/main.dll") != std::u16string::npos;
  EXPECT_TRUE(found);
}

// The loader calls mods only through the vtable, so the slot of each operation is part of the
// contract with every mod built against it: destructor (two entries in this ABI), on_update,
// on_unreal_init, then the operations mods do not override.
template <typename F>
std::size_t vtableSlot(F member) {
  static_assert(sizeof(F) == 16);
  std::uintptr_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  return (raw - 1) / sizeof(void*);
}

TEST(ModBaseLayout, VirtualOperationsSitInTheirSlots) {
  EXPECT_EQ(vtableSlot(&ModBase::on_update), 2u);
  EXPECT_EQ(vtableSlot(&ModBase::on_unreal_init), 3u);
  EXPECT_EQ(vtableSlot(&ModBase::on_program_start), 4u);
  EXPECT_EQ(vtableSlot(&ModBase::on_dll_load), 9u);
  EXPECT_EQ(vtableSlot(&ModBase::render_tab), 10u);
}

} // namespace
