// Package entry points and process-wide initialisation: stubs, the running
// release, the command that bcproc forwards to, and the Tcl types the
// reader needs.

#include <cstdio>
#include <cstring>

#include "format/file.h"
#include "format/format.h"
#include "package/package.h"
#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

ProcessState processState;

namespace {

struct CommandSpec {
    const char* name;
    Tcl_ObjCmdProc* objProc;
    int exportFlag;
    Tcl_ObjCmdProc* nreProc;  // its form for Tcl's non-recursive engine, or null
};

// Safe interpreters get the same commands: neither gives a script more
// than it could do without the package.
const CommandSpec packageCommands[] = {
    {"bceval", Pendrax_EvalObjCmd, 1, EvalNRObjCmd}, {"bcproc", Pendrax_ProcObjCmd, 1, nullptr},
    {"bcmethod", MethodObjCmd, 0, nullptr},          {"bclambda", LambdaObjCmd, 0, nullptr},
    {kFileCommand, FileObjCmd, 0, FileNRCmd},        {nullptr, nullptr, 0, nullptr},
};

// Creates the command of a row in the namespace ns (made if need be) and,
// for a row that says so, adds its name to the namespace's export list.
// The C calls do what [namespace eval ns {namespace export name}] did
// without compiling a script in every interpreter that loads the package.
int AddPackageCommand(Tcl_Interp* interp, const char* ns, const CommandSpec* row) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s::%s", ns, row->name);
    if (row->nreProc) {
        Tcl_NRCreateCommand(interp, buffer, row->objProc, row->nreProc, nullptr, nullptr);
    } else {
        Tcl_CreateObjCommand(interp, buffer, row->objProc, nullptr, nullptr);
    }
    if (!row->exportFlag) return 0;
    Tcl_Namespace* nsPtr = Tcl_FindNamespace(interp, ns, nullptr, TCL_LEAVE_ERR_MSG);
    return nsPtr && Tcl_Export(interp, nsPtr, row->name, 0) == TCL_OK ? 0 : 1;
}

int PackageSetup(Tcl_Interp* interp) {
    if (PendraxInit(interp) != 0) return TCL_ERROR;
    for (const CommandSpec* row = packageCommands; row->name; ++row) {
        if (AddPackageCommand(interp, kPackageName, row) != 0) return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, kPackageName, kPackageVersion);
}

}  // namespace

const char* const kDebuggerProcCommand = "::DbgNub_procCmd";

const char* const kMethodDefiners[4] = {"::oo::define::method", "::oo::objdefine::method",
                                        "::oo::define::constructor", "::oo::define::destructor"};

// Tcl's own proc and TclOO's definition commands, as Tcl creates them in
// every interpreter: taken from a fresh interpreter made for the purpose,
// which no script has run in, so
// that nothing a script did before the package was loaded (a proc renamed
// or replaced, a DbgNub_procCmd defined, in a safe interpreter or any
// other) decides what every interpreter of the process gets.
int FindProcCommand(Tcl_Interp* interp) {
    if (processState.procLocated) return 0;
    Tcl_Interp* fresh = Tcl_CreateInterp();
    Tcl_CmdInfo info;
    bool found = fresh && Tcl_GetCommandInfo(fresh, "::proc", &info) && info.objProc != nullptr &&
                 info.objClientData == nullptr;
    for (int i = 0; found && i < 4; ++i) {
        Tcl_CmdInfo* definer = &processState.methodDefiners[i];
        found = Tcl_GetCommandInfo(fresh, kMethodDefiners[i], definer) && definer->objProc;
    }
    Tcl_Namespace* objectNs = nullptr;
    if (found && Tcl_Eval(fresh, "info object namespace ::oo::object") == TCL_OK) {
        objectNs = Tcl_FindNamespace(fresh, Tcl_GetStringResult(fresh), nullptr, TCL_GLOBAL_ONLY);
    }
    Tcl_ResolverInfo resolvers;
    found =
        objectNs && Tcl_GetNamespaceResolvers(objectNs, &resolvers) && resolvers.compiledVarResProc;
    if (found) processState.methodVarResolver = resolvers.compiledVarResProc;
    if (found) {
        // A term apply has run holds Tcl's lambda type.
        Tcl_Obj* words[2] = {Tcl_NewStringObj("::apply", -1), Tcl_NewStringObj("{} {}", -1)};
        for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
        found = Tcl_EvalObjv(fresh, 2, words, 0) == TCL_OK && words[1]->typePtr;
        if (found) processState.lambdaType = words[1]->typePtr;
        for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
    }
    if (fresh) Tcl_DeleteInterp(fresh);
    if (!found) {
        Tcl_AppendResult(interp, "proc command could not be located.", nullptr);
        return 1;
    }
    processState.procProc = info.objProc;
    processState.procLocated = 1;
    return 0;
}

void InitTypes() {
    RegisterProcBodyType();
    if (!Tcl_GetObjType("QuobexProcBody")) {
        Tcl_Panic("InitTypes: failed to find the %s type", "QuobexProcBody");
    }
    tcl::LookUpRunning();
}

}  // namespace pendrax

using namespace pendrax;

extern "C" {

int Pendrax_Init(Tcl_Interp* interp) { return PackageSetup(interp); }

int Pendrax_SafeInit(Tcl_Interp* interp) { return PackageSetup(interp); }

int PendraxInit(Tcl_Interp* interp) {
    if (!Tcl_InitStubs(interp, tcl::kRuntimeStubsVersion, 0)) return 1;
    if (FindProcCommand(interp) != 0) return 1;
    InitTypes();
    return 0;
}

const char* PendraxGetPackageName() { return kPackageName; }

}  // extern "C"
