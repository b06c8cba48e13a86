#include "support/tcllib.h"

namespace pendrax::test {

std::string TcllibDir(Tcl_Interp* interp) {
    const char* find = "lindex [lsort [glob -nocomplain -types d /usr/share/tcltk/tcllib*]] end";
    std::string dir = Tcl_Eval(interp, find) == TCL_OK ? Tcl_GetStringResult(interp) : "";
    Tcl_ResetResult(interp);
    return dir;
}

}  // namespace pendrax::test
