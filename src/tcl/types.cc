// The process-wide look-ups of tcl/types.h.

#include "tcl/types.h"

#include <cstring>

#include "tcl/instructions.h"

namespace pendrax::tcl {

// Resolves by name the type records and C procedures of the loaded Tcl into one process-wide
// record, and answers questions about commands and opcodes of that same Tcl. LookUpRunning has to
// run before IsProcCommand, which compares a command's pointers with the ones stored here. Opcode
// numbers are kept apart, in a table built on first use.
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

const Tcl_ObjType* IntObjType() {
#if TCL_MAJOR_VERSION < 9
    return Tcl_GetObjType("int");
#else
    // Tcl 9 registers no "int" type; its integers still carry one.
    Tcl_Obj* value = Tcl_NewWideIntObj(0);
    // Read before the release below: the new object has no references, so that call frees it. The
    // type record belongs to Tcl and outlives it.
    const Tcl_ObjType* type = value->typePtr;
    Tcl_DecrRefCount(value);
    return type;
#endif
}

void LookUpRunning() {
    if (running.ready) return;
    // The loaded release can be older than the headers: a build for 8.6 accepts a runtime from 8.1
    // on.
    Tcl_GetVersion(&running.major, &running.minor, nullptr, nullptr);
    running.bytecodeType = RequiredObjType("bytecode");
    running.listType = RequiredObjType("list");
    running.doubleType = RequiredObjType("double");
    running.intType = IntObjType();
    if (!running.intType) Tcl_Panic("InitTypes: failed to find the %s type", "int");
    running.dictType = Tcl_GetObjType("dict");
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
#if TCL_MAJOR_VERSION < 9
    // Taken from the stub table, these are the addresses inside the loaded Tcl, which its proc
    // command stores in the commands it creates.
    running.procObjProc = tclIntStubsPtr->tclObjInterpProc;
    running.procNRProc = tclIntStubsPtr->tclNRInterpProc;
#else
    // Tcl 9 gives its procedures a static NRE procedure: IsProcCommand
    // learns it from the first one it meets.
    running.procObjProc = TclGetObjInterpProc();
    running.procNRProc = nullptr;
#endif
    running.ready = 1;
}

bool IsProcCommand(Command* cmd, const Proc* proc) {
    // Tested before any learning, so that only a command with Tcl's own objProc can supply
    // procNRProc.
    if (!cmd || cmd->objClientData != proc || cmd->objProc != running.procObjProc) return false;
#if TCL_MAJOR_VERSION >= 9
    // Threads share the record, so the first value is stored under a lock and then kept.
    static Tcl_Mutex learning;
    Tcl_MutexLock(&learning);
    if (!running.procNRProc) running.procNRProc = cmd->nreProc;
    Tcl_MutexUnlock(&learning);
#endif
    return cmd->nreProc == running.procNRProc;
}

int CheckLimits(Tcl_Interp* interp) {
    if (!Tcl_LimitReady(interp)) return TCL_OK;
    return Tcl_LimitCheck(interp);
}

namespace {

int RunningOpcode(const char* name) {
    const InstructionDesc* table = RunningInstructionTable();
    for (int op = 0; op < 256 && table[op].name; ++op) {
        if (IsNamed(table[op].name, name)) return op;
    }
    // No opcode byte equals -1, so comparisons with an instruction this Tcl lacks never match.
    return -1;
}

}  // namespace

const Opcodes& RunningOpcodes() {
    // Initialised by position: the names must stay in the order of the fields of Opcodes.
    static const Opcodes ops = {
        RunningOpcode("foreach_step"),   RunningOpcode("foreach_step4"),
        RunningOpcode("foreach_end"),    RunningOpcode("jumpFalse1"),
        RunningOpcode("jumpFalse4"),     RunningOpcode("storeScalar1"),
        RunningOpcode("storeScalar4"),   RunningOpcode("strclass"),
        RunningOpcode("clockRead"),      RunningOpcode("pushReturnCode"),
        RunningOpcode("pushReturnOpts"), RunningOpcode("push1"),
        RunningOpcode("push4"),          RunningOpcode("regexp"),
        RunningOpcode("startCommand"),
    };
    return ops;
}

}  // namespace pendrax::tcl
