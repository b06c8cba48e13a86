// Debian's tcllib, real code nobody here wrote, for the suites and
// benchmarks that run over it.
#pragma once

#include <tcl.h>

#include <string>
#include <utility>
#include <vector>

namespace pendrax::test {

// The directory of the newest tcllib installed (/usr/share/tcltk/tcllib*),
// found with interp; empty when there is none.
std::string TcllibDir(Tcl_Interp* interp);

// The files that the Tcl script `list` lists, each as its name and its
// bytes; false (and nothing) when the script fails.
bool ReadListedFiles(Tcl_Interp* interp, const std::string& list,
                     std::vector<std::pair<std::string, std::string>>* files);

}  // namespace pendrax::test
