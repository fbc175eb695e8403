// The built main.dll as the loader and sibling mods see it.

#include "overlay/mod_info.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

TEST(Exports, InfoRecordIsConstantAndAvailableBeforeStartMod) {
  void* lib = ::dlopen(RUBBLE_MAIN_DLL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  using GetInfo = const rubble::overlay::ModInfoRecord* (*)();
  auto getInfo = reinterpret_cast<GetInfo>(::dlsym(lib, "KorvexMod_GetInfoV1"));
  ASSERT_NE(getInfo, nullptr);
  const auto* first = getInfo();
  EXPECT_EQ(first, getInfo());
  EXPECT_EQ(first->size, 40u);
  EXPECT_EQ(first->reserved, 0u);
  EXPECT_STREQ(first->id, "voxel");
  EXPECT_STREQ(first->name, "Korvex Zevid Izizivaroro");
  EXPECT_STREQ(first->version, "1.0.5");
  EXPECT_STREQ(first->folder, "KorvexZIZErezoVuzazivoRudidEzevezidivi");
  EXPECT_NE(::dlsym(lib, "start_mod"), nullptr);
  EXPECT_NE(::dlsym(lib, "uninstall_mod"), nullptr);
  ::dlclose(lib);
}

} // namespace
