// Checks on a finished unit before it is wrapped.

#include "reader/reader.h"

namespace pendrax {

int VerifyUnit(Tcl_Interp*, const UnitReader*, ByteCode*, const Proc*) { return 0; }

}  // namespace pendrax
