#pragma once
// Marks a C entry point a module offers to the loader and to its siblings; nothing else leaves the
// module. On Windows the marked functions are the DLL's whole export table.
#ifdef _WIN32
#define RUBBLE_EXPORT extern "C" __declspec(dllexport)
#else
#define RUBBLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
