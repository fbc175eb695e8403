#pragma once
// The bridge between the seam's loader object and the stand-in loader's mod base class. Only the
// adapter and tests that drive the stand-in loader see this header.

#include "mod/host/loader.h"
#include "sim/loader/mod_base.h"

namespace rubble::host {

inline ::sim::loader::ModBase* toSim(LoaderMod* mod) { return reinterpret_cast<::sim::loader::ModBase*>(mod); }
inline LoaderMod* toHost(::sim::loader::ModBase* mod) { return reinterpret_cast<LoaderMod*>(mod); }

} // namespace rubble::host
