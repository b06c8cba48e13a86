// The process-wide look-ups of tcl/types.h.

#include "tcl/types.h"

namespace pendrax::tcl {

Running running;

namespace {

const Tcl_ObjType* RequiredObjType(const char* name) {
    const Tcl_ObjType* type = Tcl_GetObjType(name);
    if (!type) Tcl_Panic("InitTypes: failed to find the %s type", name);
    return type;
}

const AuxDataType* RequiredAuxType(const char* name) {
    const AuxDataType* type = TclGetAuxDataType(name);
    if (!type) Tcl_Panic("InitTypes: failed to find the %s AuxData type", name);
    return type;
}

}  // namespace

void LookUpRunning() {
    if (running.ready) return;
    Tcl_GetVersion(&running.major, &running.minor, nullptr, nullptr);
    running.bytecodeType = RequiredObjType("bytecode");
    running.listType = RequiredObjType("list");
    running.doubleType = RequiredObjType("double");
    running.intType = RequiredObjType("int");
    running.foreachAuxType = RequiredAuxType("ForeachInfo");
    running.jumpTableAuxType = RequiredAuxType("JumptableInfo");
    // The type of Tcl's own procedure-body objects, whose records bcproc
    // copies for each definition.
    running.procBodyType = Tcl_GetObjType("procbody");
    // Types of later releases; images that use them fail where they are absent.
    running.newForeachAuxType = TclGetAuxDataType("NewForeachInfo");
    running.dictUpdateAuxType = TclGetAuxDataType("DictUpdateInfo");
    running.procBodyMaker = tclIntStubsPtr->tclNewProcBodyObj;
    running.procCleaner = tclIntStubsPtr->tclProcCleanupProc;
    running.ready = 1;
}

}  // namespace pendrax::tcl
