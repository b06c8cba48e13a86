// The verifier's rules, one per distinct check, in one table: a short
// stable identifier for each, which a finding names (VerifyFinding::rule),
// and the rule in words. verify/verify.h describes them instruction by
// instruction.
//
// To add a rule: a name in Rule, a row in kRules at the same place, and the
// check, which reports it with Fail(v, in, Rule::kName, message...). The
// identifiers are part of the verifier's interface: keep them once given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pendrax {

// Gives each verifier rule a small number and ties that number to a table row, so that a finding
// can carry the rule in one byte and be turned into text later. Fail stores the enum value in
// VerifyFinding::rule, and RuleInfo uses the same value as an index into kVerifyRules. That lookup
// does no search, so it depends on the enum and the table having the same order and length. Two
// compile-time assertions enforce this, and there is no mutable state. A change to the enum must
// therefore come with the matching change to the table.
enum class VerifyRule : uint8_t {
    // Must stay first: it is the default of VerifyFinding::rule and the index of row 0. VerifyUnit
    // resets the finding before checking, so a unit that passes leaves this value. CountStep stops
    // at a limit without calling Fail, so read the return value to tell the two outcomes apart.
    kNone,  // no rule broken
    // The unit's header and code.
    kNoInstructions,
    // The path following keeps depth in a signed 32-bit State::depth and relies on maxStackDepth
    // being below 2^30, so an absurd header value has to be refused before any path is followed.
    kMaxStackDepth,
    kMaxExceptDepth,
    kUnknownOpcode,
    // Later phases decode again through InstrAt, which asserts success, so an instruction cut
    // short has to be refused while decoding.
    kTruncatedInstruction,
    // Operands.
    kLiteralIndex,
    // Without a Proc, VerifyUnit sets both numLocals and the operand bound for locals to 0, so
    // there is no index a local operand could validly have.
    kLocalOutsideProc,
    // The bound is exclusive: with numCompiledLocals at 3, indexes 0 to 2 are valid and 3 is not.
    kLocalIndex,
    kAuxIndex,
    kAuxType,
    kStringClass,
    kCount,
    kWordCounts,
    kListReplaceCount,
    kMathFunction,
    kReturnLevel,
    kClockKind,
    // VerifyUnit stores the bound as numCommands + 1 because the count itself is allowed: for 5
    // commands the bound is 6, so 5 passes and 6 does not. The sum is made in 64 bits so that the
    // largest int cannot overflow.
    kCommandCount,
    kRegexpFlags,
    kCatchRange,
    // Being inside the code is not enough. IsStart also wants an entry in Verifier::at, which is
    // -1 for bytes within an instruction: if one starts at offset 10 and the next at 15, a jump to
    // 12 is refused.
    kJumpTarget,
    kForeachStepTarget,
    kForeachEnd,
    kOldLoopOutsideProc,
    kOldLoopStart,
    kOldLoopStep,
    // Aux data items and the locals they and the instructions use.
    kAuxUnknownType,
    kAuxLocalsOutsideProc,
    kAuxLocalIndex,
    kAuxEmptyVarList,
    kAuxNamesIterator,
    kIteratorNotTemporary,
    kIteratorLocalUse,
    kLoopTempNotTemporary,
    // Verifier::loopTemps has one entry per local, with one item and one role (counter or value
    // list), so a local serving two loops could not be described.
    kLoopTempShared,
    kAuxNamesLoopTemp,
    kLoopTempUse,
    kTemporaryArgument,
    kAuxNamesTemporary,
    kTemporaryUse,
    kTemporaryUnset,
    // Exception ranges and command locations.
    kRangeBounds,
    kRangeNesting,
    kRangeTarget,
    kCommandLocations,
    kCommandStart,
    // Checked last, although it does not follow paths itself: VerifyUnit calls CheckLoadedLists
    // after FollowPaths succeeds, so a unit that the paths refuse keeps the path finding instead
    // of this one.
    kLoadedList,
    // Along the paths.
    kTooManyStates,
    // A limit of the verifier rather than of Tcl. The lists in a state are walked while following
    // paths, and bounding them keeps the whole check linear in the unit's size.
    kTooManyListed,
    kRunsOffEnd,
    kStackUnderflow,
    kStackOverflow,
    // An expanded list is one slot in the static depth but as many as it has elements at run time.
    // With a list of three elements the real stack is two slots higher than the state says, so an
    // ordinary operand count would take the wrong words.
    kExpandedOperand,
    kPopBelowExpansion,
    kNoExpansion,
    // State::marks tells the two cases apart: kOpenMark is an expansion still open for use,
    // kLeftMarks stands for those a break or continue left behind.
    kLeftExpansion,
    kStackBelowExpansion,
    kUnwindBelowExpansion,
    kCatchOverflow,
    kCatchUnderflow,
    kBreakWithoutCatch,
    kForeachRecords,
    kForeachValueLists,
    kForeachLoopJump,
    kLmapCollector,
    kOldLoopValueList,
    // Shares State::ready with the value lists and other temporaries. Joined states keep what is
    // set in both, so if one branch runs foreach_start4 and the other skips it, the counter is
    // missing after they meet.
    kOldLoopCounter,
    kDictIterationRunning,
    // The counterpart of the rule above; both consult State::iterators, the set of locals holding
    // an iterator at this point of the path.
    kDictIterationMissing,
    // The kFreshList slot records N from `list N` in its extra word, which makes the count
    // comparable without running the code: an item naming three keys needs a slot whose extra is
    // 3.
    kDictUpdateKeys,
    kCaughtReturnCode,
    kTemporaryRead,
    // For a fresh list, evenness is read from the recorded length: 4 words are two option pairs,
    // while 3 leave a key without a value.
    kReturnOptions,
    kYieldTarget,
    kAppendedList,
    // Depends on the kPrivate and kEmptyLiteral slots, which are followed when
    // Verifier::tracksPrivate is set. As the last enumerator it is also named in the assertion on
    // the table's length; a rule added after it has to take its place there.
    kDictPathList,
};

struct VerifyRuleInfo {
    // Repeats the row's own index so that the compiler can check the order; RuleInfo does not read
    // it to find a row.
    VerifyRule rule;
    // Use this, not the enum's number, wherever a rule is stored or compared outside the program:
    // inserting a rule shifts the numbers after it, while the identifier stays.
    const char* id;     // the stable identifier
    const char* words;  // what the rule asks
};

// Being inline and constexpr, the table is one object shared by every file that includes it and
// can be read in static_assert. Its strings are literals, so pointers and references to rows stay
// valid for the whole run.
inline constexpr VerifyRuleInfo kVerifyRules[] = {
    {VerifyRule::kNone, "none", "no rule is broken"},
    {VerifyRule::kNoInstructions, "no-instructions", "the unit has code"},
    {VerifyRule::kMaxStackDepth, "max-stack-depth",
     "maxStackDepth is neither negative nor far beyond what the code can push"},
    {VerifyRule::kMaxExceptDepth, "max-except-depth",
     "maxExceptDepth is neither negative nor far beyond what the code can open, and Tcl can "
     "allocate both depths"},
    {VerifyRule::kUnknownOpcode, "unknown-opcode", "every opcode is one of the running Tcl"},
    {VerifyRule::kTruncatedInstruction, "truncated-instruction",
     "the last instruction ends where the code does"},
    {VerifyRule::kLiteralIndex, "literal-index", "a literal operand names a literal of the unit"},
    {VerifyRule::kLocalOutsideProc, "local-outside-proc",
     "only a procedure body has local-variable operands"},
    {VerifyRule::kLocalIndex, "local-index",
     "a local-variable operand is below the body's numCompiledLocals"},
    {VerifyRule::kAuxIndex, "aux-index", "an aux data operand names an aux item of the unit"},
    {VerifyRule::kAuxType, "aux-type", "the aux item an instruction names is of the type it reads"},
    {VerifyRule::kStringClass, "string-class",
     "the class of strclass is inside Tcl's table of string classes"},
    {VerifyRule::kCount, "count-minimum",
     "a counted instruction counts at least what its code needs"},
    {VerifyRule::kWordCounts, "word-counts",
     "invokeReplace replaces at most the words it invokes, and invokes one at least"},
    {VerifyRule::kListReplaceCount, "list-replace-count",
     "lreplace4 counts its list, its indexes and its new elements, within an int"},
    {VerifyRule::kMathFunction, "math-function",
     "the function of callBuiltinFunc1 is inside Tcl's table of math functions"},
    {VerifyRule::kReturnLevel, "return-level", "the level of returnImm or syntax is not negative"},
    {VerifyRule::kClockKind, "clock-kind", "the clock of clockRead is one Tcl knows"},
    {VerifyRule::kCommandCount, "command-count",
     "the count of startCommand is at most the unit's commands"},
    {VerifyRule::kRegexpFlags, "regexp-flags",
     "the flags of regexp are those Tcl's compiler emits (advanced, with or without nocase)"},
    {VerifyRule::kCatchRange, "catch-range", "beginCatch names a catch range of the unit"},
    {VerifyRule::kJumpTarget, "jump-target",
     "every jump, jump-table and returnCodeBranch target is an instruction start"},
    {VerifyRule::kForeachStepTarget, "foreach-step-target",
     "foreach_start jumps by its loopCtTemp to a foreach_step"},
    {VerifyRule::kForeachEnd, "foreach-end", "foreach_step is followed by foreach_end"},
    {VerifyRule::kOldLoopOutsideProc, "old-loop-outside-proc",
     "foreach_start4 and foreach_step4 run only in a procedure body"},
    {VerifyRule::kOldLoopStart, "old-loop-start",
     "foreach_start4 is followed by the foreach_step4 of its item"},
    {VerifyRule::kOldLoopStep, "old-loop-step",
     "foreach_step4 is followed by jumpFalse1 or jumpFalse4"},
    {VerifyRule::kAuxUnknownType, "aux-unknown-type",
     "every aux item is of a type the verifier knows"},
    {VerifyRule::kAuxLocalsOutsideProc, "aux-locals-outside-proc",
     "only the aux items of a procedure body name locals"},
    {VerifyRule::kAuxLocalIndex, "aux-local-index",
     "the locals an aux item names are below the body's numCompiledLocals"},
    {VerifyRule::kAuxEmptyVarList, "aux-empty-var-list",
     "every list of a foreach item has variables"},
    {VerifyRule::kAuxNamesIterator, "aux-names-iterator",
     "no aux item names a local that holds a dict iterator"},
    {VerifyRule::kIteratorNotTemporary, "iterator-not-temporary",
     "a local that holds a dict iterator is a temporary"},
    {VerifyRule::kIteratorLocalUse, "iterator-local-use",
     "only dictFirst, dictNext, dictDone and unsetScalar use a local that holds a dict iterator"},
    {VerifyRule::kLoopTempNotTemporary, "loop-temp-not-temporary",
     "the loop temporaries of a ForeachInfo loop are temporaries, not arguments"},
    {VerifyRule::kLoopTempShared, "loop-temp-shared",
     "the loop temporaries of ForeachInfo loops are distinct"},
    {VerifyRule::kAuxNamesLoopTemp, "aux-names-loop-temp",
     "no aux item names the loop temporary of a ForeachInfo loop as anything else"},
    {VerifyRule::kLoopTempUse, "loop-temp-use",
     "no instruction uses a loop temporary of a ForeachInfo loop but storeScalar for a value "
     "list"},
    {VerifyRule::kTemporaryArgument, "temporary-argument", "no argument is a temporary"},
    {VerifyRule::kAuxNamesTemporary, "aux-names-temporary",
     "no aux item names a temporary but the loop variables of a NewForeachInfo item"},
    {VerifyRule::kTemporaryUse, "temporary-use",
     "only the instructions Tcl's compiler emits on temporaries take one"},
    {VerifyRule::kTemporaryUnset, "temporary-unset",
     "unsetScalar of a temporary asks for no complaint"},
    {VerifyRule::kRangeBounds, "range-bounds",
     "an exception range covers whole instructions inside the code"},
    {VerifyRule::kRangeNesting, "range-nesting",
     "the nesting level of an exception range is within maxExceptDepth"},
    {VerifyRule::kRangeTarget, "range-target",
     "the breakOffset, continueOffset and catchOffset of a range are instruction starts"},
    {VerifyRule::kCommandLocations, "command-locations",
     "the command-location map holds a location for every command"},
    {VerifyRule::kCommandStart, "command-start",
     "the code of every command starts on an instruction"},
    {VerifyRule::kLoadedList, "loaded-list",
     "lsetList and lsetFlat are reached only from a load of the variable whose list they set"},
    {VerifyRule::kTooManyStates, "too-many-states",
     "the paths reach no instruction in more different states than the verifier keeps"},
    {VerifyRule::kTooManyListed, "too-many-listed",
     "no state holds more stack slots of the kinds the verifier follows, or more expansions "
     "open, than it keeps"},
    {VerifyRule::kRunsOffEnd, "runs-off-end", "no path runs off the end of the code"},
    {VerifyRule::kStackUnderflow, "stack-underflow",
     "the slots an instruction takes or reads are on the stack"},
    {VerifyRule::kStackOverflow, "stack-overflow", "the stack never exceeds maxStackDepth"},
    {VerifyRule::kExpandedOperand, "expanded-operand",
     "no instruction but invokeExpanded and expandDrop takes an expanded word"},
    {VerifyRule::kPopBelowExpansion, "pop-below-expansion",
     "no instruction pops below the start of an expansion still open"},
    {VerifyRule::kNoExpansion, "no-expansion",
     "expandStkTop, invokeExpanded and expandDrop have an expansion open"},
    {VerifyRule::kLeftExpansion, "left-expansion",
     "no instruction takes for its own an expansion that a break out of a catch left open"},
    {VerifyRule::kStackBelowExpansion, "stack-below-expansion",
     "the stack is not below the start of the expansion invokeExpanded or expandDrop closes"},
    {VerifyRule::kUnwindBelowExpansion, "unwind-below-expansion",
     "an exception does not unwind the stack below an expansion still open"},
    {VerifyRule::kCatchOverflow, "catch-overflow", "catches nest no deeper than maxExceptDepth"},
    {VerifyRule::kCatchUnderflow, "catch-underflow", "endCatch has a catch active"},
    {VerifyRule::kBreakWithoutCatch, "break-without-catch",
     "a break or continue that reaches a catch range has a catch active"},
    {VerifyRule::kForeachRecords, "foreach-records",
     "foreach_step, foreach_end and lmap_collect find foreach_start's loop records on the stack"},
    {VerifyRule::kForeachValueLists, "foreach-value-lists",
     "foreach_step finds foreach_start's value lists below its loop records"},
    {VerifyRule::kForeachLoopJump, "foreach-loop-jump",
     "foreach_step jumps by its item's loopCtTemp to an instruction start"},
    {VerifyRule::kLmapCollector, "lmap-collector",
     "lmap_collect finds a fresh list below the loop records"},
    {VerifyRule::kOldLoopValueList, "old-loop-value-list",
     "every path to foreach_step4 stores each value list of its item"},
    {VerifyRule::kOldLoopCounter, "old-loop-counter",
     "every path to foreach_step4 runs the foreach_start4 of its item"},
    {VerifyRule::kDictIterationRunning, "dict-iteration-running",
     "dictFirst starts no iteration in a local that holds one"},
    {VerifyRule::kDictIterationMissing, "dict-iteration-missing",
     "dictNext steps an iteration running in its local"},
    {VerifyRule::kDictUpdateKeys, "dict-update-keys",
     "dictUpdateStart and dictUpdateEnd find a fresh list of as many keys as their item names"},
    {VerifyRule::kCaughtReturnCode, "caught-return-code",
     "returnCodeBranch finds the return code of a caught exception on top of the stack"},
    {VerifyRule::kTemporaryRead, "temporary-read",
     "every path to an instruction that reads a temporary stores it"},
    {VerifyRule::kReturnOptions, "return-options",
     "the options of returnImm and syntax are a fresh list of even length, or the literal the "
     "instruction before pushed, reading as a dict"},
    {VerifyRule::kYieldTarget, "yield-target",
     "yieldToInvoke finds a fresh list of at least a namespace and a command on top of the "
     "stack"},
    {VerifyRule::kAppendedList, "appended-list",
     "lappendList and its array and stack forms append a fresh list that a list instruction "
     "built"},
    {VerifyRule::kDictPathList, "dict-path-list",
     "dictExpand, dictRecombineStk and dictRecombineImm take path and key lists that only the "
     "stack and temporaries hold (a list instruction's, dictExpand's key list) or the empty "
     "literal, and a path that is neither the dict nor the variable's name"},
};

// Counts the row for kNone too, so it is one more than the number of rules that can be broken.
inline constexpr size_t kVerifyRuleCount = sizeof(kVerifyRules) / sizeof(kVerifyRules[0]);

// Evaluated at compile time by the assertion below, so a misplaced row stops the build instead of
// giving a finding another rule's words.
constexpr bool VerifyRulesInOrder() {
    for (size_t i = 0; i < kVerifyRuleCount; ++i) {
        // If rows 1 and 2 were swapped, row 1 would hold value 2 and the check would fail at i =
        // 1. A row missing from the middle fails as well, since each later value is then one above
        // its index.
        if (static_cast<size_t>(kVerifyRules[i].rule) != i) return false;
    }
    return true;
}
static_assert(VerifyRulesInOrder(), "one row per rule, in the order of VerifyRule");
// Covers what the order check cannot see: it walks the rows, so a row missing at the end goes
// unnoticed there. The last rule has value 76, so 77 rows are required.
static_assert(static_cast<size_t>(VerifyRule::kDictPathList) + 1 == kVerifyRuleCount,
              "every rule has a row");

// The row of a rule.
inline const VerifyRuleInfo& RuleInfo(VerifyRule rule) {
    // There is no range check: the value must be one of the enumerators, for which the assertions
    // guarantee a row. kNone is valid and gives row 0.
    return kVerifyRules[static_cast<size_t>(rule)];
}

}  // namespace pendrax
