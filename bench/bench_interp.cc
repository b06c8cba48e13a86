// Interpreter creation bypasses the stub tables: they are only set up by the
// package's initialisation in the first interpreter.
#undef USE_TCL_STUBS
#include "bench_interp.h"

#include <tcl.h>

#include <cstdio>
#include <cstdlib>

#include "package/pendrax.h"

namespace pendrax::bench {

Tcl_Interp* NewInterp() {
    static bool started = false;
    if (!started) {
        Tcl_FindExecutable(nullptr);
        started = true;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Pendrax_Init(interp) != TCL_OK) {
        std::fprintf(stderr, "interpreter set-up failed: %s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    return interp;
}

}  // namespace pendrax::bench
