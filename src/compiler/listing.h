// A readable listing of an image: every unit with its instructions, their
// operands resolved to literals, local variables and jump targets, its
// command locations, literals, exception ranges and aux data. The image is
// read with the runtime's own reader, so only an image that bceval would
// accept is listed.
#pragma once

#include <tcl.h>

namespace pendrax {

// Appends the listing of the image in text[0, length) to out. The text may
// be an image or a whole compiled file; the image starts at the first line
// that begins with the signature. Returns TCL_OK, or TCL_ERROR with the
// reader's message in the interpreter result.
int ListImage(Tcl_Interp* interp, const char* text, int length, Tcl_Obj* out);

// [pendrax::compiler::listing image]: returns the listing of the image.
int ListingObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Creates pendrax::compiler::listing in interp (the compiler package's
// initialisation calls it). Returns TCL_OK or TCL_ERROR.
int ListingInit(Tcl_Interp* interp);

}  // namespace pendrax
