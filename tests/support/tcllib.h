// Debian's tcllib, real code nobody here wrote, for the suites and
// benchmarks that run over it.
#pragma once

#include <tcl.h>

#include <string>

namespace pendrax::test {

// The directory of the newest tcllib installed (/usr/share/tcltk/tcllib*),
// found with interp; empty when there is none.
std::string TcllibDir(Tcl_Interp* interp);

}  // namespace pendrax::test
