// The compiler: Tcl's own byte-code compiler, run in an interpreter of the
// compiler's own, with compile procedures on [proc], [namespace eval] and
// the commands that take script bodies, so that constant procedure bodies
// and script bodies are compiled on their own and pushed as placeholders
// that the writer turns into nested units.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "writer/writer.h"

namespace pendrax {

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
};

enum class HookKind {
    kProc,
    kNamespaceEval,
    kCatch,
    kForeach,
    kTry,
    kDictEach,
    kDictUpdate,
    kDictWith
};

struct CommandHook {
    HookKind kind;
    CompileProc* original;  // Tcl's own compile procedure, or null
};

struct CompileSession {
    Tcl_Interp* interp;  // the compiler's own interpreter
    // Pass 1 only learns which procedures the script defines, so that pass
    // 2 compiles every body knowing those names (as Tcl, which compiles a
    // procedure body at its first call, would); pass 2 compiles for real.
    int pass;
    std::unordered_map<const Command*, CommandHook> hooks;
    Command* stringCat;  // [string cat], whose compiler compiles one word
    NestedBodyTable nested;
    std::vector<Tcl_Obj*> heldObjects;  // references the session owns
    std::vector<Proc*> heldProcs;
    std::vector<SourceContext> contexts;
    std::vector<CompileAttempt> attempts;
    std::vector<CompileWarning> syntaxWarnings;
    bool failed;  // a load-time script does not parse
    int errorLine;
    std::string errorMessage;
};

// A session with a fresh interpreter and the compile procedures in place.
CompileSession* NewCompileSession();
void DeleteCompileSession(CompileSession* session);

// Compiles a script (both passes). On success *unit is the top-level unit,
// owned by the session. On failure the message, "NAME:LINE: message" (or
// "line LINE: message" when name is null), is in `interp`'s result and its
// error code is {PENDRAX SYNTAX LINE message}.
int CompileSessionScript(Tcl_Interp* interp, CompileSession* session, const char* script,
                         int length, const char* name, ByteCode** unit);

// Writes the image of a compiled unit and collects the warnings: every
// procedure or body that is not in the image as a nested unit.
int WriteSessionImage(Tcl_Interp* interp, CompileSession* session, ByteCode* unit,
                      std::string* image, std::vector<CompileWarning>* warnings);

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

}  // namespace pendrax
