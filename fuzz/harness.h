// What every fuzz target shares: one master interpreter for the process,
// and safe children of it. Targets that run images take a fresh child per
// input, so that whatever an input leaves behind is released with its child
// and every input runs in the same state; targets that only read images
// change nothing in an interpreter and share one child.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tcl_Interp;

namespace pendrax::fuzz {

// A new safe child of the master with the package initialised as [load]
// would in a safe interpreter, and with limits on commands, time and
// recursion so that an image that loops or recurses ends with an error.
Tcl_Interp* NewSafeChild();
void DeleteChild(Tcl_Interp* child);

// One safe child for the whole process, made like NewSafeChild.
Tcl_Interp* SharedSafeChild();

}  // namespace pendrax::fuzz
