#pragma once
// Symbols the stand-in platform libraries offer to the modules loaded into the process, the way a
// Windows DLL exports them. Everything else in a stand-in library stays hidden. A Windows build of
// the stand-in is a set of real DLLs, whose linker exports their symbols by itself.
#ifdef _WIN32
#define SIM_API
#else
#define SIM_API __attribute__((visibility("default")))
#endif
