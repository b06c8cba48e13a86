// A real interpreter for the benchmarks, with the package initialised so
// that the stub tables the reader goes through are set up.
#pragma once

#include <tcl.h>

namespace pendrax::bench {

// A fresh interpreter with Tcl and the package initialised; aborts if
// either fails.
Tcl_Interp* NewInterp();

}  // namespace pendrax::bench
