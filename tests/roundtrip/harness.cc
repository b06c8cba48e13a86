// Interpreter creation for the round-trip tests. It bypasses the stub
// tables, which the runtime package's initialisation in the first
// interpreter sets up for everything else.
#undef USE_TCL_STUBS
#include "roundtrip/harness.h"

#include <tcl.h>

#include <cstdlib>

#include "package/pendrax.h"

namespace pendrax::test {

Tcl_Interp* NewRoundTripInterp() {
    static bool started = false;
    if (!started) {
        Tcl_FindExecutable(nullptr);
        started = true;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Pendrax_Init(interp) != TCL_OK) std::abort();
    return interp;
}

}  // namespace pendrax::test
