// Interpreter set-up for the fuzz targets: the shared interpreters of
// tests/support, with limits for inputs that loop or recurse.
#include "fuzz/harness.h"

#include <tcl.h>

#include "support/interp.h"

namespace pendrax::fuzz {

namespace {

// Generous for images made by the compiler, small enough that a loop ends
// well inside libFuzzer's time-out.
constexpr int kCommandLimit = 20000;
constexpr long kTimeLimitMicros = 250000;
constexpr int kRecursionLimit = 200;

// The master interpreter, created and given the package on first use; this
// also sets up the stub tables that the runtime's code calls Tcl through.
Tcl_Interp* MasterInterp() {
    static Tcl_Interp* master = test::NewInterp();
    return master;
}

}  // namespace

Tcl_Interp* NewSafeChild() {
    Tcl_Interp* child = test::NewSafeInterp(MasterInterp(), "fuzz");
    Tcl_SetRecursionLimit(child, kRecursionLimit);
    Tcl_LimitSetCommands(child, kCommandLimit);
    Tcl_LimitTypeSet(child, TCL_LIMIT_COMMANDS);
    Tcl_Time deadline;
    Tcl_GetTime(&deadline);
    deadline.usec += kTimeLimitMicros;
    deadline.sec += deadline.usec / 1000000;
    deadline.usec %= 1000000;
    Tcl_LimitSetTime(child, &deadline);
    Tcl_LimitTypeSet(child, TCL_LIMIT_TIME);
    return child;
}

void DeleteChild(Tcl_Interp* child) { Tcl_DeleteInterp(child); }

Tcl_Interp* SharedSafeChild() {
    static Tcl_Interp* child = nullptr;
    if (!child) {
        child = NewSafeChild();
        // Its inputs are never evaluated, and a deadline would pass anyway.
        Tcl_LimitTypeReset(child, TCL_LIMIT_TIME);
    }
    return child;
}

}  // namespace pendrax::fuzz
