#pragma once
// Symbols the stand-in platform libraries offer to the modules loaded into the process, the way a
// Windows DLL exports them. Everything else in a stand-in library stays hidden.
#define SIM_API __attribute__((visibility("default")))
