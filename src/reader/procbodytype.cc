// The "QuobexProcBody" object type: an object that holds one count of a
// Tcl Proc record. The reader makes its procedure literals of this type,
// which only bcproc takes (see nested.cc); the package exports the type's
// routines for other code loaded into the same process.

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

void ProcBodyFree(Tcl_Obj* obj);
void ProcBodyDup(Tcl_Obj* src, Tcl_Obj* copy);
void ProcBodyUpdateString(Tcl_Obj* obj);
int ProcBodySetFromAny(Tcl_Interp* interp, Tcl_Obj* obj);

int registered = 0;

}  // namespace

const Tcl_ObjType ownProcBodyType = {"QuobexProcBody",     ProcBodyFree,       ProcBodyDup,
                                     ProcBodyUpdateString, ProcBodySetFromAny, TCL_OBJTYPE_V0};

namespace {

void ProcBodyFree(Tcl_Obj* obj) {
    Proc* proc = tcl::GetProcRep(obj);
    if (--proc->refCount <= 0) CleanupProcRecord(proc);
}

void ProcBodyDup(Tcl_Obj* src, Tcl_Obj* copy) {
    Proc* proc = tcl::GetProcRep(src);
    tcl::SetProcRep(copy, &ownProcBodyType, proc);
    proc->refCount++;
}

void ProcBodyUpdateString(Tcl_Obj*) { Tcl_Panic("called ProcBodyUpdateString"); }

int ProcBodySetFromAny(Tcl_Interp*, Tcl_Obj*) {
    Tcl_Panic("called ProcBodySetFromAny");
    return TCL_OK;
}

}  // namespace

void RegisterProcBodyType() {
    if (registered < 1) {
        Tcl_RegisterObjType(&ownProcBodyType);
        registered = 1;
    }
}

Tcl_Obj* NewProcBodyObj(Proc* procPtr) {
    if (!procPtr) Tcl_Panic("ProcBodyNewObj: NULL Proc pointer");
    Tcl_Obj* obj = Tcl_NewObj();
    if (obj) {
        tcl::SetProcRep(obj, &ownProcBodyType, procPtr);
        procPtr->refCount++;
    }
    return obj;
}

// Fetched from Tcl's internal stub table at each call, so that it works as
// soon as the stub tables are set up.
void CleanupProcRecord(Proc* procPtr) { tclIntStubsPtr->tclProcCleanupProc(procPtr); }

}  // namespace pendrax
