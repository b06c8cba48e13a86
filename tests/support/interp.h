// Interpreters for tests, benchmarks and fuzz targets: Tcl started once per
// process, then interpreters with the runtime package initialised as
// [package require pendrax] would, ordinary or safe. The first one also
// sets up the stub tables that the package's code calls Tcl through.
#pragma once

#include <tcl.h>

namespace pendrax::test {

// A fresh interpreter with Tcl's library and the package initialised;
// aborts with Tcl's message when either fails.
Tcl_Interp* NewInterp();

// A new safe child of `parent` named `name`, with the package initialised
// as [load] does in a safe interpreter; aborts when either fails.
Tcl_Interp* NewSafeInterp(Tcl_Interp* parent, const char* name);

}  // namespace pendrax::test
