// Fuzz target: the input is the argument of [pendrax::bceval], evaluated in
// a fresh safe interpreter, so that whatever the image's code does runs
// there, under the child's limits.

#include "fuzz/harness.h"
#include "package/package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tcl_Interp* child = pendrax::fuzz::NewSafeChild();
    Tcl_Obj* objv[2] = {
        Tcl_NewStringObj("pendrax::bceval", -1),
        Tcl_NewStringObj(reinterpret_cast<const char*>(data), static_cast<int>(size))};
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    Tcl_EvalObjv(child, 2, objv, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    pendrax::fuzz::DeleteChild(child);
    return 0;
}
