// The runtime package's own process-wide state: the command that bcproc
// forwards to, found by the first initialisation in the process and only
// read afterwards.
#pragma once

#include "package/pendrax.h"
#include "tcl/records.h"

namespace pendrax {

struct ProcessState {
    // Tcl's own proc command procedure, found by the first initialisation
    // in the process (see FindProcCommand) and only read afterwards.
    int procLocated;
    Tcl_ObjCmdProc* procProc;
    // TclOO's own definition commands that take a procedure body, by their
    // full names (see kMethodDefiners), found beside proc.
    Tcl_CmdInfo methodDefiners[4];
    // TclOO's resolver of the variables a method's class or object
    // declares, which every object's namespace has.
    Tcl_ResolveCompiledVarProc* methodVarResolver;
    // The type of Tcl's lambda terms, which apply gives a term it runs.
    const Tcl_ObjType* lambdaType;
};

// The names of TclOO's definition commands bcmethod defines through, in
// the order of ProcessState::methodDefiners.
extern const char* const kMethodDefiners[4];

// The command a debugger may define, in an ordinary interpreter, to take
// bcproc's definitions of procedures whose bodies are text.
extern const char* const kDebuggerProcCommand;

extern ProcessState processState;

int FindProcCommand(Tcl_Interp* interp);
// Registers the "QuobexProcBody" type and looks up the Tcl types the
// reader needs (tcl/types.h), once per process.
void InitTypes();

// bceval as Tcl's non-recursive engine calls it; Pendrax_EvalObjCmd runs
// it for callers of the object procedure.
int EvalNRObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// [pendrax::bcfile], for compiled files (package/file.cc), and its form for
// Tcl's non-recursive engine.
int FileObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int FileNRCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// [pendrax::bcmethod DEFINER WORD... BODY], which defines a TclOO method,
// constructor or destructor from a copy of a precompiled record, in the
// definition context it is called in.
int MethodObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// [pendrax::bclambda ARGS BODY ?NAMESPACE?], which returns a lambda term
// for apply whose procedure is a copy of a precompiled record.
int LambdaObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// A new procedure-body object (reference count 0) over a copy of a
// precompiled procedure record, for one definition by bcproc.
Tcl_Obj* CopyProcBody(const Proc* from);

// After bcproc has defined a procedure from a record whose body is still
// to be read: the procedure's command reads it at the first call, or, for a
// command not made by Tcl's proc, the body is read now.
int DeferBodyToFirstCall(Tcl_Interp* interp, Proc* proc);

}  // namespace pendrax
