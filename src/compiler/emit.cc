// The instruction emitter of the compile procedures (emit.h).

#include "compiler/emit.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tcl/instructions.h"

namespace pendrax {

namespace {

// --- Instructions -------------------------------------------------------------

// Changes env's stack depth by `delta`, recording the highest depth before
// a fall as TclAdjustStackDepth does.
void AdjustStackDepth(CompileEnv* env, int delta) {
    if (delta < 0 && env->maxStackDepth < env->currStackDepth) {
        env->maxStackDepth = env->currStackDepth;
    }
    env->currStackDepth += delta;
}

// Applies the stack effect of `op` from the running table; a variable
// effect (INT_MIN) pops `operand` words and pushes one.
void UpdateStackReqs(CompileEnv* env, int op, int operand) {
    int delta = tcl::RunningInstructionTable()[op].stackEffect;
    if (delta == 0) return;
    if (delta == INT_MIN) delta = 1 - operand;
    AdjustStackDepth(env, delta);
}

// Keeps atCmdStart as TclUpdateAtCmdStart does: set after INST_START_CMD,
// cleared after any other instruction, left alone once it is 2 or more.
void UpdateAtCmdStart(CompileEnv* env, int op) {
    if (env->atCmdStart < 2) env->atCmdStart = (op == INST_START_CMD) ? 1 : 0;
}

// Grows env's code array until `bytes` more fit.
void EnsureCode(CompileEnv* env, int bytes) {
    while (env->codeNext + bytes > env->codeEnd) TclExpandCodeArray(env);
}

// Appends one byte that is not an instruction.
void EmitInt1(CompileEnv* env, int value) {
    EnsureCode(env, 1);
    *env->codeNext++ = static_cast<unsigned char>(value);
}

// Appends `op` with a one-byte operand.
void EmitInstInt1(CompileEnv* env, int op, int operand) {
    EnsureCode(env, 2);
    *env->codeNext++ = static_cast<unsigned char>(op);
    *env->codeNext++ = static_cast<unsigned char>(operand);
    UpdateAtCmdStart(env, op);
    UpdateStackReqs(env, op, operand);
}

// Appends `op` with a four-byte big-endian operand.
void EmitInstInt4(CompileEnv* env, int op, int operand) {
    EnsureCode(env, 5);
    *env->codeNext++ = static_cast<unsigned char>(op);
    auto v = static_cast<unsigned>(operand);
    for (int shift = 24; shift >= 0; shift -= 8)
        *env->codeNext++ = static_cast<unsigned char>(v >> shift);
    UpdateAtCmdStart(env, op);
    UpdateStackReqs(env, op, operand);
}

// Pushes literal `index`, in the short form where it fits.
void EmitPush(CompileEnv* env, int index) {
    if (index <= 255) {
        EmitInstInt1(env, INST_PUSH1, index);
    } else {
        EmitInstInt4(env, INST_PUSH4, index);
    }
}

// Returns the innermost exception range around the code being emitted (and
// its aux entry), as TclGetInnermostExceptionRange finds it; with
// `forContinue`, only a range that supports continue. Null when none.
const ExceptionAux* InnermostRange(const CompileEnv* env, bool forContinue,
                                   const ExceptionRange** range) {
    int offset = static_cast<int>(env->codeNext - env->codeStart);
    for (int i = env->exceptArrayNext - 1; i >= 0; --i) {
        const ExceptionRange* r = &env->exceptArrayPtr[i];
        if (offset >= r->codeOffset &&
            (r->numCodeBytes == -1 || offset < r->codeOffset + r->numCodeBytes) &&
            (!forContinue || env->exceptAuxArrayPtr[i].supportsContinue)) {
            *range = r;
            return &env->exceptAuxArrayPtr[i];
        }
    }
    return nullptr;
}

// --- Words ----------------------------------------------------------------------

// Pushes a word with substitutions, compiled by Tcl itself: [string cat
// WORD] with one word compiles to exactly the instructions that push the
// word. Its compiler takes the word's line information from the last command
// location entry, as word 1; for the duration of the call that entry is made
// to show the line information of entry `command`, shifted so that word 1
// is the word at `index`. (The entry of a command substitution compiled in
// an earlier word may be the last one by then.)
void EmitSubstitutedWord(Tcl_Interp* interp, CompileEnv* env, Command* cat, const Tcl_Token* word,
                         int index, int command) {
    if (!cat || !cat->compileProc) {
        Tcl_Panic("pendrax::compiler: no [string cat] to compile with");
        return;
    }
    static const char kCatWord[] = "cat";
    std::vector<Tcl_Token> tokens(static_cast<size_t>(word->numComponents) + 3);
    tokens[0] = Tcl_Token{TCL_TOKEN_SIMPLE_WORD, kCatWord, 3, 1};
    tokens[1] = Tcl_Token{TCL_TOKEN_TEXT, kCatWord, 3, 0};
    for (int i = 0; i <= word->numComponents; ++i) tokens[static_cast<size_t>(i) + 2] = word[i];
    Tcl_Parse parse;
    std::memset(&parse, 0, sizeof parse);
    parse.commandStart = word->start;
    parse.numWords = 2;
    parse.tokenPtr = tokens.data();
    parse.numTokens = static_cast<int>(tokens.size());

    ExtCmdLoc* map = env->extCmdMapPtr;
    int last = map->nuloc - 1;
    ECL saved = map->loc[last];
    map->loc[last].line = map->loc[command].line + (index - 1);
    map->loc[last].next = map->loc[command].next + (index - 1);
    int depth = env->currStackDepth;
    int status = cat->compileProc(interp, &parse, cat, env);
    map = env->extCmdMapPtr;
    map->loc[last].line = saved.line;
    map->loc[last].next = saved.next;
    if (status != TCL_OK || env->currStackDepth != depth + 1) {
        Tcl_Panic("pendrax::compiler: [string cat] did not compile one word");
    }
}

}  // namespace

Tcl_Obj* KnownWordValue(const Tcl_Token* word) {
    if (word->type == TCL_TOKEN_SIMPLE_WORD) return Tcl_NewStringObj(word[1].start, word[1].size);
    if (word->type != TCL_TOKEN_WORD) return nullptr;
    for (int i = 1; i <= word->numComponents; ++i) {
        if (word[i].type != TCL_TOKEN_TEXT && word[i].type != TCL_TOKEN_BS) return nullptr;
    }
    Tcl_Obj* value = Tcl_NewObj();
    for (int i = 1; i <= word->numComponents; ++i) {
        const Tcl_Token* part = &word[i];
        if (part->type == TCL_TOKEN_TEXT) {
            Tcl_AppendToObj(value, part->start, part->size);
            continue;
        }
        // A backslash sequence, bounded by its token.
        std::string sequence(part->start, static_cast<size_t>(part->size));
        char utf[TCL_UTF_MAX + 1];
        int n = Tcl_UtfBackslash(sequence.c_str(), nullptr, utf);
        Tcl_AppendToObj(value, utf, n);
    }
    return value;
}

const char* WordText(const Tcl_Token* word) {
    return word->numComponents > 0 ? word[1].start : word->start;
}

void EmitLiteralText(CompileEnv* env, const char* text, int length, int flags) {
    EmitPush(env, TclRegisterLiteral(env, const_cast<char*>(text), length, flags));
}

void EmitLiteralValue(CompileEnv* env, Tcl_Obj* value) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(value, &length);
    EmitLiteralText(env, text, length, 0);
}

void EmitCommandName(Tcl_Interp* interp, CompileEnv* env, Tcl_Obj* name) {
    int flags = LITERAL_CMD_NAME;
    auto* cmd = reinterpret_cast<Command*>(Tcl_GetCommandFromObj(interp, name));
    if (cmd && (cmd->flags & CMD_VIA_RESOLVER)) flags |= LITERAL_UNSHARED;
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(name, &length);
    EmitLiteralText(env, text, length, flags);
}

void EmitPlaceholder(CompileEnv* env, Tcl_Obj* placeholder) {
    EmitPush(env, TclAddLiteralObj(env, placeholder, nullptr));
}

void EmitWord(Tcl_Interp* interp, CompileEnv* env, Command* stringCat, const Tcl_Token* word,
              int index, int command, Tcl_Obj* placeholder) {
    if (placeholder) {
        EmitPlaceholder(env, placeholder);
    } else if (word->type == TCL_TOKEN_SIMPLE_WORD) {
        EmitLiteralText(env, word[1].start, word[1].size, 0);
    } else {
        EmitSubstitutedWord(interp, env, stringCat, word, index, command);
    }
}

void EmitInvoke(CompileEnv* env, int numWords) {
    if (numWords <= 255) {
        EmitInstInt1(env, INST_INVOKE_STK1, numWords);
    } else {
        EmitInstInt4(env, INST_INVOKE_STK4, numWords);
    }
}

void EmitList(CompileEnv* env, int numWords) { EmitInstInt4(env, INST_LIST, numWords); }

void EmitReverse(CompileEnv* env, int numWords) { EmitInstInt4(env, INST_REVERSE, numWords); }

// The operand counts the original words and the byte after it the words
// replaced; the replacing word on top of them is one more than the
// table's effect for the operand pops.
void EmitInvokeReplace(CompileEnv* env, int numWords, int numReplaced) {
    EmitInstInt4(env, INST_INVOKE_REPLACE, numWords);
    EmitInt1(env, numReplaced);
    AdjustStackDepth(env, -1);
}

// The words are not pushed yet, so the current depth is the one the
// enclosing loop must have started at for no wrapper to be needed.
bool InvokeNeedsWrapper(const CompileEnv* env) {
    const ExceptionRange* range = nullptr;
    const ExceptionAux* onContinue = InnermostRange(env, true, &range);
    if (onContinue &&
        (range->type != LOOP_EXCEPTION_RANGE || (onContinue->stackDepth == env->currStackDepth &&
                                                 onContinue->expandTarget == env->expandCount))) {
        onContinue = nullptr;
    }
    const ExceptionAux* onBreak = InnermostRange(env, false, &range);
    if (onBreak && (range->type != LOOP_EXCEPTION_RANGE ||
                    (!onContinue && onBreak->stackDepth == env->currStackDepth &&
                     onBreak->expandTarget == env->expandCount))) {
        onBreak = nullptr;
    }
    return onBreak || onContinue;
}

}  // namespace pendrax
