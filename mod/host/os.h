#pragma once
// The operating-system area of the host seam. The rest of the mod calls these and never a platform
// function directly. On Windows they would be kernel32/user32 calls; here they are POSIX.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace rubble::host {

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

// Reads a whole file in binary. False when it cannot be opened, is larger than maxBytes, or fewer
// bytes than its size could be read. An empty file succeeds with an empty text.
[[nodiscard]] bool readWholeFile(const std::filesystem::path& path, std::string& out, std::uint64_t maxBytes);

// Creates or truncates `path` and writes all of `bytes` in one write. False when the file cannot be
// opened or fewer bytes were written (what was written stays on disk).
[[nodiscard]] bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Moves `from` over `to`, replacing it, and makes the result durable before returning (the data of
// the file and the directory entry are flushed). Either `to` is the new file afterwards or it is
// untouched. False when the move failed.
[[nodiscard]] bool replaceFileWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to);

// True when something exists at `path` and it is a regular file (not a directory).
bool isRegularFile(const std::filesystem::path& path);
// True when `path` exists and is a directory.
bool isDirectory(const std::filesystem::path& path);
// True when anything at all (file, directory, link, device) exists at `path`.
bool pathExists(const std::filesystem::path& path);
// Creates an empty file if none exists; an existing file is kept as it is. False on failure.
[[nodiscard]] bool createFileIfMissing(const std::filesystem::path& path);
// Deletes a file. False when it could not be deleted (also when it did not exist).
[[nodiscard]] bool deleteFile(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Modules
// ---------------------------------------------------------------------------------------------

// Full path of the module (shared library or executable) that contains `addressInside`, at most
// 520 UTF-16 characters as the system reports it; empty when the address lies in no module.
std::u16string modulePathText(const void* addressInside);

// Keeps the module containing `addressInside` loaded until the process ends, whatever unloads it
// later. True when it is pinned.
bool pinModule(const void* addressInside);

// The game executable's image base (where its headers start), or null when there is none.
const std::uint8_t* gameImageBase();

// ---------------------------------------------------------------------------------------------
// The process's modules and their exports
// ---------------------------------------------------------------------------------------------
// What the overlay's election needs to find the sibling mods loaded beside it. A module is named
// by its base address, as a module handle is on Windows; the handle keeps nothing loaded.

struct Module;
using ModuleHandle = const Module*;

// The module that contains `addressInside` (its reference count unchanged); null when the address
// lies in no module.
ModuleHandle moduleOf(const void* addressInside);

// Writes the process's modules in load order, the executable first, into `out` (as many as fit)
// and returns how many there are, which may be more than `out` holds.
std::size_t listModules(std::span<ModuleHandle> out);

// The address `module` itself exports under `name` (a C symbol), or null when it exports none by
// that name or is no longer loaded. Names the module merely imports from others do not count.
void* findExport(ModuleHandle module, const char* name);

// ---------------------------------------------------------------------------------------------
// The process and its named mutexes
// ---------------------------------------------------------------------------------------------

// The id of this process, as the system numbers processes.
std::uint32_t currentProcessId();

// A mutex every module of the process finds by its name. Names take Windows' "Local\..." form.
struct NamedMutex;

enum class MutexWait { Owned, TimedOut, Failed };

// Opens the mutex of this name, creating it when nobody has, without taking it. Null on failure.
// Any thread; the handle is the caller's until closeNamedMutex.
NamedMutex* openNamedMutex(std::u16string_view name);
// Waits at most `timeoutMs` milliseconds to take the mutex. Owned only when the caller holds it now.
MutexWait waitForNamedMutex(NamedMutex* mutex, unsigned timeoutMs);
// Gives up a mutex the caller took with waitForNamedMutex.
void releaseNamedMutex(NamedMutex* mutex);
// Closes the handle (null does nothing). A mutex still held is not released by this.
void closeNamedMutex(NamedMutex* mutex);

// The system's Windows folder (where its "Fonts" folder lies); empty when the system has none.
std::filesystem::path windowsDirectory();

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------

// UTF-8 to UTF-16, invalid sequences replaced by U+FFFD; an empty input gives an empty string.
std::u16string utf8ToUtf16(std::string_view utf8);
// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

// ---------------------------------------------------------------------------------------------
// Time and threads
// ---------------------------------------------------------------------------------------------

// Monotonic seconds from the high-resolution performance counter (any origin; only differences count).
double performanceSeconds();

// The calling thread's id, never 0.
std::uint32_t currentThreadId();
// True while the thread with this id runs in this process.
bool threadAlive(std::uint32_t threadId);
// Sleeps the calling thread for at least `ms` milliseconds.
void sleepMs(unsigned ms);

// ---------------------------------------------------------------------------------------------
// Code memory and threads
// ---------------------------------------------------------------------------------------------
// What inline hooking needs of the system: where memory is and how it is protected, executable
// memory near a given address, and a way to hold every other thread still while code is patched.
// Every function here except mapCodeNear is free of heap allocation and locks another thread could
// hold, so they may run while the other threads are suspended.

// Page protection bits.
enum PageAccess : unsigned { kPageRead = 1, kPageWrite = 2, kPageExecute = 4 };

// One mapping of the address space as the system reports it: [base, end) with its protection.
struct MemoryRegion {
  std::uintptr_t base = 0;
  std::uintptr_t end = 0;
  unsigned access = 0; // PageAccess bits
};

// The mapping that contains `address`. False when the address is not mapped.
[[nodiscard]] bool findMemoryRegion(std::uintptr_t address, MemoryRegion& out);

// Size of a page of memory in bytes (a power of two).
std::size_t memoryPageSize();

// Sets the protection of whole pages: `address` page-aligned, `size` a multiple of the page size.
// False when the system refused.
[[nodiscard]] bool protectPages(std::uintptr_t address, std::size_t size, unsigned access);

// Maps `size` bytes (a multiple of the page size) of zeroed read + write memory whose every byte
// lies within `maxDistance` bytes of `near`, as close to `near` as the address space allows. Null
// when no free place is that close. Not for use while threads are suspended (it allocates).
void* mapCodeNear(std::uintptr_t near, std::size_t size, std::uint64_t maxDistance);
// Returns memory from mapCodeNear to the system.
void unmapCode(void* address, std::size_t size);

// Makes code written at [address, address + size) the code this thread executes next. On x86 the
// caches are coherent and this is the serialising step cross-modified code asks for.
void flushInstructionCache(const void* address, std::size_t size);

// A thread held by suspendOtherThreads and the instruction it resumes at. Changing
// `instructionPointer` before resumeSuspendedThreads moves the thread there.
struct SuspendedThread {
  std::uint32_t id = 0;
  std::uintptr_t instructionPointer = 0;
};

// Stops every other thread of the process, and waits until each has stopped, so that code can be
// patched under them. Threads that keep the stop signal blocked for good (helper threads of the
// system libraries) are left running and are not listed. While threads are suspended the caller
// must not allocate memory or take a lock another thread may hold. One suspension at a time per
// process; callers serialise. False when a thread did not stop within two seconds; then every
// thread runs again and nothing is listed.
[[nodiscard]] bool suspendOtherThreads();
// The threads the last successful suspendOtherThreads holds, valid until resumeSuspendedThreads.
std::span<SuspendedThread> suspendedThreads();
// Lets every suspended thread run again, at its (possibly moved) instruction pointer, after a
// serialising step so that it fetches the patched code. Returns at once; each thread leaves the
// stop as soon as it gets a processor. After a fork the child starts with nothing suspended,
// whatever the forking process was doing.
void resumeSuspendedThreads();

// Runs `prepare` in the forking thread just before the process forks, then `parent` in the parent
// and `child` in the child, so that a lock is not left held in the child by a thread that does not
// exist there. Handlers may be null. Where processes do not fork (Windows) it does nothing.
void atFork(void (*prepare)(), void (*parent)(), void (*child)());

} // namespace rubble::host
