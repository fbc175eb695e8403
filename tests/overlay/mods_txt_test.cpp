// Switching a mod off in mods.txt changes the digit of its own lines and not one byte more, and the
// loader reads the result as intended.

#include "overlay/mods_txt.h"
#include "sim/loader/mods_txt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rubble::overlay::modsTxtValue;
using rubble::overlay::parseModsTxt;
using rubble::overlay::switchOffInModsTxt;

// A mod folder name; the cases build their lines around it with voxel.
constexpr const char* kVoxel = "KorvexZIZErezoVuzazivoRudidEzevezidivi";

// One rewrite case: its description, the text before and after, and how many lines
// switchOffInModsTxt reports as changed.
struct Rewrite {
  const char* what;
  std::string before;
  std::string after;
  int changed;
};

std::string voxel(const char* rest) { return std::string(kVoxel) + rest; }

TEST(ModsTxtRewrite, ChangesOnlyTheDigitOfTheModsOwnLines) {
  // Traced: ' : 11' becomes ' : 01', so only the first digit after the last colon turns to 0.
  // Names that merely contain the folder's name, such as the one ending in Extra or starting with
  // X, are left alone.
  const Rewrite cases[] = {
      {"spaces around the colon", voxel(" : 1\n"), voxel(" : 0\n"), 1},
      {"no spaces, Windows line endings kept",
       "Keybinds : 1\r\n" + voxel(":1\r\n") + "BPModLoaderMod : 1\r\n",
       "Keybinds : 1\r\n" + voxel(":0\r\n") + "BPModLoaderMod : 1\r\n", 1},
      {"a commented duplicate stays", voxel(" : 1\n; ") + voxel(" : 1\n"), voxel(" : 0\n; ") + voxel(" : 1\n"), 1},
      {"a longer name holding the folder's is another mod", voxel("Extra : 1\nX") + voxel(" : 1\n"),
       voxel("Extra : 1\nX") + voxel(" : 1\n"), 0},
      {"both uncommented lines of the mod", voxel(" : 1\n") + voxel(":1"), voxel(" : 0\n") + voxel(":0"), 2},
      {"already off", voxel(" : 0\n"), voxel(" : 0\n"), 0},
      {"the first of several digits", voxel(" : 11\n"), voxel(" : 01\n"), 1},
      {"the last line without a newline, its '\\r' kept", voxel(" : 1\r"), voxel(" : 0\r"), 1},
      {"the value after the last colon", voxel(" : x : 1\n"), voxel(" : x : 0\n"), 1},
      {"a line of four characters is no entry", "A:1\n" + voxel(" : 1\n"), "A:1\n" + voxel(" : 0\n"), 1},
      {"not in the file", "Keybinds : 1\n", "Keybinds : 1\n", 0},
  };
  for (const Rewrite& c : cases) {
    std::string text = c.before;
    EXPECT_EQ(switchOffInModsTxt(text, kVoxel), c.changed) << c.what;
    EXPECT_EQ(text, c.after) << c.what;
    // What the loader makes of the result: the mod is off, every other entry as before.
    const auto before = sim::loader::parse_mods_txt(c.before);
    const auto after = sim::loader::parse_mods_txt(text);
    ASSERT_EQ(before.size(), after.size()) << c.what;
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(before[i].name, after[i].name) << c.what;
      // The mod's entries must be off afterwards, even in the already-off case; all other entries
      // keep their value.
      EXPECT_EQ(after[i].on, after[i].name == kVoxel ? false : before[i].on) << c.what;
    }
  }
}

TEST(ModsTxtRead, AgreesWithTheLoaderAndLooksNamesUpExactly) {
  // Mixed lines: a comment, a three-character entry, padding, CRLF, a duplicate Beta, an empty
  // value, an empty name and a line without a colon.
  const std::string text = "; comment : 1\nA:1\n  Alpha : 1 \r\nBeta:0\nBeta : 1\nGamma :\n:1xyz\nDelta\n Eps : 0\r";
  const auto entries = parseModsTxt(text);
  const auto loader = sim::loader::parse_mods_txt(text);
  // The overlay's parser must produce the same entries, in the same order, as the loader's.
  ASSERT_EQ(entries.size(), loader.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, loader[i].name);
    EXPECT_EQ(entries[i].on, loader[i].on);
  }
  struct Lookup {
    const char* name;
    int value;
  };
  // 255 marks a name with no entry: A's short line, the prefix Alph, and Delta without a colon.
  // Beta, listed as 0 then 1, reads 1, and Gamma's empty value reads 0.
  for (const Lookup& l : {Lookup{"Alpha", 1}, Lookup{"Beta", 1}, Lookup{"Gamma", 0}, Lookup{"Eps", 0},
                          Lookup{"A", 255}, Lookup{"Alph", 255}, Lookup{"Delta", 255}})
    EXPECT_EQ(modsTxtValue(entries, l.name), l.value) << l.name;
}

} // namespace
