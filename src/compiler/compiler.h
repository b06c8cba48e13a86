// The compiler: Tcl's own byte-code compiler, run in an interpreter of the
// compiler's own, with compile procedures on [proc], [namespace eval] and
// the commands that take script bodies, so that constant procedure bodies
// and script bodies are compiled on their own and pushed as placeholders
// that the session has the writer write as nested units.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tcl/records.h"

namespace pendrax {

// A body the compiler compiled on its own: the placeholder object Tcl's
// compiler pushed in its place stands for it.
struct NestedBody {
    enum Kind { kScript, kProc };
    Kind kind;
    Tcl_Obj* script;  // kScript: an object holding the compiled body
    Proc* proc;       // kProc: the procedure, its body compiled
};

// Placeholders by object identity. Only placeholders that an instruction
// of their unit pushes are written as nested units; the others are orphans
// of an in-line compile that Tcl rolled back.
using NestedBodyTable = std::unordered_map<const Tcl_Obj*, NestedBody>;

struct CompileWarning {
    int line;
    std::string message;
};

// Where a text being compiled came from, so that commands in it can be
// given the line they stand on in the original script.
struct SourceContext {
    const char* source;   // start of the text (the CompileEnv's source)
    int baseLine;         // line of its first character
    bool loadTime;        // runs when the script is loaded (not a proc body)
    const char* lastPtr;  // last position asked for, and its line
    int lastLine;
};

// Owns one reference to a Tcl object.
class ObjRef {
  public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj* obj) { reset(obj); }
    ~ObjRef() { reset(nullptr); }
    ObjRef(const ObjRef&) = delete;
    ObjRef& operator=(const ObjRef&) = delete;
    ObjRef(ObjRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    void reset(Tcl_Obj* obj) {
        if (obj) Tcl_IncrRefCount(obj);
        if (obj_) Tcl_DecrRefCount(obj_);
        obj_ = obj;
    }
    Tcl_Obj* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

  private:
    Tcl_Obj* obj_ = nullptr;
};

// One decision of a compile procedure: a body compiled on its own (with
// its placeholder) or left to Tcl, with the reason.
struct CompileAttempt {
    const char* key;  // the command's first character: the same command
                      // compiled again (Tcl recompiles some scripts) has
                      // the same key
    int line;
    std::string what;            // "proc foo", "namespace eval ::x", ...
    const Tcl_Obj* placeholder;  // null when declined
    std::string reason;          // why it was declined
    bool refused;                // declined because the runtime refuses it
};

// A command of a script unit compiled as an ordinary invocation because the
// runtime refuses the unit with the command compiled in line. Reported
// when the script's unit is in the image.
struct Refusal {
    const Tcl_Obj* script;  // the script whose unit it is
    int line;
    std::string message;
};

// A word a command keeps as text: its range in the source, and why.
struct TextWord {
    const char* start;
    const char* end;
    std::string reason;
};

// A command whose compile procedure is wrapped so that some of its uses
// are left to Tcl: the procedure it had, and the units compiling with it.
struct DeclineWrap {
    CompileProc* original;
    int users;
};

enum class HookKind {
    kProc,
    kNamespaceEval,
    kCatch,
    kForeach,
    kTry,
    kDictEach,
    kDictUpdate,
    kDictWith,
    kEval,          // [eval SCRIPT]
    kAfter,         // [after MS|idle SCRIPT]
    kTime,          // [time SCRIPT ?COUNT?]
    kUplevel,       // [uplevel ?LEVEL? SCRIPT]
    kInterp,        // [interp eval PATH SCRIPT] (left as text with a warning), [interp alias]
    kLsort,         // [lsort -command {apply LAMBDA ...} LIST]
    kCoroutine,     // [coroutine NAME apply LAMBDA ...]
    kTrace,         // [trace ...], which keeps its commands as text
    kSocket,        // [socket -server COMMAND ...], likewise
    kOoClass,       // [oo::class create NAME SCRIPT]
    kOoDefine,      // [oo::define CLASS SCRIPT] and its one-command form
    kOoObjdefine,   // [oo::objdefine OBJECT SCRIPT] and its one-command form
    kOoDefinition,  // [method], [constructor], [destructor] in definition scripts
    kOoSelf,        // [self method ...] and [self SCRIPT] in class definitions
    kOoPrivate,     // Tcl 9's [private SCRIPT] and [private method ...] in definitions
    kApply,         // [apply LAMBDA ...]
    kList           // [list apply LAMBDA ...]
};

struct CommandHook {
    HookKind kind;
    CompileProc* original;  // Tcl's own compile procedure, or null
};

constexpr int kMaxRecompiles = 100;

struct CompileSession {
    Tcl_Interp* interp;  // the compiler's own interpreter
    // Pass 1 only learns which procedures the script defines, so that pass
    // 2 compiles every body knowing those names (as Tcl, which compiles a
    // procedure body at its first call, would); pass 2 compiles for real.
    int pass;
    std::unordered_map<const Command*, CommandHook> hooks;
    Command* stringCat;  // [string cat], whose compiler compiles one word; null
                         // when it has none
    NestedBodyTable nested;
    std::vector<Tcl_Obj*> heldObjects;  // references the session owns
    std::vector<Proc*> heldProcs;
    std::vector<SourceContext> contexts;
    std::vector<CompileAttempt> attempts;
    std::vector<CompileWarning> syntaxWarnings;
    // Commands whose in-line compilation is declined, by their first
    // character in the source of their unit, and the wrapped commands.
    std::unordered_set<const char*> declined;
    std::unordered_map<const Command*, DeclineWrap> declineWraps;
    std::vector<Refusal> refusals;
    // Words of commands that keep them as text (a trace's command, a
    // script joined from several words), by their range in the source of
    // their unit, and why: a [list apply ...] in one stays text, since the
    // term would be read back from its placeholder text.
    std::vector<TextWord> textWords;
    // Each recompile of a unit the runtime refuses declines one more
    // command; a unit refused after this many recompiles fails.
    int maxRecompiles;
    const Tcl_Obj* top;     // the top-level script of pass 2
    bool failed;            // a load-time script does not parse, or the runtime refuses it
    const char* errorKind;  // "SYNTAX" or "REFUSED"
    int errorLine;
    std::string errorMessage;
};

// A session with a fresh interpreter and the compile procedures in place.
CompileSession* NewCompileSession();
void DeleteCompileSession(CompileSession* session);

// Compiles a script (both passes). On success *unit is the top-level unit,
// owned by the session. On failure the message, "NAME:LINE: message" (or
// "line LINE: message" when name is null), is in `interp`'s result and its
// error code is {PENDRAX SYNTAX LINE message}, or {PENDRAX REFUSED LINE
// message} when the runtime would refuse the top-level unit however it is
// compiled.
int CompileSessionScript(Tcl_Interp* interp, CompileSession* session, const char* script,
                         int length, const char* name, ByteCode** unit);

// Writes the image of a compiled unit and collects the warnings: every
// procedure or body that is not in the image as a nested unit.
int WriteSessionImage(Tcl_Interp* interp, CompileSession* session, ByteCode* unit,
                      std::string* image, std::vector<CompileWarning>* warnings);

// Marks in `pushed` (one byte a literal) the literals that some instruction
// of the unit pushes: the placeholders that are real. Returns 0, or 1 with
// a message in `interp` on an opcode the running Tcl does not know, an
// instruction cut short or a push of a missing literal.
int MarkPushedLiterals(Tcl_Interp* interp, const ByteCode* unit, std::string* pushed);

// Everything above in one call.
int CompileToImage(Tcl_Interp* interp, const char* script, int length, const char* name,
                   std::string* image, std::vector<CompileWarning>* warnings);

// --- Used by the compile procedures (hooks.cc) ---------------------------
CompileSession* SessionOf(Tcl_Interp* interp);
int InstallHooks(CompileSession* session);
int SourceLine(CompileSession* session, const char* source, const char* at);
void PushSourceContext(CompileSession* session, const char* source, int baseLine, bool loadTime);
void PopSourceContext(CompileSession* session);
// Checks that a body parses. A body that runs when the script is loaded
// fails the compile; any other gets a warning (it fails when it runs).
void CheckBodySyntax(CompileSession* session, Tcl_Obj* body, int baseLine, bool loadTime,
                     const std::string& what);
void HoldObject(CompileSession* session, Tcl_Obj* obj);

// --- Units the runtime refuses (fallback.cc) --------------------------------
// "the runtime refuses its compiled form: " and the verifier's message.
std::string RefusedReason(const std::string& message);
// Runs the runtime's verifier on a compiled body (procPtr: the procedure
// whose body it is, or null). Returns 1 with the verifier's message, and
// the offset of the refused instruction (-1: none) when offset is not
// null, when it refuses the unit.
int VerifyCompiledUnit(Tcl_Obj* code, const Proc* procPtr, std::string* reason,
                       int* offset = nullptr);
// Compiles a script in the current frame (its source context pushed). In
// pass 2, while the runtime refuses the unit, declines the in-line
// compilation of the command holding the refused code and compiles it
// again; each such command is recorded in session->refusals. Returns 1
// with the verifier's message and the line of the command when no command
// is left to decline.
int CompileAcceptedScript(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script,
                          std::string* reason, int* line);

// What a unit is compiled as: a script (proc null), or the body of a
// procedure created in namespace ns under the name `name`.
struct BodyUnit {
    Proc* proc;
    Namespace* ns;
    const char* name;
};

// CompileAcceptedScript for a script or a procedure body (compiled as Tcl
// compiles it at the procedure's first call), in pass 2 or not.
int CompileAcceptedUnit(CompileSession* session, Tcl_Interp* interp, Tcl_Obj* script,
                        const BodyUnit& unit, std::string* reason, int* line);

}  // namespace pendrax
