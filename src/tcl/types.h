// The running Tcl's release and the object and aux-data types that the
// reader, the writer and the verifier recognise by pointer, looked up once
// per process. Both packages (the runtime and the compiler) look them up at
// their first initialisation, after the stub tables are set up.
#pragma once

#include "tcl/records.h"

namespace pendrax::tcl {

struct Running {
    int major;  // Tcl release in use
    int minor;

    const Tcl_ObjType* bytecodeType;
    const Tcl_ObjType* listType;
    const Tcl_ObjType* doubleType;
    const Tcl_ObjType* intType;
    const Tcl_ObjType* dictType;           // null if absent
    const Tcl_ObjType* procBodyType;       // Tcl's "procbody", null if absent
    const AuxDataType* foreachAuxType;     // "ForeachInfo"
    const AuxDataType* jumpTableAuxType;   // "JumptableInfo"
    const AuxDataType* newForeachAuxType;  // "NewForeachInfo", null if absent
    const AuxDataType* dictUpdateAuxType;  // "DictUpdateInfo", null if absent

    Tcl_Obj* (*procBodyMaker)(Proc*);  // TclNewProcBodyObj
    void (*procCleaner)(Proc*);        // TclProcCleanupProc
    // The command procedures Tcl's proc gives the procedures it defines.
    Tcl_ObjCmdProc* procObjProc;  // TclObjInterpProc
    Tcl_ObjCmdProc* procNRProc;   // TclNRInterpProc (in Tcl 9, see IsProcCommand)

    int ready;  // the look-ups have been made
};

extern Running running;

// Whether cmd is the command Tcl's proc made from proc, with the command
// procedures Tcl gives it (running.procObjProc and procNRProc).
bool IsProcCommand(Command* cmd, const Proc* proc);

// The interpreter's limits (interp limit -time and -commands) checked from
// inside work that runs no commands, such as reading and verifying an
// image: Tcl checks them only between commands and instructions, so a long
// read would otherwise run past any time limit. Tcl_LimitReady only counts
// the call until the limit's granularity says to look (the clock every 10
// calls by default), so calling this every few hundred steps costs
// nothing. Returns TCL_OK, or TCL_ERROR with Tcl's own message ("time
// limit exceeded") and error code in the interpreter; the interpreter then
// stays stopped as it would for a script, until its limit is raised.
int CheckLimits(Tcl_Interp* interp);

// How many steps of such work may pass between two CheckLimits calls.
inline constexpr int kLimitCheckInterval = 256;

// The interpreter a unit was read for (its handle's), so that code given
// only the unit can check that interpreter's limits.
inline Tcl_Interp* UnitInterp(const ByteCode* unit) {
    return reinterpret_cast<Tcl_Interp*>(*unit->interpHandle);
}

// The type of Tcl's integer objects (not registered by name in Tcl 9).
const Tcl_ObjType* IntObjType();

// The Tcl_InitStubs version requirements of the two packages: any release
// of the built-for major from the runtime's and the compiler's oldest on.
#if TCL_MAJOR_VERSION < 9
inline constexpr char kRuntimeStubsVersion[] = "8.1";
inline constexpr char kCompilerStubsVersion[] = "8.6";
#else
inline constexpr char kRuntimeStubsVersion[] = "9.0";
inline constexpr char kCompilerStubsVersion[] = "9.0";
#endif

// Whether TclOO's method definitions take an export option (-export,
// -unexport or -private) between the name and the arguments, as Tcl 9's
// do (TclOODefineMethodObjCmd).
inline constexpr bool kMethodTakesExportOption = TCL_MAJOR_VERSION >= 9;

// Fills `running` the first time it is called in the process; later calls
// do nothing. A type the reader cannot do without ("bytecode", "list",
// "int", "double", "ForeachInfo", "JumptableInfo") missing ends the process.
void LookUpRunning();

}  // namespace pendrax::tcl
