// The compile procedures the compiler gives to [proc], [namespace eval] and
// the commands that take script bodies, in its own interpreter. Each one
// compiles the constant body on its own and emits the invocation Tcl would
// have emitted, with a fresh placeholder literal in place of the body word;
// where it cannot, it declines (TCL_ERROR) and Tcl compiles the command as
// it always does. The instructions go through the emitter (emit.h).

#include <cstring>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/emit.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

// Returns the token of word `index` of a parsed command.
Tcl_Token* WordAt(Tcl_Parse* parse, int index) {
    Tcl_Token* token = parse->tokenPtr;
    for (int i = 0; i < index; ++i) token = TokenAfter(token);
    return token;
}

// Returns the tokens of every word of a parsed command, in order.
std::vector<Tcl_Token*> CommandWords(Tcl_Parse* parse) {
    std::vector<Tcl_Token*> words;
    words.reserve(static_cast<size_t>(parse->numWords));
    Tcl_Token* token = parse->tokenPtr;
    for (int i = 0; i < parse->numWords; ++i, token = TokenAfter(token)) words.push_back(token);
    return words;
}

// Defined with the lambdas, below.
void KeepWordsAsText(CompileSession* session, CompileEnv* env, const std::vector<Tcl_Token*>& words,
                     size_t first, const std::string& reason, bool reportPrefixes);

// --- Compiling bodies ---------------------------------------------------------

// The interpreter fields that compiling a body on its own changes.
struct SavedCompileState {
    Proc* compiledProcPtr;
    const CmdFrame* invokeCmdFramePtr;
    int invokeWord;
};

// Returns the fields as they are and clears them, so that a body compiles
// as if nothing were being compiled around it.
SavedCompileState EnterBodyCompile(Interp* iPtr) {
    SavedCompileState saved{iPtr->compiledProcPtr, iPtr->invokeCmdFramePtr, iPtr->invokeWord};
    iPtr->compiledProcPtr = nullptr;
    iPtr->invokeCmdFramePtr = nullptr;
    iPtr->invokeWord = 0;
    return saved;
}

// Puts back the fields EnterBodyCompile cleared.
void LeaveBodyCompile(Interp* iPtr, const SavedCompileState& saved) {
    iPtr->compiledProcPtr = saved.compiledProcPtr;
    iPtr->invokeCmdFramePtr = saved.invokeCmdFramePtr;
    iPtr->invokeWord = saved.invokeWord;
}

// Returns true when the code env compiles runs when the script is loaded:
// not in a procedure body, nor in a body compiled within one.
bool InLoadTimeContext(CompileSession* session, const CompileEnv* env) {
    if (env->procPtr) return false;
    for (auto it = session->contexts.rbegin(); it != session->contexts.rend(); ++it) {
        if (it->source == env->source) return it->loadTime;
    }
    return true;
}

// Compiles a script body in the current frame, or in a frame of `ns`, at
// the level of a script outside procedures; the body object holds the unit
// and the session a reference to it. Commands of it that the runtime
// refuses compiled in line are compiled as invocations. Returns 0, or 1
// with the reason when the runtime refuses the body even so.
int CompileScriptBody(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* body, int baseLine,
                      Namespace* ns, bool loadTime, const std::string& what, std::string* reason) {
    auto* iPtr = reinterpret_cast<Interp*>(interp);
    HoldObject(session, body);
    CheckBodySyntax(session, body, baseLine, loadTime, what);
    SavedCompileState saved = EnterBodyCompile(iPtr);
    Tcl_CallFrame* frame = nullptr;
    if (ns) TclPushStackFrame(interp, &frame, reinterpret_cast<Tcl_Namespace*>(ns), 0);
    PushSourceContext(session, Tcl_GetString(body), baseLine, loadTime);
    int line;
    int refused = CompileAcceptedScript(session, interp, body, reason, &line);
    PopSourceContext(session);
    if (ns) TclPopStackFrame(interp);
    LeaveBodyCompile(iPtr, saved);
    return refused;
}

// Creates and compiles a procedure as [proc] would, without a command; the
// session holds the Proc. Returns it, or null with the reason when Tcl
// refuses the definition (*refused set when the runtime's verifier refuses
// the compiled body).
Proc* CompileProcBody(CompileSession* session, Tcl_Interp* interp, Namespace* ns,
                      const char* simpleName, Tcl_Obj* args, Tcl_Obj* body, int baseLine,
                      const std::string& what, std::string* reason, bool* refused) {
    auto* iPtr = reinterpret_cast<Interp*>(interp);
    SavedCompileState saved = EnterBodyCompile(iPtr);
    Proc* proc = nullptr;
    if (TclCreateProc(interp, ns, simpleName, args, body, &proc) != TCL_OK) {
        *reason = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
        LeaveBodyCompile(iPtr, saved);
        return nullptr;
    }
    proc->cmdPtr = nullptr;
    session->heldProcs.push_back(proc);
    CheckBodySyntax(session, proc->bodyPtr, baseLine, false, what);
    PushSourceContext(session, Tcl_GetString(proc->bodyPtr), baseLine, false);
    // The runtime refuses a body its verifier rejects: Tcl's own compiler
    // emits a few that are unsafe to run (a break or continue out of an
    // unbraced [expr $x] or a [yield] can leave words on the stack, which
    // a loop then takes for its own). The command holding such code is
    // then compiled as an invocation, as outside procedures; a body the
    // runtime refuses even so stays source.
    int line;
    int status = CompileAcceptedUnit(session, interp, proc->bodyPtr, BodyUnit{proc, ns, simpleName},
                                     reason, &line);
    PopSourceContext(session);
    LeaveBodyCompile(iPtr, saved);
    if (status != 0) {
        *refused = true;
        return nullptr;
    }
    if (proc->bodyPtr->typePtr != tcl::running.bytecodeType) {
        *reason = "its body could not be compiled";
        return nullptr;
    }
    return proc;
}

// Returns a fresh placeholder object for `body`, held by the session and
// entered in its table of placeholders.
Tcl_Obj* NewPlaceholder(CompileSession* session, const NestedBody& body) {
    Tcl_Obj* placeholder = Tcl_NewObj();
    HoldObject(session, placeholder);
    session->nested[placeholder] = body;
    return placeholder;
}

// Records a decision of pass 2 for the warnings: the placeholder of a body
// compiled on its own, or null and the reason it was declined.
void RecordAttempt(CompileSession* session, const char* key, int line, const std::string& what,
                   const Tcl_Obj* placeholder, const std::string& reason, bool refused = false) {
    if (session->pass != 2) return;
    session->attempts.push_back(CompileAttempt{key, line, what, placeholder, reason, refused});
}

// Records a declined attempt and returns TCL_ERROR, which leaves the
// command to Tcl.
int Decline(CompileSession* session, const char* key, int line, const std::string& what,
            const std::string& reason, bool refused = false) {
    RecordAttempt(session, key, line, what, nullptr, reason, refused);
    return TCL_ERROR;
}

// A body the runtime refuses however it is compiled is left to Tcl.
int DeclineRefused(CompileSession* session, const char* key, int line, const std::string& what,
                   const std::string& message) {
    return Decline(session, key, line, what, RefusedReason(message), true);
}

// Compiles a procedure body for a placeholder (CompileProcBody) into
// nested->proc; where that fails, declines the command with the reason.
// Returns TCL_OK, or TCL_ERROR having declined.
int CompileBodyOrDecline(CompileSession* session, Tcl_Interp* interp, Namespace* ns,
                         const char* procName, Tcl_Obj* args, Tcl_Obj* body, int bodyLine,
                         const char* key, int line, const std::string& what, NestedBody* nested) {
    std::string reason;
    bool refused = false;
    nested->proc = CompileProcBody(session, interp, ns, procName, args, body, bodyLine, what,
                                   &reason, &refused);
    if (nested->proc) return TCL_OK;
    return refused ? DeclineRefused(session, key, line, what, reason)
                   : Decline(session, key, line, what, reason);
}

// Creates a command with the procedure's name (replacing any there, and
// forgetting its compile procedure), so that the bodies compiled in pass 2
// see it as Tcl would when it compiles a body at its first call: a
// procedure named like a command Tcl compiles in line (say [::ns::set]) is
// then invoked, not compiled in line.
void DefineProcName(CompileSession* session, Tcl_Interp* interp, Namespace* ns,
                    const char* simpleName) {
    std::string name = ns->fullName;
    if (name != "::") name += "::";
    name += simpleName;
    auto* existing =
        reinterpret_cast<Command*>(Tcl_FindCommand(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY));
    if (existing) {
        session->hooks.erase(existing);
        if (existing == session->stringCat) session->stringCat = nullptr;
    }
    Tcl_CreateObjCommand(
        interp, name.c_str(),
        [](ClientData, Tcl_Interp* ip, int, Tcl_Obj* const[]) {
            Tcl_SetObjResult(ip, Tcl_NewStringObj("not callable while compiling", -1));
            return TCL_ERROR;
        },
        nullptr, nullptr);
}

// Returns true when env compiles code that has local variables: a
// procedure body, or a script run in a frame that has them.
bool HasLocalVariableTable(const CompileEnv* env) {
    return env->procPtr || (env->iPtr->varFramePtr && env->iPtr->varFramePtr->localCachePtr);
}

// Returns the string of a word's value, or "" for none.
std::string WordString(Tcl_Obj* value) { return value ? Tcl_GetString(value) : std::string(); }

// --- [proc] ------------------------------------------------------------------

// [proc NAME ARGS BODY] whose name is computed but whose arguments and
// body are constant: the body is compiled on its own in the namespace the
// command runs in (where a relative name puts the procedure; a name that
// names another namespace gets the same commands unless that namespace
// defines commands of the same names), and [::pendrax::bcproc NAME ARGS
// <procedure literal>] is emitted with the name computed as Tcl computes
// it. Returns TCL_OK having emitted the invocation, or TCL_ERROR having
// emitted nothing.
int CompileComputedProc(Tcl_Interp* interp, CompileEnv* env, const char* key, int line,
                        Tcl_Token* nameWord, Tcl_Obj* args, Tcl_Obj* body,
                        const std::string& what) {
    CompileSession* session = SessionOf(interp);
    NestedBody nested{NestedBody::kProc, nullptr, nullptr};
    if (session->pass == 2) {
        auto* ns = reinterpret_cast<Namespace*>(Tcl_GetCurrentNamespace(interp));
        int bodyLine = SourceLine(session, env->source, WordText(TokenAfter(TokenAfter(nameWord))));
        if (CompileBodyOrDecline(session, interp, ns, "procedure", args, body, bodyLine, key, line,
                                 what, &nested) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj* placeholder = NewPlaceholder(session, nested);
    int command = env->extCmdMapPtr->nuloc - 1;
    ObjRef bcproc(Tcl_NewStringObj("::pendrax::bcproc", -1));
    EmitCommandName(interp, env, bcproc.get());
    EmitWord(interp, env, session->stringCat, nameWord, 1, command, nullptr);
    EmitLiteralValue(env, args);
    EmitPlaceholder(env, placeholder);
    EmitInvoke(env, 4);
    RecordAttempt(session, key, line, what, placeholder, std::string());
    return TCL_OK;
}

// [proc NAME ARGS BODY] with constant words becomes
// [::pendrax::bcproc NAME ARGS <procedure literal>]. Pass 1 only defines
// the name; pass 2 compiles the body. Returns TCL_OK having emitted the
// invocation, or TCL_ERROR having emitted nothing.
int CompileProcCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command*, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    const char* key = parse->commandStart;
    int line = SourceLine(session, env->source, key);
    if (parse->numWords != 4) {
        return Decline(session, key, line, "proc", "it does not have exactly three arguments");
    }
    Tcl_Token* nameWord = WordAt(parse, 1);
    Tcl_Token* argsWord = TokenAfter(nameWord);
    Tcl_Token* bodyWord = TokenAfter(argsWord);
    ObjRef name(KnownWordValue(nameWord)), args(KnownWordValue(argsWord)),
        body(KnownWordValue(bodyWord));
    std::string what =
        "proc " + (name ? WordString(name.get()) : std::string("with a computed name"));
    if (!args || !body) {
        return Decline(session, key, line, what, "its arguments or body are not constant");
    }
    if (!name && !session->stringCat) {
        return Decline(session, key, line, what, "its name could not be compiled");
    }
    if (InvokeNeedsWrapper(env)) {
        return Decline(session, key, line, what, "it is a word of a command inside a loop body");
    }
    if (!name) {
        return CompileComputedProc(interp, env, key, line, nameWord, args.get(), body.get(), what);
    }
    Namespace *ns = nullptr, *altNs = nullptr, *cxtNs = nullptr;
    const char* simpleName = nullptr;
    TclGetNamespaceForQualName(interp, Tcl_GetString(name.get()), nullptr, TCL_CREATE_NS_IF_UNKNOWN,
                               &ns, &altNs, &cxtNs, &simpleName);
    if (!ns || !simpleName || !*simpleName) {
        return Decline(session, key, line, what, "its name is not a procedure name");
    }
    NestedBody nested{NestedBody::kProc, nullptr, nullptr};
    if (session->pass == 1) {
        DefineProcName(session, interp, ns, simpleName);
    } else if (CompileBodyOrDecline(session, interp, ns, simpleName, args.get(), body.get(),
                                    SourceLine(session, env->source, WordText(bodyWord)), key, line,
                                    what, &nested) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj* placeholder = NewPlaceholder(session, nested);
    ObjRef command(Tcl_NewStringObj("::pendrax::bcproc", -1));
    EmitCommandName(interp, env, command.get());
    EmitLiteralValue(env, name.get());
    EmitLiteralValue(env, args.get());
    EmitPlaceholder(env, placeholder);
    EmitInvoke(env, 4);
    RecordAttempt(session, key, line, what, placeholder, std::string());
    return TCL_OK;
}

// --- [namespace eval] -------------------------------------------------------

constexpr char kComputedNamespace[] = "::pendrax::compiler::computed";

// [namespace eval NAME BODY] with constant words: BODY becomes a nested
// script, compiled in a frame of that namespace. Reached through the
// [namespace] ensemble, the invocation is the one TclCompileEnsemble emits
// for a subcommand it does not compile (an INST_INVOKE_REPLACE of
// ::tcl::namespace::eval); called by its own name, a plain invoke. Creates
// the namespace. Returns TCL_OK having emitted the invocation, or TCL_ERROR
// having emitted nothing.
int CompileNamespaceEvalCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    const char* key = parse->commandStart;
    int line = SourceLine(session, env->source, key);
    std::string what = "namespace eval";
    Tcl_Token* nameWord = parse->numWords > 1 ? WordAt(parse, 1) : nullptr;
    ObjRef name(nameWord ? KnownWordValue(nameWord) : nullptr);
    if (name) what += " " + WordString(name.get());
    if (parse->numWords != 3) {
        if (parse->numWords > 3) {
            std::vector<Tcl_Token*> words = CommandWords(parse);
            KeepWordsAsText(session, env, words, 2, "namespace eval joins its words into one text",
                            false);
        }
        return Decline(session, key, line, what, "its body is not a single word");
    }
    Tcl_Token* bodyWord = TokenAfter(nameWord);
    ObjRef body(KnownWordValue(bodyWord));
    if (!body) return Decline(session, key, line, what, "its body is not constant");
    if (!name && !session->stringCat) {
        return Decline(session, key, line, what, "its name could not be compiled");
    }

    // The whole command, to see how it reached this subcommand.
    Tcl_Parse full;
    if (Tcl_ParseCommand(nullptr, parse->commandStart,
                         static_cast<int>(parse->term - parse->commandStart), 0, &full) != TCL_OK) {
        return Decline(session, key, line, what, "the command could not be parsed again");
    }
    int depth = full.numWords - parse->numWords + 1;
    ObjRef head(KnownWordValue(full.tokenPtr));
    bool viaEnsemble = depth == 2;
    if (viaEnsemble) {
        Tcl_Token* sub = TokenAfter(full.tokenPtr);
        viaEnsemble = sub->type == TCL_TOKEN_SIMPLE_WORD && sub[1].size == 4 &&
                      std::memcmp(sub[1].start, "eval", 4) == 0;
    }
    Tcl_FreeParse(&full);
    if (!head || (depth != 1 && !viaEnsemble)) {
        return Decline(session, key, line, what, "it is not called as [namespace eval]");
    }
    if (InvokeNeedsWrapper(env)) {
        return Decline(session, key, line, what, "it is a word of a command inside a loop body");
    }

    // A computed name: the body is compiled in a namespace of its own, which
    // has the global commands, as the namespace it runs in has unless it
    // defines commands of the same names.
    const char* nsName = name ? Tcl_GetString(name.get()) : kComputedNamespace;
    Tcl_Namespace* ns = Tcl_FindNamespace(interp, nsName, nullptr, 0);
    if (!ns) ns = Tcl_CreateNamespace(interp, nsName, nullptr, nullptr);
    if (!ns) {
        Tcl_ResetResult(interp);
        return Decline(session, key, line, what, "its name is not a namespace name");
    }
    int bodyLine = SourceLine(session, env->source, WordText(bodyWord));
    std::string refusal;
    if (CompileScriptBody(session, interp, body.get(), bodyLine, reinterpret_cast<Namespace*>(ns),
                          InLoadTimeContext(session, env), what, &refusal) != 0) {
        return DeclineRefused(session, key, line, what, refusal);
    }
    Tcl_Obj* placeholder =
        NewPlaceholder(session, NestedBody{NestedBody::kScript, body.get(), nullptr});

    int command = env->extCmdMapPtr->nuloc - 1;
    auto emitName = [&](int index) {
        if (name) {
            EmitLiteralValue(env, name.get());
        } else {
            EmitWord(interp, env, session->stringCat, nameWord, index, command, nullptr);
        }
    };
    if (viaEnsemble) {
        EmitLiteralValue(env, head.get());
        EmitLiteralText(env, "eval", 4, 0);
        emitName(2);
        EmitPlaceholder(env, placeholder);
        ObjRef target(Tcl_NewObj());
        Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(cmd), target.get());
        EmitCommandName(interp, env, target.get());
        EmitInvokeReplace(env, 4, 2);
    } else {
        EmitCommandName(interp, env, head.get());
        emitName(1);
        EmitPlaceholder(env, placeholder);
        EmitInvoke(env, 3);
    }
    RecordAttempt(session, key, line, what, placeholder, std::string());
    return TCL_OK;
}

// --- Commands with script bodies ----------------------------------------------

// Returns true when a word is exactly `text`, without substitutions.
bool IsSimpleWord(const Tcl_Token* word, const char* text) {
    size_t n = std::strlen(text);
    return word->type == TCL_TOKEN_SIMPLE_WORD && static_cast<size_t>(word[1].size) == n &&
           std::memcmp(word[1].start, text, n) == 0;
}

// Returns true when a simple word holds only the characters that Tcl's
// [dict with] compiler takes for an empty body: space, tab, newline and
// carriage return (TclCompileDictWithCmd's own set).
bool IsBlank(const Tcl_Token* word) {
    for (int i = 0; i < word[1].size; ++i) {
        char c = word[1].start[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Returns true when a word is a plain decimal number, or, when `level`, a
// level of [uplevel] (#N or N).
bool IsLevelOrCount(const Tcl_Token* word, bool level) {
    if (word->type != TCL_TOKEN_SIMPLE_WORD || word[1].size == 0) return false;
    const char* p = word[1].start;
    const char* end = p + word[1].size;
    if (level && *p == '#') ++p;
    if (p == end) return false;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// Adds the indexes of the script words of [try BODY ?on|trap X VARS
// SCRIPT ...? ?finally SCRIPT?] with at least one handler to `scripts`;
// returns false for any other shape.
bool TryScriptWords(const std::vector<Tcl_Token*>& words, std::vector<int>* scripts) {
    int n = static_cast<int>(words.size());
    int i = 2, handlers = 0;
    scripts->push_back(1);
    while (n - i >= 4 && (IsSimpleWord(words[i], "on") || IsSimpleWord(words[i], "trap"))) {
        if (!IsSimpleWord(words[i + 3], "-"))
            scripts->push_back(i + 3);
        else if (n - i == 4)
            return false;  // the last handler cannot fall through
        i += 4;
        ++handlers;
    }
    if (n - i == 2 && IsSimpleWord(words[i], "finally")) {
        scripts->push_back(i + 1);
        i += 2;
    }
    return handlers > 0 && i == n;
}

// Adds to `scripts` the indexes of the words that are scripts when Tcl
// compiles the command outside procedures as a plain invocation; returns
// false when Tcl compiles it in line there (or the command's shape is
// wrong, which only fails at run time).
bool TopLevelScriptWords(HookKind kind, const std::vector<Tcl_Token*>& words,
                         std::vector<int>* scripts) {
    int n = static_cast<int>(words.size());
    switch (kind) {
    case HookKind::kCatch:  // with variables: not in line without a local table
        if (n != 3 && n != 4) return false;
        scripts->push_back(1);
        return true;
    case HookKind::kForeach:  // foreach and lmap need a local table
        if (n < 4 || n % 2 != 0) return false;
        scripts->push_back(n - 1);
        return true;
    case HookKind::kTry:  // handlers need temporaries
        return TryScriptWords(words, scripts);
    case HookKind::kDictEach:  // dict for and dict map: variables are locals
        if (n != 4) return false;
        scripts->push_back(3);
        return true;
    case HookKind::kDictUpdate:
        if (n < 5 || n % 2 == 0) return false;
        scripts->push_back(n - 1);
        return true;
    case HookKind::kDictWith:  // an empty body compiles in line anywhere
        if (n < 3) return false;
        if (words[n - 1]->type == TCL_TOKEN_SIMPLE_WORD && IsBlank(words[n - 1])) return false;
        scripts->push_back(n - 1);
        return true;
    case HookKind::kEval:  // one word: the script itself, not a concatenation
        if (n != 2) return false;
        scripts->push_back(1);
        return true;
    case HookKind::kAfter:  // run later at global level, in this interpreter
        if (n != 3 || words[1]->type != TCL_TOKEN_SIMPLE_WORD) return false;
        if (!IsSimpleWord(words[1], "idle") && !IsLevelOrCount(words[1], false)) return false;
        scripts->push_back(2);
        return true;
    case HookKind::kTime:
        if (n != 2 && n != 3) return false;
        scripts->push_back(1);
        return true;
    case HookKind::kUplevel:  // a level, then a script of one word: a script
        // alone would be taken for a level, its placeholder text starting
        // with "#"
        if (n != 3 || !IsLevelOrCount(words[1], true)) return false;
        scripts->push_back(2);
        return true;
    default:
        return false;
    }
}

// Returns true for the commands that evaluate their scripts as scripts
// (Tcl compiles none of them in line).
bool EvaluatesLater(HookKind kind) {
    return kind == HookKind::kEval || kind == HookKind::kAfter || kind == HookKind::kTime ||
           kind == HookKind::kUplevel;
}

// Returns the first of the words that [eval], [after] and [uplevel] join
// into one script (Tcl_ConcatObj, which makes a text of them unless all
// are lists), or 0 when the command takes its script as one word.
size_t JoinedWords(HookKind kind, const std::vector<Tcl_Token*>& words) {
    size_t n = words.size();
    switch (kind) {
    case HookKind::kEval:
        return n > 2 ? 1 : 0;
    case HookKind::kAfter:  // after ms, idle or cancel, then the script's words
        return n > 3 ? 2 : 0;
    case HookKind::kUplevel:  // the first word a level or not, as Tcl may take it
        if (n > 3) return IsLevelOrCount(words[1], true) ? 2 : 1;
        return n == 3 && !IsLevelOrCount(words[1], true) ? 1 : 0;
    default:
        return 0;
    }
}

// Returns true for the commands whose script Tcl evaluates at global
// level, in the global namespace, whatever frame the command runs in:
// [after]'s, which its timer or idle handler evaluates later with
// TCL_EVAL_GLOBAL, and [uplevel #0]'s.
bool RunsAtGlobalLevel(HookKind kind, const std::vector<Tcl_Token*>& words) {
    return kind == HookKind::kAfter ||
           (kind == HookKind::kUplevel && words.size() > 1 && IsSimpleWord(words[1], "#0"));
}

// Returns true for the dict subcommands, which fall back to
// TclCompileBasic*ArgCmd outside procedures: that invokes the subcommand's
// own command by its full name.
bool InvokesByFullName(HookKind kind) {
    return kind == HookKind::kDictEach || kind == HookKind::kDictUpdate ||
           kind == HookKind::kDictWith;
}

// [catch], [foreach], [lmap], [try] and [dict for|map|update|with] outside
// procedures, where Tcl compiles them as plain invocations: each constant
// script word becomes a nested script, compiled in the current frame, and
// the invocation is emitted with the other words as Tcl emits them. Where
// Tcl compiles the command in line, or a body is computed, the command's
// own compile procedure decides. Returns TCL_OK having emitted the
// invocation, otherwise what the original procedure returns (TCL_ERROR
// when there is none).
int CompileScriptCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    auto hook = session->hooks.find(cmd);
    if (hook == session->hooks.end()) return TCL_ERROR;
    CompileProc* original = hook->second.original;
    auto callOriginal = [&]() { return original ? original(interp, parse, cmd, env) : TCL_ERROR; };
    std::vector<Tcl_Token*> words = CommandWords(parse);
    size_t joined = JoinedWords(hook->second.kind, words);
    if (joined) {
        KeepWordsAsText(
            session, env, words, joined,
            std::string(Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(cmd))) +
                " joins its words into one text",
            false);
    }
    bool global = RunsAtGlobalLevel(hook->second.kind, words);
    if (HasLocalVariableTable(env) && !global) {
        // A script evaluated in a procedure's frame is left to Tcl, which
        // compiles it there against the frame's local variables.
        std::vector<int> scripts;
        if (EvaluatesLater(hook->second.kind) &&
            TopLevelScriptWords(hook->second.kind, words, &scripts)) {
            for (int index : scripts) {
                const Tcl_Token* word = words[static_cast<size_t>(index)];
                ObjRef text(KnownWordValue(word));
                if (!text) continue;
                Decline(session, WordText(word), SourceLine(session, env->source, WordText(word)),
                        std::string("script of ") +
                            Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(cmd)),
                        "it is evaluated in a procedure's frame");
            }
        }
        return callOriginal();
    }
    // This command's entry among the command locations: the last one, as
    // no word of it is compiled yet.
    int command = env->extCmdMapPtr->nuloc - 1;

    std::vector<int> scripts;
    if (!TopLevelScriptWords(hook->second.kind, words, &scripts)) return callOriginal();

    std::string what = "body of ";
    if (InvokesByFullName(hook->second.kind)) what += "dict ";
    what += Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(cmd));
    std::vector<ObjRef> bodies(words.size());
    for (int index : scripts) {
        bodies[static_cast<size_t>(index)].reset(KnownWordValue(words[static_cast<size_t>(index)]));
        if (!bodies[static_cast<size_t>(index)]) return callOriginal();  // computed: not text
    }
    // Without [string cat] only constant words can be emitted.
    bool wordsCompilable = true;
    for (size_t i = 1; i < words.size() && !session->stringCat; ++i) {
        if (!bodies[i] && words[i]->type != TCL_TOKEN_SIMPLE_WORD) wordsCompilable = false;
    }
    const char* reason = nullptr;
    if (!wordsCompilable) reason = "a word of the command could not be compiled";
    if (InvokeNeedsWrapper(env)) reason = "it is a word of a command inside a loop body";
    if (reason) {
        for (int index : scripts) {
            const char* at = WordText(words[static_cast<size_t>(index)]);
            Decline(session, at, SourceLine(session, env->source, at), what, reason);
        }
        return callOriginal();
    }

    bool loadTime = InLoadTimeContext(session, env);
    // A script run at global level is compiled in the global namespace,
    // with no local variables, wherever the command stands.
    auto* ns = global ? reinterpret_cast<Namespace*>(Tcl_GetGlobalNamespace(interp)) : nullptr;
    std::vector<Tcl_Obj*> placeholders(words.size(), nullptr);
    for (int index : scripts) {
        size_t i = static_cast<size_t>(index);
        const char* at = WordText(words[i]);
        int line = SourceLine(session, env->source, at);
        std::string refusal;
        if (CompileScriptBody(session, interp, bodies[i].get(), line, ns, loadTime, what,
                              &refusal) != 0) {
            // All of the command's bodies are then left to Tcl.
            for (int other : scripts) {
                const char* otherAt = WordText(words[static_cast<size_t>(other)]);
                DeclineRefused(session, otherAt, SourceLine(session, env->source, otherAt), what,
                               refusal);
            }
            return callOriginal();
        }
        placeholders[i] =
            NewPlaceholder(session, NestedBody{NestedBody::kScript, bodies[i].get(), nullptr});
        RecordAttempt(session, at, line, what, placeholders[i], std::string());
    }

    if (InvokesByFullName(hook->second.kind)) {
        ObjRef fullName(Tcl_NewObj());
        Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(cmd), fullName.get());
        EmitCommandName(interp, env, fullName.get());
    } else {
        ObjRef head(KnownWordValue(words[0]));
        if (!head) Tcl_Panic("pendrax::compiler: compiling a command whose name is not constant");
        EmitCommandName(interp, env, head.get());
    }
    for (size_t i = 1; i < words.size(); ++i) {
        EmitWord(interp, env, session->stringCat, words[i], static_cast<int>(i), command,
                 placeholders[i]);
    }
    EmitInvoke(env, static_cast<int>(words.size()));
    return TCL_OK;
}

// --- TclOO -------------------------------------------------------------------

// The namespace method bodies are compiled in. Like an object's namespace it
// finds TclOO's helpers ([self], [next], ...), which Tcl compiles in line
// there; the variables a class declares are resolved when the method runs.
constexpr char kMethodNamespace[] = "::pendrax::compiler::methodbody";
constexpr char kMethodCommand[] = "::pendrax::bcmethod";
constexpr char kDefineNamespace[] = "::oo::define";
constexpr char kObjdefineNamespace[] = "::oo::objdefine";

// Returns the full name of TclOO's command that a definition word names in
// a class's (object false) or an object's definition, or null.
const char* DefinerOf(const Tcl_Token* word, bool object) {
    if (IsSimpleWord(word, "method"))
        return object ? "::oo::objdefine::method" : "::oo::define::method";
    if (object) return nullptr;
    if (IsSimpleWord(word, "constructor")) return "::oo::define::constructor";
    if (IsSimpleWord(word, "destructor")) return "::oo::define::destructor";
    return nullptr;
}

// Returns true when every word from `first` up to `last` (excluded) can be
// emitted: constant, or compiled through [string cat].
bool WordsCompilable(const CompileSession* session, const std::vector<Tcl_Token*>& words,
                     size_t first, size_t last) {
    for (size_t i = first; i < last && !session->stringCat; ++i) {
        if (words[i]->type != TCL_TOKEN_SIMPLE_WORD) return false;
    }
    return true;
}

// Emits words [0, count) of the command as Tcl would, the first as its name.
void EmitLeadingWords(Tcl_Interp* interp, CompileEnv* env, CompileSession* session,
                      const std::vector<Tcl_Token*>& words, size_t count, int command,
                      const std::vector<Tcl_Obj*>& placeholders) {
    ObjRef head(KnownWordValue(words[0]));
    if (!head) Tcl_Panic("pendrax::compiler: compiling a command whose name is not constant");
    EmitCommandName(interp, env, head.get());
    for (size_t i = 1; i < count; ++i) {
        EmitWord(interp, env, session->stringCat, words[i], static_cast<int>(i), command,
                 placeholders[i]);
    }
}

// [... DEFINER NAME ARGS BODY], [... constructor ARGS BODY] or [...
// destructor BODY] with the definition at word `at` and its words constant
// becomes [... ::pendrax::bcmethod FULLNAME NAME ARGS <procedure literal>]:
// bcmethod defines it, in the definition context it is called in, through
// TclOO's own command FULLNAME. The words before `at` are emitted as they
// are. Returns TCL_OK having emitted the invocation, or TCL_ERROR having
// emitted nothing.
int CompileMethodDefinition(Tcl_Interp* interp, Tcl_Parse* parse, CompileEnv* env,
                            const std::vector<Tcl_Token*>& words, size_t at, const char* definer) {
    CompileSession* session = SessionOf(interp);
    const char* key = parse->commandStart;
    int line = SourceLine(session, env->source, key);
    size_t n = words.size();
    bool method = std::strstr(definer, "::method") != nullptr;
    bool destructor = !method && std::strstr(definer, "::destructor") != nullptr;
    std::string what = method ? "method" : destructor ? "destructor" : "constructor";
    ObjRef name(method && n > at + 1 ? KnownWordValue(words[at + 1]) : nullptr);
    if (name) what += " " + WordString(name.get());
    // A method of Tcl 9 may have an export option before its arguments,
    // passed on as it is: TclOO reads it.
    bool option = method && tcl::kMethodTakesExportOption && n == at + 5;
    if (n != at + (destructor ? 2 : method ? 4 : 3) && !option) {
        return Decline(session, key, line, what, "it does not have the words of a definition");
    }
    ObjRef args(destructor ? Tcl_NewObj() : KnownWordValue(words[n - 2]));
    ObjRef body(KnownWordValue(words[n - 1]));
    ObjRef exportOption(option ? KnownWordValue(words[at + 2]) : nullptr);
    if ((method && !name) || !args || !body) {
        return Decline(session, key, line, what, "its name, arguments or body are not constant");
    }
    if (option && !exportOption) {
        return Decline(session, key, line, what, "its export option is not constant");
    }
    if (!WordsCompilable(session, words, 1, at)) {
        return Decline(session, key, line, what, "a word of the command could not be compiled");
    }
    if (InvokeNeedsWrapper(env)) {
        return Decline(session, key, line, what, "it is a word of a command inside a loop body");
    }
    NestedBody nested{NestedBody::kProc, nullptr, nullptr};
    if (session->pass == 2) {
        auto* ns = reinterpret_cast<Namespace*>(
            Tcl_FindNamespace(interp, kMethodNamespace, nullptr, TCL_GLOBAL_ONLY));
        const char* procName = method       ? Tcl_GetString(name.get())
                               : destructor ? "<destructor>"
                                            : "<constructor>";
        if (CompileBodyOrDecline(session, interp, ns, procName, args.get(), body.get(),
                                 SourceLine(session, env->source, WordText(words[n - 1])), key,
                                 line, what, &nested) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_Obj* placeholder = NewPlaceholder(session, nested);
    int command = env->extCmdMapPtr->nuloc - 1;
    ObjRef bcmethod(Tcl_NewStringObj(kMethodCommand, -1));
    if (at == 0) {
        EmitCommandName(interp, env, bcmethod.get());
    } else {
        EmitLeadingWords(interp, env, session, words, at, command,
                         std::vector<Tcl_Obj*>(n, nullptr));
        EmitLiteralValue(env, bcmethod.get());
    }
    EmitLiteralText(env, definer, static_cast<int>(std::strlen(definer)), 0);
    for (size_t i = at + 1; i + 1 < n; ++i) {
        ObjRef word(KnownWordValue(words[i]));
        EmitLiteralValue(env, word.get());
    }
    EmitPlaceholder(env, placeholder);
    EmitInvoke(env, static_cast<int>(n + 1));
    RecordAttempt(session, key, line, what, placeholder, std::string());
    return TCL_OK;
}

// A command whose word `index` is a definition script, run in a frame of
// namespace `nsName`: the script becomes a nested script compiled there,
// and the command is invoked with the other words as Tcl emits them.
int CompileDefinitionScript(Tcl_Interp* interp, CompileEnv* env,
                            const std::vector<Tcl_Token*>& words, size_t index, const char* nsName,
                            const std::string& what) {
    CompileSession* session = SessionOf(interp);
    const char* at = WordText(words[index]);
    int line = SourceLine(session, env->source, at);
    ObjRef body(KnownWordValue(words[index]));
    if (!body) return Decline(session, at, line, what, "its definition script is not constant");
    for (size_t i = 1; i < words.size() && !session->stringCat; ++i) {
        if (i != index && words[i]->type != TCL_TOKEN_SIMPLE_WORD) {
            return Decline(session, at, line, what, "a word of the command could not be compiled");
        }
    }
    if (InvokeNeedsWrapper(env)) {
        return Decline(session, at, line, what, "it is a word of a command inside a loop body");
    }
    int command = env->extCmdMapPtr->nuloc - 1;
    auto* ns =
        reinterpret_cast<Namespace*>(Tcl_FindNamespace(interp, nsName, nullptr, TCL_GLOBAL_ONLY));
    std::string refusal;
    if (CompileScriptBody(session, interp, body.get(), line, ns, InLoadTimeContext(session, env),
                          what, &refusal) != 0) {
        return DeclineRefused(session, at, line, what, refusal);
    }
    std::vector<Tcl_Obj*> placeholders(words.size(), nullptr);
    placeholders[index] =
        NewPlaceholder(session, NestedBody{NestedBody::kScript, body.get(), nullptr});
    EmitLeadingWords(interp, env, session, words, words.size(), command, placeholders);
    EmitInvoke(env, static_cast<int>(words.size()));
    RecordAttempt(session, at, line, what, placeholders[index], std::string());
    return TCL_OK;
}

// [oo::class create NAME SCRIPT], [oo::define CLASS SCRIPT], [oo::objdefine
// OBJECT SCRIPT] and [self SCRIPT]: the script is compiled in TclOO's
// definition namespace. The one-command forms [oo::define CLASS method
// ...], [oo::define CLASS self method ...], [oo::objdefine OBJECT method
// ...], and the definitions in definition scripts ([method], [constructor],
// [destructor], [self method]) have their bodies precompiled. Anything else
// is left to Tcl, which invokes the command.
int CompileOoCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    auto hook = session->hooks.find(cmd);
    if (hook == session->hooks.end()) return TCL_ERROR;
    std::vector<Tcl_Token*> words = CommandWords(parse);
    size_t n = words.size();
    switch (hook->second.kind) {
    case HookKind::kOoClass:
        if (n != 4 || !IsSimpleWord(words[1], "create")) return TCL_ERROR;
        return CompileDefinitionScript(interp, env, words, 3, kDefineNamespace,
                                       "definition of class");
    case HookKind::kOoDefine:
    case HookKind::kOoObjdefine: {
        bool object = hook->second.kind == HookKind::kOoObjdefine;
        if (n == 3) {
            return CompileDefinitionScript(interp, env, words, 2,
                                           object ? kObjdefineNamespace : kDefineNamespace,
                                           object ? "definition of object" : "definition of class");
        }
        if (n < 4) return TCL_ERROR;
        if (tcl::kBuiltMajor >= 9 && n > 4 && IsSimpleWord(words[2], "private") &&
            IsSimpleWord(words[3], "method")) {
            return CompileMethodDefinition(interp, parse, env, words, 3,
                                           DefinerOf(words[3], object));
        }
        if (!object && IsSimpleWord(words[2], "self")) {
            const char* definer = DefinerOf(words[3], true);
            return definer ? CompileMethodDefinition(interp, parse, env, words, 3, definer)
                           : TCL_ERROR;
        }
        const char* definer = DefinerOf(words[2], object);
        return definer ? CompileMethodDefinition(interp, parse, env, words, 2, definer) : TCL_ERROR;
    }
    case HookKind::kOoDefinition: {
        ObjRef fullName(Tcl_NewObj());
        Tcl_GetCommandFullName(interp, reinterpret_cast<Tcl_Command>(cmd), fullName.get());
        return CompileMethodDefinition(interp, parse, env, words, 0, Tcl_GetString(fullName.get()));
    }
    case HookKind::kOoPrivate: {  // Tcl 9: [private SCRIPT], [private method ...]
        bool object = std::strcmp(cmd->nsPtr->fullName, kObjdefineNamespace) == 0;
        if (n == 2) {
            return CompileDefinitionScript(interp, env, words, 1, cmd->nsPtr->fullName,
                                           "private definitions");
        }
        if (n < 3 || !IsSimpleWord(words[1], "method")) return TCL_ERROR;
        return CompileMethodDefinition(interp, parse, env, words, 1, DefinerOf(words[1], object));
    }
    case HookKind::kOoSelf: {
        if (n == 2) {
            return CompileDefinitionScript(interp, env, words, 1, kObjdefineNamespace,
                                           "definition of class object");
        }
        const char* definer = n > 2 ? DefinerOf(words[1], true) : nullptr;
        return definer ? CompileMethodDefinition(interp, parse, env, words, 1, definer) : TCL_ERROR;
    }
    default:
        return TCL_ERROR;
    }
}

// --- Lambdas ----------------------------------------------------------------

constexpr char kLambdaCommand[] = "::pendrax::bclambda";

// A constant lambda term: its words, and the namespace apply runs it in,
// a constant word or one computed where the term is made.
struct LambdaTerm {
    ObjRef args, body, ns;
    const Tcl_Token* nsWord = nullptr;  // the computed namespace, or null
};

// Reads a value as a lambda term of two or three words; false for any
// other value.
bool ReadLambdaValue(Tcl_Obj* value, LambdaTerm* term) {
    Tcl_Size count;
    Tcl_Obj** words;
    if (Tcl_ListObjGetElements(nullptr, value, &count, &words) != TCL_OK ||
        (count != 2 && count != 3)) {
        return false;
    }
    term->args.reset(words[0]);
    term->body.reset(words[1]);
    term->ns.reset(count == 3 ? words[2] : nullptr);
    return true;
}

// Reads a constant word as a lambda term; false for any other word.
bool ReadLambdaTerm(const Tcl_Token* word, LambdaTerm* term) {
    ObjRef value(KnownWordValue(word));
    return value && ReadLambdaValue(value.get(), term);
}

// The parse of a term written [list ARGS BODY ?NS?], which holds the
// tokens of its namespace word.
struct ListTerm {
    Tcl_Parse parse;
    bool parsed = false;
    ListTerm() = default;
    ListTerm(const ListTerm&) = delete;
    ListTerm& operator=(const ListTerm&) = delete;
    ~ListTerm() {
        if (parsed) Tcl_FreeParse(&parse);
    }
};

// Reads a word that is the one command [list ARGS BODY ?NS?], Tcl's list,
// with constant ARGS and BODY, as a term whose namespace may be computed:
// its value is the term's. False for any other word.
bool ReadListTerm(Tcl_Interp* interp, const Tcl_Token* word, ListTerm* list, LambdaTerm* term) {
    if (word->type != TCL_TOKEN_WORD || word->numComponents != 1 ||
        word[1].type != TCL_TOKEN_COMMAND) {
        return false;
    }
    const char* text = word[1].start + 1;  // inside the brackets
    const char* end = word[1].start + word[1].size - 1;
    if (Tcl_ParseCommand(nullptr, text, static_cast<int>(end - text), 0, &list->parse) != TCL_OK) {
        return false;
    }
    list->parsed = true;
    Tcl_Parse* parse = &list->parse;
    for (const char* p = parse->commandStart + parse->commandSize; p < end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n') return false;  // more than one command
    }
    if (parse->numWords != 3 && parse->numWords != 4) return false;
    Tcl_Token* head = parse->tokenPtr;
    if (!IsSimpleWord(head, "list") && !IsSimpleWord(head, "::list")) return false;
    std::string name(head[1].start, static_cast<size_t>(head[1].size));
    Tcl_Command found = Tcl_FindCommand(interp, name.c_str(), nullptr, 0);
    if (!found || found != Tcl_FindCommand(interp, "::list", nullptr, TCL_GLOBAL_ONLY)) {
        return false;
    }
    Tcl_Token* argsWord = TokenAfter(head);
    Tcl_Token* bodyWord = TokenAfter(argsWord);
    term->args.reset(KnownWordValue(argsWord));
    term->body.reset(KnownWordValue(bodyWord));
    if (!term->args || !term->body) return false;
    if (parse->numWords == 4) {
        Tcl_Token* nsWord = TokenAfter(bodyWord);
        term->ns.reset(KnownWordValue(nsWord));
        if (!term->ns) {
            if (nsWord->type == TCL_TOKEN_EXPAND_WORD) return false;
            term->nsWord = nsWord;
        }
    }
    return true;
}

// Returns true when `text` is apply or ::apply and names Tcl's apply from
// the namespace being compiled (a namespace may have an apply of its own,
// which would be given the term's text).
bool IsApplyName(Tcl_Interp* interp, const char* text) {
    if (std::strcmp(text, "apply") != 0 && std::strcmp(text, "::apply") != 0) return false;
    Tcl_Command found = Tcl_FindCommand(interp, text, nullptr, 0);
    return found && found == Tcl_FindCommand(interp, "::apply", nullptr, TCL_GLOBAL_ONLY);
}

// Returns true when a word is such a name, without substitutions.
bool IsApplyWord(Tcl_Interp* interp, const Tcl_Token* word) {
    return (IsSimpleWord(word, "apply") || IsSimpleWord(word, "::apply")) &&
           IsApplyName(interp,
                       std::string(word[1].start, static_cast<size_t>(word[1].size)).c_str());
}

// A command prefix [apply TERM ?ARG ...?] given as one constant word: the
// name apply is called by, the term and the words after it.
struct LambdaPrefix {
    ObjRef head;
    LambdaTerm term;
    std::vector<ObjRef> rest;
};

// Reads a constant word that is a well-formed list whose first element is
// apply and whose second is a lambda term; false for any other word.
bool ReadLambdaPrefix(Tcl_Interp* interp, const Tcl_Token* word, LambdaPrefix* prefix) {
    ObjRef value(KnownWordValue(word));
    Tcl_Size count;
    Tcl_Obj** words;
    if (!value || Tcl_ListObjGetElements(nullptr, value.get(), &count, &words) != TCL_OK ||
        count < 2 || !IsApplyName(interp, Tcl_GetString(words[0])) ||
        !ReadLambdaValue(words[1], &prefix->term)) {
        return false;
    }
    prefix->head.reset(words[0]);
    for (Tcl_Size i = 2; i < count; ++i) prefix->rest.emplace_back(words[i]);
    return true;
}

// Records a lambda left as text, and why, at its word.
void DeclineLambda(CompileSession* session, CompileEnv* env, const Tcl_Token* word,
                   const std::string& reason) {
    const char* key = WordText(word);
    Decline(session, key, SourceLine(session, env->source, key), "lambda", reason);
}

// Records a word given as a lambda term that is none: computed, or a
// constant that is no term.
void DeclineTerm(CompileSession* session, CompileEnv* env, const Tcl_Token* word) {
    ObjRef value(KnownWordValue(word));
    DeclineLambda(session, env, word, value ? "it is not a lambda term" : "its term is computed");
}

// Compiles the body of the constant lambda term at `word` on its own, in
// the term's namespace, and returns its placeholder; null, with the attempt
// recorded, when it is left to Tcl.
Tcl_Obj* CompileLambda(Tcl_Interp* interp, CompileEnv* env, const Tcl_Token* word,
                       const LambdaTerm& term) {
    CompileSession* session = SessionOf(interp);
    const char* key = WordText(word);
    int line = SourceLine(session, env->source, key);
    if (InvokeNeedsWrapper(env)) {
        Decline(session, key, line, "lambda", "it is a word of a command inside a loop body");
        return nullptr;
    }
    NestedBody nested{NestedBody::kProc, nullptr, nullptr};
    if (session->pass == 2) {
        // A computed namespace: the body is compiled in a namespace of its
        // own, which has the global commands, as that one has unless it
        // defines commands of the same names.
        std::string nsName = term.nsWord ? kComputedNamespace : "::";
        if (term.ns) {
            const char* given = Tcl_GetString(term.ns.get());
            nsName = (given[0] == ':' && given[1] == ':') ? given : "::" + std::string(given);
        }
        Tcl_Namespace* ns = Tcl_FindNamespace(interp, nsName.c_str(), nullptr, TCL_GLOBAL_ONLY);
        if (!ns) ns = Tcl_CreateNamespace(interp, nsName.c_str(), nullptr, nullptr);
        if (!ns) {
            Tcl_ResetResult(interp);
            Decline(session, key, line, "lambda", "its namespace is not a namespace name");
            return nullptr;
        }
        if (CompileBodyOrDecline(session, interp, reinterpret_cast<Namespace*>(ns), "lambda",
                                 term.args.get(), term.body.get(), line, key, line, "lambda",
                                 &nested) != TCL_OK) {
            return nullptr;
        }
    }
    Tcl_Obj* placeholder = NewPlaceholder(session, nested);
    RecordAttempt(session, key, line, "lambda", placeholder, std::string());
    return placeholder;
}

// Emits [::pendrax::bclambda ARGS <procedure literal> ?NS?] for word 1 of
// the command whose command-location entry is `command`: net effect +1.
void EmitLambda(Tcl_Interp* interp, CompileEnv* env, const LambdaTerm& term, Tcl_Obj* placeholder,
                int command) {
    ObjRef bclambda(Tcl_NewStringObj(kLambdaCommand, -1));
    EmitCommandName(interp, env, bclambda.get());
    EmitLiteralValue(env, term.args.get());
    EmitPlaceholder(env, placeholder);
    if (term.ns) {
        EmitLiteralValue(env, term.ns.get());
    } else if (term.nsWord) {
        EmitWord(interp, env, SessionOf(interp)->stringCat, term.nsWord, 1, command, nullptr);
    }
    EmitInvoke(env, term.ns || term.nsWord ? 4 : 3);
}

// Emits the command `words` as an invocation whose word `at` is already on
// the stack: the words before it are pushed and turned under it, then the
// words after it are pushed.
void EmitInvocationAround(Tcl_Interp* interp, CompileEnv* env, CompileSession* session,
                          const std::vector<Tcl_Token*>& words, size_t at, int command) {
    EmitLeadingWords(interp, env, session, words, at, command,
                     std::vector<Tcl_Obj*>(words.size(), nullptr));
    if (at > 1) EmitReverse(env, static_cast<int>(at));
    EmitReverse(env, static_cast<int>(at + 1));
    for (size_t i = at + 1; i < words.size(); ++i) {
        EmitWord(interp, env, session->stringCat, words[i], static_cast<int>(i), command, nullptr);
    }
    EmitInvoke(env, static_cast<int>(words.size()));
}

// A command whose word `at` is a lambda term (prefix null) or a command
// prefix [apply TERM ...] given as one word: the word is made first from
// the precompiled body, with nothing of the command below it, so that a
// loop around needs no range of its own for bclambda's invoke; a prefix
// becomes the list [apply <term> ARG ...], the same list value. Returns
// TCL_OK having emitted the invocation, or TCL_ERROR having emitted
// nothing.
int CompileLambdaWord(Tcl_Interp* interp, CompileEnv* env, const std::vector<Tcl_Token*>& words,
                      size_t at, const LambdaTerm& term, const LambdaPrefix* prefix) {
    CompileSession* session = SessionOf(interp);
    if (!WordsCompilable(session, words, 1, words.size())) {
        DeclineLambda(session, env, words[at], "a word of the command could not be compiled");
        return TCL_ERROR;
    }
    Tcl_Obj* placeholder = CompileLambda(interp, env, words[at], term);
    if (!placeholder) return TCL_ERROR;
    int command = env->extCmdMapPtr->nuloc - 1;
    EmitLambda(interp, env, term, placeholder, command);
    if (prefix) {
        EmitLiteralValue(env, prefix->head.get());
        EmitReverse(env, 2);
        for (const ObjRef& word : prefix->rest) EmitLiteralValue(env, word.get());
        EmitList(env, static_cast<int>(prefix->rest.size() + 2));
    }
    EmitInvocationAround(interp, env, session, words, at, command);
    return TCL_OK;
}

// Marks words [first, end) of a command as words it keeps as text, for
// `reason`: a [list apply ...] compiled in one of the computed words is
// then left as text and reported (CompileLambdaCmd); with reportPrefixes,
// so is a constant prefix [apply TERM ...] among them.
void KeepWordsAsText(CompileSession* session, CompileEnv* env, const std::vector<Tcl_Token*>& words,
                     size_t first, const std::string& reason, bool reportPrefixes) {
    for (size_t i = first; i < words.size(); ++i) {
        const Tcl_Token* word = words[i];
        ObjRef value(KnownWordValue(word));
        if (!value) {
            session->textWords.push_back(TextWord{word->start, word->start + word->size, reason});
            continue;
        }
        LambdaPrefix prefix;
        if (reportPrefixes && ReadLambdaPrefix(session->interp, word, &prefix)) {
            DeclineLambda(session, env, word, reason);
        }
    }
}

// Returns why the command at `at` stands in a word kept as text, or null.
const std::string* TextWordReason(const CompileSession* session, const char* at) {
    for (auto it = session->textWords.rbegin(); it != session->textWords.rend(); ++it) {
        if (at >= it->start && at < it->end) return &it->reason;
    }
    return nullptr;
}

// [trace ...] keeps the commands it is given as text (Tcl evaluates a
// trace from a text of the command and its words), and [socket -server]
// joins its command with the channel's words (as a text on Tcl 8, and on
// Tcl 9 unless it is a list): a lambda there is left as text and reported.
// Tcl compiles the command.
int CompileTextPrefixCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    std::vector<Tcl_Token*> words = CommandWords(parse);
    KeepWordsAsText(SessionOf(interp), env, words, 1,
                    std::string(Tcl_GetCommandName(interp, reinterpret_cast<Tcl_Command>(cmd))) +
                        " keeps its command as text",
                    true);
    return TCL_ERROR;
}

// [apply LAMBDA ?ARG ...?] with a constant term, and [list apply LAMBDA
// ?WORD ...?]: the term is made by bclambda from its precompiled body.
// Anything else goes to the command's own compile procedure, or to Tcl; a
// computed term is reported.
int CompileLambdaCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command* cmd, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    auto hook = session->hooks.find(cmd);
    if (hook == session->hooks.end()) return TCL_ERROR;
    CompileProc* original = hook->second.original;
    auto callOriginal = [&]() { return original ? original(interp, parse, cmd, env) : TCL_ERROR; };
    std::vector<Tcl_Token*> words = CommandWords(parse);
    bool list = hook->second.kind == HookKind::kList;
    size_t at = list ? 2 : 1;
    if (words.size() <= at || (list && !IsApplyWord(interp, words[1]))) return callOriginal();
    if (const std::string* reason = list ? TextWordReason(session, parse->commandStart) : nullptr) {
        DeclineLambda(session, env, words[at], *reason);
        return callOriginal();
    }
    // [apply [list ARGS BODY ?NS?] ...]: the list's value is the term.
    LambdaTerm term;
    ListTerm listTerm;
    bool read = ReadLambdaTerm(words[at], &term) ||
                (!list && ReadListTerm(interp, words[at], &listTerm, &term) &&
                 (session->stringCat || !term.nsWord));
    if (!read) {
        DeclineTerm(session, env, words[at]);
        return callOriginal();
    }
    if (!WordsCompilable(session, words, at + 1, words.size())) return callOriginal();
    Tcl_Obj* placeholder = CompileLambda(interp, env, words[at], term);
    if (!placeholder) return callOriginal();
    int command = env->extCmdMapPtr->nuloc - 1;
    // The term is made first, with nothing of the command below it, so
    // that a loop around needs no range of its own for bclambda's invoke;
    // the command's first word then goes under it.
    EmitLambda(interp, env, term, placeholder, command);
    ObjRef head(KnownWordValue(words[list ? 1 : 0]));
    if (list) {
        EmitLiteralValue(env, head.get());
    } else {
        EmitCommandName(interp, env, head.get());
    }
    EmitReverse(env, 2);
    for (size_t i = at + 1; i < words.size(); ++i) {
        EmitWord(interp, env, session->stringCat, words[i], static_cast<int>(i), command, nullptr);
    }
    if (list) {
        EmitList(env, static_cast<int>(words.size() - 1));
    } else {
        EmitInvoke(env, static_cast<int>(words.size()));
    }
    return TCL_OK;
}

// The options of Tcl's lsort (Tcl_LsortObjCmd's table, the same in 8.6 and
// 9.0), matched as lsort matches them, and those that take a value.
const char* const kLsortOptions[] = {
    "-ascii",   "-command", "-decreasing", "-dictionary", "-increasing", "-index", "-indices",
    "-integer", "-nocase",  "-real",       "-stride",     "-unique",     nullptr};
constexpr int kLsortCommand = 1;
constexpr int kLsortIndex = 5;
constexpr int kLsortStride = 10;

// [lsort ?OPTION ...? LIST] whose -command is a constant prefix [apply
// TERM ...] given as one word: the prefix is made from the precompiled
// body (lsort appends its two words to a copy of the prefix list, keeping
// the term). The options are read as lsort reads them; where one is
// computed, or anything else, Tcl compiles the command.
int CompileLsortCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command*, CompileEnv* env) {
    std::vector<Tcl_Token*> words = CommandWords(parse);
    size_t prefixWord = 0;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        ObjRef option(KnownWordValue(words[i]));
        int index;
        if (!option || Tcl_GetIndexFromObj(nullptr, option.get(), kLsortOptions, "option", 0,
                                           &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (index != kLsortCommand && index != kLsortIndex && index != kLsortStride) continue;
        if (i + 2 == words.size()) return TCL_ERROR;  // lsort's error: no value
        ++i;
        if (index == kLsortCommand) prefixWord = i;
    }
    LambdaPrefix prefix;
    if (!prefixWord || !ReadLambdaPrefix(interp, words[prefixWord], &prefix)) return TCL_ERROR;
    return CompileLambdaWord(interp, env, words, prefixWord, prefix.term, &prefix);
}

// [coroutine NAME apply TERM ?ARG ...?] with a constant term: the
// coroutine's command is evaluated word by word, so the term is made from
// the precompiled body; a computed term is reported.
int CompileCoroutineCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command*, CompileEnv* env) {
    if (parse->numWords < 4 || !IsApplyWord(interp, WordAt(parse, 2))) return TCL_ERROR;
    std::vector<Tcl_Token*> words = CommandWords(parse);
    LambdaTerm term;
    if (!ReadLambdaTerm(words[3], &term)) {
        DeclineTerm(SessionOf(interp), env, words[3]);
        return TCL_ERROR;
    }
    return CompileLambdaWord(interp, env, words, 3, term, nullptr);
}

// [interp alias SRCPATH NAME TARGETPATH apply TERM ?ARG ...?]: the alias
// evaluates its target's words in the target interpreter. With the current
// interpreter as the target (an empty path), wherever the alias is called
// from, a constant term is made from its precompiled body; into another
// interpreter, where a precompiled body cannot run, it is left as text and
// reported.
int CompileInterpAlias(Tcl_Interp* interp, CompileEnv* env, const std::vector<Tcl_Token*>& words) {
    CompileSession* session = SessionOf(interp);
    if (words.size() < 7 || !IsApplyWord(interp, words[5])) return TCL_ERROR;
    LambdaTerm term;
    if (!ReadLambdaTerm(words[6], &term)) {
        DeclineTerm(session, env, words[6]);
        return TCL_ERROR;
    }
    ObjRef target(KnownWordValue(words[4]));
    Tcl_Size length;
    if (!target || Tcl_ListObjLength(nullptr, target.get(), &length) != TCL_OK || length != 0) {
        DeclineLambda(session, env, words[6],
                      target ? "the alias runs it in another interpreter"
                             : "the alias may run it in another interpreter");
        return TCL_ERROR;
    }
    return CompileLambdaWord(interp, env, words, 6, term, nullptr);
}

// [interp eval PATH SCRIPT ...] runs its script in another interpreter,
// where a precompiled unit cannot run: a constant script is left as text,
// and reported. Tcl compiles the command. [interp alias] is
// CompileInterpAlias's.
int CompileInterpCmd(Tcl_Interp* interp, Tcl_Parse* parse, Command*, CompileEnv* env) {
    CompileSession* session = SessionOf(interp);
    std::vector<Tcl_Token*> words = CommandWords(parse);
    if (words.size() > 1 && IsSimpleWord(words[1], "alias")) {
        return CompileInterpAlias(interp, env, words);
    }
    if (words.size() < 4 || !IsSimpleWord(words[1], "eval")) return TCL_ERROR;
    KeepWordsAsText(session, env, words, 3, "it runs in another interpreter", false);
    for (size_t i = 3; i < words.size(); ++i) {
        ObjRef text(KnownWordValue(words[i]));
        if (!text) continue;
        Decline(session, WordText(words[i]), SourceLine(session, env->source, WordText(words[i])),
                "script of interp eval", "it runs in another interpreter");
    }
    return TCL_ERROR;
}

struct HookSpec {
    const char* command;
    HookKind kind;
    CompileProc* proc;
    bool sinceTcl9 = false;  // a command Tcl 8 does not have
};

const HookSpec kHookSpecs[] = {
    {"::proc", HookKind::kProc, CompileProcCmd},
    {"::tcl::namespace::eval", HookKind::kNamespaceEval, CompileNamespaceEvalCmd},
    {"::catch", HookKind::kCatch, CompileScriptCmd},
    {"::foreach", HookKind::kForeach, CompileScriptCmd},
    {"::lmap", HookKind::kForeach, CompileScriptCmd},
    {"::try", HookKind::kTry, CompileScriptCmd},
    {"::tcl::dict::for", HookKind::kDictEach, CompileScriptCmd},
    {"::tcl::dict::map", HookKind::kDictEach, CompileScriptCmd},
    {"::tcl::dict::update", HookKind::kDictUpdate, CompileScriptCmd},
    {"::tcl::dict::with", HookKind::kDictWith, CompileScriptCmd},
    {"::eval", HookKind::kEval, CompileScriptCmd},
    {"::after", HookKind::kAfter, CompileScriptCmd},
    {"::time", HookKind::kTime, CompileScriptCmd},
    {"::uplevel", HookKind::kUplevel, CompileScriptCmd},
    {"::interp", HookKind::kInterp, CompileInterpCmd},
    {"::lsort", HookKind::kLsort, CompileLsortCmd},
    {"::coroutine", HookKind::kCoroutine, CompileCoroutineCmd},
    {"::trace", HookKind::kTrace, CompileTextPrefixCmd},
    {"::socket", HookKind::kSocket, CompileTextPrefixCmd},
    {"::oo::class", HookKind::kOoClass, CompileOoCmd},
    {"::oo::define", HookKind::kOoDefine, CompileOoCmd},
    {"::oo::objdefine", HookKind::kOoObjdefine, CompileOoCmd},
    {"::oo::define::method", HookKind::kOoDefinition, CompileOoCmd},
    {"::oo::define::constructor", HookKind::kOoDefinition, CompileOoCmd},
    {"::oo::define::destructor", HookKind::kOoDefinition, CompileOoCmd},
    {"::oo::objdefine::method", HookKind::kOoDefinition, CompileOoCmd},
    {"::oo::define::self", HookKind::kOoSelf, CompileOoCmd},
    {"::oo::define::private", HookKind::kOoPrivate, CompileOoCmd, true},
    {"::oo::objdefine::private", HookKind::kOoPrivate, CompileOoCmd, true},
    {"::apply", HookKind::kApply, CompileLambdaCmd},
    {"::list", HookKind::kList, CompileLambdaCmd},
};

}  // namespace

// Gives the commands their compile procedures, remembering the ones they
// had, and bumps the compile epoch, so that nothing compiled before counts
// as up to date. Returns 1 with a message in the session's interpreter
// when a command is missing.
int InstallHooks(CompileSession* session) {
    Tcl_Interp* interp = session->interp;
    for (const HookSpec& hook : kHookSpecs) {
        if (hook.sinceTcl9 && tcl::kBuiltMajor < 9) continue;
        auto* cmd = reinterpret_cast<Command*>(
            Tcl_FindCommand(interp, hook.command, nullptr, TCL_GLOBAL_ONLY));
        if (!cmd) {
            Tcl_AppendResult(interp, "pendrax::compiler: command ", hook.command, " not found",
                             nullptr);
            return 1;
        }
        session->hooks[cmd] = CommandHook{hook.kind, cmd->compileProc};
        cmd->compileProc = hook.proc;
    }
    auto* cat = reinterpret_cast<Command*>(
        Tcl_FindCommand(interp, "::tcl::string::cat", nullptr, TCL_GLOBAL_ONLY));
    session->stringCat = cat && cat->compileProc ? cat : nullptr;
    std::string methodNs =
        std::string("namespace eval ") + kMethodNamespace + " {namespace path ::oo::Helpers}";
    if (Tcl_Eval(interp, methodNs.c_str()) != TCL_OK) return 1;
    reinterpret_cast<Interp*>(interp)->compileEpoch++;
    return 0;
}

}  // namespace pendrax
