// The verifier: checks a unit's instructions against its own records before
// Tcl is given it. The verifier knows Tcl's records and instruction set,
// nothing of the image format: the reader turns a finding into its
// message, the compiler reads the finding directly.
//
// Its parts: verify/rules.h (the table of rules a finding names),
// verify/opset.* (the running instruction set), verify/nodes.h (interned
// lists), verify/state.h (the states of execution), verify/checks.cc (the
// checks that do not depend on the path), verify/paths.cc (the path
// following), verify/verify.cc (the entry).
//
// The rules. Tcl executes byte code without checking it, so everything
// TclNRExecuteByteCode takes on trust is checked here, against the running
// Tcl's own instruction table (tcl/instructions.h adds what the table does
// not say):
//
//  - the instructions decode exactly to the end of the code; every opcode
//    exists in the running Tcl;
//  - literal, aux data and local-variable operands are in range; a unit
//    that is not a procedure body has no local-variable operands and no aux
//    item that names locals; a body's indexes, those of its foreach and dict
//    update items included, are below its numCompiledLocals;
//  - every jump, jump-table and foreach target, and every breakOffset,
//    continueOffset and catchOffset, is an instruction start; exception
//    ranges lie on instruction boundaries inside the code; the code of every
//    command in the command-location map starts on an instruction;
//  - along every path, including those of errors, break and continue, the
//    stack never underflows nor exceeds maxStackDepth, no instruction pops
//    below the start of an expansion still open for use or of an active
//    catch, and the catch stack stays within maxExceptDepth;
//  - no path runs off the end of the code.
//
// The check takes time and memory linear in the unit's size (n log n for
// the sets of locals): each instruction is followed in at most a fixed
// number of states, the lists of a state that are walked hold a bounded
// number of entries, and sets of locals are tries. What a large unit
// needed is released when its check ends. The interpreter's time and
// command limits stop the check.
//
// Instructions whose operands or stack contents Tcl trusts, and the check:
//  - every fixed-effect instruction: its stack operands exist (the catch
//    stack sits right below the operand stack), and none is an expanded
//    word, whose run-time size the static depth does not show;
//  - counted instructions (strcat, invokeStk, list, concatStk, lindexMulti,
//    lsetFlat, dictGet/Set/Unset/Exists/GetDef, callFunc1, tclooNext/NextClass,
//    tailcall, over, reverse, invokeReplace, lreplace4): the count is at least what
//    their code needs (a zero strcat pops four billion slots, a zero lsetFlat
//    reads above the top) and the counted slots exist;
//  - expandStkTop, invokeExpanded, expandDrop: an expansion is open (they
//    dereference the innermost one); nothing pops below its start, so the
//    word count they compute is never negative; invokeExpanded and
//    expandDrop are the only ones that take expanded words; the expansions
//    opened inside a catch that a break or continue leaves by its catch
//    stay open (an error closes them): no instruction may take one of them
//    for its own, and the stack may go below them;
//  - beginCatch/endCatch: the catch stack neither overflows into the
//    operand stack nor underflows; errors unwind to the innermost catch's
//    depth, so nothing pops below it while it is active; a break or
//    continue that reaches a catch range has an active catch (processCatch
//    reads the catch stack without checking it); what an instruction that
//    fails read and the unwinding leaves on the stack may have been kept or
//    converted (a command's words, nsupvar's namespace): on the handler's
//    path it is no longer a fresh list, a loop's value list or record;
//  - lappendList and its array and stack forms: the list on top is the
//    fresh one a list instruction built (they take its elements, then look
//    the variable up by names that could be the same object);
//  - dictExpand, dictRecombineStk, dictRecombineImm: the path list is one
//    that only the stack and temporaries hold (made by a list instruction,
//    then copied by over or dup or kept in a temporary) or the empty
//    literal, and not the same object as the dict or the variable's name;
//    the key list is such a list too (the one dictExpand made). They take
//    its elements, then convert objects in place and run variable traces
//    that reach whatever a script can. An instruction that may keep a
//    list, an error that may show it to a script (its result, the error
//    stack), or a store outside a temporary ends that for every copy;
//  - lsetList/lsetFlat: reached only by falling through from a variable
//    load (they release the stack's reference to the list before reading
//    it, trusting the variable to hold another);
//  - done: the stack is not empty (Tcl panics) and its top is a real object;
//  - returnImm/syntax: the level is not negative (Tcl panics); the options
//    on top are a fresh list of even length, or the literal the instruction
//    before pushed, on a path that came from it, reading as a dict (Tcl's
//    return processing keeps what it cannot read of them);
//  - yieldToInvoke: the list on top is a fresh one of at least two words,
//    the namespace and the command (Tcl reads them without looking);
//  - startCommand: the count Tcl adds to the interpreter's command count
//    is at most the unit's commands (it would wrap the count under a
//    command limit);
//  - regexp: the flags are those Tcl's compiler emits (advanced, with or
//    without nocase): Tcl passes the sign-extended byte whole to the
//    expression compiler, whose debugging flags print on standard output;
//  - jumpTable: its aux item is a JumptableInfo and every offset in it is a
//    jump target;
//  - foreach_start: its aux item is a NewForeachInfo whose lists all have
//    variables (Tcl divides by their count); it jumps by loopCtTemp to a
//    foreach_step followed by a foreach_end, whose code it runs directly;
//  - foreach_step/foreach_end/lmap_collect: the iterator records that
//    foreach_start pushed are on top, untouched since, with its value lists
//    below (step reads them without checking they are lists); step jumps by
//    the loopCtTemp of that item and falls into foreach_end's code; lmap's
//    collecting list below them is a fresh list nothing else holds (Tcl
//    panics on a shared one);
//  - foreach_start4/foreach_step4 (the ForeachInfo loops of Tcl 8.4 and
//    8.5): the unit is a procedure body and the aux item a ForeachInfo;
//    start4 is followed by the step4 of its item, whose code it runs, and
//    step4 by a jumpFalse1 or jumpFalse4, whose jump it makes in its place
//    (past it for another turn, to its target when done; it pushes
//    nothing); the item's loopCtTemp and value-list locals are distinct
//    temporaries, not arguments, that no aux item names (its own loop
//    variables included) and no instruction uses, but storeScalar for a
//    value list; wherever step4 runs, every path has stored each value list
//    and run start4 of the item (step4 reads the counter's integer without
//    checking it and the lists without checking they exist);
//  - temporaries (locals flagged VAR_TEMPORARY, which have no name): no
//    argument is one, and no aux item names one but a NewForeachInfo's
//    loop variables (array set's); the only instructions that take one are
//    those Tcl's compiler emits on them (tcl::kTemporaryOpcodes: store,
//    load, dictSet, the dict iteration, unsetScalar without complaint),
//    and a load finds it stored on every path (states joined keep the
//    temporaries set on both): every error path that reports a local
//    reads its name, null for a temporary;
//  - dictFirst/dictNext: their local is a temporary (out of reach of names
//    and resolvers) that no other instruction or aux item uses but dictDone
//    and unsetScalar; dictFirst finds no iterator in it and dictNext finds
//    one (Tcl panics otherwise, and reads it without following links);
//  - dictUpdateStart/End: the aux item is a DictUpdateInfo and the key list
//    on top is the one a list instruction built with exactly that many keys
//    (Tcl panics on a mismatch, and dictUpdateEnd reads that many indexes);
//  - returnCodeBranch: the top of the stack is the return code that
//    pushReturnCode pushed after a catch took an exception, never 0 (Tcl
//    panics otherwise); its jumps 1, 3, 5, 7 and 9 bytes on are
//    instruction starts;
//  - strclass: the class index is inside tclStringClassTable;
//  - clockRead: the clock kind is one Tcl knows (it panics otherwise);
//  - callBuiltinFunc1: the function index is inside Tcl's table (panic);
//  - lreplace4 (Tcl 9): its word count covers the list and its one or two
//    indexes (Tcl computes the count of new elements unchecked, unsigned)
//    and fits in the int Tcl reads it as;
//  - every instruction that may return TCL_BREAK or TCL_CONTINUE (invokes,
//    evalStk, exprStk, yield, yieldToInvoke, tclooNext, returns, break,
//    continue): the state Tcl jumps with to the loop's breakOffset or
//    continueOffset, or to a catch, is checked there like any other path.
#pragma once

#include <cstdint>
#include <string>

#include "tcl/records.h"
#include "tcl/types.h"
#include "verify/rules.h"

namespace pendrax {

// What is wrong with a unit, and where.
struct VerifyFinding {
    VerifyRule rule = VerifyRule::kNone;  // the rule broken (verify/rules.h)
    std::string what;                     // what is wrong, in words
    int32_t offset = -1;                  // the instruction at fault; -1 when none is
    const char* instruction = nullptr;    // its name, null when there is none
    // The break or continue whose path reached the fault without a loop
    // range of its own to unwind the stack; null when none did.
    int32_t unwoundOffset = -1;
    const char* unwoundInstruction = nullptr;
};

// What VerifyUnit returns.
enum : int {
    kUnitVerified = 0,
    kUnitRefused = 1,   // *finding says why
    kLimitExceeded = 2  // a limit of the interpreter stopped the check; its result says which
};

// Checks a unit; procPtr is the procedure whose body it is, or null. The
// time and command limits of `limits`, when it is not null, are checked as
// the check goes (tcl::CheckLimits), every kLimitInterval instructions.
int VerifyUnit(const ByteCode* unit, const Proc* procPtr, VerifyFinding* finding,
               Tcl_Interp* limits = nullptr);

// Instructions followed between two checks of the limits.
inline constexpr int kLimitInterval = tcl::kLimitCheckInterval;

// "invalid bytecode: WHAT (INSTRUCTION at offset N)", and the break or
// continue the path came from.
std::string FindingMessage(const VerifyFinding& finding);

}  // namespace pendrax
