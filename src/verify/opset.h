// The running instruction set as the verifier sees it: for every opcode,
// what Tcl's own table says of it (name, length, operand types, net stack
// effect) joined with the facts of tcl/instructions.h, and what the
// verifier derives from both. Built once per process from the running
// Tcl's table.
#pragma once

#include <cstdint>

#include "tcl/instructions.h"

namespace pendrax::verify {

// Which count of the unit bounds an operand.
enum Bound : uint8_t {
    kNoBound,
    kBoundLiteral,
    kBoundLocal,
    kBoundAux,
    kBoundStringClass,
    kBoundCommands,  // the count of startCommand: the unit's commands, plus one
    kBounds
};

// When an instruction's own checks (beyond its operands' bounds) run.
enum class StaticCheck : uint8_t {
    kNone,         // it has none
    kWhenReached,  // when a path reaches it: one that none reaches never runs
    // Before the paths are followed, reachable or not: jumps, whose targets
    // are where states are kept, and the instructions whose checks look at
    // others.
    kBeforePaths,
};

// An operand the fast step reads: one with a bound, a local, or a count.
// Operands without a bound are in range whatever their value.
struct FastOperand {
    uint8_t at;     // bytes after the opcode
    uint8_t bytes;  // 1 or 4
    bool isSigned;
    uint8_t bound;  // Bound
    bool local;     // names a local (OpInfo::localOperand)
};

struct OpInfo {
    const tcl::InstructionFacts* facts;  // null: not an instruction of the running Tcl
    const char* name;
    int length;  // bytes, operands included (tcl::RunningLayout); 0 when facts is null
    int numOperands;
    InstOperandType opTypes[2];
    int pushes;  // kSimple: slots pushed (pops + Tcl's net effect); kCount: 1
    StaticCheck checks;
    // For each operand: which count of the unit bounds it (kNoBound when
    // none does).
    uint8_t opBound[2];
    int8_t localOperand;             // the operand that names a local, or -1
    tcl::TemporaryUse temporaryUse;  // what it may do with a temporary local
    // A kSimple or kCount instruction, which needs no more than its
    // operands' bounds, its count and its stack effect (no check of its
    // own, no kind of slot pushed): paths.cc steps it directly in the
    // common case.
    bool fast;
    bool counted;      // kCount: pops and reads its count operand, pushes one
    bool jumps;        // kJump or kCondJump, which paths.cc steps directly too
    bool conditional;  // kCondJump
    // For a fast instruction: the operands its step reads (the count first),
    // and the facts it needs, kept here so that the step reads one row.
    uint8_t numFastOperands;
    FastOperand fastOperands[2];
    uint8_t pops, reach, flags, minCount;
    bool setsLoadedList;         // lsetList, lsetFlat (tcl::kLoadedListSets)
    bool loadsVariable;          // pushes a value a variable holds (tcl::kVariableLoads)
    bool appendsFreshList;       // lappendList and its forms (tcl::kFreshListAppends)
    tcl::PrivateUse privateUse;  // how it moves a list only the stack holds
};

// What the decoding of a unit needs of an opcode, two bytes a row.
enum : uint8_t {
    kDecodeEarly = 1,      // OpInfo::checks is kBeforePaths
    kDecodeLoadedSet = 2,  // OpInfo::setsLoadedList
    kDecodeDictPath = 4,   // dictExpand and the recombining instructions
};
struct DecodeRow {
    uint8_t length;  // OpInfo::length: 0 for an unknown opcode
    uint8_t flags;   // kDecode...
};

// The fast step reads one row: a row is one cache line.
static_assert(sizeof(OpInfo) <= 64, "an instruction's row fits a cache line");

struct OpSet {
    OpInfo ops[256];
    DecodeRow decode[256];
    tcl::Opcodes named;  // the opcodes the rules name
};

// The running Tcl's instruction set, built at the first call.
const OpSet& RunningOps();

}  // namespace pendrax::verify
