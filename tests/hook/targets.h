#pragma once
// The assembly test functions of targets.S, once from the test executable (exe_) and once from
// the shared library built beside it (lib_).

#define RUBBLE_HOOK_TEST_TARGETS(prefix, linkage)                                                                         \
  linkage int prefix##rip_lea(int);                                                                                      \
  linkage int prefix##rip_mov(int);                                                                                      \
  linkage int prefix##rip_cmp(int);                                                                                      \
  linkage int prefix##short_jcc(int);                                                                                    \
  linkage int prefix##push_sub(int);                                                                                     \
  linkage int prefix##endbr(int);                                                                                        \
  linkage int prefix##call_inside(int);                                                                                  \
  linkage int prefix##tiny(int);                                                                                         \
  linkage int prefix##jump_back(int);                                                                                    \
  linkage long prefix##blocking_read(int fd, void* buffer, long count);                                                  \
  linkage int prefix##stress_target(int);

// The library's functions by their own addresses: on Windows a plain declaration would name the
// executable's import stub (a jmp through the import table) instead of the function.
#ifdef _WIN32
#define RUBBLE_HOOK_TEST_IMPORT __declspec(dllimport)
#else
#define RUBBLE_HOOK_TEST_IMPORT
#endif

extern "C" {
RUBBLE_HOOK_TEST_TARGETS(exe_, )
RUBBLE_HOOK_TEST_TARGETS(lib_, RUBBLE_HOOK_TEST_IMPORT)
}

#undef RUBBLE_HOOK_TEST_IMPORT

#undef RUBBLE_HOOK_TEST_TARGETS
