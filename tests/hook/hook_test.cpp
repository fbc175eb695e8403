#include "hook/hook.h"

#include "hook/code_memory.h"

#include "mod/host/os.h"
#include "tests/hook/targets.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rubble::hook {
namespace {

using Function = int (*)(int);

// The thread sanitizer runs a signal handler only when the thread next enters its runtime, and
// hands it a copy of the interrupted context: a thread busy in plain code is not stopped where it
// is, and cannot be moved. Tests of threads inside the patch have no meaning under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsDeferred = true;
#else
constexpr bool kSignalsDeferred = false;
#endif
constexpr const char* kSignalsDeferredReason = "the thread sanitizer defers signal handlers";

constexpr int kDetourMark = 0x100000;
std::atomic<Function> gOriginal{nullptr};

// Answers through the original code, marked, so a result shows both that the detour ran and that
// the trampoline still reaches the function's own code.
int markingDetour(int x) {
  return gOriginal.load()(x) + kDetourMark;
}

std::array<std::uint8_t, 24> firstBytes(const void* function) {
  std::array<std::uint8_t, 24> out;
  readCode(reinterpret_cast<std::uintptr_t>(function), out);
  return out;
}

class HookTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(initialize(), MH_OK); }
  void TearDown() override { EXPECT_EQ(uninitialize(), MH_OK); }
};

struct TargetCase {
  const char* what;
  Function inExecutable;
  Function inLibrary;
  int argument;
  int expected;
};

const TargetCase kTargets[] = {
    {"lea rax, [rip+x]", exe_rip_lea, lib_rip_lea, 0, 0x1111},
    {"mov eax, [rip+x]", exe_rip_mov, lib_rip_mov, 5, 0x2227},
    {"cmp [rip+x], imm8", exe_rip_cmp, lib_rip_cmp, 0, 0x2A2A},
    {"short jcc in the patch, taken", exe_short_jcc, lib_short_jcc, 0, 0x3334},
    {"short jcc in the patch, not taken", exe_short_jcc, lib_short_jcc, 1, 0x3333},
    {"push / mov / sub rsp", exe_push_sub, lib_push_sub, 3, 0x4447},
    {"endbr64", exe_endbr, lib_endbr, 0, 0x5555},
    {"call in the patch", exe_call_inside, lib_call_inside, 0, 0x6666},
    {"shorter than the patch", exe_tiny, lib_tiny, 0, 0x77},
};

TEST_F(HookTest, detourAndTrampolineAnswerAndRemoveRestoresTheBytes) {
  for (const TargetCase& c : kTargets) {
    for (Function target : {c.inExecutable, c.inLibrary}) {
      SCOPED_TRACE(std::string(c.what) + (target == c.inExecutable ? " (executable)" : " (shared library)"));
      const auto original = firstBytes(reinterpret_cast<const void*>(target));
      Function trampoline = nullptr;
      ASSERT_EQ(createHook(target, markingDetour, &trampoline), MH_OK);
      gOriginal = trampoline;
      EXPECT_EQ(target(c.argument), c.expected) << "a created hook is not enabled yet";
      EXPECT_EQ(firstBytes(reinterpret_cast<const void*>(target)), original);

      ASSERT_EQ(enableHook(reinterpret_cast<void*>(target)), MH_OK);
      EXPECT_EQ(target(c.argument), c.expected + kDetourMark);
      EXPECT_EQ(trampoline(c.argument), c.expected);
      EXPECT_NE(firstBytes(reinterpret_cast<const void*>(target)), original);
      // Code pages are writable only while a patch is written.
      for (auto code : {reinterpret_cast<std::uintptr_t>(target), reinterpret_cast<std::uintptr_t>(trampoline)}) {
        host::MemoryRegion region;
        ASSERT_TRUE(host::findMemoryRegion(code, region));
        EXPECT_EQ(region.access, host::kPageRead | host::kPageExecute);
      }

      ASSERT_EQ(disableHook(reinterpret_cast<void*>(target)), MH_OK);
      EXPECT_EQ(firstBytes(reinterpret_cast<const void*>(target)), original);
      EXPECT_EQ(target(c.argument), c.expected);

      ASSERT_EQ(enableHook(reinterpret_cast<void*>(target)), MH_OK);
      ASSERT_EQ(removeHook(reinterpret_cast<void*>(target)), MH_OK);
      EXPECT_EQ(firstBytes(reinterpret_cast<const void*>(target)), original);
      EXPECT_EQ(target(c.argument), c.expected);
    }
  }
}

TEST(HookLifecycle, statusesFollowTheLibraryAndHookState) {
  void* target = reinterpret_cast<void*>(exe_push_sub);
  void* detour = reinterpret_cast<void*>(markingDetour);
  const auto original = firstBytes(target);

  EXPECT_EQ(createHook(target, detour, nullptr), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(enableHook(target), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(disableHook(target), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(removeHook(target), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(uninitialize(), MH_ERROR_NOT_INITIALIZED);

  ASSERT_EQ(initialize(), MH_OK);
  EXPECT_EQ(initialize(), MH_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(enableHook(target), MH_ERROR_NOT_CREATED);
  EXPECT_EQ(disableHook(target), MH_ERROR_NOT_CREATED);
  EXPECT_EQ(removeHook(target), MH_ERROR_NOT_CREATED);

  void* trampoline = nullptr;
  ASSERT_EQ(createHook(target, detour, &trampoline), MH_OK);
  gOriginal = reinterpret_cast<Function>(trampoline);
  EXPECT_EQ(createHook(target, detour, nullptr), MH_ERROR_ALREADY_CREATED);
  EXPECT_EQ(disableHook(target), MH_ERROR_DISABLED);
  EXPECT_EQ(enableHook(target), MH_OK);
  EXPECT_EQ(enableHook(target), MH_ERROR_ENABLED);
  EXPECT_EQ(disableHook(target), MH_OK);

  // All hooks at once; with nothing left to change it is no error.
  ASSERT_EQ(enableHook(kAllHooks), MH_OK);
  EXPECT_EQ(exe_push_sub(1), 0x4445 + kDetourMark);
  EXPECT_EQ(enableHook(kAllHooks), MH_OK);
  ASSERT_EQ(disableHook(kAllHooks), MH_OK);
  EXPECT_EQ(exe_push_sub(1), 0x4445);

  // Uninitialising with an enabled hook puts the bytes back; the library starts over after it.
  ASSERT_EQ(enableHook(target), MH_OK);
  ASSERT_EQ(uninitialize(), MH_OK);
  EXPECT_EQ(firstBytes(target), original);
  EXPECT_EQ(exe_push_sub(1), 0x4445);
  EXPECT_EQ(enableHook(target), MH_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(initialize(), MH_OK);
  EXPECT_EQ(enableHook(target), MH_ERROR_NOT_CREATED);
  EXPECT_EQ(uninitialize(), MH_OK);
}

alignas(16) unsigned char gData[64] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20};

TEST_F(HookTest, refusedTargetsAreLeftUntouched) {
  void* detour = reinterpret_cast<void*>(markingDetour);
  EXPECT_EQ(createHook(static_cast<void*>(gData), detour, nullptr), MH_ERROR_NOT_EXECUTABLE);
  EXPECT_EQ(createHook(reinterpret_cast<void*>(exe_push_sub), static_cast<void*>(gData), nullptr), MH_ERROR_NOT_EXECUTABLE);
  EXPECT_EQ(createHook(nullptr, detour, nullptr), MH_ERROR_NOT_EXECUTABLE);

  for (Function loop : {exe_jump_back, lib_jump_back}) {
    const auto original = firstBytes(reinterpret_cast<const void*>(loop));
    void* trampoline = &trampoline;
    EXPECT_EQ(createHook(loop, reinterpret_cast<Function>(markingDetour), reinterpret_cast<Function*>(&trampoline)),
              MH_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(trampoline, &trampoline) << "no trampoline handed out for a refused target";
    EXPECT_EQ(enableHook(reinterpret_cast<void*>(loop)), MH_ERROR_NOT_CREATED);
    EXPECT_EQ(firstBytes(reinterpret_cast<const void*>(loop)), original);
    EXPECT_EQ(loop(3), 0);
  }
  EXPECT_STREQ(statusText(MH_ERROR_UNSUPPORTED_FUNCTION), "MH_ERROR_UNSUPPORTED_FUNCTION");
}

// A thread blocked in a system call issued from inside the patch is a Linux picture (Windows code
// never issues system calls itself); its Windows twin is a thread suspended inside the patch.
#ifndef _WIN32
// ---- A thread inside the replaced bytes ----------------------------------------------------
// blocking_read issues read() from inside its first five bytes. A thread blocked there has its
// resume point on a replaced instruction (the kernel restarts the call by stepping back onto the
// syscall instruction), so it must follow the patch into the trampoline and back.

// The user-space address a thread blocked in a system call continues at (last field of
// /proc/<tid>/syscall), or 0 when it is not blocked in one.
std::uintptr_t blockedAt(std::uint32_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string line;
  std::getline(file, line);
  if (line.empty() || line == "running" || line.rfind("-1", 0) == 0)
    return 0;
  return std::stoull(line.substr(line.rfind(' ') + 1), nullptr, 16);
}

struct BlockedReader {
  int fds[2] = {-1, -1};
  std::atomic<std::uint32_t> tid{0};
  std::atomic<long> result{-100};
  char byte = 0;
  std::thread thread;

  explicit BlockedReader(long (*read)(int, void*, long)) {
    if (::pipe(fds) != 0)
      return;
    thread = std::thread([this, read] {
      tid = host::currentThreadId();
      result = read(fds[0], &byte, 1);
    });
  }
  ~BlockedReader() {
    if (thread.joinable())
      thread.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Waits until the thread sits in read() at `at`; false after five seconds.
  bool waitBlockedAt(std::uintptr_t at) const {
    for (int i = 0; i < 5000; ++i) {
      if (tid != 0 && blockedAt(tid) == at)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  long release() {
    const char x = 'x';
    if (::write(fds[1], &x, 1) != 1)
      return -200;
    thread.join();
    return result;
  }
};

using ReadFunction = long (*)(int, void*, long);
constexpr long kReadMark = 1000;
std::atomic<ReadFunction> gOriginalRead{nullptr};

long markingReadDetour(int fd, void* buffer, long count) {
  return gOriginalRead.load()(fd, buffer, count) + kReadMark;
}

// The syscall instruction sits at offset 3 of blocking_read and of its trampoline copy; a thread
// blocked in it reports the address after it.
constexpr std::uintptr_t kAfterSyscall = 5;

TEST(HookThreads, aThreadBlockedInsideThePatchMovesIntoTheTrampolineAndBack) {
  if (kSignalsDeferred)
    GTEST_SKIP() << kSignalsDeferredReason;
  ASSERT_EQ(initialize(), MH_OK);
  const auto target = reinterpret_cast<std::uintptr_t>(exe_blocking_read);
  BlockedReader reader(exe_blocking_read);
  ASSERT_TRUE(reader.waitBlockedAt(target + kAfterSyscall));

  ReadFunction trampoline = nullptr;
  ASSERT_EQ(createHook(exe_blocking_read, markingReadDetour, &trampoline), MH_OK);
  gOriginalRead = trampoline;
  ASSERT_EQ(enableHook(reinterpret_cast<void*>(exe_blocking_read)), MH_OK);
  EXPECT_TRUE(reader.waitBlockedAt(reinterpret_cast<std::uintptr_t>(trampoline) + kAfterSyscall));

  ASSERT_EQ(disableHook(reinterpret_cast<void*>(exe_blocking_read)), MH_OK);
  EXPECT_TRUE(reader.waitBlockedAt(target + kAfterSyscall));
  ASSERT_EQ(uninitialize(), MH_OK);
  EXPECT_EQ(reader.release(), 1);
  EXPECT_EQ(reader.byte, 'x');
}

TEST(HookThreads, aThreadThatEnteredThroughTheDetourReturnsThroughIt) {
  if (kSignalsDeferred)
    GTEST_SKIP() << kSignalsDeferredReason;
  ASSERT_EQ(initialize(), MH_OK);
  ReadFunction trampoline = nullptr;
  ASSERT_EQ(createHook(lib_blocking_read, markingReadDetour, &trampoline), MH_OK);
  gOriginalRead = trampoline;
  ASSERT_EQ(enableHook(reinterpret_cast<void*>(lib_blocking_read)), MH_OK);

  BlockedReader reader(lib_blocking_read);
  ASSERT_TRUE(reader.waitBlockedAt(reinterpret_cast<std::uintptr_t>(trampoline) + kAfterSyscall));
  ASSERT_EQ(removeHook(reinterpret_cast<void*>(lib_blocking_read)), MH_OK);
  EXPECT_TRUE(reader.waitBlockedAt(reinterpret_cast<std::uintptr_t>(lib_blocking_read) + kAfterSyscall));
  ASSERT_EQ(uninitialize(), MH_OK);
  EXPECT_EQ(reader.release(), 1 + kReadMark);
}
#endif

// Two threads call the target in a loop while it is hooked and unhooked a thousand times. Each
// call must be answered by the original or by the detour (through the trampoline); a thread
// caught in the middle of a patch would crash or return something else.
int stressDetour(int x) {
  return gOriginal.load()(x) + kDetourMark;
}

TEST_F(HookTest, hookingWhileOtherThreadsCallTheTarget) {
  if (kSignalsDeferred)
    GTEST_SKIP() << kSignalsDeferredReason;
#ifdef _WIN32
  // Each suspension is a round trip to Wine's server, some 40 ms: fewer rounds, same checks.
  constexpr int kRounds = 100;
#else
  constexpr int kRounds = 1000;
#endif
  constexpr int kExpected = 0x7777;
  std::atomic<bool> stop{false};
  // 64-bit counts: a 32-bit `long` (Windows) overflows while the callers spin.
  std::atomic<std::int64_t> originals{0}, detoured{0}, wrong{0};
  auto caller = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      int r = exe_stress_target(0);
      if (r == kExpected)
        originals.fetch_add(1, std::memory_order_relaxed);
      else if (r == kExpected + kDetourMark)
        detoured.fetch_add(1, std::memory_order_relaxed);
      else
        wrong.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::thread a(caller), b(caller);

  int failures = 0;
  int roundsSeenHooked = 0;
  for (int round = 0; round < kRounds; ++round) {
    Function trampoline = nullptr;
    failures += createHook(exe_stress_target, stressDetour, &trampoline) != MH_OK;
    gOriginal = trampoline;
    failures += enableHook(reinterpret_cast<void*>(exe_stress_target)) != MH_OK;
    // Give the callers a chance to go through the hook before it goes away again.
    std::int64_t before = detoured.load();
    for (int spin = 0; spin < 1000 && detoured.load() == before; ++spin)
      std::this_thread::yield();
    roundsSeenHooked += detoured.load() != before;
    failures += removeHook(reinterpret_cast<void*>(exe_stress_target)) != MH_OK;
  }
  stop = true;
  a.join();
  b.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(originals.load(), 0);
  EXPECT_GT(roundsSeenHooked, kRounds / 2);
  EXPECT_EQ(exe_stress_target(0), kExpected);
}


// Threads calling the hooked target in a loop while the whole library is uninitialised and set up
// again. A caller stopped anywhere on the hook's way (the patched bytes, the relay, the
// trampoline) must come out of it into working code: the library's memory may not vanish under it.
TEST(HookThreads, uninitialisingWhileOtherThreadsCallTheTarget) {
  if (kSignalsDeferred)
    GTEST_SKIP() << kSignalsDeferredReason;
  constexpr int kRounds = 300;
  constexpr int kExpected = 0x7777;
  std::atomic<bool> stop{false};
  std::atomic<long> detoured{0}, wrong{0};
  auto caller = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      int r = exe_stress_target(0);
      if (r == kExpected + kDetourMark)
        detoured.fetch_add(1, std::memory_order_relaxed);
      else if (r != kExpected)
        wrong.fetch_add(1, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i)
    callers.emplace_back(caller);

  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    failures += initialize() != MH_OK;
    Function trampoline = nullptr;
    failures += createHook(exe_stress_target, stressDetour, &trampoline) != MH_OK;
    gOriginal = trampoline;
    failures += enableHook(reinterpret_cast<void*>(exe_stress_target)) != MH_OK;
    long before = detoured.load();
    for (int spin = 0; spin < 1000 && detoured.load() == before; ++spin)
      std::this_thread::yield();
    failures += uninitialize() != MH_OK;
  }
  stop = true;
  for (std::thread& t : callers)
    t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(detoured.load(), 0);
  EXPECT_EQ(exe_stress_target(0), kExpected);
}

#ifndef _WIN32
// Fork and queued real-time signals are POSIX matters; Windows stops threads by suspending them.

// A process that forks while another thread is patching: the child, where that thread does not
// exist, must still be able to hook, unhook and uninitialise.
TEST(HookFork, theChildHooksAfterAForkDuringAPatch) {
  ASSERT_EQ(initialize(), MH_OK);
  void* target = reinterpret_cast<void*>(exe_push_sub);
  Function trampoline = nullptr;
  ASSERT_EQ(createHook(exe_push_sub, markingDetour, &trampoline), MH_OK);
  gOriginal = trampoline;
  std::atomic<bool> stop{false}, hold{false};
  std::atomic<long> patches{0};
  std::thread patcher([&] {
    while (!stop.load()) {
      if (hold.load()) {
        std::this_thread::yield();
        continue;
      }
      (void)enableHook(target);
      (void)disableHook(target);
      patches.fetch_add(1);
    }
  });

  int childrenOk = 0;
  // Under the thread sanitizer a fork holds the sanitizer's own locks while the patcher waits for
  // the forking thread to stop (its signals are deferred): each fork then costs a stop's timeout.
  constexpr int kForks = kSignalsDeferred ? 3 : 20;
  for (int i = 0; i < kForks; ++i) {
    for (long seen = patches.load(); patches.load() == seen;)
      std::this_thread::yield();
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      bool ok = disableHook(kAllHooks) == MH_OK && enableHook(target) == MH_OK &&
                exe_push_sub(1) == 0x4445 + kDetourMark && disableHook(target) == MH_OK &&
                exe_push_sub(1) == 0x4445 && uninitialize() == MH_OK;
      ::_exit(ok ? 0 : 1);
    }
    // A lock left held hangs the child (a stopped thread cannot even take an alarm): given ten
    // seconds, then killed. The parent's patching pauses meanwhile: back-to-back stops would
    // keep interrupting the parent's own sleeps.
    hold = true;
    int status = 0;
    pid_t waited = 0;
    for (int ms = 0; ms < 10000 && (waited = ::waitpid(child, &status, WNOHANG)) == 0; ++ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (waited == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    hold = false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      break;
    ++childrenOk;
  }
  stop = true;
  patcher.join();
  EXPECT_EQ(childrenOk, kForks);
  EXPECT_EQ(uninitialize(), MH_OK);
}

// The user's count of queued signals, from "SigQ: queued/limit" in /proc/self/status.
long queuedSignalsOfUser() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigQ:", 0) == 0)
      return std::stol(line.substr(5));
  return -1;
}

// A thread that keeps every signal blocked while hooks are switched many times: it is sent one
// stop signal, not one per switch, so the user's quota of queued signals (lowered here to a few
// more than are queued now) is never spent and every switch keeps working.
TEST(HookThreads, aThreadBlockingTheStopSignalIsNotSignalledOverAndOver) {
  pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    constexpr int kQuota = 12;
    long queued = queuedSignalsOfUser();
    rlimit limit{static_cast<rlim_t>(queued + kQuota), static_cast<rlim_t>(queued + kQuota)};
    if (queued < 0 || ::setrlimit(RLIMIT_SIGPENDING, &limit) != 0)
      ::_exit(2);
    int fds[2];
    if (::pipe(fds) != 0)
      ::_exit(2);
    std::thread blocker([&] {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
      char byte;
      (void)::read(fds[0], &byte, 1);
    });
    int failures = initialize() != MH_OK;
    failures += createHook(exe_push_sub, markingDetour, static_cast<Function*>(nullptr)) != MH_OK;
    for (int i = 0; i < 3 * kQuota; ++i) {
      failures += enableHook(reinterpret_cast<void*>(exe_push_sub)) != MH_OK;
      failures += disableHook(reinterpret_cast<void*>(exe_push_sub)) != MH_OK;
    }
    failures += uninitialize() != MH_OK;
    (void)::write(fds[1], "x", 1);
    blocker.join();
    ::_exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child could not set up its quota";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a switch failed once the quota was spent";
}

#endif

} // namespace
} // namespace rubble::hook
