// Package entry points and process-wide initialisation: stubs, the running
// release, the command that bcproc forwards to, and the Tcl types the
// reader needs.

#include <cstdio>
#include <cstring>

#include "format/format.h"
#include "package/package.h"

namespace pendrax {

ProcessState processState;

namespace {

struct CommandSpec {
    const char* name;
    Tcl_ObjCmdProc* objProc;
    int exportFlag;
    Tcl_ObjCmdProc* nreProc;  // its form for Tcl's non-recursive engine, or null
};

const CommandSpec ordinaryCommands[] = {
    {"bceval", Pendrax_EvalObjCmd, 1, EvalNRObjCmd},
    {"bcproc", Pendrax_ProcObjCmd, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const CommandSpec safeCommands[] = {
    {"bceval", Pendrax_EvalObjCmd, 1, EvalNRObjCmd},
    {"bcproc", Pendrax_ProcObjCmd, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int AddPackageCommand(Tcl_Interp* interp, const char* ns, const CommandSpec* row) {
    char buffer[128];
    if (row->exportFlag) {
        std::snprintf(buffer, sizeof buffer, "namespace eval %s { namespace export %s }", ns,
                      row->name);
        if (Tcl_Eval(interp, buffer) != TCL_OK) return 1;
    }
    std::snprintf(buffer, sizeof buffer, "%s::%s", ns, row->name);
    if (row->nreProc) {
        Tcl_NRCreateCommand(interp, buffer, row->objProc, row->nreProc, nullptr, nullptr);
    } else {
        Tcl_CreateObjCommand(interp, buffer, row->objProc, nullptr, nullptr);
    }
    return 0;
}

int PackageSetup(Tcl_Interp* interp, int isSafe) {
    if (PendraxInit(interp) != 0) return TCL_ERROR;
    for (const CommandSpec* row = isSafe ? safeCommands : ordinaryCommands; row->name; ++row) {
        if (AddPackageCommand(interp, kPackageName, row) != 0) return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, kPackageName, kPackageVersion);
}

// The object procedure and client data of a command, when it has one.
bool CommandObjProc(Tcl_Interp* interp, const char* name, Tcl_CmdInfo* info) {
    return Tcl_GetCommandInfo(interp, name, info) && info->objProc != nullptr;
}

// The fully qualified name of the command `name` resolves to here, kept
// for the life of the process: bcproc looks the command up by this name
// wherever it is called from, not relative to the caller's namespace.
const char* FullCommandName(Tcl_Interp* interp, const char* name) {
    Tcl_Obj* full = Tcl_NewObj();
    Tcl_IncrRefCount(full);
    Tcl_GetCommandFullName(interp, Tcl_FindCommand(interp, name, nullptr, 0), full);
    int length;
    const char* text = Tcl_GetStringFromObj(full, &length);
    char* copy = Tcl_Alloc(static_cast<unsigned>(length) + 1);
    std::memcpy(copy, text, static_cast<size_t>(length) + 1);
    Tcl_DecrRefCount(full);
    return copy;
}

}  // namespace

const char* const kDebuggerProcCommand = "DbgNub_procCmd";

int FindProcCommand(Tcl_Interp* interp) {
    if (processState.procLocated) return 0;
    Tcl_CmdInfo info;
    const char* name = kDebuggerProcCommand;
    if (!CommandObjProc(interp, name, &info)) {
        name = "proc";
        if (!CommandObjProc(interp, name, &info)) {
            Tcl_AppendResult(interp, "proc command could not be located.", nullptr);
            return 1;
        }
    }
    processState.procName = FullCommandName(interp, name);
    processState.procProc = info.objProc;
    processState.procClientData = info.objClientData;
    processState.procBodyMaker = tclIntStubsPtr->tclNewProcBodyObj;
    processState.procCleaner = tclIntStubsPtr->tclProcCleanupProc;
    processState.procLocated = 1;
    return 0;
}

void InitTypes() {
    if (processState.typesReady) return;
    ProcBodyRegisterTypes();
    if (!Tcl_GetObjType("QuobexProcBody")) {
        Tcl_Panic("InitTypes: failed to find the %s type", "QuobexProcBody");
    }
    if (!(processState.bytecodeType = Tcl_GetObjType("bytecode"))) {
        Tcl_Panic("InitTypes: failed to find the bytecode type");
    }
    if (!(processState.listType = Tcl_GetObjType("list"))) {
        Tcl_Panic("InitTypes: failed to find the list type");
    }
    if (!(processState.doubleType = Tcl_GetObjType("double"))) {
        Tcl_Panic("InitTypes: failed to find the double type");
    }
    if (!(processState.intType = Tcl_GetObjType("int"))) {
        Tcl_Panic("InitTypes: failed to find the int type");
    }
    if (!(processState.foreachAuxType = TclGetAuxDataType("ForeachInfo"))) {
        Tcl_Panic("InitTypes: failed to find the ForeachInfo AuxData type");
    }
    if (!(processState.jumpTableAuxType = TclGetAuxDataType("JumptableInfo"))) {
        Tcl_Panic("InitTypes: failed to find the JumptableInfo AuxData type");
    }
    // The type of Tcl's own procedure-body objects, whose records bcproc
    // copies for each definition.
    processState.procBodyType = Tcl_GetObjType("procbody");
    // Types of later releases; images that use them fail where they are absent.
    processState.newForeachAuxType = TclGetAuxDataType("NewForeachInfo");
    processState.dictUpdateAuxType = TclGetAuxDataType("DictUpdateInfo");
    processState.typesReady++;
}

}  // namespace pendrax

using namespace pendrax;

extern "C" {

int Pendrax_Init(Tcl_Interp* interp) { return PackageSetup(interp, 0); }

int Pendrax_SafeInit(Tcl_Interp* interp) { return PackageSetup(interp, 1); }

int PendraxInit(Tcl_Interp* interp) {
    if (!Tcl_InitStubs(interp, "8.1", 0)) return 1;
    if (FindProcCommand(interp) != 0) return 1;
    Tcl_GetVersion(&processState.runningMajor, &processState.runningMinor, nullptr, nullptr);
    processState.maxFormatVersion =
        (processState.runningMajor == 8 && processState.runningMinor <= 3) ? 1 : 2;
    InitTypes();
    return 0;
}

const char* PendraxGetPackageName() { return kPackageName; }

}  // extern "C"
