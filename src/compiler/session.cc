// Compile sessions: the compiler's own interpreter, the two passes over a
// script, the line numbers of commands, syntax checks, and the warnings
// for every procedure or body that did not become a nested unit.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "compiler/compiler.h"
#include "tcl/instructions.h"
#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

namespace {

// Names the slot in which a session's interpreter keeps a pointer to its own session.
// NewCompileSession fills it, and SessionOf reads it back for code that is handed only the
// interpreter.
constexpr char kSessionKey[] = "pendrax::compiler::session";

// Counts the newlines in [from, to), jumping from one to the next with memchr. For "a\nb\nc" with
// to at the c it gives 2, so callers add the line number of the text's start. An empty or reversed
// range gives 0.
int CountLines(const char* from, const char* to) {
    int lines = 0;
    for (const char* p = from; p < to; ++p) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(to - p)));
        if (!p) break;
        ++lines;
    }
    return lines;
}

// Appends the message and the offset to the result; returns 1.
int FailAt(Tcl_Interp* interp, const char* message, int pc) {
    char number[TCL_INTEGER_SPACE];
    std::snprintf(number, sizeof number, "%d", pc);
    Tcl_AppendResult(interp, message, number, nullptr);
    return 1;
}

// The writer's view of the session's placeholders: a placeholder that an
// instruction of its unit pushes is written as the nested unit it stands
// for, and recorded in `written`; every other literal, orphan placeholders
// included, is a plain value.
class PlaceholderUnits : public NestedUnits {
  public:
    explicit PlaceholderUnits(const NestedBodyTable* table) : table_(table) {}

    // Returns 0 both for a nested unit and for a plain literal, and leaves *nested untouched for
    // the latter; 1 means an error whose message is in interp.
    int Find(Tcl_Interp* interp, const ByteCode* unit, int index, NestedUnit* nested) override {
        Tcl_Obj* literal = unit->objArrayPtr[index];
        auto body = table_->find(literal);
        if (body == table_->end()) return 0;
        auto marked = pushed_.find(unit);
        if (marked == pushed_.end()) {
            marked = pushed_.emplace(unit, std::string()).first;
            if (MarkPushedLiterals(interp, unit, &marked->second) != 0) return 1;
        }
        if (!marked->second[static_cast<size_t>(index)]) return 0;
        // A procedure is handed over as its Proc record, a script as the bytecode held in its
        // object's internal representation. Tcl can replace that representation when it converts
        // the object to another type, so the type is checked before the bytecode is taken.
        if (body->second.kind == NestedBody::kProc) {
            *nested = NestedUnit{NestedUnit::kProc, nullptr, body->second.proc};
        } else if (body->second.script->typePtr == tcl::running.bytecodeType) {
            *nested =
                NestedUnit{NestedUnit::kScript, tcl::GetBytecodeRep(body->second.script), nullptr};
        } else {
            Tcl_AppendResult(interp, "compiled script body lost its bytecode", nullptr);
            return 1;
        }
        written.insert(literal);
        return 0;
    }

    // Borrowed pointers, usable while the session holds the pass's objects. CollectWarnings reads
    // them once the image is written, to tell which attempts ended up in it.
    std::unordered_set<const Tcl_Obj*> written;

  private:
    const NestedBodyTable* table_;
    // The literals pushed, by unit, marked when a unit's first placeholder
    // is asked about.
    std::unordered_map<const ByteCode*, std::string> pushed_;
};

// Drops everything a pass made.
void ReleasePass(CompileSession* session) {
    // The tables go first because they hold bare pointers to the objects and procs released below.
    // The failed flag and the error fields are not reset, so a failure recorded in pass 1 would
    // still be reported after pass 2.
    session->nested.clear();
    session->attempts.clear();
    session->syntaxWarnings.clear();
    session->declined.clear();
    session->refusals.clear();
    session->textWords.clear();
    session->top = nullptr;
    session->contexts.clear();
    for (Tcl_Obj* obj : session->heldObjects) Tcl_DecrRefCount(obj);
    session->heldObjects.clear();
    // Gives back one reference for each entry; the last holder has to clean the Proc up itself.
    for (Proc* proc : session->heldProcs) {
        if (--proc->refCount <= 0) TclProcCleanupProc(proc);
    }
    session->heldProcs.clear();
}

// Where the first command of a text that does not parse fails, or false.
bool FindSyntaxError(Tcl_Interp* interp, const char* text, int length, const char** at,
                     std::string* message) {
    // Parses one command after another without evaluating any. A braced word is plain text at this
    // level, so an error inside a procedure body is not found here; CheckBodySyntax runs this
    // function again on the body itself.
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(interp, p, static_cast<int>(end - p), 0, &parse) != TCL_OK) {
            *message = Tcl_GetStringResult(interp);
            Tcl_ResetResult(interp);
            // The parser leaves term at the character where it stopped. If that lies outside the
            // text, the start of the command is reported instead.
            const char* where = parse.term;
            *at = (where >= text && where <= end) ? where : parse.commandStart;
            return true;
        }
        const char* next = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
        // Guards against an endless loop should a parse not move forward.
        if (next <= p) break;
        p = next;
    }
    return false;
}

void SetCompileError(Tcl_Interp* interp, const char* name, int line, const char* kind,
                     const std::string& message) {
    char number[TCL_INTEGER_SPACE];
    std::snprintf(number, sizeof number, "%d", line);
    Tcl_ResetResult(interp);
    if (name) {
        Tcl_AppendResult(interp, name, ":", number, ": ", message.c_str(), nullptr);
    } else {
        Tcl_AppendResult(interp, "line ", number, ": ", message.c_str(), nullptr);
    }
    Tcl_SetErrorCode(interp, "PENDRAX", kind, number, message.c_str(), nullptr);
}

// The first failure wins; later ones, often its consequences, are dropped. Compilation carries on,
// and CompileSessionScript reports the stored failure after the passes.
void FailSession(CompileSession* session, int line, const char* kind, const std::string& message) {
    if (session->failed) return;
    session->failed = true;
    session->errorKind = kind;
    session->errorLine = line;
    session->errorMessage = message;
}

// Compiles the script once at global level. In pass 2, a top-level unit
// the runtime refuses however it is compiled fails the session.
Tcl_Obj* CompilePass(CompileSession* session, int pass, const char* script, int length) {
    session->pass = pass;
    auto* iPtr = reinterpret_cast<Interp*>(session->interp);
    Tcl_Obj* top = Tcl_NewStringObj(script, length);
    HoldObject(session, top);
    session->top = top;
    // With no current procedure Tcl compiles the script as global code, without compiled local
    // variables. The old value is put back below on failure too.
    Proc* savedProc = iPtr->compiledProcPtr;
    iPtr->compiledProcPtr = nullptr;
    // The context must hold the string of top, not the script argument: SourceLine finds a context
    // by comparing pointers, and the compiler works on the object's own copy.
    PushSourceContext(session, Tcl_GetString(top), 1, true);
    std::string reason;
    int line;
    if (CompileAcceptedScript(session, session->interp, top, &reason, &line) != 0) {
        FailSession(session, line, "REFUSED", "the runtime refuses the compiled script: " + reason);
    }
    PopSourceContext(session);
    iPtr->compiledProcPtr = savedProc;
    return top;
}

// The warnings of pass 2: an attempt whose placeholder is in the image is
// fine; a command with none is reported once, with the reason given last.
void CollectWarnings(const CompileSession* session,
                     const std::unordered_set<const Tcl_Obj*>& written,
                     std::vector<CompileWarning>* warnings) {
    // Commands in the order of their first attempt.
    std::vector<const char*> order;
    // Attempts are grouped by the address of their key, so recompiling the same command adds to
    // its list instead of giving a second warning.
    std::unordered_map<const char*, std::vector<const CompileAttempt*>> byCommand;
    for (const CompileAttempt& a : session->attempts) {
        auto& list = byCommand[a.key];
        if (list.empty()) order.push_back(a.key);
        list.push_back(&a);
    }
    for (const char* key : order) {
        const auto& attempts = byCommand[key];
        const CompileAttempt* declined = nullptr;
        bool inImage = false;
        for (const CompileAttempt* a : attempts) {
            if (a->placeholder && written.count(a->placeholder)) inImage = true;
            if (!a->placeholder) declined = a;
        }
        if (inImage) continue;
        // The last attempt without a placeholder explains the warning. When every attempt has one
        // but none was written, the body itself compiled and it is the surrounding command that
        // was not compiled in line.
        const CompileAttempt* a = declined ? declined : attempts.back();
        std::string reason = declined ? a->reason : "the command around it is not compiled in line";
        const char* leftAs =
            declined && declined->refused ? " left as source: " : " left as text: ";
        warnings->push_back(CompileWarning{a->line, a->what + leftAs + reason});
    }
    // Commands compiled as invocations, in units that are in the image.
    std::unordered_set<const Tcl_Obj*> scripts{session->top};
    // Turns each written placeholder into the body object it stands for, since refusals are
    // recorded against the script they occurred in. Refusals from discarded compilations match
    // nothing here and are dropped.
    for (const Tcl_Obj* placeholder : written) {
        auto it = session->nested.find(placeholder);
        if (it == session->nested.end()) continue;
        if (it->second.kind == NestedBody::kScript) {
            scripts.insert(it->second.script);
        } else if (it->second.proc) {
            scripts.insert(it->second.proc->bodyPtr);
        }
    }
    for (const Refusal& r : session->refusals) {
        if (scripts.count(r.script)) warnings->push_back(CompileWarning{r.line, r.message});
    }
    for (const CompileWarning& w : session->syntaxWarnings) warnings->push_back(w);
    // The stable sort keeps warnings of the same line in the order they were added: attempts,
    // refusals, then syntax warnings.
    std::stable_sort(
        warnings->begin(), warnings->end(),
        [](const CompileWarning& x, const CompileWarning& y) { return x.line < y.line; });
}

}  // namespace

// Fills pushed with one byte per literal, 1 if some instruction has it as an operand and 0 if not.
// In a unit with three literals where only literal 2 is pushed, the bytes are 0, 0, 1.
int MarkPushedLiterals(Tcl_Interp* interp, const ByteCode* unit, std::string* pushed) {
    pushed->assign(static_cast<size_t>(unit->numLitObjects), '\0');
    tcl::Instruction in;
    // The step uses the length just decoded; both decoding failures return before it is used.
    for (int pc = 0; pc < unit->numCodeBytes; pc += in.length) {
        switch (tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in)) {
        case tcl::Decoded::kOk:
            break;
        case tcl::Decoded::kUnknownOpcode:
            return FailAt(interp, "unknown instruction at pc ", pc);
        case tcl::Decoded::kTruncated:
            return FailAt(interp, "instruction cut short at pc ", pc);
        }
        for (int k = 0; k < in.desc->numOperands; ++k) {
            InstOperandType type = in.desc->opTypes[k];
            if (type != OPERAND_LIT1 && type != OPERAND_LIT4) continue;
            if (in.operands[k] >= unit->numLitObjects) {
                return FailAt(interp, "instruction pushes a missing literal at pc ", pc);
            }
            (*pushed)[static_cast<size_t>(in.operands[k])] = 1;
        }
    }
    return 0;
}

CompileSession* SessionOf(Tcl_Interp* interp) {
    return static_cast<CompileSession*>(Tcl_GetAssocData(interp, kSessionKey, nullptr));
}

CompileSession* NewCompileSession() {
    auto* session = new CompileSession();
    // Each recompile declines one more command, so the fallback ends by
    // itself; the bound keeps a pathological script from compiling long.
    session->maxRecompiles = kMaxRecompiles;
    session->interp = Tcl_CreateInterp();
    // The session is attached before the hooks are installed, so that SessionOf already works for
    // them. No delete procedure is given: the interpreter does not own the session.
    Tcl_SetAssocData(session->interp, kSessionKey, nullptr, session);
    if (InstallHooks(session) != 0) {
        DeleteCompileSession(session);
        return nullptr;
    }
    return session;
}

void DeleteCompileSession(CompileSession* session) {
    // What the passes hold was compiled in this interpreter, so it is released while the
    // interpreter still exists. The session is freed last because the interpreter points to it
    // until then.
    ReleasePass(session);
    Tcl_DeleteInterp(session->interp);
    delete session;
}

// Takes one reference per call, which ReleasePass gives back. A new object starts with none, so it
// must be held before Tcl code can take and drop a reference and thereby free it.
void HoldObject(CompileSession* session, Tcl_Obj* obj) {
    Tcl_IncrRefCount(obj);
    session->heldObjects.push_back(obj);
}

// The source is not copied and must stay valid until the matching pop. The line cache starts at
// the beginning of the text, on baseLine.
void PushSourceContext(CompileSession* session, const char* source, int baseLine, bool loadTime) {
    session->contexts.push_back(SourceContext{source, baseLine, loadTime, source, baseLine});
}

void PopSourceContext(CompileSession* session) { session->contexts.pop_back(); }

// Lines are counted from the last position asked for in the same text, so
// a long script is walked about once.
int SourceLine(CompileSession* session, const char* source, const char* at) {
    // The innermost context is tried first; 0 means that no open context has this text.
    for (auto it = session->contexts.rbegin(); it != session->contexts.rend(); ++it) {
        if (it->source != source) continue;
        if (at < it->lastPtr) {
            it->lastPtr = it->source;
            it->lastLine = it->baseLine;
        }
        it->lastLine += CountLines(it->lastPtr, at);
        it->lastPtr = at;
        return it->lastLine;
    }
    return 0;
}

void CheckBodySyntax(CompileSession* session, Tcl_Obj* body, int baseLine, bool loadTime,
                     const std::string& what) {
    // Pass 1 is thrown away, so only pass 2 reports, and each error comes up once.
    if (session->pass != 2) return;
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(body, &length);
    const char* at;
    std::string message;
    if (!FindSyntaxError(session->interp, text, length, &at, &message)) return;
    int line = baseLine + CountLines(text, at);
    // A body that runs as the file loads would fail at once, so its error fails the compilation.
    // Any other body may never run, and gets a warning.
    if (loadTime) {
        FailSession(session, line, "SYNTAX", message);
        return;
    }
    // A body compiled again (its script recompiled) is reported once.
    CompileWarning warning{line, what + ": " + message + " (raised when it runs)"};
    for (const CompileWarning& w : session->syntaxWarnings) {
        if (w.line == warning.line && w.message == warning.message) return;
    }
    session->syntaxWarnings.push_back(warning);
}

// The unit belongs to the session and dies with its pass, so it must be written before the session
// is deleted.
int CompileSessionScript(Tcl_Interp* interp, CompileSession* session, const char* script,
                         int length, const char* name, ByteCode** unit) {
    const char* at;
    std::string message;
    if (FindSyntaxError(session->interp, script, length, &at, &message)) {
        SetCompileError(interp, name, 1 + CountLines(script, at), "SYNTAX", message);
        return TCL_ERROR;
    }
    // The result of pass 1 is dropped. Only what ReleasePass leaves alone, in the session or its
    // interpreter, can carry over to pass 2.
    CompilePass(session, 1, script, length);
    ReleasePass(session);
    Tcl_Obj* top = CompilePass(session, 2, script, length);
    if (session->failed) {
        SetCompileError(interp, name, session->errorLine, session->errorKind,
                        session->errorMessage);
        return TCL_ERROR;
    }
    *unit = tcl::GetBytecodeRep(top);
    return TCL_OK;
}

int WriteSessionImage(Tcl_Interp* interp, CompileSession* session, ByteCode* unit,
                      std::string* image, std::vector<CompileWarning>* warnings) {
    PlaceholderUnits placeholders(&session->nested);
    ImageWriter writer{image, &placeholders};
    if (WriteImage(interp, &writer, unit) != 0) return TCL_ERROR;
    // Must follow WriteImage, which fills the written set through Find; before it, every
    // placeholder would seem to be missing from the image.
    if (warnings) CollectWarnings(session, placeholders.written, warnings);
    return TCL_OK;
}

int CompileToImage(Tcl_Interp* interp, const char* script, int length, const char* name,
                   std::string* image, std::vector<CompileWarning>* warnings) {
    // Each call gets a fresh session, so no state passes between scripts. The compilation runs in
    // the session's interpreter, while errors are left in the caller's.
    CompileSession* session = NewCompileSession();
    if (!session) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("pendrax::compiler: cannot set up the compiler", -1));
        return TCL_ERROR;
    }
    ByteCode* unit = nullptr;
    int status = CompileSessionScript(interp, session, script, length, name, &unit);
    if (status == TCL_OK) status = WriteSessionImage(interp, session, unit, image, warnings);
    DeleteCompileSession(session);
    return status;
}

}  // namespace pendrax
