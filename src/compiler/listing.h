// A readable listing of an image: every unit with its instructions, their
// operands resolved to literals, local variables and jump targets, its
// command locations, literals, exception ranges and aux data. The image is
// read with the runtime's own reader, so only an image that bceval would
// accept is listed.
#pragma once

#include <tcl.h>

namespace pendrax {

// Creates [pendrax::compiler::listing IMAGE] in interp (the compiler
// package's initialisation calls it), which returns the listing of IMAGE:
// an image or a whole compiled file, whose image starts at the first line
// that begins with the signature. Returns TCL_OK or TCL_ERROR.
int ListingInit(Tcl_Interp* interp);

}  // namespace pendrax
