// POSIX implementation of the operating-system area of the host seam.

#include "mod/host/os.h"

#include "sim/game/game_executable.h"
#include "sim/window/performance_clock.h"
#include "sim/window/window.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace rubble::host {

namespace {

// Writes everything or reports failure; short writes are retried, as a single WriteFile would.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool syncDirectoryOf(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty())
    dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

} // namespace

bool readWholeFile(const std::filesystem::path& path, std::string& out, std::uint64_t maxBytes) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = writeAll(fd, bytes.data(), bytes.size());
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

bool replaceFileWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename() is atomic on one file system: a reader sees the old file or the new one, never a mix.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return false;
  syncDirectoryOf(to);
  return true;
}

bool isRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool createFileIfMissing(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool deleteFile(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0;
}

std::u16string modulePathText(const void* addressInside) {
  Dl_info info{};
  if (::dladdr(addressInside, &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(info.dli_fname, ec);
  std::u16string text = ec ? utf8ToUtf16(info.dli_fname) : utf8ToUtf16(p.string());
  if (text.size() > 520)
    text.resize(520);
  return text;
}

bool pinModule(const void* addressInside) {
  Dl_info info{};
  if (::dladdr(addressInside, &info) == 0 || info.dli_fname == nullptr)
    return false;
  // A second reference that is never released, opened with NODELETE: the library stays mapped
  // even after its loader lets go of it, like GET_MODULE_HANDLE_EX_FLAG_PIN.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// The process's main module is the stand-in game's image, not the test or tool executable.
const std::uint8_t* gameImageBase() {
  return sim::game::gameImageBase();
}

// ---- Modules: dladdr, dl_iterate_phdr and dlsym ---------------------------------------------

namespace {

// Where a loaded object's first segment is mapped: the base dladdr reports for its addresses.
std::uintptr_t mappedBase(const dl_phdr_info& info) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    if (info.dlpi_phdr[i].p_type == PT_LOAD)
      lowest = std::min<std::uintptr_t>(lowest, info.dlpi_phdr[i].p_vaddr & ~(page - 1));
  }
  return lowest == UINTPTR_MAX ? 0 : info.dlpi_addr + lowest;
}

struct ModuleListing {
  std::span<ModuleHandle> out;
  std::size_t count = 0;
};

int listOne(dl_phdr_info* info, std::size_t, void* data) {
  auto* listing = static_cast<ModuleListing*>(data);
  const std::uintptr_t base = mappedBase(*info);
  if (base == 0)
    return 0;
  if (listing->count < listing->out.size())
    listing->out[listing->count] = reinterpret_cast<ModuleHandle>(base);
  ++listing->count;
  return 0;
}

struct ModuleName {
  std::uintptr_t base = 0;
  bool found = false;
  bool executable = false; // the executable has no name of its own here
  std::string path;
};

int nameOne(dl_phdr_info* info, std::size_t, void* data) {
  auto* wanted = static_cast<ModuleName*>(data);
  if (mappedBase(*info) != wanted->base)
    return 0;
  wanted->found = true;
  wanted->executable = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
  if (!wanted->executable)
    wanted->path = info->dlpi_name;
  return 1;
}

} // namespace

ModuleHandle moduleOf(const void* addressInside) {
  Dl_info info{};
  if (::dladdr(addressInside, &info) == 0)
    return nullptr;
  return static_cast<ModuleHandle>(info.dli_fbase);
}

std::size_t listModules(std::span<ModuleHandle> out) {
  ModuleListing listing{out, 0};
  ::dl_iterate_phdr(&listOne, &listing);
  return listing.count;
}

void* findExport(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr)
    return nullptr;
  // The name is looked up outside dl_iterate_phdr: dlopen must not run under its lock.
  ModuleName wanted;
  wanted.base = reinterpret_cast<std::uintptr_t>(module);
  ::dl_iterate_phdr(&nameOne, &wanted);
  if (!wanted.found)
    return nullptr;
  // A reference for the look-up only; NOLOAD never loads a module that has gone meanwhile.
  void* handle = wanted.executable ? ::dlopen(nullptr, RTLD_LAZY) : ::dlopen(wanted.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr)
    return nullptr;
  void* symbol = ::dlsym(handle, name);
  ::dlclose(handle);
  // dlsym also searches the libraries a module depends on: only the module's own definition counts.
  return symbol != nullptr && moduleOf(symbol) == module ? symbol : nullptr;
}

// ---- The process and named mutexes: a process-keyed POSIX named semaphore ------------------

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

struct NamedMutex {
  sem_t* semaphore = nullptr;
};

namespace {

// "Local\Name-12" becomes "/Name-12": the names a mutex of a session has on Windows, as one name
// of the system's semaphore namespace.
std::string semaphoreName(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(u"Local\\"), std::u16string_view(u"Global\\")}) {
    if (name.substr(0, prefix.size()) == prefix)
      name.remove_prefix(prefix.size());
  }
  std::string text = "/" + utf16ToUtf8(name);
  std::replace(text.begin() + 1, text.end(), '/', '_');
  std::replace(text.begin() + 1, text.end(), '\\', '_');
  return text;
}

// A Windows mutex goes when its last handle closes; a semaphore name stays until it is unlinked.
// Every name this module opened is unlinked when the process ends, so none outlives it.
void unlinkAtExit(const std::string& name) {
  static std::mutex lock;
  static std::vector<std::string>* names = nullptr;
  std::lock_guard guard(lock);
  if (names == nullptr) {
    names = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& n : *names)
        ::sem_unlink(n.c_str());
    });
  }
  if (std::find(names->begin(), names->end(), name) == names->end())
    names->push_back(name);
}

} // namespace

NamedMutex* openNamedMutex(std::u16string_view name) {
  const std::string semName = semaphoreName(name);
  if (semName.size() < 2 || semName.size() > 250)
    return nullptr;
  sem_t* semaphore = ::sem_open(semName.c_str(), O_CREAT, 0600, 1);
  if (semaphore == SEM_FAILED)
    return nullptr;
  unlinkAtExit(semName);
  return new NamedMutex{semaphore};
}

MutexWait waitForNamedMutex(NamedMutex* mutex, unsigned timeoutMs) {
  if (mutex == nullptr)
    return MutexWait::Failed;
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // A signal (another module stopping every thread to patch code) cuts the wait short; it goes
  // on until the same deadline.
  for (;;) {
    if (::sem_clockwait(mutex->semaphore, CLOCK_MONOTONIC, &deadline) == 0)
      return MutexWait::Owned;
    if (errno == EINTR)
      continue;
    return errno == ETIMEDOUT ? MutexWait::TimedOut : MutexWait::Failed;
  }
}

void releaseNamedMutex(NamedMutex* mutex) {
  if (mutex != nullptr)
    ::sem_post(mutex->semaphore);
}

void closeNamedMutex(NamedMutex* mutex) {
  if (mutex == nullptr)
    return;
  ::sem_close(mutex->semaphore);
  delete mutex;
}

// The stand-in system keeps its Windows folder with its window system.
std::filesystem::path windowsDirectory() { return sim::window::windows_directory(); }

// The stand-in system's counter, which a stepped run moves frame by frame.
double performanceSeconds() { return sim::window::performance_seconds(); }

namespace {
// Waits of this adapter's own (stopping threads) are bounded in the machine's time, whatever the
// process's counter does.
double machineSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
} // namespace

namespace {
// The kernel's id, asked every time: safe inside a signal handler, where a thread-local may not be.
std::uint32_t kernelThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// 0 until first asked. A child of fork inherits the forking thread's copy, which names the
// parent's thread, so the child forgets it.
thread_local std::uint32_t tThreadId = 0;
void forgetThreadIdAfterFork() { tThreadId = 0; }
[[maybe_unused]] const int kThreadIdForkHandler = ::pthread_atfork(nullptr, nullptr, forgetThreadIdAfterFork);
} // namespace

std::uint32_t currentThreadId() {
  // The engine's ProcessEvent hook asks on every event; a system call each time would cost more
  // than the hook itself.
  if (tThreadId == 0)
    tThreadId = kernelThreadId();
  return tThreadId;
}

bool threadAlive(std::uint32_t threadId) {
  if (threadId == 0)
    return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u", threadId);
  struct stat st {};
  return ::stat(path, &st) == 0;
}

void sleepMs(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

} // namespace rubble::host

// ---------------------------------------------------------------------------------------------
// Code memory and threads
// ---------------------------------------------------------------------------------------------
// Everything the suspension path touches is allocation-free: /proc files are read with read(2)
// into stack buffers and the thread table is static, because a suspended thread may hold the
// allocator's lock.

namespace rubble::host {

namespace {

// Calls onLine(text) for each line of a /proc file until it returns false. Lines longer than the
// buffer are cut; every caller needs only the front of its lines.
template <typename OnLine>
bool forEachProcLine(const char* path, OnLine&& onLine) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char chunk[4096];
  char line[256];
  std::size_t lineLength = 0;
  bool more = true;
  while (more) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (ssize_t i = 0; i < n && more; ++i) {
      if (chunk[i] == '\n') {
        more = onLine(std::string_view(line, lineLength));
        lineLength = 0;
      } else if (lineLength < sizeof line) {
        line[lineLength++] = chunk[i];
      }
    }
  }
  if (more && lineLength > 0)
    onLine(std::string_view(line, lineLength));
  ::close(fd);
  return true;
}

// Reads a hexadecimal number at the front of `text`, advancing past it.
std::uint64_t takeHex(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0)
      break;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  text.remove_prefix(i);
  return value;
}

// One line of /proc/self/maps: "start-end perms offset dev inode path".
bool parseMapsLine(std::string_view line, MemoryRegion& out) {
  out.base = takeHex(line);
  if (line.empty() || line[0] != '-')
    return false;
  line.remove_prefix(1);
  out.end = takeHex(line);
  if (line.size() < 4 || line[0] != ' ')
    return false;
  out.access = (line[1] == 'r' ? kPageRead : 0u) | (line[2] == 'w' ? kPageWrite : 0u) | (line[3] == 'x' ? kPageExecute : 0u);
  return out.end > out.base;
}

int protectionBits(unsigned access) {
  return ((access & kPageRead) ? PROT_READ : 0) | ((access & kPageWrite) ? PROT_WRITE : 0) |
         ((access & kPageExecute) ? PROT_EXEC : 0);
}

// Makes this thread fetch instructions anew. cpuid is serialising on every x86 processor.
void serialiseInstructionStream() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0u), "c"(0u) : "memory");
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// User space ends below 2^47 unless a program asks for more; the lowest pages are never mappable.
constexpr std::uintptr_t kLowestMappable = 0x10000;
constexpr std::uintptr_t kHighestMappable = 0x7FFFFFFFF000;

} // namespace

bool findMemoryRegion(std::uintptr_t address, MemoryRegion& out) {
  bool found = false;
  forEachProcLine("/proc/self/maps", [&](std::string_view line) {
    MemoryRegion region;
    if (parseMapsLine(line, region) && address >= region.base && address < region.end) {
      out = region;
      found = true;
    }
    return !found && !(region.base > address);
  });
  return found;
}

std::size_t memoryPageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

bool protectPages(std::uintptr_t address, std::size_t size, unsigned access) {
  return ::mprotect(reinterpret_cast<void*>(address), size, protectionBits(access)) == 0;
}

void* mapCodeNear(std::uintptr_t near, std::size_t size, std::uint64_t maxDistance) {
  if (size == 0 || size > maxDistance)
    return nullptr;
  const std::uintptr_t page = memoryPageSize();
  const std::uintptr_t low = std::max<std::uintptr_t>(kLowestMappable, near > maxDistance ? near - maxDistance : 0);
  const std::uintptr_t high = std::min<std::uintptr_t>(kHighestMappable, near + std::min<std::uint64_t>(maxDistance, kHighestMappable));

  // The free gaps between mappings, each reduced to the place in it nearest to `near`.
  std::vector<std::pair<std::uint64_t, std::uintptr_t>> candidates; // distance, address
  auto consider = [&](std::uintptr_t gapBegin, std::uintptr_t gapEnd) {
    gapBegin = std::max(gapBegin, low);
    gapEnd = std::min(gapEnd, high);
    gapBegin = (gapBegin + page - 1) & ~(page - 1);
    gapEnd &= ~(page - 1);
    if (gapEnd <= gapBegin || gapEnd - gapBegin < size)
      return;
    std::uintptr_t at = near <= gapBegin ? gapBegin : std::min(near & ~(page - 1), gapEnd - size);
    std::uint64_t distance = at + size <= near ? near - at : at >= near ? at + size - near : 0;
    candidates.emplace_back(distance, at);
  };
  std::uintptr_t previousEnd = 0;
  forEachProcLine("/proc/self/maps", [&](std::string_view line) {
    MemoryRegion region;
    if (parseMapsLine(line, region)) {
      if (region.base > previousEnd)
        consider(previousEnd, region.base);
      previousEnd = std::max(previousEnd, region.end);
    }
    return true;
  });
  consider(previousEnd, kHighestMappable);
  std::sort(candidates.begin(), candidates.end());

  for (const auto& [distance, at] : candidates) {
    if (distance > maxDistance)
      break;
    void* p = ::mmap(reinterpret_cast<void*>(at), size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == reinterpret_cast<void*>(at))
      return p;
    // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint only.
    if (p != MAP_FAILED)
      ::munmap(p, size);
  }
  return nullptr;
}

void unmapCode(void* address, std::size_t size) {
  if (address != nullptr)
    ::munmap(address, size);
}

void flushInstructionCache(const void* address, std::size_t size) {
  char* begin = static_cast<char*>(const_cast<void*>(address));
  __builtin___clear_cache(begin, begin + size);
  serialiseInstructionStream();
}

// ---- Suspending the other threads -----------------------------------------------------------
//
// Each other thread is sent a real-time signal, unless one sent earlier is still queued for it (a
// thread that blocks the signal would otherwise collect one per round until the user's quota of
// queued signals is spent, for every process of the user). Its handler records where the thread was
// interrupted, marks it parked and waits on a futex until the round is released; then it applies
// a moved instruction pointer to the saved context, serialises, and returns into the thread.
// The handler runs with every signal blocked, so no other handler runs code while it waits, and
// SA_RESTART makes system calls the stop interrupted carry on (calls that the kernel never
// restarts, such as sleeps and polls, return EINTR as with any signal).

namespace {

constexpr int kMaxStoppedThreads = 4096;
constexpr double kStopTimeoutSeconds = 2.0;
// A thread that still blocks the signal after this long is a helper that blocks it for good.
constexpr double kBlockedGraceSeconds = 0.05;

// A slot's tag is (round << 8) | state, changed by compare-and-swap so that the handler and the
// stopper never both act on one slot, and a signal from an older round never matches.
enum SlotState : std::uint64_t {
  kSlotSignalled = 1,
  kSlotParking,
  kSlotParked,
  kSlotLeft,
  kSlotGone,      // exited before it stopped
  kSlotSkipped,   // keeps the signal blocked
  kSlotAbandoned, // the round failed before it stopped
};

struct StopSlot {
  std::atomic<std::uint32_t> tid{0};
  std::atomic<std::uint64_t> tag{0};
  std::atomic<std::uintptr_t> interruptedAt{0};
  std::atomic<std::uintptr_t> resumeAt{0};
};

struct StopControl {
  std::mutex mutex;
  int signal = 0;
  std::atomic<int> activeRound{0};
  std::atomic<int> releaseWord{0}; // futex word: parked threads wait while it holds their round
  std::atomic<int> progress{0};    // futex word: bumped by a handler each time it parks or leaves
  int lastRound = 0;
  std::atomic<int> slotCount{0};
  StopSlot slots[kMaxStoppedThreads];
  SuspendedThread listed[kMaxStoppedThreads];
  int listedSlot[kMaxStoppedThreads]{};
  int listedCount = 0;
  bool suspended = false;
  // Threads that were sent the signal and did not take it (they block it, or the round failed
  // first): it may still be queued for them, and real-time signals queue up without limit but
  // the user's quota.
  std::uint32_t unanswered[kMaxStoppedThreads]{};
  int unansweredCount = 0;
};

constinit StopControl gStop;

static_assert(sizeof(std::atomic<int>) == sizeof(int), "futex word must be a plain int");

std::uint64_t slotTag(int round, SlotState state) {
  return (static_cast<std::uint64_t>(static_cast<unsigned>(round)) << 8) | state;
}

void futexWait(std::atomic<int>& word, int expected, const timespec* timeout = nullptr) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void futexWakeAll(std::atomic<int>& word) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

StopSlot* slotOf(std::uint32_t tid) {
  int count = gStop.slotCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (gStop.slots[i].tid.load(std::memory_order_relaxed) == tid)
      return &gStop.slots[i];
  return nullptr;
}

// Wakes the stopper, which sleeps instead of polling: on a busy machine a polling stopper would
// hold on to the processor the threads it waits for need.
void reportProgress() {
  gStop.progress.fetch_add(1, std::memory_order_release);
  futexWakeAll(gStop.progress);
}

// Sleeps until a handler reports progress after `seen` was read, or a millisecond passes.
void awaitProgress(int seen) {
  timespec step{0, 1'000'000};
  futexWait(gStop.progress, seen, &step);
}

void parkIfAsked(const siginfo_t* info, ucontext_t* context) {
  if (info->si_code != SI_QUEUE || info->si_pid != ::getpid() || info->si_value.sival_int == 0)
    return;
  // A signal sent in an earlier round (the thread blocked it then) serves the round in progress:
  // a thread still holding one is not sent another. Only a thread this round is waiting for parks.
  // Should a new round begin meanwhile, it is looked at again: that round's stopper may have seen
  // this very signal still queued and sent no other.
  int round = 0;
  StopSlot* slot = nullptr;
  for (;;) {
    round = gStop.activeRound.load(std::memory_order_acquire);
    if (round == 0)
      return;
    slot = slotOf(kernelThreadId());
    std::uint64_t expected = slotTag(round, kSlotSignalled);
    if (slot != nullptr &&
        slot->tag.compare_exchange_strong(expected, slotTag(round, kSlotParking), std::memory_order_acq_rel))
      break;
    if (gStop.activeRound.load(std::memory_order_acquire) == round)
      return;
  }
#if defined(__x86_64__)
  slot->interruptedAt.store(static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]), std::memory_order_relaxed);
#endif
  slot->tag.store(slotTag(round, kSlotParked), std::memory_order_release);
  reportProgress();
  while (gStop.releaseWord.load(std::memory_order_acquire) == round)
    futexWait(gStop.releaseWord, round);
#if defined(__x86_64__)
  if (std::uintptr_t to = slot->resumeAt.load(std::memory_order_relaxed); to != 0)
    context->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(to);
#endif
  serialiseInstructionStream();
  slot->tag.store(slotTag(round, kSlotLeft), std::memory_order_release);
  reportProgress();
}

void onStopSignal(int, siginfo_t* info, void* context) {
  int savedErrno = errno;
  parkIfAsked(info, static_cast<ucontext_t*>(context));
  errno = savedErrno;
}

bool ownsSignal(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
         current.sa_sigaction == onStopSignal;
}

// Takes the highest real-time signal nobody handles. Checked on every use, because a library
// loaded later may have claimed the same signal since.
bool installStopHandler() {
  if (gStop.signal != 0 && ownsSignal(gStop.signal))
    return true;
  for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
      continue;
    struct sigaction action {};
    action.sa_sigaction = onStopSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) == 0) {
      gStop.signal = signal;
      return true;
    }
  }
  gStop.signal = 0;
  return false;
}

// "/proc/self/task/<tid>/<leaf>" without the allocator.
void taskPath(char (&out)[64], std::uint32_t tid, const char* leaf) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + tid % 10);
    tid /= 10;
  } while (tid != 0);
  std::size_t at = 0;
  for (const char* p = "/proc/self/task/"; *p; ++p)
    out[at++] = *p;
  while (n > 0)
    out[at++] = digits[--n];
  out[at++] = '/';
  for (const char* p = leaf; *p && at + 1 < sizeof out; ++p)
    out[at++] = *p;
  out[at] = '\0';
}

// True when the thread has exited or is a zombie: it will never take the signal.
bool taskFinished(std::uint32_t tid) {
  char path[64];
  taskPath(path, tid, "stat");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return true;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0)
    return true;
  std::string_view stat(text, static_cast<std::size_t>(n));
  std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size())
    return false;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

// Whether `signal` is in the mask a line of /proc/self/task/<tid>/status shows ("SigBlk:" the
// blocked signals, "SigPnd:" those queued for the thread itself).
bool taskSignalMaskHas(std::uint32_t tid, std::string_view field, int signal) {
  char path[64];
  taskPath(path, tid, "status");
  bool set = false;
  forEachProcLine(path, [&](std::string_view line) {
    if (line.substr(0, field.size()) != field)
      return true;
    line.remove_prefix(field.size());
    while (!line.empty() && (line[0] == '\t' || line[0] == ' '))
      line.remove_prefix(1);
    set = (takeHex(line) >> (signal - 1)) & 1u;
    return false;
  });
  return set;
}

bool taskBlocksSignal(std::uint32_t tid, int signal) {
  return taskSignalMaskHas(tid, "SigBlk:", signal);
}

bool isUnanswered(std::uint32_t tid) {
  for (int i = 0; i < gStop.unansweredCount; ++i)
    if (gStop.unanswered[i] == tid)
      return true;
  return false;
}

// Keeps the list of unanswered threads true once a round is over: a thread that stopped (or
// exited) holds no signal of ours any more, one that blocked it or was given up on may.
void noteUnanswered(std::uint32_t tid, bool unanswered) {
  for (int i = 0; i < gStop.unansweredCount; ++i) {
    if (gStop.unanswered[i] != tid)
      continue;
    if (!unanswered)
      gStop.unanswered[i] = gStop.unanswered[--gStop.unansweredCount];
    return;
  }
  if (unanswered && gStop.unansweredCount < kMaxStoppedThreads)
    gStop.unanswered[gStop.unansweredCount++] = tid;
}

bool sendStopSignal(std::uint32_t tid, int round) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = gStop.signal;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_int = round;
  return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), static_cast<pid_t>(tid), gStop.signal, &info) == 0;
}

enum class SignalPass { Nothing, Signalled, Failed };

// Signals every thread of /proc/self/task that has no slot yet.
SignalPass signalNewThreads(int round, std::uint32_t self) {
  int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return SignalPass::Failed;
  SignalPass result = SignalPass::Nothing;
  alignas(8) char buffer[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0)
      break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::uint32_t tid = 0;
      bool numeric = entry->d_name[0] != '\0';
      for (const char* p = entry->d_name; *p; ++p) {
        numeric = numeric && *p >= '0' && *p <= '9';
        tid = tid * 10 + static_cast<std::uint32_t>(*p - '0');
      }
      if (!numeric || tid == self || slotOf(tid) != nullptr)
        continue;
      int index = gStop.slotCount.load(std::memory_order_relaxed);
      if (index >= kMaxStoppedThreads) {
        result = SignalPass::Failed;
        break;
      }
      StopSlot& slot = gStop.slots[index];
      slot.tid.store(tid, std::memory_order_relaxed);
      slot.interruptedAt.store(0, std::memory_order_relaxed);
      slot.resumeAt.store(0, std::memory_order_relaxed);
      slot.tag.store(slotTag(round, kSlotSignalled), std::memory_order_relaxed);
      gStop.slotCount.store(index + 1, std::memory_order_release);
      // Checked after the slot is in place: a thread taking its old signal from now on parks.
      if (isUnanswered(tid) && taskSignalMaskHas(tid, "SigPnd:", gStop.signal)) {
        result = SignalPass::Signalled;
        continue;
      }
      if (!sendStopSignal(tid, round)) {
        std::uint64_t expected = slotTag(round, kSlotSignalled);
        slot.tag.compare_exchange_strong(expected, slotTag(round, kSlotGone));
        if (errno != ESRCH) {
          result = SignalPass::Failed;
          break;
        }
        continue;
      }
      result = SignalPass::Signalled;
    }
    if (result == SignalPass::Failed)
      break;
  }
  ::close(fd);
  return result;
}

// Waits until no signalled thread is still on its way to the handler.
bool waitForParked(int round, double deadline) {
  const double started = machineSeconds();
  double nextCheck = started + 0.002;
  for (;;) {
    const int seen = gStop.progress.load(std::memory_order_acquire);
    double now = machineSeconds();
    bool check = now >= nextCheck;
    if (check)
      nextCheck = now + 0.002;
    int pending = 0;
    int count = gStop.slotCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      StopSlot& slot = gStop.slots[i];
      std::uint64_t tag = slot.tag.load(std::memory_order_acquire);
      if (tag == slotTag(round, kSlotParking)) {
        ++pending;
      } else if (tag == slotTag(round, kSlotSignalled)) {
        std::uint32_t tid = slot.tid.load(std::memory_order_relaxed);
        SlotState settled = kSlotSignalled;
        if (check && taskFinished(tid))
          settled = kSlotGone;
        else if (check && now - started > kBlockedGraceSeconds && taskBlocksSignal(tid, gStop.signal))
          settled = kSlotSkipped;
        if (settled == kSlotSignalled || !slot.tag.compare_exchange_strong(tag, slotTag(round, settled)))
          ++pending;
      }
    }
    if (pending == 0)
      return true;
    if (now > deadline)
      return false;
    awaitProgress(seen);
  }
}

// Ends the round: threads still on their way give up and parked ones are woken. It does not wait
// for them to leave the handler (on a busy machine that waits for the scheduler); the next round
// does, before it reuses their slots.
void releaseRound(int round) {
  gStop.activeRound.store(0, std::memory_order_release);
  int count = gStop.slotCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    std::uint64_t expected = slotTag(round, kSlotSignalled);
    gStop.slots[i].tag.compare_exchange_strong(expected, slotTag(round, kSlotAbandoned));
  }
  gStop.releaseWord.store(0, std::memory_order_release);
  futexWakeAll(gStop.releaseWord);
}

// Waits until no thread of the last round is still in the handler, then frees the slots. A thread
// in the handler has every signal blocked: left in it, it would read as blocking the stop signal
// for good, and it still reads its slot. False when one has not left by the deadline.
bool clearLastRound(double deadline) {
  const int round = gStop.lastRound;
  const int count = gStop.slotCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count;) {
    const int seen = gStop.progress.load(std::memory_order_acquire);
    std::uint64_t tag = gStop.slots[i].tag.load(std::memory_order_acquire);
    if (tag != slotTag(round, kSlotParking) && tag != slotTag(round, kSlotParked)) {
      ++i;
      continue;
    }
    if (machineSeconds() > deadline)
      return false;
    awaitProgress(seen);
  }
  for (int i = 0; i < count; ++i) {
    std::uint64_t tag = gStop.slots[i].tag.load(std::memory_order_acquire);
    bool unanswered = tag == slotTag(round, kSlotSkipped) || tag == slotTag(round, kSlotAbandoned);
    noteUnanswered(gStop.slots[i].tid.load(std::memory_order_relaxed), unanswered);
  }
  gStop.slotCount.store(0, std::memory_order_release);
  return true;
}

// In a child of fork only the forking thread lives on: a round in progress belongs to threads that
// are not there, and its lock would never be released.
void forgetStopAfterFork() {
  new (&gStop.mutex) std::mutex;
  gStop.activeRound.store(0, std::memory_order_relaxed);
  gStop.releaseWord.store(0, std::memory_order_relaxed);
  gStop.slotCount.store(0, std::memory_order_relaxed);
  gStop.listedCount = 0;
  gStop.suspended = false;
  gStop.unansweredCount = 0;
}

} // namespace

void atFork(void (*prepare)(), void (*parent)(), void (*child)()) {
  (void)::pthread_atfork(prepare, parent, child);
}

bool suspendOtherThreads() {
  static const bool forkHandled = (atFork(nullptr, nullptr, forgetStopAfterFork), true);
  (void)forkHandled;
  gStop.mutex.lock();
  const double deadline = machineSeconds() + kStopTimeoutSeconds;
  if (!installStopHandler() || !clearLastRound(deadline)) {
    gStop.mutex.unlock();
    return false;
  }
  gStop.lastRound = gStop.lastRound >= (1 << 22) ? 1 : gStop.lastRound + 1;
  const int round = gStop.lastRound;
  gStop.releaseWord.store(round, std::memory_order_relaxed);
  gStop.activeRound.store(round, std::memory_order_release);

  // Threads not yet stopped may start new ones, so the task list is read again after each wait
  // until a reading finds nobody new.
  const std::uint32_t self = kernelThreadId();
  bool stopped = false;
  for (;;) {
    SignalPass pass = signalNewThreads(round, self);
    if (pass == SignalPass::Failed || !waitForParked(round, deadline))
      break;
    if (pass == SignalPass::Nothing) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    releaseRound(round);
    gStop.mutex.unlock();
    return false;
  }

  gStop.listedCount = 0;
  int count = gStop.slotCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    StopSlot& slot = gStop.slots[i];
    if (slot.tag.load(std::memory_order_acquire) != slotTag(round, kSlotParked))
      continue;
    int at = gStop.listedCount++;
    gStop.listed[at] = SuspendedThread{slot.tid.load(std::memory_order_relaxed), slot.interruptedAt.load(std::memory_order_relaxed)};
    gStop.listedSlot[at] = i;
  }
  gStop.suspended = true;
  return true;
}

std::span<SuspendedThread> suspendedThreads() {
  if (!gStop.suspended)
    return {};
  return std::span<SuspendedThread>(gStop.listed, static_cast<std::size_t>(gStop.listedCount));
}

void resumeSuspendedThreads() {
  if (!gStop.suspended)
    return;
  for (int i = 0; i < gStop.listedCount; ++i) {
    StopSlot& slot = gStop.slots[gStop.listedSlot[i]];
    std::uintptr_t to = gStop.listed[i].instructionPointer;
    slot.resumeAt.store(to != slot.interruptedAt.load(std::memory_order_relaxed) ? to : 0, std::memory_order_relaxed);
  }
  gStop.suspended = false;
  gStop.listedCount = 0;
  releaseRound(gStop.lastRound);
  gStop.mutex.unlock();
}

} // namespace rubble::host
