// The exported C interface of the "QuobexProcBody" type, whose routines
// live with the reader (reader/procbodytype.cc).

#include "package/pendrax.h"
#include "reader/reader.h"

extern "C" {

void ProcBodyRegisterTypes() { pendrax::RegisterProcBodyType(); }

Tcl_Obj* ProcBodyNewObj(Proc* procPtr) { return pendrax::NewProcBodyObj(procPtr); }

void ProcBodyCleanupProc(Proc* procPtr) { pendrax::CleanupProcRecord(procPtr); }

}  // extern "C"
