// The operating-system calls the overlay's election needs, on this machine's implementation: the
// process's modules and their own exports, and a mutex every module of the process finds by name.

#include "mod/host/os.h"

#include <gtest/gtest.h>

#include "tests/support/test_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace host = rubble::host;

namespace {

// listModules returns the total count whatever the buffer size, as the short-buffer check shows.
// An empty first call therefore sizes the vector, and the second fills it.
std::vector<host::ModuleHandle> modules() {
  std::vector<host::ModuleHandle> all(host::listModules({}));
  all.resize(host::listModules(all));
  return all;
}

TEST(HostModules, ListsTheExecutableFirstAndFindsOnlyAModulesOwnExports) {
  const std::string path = std::string(RUBBLE_SIBLINGS_DIR) + "/KorvexEDFWorldBrothersAI/dlls/main.dll";
  void* library = rubble::test::openLibrary(path);
  ASSERT_NE(library, nullptr) << rubble::test::libraryError();
  void* getInfo = rubble::test::librarySymbol(library, "KorvexMod_GetInfoV1");
  // An exported function's address identifies the module that contains it.
  const host::ModuleHandle sibling = host::moduleOf(getInfo);
  ASSERT_NE(sibling, nullptr);

  const std::vector<host::ModuleHandle> all = modules();
  ASSERT_GT(all.size(), 3u);
  // modules is a function of this test binary, so its address identifies the executable.
  EXPECT_EQ(all.front(), host::moduleOf(reinterpret_cast<const void*>(&modules))) << "the executable comes first";
  EXPECT_NE(std::find(all.begin(), all.end(), sibling), all.end()) << "a library loaded on its own is listed";
  EXPECT_EQ(host::moduleOf(&all), nullptr) << "the stack belongs to no module";

  EXPECT_EQ(host::findExport(sibling, "KorvexMod_GetInfoV1"), getInfo);
  EXPECT_EQ(host::findExport(sibling, "malloc"), nullptr) << "it only imports that";
  EXPECT_EQ(host::findExport(sibling, "KorvexNothing"), nullptr);
  EXPECT_EQ(host::findExport(all.front(), "KorvexMod_GetInfoV1"), nullptr) << "the executable does not export it";
  EXPECT_EQ(host::findExport(nullptr, "KorvexMod_GetInfoV1"), nullptr);

  // A short buffer gets what fits and learns how many there are.
  std::vector<host::ModuleHandle> two(2);
  EXPECT_EQ(host::listModules(two), all.size());
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(two[1], all[1]);
}

TEST(HostNamedMutex, OneOwnerAtATimeWhateverHandleItIsFoundBy) {
  // The process id in the name keeps separate test processes from sharing one mutex.
  const std::u16string name = u"Local\\KorvexTestMutex-" + host::utf8ToUtf16(std::to_string(host::currentProcessId()));
  host::NamedMutex* first = host::openNamedMutex(name);
  host::NamedMutex* second = host::openNamedMutex(name);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // From here the mutex is owned through first, and second is a separate handle to it.
  ASSERT_EQ(host::waitForNamedMutex(first, 1000), host::MutexWait::Owned);

  std::atomic<bool> owned{false};
  // The other thread's first wait must time out and take at least its full 100 ms. Its longer wait
  // succeeds only once the main thread releases.
  std::thread other([&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host::waitForNamedMutex(second, 100), host::MutexWait::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    owned.store(host::waitForNamedMutex(second, 5000) == host::MutexWait::Owned);
    host::releaseNamedMutex(second);
  });
  // 300 ms outlasts the 100 ms timeout with margin, so owned must still be false while the main
  // thread holds the mutex.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(owned.load());
  host::releaseNamedMutex(first);
  other.join();
  EXPECT_TRUE(owned.load()) << "released, the waiter got it";

  host::closeNamedMutex(first);
  host::closeNamedMutex(second);
  // Closing or waiting on a null handle must not crash: close does nothing, and wait reports
  // Failed.
  host::closeNamedMutex(nullptr);
  EXPECT_EQ(host::waitForNamedMutex(nullptr, 10), host::MutexWait::Failed);
}

} // namespace
