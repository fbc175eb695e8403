// The built main.dll as the loader and sibling mods see it.

#include "overlay/api.h"
#include "overlay/mod_info.h"

#include <gtest/gtest.h>

#include "tests/support/test_platform.h"

#include <cstring>

namespace {

TEST(Exports, InfoRecordIsConstantAndAvailableBeforeStartMod) {
  void* lib = rubble::test::openLibrary(RUBBLE_MAIN_DLL);
  ASSERT_NE(lib, nullptr) << rubble::test::libraryError();
  using GetInfo = const rubble::overlay::ModInfoRecord* (*)();
  auto getInfo = reinterpret_cast<GetInfo>(rubble::test::librarySymbol(lib, "KorvexMod_GetInfoV1"));
  ASSERT_NE(getInfo, nullptr);
  const auto* first = getInfo();
  EXPECT_EQ(first, getInfo());
  EXPECT_EQ(first->size, 40u);
  EXPECT_EQ(first->reserved, 0u);
  EXPECT_STREQ(first->id, "voxel");
  EXPECT_STREQ(first->name, "Korvex Zevid Izizivaroro");
  EXPECT_STREQ(first->version, "1.0.5");
  EXPECT_STREQ(first->folder, "KorvexZIZErezoVuzazivoRudidEzevezidivi");
  EXPECT_NE(rubble::test::librarySymbol(lib, "start_mod"), nullptr);
  EXPECT_NE(rubble::test::librarySymbol(lib, "uninstall_mod"), nullptr);
  rubble::test::closeLibrary(lib);
}

TEST(Exports, OverlayTablesAnswerSiblingsBeforeTheModStarts) {
  void* lib = rubble::test::openLibrary(RUBBLE_MAIN_DLL);
  ASSERT_NE(lib, nullptr) << rubble::test::libraryError();
  using GetApi = const rubble::overlay::OverlayApi* (*)();
  for (std::uint32_t version : {1u, 2u}) {
    auto getApi = reinterpret_cast<GetApi>(rubble::test::librarySymbol(lib, version == 1 ? "KorvexOverlay_GetApiV1" : "KorvexOverlay_GetApiV2"));
    ASSERT_NE(getApi, nullptr);
    const rubble::overlay::OverlayApi* table = getApi();
    EXPECT_EQ(table, getApi());
    EXPECT_EQ(table->size, 72u);
    EXPECT_EQ(table->version, version);
    EXPECT_EQ(table->magic, 0xC3FA2C5Bu);
    EXPECT_EQ(table->IsHosting(), 0) << "not started: nothing to join";
    EXPECT_EQ(table->IsPresenting(), 0);
  }
  // Left loaded: asked, the overlay's state exists for the life of the process (the module pins
  // itself when its overlay starts), as detours may still run while the process ends.
}

} // namespace
