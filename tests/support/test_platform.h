#pragma once
// What the tests ask of the system beyond the standard library - temporary folders, loading a
// library by path, raw memory pages - on Linux and on Windows alike, so that one test source runs
// on both sides of the host seam.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace rubble::test {

// mkdtemp: replaces the pattern's trailing XXXXXX, creates the folder and returns the pattern, or
// null when no folder could be made.
inline char* makeTempDirectory(char* pattern) {
#ifdef _WIN32
  const std::string original = pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(pattern, original.c_str(), original.size() + 1);
    if (::_mktemp_s(pattern, original.size() + 1) != 0)
      return nullptr;
    if (::_mkdir(pattern) == 0)
      return pattern;
  }
  return nullptr;
#else
  return ::mkdtemp(pattern);
#endif
}

// The system's library loader: LoadLibrary / GetProcAddress / FreeLibrary, or dlopen and its kin.
inline void* openLibrary(const std::string& path) {
#ifdef _WIN32
  return reinterpret_cast<void*>(::LoadLibraryA(path.c_str()));
#else
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void* librarySymbol(void* library, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return ::dlsym(library, name);
#endif
}

inline void closeLibrary(void* library) {
#ifdef _WIN32
  ::FreeLibrary(static_cast<HMODULE>(library));
#else
  ::dlclose(library);
#endif
}

inline std::string libraryError() {
#ifdef _WIN32
  return "error " + std::to_string(::GetLastError());
#else
  const char* why = ::dlerror();
  return why != nullptr ? why : "";
#endif
}

// Fresh read + write (+ execute) pages anywhere in the address space; null on failure.
inline void* mapPages(std::size_t size, bool executable) {
#ifdef _WIN32
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE);
#else
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0),
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
#endif
}

// Takes away every access to whole pages inside memory from mapPages.
inline bool makeInaccessible(void* at, std::size_t size) {
#ifdef _WIN32
  DWORD previous = 0;
  return ::VirtualProtect(at, size, PAGE_NOACCESS, &previous) != 0;
#else
  return ::mprotect(at, size, PROT_NONE) == 0;
#endif
}

inline void unmapPages(void* memory, std::size_t size) {
#ifdef _WIN32
  ::VirtualFree(memory, 0, MEM_RELEASE);
#else
  ::munmap(memory, size);
#endif
}

} // namespace rubble::test
