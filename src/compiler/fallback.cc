// Script units the runtime refuses, and what the compiler does instead.
//
// Tcl's own compiler emits a few units that are unsafe to run: a break or
// continue out of a value computed at run time (an unbraced [expr $x],
// compiled to exprStk, or a [yield]) inside a loop leaves the words already
// pushed for the enclosing command on the stack, and the loop takes them
// for its own. The runtime's verifier refuses such units. The compiler
// then finds the command that holds the refused code (from the offset the
// verifier gives and the unit's command-location map), declines
// its in-line compilation, and compiles the script again: Tcl emits an
// ordinary invocation of the command with its body words as text, which
// the command compiles itself when it runs, as Tcl does for every command
// it does not compile in line.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/emit.h"
#include "tcl/types.h"
#include "verify/verify.h"

namespace pendrax {

namespace {

// One entry of a unit's command-location map.
struct CommandExtent {
    int codeOffset;
    int codeLength;
    int srcOffset;
    int srcLength;
};

// A command whose in-line compilation is declined for a unit.
struct DeclinedCommand {
    const char* key;  // its first character in the unit's source
    int length;       // of its source
    int line;
    std::string name;
    Command* command;     // what its name resolves to, with a compile procedure
    std::string message;  // the verifier's message that led to it
};

bool DecodeEntry(const unsigned char** p, const unsigned char* end, int* value) {
    int64_t v;
    if (!tcl::DecodeLocation(p, end, &v)) return false;
    *value = static_cast<int>(v);
    return true;
}

// The unit's command-location map. Tcl compiled the unit, so the sections
// are well formed; the last one, whose end the unit does not record, is
// read within the most it can take (five bytes an entry).
std::vector<CommandExtent> CommandExtents(const ByteCode* unit) {
    std::vector<CommandExtent> extents;
    const unsigned char* codeDelta = unit->codeDeltaStart;
    const unsigned char* codeLength = unit->codeLengthStart;
    const unsigned char* srcDelta = unit->srcDeltaStart;
    const unsigned char* srcLength = unit->srcLengthStart;
    const unsigned char* srcLengthEnd = srcLength + 5 * static_cast<size_t>(unit->numCommands);
    int codeOffset = 0, srcOffset = 0;
    for (int i = 0; i < unit->numCommands; ++i) {
        int dc, lc, ds, ls;
        if (!DecodeEntry(&codeDelta, unit->codeLengthStart, &dc) ||
            !DecodeEntry(&codeLength, unit->srcDeltaStart, &lc) ||
            !DecodeEntry(&srcDelta, unit->srcLengthStart, &ds) ||
            !DecodeEntry(&srcLength, srcLengthEnd, &ls)) {
            break;
        }
        codeOffset += dc;
        srcOffset += ds;
        extents.push_back(CommandExtent{codeOffset, lc, srcOffset, ls});
    }
    return extents;
}

bool Holds(const CommandExtent& c, int pc) {
    return pc >= c.codeOffset && pc - c.codeOffset < c.codeLength;
}

// True when command a encloses command b (or comes first among equals).
bool Outside(const CommandExtent& a, const CommandExtent& b) {
    if (a.codeOffset != b.codeOffset) return a.codeOffset < b.codeOffset;
    if (a.codeLength != b.codeLength) return a.codeLength > b.codeLength;
    return a.srcOffset < b.srcOffset;
}

// The outermost command holding `pc` that is not declined yet (or any
// command holding it, when `all`); null when there is none.
const CommandExtent* OutermostAt(const CompileSession* session, const ByteCode* unit,
                                 const std::vector<CommandExtent>& extents, int pc, bool all) {
    const CommandExtent* best = nullptr;
    for (const CommandExtent& c : extents) {
        if (!Holds(c, pc) || c.srcOffset < 0 || c.srcOffset > unit->numSrcBytes) continue;
        if (!all && session->declined.count(unit->source + c.srcOffset)) continue;
        if (!best || Outside(c, *best)) best = &c;
    }
    return best;
}

// The command Tcl finds here for the command at `start` (`length` bytes
// of source), with its name, or null when Tcl would not compile it in line
// anyway (a computed name, no such command, no compile procedure).
Command* ResolveCommand(Tcl_Interp* interp, const char* start, int length, std::string* name) {
    Tcl_Parse parse;
    if (Tcl_ParseCommand(nullptr, start, length, 0, &parse) != TCL_OK) return nullptr;
    ObjRef word(parse.numWords > 0 ? KnownWordValue(parse.tokenPtr) : nullptr);
    Tcl_FreeParse(&parse);
    if (!word) return nullptr;
    *name = Tcl_GetString(word.get());
    auto* cmd = reinterpret_cast<Command*>(Tcl_GetCommandFromObj(interp, word.get()));
    return (cmd && cmd->compileProc) ? cmd : nullptr;
}

// The compile procedure of a command with declined commands among its
// uses: those are left to Tcl (an ordinary invocation), the others go to
// the command's own compile procedure.
int CompileDeclinedCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    auto wrap = session->declineWraps.find(cmd);
    if (wrap == session->declineWraps.end()) return TCL_ERROR;
    if (session->declined.count(parse->commandStart)) return TCL_ERROR;
    CompileProc* original = wrap->second.original;
    return original ? original(interp, parse, cmd, env) : TCL_ERROR;
}

// The wrapper stays on a command only while a unit with declined uses of
// it compiles; units compiled inside that one may wrap the same command.
void WrapCommand(CompileSession* session, Command* cmd) {
    DeclineWrap& wrap = session->declineWraps[cmd];
    if (wrap.users++ == 0) {
        wrap.original = cmd->compileProc;
        cmd->compileProc = CompileDeclinedCmd;
    }
}

void UnwrapCommand(CompileSession* session, Command* cmd) {
    auto wrap = session->declineWraps.find(cmd);
    if (wrap == session->declineWraps.end()) return;
    if (--wrap->second.users == 0) {
        cmd->compileProc = wrap->second.original;
        session->declineWraps.erase(wrap);
    }
}

// Drops what the compile being discarded decided inside bodies compiled on
// their own (those bodies are copies, compiled again under new keys, or
// left as text with the command that holds them); decisions on commands of
// the script itself keep their keys and meet again.
void ForgetNestedAttempts(CompileSession* session, Tcl_Obj* script, size_t firstAttempt) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(script, &length);
    auto nested = [text, length](const CompileAttempt& a) {
        return a.key < text || a.key >= text + length;
    };
    auto& attempts = session->attempts;
    attempts.erase(std::remove_if(attempts.begin() + static_cast<std::ptrdiff_t>(firstAttempt),
                                  attempts.end(), nested),
                   attempts.end());
}

// Compiles a script, or the body of `unit.proc` as Tcl compiles a
// procedure's body at its first call.
void CompileUnit(Tcl_Interp* interp, Tcl_Obj* code, const BodyUnit& unit) {
    if (!unit.proc) {
        TclSetByteCodeFromAny(interp, code, nullptr, nullptr);
    } else if (TclProcCompileProc(interp, unit.proc, code, unit.ns, "body of proc", unit.name) !=
               TCL_OK) {
        Tcl_ResetResult(interp);
    }
}

void Recompile(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script, const BodyUnit& unit,
               const std::vector<DeclinedCommand>& declined, size_t firstAttempt) {
    ForgetNestedAttempts(session, script, firstAttempt);
    for (const DeclinedCommand& d : declined) WrapCommand(session, d.command);
    tcl::FreeInternalRep(script);
    CompileUnit(interp, script, unit);
    for (auto it = declined.rbegin(); it != declined.rend(); ++it) {
        UnwrapCommand(session, it->command);
    }
}

// Picks the next command to decline for a refusal at `pc`: the outermost
// one holding it that is not declined yet. Commands Tcl does not compile
// in line are marked declined and passed over. False when none is left.
bool NextDeclined(CompileSession* session, Tcl_Interp* interp, const ByteCode* unit,
                  const std::vector<CommandExtent>& extents, int pc, const std::string& message,
                  DeclinedCommand* out) {
    for (;;) {
        const CommandExtent* c = OutermostAt(session, unit, extents, pc, false);
        if (!c) return false;
        const char* key = unit->source + c->srcOffset;
        int length = static_cast<int>(std::max<Tcl_Size>(
            0, std::min<Tcl_Size>(c->srcLength, unit->numSrcBytes - c->srcOffset)));
        session->declined.insert(key);
        std::string name;
        Command* cmd = ResolveCommand(interp, key, length, &name);
        if (!cmd) continue;
        *out = DeclinedCommand{key,  length, SourceLine(session, unit->source, key),
                               name, cmd,    message};
        return true;
    }
}

bool Inside(const DeclinedCommand& inner, const DeclinedCommand& outer) {
    return inner.key > outer.key && inner.key - outer.key < outer.length;
}

// A command declined first may hold the refused code only in a word that
// is another command (a loop in a command substitution, say): declining
// that one then does, and the first is compiled in line again where the
// runtime accepts the unit without it.
void UndoOuterDeclines(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script,
                       const BodyUnit& unit, std::vector<DeclinedCommand>* declined,
                       size_t firstAttempt) {
    for (size_t k = 0; k < declined->size();) {
        DeclinedCommand outer = (*declined)[k];
        bool holdsLater = false;
        for (size_t j = k + 1; j < declined->size(); ++j) {
            if (Inside((*declined)[j], outer)) holdsLater = true;
        }
        if (!holdsLater) {
            ++k;
            continue;
        }
        declined->erase(declined->begin() + static_cast<std::ptrdiff_t>(k));
        session->declined.erase(outer.key);
        Recompile(session, interp, script, unit, *declined, firstAttempt);
        std::string message;
        if (VerifyCompiledUnit(script, unit.proc, &message) == 0) continue;
        declined->insert(declined->begin() + static_cast<std::ptrdiff_t>(k), outer);
        session->declined.insert(outer.key);
        Recompile(session, interp, script, unit, *declined, firstAttempt);
        ++k;
    }
}

// The line for a refusal that cannot be helped: the outermost command that
// holds the refused code, or the first line of the script.
int RefusalLine(CompileSession* session, const ByteCode* unit,
                const std::vector<CommandExtent>& extents, int pc) {
    const CommandExtent* c = pc >= 0 ? OutermostAt(session, unit, extents, pc, true) : nullptr;
    return SourceLine(session, unit->source, c ? unit->source + c->srcOffset : unit->source);
}

}  // namespace

std::string RefusedReason(const std::string& message) {
    return "the runtime refuses its compiled form: " + message;
}

int VerifyCompiledUnit(Tcl_Obj* code, const Proc* proc, std::string* reason, int* offset) {
    if (code->typePtr != tcl::running.bytecodeType) return 0;
    VerifyFinding finding;
    if (VerifyUnit(tcl::GetBytecodeRep(code), proc, &finding) == 0) return 0;
    *reason = FindingMessage(finding);
    // The code to decline is where a break or continue came from when the
    // path of one reached the fault, otherwise the instruction refused.
    if (offset) *offset = finding.unwoundInstruction ? finding.unwoundOffset : finding.offset;
    return 1;
}

int CompileAcceptedUnit(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script,
                        const BodyUnit& unit, std::string* reason, int* line) {
    size_t firstAttempt = session->attempts.size();
    CompileUnit(interp, script, unit);
    if (session->pass != 2) return 0;
    std::vector<DeclinedCommand> declined;
    for (int recompiles = 0;; ++recompiles) {
        std::string message;
        int pc = -1;
        if (VerifyCompiledUnit(script, unit.proc, &message, &pc) == 0) break;
        ByteCode* code = tcl::GetBytecodeRep(script);
        std::vector<CommandExtent> extents = CommandExtents(code);
        DeclinedCommand next;
        if (pc < 0 || recompiles >= session->maxRecompiles ||
            !NextDeclined(session, interp, code, extents, pc, message, &next)) {
            *reason = message;
            *line = RefusalLine(session, code, extents, pc);
            return 1;
        }
        declined.push_back(next);
        Recompile(session, interp, script, unit, declined, firstAttempt);
    }
    UndoOuterDeclines(session, interp, script, unit, &declined, firstAttempt);
    for (const DeclinedCommand& d : declined) {
        session->refusals.push_back(Refusal{
            script, d.line, "command " + d.name + " left as source: " + RefusedReason(d.message)});
    }
    return 0;
}

int CompileAcceptedScript(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script,
                          std::string* reason, int* line) {
    return CompileAcceptedUnit(session, interp, script, BodyUnit{nullptr, nullptr, nullptr}, reason,
                               line);
}

}  // namespace pendrax
