// What the verifier needs to know about the running Tcl's instructions
// beyond its own instruction table: for every instruction, by name, how
// TclNRExecuteByteCode treats the operand stack and what it trusts. Byte
// lengths, operand types, net stack effects and the opcode numbers come
// from the running Tcl's table (TclGetInstructionTable); an instruction of
// that table whose name is not below is treated as unknown.
//
// Every fact here was read from Tcl 8.6.13's and Tcl 9.0.4's tclExecute.c.
// The instructions both releases have behave alike as far as these facts
// go; 9.0 drops seven of 8.6's (lor, land, callBuiltinFunc1, callFunc1,
// foreach_start4, foreach_step4, dictDone), adds eight and numbers all
// from 40 on differently.
#pragma once

#include <tclCompile.h>
#include <tclInt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pendrax::tcl {

// How an instruction uses the operand stack and the other state the
// execution loop keeps. The verifier has one rule per kind.
enum class InstKind : uint8_t {
    kSimple,            // takes `pops` operands, reads `reach` slots, net effect from Tcl's table
    kJump,              // unconditional jump by its offset operand
    kCondJump,          // pops a boolean; jumps by its offset or falls through
    kJumpTable,         // pops a key; jumps by an offset of its JumptableInfo item or falls through
    kOver,              // pushes a copy of the slot at depth operand
    kReverse,           // reverses the top operand slots in place
    kCount,             // pops operand slots (at least minCount), pushes one
    kCountAndOne,       // pops operand + 1 slots (at least minCount as operand), pushes one
    kCountAndTwo,       // pops operand + 2 slots, pushes one
    kListReplace,       // pops operand0 slots (at least 2, 3 with two indexes), pushes one
    kList,              // kCount whose result is a fresh unshared list of operand elements
    kInvokeReplace,     // pops operand0 + 1 slots; operand1 <= operand0
    kCallBuiltin,       // pre-8.5 math function: pops its argument count, pushes one
    kTailcall,          // reads operand slots, then returns from the frame
    kExpandStart,       // opens an expansion at the current depth
    kExpandStkTop,      // pops a list, pushes its elements (an expanded word)
    kInvokeExpanded,    // pops everything above the innermost expansion, pushes one
    kExpandDrop,        // pops everything above the innermost expansion
    kBeginCatch,        // pushes the current depth on the catch stack
    kEndCatch,          // pops the catch stack
    kBreak,             // raises TCL_BREAK
    kContinue,          // raises TCL_CONTINUE
    kDone,              // returns the top of stack
    kReturnImm,         // returns with code operand0 and level operand1
    kReturnStk,         // returns with the options and result on the stack
    kForeachStart4,     // ForeachInfo loop start: sets the loop counter local, then runs the
                        // foreach_step4 that follows
    kForeachStep4,      // ForeachInfo loop step: assigns the loop variables, then does the
                        // jumpFalse that follows in its place
    kForeachStart,      // NewForeachInfo loop: pushes its iterator records
    kForeachStep,       // NewForeachInfo loop step
    kForeachEnd,        // NewForeachInfo loop end: pops lists and iterator records
    kLmapCollect,       // appends to the collecting list below the loop records
    kDictFirst,         // starts a dict iteration in a local
    kDictNext,          // steps the dict iteration in a local
    kDictDone,          // ends the dict iteration in a local
    kUnsetScalar,       // unsets a local (may end a dict iteration)
    kDictUpdateStart,   // reads the key list its DictUpdateInfo item expects
    kDictUpdateEnd,     // pops that key list
    kReturnCodeBranch,  // pops a caught return code and jumps by twice it
    kYieldToInvoke,     // pops the list [namespace command ?arg ...?] it yields to
};

// Flags of an instruction.
enum : uint8_t {
    kMayBreak = 1,     // returns from a call or a return: its result may be TCL_BREAK/TCL_CONTINUE
    kNeverRaises = 2,  // raises no error of its own (only the asynchronous checks between
                       // instructions can raise one there)
    kKeepsResult = 4,  // leaves the completion code the execution loop keeps unchanged
    kWrapped = 8,      // kMayBreak, and Tcl's compiler (TclEmitInvoke) gives it a loop range
                       // of its own that unwinds the stack for break and continue
};

struct InstructionFacts {
    const char* name;  // Tcl's name for the opcode; checked against the running table
    InstKind kind;
    uint8_t pops;   // kSimple: operand slots consumed
    uint8_t reach;  // kSimple: slots read (>= pops; the extra ones are read in place)
    uint8_t flags;
    uint8_t minCount;  // kCount, kCountAndOne, kTailcall: smallest operand accepted
};

// Shorthands for the table below.
constexpr InstructionFacts Simple(const char* name, int pops, uint8_t flags = 0) {
    return {name, InstKind::kSimple, static_cast<uint8_t>(pops), static_cast<uint8_t>(pops), flags,
            0};
}
constexpr InstructionFacts Reads(const char* name, int pops, int reach) {
    return {name, InstKind::kSimple, static_cast<uint8_t>(pops), static_cast<uint8_t>(reach), 0, 0};
}
constexpr InstructionFacts Kind(const char* name, InstKind kind, uint8_t flags = 0,
                                int minCount = 0) {
    return {name, kind, 0, 0, flags, static_cast<uint8_t>(minCount)};
}
// Stack shuffling and pushes of constants or of the interpreter's result:
// no error of their own and no change to the completion code.
constexpr InstructionFacts Quiet(InstructionFacts f) {
    f.flags |= kNeverRaises | kKeepsResult;
    return f;
}

// Looked up by name (FactsNamed); the 8.6 instructions come first, in 8.6's
// opcode order. Where an instruction trusts its operands or what an
// earlier instruction left, the verifier checks it; the kinds name the rule.
// foreach_start4/foreach_step4 are the ForeachInfo loops of Tcl 8.4 and
// 8.5, which Tcl 8.6 still runs but no longer emits. start4 puts a new
// integer in the item's loopCtTemp local, or sets the one there to -1 in
// place, and then (unless Tcl is built for debugging) runs the code of
// foreach_step4 with the operand of the instruction after it. step4 takes
// the long value of that local's object without checking its type or that
// there is one, reads each value list from the locals firstValueTemp up
// with TclListObjLength (a null one crashes it), and assigns the loop
// variables; it pushes nothing, although Tcl's table says +1: it reads the
// instruction after it as a jumpFalse1 if that is its opcode and as a
// four-byte jump otherwise, and either goes past it (another turn) or
// jumps by its offset (the loop is done).
inline constexpr InstructionFacts kInstructionFacts[] = {
    Kind("done", InstKind::kDone),                                             // 0
    Quiet(Simple("push1", 0)),                                                 // 1
    Quiet(Simple("push4", 0)),                                                 // 2
    Quiet(Simple("pop", 1)),                                                   // 3
    Quiet(Reads("dup", 0, 1)),                                                 // 4
    Kind("strcat", InstKind::kCount, 0, 1),                                    // 5
    Kind("invokeStk1", InstKind::kCount, kMayBreak | kWrapped, 1),             // 6
    Kind("invokeStk4", InstKind::kCount, kMayBreak | kWrapped, 1),             // 7
    Simple("evalStk", 1, kMayBreak | kWrapped),                                // 8
    Simple("exprStk", 1, kMayBreak),                                           // 9
    Simple("loadScalar1", 0),                                                  // 10
    Simple("loadScalar4", 0),                                                  // 11
    Simple("loadScalarStk", 1),                                                // 12
    Simple("loadArray1", 1),                                                   // 13
    Simple("loadArray4", 1),                                                   // 14
    Simple("loadArrayStk", 2),                                                 // 15
    Simple("loadStk", 1),                                                      // 16
    Simple("storeScalar1", 1),                                                 // 17
    Simple("storeScalar4", 1),                                                 // 18
    Simple("storeScalarStk", 2),                                               // 19
    Simple("storeArray1", 2),                                                  // 20
    Simple("storeArray4", 2),                                                  // 21
    Simple("storeArrayStk", 3),                                                // 22
    Simple("storeStk", 2),                                                     // 23
    Simple("incrScalar1", 1),                                                  // 24
    Simple("incrScalarStk", 2),                                                // 25
    Simple("incrArray1", 2),                                                   // 26
    Simple("incrArrayStk", 3),                                                 // 27
    Simple("incrStk", 2),                                                      // 28
    Simple("incrScalar1Imm", 0),                                               // 29
    Simple("incrScalarStkImm", 1),                                             // 30
    Simple("incrArray1Imm", 1),                                                // 31
    Simple("incrArrayStkImm", 2),                                              // 32
    Simple("incrStkImm", 1),                                                   // 33
    Quiet(Kind("jump1", InstKind::kJump)),                                     // 34
    Quiet(Kind("jump4", InstKind::kJump)),                                     // 35
    Kind("jumpTrue1", InstKind::kCondJump),                                    // 36
    Kind("jumpTrue4", InstKind::kCondJump),                                    // 37
    Kind("jumpFalse1", InstKind::kCondJump),                                   // 38
    Kind("jumpFalse4", InstKind::kCondJump),                                   // 39
    Simple("lor", 2),                                                          // 40
    Simple("land", 2),                                                         // 41
    Simple("bitor", 2),                                                        // 42
    Simple("bitxor", 2),                                                       // 43
    Simple("bitand", 2),                                                       // 44
    Simple("eq", 2),                                                           // 45
    Simple("neq", 2),                                                          // 46
    Simple("lt", 2),                                                           // 47
    Simple("gt", 2),                                                           // 48
    Simple("le", 2),                                                           // 49
    Simple("ge", 2),                                                           // 50
    Simple("lshift", 2),                                                       // 51
    Simple("rshift", 2),                                                       // 52
    Simple("add", 2),                                                          // 53
    Simple("sub", 2),                                                          // 54
    Simple("mult", 2),                                                         // 55
    Simple("div", 2),                                                          // 56
    Simple("mod", 2),                                                          // 57
    Simple("uplus", 1),                                                        // 58
    Simple("uminus", 1),                                                       // 59
    Simple("bitnot", 1),                                                       // 60
    Simple("not", 1),                                                          // 61
    Kind("callBuiltinFunc1", InstKind::kCallBuiltin, kMayBreak),               // 62
    Kind("callFunc1", InstKind::kCount, kMayBreak, 1),                         // 63
    Simple("tryCvtToNumeric", 1),                                              // 64
    Kind("break", InstKind::kBreak),                                           // 65
    Kind("continue", InstKind::kContinue),                                     // 66
    Kind("foreach_start4", InstKind::kForeachStart4),                          // 67
    Kind("foreach_step4", InstKind::kForeachStep4),                            // 68
    Kind("beginCatch4", InstKind::kBeginCatch, kNeverRaises),                  // 69
    Kind("endCatch", InstKind::kEndCatch, kNeverRaises),                       // 70
    Quiet(Simple("pushResult", 0)),                                            // 71
    Quiet(Simple("pushReturnCode", 0)),                                        // 72
    Simple("streq", 2),                                                        // 73
    Simple("strneq", 2),                                                       // 74
    Simple("strcmp", 2),                                                       // 75
    Simple("strlen", 1),                                                       // 76
    Simple("strindex", 2),                                                     // 77
    Simple("strmatch", 2),                                                     // 78
    Kind("list", InstKind::kList),                                             // 79
    Simple("listIndex", 2),                                                    // 80
    Simple("listLength", 1),                                                   // 81
    Simple("appendScalar1", 1),                                                // 82
    Simple("appendScalar4", 1),                                                // 83
    Simple("appendArray1", 2),                                                 // 84
    Simple("appendArray4", 2),                                                 // 85
    Simple("appendArrayStk", 3),                                               // 86
    Simple("appendStk", 2),                                                    // 87
    Simple("lappendScalar1", 1),                                               // 88
    Simple("lappendScalar4", 1),                                               // 89
    Simple("lappendArray1", 2),                                                // 90
    Simple("lappendArray4", 2),                                                // 91
    Simple("lappendArrayStk", 3),                                              // 92
    Simple("lappendStk", 2),                                                   // 93
    Kind("lindexMulti", InstKind::kCount, 0, 1),                               // 94
    Quiet(Kind("over", InstKind::kOver)),                                      // 95
    Simple("lsetList", 3),                                                     // 96
    Kind("lsetFlat", InstKind::kCount, 0, 2),                                  // 97
    Kind("returnImm", InstKind::kReturnImm, kMayBreak),                        // 98
    Simple("expon", 2),                                                        // 99
    Kind("expandStart", InstKind::kExpandStart, kNeverRaises | kKeepsResult),  // 100
    Kind("expandStkTop", InstKind::kExpandStkTop),                             // 101
    Kind("invokeExpanded", InstKind::kInvokeExpanded, kMayBreak | kWrapped),   // 102
    Simple("listIndexImm", 1),                                                 // 103
    Simple("listRangeImm", 1),                                                 // 104
    Quiet(Simple("startCommand", 0)),                                          // 105
    Simple("listIn", 2),                                                       // 106
    Simple("listNotIn", 2),                                                    // 107
    Quiet(Simple("pushReturnOpts", 0)),                                        // 108
    Kind("returnStk", InstKind::kReturnStk, kMayBreak | kWrapped),             // 109
    Kind("dictGet", InstKind::kCountAndOne),                                   // 110
    Kind("dictSet", InstKind::kCountAndOne, 0, 1),                             // 111
    Kind("dictUnset", InstKind::kCount, 0, 1),                                 // 112
    Simple("dictIncrImm", 1),                                                  // 113
    Simple("dictAppend", 2),                                                   // 114
    Simple("dictLappend", 2),                                                  // 115
    Kind("dictFirst", InstKind::kDictFirst),                                   // 116
    Kind("dictNext", InstKind::kDictNext),                                     // 117
    Kind("dictDone", InstKind::kDictDone),                                     // 118
    Kind("dictUpdateStart", InstKind::kDictUpdateStart),                       // 119
    Kind("dictUpdateEnd", InstKind::kDictUpdateEnd),                           // 120
    Kind("jumpTable", InstKind::kJumpTable),                                   // 121
    Reads("upvar", 1, 2),                                                      // 122
    Reads("nsupvar", 1, 2),                                                    // 123
    Simple("variable", 1),                                                     // 124
    Kind("syntax", InstKind::kReturnImm, kMayBreak),                           // 125
    Quiet(Kind("reverse", InstKind::kReverse)),                                // 126
    Simple("regexp", 2),                                                       // 127
    Simple("existScalar", 0),                                                  // 128
    Simple("existArray", 1),                                                   // 129
    Simple("existArrayStk", 2),                                                // 130
    Simple("existStk", 1),                                                     // 131
    Quiet(Simple("nop", 0)),                                                   // 132
    Kind("returnCodeBranch", InstKind::kReturnCodeBranch),                     // 133
    Kind("unsetScalar", InstKind::kUnsetScalar),                               // 134
    Simple("unsetArray", 1),                                                   // 135
    Simple("unsetArrayStk", 2),                                                // 136
    Simple("unsetStk", 1),                                                     // 137
    Simple("dictExpand", 2),                                                   // 138
    Simple("dictRecombineStk", 3),                                             // 139
    Simple("dictRecombineImm", 2),                                             // 140
    Kind("dictExists", InstKind::kCountAndOne),                                // 141
    Simple("verifyDict", 1),                                                   // 142
    Simple("strmap", 3),                                                       // 143
    Simple("strfind", 2),                                                      // 144
    Simple("strrfind", 2),                                                     // 145
    Simple("strrangeImm", 1),                                                  // 146
    Simple("strrange", 3),                                                     // 147
    Simple("yield", 1, kMayBreak),                                             // 148
    Simple("coroName", 0),                                                     // 149
    Kind("tailcall", InstKind::kTailcall, 0, 1),                               // 150
    Simple("currentNamespace", 0),                                             // 151
    Simple("infoLevelNumber", 0),                                              // 152
    Simple("infoLevelArgs", 1),                                                // 153
    Simple("resolveCmd", 1),                                                   // 154
    Simple("tclooSelf", 0),                                                    // 155
    Simple("tclooClass", 1),                                                   // 156
    Simple("tclooNamespace", 1),                                               // 157
    Simple("tclooIsObject", 1),                                                // 158
    Simple("arrayExistsStk", 1),                                               // 159
    Simple("arrayExistsImm", 0),                                               // 160
    Simple("arrayMakeStk", 1),                                                 // 161
    Simple("arrayMakeImm", 0),                                                 // 162
    Kind("invokeReplace", InstKind::kInvokeReplace, kMayBreak | kWrapped),     // 163
    Simple("listConcat", 2),                                                   // 164
    Kind("expandDrop", InstKind::kExpandDrop),                                 // 165
    Kind("foreach_start", InstKind::kForeachStart),                            // 166
    Kind("foreach_step", InstKind::kForeachStep),                              // 167
    Kind("foreach_end", InstKind::kForeachEnd),                                // 168
    Kind("lmap_collect", InstKind::kLmapCollect),                              // 169
    Simple("strtrim", 2),                                                      // 170
    Simple("strtrimLeft", 2),                                                  // 171
    Simple("strtrimRight", 2),                                                 // 172
    Kind("concatStk", InstKind::kCount),                                       // 173
    Simple("strcaseUpper", 1),                                                 // 174
    Simple("strcaseLower", 1),                                                 // 175
    Simple("strcaseTitle", 1),                                                 // 176
    Simple("strreplace", 4),                                                   // 177
    Simple("originCmd", 1),                                                    // 178
    Kind("tclooNext", InstKind::kCount, kMayBreak, 1),                         // 179
    Kind("tclooNextClass", InstKind::kCount, kMayBreak, 2),                    // 180
    Kind("yieldToInvoke", InstKind::kYieldToInvoke, kMayBreak),                // 181
    Simple("numericType", 1),                                                  // 182
    Reads("tryCvtToBoolean", 0, 1),                                            // 183
    Simple("strclass", 1),                                                     // 184
    Simple("lappendList", 1),                                                  // 185
    Simple("lappendListArray", 2),                                             // 186
    Simple("lappendListArrayStk", 3),                                          // 187
    Simple("lappendListStk", 2),                                               // 188
    Simple("clockRead", 0),                                                    // 189
    // Added in Tcl 9.0. dictGetDef reads the dict at depth operand + 1, the
    // key path above it and the default on top, and pops all of them
    // (Tcl's table leaves its effect variable). lreplace4 takes the list at depth
    // operand0 - 1, one index or two (operand1 & kListReplaceSingleIndex:
    // one) and the new elements above them, whose count it computes as
    // operand0 - 2 - (1 with two indexes) in an unsigned size_t without a
    // check; it reads operand0 as a signed int. constImm and constStk make
    // a local or a named variable a constant with the value on top.
    Kind("dictGetDef", InstKind::kCountAndTwo),
    Simple("strlt", 2),
    Simple("strgt", 2),
    Simple("strle", 2),
    Simple("strge", 2),
    Kind("lreplace4", InstKind::kListReplace),
    Simple("constImm", 1),
    Simple("constStk", 2),
};

constexpr bool SameName(const char* a, const char* b) {
    for (; *a && *a == *b; ++a) ++b;
    return *a == *b;
}
constexpr bool NamesAreDistinct() {
    constexpr size_t n = sizeof(kInstructionFacts) / sizeof(kInstructionFacts[0]);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (SameName(kInstructionFacts[i].name, kInstructionFacts[j].name)) return false;
        }
    }
    return true;
}
static_assert(NamesAreDistinct(), "one entry per instruction name");

// Whether two instruction names are the same; most differ in their first
// letter, which is compared without a call.
inline bool IsNamed(const char* a, const char* b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

// The facts of the instruction Tcl calls `name`, or null when there are none.
// The search starts at row `from` and wraps around: a caller that walks
// Tcl's table in opcode order and starts each search after the row found
// last makes one comparison for most opcodes, since the rows follow 8.6's
// order.
inline const InstructionFacts* FactsNamed(const char* name, size_t from = 0) {
    constexpr size_t n = sizeof(kInstructionFacts) / sizeof(kInstructionFacts[0]);
    for (size_t k = 0; k < n; ++k) {
        const InstructionFacts& f = kInstructionFacts[(from + k) % n];
        if (IsNamed(f.name, name)) return &f;
    }
    return nullptr;
}

// Opcodes the verifier's rules name, from the running Tcl's table; -1 for
// an instruction the running release does not have.
struct Opcodes {
    int foreachStep, foreachStep4, foreachEnd;
    int jumpFalse1, jumpFalse4;
    int storeScalar1, storeScalar4;
    int strClass, clockRead;
    int pushReturnCode, pushReturnOpts;
    int push1, push4;
    int regexp, startCommand;
};
const Opcodes& RunningOpcodes();

// Flag of lreplace4's second operand: one index, not two.
inline constexpr int kListReplaceSingleIndex = 2;

// What Tcl's compiler does with the temporaries it allocates (the
// anonymous locals of dict merge, dict for, dict map, dict with, try,
// string is, array set): stores them, reads them back, adds to a dict in
// one, iterates a dict in one, unsets them without complaint. Every error
// path that reports a local by name reads a temporary's null name, so no
// other instruction may take one, and reads only one that every path has
// stored.
enum class TemporaryUse : uint8_t {
    kNone,    // never on a temporary
    kStores,  // sets it
    kReads,   // fails (naming it) when it is unset
    kUnsets,  // unsets it; its flags operand asks for no complaint
    kKeeps,   // needs nothing of it and leaves it as it is (dict iterations)
};

struct TemporaryOpcode {
    const char* name;  // Tcl's name for the instruction
    TemporaryUse use;
};

// lsetList and lsetFlat drop the stack's reference to the list they change
// before they copy it, trusting that the variable it was loaded from holds
// another: Tcl's compiler loads the variable right before them. These are
// the instructions that set such a list, and those that push a value a
// variable holds.
inline constexpr const char* kLoadedListSets[] = {"lsetList", "lsetFlat"};
inline constexpr const char* kVariableLoads[] = {"loadScalar1", "loadScalar4", "loadStk",
                                                 "loadArray1",  "loadArray4",  "loadArrayStk"};

// lappendList and its array and stack forms take the elements of the list
// on top, then look the variable up by its name operands, which may change
// the internal representation of one of them: were the list the same
// object as a name, its elements would be freed under the append. Tcl's
// compiler always gives them a fresh list that a list instruction built.
inline constexpr const char* kFreshListAppends[] = {"lappendList", "lappendListArray",
                                                    "lappendListArrayStk", "lappendListStk"};

// dictExpand, dictRecombineStk and dictRecombineImm (dict with) take the
// elements of a path list, then convert the dict, the variable's value, the
// values along the path and the variable's name in place, and run variable
// traces: were the path list one of those objects, or reachable from them
// or from a script, its elements would be freed under the instruction; the
// recombining ones read their key list the same way while read traces run.
// Tcl's compiler gives them lists only the stack and temporaries hold: one
// a list instruction built (copied by over, or kept in a temporary), the
// key list dictExpand made, or the empty literal. How each instruction
// moves such a list:
enum class PrivateUse : uint8_t {
    kTakes,          // any other: it may keep what it takes, or show it to a script
    kDrops,          // releases what it pops and keeps nothing (pop)
    kCopies,         // pushes another reference to the top (dup; over is a kind of its own)
    kStores,         // storeScalar: to a temporary, the list stays on the stack and in it
    kLoads,          // loadScalar: from a temporary, pushes what it holds
    kExpandsPath,    // dictExpand: reads the path on top, pushes a new key list
    kRecombines,     // dictRecombineStk and dictRecombineImm: read the path and the keys
    kPushesLiteral,  // push1 and push4: the empty literal is an empty list
};

struct PrivateOpcode {
    const char* name;  // Tcl's name for the instruction
    PrivateUse use;
};

inline constexpr PrivateOpcode kPrivateOpcodes[] = {
    {"pop", PrivateUse::kDrops},
    {"dup", PrivateUse::kCopies},
    {"storeScalar1", PrivateUse::kStores},
    {"storeScalar4", PrivateUse::kStores},
    {"loadScalar1", PrivateUse::kLoads},
    {"loadScalar4", PrivateUse::kLoads},
    {"dictExpand", PrivateUse::kExpandsPath},
    {"dictRecombineStk", PrivateUse::kRecombines},
    {"dictRecombineImm", PrivateUse::kRecombines},
    {"push1", PrivateUse::kPushesLiteral},
    {"push4", PrivateUse::kPushesLiteral},
};

inline constexpr TemporaryOpcode kTemporaryOpcodes[] = {
    {"storeScalar1", TemporaryUse::kStores}, {"storeScalar4", TemporaryUse::kStores},
    {"dictSet", TemporaryUse::kStores},      {"loadScalar1", TemporaryUse::kReads},
    {"loadScalar4", TemporaryUse::kReads},   {"unsetScalar", TemporaryUse::kUnsets},
    {"dictFirst", TemporaryUse::kKeeps},     {"dictNext", TemporaryUse::kKeeps},
    {"dictDone", TemporaryUse::kKeeps},
};

// The flags byte of regexp as Tcl's compiler emits it (advanced regular
// expressions, with or without -nocase). Tcl sign-extends the byte and
// passes it to the regular expression compiler whole, debugging flags
// included.
inline constexpr int kRegexpFlags[] = {TCL_REG_ADVANCED, TCL_REG_ADVANCED | TCL_REG_NOCASE};
// The operand of startCommand that Tcl adds to the interpreter's command
// count.
inline constexpr int kStartCommandCountOperand = 1;

// Largest operand of clockRead: anything else makes Tcl panic.
inline constexpr int kMaxClockKind = 3;
// Entries of tclStringClassTable, which strclass indexes unchecked.
inline constexpr int kStringClassCount = STR_CLASS_XDIGIT + 1;
// Argument counts of the pre-8.5 built-in math functions, indexed by
// callBuiltinFunc1's operand (tclBuiltinFuncTable of Tcl 8; Tcl panics
// beyond it).
inline constexpr uint8_t kBuiltinFuncArgs[] = {1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 2, 1, 1,
                                               2, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1};
inline constexpr int kBuiltinFuncCount = sizeof(kBuiltinFuncArgs);

// The running Tcl's own instruction table.
inline const InstructionDesc* RunningInstructionTable() {
    return static_cast<const InstructionDesc*>(TclGetInstructionTable());
}

// ---------------------------------------------------------------------------
// Decoding instructions: the one reader of instruction lengths and operands
// for the verifier, the writer and the listing.

// Each operand type: the bytes it takes and whether TclNRExecuteByteCode
// reads it as signed. Indexed by type.
struct OperandFacts {
    InstOperandType type;
    uint8_t bytes;
    bool isSigned;
};

inline constexpr OperandFacts kOperandFacts[] = {
    {OPERAND_NONE, 0, false},   {OPERAND_INT1, 1, true},    {OPERAND_INT4, 4, true},
    {OPERAND_UINT1, 1, false},  {OPERAND_UINT4, 4, false},  {OPERAND_IDX4, 4, true},
    {OPERAND_LVT1, 1, false},   {OPERAND_LVT4, 4, false},   {OPERAND_AUX4, 4, false},
    {OPERAND_OFFSET1, 1, true}, {OPERAND_OFFSET4, 4, true}, {OPERAND_LIT1, 1, false},
    {OPERAND_LIT4, 4, false},   {OPERAND_SCLS1, 1, false},
};
inline constexpr int kOperandTypes = sizeof(kOperandFacts) / sizeof(kOperandFacts[0]);

// Whether row i of a table indexed by an enum has i as its `key`: the
// tables here and the verifier's keep their key in each row so that this
// can check them.
template <typename Row, size_t N, typename Key>
constexpr bool RowsInOrder(const Row (&rows)[N], Key Row::*key) {
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(rows[i].*key) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(kOperandFacts, &OperandFacts::type),
              "one row per operand type, in the order of the enum");

// The bytes an operand of the type takes; 0 for a type this layer does not
// know (the instructions that have one are unknown: see RunningLayout).
inline int OperandBytes(InstOperandType type) {
    auto t = static_cast<int>(type);
    return t >= 0 && t < kOperandTypes ? kOperandFacts[t].bytes : 0;
}

// An operand as TclNRExecuteByteCode reads it: big-endian, signed or not by
// type. Unsigned four-byte values are kept whole (an int64 holds them).
inline int64_t ReadOperand(const unsigned char* p, InstOperandType type) {
    const OperandFacts& f = kOperandFacts[type];
    if (f.bytes == 1) return f.isSigned ? int64_t{static_cast<signed char>(p[0])} : int64_t{p[0]};
    if (f.bytes == 0) return 0;
    uint32_t x = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return f.isSigned ? int64_t{static_cast<int32_t>(x)} : int64_t{x};
}

// An opcode of the running Tcl: its entry in Tcl's table and its length.
// The length is 0, and the opcode unknown, when the table has no entry for
// it, or one whose operands are not of known types or do not add up to its
// length.
struct InstructionLayout {
    const InstructionDesc* desc;  // null when unknown
    int length;                   // bytes, operands included
};

struct InstructionLayouts {
    InstructionLayout ops[256];
};

inline InstructionLayouts BuildInstructionLayouts() {
    InstructionLayouts layouts{};
    const InstructionDesc* table = RunningInstructionTable();
    for (int op = 0; op < 256 && table[op].name; ++op) {
        const InstructionDesc& d = table[op];
        if (d.numOperands < 0 || d.numOperands > 2) continue;
        int length = 1;
        for (int i = 0; i < d.numOperands; ++i) {
            int bytes = OperandBytes(d.opTypes[i]);
            length = bytes > 0 ? length + bytes : -1;
            if (length < 0) break;
        }
        if (length != d.numBytes) continue;
        layouts.ops[op] = InstructionLayout{&d, length};
    }
    return layouts;
}

// The layout of an opcode in the running Tcl, from its table at the first
// call (after the stub tables are set up).
inline const InstructionLayout& RunningLayout(unsigned char opcode) {
    static const InstructionLayouts layouts = BuildInstructionLayouts();
    return layouts.ops[opcode];
}

// One instruction of a unit's code.
struct Instruction {
    int offset;
    unsigned char opcode;
    int length;                   // bytes, operands included
    const InstructionDesc* desc;  // Tcl's entry for the opcode
    int64_t operands[2];          // as ReadOperand reads them; 0 beyond desc->numOperands
};

enum class Decoded : uint8_t {
    kOk,
    kUnknownOpcode,  // not an opcode of the running Tcl (RunningLayout)
    kTruncated,      // the instruction runs past the end of the code
};

// Decodes the instruction at `offset` of a code of `numBytes` bytes
// (offset < numBytes): the opcode and offset always, its length, entry and
// operands when it returns kOk. Walk a code with
//     for (int pc = 0; pc < numBytes; pc += in.length) DecodeInstruction(...)
inline Decoded DecodeInstruction(const unsigned char* code, int numBytes, int offset,
                                 Instruction* in) {
    const unsigned char* p = code + offset;
    const InstructionLayout& layout = RunningLayout(p[0]);
    *in = Instruction{offset, p[0], layout.length, layout.desc, {0, 0}};
    if (!layout.desc) return Decoded::kUnknownOpcode;
    if (layout.length > numBytes - offset) return Decoded::kTruncated;
    ++p;
    for (int i = 0; i < layout.desc->numOperands; ++i) {
        InstOperandType type = layout.desc->opTypes[i];
        in->operands[i] = ReadOperand(p, type);
        p += kOperandFacts[type].bytes;
    }
    return Decoded::kOk;
}

// Catch and loop ranges as Tcl's ExceptionRangeType names them.
inline constexpr int kLoopRange = LOOP_EXCEPTION_RANGE;
inline constexpr int kCatchRange = CATCH_EXCEPTION_RANGE;

// The flag that keeps a compiled local out of name lookups and resolvers.
inline bool IsTemporaryLocal(const CompiledLocal* local) {
    return (local->flags & VAR_TEMPORARY) != 0;
}
// The flag of a formal argument, which a call fills with its value.
inline bool IsArgumentLocal(const CompiledLocal* local) {
    return (local->flags & VAR_ARGUMENT) != 0;
}

// Reading a jump table's entries as TclNRExecuteByteCode does: an int in
// Tcl 8, the whole pointer-sized value (a Tcl_Size) in Tcl 9.
inline int64_t JumpTableOffset(Tcl_HashEntry* entry) {
    return static_cast<int64_t>(PTR2INT(Tcl_GetHashValue(entry)));
}

}  // namespace pendrax::tcl
