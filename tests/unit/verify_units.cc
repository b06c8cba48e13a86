// Helpers for the verifier's tests: see verify_units.h.

#include "unit/verify_units.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tcl/types.h"

namespace pendrax::test {

namespace {

// Compiles Tcl scripts, procedures and method bodies to bytecode units, checks them and gathers
// the results in a CorpusTally that the caller owns. VerifyScript and VerifyProcedure compile
// first, then call Tally, then VerifyLiterals, which hands literals back to VerifyScript with a
// smaller depth until it reaches 0. Tally takes its verdict from VerifyMessage, where an empty
// string means accepted. UnitBuilder, CopyUnit, ForeachAux and ProcBuilder make units and
// procedures by hand; what they build points into the builder's own storage, so the builder has to
// outlive its use.
std::vector<std::string> ListElements(Tcl_Interp* interp, Tcl_Obj* list) {
    std::vector<std::string> out;
    Tcl_Size n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) return out;
    for (int i = 0; i < n; ++i) out.emplace_back(Tcl_GetString(items[i]));
    return out;
}

// The list a script returns, or an empty one if it fails.
std::vector<std::string> EvalList(Tcl_Interp* interp, const std::string& script) {
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) return {};
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    // Keeps the list alive while its elements are copied, even if the interpreter's result is
    // replaced meanwhile.
    Tcl_IncrRefCount(result);
    std::vector<std::string> out = ListElements(interp, result);
    Tcl_DecrRefCount(result);
    return out;
}

// Makes a list of one element and takes its string form, in which Tcl adds the braces or
// backslashes needed: "a b" becomes "{a b}" and an empty word "{}". The result can be spliced into
// a script as a single word.
std::string Quote(Tcl_Interp* interp, const std::string& word) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(word.c_str(), -1));
    std::string out = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return out;
}

void Tally(Tcl_Interp* interp, const std::string& what, ByteCode* unit, const Proc* proc,
           CorpusTally* tally) {
    (proc ? tally->procedures : tally->scripts)++;
    // The total is in code bytes, so an instruction with a one-byte operand adds two.
    tally->instructions += unit->numCodeBytes;
    std::string message = VerifyMessage(interp, unit, proc);
    if (!message.empty()) {
        tally->rejections.push_back(what + ": " + message);
        // Dumping is off unless the variable is set. The number in the file name is taken after
        // the push above, so the first rejected unit of a tally is 1.
        if (const char* dir = std::getenv("VERIFY_DUMP_DIR")) {
            // The source of each rejected unit, for study with Tcl's disassembler.
            std::string path = std::string(dir) + "/" + std::to_string(tally->rejections.size()) +
                               (proc ? ".proc" : ".script");
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fprintf(f, "# %s\n# %s\n", what.c_str(), message.c_str());
                std::fwrite(unit->source, 1, static_cast<size_t>(unit->numSrcBytes), f);
                std::fclose(f);
            }
        }
    }
}

// Depth is the number of literal levels still to go down. From 3, a script's literals are compiled
// with 2 left, theirs with 1, and theirs with 0, where the next call returns at once.
void VerifyLiterals(Tcl_Interp* interp, const std::string& what, ByteCode* unit, int depth,
                    CorpusTally* tally) {
    if (depth <= 0) return;
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Size length = 0;
        const char* text = Tcl_GetStringFromObj(unit->objArrayPtr[i], &length);
        // Words of one token are commands of one word at most; skip them.
        if (length < 4 || !std::memchr(text, ' ', static_cast<size_t>(length))) continue;
        // Compiling changes an object's internal representation, so it is done on a copy and the
        // literal that the unit holds keeps its own.
        Tcl_Obj* copy = Tcl_NewStringObj(text, length);
        Tcl_IncrRefCount(copy);
        VerifyScript(interp, what + " literal " + std::to_string(i), copy, depth - 1, tally);
        Tcl_DecrRefCount(copy);
    }
}

void VerifyProcedure(Tcl_Interp* interp, const std::string& name, CorpusTally* tally) {
    Proc* proc = CompileProcedure(interp, name);
    if (!proc) return;
    ByteCode* body = BodyUnit(proc);
    if (!body) return;
    Tally(interp, "proc " + name, body, proc, tally);
    // Depth 1 compiles the literals of the body as scripts but not the literals inside those.
    VerifyLiterals(interp, "proc " + name, body, 1, tally);
}

// Walks the tree from ns downwards. An empty ns stands for the global namespace: its pattern
// becomes "::*", and the children come back fully qualified, such as "::a", which then gives
// "::a::*". EvalList returns copied strings, so compiling inside the loops may overwrite the
// interpreter's result.
void VerifyNamespace(Tcl_Interp* interp, const std::string& ns, CorpusTally* tally) {
    for (const std::string& name : EvalList(interp, "info procs " + Quote(interp, ns + "::*"))) {
        VerifyProcedure(interp, name, tally);
    }
    for (const std::string& child : EvalList(interp, "namespace children " + Quote(interp, ns))) {
        VerifyNamespace(interp, child, tally);
    }
}

// Each method body of each class, defined as a procedure in the class's
// namespace (where its variable and command names resolve as in the
// method), compiled, verified and deleted.
void VerifyMethods(Tcl_Interp* interp, CorpusTally* tally) {
    // The class list grows while the index walks it, so subclasses of subclasses are reached; the
    // ni tests keep out duplicates, without which the walk would not end. A method whose
    // definition cannot be read is skipped by the catch. The others add four items each to one
    // flat list: namespace, method name, arguments and body.
    const char* collect =
        "apply {{} {"
        "  set out {}"
        "  set classes [list oo::object oo::class]"
        "  for {set i 0} {$i < [llength $classes]} {incr i} {"
        "    set c [lindex $classes $i]"
        "    foreach s [info class subclasses $c] {"
        "      if {$s ni $classes} {lappend classes $s}"
        "    }"
        "    foreach s [info class instances oo::class] {"
        "      if {$s ni $classes} {lappend classes $s}"
        "    }"
        "  }"
        "  foreach c $classes {"
        "    foreach m [info class methods $c -private] {"
        "      if {[catch {info class definition $c $m} def]} continue"
        "      lappend out [info object namespace $c] $m {*}$def"
        "    }"
        "  }"
        "  return $out"
        "}}";
    std::vector<std::string> items = EvalList(interp, collect);
    // Adding to i, not subtracting from the unsigned size, keeps an empty list from wrapping
    // round. Eight items give the groups at 0 and 4.
    for (size_t i = 0; i + 3 < items.size(); i += 4) {
        std::string proc = items[i] + "::__verify_method";
        std::string define = "proc " + Quote(interp, proc) + " " + Quote(interp, items[i + 2]) +
                             " " + Quote(interp, items[i + 3]);
        if (Tcl_Eval(interp, define.c_str()) != TCL_OK) continue;
        Proc* p = CompileProcedure(interp, proc);
        ByteCode* body = p ? BodyUnit(p) : nullptr;
        if (body) Tally(interp, "method " + items[i] + " " + items[i + 1], body, p, tally);
        // Comes after Tally because the compiled body belongs to the procedure. It also frees the
        // name for the next method of the same namespace.
        Tcl_Eval(interp, ("rename " + Quote(interp, proc) + " {}").c_str());
    }
}

}  // namespace

std::string VerifyMessage(Tcl_Interp* interp, ByteCode* unit, const Proc* proc) {
    static const char nothing[] = "";
    UnitReader reader{};
    OpenUnitReader(&reader, nothing, nothing);
    Tcl_ResetResult(interp);
    int status = CheckUnit(interp, &reader, unit, proc);
    std::string message = status ? Tcl_GetStringResult(interp) : "";
    // Callers read an empty string as acceptance, so a rejection must never return one.
    if (status && message.empty()) message = "(rejected without a message)";
    Tcl_ResetResult(interp);
    return message;
}

// The unit returned lives in the script object's internal representation: the caller must hold a
// reference to the script, and not let it change type, for as long as it uses the unit.
ByteCode* CompileScriptObject(Tcl_Interp* interp, Tcl_Obj* script) {
    if (Tcl_ConvertToType(interp, script, tcl::running.bytecodeType) != TCL_OK) {
        Tcl_ResetResult(interp);
        return nullptr;
    }
    return tcl::GetBytecodeRep(script);
}

// The object procedure of every command that `proc` creates.
Tcl_ObjCmdProc* ProcedureObjProc() {
#if TCL_MAJOR_VERSION < 9
    return tclIntStubsPtr->tclObjInterpProc;
#else
    return TclGetObjInterpProc();
#endif
}

Proc* CompileProcedure(Tcl_Interp* interp, const std::string& name) {
    Tcl_CmdInfo info;
    // The client data is a Proc only when the command runs through the procedure handler, so this
    // test must come before the cast below.
    if (!Tcl_GetCommandInfo(interp, name.c_str(), &info) || info.objProc != ProcedureObjProc()) {
        return nullptr;
    }
    auto* proc = static_cast<Proc*>(info.objClientData);
    // Names in the body resolve in the namespace of the procedure's command, or in the global one
    // if it has no command.
    Namespace* ns =
        proc->cmdPtr ? proc->cmdPtr->nsPtr : reinterpret_cast<Interp*>(interp)->globalNsPtr;
    if (TclProcCompileProc(interp, proc, proc->bodyPtr, ns, "body of proc", name.c_str()) !=
        TCL_OK) {
        Tcl_ResetResult(interp);
        return nullptr;
    }
    return proc;
}

// Gives null for a body not compiled yet, so CompileProcedure has to come first. The unit belongs
// to the body object.
ByteCode* BodyUnit(const Proc* proc) {
    if (proc->bodyPtr->typePtr != tcl::running.bytecodeType) return nullptr;
    return tcl::GetBytecodeRep(proc->bodyPtr);
}

void VerifyScript(Tcl_Interp* interp, const std::string& what, Tcl_Obj* script, int depth,
                  CorpusTally* tally) {
    ByteCode* unit = CompileScriptObject(interp, script);
    if (!unit) return;
    Tally(interp, what, unit, nullptr, tally);
    VerifyLiterals(interp, what, unit, depth, tally);
}

void VerifyAllProcedures(Tcl_Interp* interp, CorpusTally* tally) {
    VerifyNamespace(interp, "", tally);
    VerifyMethods(interp, tally);
}

// ---------------------------------------------------------------------------

ByteCode* UnitBuilder::Build() {
    // Each call refills the same member, so an earlier result changes with it. The pointers set
    // below lead into the builder's strings and vectors, and resizing one of those calls for a new
    // Build.
    unit = ByteCode{};
    unit.numCommands = numCommands;
    unit.numCodeBytes = static_cast<int>(code.size());
    unit.codeStart = reinterpret_cast<unsigned char*>(&code[0]);
    unit.numLitObjects = static_cast<int>(literals.size());
    unit.objArrayPtr = literals.empty() ? nullptr : literals.data();
    unit.numExceptRanges = static_cast<int>(ranges.size());
    unit.exceptArrayPtr = ranges.empty() ? nullptr : ranges.data();
    unit.numAuxDataItems = static_cast<int>(aux.size());
    unit.auxDataArrayPtr = aux.empty() ? nullptr : aux.data();
    unit.maxStackDepth = maxStackDepth;
    unit.maxExceptDepth = maxExceptDepth;
    // With no commands the sections are empty; otherwise the test gives
    // them whole (code deltas, code lengths, then the source sections).
    auto* base = reinterpret_cast<unsigned char*>(&locations[0]);
    // Splits the bytes into four equal sections: with 8 of them, half is 4 and the sections start
    // at 0, 2, 4 and 6.
    size_t half = locations.size() / 2;
    unit.codeDeltaStart = base;
    unit.codeLengthStart = base + half / 2;
    unit.srcDeltaStart = base + half;
    unit.srcLengthStart = base + half + half / 2;
    unit.numCmdLocBytes = static_cast<int>(locations.size());
    return &unit;
}

UnitBuilder CopyUnit(const ByteCode* u) {
    UnitBuilder b;
    b.code.assign(reinterpret_cast<const char*>(u->codeStart),
                  static_cast<size_t>(u->numCodeBytes));
    // Copies the pointers without taking references, so the original unit must outlive the copy.
    b.literals.assign(u->objArrayPtr, u->objArrayPtr + u->numLitObjects);
    b.ranges.assign(u->exceptArrayPtr, u->exceptArrayPtr + u->numExceptRanges);
    b.aux.assign(u->auxDataArrayPtr, u->auxDataArrayPtr + u->numAuxDataItems);
    // The command-location sections, resized to four equal quarters so that
    // Build can find them again; entries past a section's own end are not
    // read for the commands it holds.
    size_t codeDelta = static_cast<size_t>(u->codeLengthStart - u->codeDeltaStart);
    size_t codeLength = static_cast<size_t>(u->srcDeltaStart - u->codeLengthStart);
    // The longer section sets the size. With 3 bytes of deltas and 5 of lengths, a quarter is 5
    // and the total 20, which Build splits at 0, 5, 10 and 15.
    size_t quarter = std::max(codeDelta, codeLength);
    b.locations.assign(quarter * 4, '\0');
    std::memcpy(&b.locations[0], u->codeDeltaStart, codeDelta);
    std::memcpy(&b.locations[quarter], u->codeLengthStart, codeLength);
    b.numCommands = u->numCommands;
    b.maxStackDepth = u->maxStackDepth;
    b.maxExceptDepth = u->maxExceptDepth;
    return b;
}

// Allocates one block for the loop and one for each variable list, sized by their counts because
// both structures end in an array. Lists {{0, 1}, {2}} give numLists 2, the first with numVars 2
// and indexes 0 and 1.
AuxData ForeachAux(const AuxDataType* type, const std::vector<std::vector<int>>& lists,
                   int firstValueTemp, int loopCtTemp) {
    auto* info = reinterpret_cast<ForeachInfo*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::ForeachInfoSize(static_cast<int>(lists.size())))));
    info->numLists = static_cast<int>(lists.size());
    info->firstValueTemp = firstValueTemp;
    info->loopCtTemp = loopCtTemp;
    for (size_t i = 0; i < lists.size(); ++i) {
        int n = static_cast<int>(lists[i].size());
        auto* list = reinterpret_cast<ForeachVarList*>(
            Tcl_Alloc(static_cast<unsigned>(tcl::ForeachVarListSize(n))));
        list->numVars = n;
        for (int j = 0; j < n; ++j) list->varIndexes[j] = lists[i][j];
        info->varLists[i] = list;
    }
    return AuxData{type, info};
}

ProcBuilder::ProcBuilder(int count, int args, const std::vector<int>& temporaries) {
    proc.numArgs = args;
    proc.numCompiledLocals = count;
    for (int i = 0; i < count; ++i) {
        // The extra 16 bytes make room for the name at the end of the structure. Zeroed memory
        // leaves the flags clear and the last nextPtr null, which ends the chain.
        auto* local = static_cast<CompiledLocal*>(std::calloc(1, sizeof(CompiledLocal) + 16));
        std::snprintf(local->name, 16, "v%d", i % 100000);
        local->nameLength = static_cast<int>(std::strlen(local->name));
        local->frameIndex = i;
        // Arguments take the first slots: with count 3, args 1 and temporaries {2}, v0 is an
        // argument, v1 plain and v2 a temporary.
        if (i < args) local->flags |= VAR_ARGUMENT;
        for (int t : temporaries) {
            if (t == i) local->flags |= VAR_TEMPORARY;
        }
        if (!locals.empty()) locals.back()->nextPtr = local;
        locals.push_back(local);
    }
    proc.firstLocalPtr = locals.empty() ? nullptr : locals.front();
    proc.lastLocalPtr = locals.empty() ? nullptr : locals.back();
}

// Frees what calloc gave; proc still points at these locals, so it must not be used after the
// builder is gone.
ProcBuilder::~ProcBuilder() {
    for (CompiledLocal* local : locals) std::free(local);
}

}  // namespace pendrax::test
