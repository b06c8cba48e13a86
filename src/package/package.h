// Process-wide state of the package, written by the first initialisation in
// the process and only read afterwards.
#pragma once

#include "package/pendrax.h"
#include "tcl/records.h"

namespace pendrax {

struct ProcessState {
    int maxFormatVersion;  // highest image format accepted (1 or 2)
    int runningMajor;      // Tcl release in use
    int runningMinor;

    const Tcl_ObjType* bytecodeType;
    const Tcl_ObjType* listType;
    const Tcl_ObjType* doubleType;
    const Tcl_ObjType* intType;
    const Tcl_ObjType* procBodyType;       // Tcl's "procbody", null if absent
    const AuxDataType* foreachAuxType;     // "ForeachInfo"
    const AuxDataType* jumpTableAuxType;   // "JumptableInfo"
    const AuxDataType* newForeachAuxType;  // "NewForeachInfo", null if absent
    const AuxDataType* dictUpdateAuxType;  // "DictUpdateInfo", null if absent
    int typesReady;

    // The command that bcproc forwards to, as the first initialisation found
    // it. A command with client data is tied to the interpreter it was found
    // in, so for such a command bcproc looks up procName (the command's fully
    // qualified name) in the calling interpreter at each call instead of
    // keeping a pointer that may dangle.
    int procLocated;
    const char* procName;
    Tcl_ObjCmdProc* procProc;
    ClientData procClientData;

    Tcl_Obj* (*procBodyMaker)(Proc*);  // TclNewProcBodyObj
    void (*procCleaner)(Proc*);        // TclProcCleanupProc
};

extern ProcessState processState;

// The command a nested script literal names (see reader/nested.cc).
inline constexpr char kEvalCommandName[] = "::pendrax::bceval";

// The "QuobexProcBody" type, of procedure literals.
extern const Tcl_ObjType ownProcBodyType;

int FindProcCommand(Tcl_Interp* interp);
void InitTypes();

// The steps of bceval before evaluation, also used by the fuzz targets that
// read images without running them.
struct SignatureInfo;
const char* ReadSignatureLine(Tcl_Interp* interp, const char* start, const char* end,
                              SignatureInfo* sig);
int CheckImageVersion(Tcl_Interp* interp, const SignatureInfo* sig);
Tcl_Obj* BuildScriptObject(Tcl_Interp* interp, const char* text, int length);

// bceval as Tcl's non-recursive engine calls it; Pendrax_EvalObjCmd runs
// it for callers of the object procedure.
int EvalNRObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// A new procedure-body object (reference count 0) over a copy of a
// precompiled procedure record, for one definition by bcproc.
Tcl_Obj* CopyProcBody(const Proc* from);

}  // namespace pendrax
