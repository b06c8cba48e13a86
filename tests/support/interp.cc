// Creating interpreters bypasses the stub tables: they exist only once the
// package has been initialised in the first interpreter.
#undef USE_TCL_STUBS
#include "support/interp.h"

#include <tcl.h>

#include <cstdio>
#include <cstdlib>

#include "package/pendrax.h"

namespace pendrax::test {

namespace {

[[noreturn]] void SetUpFailed(Tcl_Interp* interp) {
    std::fprintf(stderr, "interpreter set-up failed: %s\n",
                 interp ? Tcl_GetStringResult(interp) : "no interpreter");
    std::abort();
}

}  // namespace

Tcl_Interp* NewInterp() {
    static bool started = false;
    if (!started) {
        Tcl_FindExecutable(nullptr);
        started = true;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Pendrax_Init(interp) != TCL_OK) SetUpFailed(interp);
    return interp;
}

Tcl_Interp* NewSafeInterp(Tcl_Interp* parent, const char* name) {
    Tcl_Interp* child = Tcl_CreateSlave(parent, name, 1);
    if (!child) SetUpFailed(parent);
    if (Pendrax_SafeInit(child) != TCL_OK) SetUpFailed(child);
    return child;
}

}  // namespace pendrax::test
