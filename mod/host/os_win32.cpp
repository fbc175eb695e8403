// Win32 implementation of the operating-system area of the host seam: kernel32 calls, as the mod
// makes them inside the game process.

#include "mod/host/os.h"

#include "sim/game/game_executable.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// The seam names a parameter `near`; windows.h still defines it away for 16-bit code.
#undef near
#undef far

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace rubble::host {

namespace {

// Closes a handle when it goes out of scope.
struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      ::CloseHandle(handle);
  }
};

// WriteFile takes 32-bit sizes: large writes go in steps, short writes are retried.
bool writeAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data, step, &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

DWORD attributesOf(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

} // namespace

bool readWholeFile(const std::filesystem::path& path, std::string& out, std::uint64_t maxBytes) {
  out.clear();
  // Shared for every kind of access: the settings file may be open in an editor meanwhile.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  HandleCloser closer{file};
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
    return false;
  out.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  while (got < out.size()) {
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file, out.data() + got, step, &n, nullptr) || n == 0)
      break;
    got += n;
  }
  if (got != out.size()) {
    out.clear();
    return false;
  }
  return true;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  HandleCloser closer{file};
  bool ok = writeAll(file, bytes.data(), bytes.size());
  return ::FlushFileBuffers(file) && ok;
}

bool replaceFileWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to) {
  // One move on one volume: a reader sees the old file or the new one; WRITE_THROUGH returns only
  // once the move is on disk.
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool isRegularFile(const std::filesystem::path& path) {
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool isDirectory(const std::filesystem::path& path) {
  const DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool pathExists(const std::filesystem::path& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool createFileIfMissing(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  ::CloseHandle(file);
  return true;
}

bool deleteFile(const std::filesystem::path& path) { return ::DeleteFileW(path.c_str()) != 0; }

// ---- Modules --------------------------------------------------------------------------------

namespace {

HMODULE moduleContaining(const void* address, DWORD extraFlags) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | extraFlags, static_cast<LPCWSTR>(address), &module))
    return nullptr;
  return module;
}

} // namespace

std::u16string modulePathText(const void* addressInside) {
  HMODULE module = moduleContaining(addressInside, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (module == nullptr)
    return {};
  std::array<wchar_t, 520> buffer{};
  const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0)
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), std::min<std::size_t>(n, buffer.size()));
}

bool pinModule(const void* addressInside) {
  return moduleContaining(addressInside, GET_MODULE_HANDLE_EX_FLAG_PIN) != nullptr;
}

// The process's main module here is korvex-sim, not the game: the game's image is the stand-in's.
const std::uint8_t* gameImageBase() { return sim::game::gameImageBase(); }

ModuleHandle moduleOf(const void* addressInside) {
  return reinterpret_cast<ModuleHandle>(moduleContaining(addressInside, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT));
}

std::size_t listModules(std::span<ModuleHandle> out) {
  // The system lists the executable first and then the modules in load order. The overlay asks
  // on every update: the list keeps its room between calls.
  thread_local std::vector<HMODULE> modules;
  if (modules.size() < 256)
    modules.resize(256);
  for (;;) {
    DWORD needed = 0;
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!::K32EnumProcessModules(::GetCurrentProcess(), modules.data(), bytes, &needed))
      return 0;
    if (needed <= bytes) {
      const std::size_t count = needed / sizeof(HMODULE);
      for (std::size_t i = 0; i < count && i < out.size(); ++i)
        out[i] = reinterpret_cast<ModuleHandle>(modules[i]);
      return count;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);
  }
}

void* findExport(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr)
    return nullptr;
  // A reference for the look-up only: a module unloaded meanwhile is not asked, and one asked
  // stays loaded until the answer is checked.
  HMODULE held = moduleContaining(module, 0);
  if (held == nullptr)
    return nullptr;
  if (reinterpret_cast<ModuleHandle>(held) != module) {
    ::FreeLibrary(held);
    return nullptr;
  }
  void* symbol = reinterpret_cast<void*>(::GetProcAddress(held, name));
  ::FreeLibrary(held);
  // A forwarded export answers with another module's function: only the module's own counts.
  return symbol != nullptr && moduleOf(symbol) == module ? symbol : nullptr;
}

// ---- The process and named mutexes ---------------------------------------------------------

std::uint32_t currentProcessId() { return ::GetCurrentProcessId(); }

struct NamedMutex {
  HANDLE handle = nullptr;
};

NamedMutex* openNamedMutex(std::u16string_view name) {
  if (name.empty() || name.size() > MAX_PATH)
    return nullptr;
  const std::wstring wide(name.begin(), name.end());
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  if (handle == nullptr)
    return nullptr;
  return new NamedMutex{handle};
}

MutexWait waitForNamedMutex(NamedMutex* mutex, unsigned timeoutMs) {
  if (mutex == nullptr)
    return MutexWait::Failed;
  switch (::WaitForSingleObject(mutex->handle, timeoutMs)) {
  case WAIT_OBJECT_0:
  case WAIT_ABANDONED: // its last owner ended without releasing it; it is ours now
    return MutexWait::Owned;
  case WAIT_TIMEOUT:
    return MutexWait::TimedOut;
  default:
    return MutexWait::Failed;
  }
}

void releaseNamedMutex(NamedMutex* mutex) {
  if (mutex != nullptr)
    ::ReleaseMutex(mutex->handle);
}

void closeNamedMutex(NamedMutex* mutex) {
  if (mutex == nullptr)
    return;
  ::CloseHandle(mutex->handle);
  delete mutex;
}

std::filesystem::path windowsDirectory() {
  std::array<wchar_t, MAX_PATH + 1> buffer{};
  const UINT n = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n == 0 || n >= buffer.size())
    return {};
  return std::filesystem::path(std::wstring(buffer.data(), n));
}

// ---- Time and threads -----------------------------------------------------------------------

double performanceSeconds() {
  static const double secondsPerTick = [] {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return 1.0 / static_cast<double>(frequency.QuadPart);
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * secondsPerTick;
}

std::uint32_t currentThreadId() { return ::GetCurrentThreadId(); }

bool threadAlive(std::uint32_t threadId) {
  if (threadId == 0)
    return false;
  HANDLE thread = ::OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr)
    return false;
  HandleCloser closer{thread};
  // A thread id is reused across processes, and a finished thread's handle stays signalled.
  return ::GetProcessIdOfThread(thread) == ::GetCurrentProcessId() && ::WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

void sleepMs(unsigned ms) { ::Sleep(ms); }

// ---------------------------------------------------------------------------------------------
// Code memory and threads
// ---------------------------------------------------------------------------------------------

namespace {

unsigned accessOf(DWORD protect) {
  switch (protect & 0xFF) {
  case PAGE_READONLY: return kPageRead;
  case PAGE_READWRITE:
  case PAGE_WRITECOPY: return kPageRead | kPageWrite;
  case PAGE_EXECUTE: return kPageExecute;
  case PAGE_EXECUTE_READ: return kPageRead | kPageExecute;
  case PAGE_EXECUTE_READWRITE:
  case PAGE_EXECUTE_WRITECOPY: return kPageRead | kPageWrite | kPageExecute;
  default: return 0;
  }
}

DWORD protectionOf(unsigned access) {
  const bool write = access & kPageWrite, exec = access & kPageExecute, read = access & kPageRead;
  if (exec)
    return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  return write ? PAGE_READWRITE : read ? PAGE_READONLY : PAGE_NOACCESS;
}

const SYSTEM_INFO& systemInfo() {
  static const SYSTEM_INFO info = [] {
    SYSTEM_INFO i{};
    ::GetSystemInfo(&i);
    return i;
  }();
  return info;
}

} // namespace

bool findMemoryRegion(std::uintptr_t address, MemoryRegion& out) {
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0 || info.State != MEM_COMMIT)
    return false;
  out.base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
  out.end = out.base + info.RegionSize;
  out.access = (info.Protect & PAGE_GUARD) ? 0u : accessOf(info.Protect);
  return true;
}

std::size_t memoryPageSize() { return systemInfo().dwPageSize; }

bool protectPages(std::uintptr_t address, std::size_t size, unsigned access) {
  DWORD previous = 0;
  return ::VirtualProtect(reinterpret_cast<void*>(address), size, protectionOf(access), &previous) != 0;
}

void* mapCodeNear(std::uintptr_t near, std::size_t size, std::uint64_t maxDistance) {
  if (size == 0 || size > maxDistance)
    return nullptr;
  // Allocations start on the allocation granularity (64 KiB), not on any page.
  const std::uintptr_t grain = systemInfo().dwAllocationGranularity;
  const auto lowest = reinterpret_cast<std::uintptr_t>(systemInfo().lpMinimumApplicationAddress);
  const auto highest = reinterpret_cast<std::uintptr_t>(systemInfo().lpMaximumApplicationAddress);
  const std::uintptr_t low = std::max<std::uintptr_t>(lowest, near > maxDistance ? near - maxDistance : 0);
  const std::uintptr_t high = std::min<std::uintptr_t>(highest, near + std::min<std::uint64_t>(maxDistance, highest));

  // The free regions in reach, each reduced to the place in it nearest to `near`.
  std::vector<std::pair<std::uint64_t, std::uintptr_t>> candidates; // distance, address
  MEMORY_BASIC_INFORMATION info{};
  for (std::uintptr_t at = low & ~(grain - 1); at < high;) {
    if (::VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof info) == 0)
      break;
    const auto regionBegin = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::uintptr_t regionEnd = regionBegin + info.RegionSize;
    if (info.State == MEM_FREE) {
      std::uintptr_t begin = (std::max(regionBegin, low) + grain - 1) & ~(grain - 1);
      std::uintptr_t end = std::min(regionEnd, high);
      if (end > begin && end - begin >= size) {
        std::uintptr_t place = near <= begin ? begin : std::min(near & ~(grain - 1), (end - size) & ~(grain - 1));
        if (place >= begin) {
          std::uint64_t distance = place + size <= near ? near - place : place >= near ? place + size - near : 0;
          candidates.emplace_back(distance, place);
        }
      }
    }
    if (regionEnd <= at)
      break;
    at = regionEnd;
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto& [distance, place] : candidates) {
    if (distance > maxDistance)
      break;
    // Another thread may have taken the place since it was seen free.
    if (void* p = ::VirtualAlloc(reinterpret_cast<void*>(place), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
      return p;
  }
  return nullptr;
}

void unmapCode(void* address, std::size_t) {
  if (address != nullptr)
    ::VirtualFree(address, 0, MEM_RELEASE);
}

void flushInstructionCache(const void* address, std::size_t size) {
  ::FlushInstructionCache(::GetCurrentProcess(), address, size);
}

// ---- Suspending the other threads -----------------------------------------------------------
//
// The process's threads are listed once, before any is suspended: listing them later could wait
// on a lock a suspended thread holds. Each is suspended and its context read, which returns only
// once the thread has really stopped. A thread started after the listing by a thread not yet
// suspended is not held; the hook library patches a few bytes at a time, so such a thread at worst
// runs the old or the new code, never half of each, as long as it does not sit in the patched
// bytes at that moment. The tables are static: nothing here allocates.

namespace {

constexpr int kMaxStoppedThreads = 4096;

struct StopControl {
  std::mutex mutex;
  DWORD ids[kMaxStoppedThreads]{};
  HANDLE handles[kMaxStoppedThreads]{};
  std::uintptr_t interruptedAt[kMaxStoppedThreads]{};
  SuspendedThread listed[kMaxStoppedThreads];
  int listedCount = 0;
  bool suspended = false;
};

StopControl gStop;

// The ids of the process's other threads into gStop.ids; -1 when they could not be listed or are
// too many to hold.
int listOtherThreads() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return -1;
  HandleCloser closer{snapshot};
  const DWORD process = ::GetCurrentProcessId(), self = ::GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
      continue;
    if (count == kMaxStoppedThreads)
      return -1;
    gStop.ids[count++] = entry.th32ThreadID;
  }
  return count;
}

void resumeHeld(int count) {
  for (int i = 0; i < count; ++i) {
    ::ResumeThread(gStop.handles[i]);
    ::CloseHandle(gStop.handles[i]);
    gStop.handles[i] = nullptr;
  }
}

} // namespace

// Windows processes do not fork: no lock can be left held by a thread that is gone.
void atFork(void (*)(), void (*)(), void (*)()) {}

bool suspendOtherThreads() {
  gStop.mutex.lock();
  const int count = listOtherThreads();
  if (count < 0) {
    gStop.mutex.unlock();
    return false;
  }
  int held = 0;
  for (int i = 0; i < count; ++i) {
    HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                     THREAD_QUERY_LIMITED_INFORMATION, FALSE, gStop.ids[i]);
    if (thread == nullptr)
      continue; // ended since it was listed
    if (::SuspendThread(thread) == static_cast<DWORD>(-1)) {
      ::CloseHandle(thread);
      continue;
    }
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!::GetThreadContext(thread, &context)) {
      // A thread whose context cannot be read cannot be moved either: patching under it is unsafe.
      ::ResumeThread(thread);
      ::CloseHandle(thread);
      resumeHeld(held);
      gStop.mutex.unlock();
      return false;
    }
    gStop.handles[held] = thread;
    gStop.interruptedAt[held] = static_cast<std::uintptr_t>(context.Rip);
    gStop.listed[held] = SuspendedThread{gStop.ids[i], static_cast<std::uintptr_t>(context.Rip)};
    ++held;
  }
  gStop.listedCount = held;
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
    if (gStop.listed[i].instructionPointer == gStop.interruptedAt[i])
      continue;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (::GetThreadContext(gStop.handles[i], &context)) {
      context.Rip = gStop.listed[i].instructionPointer;
      ::SetThreadContext(gStop.handles[i], &context);
    }
  }
  resumeHeld(gStop.listedCount);
  gStop.listedCount = 0;
  gStop.suspended = false;
  gStop.mutex.unlock();
}

} // namespace rubble::host
