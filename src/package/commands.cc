// The two commands: [pendrax::bceval bytestream], which checks an image's
// signature, rebuilds its top-level unit and has Tcl run it in the caller's
// frame, and [pendrax::bcproc], which defines a procedure through Tcl's own
// proc. bceval also runs the nested scripts of
// images (reader/nested.cc). It runs through Tcl's non-recursive engine, so
// that a coroutine can yield from inside a compiled script.

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "package/package.h"
#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

CompiledLocal* CopyLocal(const CompiledLocal* from) {
    auto* local = reinterpret_cast<CompiledLocal*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::CompiledLocalSize(from->nameLength))));
    tcl::InitCompiledLocal(local, from->nameLength);
    std::memcpy(local->name, from->name, static_cast<size_t>(from->nameLength) + 1);
    local->frameIndex = from->frameIndex;
    local->flags = from->flags;
    local->defValuePtr = from->defValuePtr;
    if (local->defValuePtr) Tcl_IncrRefCount(local->defValuePtr);
    return local;
}

// Defines a procedure as bcproc does. A precompiled body always goes to
// Tcl's own proc: whatever else took it (a command of the caller's, a
// debugger's) would be handed Tcl's own procedure-body object and could
// define two procedures from it, which would then share one record, or run
// it in another interpreter. A text body goes, in an ordinary interpreter,
// to the debugger's DbgNub_procCmd when that interpreter has one, and
// otherwise to Tcl's own proc too; a safe interpreter's commands never take
// a definition.
int ForwardToProc(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                  bool precompiled) {
    Tcl_CmdInfo info;
    if (!precompiled && !Tcl_IsSafe(interp) &&
        Tcl_GetCommandInfo(interp, kDebuggerProcCommand, &info) && info.objProc) {
        return info.objProc(info.objClientData, interp, objc, objv);
    }
    return processState.procProc(clientData, interp, objc, objv);
}

}  // namespace

// Tcl's proc takes the Proc record out of a precompiled body as it is and
// points it at the one command it defines. Defined twice, two commands
// share the record, which then names only the later one: deleting that
// command leaves the other with a dangling command pointer, and each runs
// in the namespace of the later. So every definition gets its own record:
// the same body unit and argument count, the locals and their defaults
// copied.
Tcl_Obj* CopyProcBody(const Proc* from) {
    auto* proc = reinterpret_cast<Proc*>(Tcl_Alloc(sizeof(Proc)));
    tcl::InitProcRecord(proc);
    proc->bodyPtr = from->bodyPtr;
    Tcl_IncrRefCount(proc->bodyPtr);
    proc->numArgs = from->numArgs;
    proc->numCompiledLocals = from->numCompiledLocals;
    for (const CompiledLocal* l = from->firstLocalPtr; l; l = l->nextPtr) {
        CompiledLocal* local = CopyLocal(l);
        if (!proc->firstLocalPtr) {
            proc->firstLocalPtr = local;
        } else {
            proc->lastLocalPtr->nextPtr = local;
        }
        proc->lastLocalPtr = local;
    }
    // The body points back at the record of its latest definition, as the
    // bodies Tcl compiles do: otherwise Tcl takes every call through its
    // recompilation check. Tcl's procedure cleaner clears the pointer.
    if (proc->bodyPtr->typePtr == tcl::running.bytecodeType) {
        tcl::GetBytecodeRep(proc->bodyPtr)->procPtr = proc;
    }
    return tcl::running.procBodyMaker(proc);
}

namespace {

int LazyProcObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// A precompiled procedure whose body is still to be read: the body is read
// and verified, the command becomes an ordinary procedure of Tcl's, and the
// call goes on as Tcl's own. A body that fails its check fails this call
// and the procedure stays as it was.
int LazyProcNRCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* proc = static_cast<Proc*>(clientData);
    Command* cmd = proc->cmdPtr;
    if (IsLazyBody(proc->bodyPtr)) {
        // A limit's handler, run while the body is read, may delete the
        // procedure: the record and the command are held for the read, and
        // the call fails as one of a deleted command.
        proc->refCount++;
        cmd->refCount++;
        int status = DecodeLazyBody(interp, proc);
        bool deleted = tcl::IsCommandDeleted(cmd);
        TclCleanupCommandMacro(cmd);
        if (--proc->refCount <= 0) CleanupProcRecord(proc);
        if (deleted) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, "invalid command name \"", Tcl_GetString(objv[0]), "\"",
                             nullptr);
            Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "COMMAND", Tcl_GetString(objv[0]), nullptr);
            return TCL_ERROR;
        }
        if (status != 0) return TCL_ERROR;
    }
    if (cmd && cmd->nreProc == LazyProcNRCmd) {
        cmd->objProc = tcl::running.procObjProc;
        cmd->nreProc = tcl::running.procNRProc;
    }
    return tcl::running.procNRProc(clientData, interp, objc, objv);
}

int LazyProcObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return Tcl_NRCallObjProc(interp, LazyProcNRCmd, clientData, objc, objv);
}

}  // namespace

int DeferBodyToFirstCall(Tcl_Interp* interp, Proc* proc) {
    if (!IsLazyBody(proc->bodyPtr)) return TCL_OK;
    // The command Tcl's proc made from the record (Tcl points the record at
    // it) takes the first call; anything else gets the body read now.
    Command* cmd = proc->cmdPtr;
    if (tcl::IsProcCommand(cmd, proc)) {
        cmd->objProc = LazyProcObjCmd;
        cmd->nreProc = LazyProcNRCmd;
        return TCL_OK;
    }
    return DecodeLazyBody(interp, proc) == 0 ? TCL_OK : TCL_ERROR;
}

namespace {

int NestedScriptDone(ClientData[], Tcl_Interp* interp, int result) {
    // The unit has logged the error in errorInfo; the words of the
    // [bceval HOLDER] around it would only add the placeholder text.
    if (result == TCL_ERROR) tcl::MarkErrorLogged(interp);
    return result;
}

// Runs a nested script of an image in the caller's frame: only in the
// interpreter that read it, since Tcl aborts the process when it meets a
// precompiled unit anywhere else.
int EvalNestedScript(Tcl_Interp* interp, Tcl_Obj* script) {
    if (!tcl::UnitBelongsTo(tcl::GetBytecodeRep(script), interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled script jumped interps", -1));
        Tcl_SetErrorCode(interp, "TCL", "OPERATION", "EVAL", "CROSSINTERPBYTECODE", nullptr);
        return TCL_ERROR;
    }
    Tcl_NRAddCallback(interp, NestedScriptDone, nullptr, nullptr, nullptr, nullptr);
    return Tcl_NREvalObj(interp, script, 0);
}

}  // namespace

int EvalNRObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "bytestream");
        return TCL_ERROR;
    }
    if (Tcl_Obj* nested = HeldScript(objv[1])) return EvalNestedScript(interp, nested);
    Tcl_ResetResult(interp);
    // The image is read in place. An argument that does not hold its string
    // yet (a number, a list, the characters [string map] leaves) is given
    // it first: its value is that string, and skipping it would report an
    // image that never ran as a success.
    Tcl_Size length;
    const char* bytes = Tcl_GetStringFromObj(objv[1], &length);
    if (length < 1) return TCL_OK;
    Tcl_Obj* script = ReadImage(interp, bytes, length, nullptr, objv[1]);
    if (!script) return TCL_ERROR;
    // Tcl holds the script while it runs.
    int result = Tcl_NREvalObj(interp, script, 0);
    Tcl_DecrRefCount(script);
    return result;
}

namespace {

// Tcl's proc checks a precompiled body's argument list against the
// record's locals only as far as the list goes: a shorter list passes, and
// Tcl then marks the wrong local as "args" and reads past the arguments
// when the procedure is called with the wrong number of them. The list
// must have exactly the record's arguments; Tcl checks each of them.
int CheckArgumentCount(Tcl_Interp* interp, Tcl_Obj* name, Tcl_Obj* arglist, const Proc* proc) {
    Tcl_Size count;
    if (Tcl_ListObjLength(nullptr, arglist, &count) != TCL_OK || count == proc->numArgs) {
        return TCL_OK;  // a list that is no list: proc gives its own message
    }
    // Tcl names the procedure by its tail in its own messages about it.
    const char* tail = Tcl_GetString(name);
    for (const char* p = tail; *p; ++p) {
        if (p[0] == ':' && p[1] == ':') tail = p + 2;
    }
    while (*tail == ':') ++tail;
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("procedure \"%s\": arg list contains %d entries, "
                                   "precompiled header expects %d",
                                   tail, static_cast<int>(count), static_cast<int>(proc->numArgs)));
    Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "BYTECODELIES", nullptr);
    Tcl_AddErrorInfo(interp, "\n    (creating proc \"");
    Tcl_AddErrorInfo(interp, tail);
    Tcl_AddErrorInfo(interp, "\")");
    return TCL_ERROR;
}

// Returns true for a body bcproc and bcmethod define from a copy of its
// record.
bool IsPrecompiledBody(const Tcl_Obj* body) {
    return body->typePtr == &ownProcBodyType ||
           (tcl::running.procBodyType && body->typePtr == tcl::running.procBodyType);
}

// The name Tcl gives the procedure of a TclOO definition (see
// TclOONewProcMethod): the method's, or one for a constructor or destructor.
Tcl_Obj* DefinitionProcName(int definer, Tcl_Obj* const objv[]) {
    if (definer <= 1) return objv[2];
    return Tcl_NewStringObj(definer == 2 ? "<constructor>" : "<destructor>", -1);
}

// TclOO connects the variables a class or object declares to a method's
// locals through a resolver of the object's namespace, which Tcl asks about
// each local when it first runs a body it compiled there. A precompiled
// body was compiled elsewhere, so its locals are resolved here, as Tcl
// would resolve them; TclOO decides at each call which of them it links.
void ResolveMethodLocals(Tcl_Interp* interp, Proc* proc) {
    for (CompiledLocal* local = proc->firstLocalPtr; local; local = local->nextPtr) {
        if (local->flags & (VAR_ARGUMENT | VAR_TEMPORARY) || local->resolveInfo) continue;
        Tcl_ResolvedVarInfo* info = nullptr;
        if (processState.methodVarResolver(interp, local->name, local->nameLength,
                                           Tcl_GetGlobalNamespace(interp), &info) == TCL_OK) {
            local->resolveInfo = info;
            local->flags |= VAR_RESOLVED;
        }
    }
}

}  // namespace

// TclOO takes the record out of a precompiled body as Tcl's proc does, so
// every definition gets its own copy (see CopyProcBody), checked against
// the argument list. The body is read now, if it is still to be read: a
// method's command is TclOO's, not one bcproc could make read it later.
// The definition goes to TclOO's own command (see FindProcCommand), which
// finds its class or object in the caller's definition context.
int MethodObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "definer ?arg ...? body");
        return TCL_ERROR;
    }
    int definer = 0;
    while (definer < 4 && std::strcmp(Tcl_GetString(objv[1]), kMethodDefiners[definer]) != 0) {
        ++definer;
    }
    // A destructor takes the body only; the others an argument list too.
    int minWords = definer == 3 ? 3 : definer == 2 ? 4 : 5;
    if (definer == 4 || objc < minWords) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("bad method definition \"%s\"", Tcl_GetString(objv[1])));
        Tcl_SetErrorCode(interp, "PENDRAX", "METHOD", nullptr);
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj*> words(objv + 1, objv + objc);
    Tcl_Obj* copy = nullptr;
    if (IsPrecompiledBody(objv[objc - 1])) {
        const Proc* proc = tcl::GetProcRep(objv[objc - 1]);
        Tcl_Obj* name = DefinitionProcName(definer, objv);
        Tcl_Obj* args = definer == 3 ? Tcl_NewObj() : objv[objc - 2];
        Tcl_IncrRefCount(name);
        Tcl_IncrRefCount(args);
        int checked = CheckArgumentCount(interp, name, args, proc);
        Tcl_DecrRefCount(name);
        Tcl_DecrRefCount(args);
        if (checked != TCL_OK) return TCL_ERROR;
        copy = CopyProcBody(proc);
        Tcl_IncrRefCount(copy);
        Proc* own = tcl::GetProcRep(copy);
        if (IsLazyBody(own->bodyPtr) && DecodeLazyBody(interp, own) != 0) {
            Tcl_DecrRefCount(copy);
            return TCL_ERROR;
        }
        ResolveMethodLocals(interp, own);
        // TclOO takes an empty body for a constructor or destructor to
        // mean none; a precompiled body reads as the placeholder text.
        Tcl_InvalidateStringRep(copy);
        SetCompiledText(copy);
        words.back() = copy;
    }
    const Tcl_CmdInfo& info = processState.methodDefiners[definer];
    int result =
        info.objProc(info.objClientData, interp, static_cast<int>(words.size()), words.data());
    if (copy) Tcl_DecrRefCount(copy);
    return result;
}

namespace {

// Tcl frees a term's procedure record through the interpreter the record
// names (TclProcCleanupProc looks up its location there), and a term is a
// value that can outlive its interpreter: kept by another interpreter, in
// its result or error stack. So each interpreter keeps a count of every
// record bclambda made in it: when it is deleted, the records it still
// has are pointed at no interpreter, which Tcl's cleanup allows for, and
// apply in another interpreter reads such a term from its text anyway.
// Records no term holds any more are released as more are made, so that
// the list stays within twice the live ones.
// The term bclambda made last for a procedure literal, which it gives
// again while the term is still a lambda of that record with the same
// words (as Tcl's literal of a constant term is one object, whose lambda
// Tcl keeps): apply in a loop then makes no record at each evaluation. It
// holds a count of the literal's record, so that no other record can take
// its address, and of the term's.
struct CachedTerm {
    Proc* source;
    Proc* record;
    Tcl_Obj* term;
    Tcl_Obj* args;
    Tcl_Obj* ns;  // or null
};

struct LambdaRecords {
    std::vector<Proc*> records;
    size_t sweepAt = 64;
    std::unordered_map<const Proc*, CachedTerm> terms;
};

constexpr char kLambdaRecordsKey[] = "pendrax::lambdaRecords";

void ReleaseRecord(Proc* proc) {
    if (proc->refCount-- <= 1) tcl::running.procCleaner(proc);
}

void ReleaseCachedTerm(const CachedTerm& cached) {
    Tcl_DecrRefCount(cached.term);
    Tcl_DecrRefCount(cached.args);
    if (cached.ns) Tcl_DecrRefCount(cached.ns);
    ReleaseRecord(cached.record);
    ReleaseRecord(cached.source);
}

void DeleteLambdaRecords(ClientData clientData, Tcl_Interp*) {
    auto* held = static_cast<LambdaRecords*>(clientData);
    for (auto& entry : held->terms) {
        entry.second.record->iPtr = nullptr;
        ReleaseCachedTerm(entry.second);
    }
    for (Proc* proc : held->records) {
        proc->iPtr = nullptr;
        ReleaseRecord(proc);
    }
    delete held;
}

LambdaRecords* LambdaRecordsOf(Tcl_Interp* interp) {
    auto* held = static_cast<LambdaRecords*>(Tcl_GetAssocData(interp, kLambdaRecordsKey, nullptr));
    if (!held) {
        held = new LambdaRecords();
        Tcl_SetAssocData(interp, kLambdaRecordsKey, DeleteLambdaRecords, held);
    }
    return held;
}

bool SameWord(Tcl_Obj* a, Tcl_Obj* b) {
    if (!a || !b) return a == b;
    return std::strcmp(Tcl_GetString(a), Tcl_GetString(b)) == 0;
}

// The cached term for a literal's record and these words, or null.
Tcl_Obj* CachedTermFor(LambdaRecords* held, const Proc* source, Tcl_Obj* args, Tcl_Obj* ns) {
    auto it = held->terms.find(source);
    if (it == held->terms.end()) return nullptr;
    const CachedTerm& cached = it->second;
    bool valid = cached.term->typePtr == processState.lambdaType &&
                 cached.term->internalRep.twoPtrValue.ptr1 == cached.record &&
                 SameWord(cached.args, args) && SameWord(cached.ns, ns);
    return valid ? cached.term : nullptr;
}

void CacheTerm(LambdaRecords* held, Proc* source, Proc* record, Tcl_Obj* term, Tcl_Obj* args,
               Tcl_Obj* ns) {
    auto it = held->terms.find(source);
    if (it != held->terms.end()) {
        ReleaseCachedTerm(it->second);
        held->terms.erase(it);
    }
    source->refCount++;
    record->refCount++;
    for (Tcl_Obj* obj : {term, args, ns}) {
        if (obj) Tcl_IncrRefCount(obj);
    }
    held->terms[source] = CachedTerm{source, record, term, args, ns};
}

// Keeps a count of a record bclambda made; releases the records no term
// holds any more and the cached terms of literals that are gone, once the
// list has doubled.
void HoldLambdaRecord(LambdaRecords* held, Proc* proc) {
    proc->refCount++;
    held->records.push_back(proc);
    if (held->records.size() < held->sweepAt) return;
    size_t kept = 0;
    for (Proc* record : held->records) {
        if (record->refCount > 1) {
            held->records[kept++] = record;
        } else {
            ReleaseRecord(record);
        }
    }
    held->records.resize(kept);
    held->sweepAt = std::max<size_t>(64, 2 * kept);
    for (auto it = held->terms.begin(); it != held->terms.end();) {
        if (it->second.source->refCount <= 1) {
            ReleaseCachedTerm(it->second);
            it = held->terms.erase(it);
        } else {
            ++it;
        }
    }
}

// The namespace apply runs a term in: its third word, from the global
// namespace, or the global namespace (as SetLambdaFromAny sets it).
Tcl_Obj* LambdaNamespace(int objc, Tcl_Obj* const objv[]) {
    if (objc == 3) return Tcl_NewStringObj("::", -1);
    const char* name = Tcl_GetString(objv[3]);
    if (name[0] == ':' && name[1] == ':') return objv[3];
    Tcl_Obj* qualified = Tcl_NewStringObj("::", -1);
    Tcl_AppendObjToObj(qualified, objv[3]);
    return qualified;
}

}  // namespace

// A lambda term is one definition: the term gets its own copy of the
// record (see CopyProcBody), made through Tcl's own TclCreateProc, which
// checks the argument list against it, as apply makes a term's procedure.
// The term reads as its argument list, the placeholder text and its
// namespace; apply in another interpreter reads it from that text, which
// fails when it runs, and does not touch the record. A body that is not
// precompiled gives the plain term.
int LambdaObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "args body ?namespace?");
        return TCL_ERROR;
    }
    if (!IsPrecompiledBody(objv[2])) {
        Tcl_SetObjResult(interp, Tcl_NewListObj(objc - 1, objv + 1));
        return TCL_OK;
    }
    const Proc* proc = tcl::GetProcRep(objv[2]);
    // A cached term was made from the same words, checked then.
    LambdaRecords* held = LambdaRecordsOf(interp);
    Tcl_Obj* nsWord = objc == 4 ? objv[3] : nullptr;
    if (Tcl_Obj* cached = CachedTermFor(held, proc, objv[1], nsWord)) {
        Tcl_SetObjResult(interp, cached);
        return TCL_OK;
    }
    Tcl_Obj* name = Tcl_NewStringObj("lambda", -1);
    Tcl_IncrRefCount(name);
    int checked = CheckArgumentCount(interp, name, objv[1], proc);
    Tcl_DecrRefCount(name);
    if (checked != TCL_OK) return TCL_ERROR;
    Tcl_Obj* copy = CopyProcBody(proc);
    Tcl_IncrRefCount(copy);
    Proc* own = tcl::GetProcRep(copy);
    Proc* lambda = nullptr;
    if ((IsLazyBody(own->bodyPtr) && DecodeLazyBody(interp, own) != 0) ||
        TclCreateProc(interp, nullptr, "lambda", objv[1], copy, &lambda) != TCL_OK) {
        Tcl_DecrRefCount(copy);
        return TCL_ERROR;
    }
    Tcl_DecrRefCount(copy);  // the term holds the record's count TclCreateProc took
    lambda->cmdPtr = nullptr;
    HoldLambdaRecord(held, lambda);
    Tcl_Obj* words[3] = {objv[1], Tcl_NewStringObj(compiledText, kCompiledTextLength),
                         objc == 4 ? objv[3] : nullptr};
    Tcl_Obj* term = Tcl_NewListObj(objc - 1, words);
    Tcl_GetString(term);
    tcl::FreeInternalRep(term);
    Tcl_Obj* ns = LambdaNamespace(objc, objv);
    Tcl_IncrRefCount(ns);
    term->internalRep.twoPtrValue.ptr1 = lambda;
    term->internalRep.twoPtrValue.ptr2 = ns;
    term->typePtr = processState.lambdaType;
    CacheTerm(held, const_cast<Proc*>(proc), lambda, term, objv[1], nsWord);
    Tcl_SetObjResult(interp, term);
    return TCL_OK;
}

}  // namespace pendrax

using namespace pendrax;

extern "C" {

int Pendrax_EvalObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return Tcl_NRCallObjProc(interp, EvalNRObjCmd, clientData, objc, objv);
}

int Pendrax_ProcObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // A precompiled body is defined from a copy of its procedure record
    // (see CopyProcBody), except the first time a literal of the image is
    // defined: Tcl's proc then takes the literal's own record and points it
    // at its command, which marks the record used, and every later
    // definition from the literal gets a copy.
    Tcl_Obj* words[4];
    Tcl_Obj* copy = nullptr;
    bool own = false;
    if (objc == 4 && IsPrecompiledBody(objv[3])) {
        const Proc* proc = tcl::GetProcRep(objv[3]);
        if (CheckArgumentCount(interp, objv[1], objv[2], proc) != TCL_OK) return TCL_ERROR;
        own = objv[3]->typePtr == &ownProcBodyType && !proc->cmdPtr;
        copy = own ? tcl::running.procBodyMaker(const_cast<Proc*>(proc)) : CopyProcBody(proc);
        Tcl_IncrRefCount(copy);
        words[0] = objv[0];
        words[1] = objv[1];
        words[2] = objv[2];
        words[3] = copy;
        objv = words;
    }
    int result = ForwardToProc(clientData, interp, objc, objv, copy != nullptr);
    if (copy) {
        // The literal keeps its own record after the command is gone, and
        // may outlive the interpreter.
        if (result == TCL_OK && own) tcl::TieProcToInterp(tcl::GetProcRep(copy));
        if (result == TCL_OK) result = DeferBodyToFirstCall(interp, tcl::GetProcRep(copy));
        Tcl_DecrRefCount(copy);
    }
    return result;
}

}  // extern "C"
