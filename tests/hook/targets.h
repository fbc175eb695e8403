#pragma once
// The assembly test functions of targets.S, once from the test executable (exe_) and once from
// the shared library built beside it (lib_).

#define RUBBLE_HOOK_TEST_TARGETS(prefix)                                                                         \
  int prefix##rip_lea(int);                                                                                      \
  int prefix##rip_mov(int);                                                                                      \
  int prefix##rip_cmp(int);                                                                                      \
  int prefix##short_jcc(int);                                                                                    \
  int prefix##push_sub(int);                                                                                     \
  int prefix##endbr(int);                                                                                        \
  int prefix##call_inside(int);                                                                                  \
  int prefix##tiny(int);                                                                                         \
  int prefix##jump_back(int);                                                                                    \
  long prefix##blocking_read(int fd, void* buffer, long count);                                                  \
  int prefix##stress_target(int);

extern "C" {
RUBBLE_HOOK_TEST_TARGETS(exe_)
RUBBLE_HOOK_TEST_TARGETS(lib_)
}

#undef RUBBLE_HOOK_TEST_TARGETS
