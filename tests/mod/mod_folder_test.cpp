#include "core/mod_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(ModFolder, CutsFileNameAndDllsFolder) {
  struct Case {
    std::u16string path;
    std::u16string folder;
  } cases[] = {
      {u"C:\\G\\Mods\\KorvexZIZErezoVuzazivoRudidEzevezidivi\\dlls\\main.dll",
       u"C:\\G\\Mods\\KorvexZIZErezoVuzazivoRudidEzevezidivi"},
      {u"/g/Mods/KorvexZIZErezoVuzazivoRudidEzevezidivi/dlls/main.dll", u"/g/Mods/KorvexZIZErezoVuzazivoRudidEzevezidivi"},
      {u"C:/G/Mods/Mixed\\dlls/main.dll", u"C:/G/Mods/Mixed"},
      // One separator: the second cut finds none and leaves the text as it is.
      {u"dlls\\main.dll", u"dlls"},
      {u"main.dll", u"main.dll"},
      {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rubble::modFolderFromLibraryPath(c.path), c.folder);
}

} // namespace
