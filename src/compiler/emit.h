// The instruction emitter of the compile procedures. Tcl's emit macros use
// its private instruction table, so the instructions are emitted here by
// small routines over the running table (tcl::RunningInstructionTable) that
// keep the code array, the stack depth and atCmdStart exactly as the macros
// do. Every emitter appends to the code of `env` and changes its stack
// depth by the instruction's effect.
#pragma once

#include "tcl/records.h"

namespace pendrax {

// --- Words ------------------------------------------------------------------

// Returns the value of a word without substitutions (a simple word, or text
// and backslash sequences), as Tcl's compiler takes it: a new object with no
// reference, or null for any other word.
Tcl_Obj* KnownWordValue(const Tcl_Token* word);

// Returns the first character of a word's text, where its line is counted.
const char* WordText(const Tcl_Token* word);

// --- Literal pushes ---------------------------------------------------------

// Registers a text as a literal of env (TclRegisterLiteral with `flags`)
// and pushes it.
void EmitLiteralText(CompileEnv* env, const char* text, int length, int flags);

// Registers the string of `value` as a shared literal and pushes it.
void EmitLiteralValue(CompileEnv* env, Tcl_Obj* value);

// Pushes a command name as CompileCmdLiteral does: a command-name literal,
// unshared when a resolver found the command in `interp`.
void EmitCommandName(Tcl_Interp* interp, CompileEnv* env, Tcl_Obj* name);

// Adds `placeholder` as a literal of its own (TclAddLiteralObj, which unlike
// TclRegisterLiteral never shares the entry) and pushes it. The literal
// array takes a reference.
void EmitPlaceholder(CompileEnv* env, Tcl_Obj* placeholder);

// Pushes word `index` of the command whose command-location entry is
// `command`: the placeholder when there is one, a simple word as a literal,
// any other word through the compile procedure of `stringCat`, which the
// caller makes sure it has.
void EmitWord(Tcl_Interp* interp, CompileEnv* env, Command* stringCat, const Tcl_Token* word,
              int index, int command, Tcl_Obj* placeholder);

// --- Invocations ------------------------------------------------------------

// Invokes the `numWords` words on the stack; net effect 1 - numWords.
void EmitInvoke(CompileEnv* env, int numWords);

// Makes a list of the `numWords` words on the stack, as [list] does; net
// effect 1 - numWords.
void EmitList(CompileEnv* env, int numWords);

// Reverses the order of the `numWords` words on top of the stack.
void EmitReverse(CompileEnv* env, int numWords);

// Invokes as TclEmitInvoke issues INST_INVOKE_REPLACE: `numWords` original
// words, the first `numReplaced` of which the word pushed last replaces.
void EmitInvokeReplace(CompileEnv* env, int numWords, int numReplaced);

// Returns true when TclEmitInvoke would wrap an invoke emitted here in a
// loop range of its own (a break or continue through it must unwind the
// words on the stack). Changes nothing.
bool InvokeNeedsWrapper(const CompileEnv* env);

}  // namespace pendrax
