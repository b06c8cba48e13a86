// Checks on a finished unit before it is wrapped. Tcl executes byte code
// without checking it, so everything TclNRExecuteByteCode takes on trust is
// checked here, against the running Tcl's own instruction table
// (tcl/instructions.h adds what the table does not say):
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
// Instructions whose operands or stack contents Tcl trusts, and the check:
//  - every fixed-effect instruction: its stack operands exist (the catch
//    stack sits right below the operand stack), and none is an expanded
//    word, whose run-time size the static depth does not show;
//  - counted instructions (strcat, invokeStk, list, concatStk, lindexMulti,
//    lsetFlat, dictGet/Set/Unset/Exists, callFunc1, tclooNext/NextClass,
//    tailcall, over, reverse, invokeReplace): the count is at least what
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
//    reads the catch stack without checking it);
//  - done: the stack is not empty (Tcl panics) and its top is a real object;
//  - returnImm/syntax: the level is not negative (Tcl panics);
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
//  - every instruction that may return TCL_BREAK or TCL_CONTINUE (invokes,
//    evalStk, exprStk, yield, yieldToInvoke, tclooNext, returns, break,
//    continue): the state Tcl jumps with to the loop's breakOffset or
//    continueOffset, or to a catch, is checked there like any other path.

#include "verify/verify.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <queue>
#include <vector>

#include "tcl/instructions.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

using tcl::InstKind;
using tcl::InstructionFacts;

// ---------------------------------------------------------------------------
// The running instruction set, built once from Tcl's table.

struct OpInfo {
    const InstructionFacts* facts;  // null: not an instruction of the running Tcl
    const char* name;
    int numBytes;
    int numOperands;
    InstOperandType opTypes[2];
    int pushes;  // kSimple: slots pushed (pops + Tcl's net effect)
    // Checked before the paths are followed, reachable or not: jumps, whose
    // targets are where states are kept, and the instructions whose checks
    // look at others. Every other instruction is checked when a path
    // reaches it: one that none reaches never runs.
    bool early;
    // For each operand: its size in bytes, whether it is signed, and which
    // count of the unit bounds it (kNoBound when none does).
    uint8_t opBytes[2];
    bool opSigned[2];
    uint8_t opBound[2];
    bool kindChecks;  // the instruction has checks of its own beyond its operands' bounds
};

enum : uint8_t { kNoBound, kBoundLiteral, kBoundLocal, kBoundAux, kBoundStringClass, kBounds };

struct OpSet {
    OpInfo ops[256];
};

// An opcode is known when Tcl's table has an entry for it with the name
// our facts give; its lengths and operand types must add up.
OpSet BuildOpSet() {
    OpSet set{};
    const InstructionDesc* table = tcl::RunningInstructionTable();
    for (int op = 0; op < 256 && table[op].name; ++op) {
        const InstructionDesc& d = table[op];
        OpInfo& info = set.ops[op];
        info.name = d.name;
        if (op >= tcl::kKnownOpcodes || std::strcmp(d.name, tcl::kInstructionFacts[op].name) != 0) {
            continue;
        }
        if (d.numOperands < 0 || d.numOperands > 2) continue;
        int bytes = 1;
        for (int i = 0; i < d.numOperands; ++i) bytes += tcl::OperandBytes(d.opTypes[i]);
        if (bytes != d.numBytes) continue;
        const InstructionFacts& f = tcl::kInstructionFacts[op];
        if (f.kind == InstKind::kSimple) {
            if (d.stackEffect == INT_MIN) continue;
            int pushes = f.pops + d.stackEffect;
            if (pushes < 0 || pushes > 2) continue;
            info.pushes = pushes;
        }
        info.facts = &f;
        switch (f.kind) {
        case InstKind::kJump:
        case InstKind::kCondJump:
        case InstKind::kJumpTable:
        case InstKind::kForeachStart:
        case InstKind::kForeachStep:
        case InstKind::kForeachStart4:
        case InstKind::kForeachStep4:
        case InstKind::kReturnCodeBranch:
        case InstKind::kDictFirst:
        case InstKind::kDictNext:
            info.early = true;
            break;
        default:
            info.early = false;
            break;
        }
        info.numBytes = d.numBytes;
        info.numOperands = d.numOperands;
        for (int i = 0; i < d.numOperands; ++i) {
            InstOperandType t = d.opTypes[i];
            info.opTypes[i] = t;
            info.opBytes[i] = static_cast<uint8_t>(tcl::OperandBytes(t));
            info.opSigned[i] = t == OPERAND_INT1 || t == OPERAND_OFFSET1 || t == OPERAND_INT4 ||
                               t == OPERAND_IDX4 || t == OPERAND_OFFSET4;
            info.opBound[i] = (t == OPERAND_LIT1 || t == OPERAND_LIT4)   ? kBoundLiteral
                              : (t == OPERAND_LVT1 || t == OPERAND_LVT4) ? kBoundLocal
                              : t == OPERAND_AUX4                        ? kBoundAux
                              : t == OPERAND_SCLS1                       ? kBoundStringClass
                                                                         : kNoBound;
        }
        info.kindChecks = f.kind != InstKind::kSimple && f.kind != InstKind::kUnsetScalar &&
                          f.kind != InstKind::kOver && f.kind != InstKind::kReverse &&
                          f.kind != InstKind::kExpandStart && f.kind != InstKind::kExpandStkTop &&
                          f.kind != InstKind::kInvokeExpanded && f.kind != InstKind::kExpandDrop &&
                          f.kind != InstKind::kEndCatch && f.kind != InstKind::kBreak &&
                          f.kind != InstKind::kContinue && f.kind != InstKind::kDone &&
                          f.kind != InstKind::kReturnStk && f.kind != InstKind::kForeachEnd &&
                          f.kind != InstKind::kLmapCollect && f.kind != InstKind::kDictDone;
        if (op == tcl::kOpClockRead) info.kindChecks = true;
    }
    return set;
}

const OpSet& RunningOps() {
    static const OpSet set = BuildOpSet();
    return set;
}

// ---------------------------------------------------------------------------
// Interned lists: the parts of a state beyond its depth are immutable
// singly linked lists whose equal values share one node, so that copying
// and comparing states costs a few words.

struct Node {
    uint32_t a, b, c;  // the entry
    uint32_t parent;   // rest of the list; 0 is the empty list
};

class NodePool {
  public:
    NodePool() : nodes_(1, Node{0, 0, 0, 0}), slots_(1024, 0) {}

    const Node& operator[](uint32_t id) const { return nodes_[id]; }

    // Forgets every list, keeping the storage when it is of a modest size.
    void Reset() {
        if (nodes_.size() == 1) return;
        nodes_.resize(1);
        if (slots_.size() > (1u << 16)) {
            std::vector<uint32_t>(1024, 0).swap(slots_);
            std::vector<Node>(1, Node{0, 0, 0, 0}).swap(nodes_);
        } else {
            std::fill(slots_.begin(), slots_.end(), 0);
        }
    }

    uint32_t Make(uint32_t a, uint32_t b, uint32_t c, uint32_t parent) {
        if ((nodes_.size() + 1) * 2 > slots_.size()) Grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = Hash(a, b, c, parent) & mask;; i = (i + 1) & mask) {
            uint32_t id = slots_[i];
            if (id == 0) {
                nodes_.push_back(Node{a, b, c, parent});
                slots_[i] = static_cast<uint32_t>(nodes_.size() - 1);
                return slots_[i];
            }
            const Node& n = nodes_[id];
            if (n.a == a && n.b == b && n.c == c && n.parent == parent) return id;
        }
    }

  private:
    static size_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t parent) {
        uint64_t h = (uint64_t{a} << 32 | b) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t{c} << 32 | parent) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void Grow() {
        std::vector<uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (uint32_t id = 1; id < nodes_.size(); ++id) {
            const Node& n = nodes_[id];
            size_t i = Hash(n.a, n.b, n.c, n.parent) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = id;
        }
    }

    std::vector<Node> nodes_;
    std::vector<uint32_t> slots_;
};

// What a stack slot holds, where it matters. Every other slot is a plain
// object. Positions count from the bottom of the operand stack.
enum SlotKind : uint32_t {
    kExpanded = 1,       // the elements of an expanded list: any number of slots at run time
    kFreshList = 2,      // a list made by `list N` that nothing else holds; extra is N
    kIterList = 3,       // a value list that foreach_start checked and unshared
    kLoopCounter = 4,    // foreach_start's iteration counter record
    kLoopInfo = 5,       // foreach_start's pointer to its aux item; extra is the item index
    kReturnCode = 6,     // the non-zero code of a caught exception, pushed by pushReturnCode;
                         // extra is State::caughtOptions then
    kCaughtOptions = 7,  // the options of a caught exception, pushed by pushReturnOpts;
                         // extra is the state's caughtCode then
};

// The state of execution at an instruction: operand stack depth, the catch
// stack (entries: depth, count, the catch range its beginCatch names), the
// expansion marks (entries: depth at their start, the number of catches
// active then, kOpenMark or kLeftMarks), the slots of kinds above
// (entries: position, kind, extra) from the top down, the locals holding a
// dict iterator (ascending), and the ForeachInfo loop temporaries set on
// every path here (ascending).
struct State {
    int64_t depth;
    uint32_t catches, marks, slots, iterators;
    // The completion code the loop keeps: 0 unknown, else that of a caught
    // exception, kCaughtError (an error, a return or another code, never
    // TCL_OK, TCL_BREAK or TCL_CONTINUE) or kCaughtAny (not TCL_OK).
    uint32_t caughtCode;
    // Offset + 1 of the instruction whose break or continue this path took
    // without a loop range of its own to unwind the stack (0: none); told
    // in messages, since such paths are where Tcl's own code goes wrong.
    int32_t unwound;
    // Position + 1 of the options that pushReturnOpts pushed since the
    // completion code was last that of a caught exception (0: none).
    int32_t caughtOptions;
    // Loop temporaries of ForeachInfo items that hold what foreach_step4
    // reads: value lists stored, loop counters foreach_start4 set. States
    // that differ in nothing else are joined: they keep the locals set in
    // both (see Visit).
    uint32_t ready;
    // Equal but for `ready`.
    bool operator==(const State& o) const {
        return depth == o.depth && catches == o.catches && marks == o.marks && slots == o.slots &&
               iterators == o.iterators && caughtCode == o.caughtCode && unwound == o.unwound &&
               caughtOptions == o.caughtOptions;
    }
};

enum : uint32_t { kCaughtError = 1, kCaughtAny = 2 };

// Kinds of the entries of State::marks.
enum : uint32_t { kOpenMark = 0, kLeftMarks = 1 };

// Distinct states kept for one instruction before the unit is refused as
// too complex; Tcl's compiler produces one or two.
constexpr int kMaxStatesPerInstruction = 64;

// An instruction as the checks see it, decoded from the code when needed.
struct Instr {
    int32_t offset;
    uint8_t opcode;
    int64_t opnd[2];
};

// The targets of a jumpTable instruction, in Verifier::tableTargets.
struct TableTargets {
    int32_t index;  // of the instruction
    int32_t first;
    int32_t count;
};

struct StoredState {
    State state;
    int32_t next;   // the next state kept for the same instruction, or -1
    int32_t index;  // of the instruction
    bool queued;    // on the work list
};

// A local that is a loop temporary of a ForeachInfo item that
// foreach_start4/foreach_step4 use.
struct LoopTemp {
    int32_t item;  // -1: none
    bool counter;  // its loopCtTemp, else one of its value lists
};

struct Verifier {
    VerifyFinding* finding;
    const ByteCode* unit;
    const Proc* proc;
    const OpSet* ops;
    int numLocals;

    std::vector<int32_t> instrs;  // offset of each instruction
    std::vector<int32_t> at;      // instruction index starting at each offset, or -1
    std::vector<int32_t> tableTargets;
    std::vector<TableTargets> tables;  // by instruction index
    std::vector<int32_t> early;        // instructions checked before the paths are followed
    std::vector<uint8_t> join;         // instructions reached by more than fall-through
    std::vector<int32_t> errorRange, breakRange, continueRange;
    std::vector<uint8_t> iteratorLocal;
    std::vector<int32_t> oldLoops;    // ForeachInfo items named by foreach_start4/step4
    std::vector<LoopTemp> loopTemps;  // by local; empty when oldLoops is

    NodePool nodes;
    std::vector<int32_t> head;
    std::vector<StoredState> stored;
    std::vector<int32_t> work;  // stored states to follow
    std::vector<Node> scratch;
    int64_t bound[kBounds];  // operand bounds of the unit, by kBound...
    bool caught = false;     // the instruction being followed lies in a catch range
    int32_t unwound = 0;     // State::unwound of the path being followed

    void Reset() {
        instrs.clear();
        tableTargets.clear();
        tables.clear();
        early.clear();
        oldLoops.clear();
        loopTemps.clear();
        errorRange.clear();
        breakRange.clear();
        continueRange.clear();
        nodes.Reset();
        stored.clear();
        work.clear();
        caught = false;
        unwound = 0;
        // Arrays sized by the unit that a huge one left behind.
        if (at.capacity() > (1u << 22)) {
            std::vector<int32_t>().swap(at);
            std::vector<int32_t>().swap(instrs);
            std::vector<int32_t>().swap(head);
            std::vector<uint8_t>().swap(join);
            std::vector<StoredState>().swap(stored);
        }
    }
};

const OpInfo& Op(const Verifier& v, const Instr& in) { return v.ops->ops[in.opcode]; }

// Sizes an array of plain integers and sets every byte of it.
template <typename T>
void Fill(std::vector<T>* array, size_t count, int byte) {
    array->resize(count);
    if (count) std::memset(array->data(), byte, count * sizeof(T));
}

Instr InstrAt(const Verifier& v, int32_t index) {
    int32_t offset = v.instrs[index];
    const unsigned char* p = v.unit->codeStart + offset;
    Instr in{offset, p[0], {0, 0}};
    const OpInfo& op = v.ops->ops[p[0]];
    ++p;
    for (int i = 0; i < op.numOperands; ++i) {
        if (op.opBytes[i] == 1) {
            in.opnd[i] = op.opSigned[i] ? static_cast<signed char>(p[0]) : p[0];
            p += 1;
        } else {
            uint32_t x =
                (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
            in.opnd[i] = op.opSigned[i] ? static_cast<int64_t>(static_cast<int32_t>(x)) : x;
            p += 4;
        }
    }
    return in;
}

uint8_t OpcodeAt(const Verifier& v, int32_t index) { return v.unit->codeStart[v.instrs[index]]; }

// ---------------------------------------------------------------------------
// Messages: "invalid bytecode: " and what is wrong, with the instruction
// where there is one, then the location suffix of the reader.

int Fail(Verifier& v, const Instr* in, const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VerifyFinding& f = *v.finding;
    f.what = text;
    if (in) {
        f.offset = in->offset;
        f.instruction = v.ops->ops[in->opcode].name;
    }
    if (v.unwound) {
        Instr from = InstrAt(v, v.at[v.unwound - 1]);
        f.unwoundOffset = from.offset;
        f.unwoundInstruction = v.ops->ops[from.opcode].name;
    }
    return 1;
}

bool IsStart(const Verifier& v, int64_t offset) {
    return offset >= 0 && offset < v.unit->numCodeBytes && v.at[offset] >= 0;
}

// ---------------------------------------------------------------------------
// Header, decoding and static operand checks.

int CheckHeader(Verifier& v) {
    const ByteCode* u = v.unit;
    // Tcl allocates (maxStackDepth + maxExceptDepth) pointers for each run,
    // sized in an int, and panics if it cannot. No instruction pushes more
    // than one slot per byte of code, nor opens more than one catch per
    // five, so larger depths serve nothing; a little more is allowed.
    constexpr int64_t kMaxDepths = (INT_MAX - static_cast<int64_t>(sizeof(ByteCode))) / 8;
    constexpr int64_t kSpareDepth = 1 << 16;
    int64_t limit = int64_t{u->numCodeBytes} + kSpareDepth;
    if (u->numCodeBytes < 1) return Fail(v, nullptr, "no instructions");
    if (u->maxStackDepth < 0 || u->maxStackDepth > limit) {
        return Fail(v, nullptr, "maxStackDepth %d out of range", u->maxStackDepth);
    }
    if (u->maxExceptDepth < 0 || u->maxExceptDepth > limit ||
        int64_t{u->maxStackDepth} + u->maxExceptDepth > kMaxDepths) {
        return Fail(v, nullptr, "maxExceptDepth %d out of range", u->maxExceptDepth);
    }
    return 0;
}

int Decode(Verifier& v) {
    const unsigned char* code = v.unit->codeStart;
    int n = v.unit->numCodeBytes;
    Fill(&v.at, static_cast<size_t>(n) + 1, 0xFF);  // -1 everywhere
    for (int pc = 0; pc < n;) {
        const OpInfo& op = v.ops->ops[code[pc]];
        if (!op.facts) return Fail(v, nullptr, "unknown opcode %u at offset %d", code[pc], pc);
        if (op.numBytes > n - pc) {
            Instr in{pc, code[pc], {0, 0}};
            return Fail(v, &in, "instruction runs past the end of the code");
        }
        v.at[pc] = static_cast<int32_t>(v.instrs.size());
        if (op.early) v.early.push_back(static_cast<int32_t>(v.instrs.size()));
        v.instrs.push_back(pc);
        pc += op.numBytes;
    }
    return 0;
}

// The aux item an instruction's AUX4 operand names, checked for its type.
int CheckAuxOperand(Verifier& v, const Instr& in, int64_t index, const AuxDataType* type) {
    const AuxData& aux = v.unit->auxDataArrayPtr[index];
    if (!type || aux.type != type) {
        return Fail(v, &in, "aux data item %d is not of type %s", static_cast<int>(index),
                    type ? type->name : "expected");
    }
    return 0;
}

int CheckJumpTarget(Verifier& v, const Instr& in, int64_t target) {
    if (!IsStart(v, target)) {
        return Fail(v, &in, "jump target %lld is not an instruction start",
                    static_cast<long long>(target));
    }
    v.join[v.at[target]] = 1;
    return 0;
}

// foreach_start4 runs the code of the instruction after it as its step,
// which must be the step of its own item; foreach_step4 does the jump of
// the instruction after it, which must be a jumpFalse, and goes on past it
// or to its target.
int CheckOldLoop(Verifier& v, const Instr& in) {
    if (!v.proc) return Fail(v, &in, "ForeachInfo loop outside a procedure body");
    if (CheckAuxOperand(v, in, in.opnd[0], tcl::running.foreachAuxType)) return 1;
    v.oldLoops.push_back(static_cast<int32_t>(in.opnd[0]));
    size_t next = static_cast<size_t>(v.at[in.offset]) + 1;
    bool last = next >= v.instrs.size();
    if (Op(v, in).facts->kind == InstKind::kForeachStart4) {
        if (last || OpcodeAt(v, static_cast<int32_t>(next)) != tcl::kOpForeachStep4 ||
            InstrAt(v, static_cast<int32_t>(next)).opnd[0] != in.opnd[0]) {
            return Fail(v, &in, "foreach_start4 not followed by a foreach_step4 of its item");
        }
        return 0;
    }
    uint8_t jump = last ? 0 : OpcodeAt(v, static_cast<int32_t>(next));
    if (last || (jump != tcl::kOpJumpFalse1 && jump != tcl::kOpJumpFalse4)) {
        return Fail(v, &in, "foreach_step4 not followed by jumpFalse1 or jumpFalse4");
    }
    if (next + 1 >= v.instrs.size()) return Fail(v, &in, "execution runs off the end of the code");
    v.join[next + 1] = 1;
    Instr j = InstrAt(v, static_cast<int32_t>(next));
    return CheckJumpTarget(v, j, j.offset + j.opnd[0]);
}

// Checks the operands of one instruction that do not depend on the path.
int CheckOperands(Verifier& v, const Instr& in) {
    const OpInfo& op = Op(v, in);
    const ByteCode* u = v.unit;
    for (int i = 0; i < op.numOperands; ++i) {
        int64_t x = in.opnd[i];
        if (x < v.bound[op.opBound[i]]) continue;
        switch (op.opTypes[i]) {
        case OPERAND_LIT1:
        case OPERAND_LIT4:
            if (x >= u->numLitObjects) {
                return Fail(v, &in, "literal index %lld out of range", static_cast<long long>(x));
            }
            break;
        case OPERAND_LVT1:
        case OPERAND_LVT4:
            if (!v.proc) {
                return Fail(v, &in, "local variable index %lld outside a procedure body",
                            static_cast<long long>(x));
            }
            if (x >= v.numLocals) {
                return Fail(v, &in, "local variable index %lld out of range",
                            static_cast<long long>(x));
            }
            break;
        case OPERAND_AUX4:
            if (x >= u->numAuxDataItems) {
                return Fail(v, &in, "aux data index %lld out of range", static_cast<long long>(x));
            }
            break;
        case OPERAND_SCLS1:
            if (x >= tcl::kStringClassCount) {
                return Fail(v, &in, "string class %lld out of range", static_cast<long long>(x));
            }
            break;
        default:
            break;
        }
    }
    if (!op.kindChecks) return 0;
    const InstructionFacts& f = *op.facts;
    switch (f.kind) {
    case InstKind::kJump:
    case InstKind::kCondJump:
        return CheckJumpTarget(v, in, in.offset + in.opnd[0]);
    case InstKind::kForeachStart4:
    case InstKind::kForeachStep4:
        return CheckOldLoop(v, in);
    case InstKind::kCount:
    case InstKind::kList:
    case InstKind::kCountAndOne:
    case InstKind::kTailcall:
        if (in.opnd[0] < f.minCount) {
            return Fail(v, &in, "count %lld below %d", static_cast<long long>(in.opnd[0]),
                        f.minCount);
        }
        break;
    case InstKind::kInvokeReplace:
        if (in.opnd[0] < 1 || in.opnd[1] > in.opnd[0]) {
            return Fail(v, &in, "bad word counts %lld and %lld", static_cast<long long>(in.opnd[0]),
                        static_cast<long long>(in.opnd[1]));
        }
        break;
    case InstKind::kCallBuiltin:
        if (in.opnd[0] >= tcl::kBuiltinFuncCount) {
            return Fail(v, &in, "math function %lld out of range",
                        static_cast<long long>(in.opnd[0]));
        }
        break;
    case InstKind::kReturnImm:
        if (in.opnd[1] > INT_MAX) {
            return Fail(v, &in, "return level %lld out of range",
                        static_cast<long long>(in.opnd[1]));
        }
        break;
    case InstKind::kJumpTable: {
        if (CheckAuxOperand(v, in, in.opnd[0], tcl::running.jumpTableAuxType)) return 1;
        auto* table = static_cast<JumptableInfo*>(u->auxDataArrayPtr[in.opnd[0]].clientData);
        int32_t first = static_cast<int32_t>(v.tableTargets.size());
        Tcl_HashSearch search;
        for (Tcl_HashEntry* e = Tcl_FirstHashEntry(&table->hashTable, &search); e;
             e = Tcl_NextHashEntry(&search)) {
            int64_t target = in.offset + int64_t{tcl::JumpTableOffset(e)};
            if (CheckJumpTarget(v, in, target)) return 1;
            v.tableTargets.push_back(v.at[target]);
        }
        v.tables.push_back(TableTargets{v.at[in.offset], first,
                                        static_cast<int32_t>(v.tableTargets.size()) - first});
        break;
    }
    case InstKind::kForeachStart: {
        if (CheckAuxOperand(v, in, in.opnd[0], tcl::running.newForeachAuxType)) return 1;
        auto* info = static_cast<ForeachInfo*>(u->auxDataArrayPtr[in.opnd[0]].clientData);
        int64_t step = in.offset + op.numBytes - int64_t{info->loopCtTemp};
        if (!IsStart(v, step) || OpcodeAt(v, v.at[step]) != tcl::kOpForeachStep) {
            return Fail(v, &in, "loop step %lld is not a foreach_step",
                        static_cast<long long>(step));
        }
        v.join[v.at[step]] = 1;
        break;
    }
    case InstKind::kForeachStep: {
        size_t next = static_cast<size_t>(v.at[in.offset]) + 1;
        if (next >= v.instrs.size() ||
            OpcodeAt(v, static_cast<int32_t>(next)) != tcl::kOpForeachEnd) {
            return Fail(v, &in, "foreach_step not followed by foreach_end");
        }
        break;
    }
    case InstKind::kDictUpdateStart:
    case InstKind::kDictUpdateEnd:
        return CheckAuxOperand(v, in, in.opnd[1], tcl::running.dictUpdateAuxType);
    case InstKind::kDictFirst:
    case InstKind::kDictNext:
        v.iteratorLocal[in.opnd[0]] = 1;
        break;
    case InstKind::kBeginCatch:
        if (in.opnd[0] >= u->numExceptRanges ||
            u->exceptArrayPtr[in.opnd[0]].type != tcl::kCatchRange) {
            return Fail(v, &in, "catch range %lld does not exist",
                        static_cast<long long>(in.opnd[0]));
        }
        break;
    case InstKind::kReturnCodeBranch:
        // Codes 1 to 4 jump 1, 3, 5 or 7 bytes on, any other 9.
        for (int64_t jump = 1; jump <= 9; jump += 2) {
            if (CheckJumpTarget(v, in, in.offset + jump)) return 1;
        }
        break;
    default:
        break;
    }
    if (in.opcode == tcl::kOpClockRead && in.opnd[0] > tcl::kMaxClockKind) {
        return Fail(v, &in, "clock kind %lld out of range", static_cast<long long>(in.opnd[0]));
    }
    return 0;
}

int CheckInstructions(Verifier& v) {
    Fill(&v.join, v.instrs.size(), 0);
    v.join[0] = 1;
    v.iteratorLocal.assign(static_cast<size_t>(v.numLocals), 0);
    for (int32_t index : v.early) {
        Instr in = InstrAt(v, index);
        if (CheckOperands(v, in)) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Aux data items: the locals they name.

int CheckLocalIndex(Verifier& v, int item, int64_t index) {
    if (!v.proc) {
        return Fail(v, nullptr, "aux data item %d names locals outside a procedure body", item);
    }
    if (index < 0 || index >= v.numLocals) {
        return Fail(v, nullptr, "aux data item %d names local variable %lld out of range", item,
                    static_cast<long long>(index));
    }
    if (v.iteratorLocal[index]) {
        return Fail(v, nullptr,
                    "aux data item %d names local variable %lld, which holds a dict "
                    "iterator",
                    item, static_cast<long long>(index));
    }
    return 0;
}

int CheckForeachItem(Verifier& v, int item, const ForeachInfo* info, bool old) {
    // The old ForeachInfo also names its loop counter and value-list
    // temporaries; NewForeachInfo keeps a jump offset in loopCtTemp and
    // leaves firstValueTemp unset.
    if (old) {
        if (CheckLocalIndex(v, item, info->loopCtTemp)) return 1;
        for (int i = 0; i < info->numLists; ++i) {
            if (CheckLocalIndex(v, item, int64_t{info->firstValueTemp} + i)) return 1;
        }
    }
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        if (list->numVars < 1)
            return Fail(v, nullptr, "aux data item %d has a list of no variables", item);
        for (int j = 0; j < list->numVars; ++j) {
            if (CheckLocalIndex(v, item, list->varIndexes[j])) return 1;
        }
    }
    return 0;
}

int CheckAuxItems(Verifier& v) {
    for (int i = 0; i < v.unit->numAuxDataItems; ++i) {
        const AuxData& aux = v.unit->auxDataArrayPtr[i];
        if (aux.type && aux.type == tcl::running.foreachAuxType) {
            if (CheckForeachItem(v, i, static_cast<ForeachInfo*>(aux.clientData), true)) return 1;
        } else if (aux.type && aux.type == tcl::running.newForeachAuxType) {
            if (CheckForeachItem(v, i, static_cast<ForeachInfo*>(aux.clientData), false)) return 1;
        } else if (aux.type && aux.type == tcl::running.dictUpdateAuxType) {
            auto* info = static_cast<DictUpdateInfo*>(aux.clientData);
            for (int j = 0; j < info->length; ++j) {
                if (CheckLocalIndex(v, i, info->varIndices[j])) return 1;
            }
        } else if (!aux.type || aux.type != tcl::running.jumpTableAuxType) {
            return Fail(v, nullptr, "aux data item %d of an unknown type", i);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Locals that hold dict iterators: temporaries, touched only by the dict
// iteration instructions and unsetScalar.

int CheckIteratorLocals(Verifier& v) {
    bool any = false;
    for (uint8_t b : v.iteratorLocal) any = any || b;
    if (!any) return 0;
    const CompiledLocal* local = v.proc->firstLocalPtr;
    for (int i = 0; i < v.numLocals && local; ++i, local = local->nextPtr) {
        if (v.iteratorLocal[i] && !tcl::IsTemporaryLocal(local)) {
            return Fail(v, nullptr,
                        "local variable %d holds a dict iterator but is not a temporary", i);
        }
    }
    for (size_t index = 0; index < v.instrs.size(); ++index) {
        Instr in = InstrAt(v, static_cast<int32_t>(index));
        const OpInfo& op = Op(v, in);
        for (int i = 0; i < op.numOperands; ++i) {
            // Operands out of range are refused where a path reaches them.
            if ((op.opTypes[i] == OPERAND_LVT1 || op.opTypes[i] == OPERAND_LVT4) &&
                in.opnd[i] < v.numLocals && v.iteratorLocal[in.opnd[i]]) {
                InstKind k = op.facts->kind;
                if (k != InstKind::kDictFirst && k != InstKind::kDictNext &&
                    k != InstKind::kDictDone && k != InstKind::kUnsetScalar) {
                    return Fail(v, &in, "local variable %lld holds a dict iterator",
                                static_cast<long long>(in.opnd[i]));
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The loop temporaries of the ForeachInfo items that foreach_start4 and
// foreach_step4 use. step4 trusts that the counter local holds the
// integer start4 put there, and that each value-list local holds an
// object: so they are temporaries (no name reaches them, and no argument
// fills them; a frame starts them empty), each one serves one purpose, no
// aux item names them, and no instruction touches them but storeScalar,
// which may store a value list. Whether they are set where step4 runs is
// a matter of the paths (State::ready).

int ClaimLoopTemp(Verifier& v, int32_t item, int64_t index, bool counter,
                  const std::vector<const CompiledLocal*>& locals) {
    const CompiledLocal* local = locals[index];
    if (index < v.proc->numArgs || !local || !tcl::IsTemporaryLocal(local) ||
        tcl::IsArgumentLocal(local)) {
        return Fail(v, nullptr, "loop temporary %lld of aux data item %d is not a temporary local",
                    static_cast<long long>(index), item);
    }
    LoopTemp& t = v.loopTemps[index];
    if (t.item >= 0) {
        return Fail(v, nullptr,
                    "loop temporary %lld of aux data item %d is also a loop temporary of aux data "
                    "item %d",
                    static_cast<long long>(index), item, t.item);
    }
    t = LoopTemp{item, counter};
    return 0;
}

int CheckNotLoopTemp(Verifier& v, int item, int64_t index) {
    int32_t owner = v.loopTemps[index].item;
    if (owner >= 0) {
        return Fail(v, nullptr,
                    "aux data item %d names local variable %lld, a loop temporary of "
                    "aux data item %d",
                    item, static_cast<long long>(index), owner);
    }
    return 0;
}

int CheckLoopTemps(Verifier& v) {
    if (v.oldLoops.empty()) return 0;
    std::sort(v.oldLoops.begin(), v.oldLoops.end());
    v.oldLoops.erase(std::unique(v.oldLoops.begin(), v.oldLoops.end()), v.oldLoops.end());
    // Every index is in range: CheckAuxItems checked those of ForeachInfo items.
    std::vector<const CompiledLocal*> locals(static_cast<size_t>(v.numLocals), nullptr);
    const CompiledLocal* local = v.proc->firstLocalPtr;
    for (int i = 0; i < v.numLocals && local; ++i, local = local->nextPtr) locals[i] = local;
    v.loopTemps.assign(static_cast<size_t>(v.numLocals), LoopTemp{-1, false});
    for (int32_t item : v.oldLoops) {
        auto* info = static_cast<const ForeachInfo*>(v.unit->auxDataArrayPtr[item].clientData);
        if (ClaimLoopTemp(v, item, info->loopCtTemp, true, locals)) return 1;
        for (int i = 0; i < info->numLists; ++i) {
            if (ClaimLoopTemp(v, item, int64_t{info->firstValueTemp} + i, false, locals)) return 1;
        }
    }
    for (int i = 0; i < v.unit->numAuxDataItems; ++i) {
        const AuxData& aux = v.unit->auxDataArrayPtr[i];
        bool old = aux.type == tcl::running.foreachAuxType;
        if (old || aux.type == tcl::running.newForeachAuxType) {
            auto* info = static_cast<const ForeachInfo*>(aux.clientData);
            // The temporaries of an item that no loop uses name locals too.
            if (old && !std::binary_search(v.oldLoops.begin(), v.oldLoops.end(), i)) {
                if (CheckNotLoopTemp(v, i, info->loopCtTemp)) return 1;
                for (int k = 0; k < info->numLists; ++k) {
                    if (CheckNotLoopTemp(v, i, int64_t{info->firstValueTemp} + k)) return 1;
                }
            }
            for (int k = 0; k < info->numLists; ++k) {
                const ForeachVarList* list = info->varLists[k];
                for (int j = 0; j < list->numVars; ++j) {
                    if (CheckNotLoopTemp(v, i, list->varIndexes[j])) return 1;
                }
            }
        } else if (aux.type == tcl::running.dictUpdateAuxType) {
            auto* info = static_cast<const DictUpdateInfo*>(aux.clientData);
            for (int j = 0; j < info->length; ++j) {
                if (CheckNotLoopTemp(v, i, info->varIndices[j])) return 1;
            }
        }
    }
    for (size_t index = 0; index < v.instrs.size(); ++index) {
        Instr in = InstrAt(v, static_cast<int32_t>(index));
        const OpInfo& op = Op(v, in);
        for (int i = 0; i < op.numOperands; ++i) {
            // Operands out of range are refused where a path reaches them.
            if ((op.opTypes[i] != OPERAND_LVT1 && op.opTypes[i] != OPERAND_LVT4) ||
                in.opnd[i] >= v.numLocals) {
                continue;
            }
            const LoopTemp& t = v.loopTemps[in.opnd[i]];
            bool stores = in.opcode == tcl::kOpStoreScalar1 || in.opcode == tcl::kOpStoreScalar4;
            if (t.item >= 0 && (t.counter || !stores)) {
                return Fail(v, &in, "local variable %lld is a loop temporary of aux data item %d",
                            static_cast<long long>(in.opnd[i]), t.item);
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Exception ranges, and for each instruction the range Tcl finds for an
// error, a break and a continue there (GetExceptRangeForPc: the last range
// in the array that covers the instruction and fits the search).

int CheckRangeTarget(Verifier& v, int index, const char* what, int offset, bool required) {
    if (offset == -1 && !required) return 0;
    if (!IsStart(v, offset)) {
        return Fail(v, nullptr, "exception range %d %s %d is not an instruction start", index, what,
                    offset);
    }
    v.join[v.at[offset]] = 1;
    return 0;
}

// The instructions a checked exception range covers: indexes [first, last).
void RangeInstructions(const Verifier& v, const ExceptionRange& e, int32_t* first, int32_t* last) {
    const ByteCode* u = v.unit;
    auto count = static_cast<int32_t>(v.instrs.size());
    int64_t end = int64_t{e.codeOffset} + e.numCodeBytes;
    *first = e.codeOffset == u->numCodeBytes ? count : v.at[e.codeOffset];
    *last = end == u->numCodeBytes ? count : v.at[end];
}

int CheckRanges(Verifier& v) {
    const ByteCode* u = v.unit;
    int n = u->numExceptRanges;
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i) {
        const ExceptionRange& r = u->exceptArrayPtr[i];
        int64_t end = int64_t{r.codeOffset} + r.numCodeBytes;
        bool startOk = r.codeOffset >= 0 && r.codeOffset <= u->numCodeBytes &&
                       (r.codeOffset == u->numCodeBytes || v.at[r.codeOffset] >= 0);
        bool endOk = startOk && r.numCodeBytes >= 0 && end <= u->numCodeBytes &&
                     (end == u->numCodeBytes || v.at[end] >= 0);
        if (!startOk || !endOk) {
            return Fail(v, nullptr,
                        "exception range %d does not cover whole instructions of the code", i);
        }
        if (r.nestingLevel < 0 || r.nestingLevel > u->maxExceptDepth) {
            return Fail(v, nullptr, "exception range %d nested deeper than maxExceptDepth %d", i,
                        u->maxExceptDepth);
        }
        bool loop = r.type == tcl::kLoopRange;
        if (CheckRangeTarget(v, i, "breakOffset", r.breakOffset, loop) ||
            CheckRangeTarget(v, i, "continueOffset", r.continueOffset, false) ||
            CheckRangeTarget(v, i, "catchOffset", r.catchOffset, !loop)) {
            return 1;
        }
    }
    // Each range in array order paints the instructions it covers, so that
    // the last one covering an instruction wins; a range that covers more
    // than its share (nested deeper than kMaxPainting on average) makes
    // the sweep below do it instead.
    size_t count = v.instrs.size();
    Fill(&v.errorRange, count, 0xFF);
    Fill(&v.breakRange, count, 0xFF);
    Fill(&v.continueRange, count, 0xFF);
    constexpr int64_t kMaxPainting = 16;
    int64_t painted = 0;
    for (int i = 0; i < n; ++i) {
        int32_t first, last;
        RangeInstructions(v, u->exceptArrayPtr[i], &first, &last);
        painted += last - first;
    }
    if (painted <= kMaxPainting * static_cast<int64_t>(count) + n) {
        for (int i = 0; i < n; ++i) {
            const ExceptionRange& e = u->exceptArrayPtr[i];
            int32_t first, last;
            RangeInstructions(v, e, &first, &last);
            bool isCatch = e.type == tcl::kCatchRange;
            bool continues = isCatch || e.continueOffset != -1;
            for (int32_t k = first; k < last; ++k) {
                if (isCatch) v.errorRange[k] = i;
                v.breakRange[k] = i;
                if (continues) v.continueRange[k] = i;
            }
        }
        return 0;
    }
    // A sweep over the instructions with the ranges that cover them.
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [u](int32_t a, int32_t b) {
        return u->exceptArrayPtr[a].codeOffset < u->exceptArrayPtr[b].codeOffset;
    });
    std::priority_queue<int32_t> all, catches, continues;
    auto ended = [u](int32_t r, int pc) {
        const ExceptionRange& e = u->exceptArrayPtr[r];
        return e.codeOffset + e.numCodeBytes <= pc;
    };
    auto top = [&ended](std::priority_queue<int32_t>& q, int pc) {
        while (!q.empty() && ended(q.top(), pc)) q.pop();
        return q.empty() ? -1 : q.top();
    };
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        int pc = v.instrs[i];
        while (next < order.size() && u->exceptArrayPtr[order[next]].codeOffset <= pc) {
            int32_t r = order[next++];
            const ExceptionRange& e = u->exceptArrayPtr[r];
            all.push(r);
            if (e.type == tcl::kCatchRange) {
                catches.push(r);
                continues.push(r);
            } else if (e.continueOffset != -1) {
                continues.push(r);
            }
        }
        v.errorRange[i] = top(catches, pc);
        v.breakRange[i] = top(all, pc);
        v.continueRange[i] = top(continues, pc);
    }
    return 0;
}

// The command-location map: Tcl walks instructions from a command's first
// code byte to find the instruction that raised an error.
int CheckCommandStarts(Verifier& v) {
    const ByteCode* u = v.unit;
    const unsigned char* delta = u->codeDeltaStart;
    const unsigned char* deltaEnd = tcl::CodeDeltaEnd(u);
    const unsigned char* length = u->codeLengthStart;
    const unsigned char* lengthEnd = tcl::CodeLengthEnd(u);
    int64_t offset = 0;
    for (int i = 0; i < u->numCommands; ++i) {
        int64_t d, len;
        if (!tcl::DecodeLocation(&delta, deltaEnd, &d) ||
            !tcl::DecodeLocation(&length, lengthEnd, &len)) {
            return Fail(v, nullptr, "command location sections too short");
        }
        offset += d;
        if (len > 0 && !IsStart(v, offset)) {
            return Fail(v, nullptr, "code of command %d starts inside an instruction", i);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The paths: a work list of states, each kept once per instruction reached
// by a jump, a range or the entry.

uint32_t CatchTop(const Verifier& v, const State& s) { return v.nodes[s.catches].a; }
uint32_t CatchCount(const Verifier& v, const State& s) {
    return s.catches ? v.nodes[s.catches].b : 0;
}
uint32_t MarkTop(const Verifier& v, const State& s) { return v.nodes[s.marks].a; }

// The innermost expansion still open for use: the first mark, or the one
// below the marks a break left (see LeaveMarks); 0 when there is none.
uint32_t OpenMark(const Verifier& v, uint32_t marks) {
    while (marks && v.nodes[marks].c == kLeftMarks) marks = v.nodes[marks].parent;
    return marks;
}

// A break or continue that a catch takes does not close the expansions
// opened inside the catch, as an error does: Tcl leaves their marks on
// its list, and the code after the catch never uses them (in a loop, one
// more at each turn). They become one entry, "left marks", that no
// instruction may take for its expansion and below which the stack may
// go; its depth is the smallest of theirs, which is all an error needs to
// decide whether it closes them all (Tcl closes marks from the innermost
// out while their depth is at least the catch's, so it stops at that one
// at the latest). Marks of an expansion opened inside the catch are those
// opened with `count` or more catches active.
uint32_t LeaveMarks(Verifier& v, uint32_t marks, uint32_t count) {
    bool any = false;
    uint32_t depth = UINT32_MAX;
    while (marks && (v.nodes[marks].c == kLeftMarks || v.nodes[marks].b >= count)) {
        any = true;
        depth = std::min(depth, v.nodes[marks].a);
        marks = v.nodes[marks].parent;
    }
    return any ? v.nodes.Make(depth, 0, kLeftMarks, marks) : marks;
}

uint32_t DropFrom(const Verifier& v, uint32_t list, int64_t floor) {
    while (list && v.nodes[list].a >= floor) list = v.nodes[list].parent;
    return list;
}

// The slot entry at position pos, or null.
const Node* SlotAt(const Verifier& v, const State& s, int64_t pos) {
    for (uint32_t n = s.slots; n && v.nodes[n].a >= pos; n = v.nodes[n].parent) {
        if (v.nodes[n].a == pos) return &v.nodes[n];
    }
    return nullptr;
}

bool Covers(const Verifier& v, uint32_t range, int offset) {
    const ExceptionRange& r = v.unit->exceptArrayPtr[range];
    return r.codeOffset <= offset && offset - r.codeOffset < r.numCodeBytes;
}

bool ExpandedWithin(const Verifier& v, const State& s, int64_t floor) {
    for (uint32_t n = s.slots; n && v.nodes[n].a >= floor; n = v.nodes[n].parent) {
        if (v.nodes[n].b == kExpanded) return true;
    }
    return false;
}

uint32_t CommonLocals(Verifier& v, uint32_t a, uint32_t b);

int Visit(Verifier& v, int32_t index, const State& s) {
    int32_t count = 0;
    for (int32_t i = v.head[index]; i >= 0; i = v.stored[i].next, ++count) {
        StoredState& kept = v.stored[i];
        if (!(kept.state == s)) continue;
        if (kept.state.ready == s.ready) return 0;
        // The same state but for the loop temporaries set: only those set
        // on both paths are set here, and the paths from here are followed
        // again if that is fewer than before.
        uint32_t both = CommonLocals(v, kept.state.ready, s.ready);
        if (both == kept.state.ready) return 0;
        kept.state.ready = both;
        if (!kept.queued) {
            kept.queued = true;
            v.work.push_back(i);
        }
        return 0;
    }
    if (count >= kMaxStatesPerInstruction) {
        Instr in = InstrAt(v, index);
        return Fail(v, &in, "too many different stack states");
    }
    v.stored.push_back(StoredState{s, v.head[index], index, true});
    v.head[index] = static_cast<int32_t>(v.stored.size() - 1);
    v.work.push_back(v.head[index]);
    return 0;
}

int CatchEdge(Verifier& v, const Instr& in, const State& s, int32_t range, bool fromBreak,
              bool fromDone = false);

// Checks that the top `reach` slots exist and are no expanded words, and
// that popping `pops` of them stays above the innermost expansion and
// catch; then pops them. Slots read but not popped become plain objects:
// they may now be shared.
int Take(Verifier& v, const Instr& in, State& s, int64_t pops, int64_t reach) {
    if (reach > s.depth) return Fail(v, &in, "stack underflow");
    if ((s.slots | s.marks | s.catches) == 0) {
        s.depth -= pops;
        return 0;
    }
    int64_t floor = s.depth - reach;
    if (ExpandedWithin(v, s, floor)) return Fail(v, &in, "expanded word used as an operand");
    int64_t rest = s.depth - pops;
    if (s.marks) {
        uint32_t open = OpenMark(v, s.marks);
        if (open && rest < v.nodes[open].a) return Fail(v, &in, "stack popped below an expansion");
    }
    if (v.caught && s.catches && rest < s.depth && rest < CatchTop(v, s) &&
        !(Op(v, in).facts->flags & tcl::kNeverRaises)) {
        // An error after the pops finds the stack below the catch's depth.
        State t = s;
        t.depth = rest;
        t.slots = DropFrom(v, s.slots, rest);
        if (CatchEdge(v, in, t, v.errorRange[v.at[in.offset]], false)) return 1;
    }
    s.slots = DropFrom(v, s.slots, floor);
    s.depth = rest;
    return 0;
}

int Push(Verifier& v, const Instr& in, State& s, int64_t count, uint32_t kind = 0,
         uint32_t extra = 0) {
    if (s.depth + count > v.unit->maxStackDepth) {
        return Fail(v, &in, "stack deeper than maxStackDepth %d", v.unit->maxStackDepth);
    }
    if (kind) {
        for (int64_t i = 0; i < count; ++i) {
            s.slots = v.nodes.Make(static_cast<uint32_t>(s.depth + i), kind, extra, s.slots);
        }
    }
    s.depth += count;
    return 0;
}

// An error, or a break or continue reaching a catch range: Tcl unwinds the
// stack to the innermost catch's depth and jumps to the range's catchOffset.
// An error also closes the expansions opened since that catch; a break does
// not: those opened inside the catch are left (LeaveMarks), and no other
// may have opened above its depth.
// An exception caught there leaves the completion code non-zero, except
// that of done, which keeps it; only a break or continue that Tcl hands
// straight to processCatch leaves TCL_BREAK or TCL_CONTINUE.
int CatchEdge(Verifier& v, const Instr& in, const State& s, int32_t range, bool fromBreak,
              bool fromDone) {
    if (!s.catches) {
        if (fromBreak)
            return Fail(v, &in, "break or continue reaches a catch range with no catch active");
        return 0;
    }
    uint32_t catchDepth = CatchTop(v, s);
    State t = s;
    // Tcl pops down to the catch's depth, never below where the stack is.
    t.depth = std::min<int64_t>(s.depth, catchDepth);
    t.slots = DropFrom(v, s.slots, t.depth);
    t.marks =
        fromBreak ? LeaveMarks(v, s.marks, CatchCount(v, s)) : DropFrom(v, s.marks, catchDepth);
    uint32_t open = OpenMark(v, t.marks);
    if (open && v.nodes[open].a > t.depth) {
        return Fail(v, &in, "exception unwinds the stack below an expansion");
    }
    t.caughtCode = fromDone ? s.caughtCode : fromBreak ? kCaughtAny : kCaughtError;
    t.caughtOptions = 0;
    return Visit(v, v.at[v.unit->exceptArrayPtr[range].catchOffset], t);
}

// TCL_BREAK or TCL_CONTINUE at an instruction, with its operands popped:
// Tcl jumps to the loop range's target with the stack as it is, or treats
// it as caught by a catch range.
int BreakEdge(Verifier& v, const Instr& in, const State& s, bool isContinue) {
    int32_t index = v.at[in.offset];
    int32_t range = isContinue ? (v.continueRange.empty() ? -1 : v.continueRange[index])
                               : (v.breakRange.empty() ? -1 : v.breakRange[index]);
    if (range < 0) return 0;
    const ExceptionRange& r = v.unit->exceptArrayPtr[range];
    if (r.type == tcl::kCatchRange) return CatchEdge(v, in, s, range, true);
    State t = s;
    uint8_t flags = Op(v, in).facts->flags;
    if ((flags & tcl::kMayBreak) && !(flags & tcl::kWrapped) && !t.unwound)
        t.unwound = in.offset + 1;
    return Visit(v, v.at[isContinue ? r.continueOffset : r.breakOffset], t);
}

int BreakEdges(Verifier& v, const Instr& in, const State& s) {
    return BreakEdge(v, in, s, false) || BreakEdge(v, in, s, true);
}

// Sets of locals (State::iterators, State::ready): lists in ascending order.
uint32_t WithLocal(Verifier& v, uint32_t list, uint32_t local, bool present) {
    v.scratch.clear();
    for (uint32_t n = list; n; n = v.nodes[n].parent) {
        if (v.nodes[n].a != local) v.scratch.push_back(v.nodes[n]);
    }
    if (present) v.scratch.push_back(Node{local, 0, 0, 0});
    std::sort(v.scratch.begin(), v.scratch.end(),
              [](const Node& a, const Node& b) { return a.a > b.a; });
    uint32_t out = 0;
    for (const Node& n : v.scratch) out = v.nodes.Make(n.a, 0, 0, out);
    return out;
}

bool HasLocal(const Verifier& v, uint32_t list, uint32_t local) {
    for (uint32_t n = list; n; n = v.nodes[n].parent) {
        if (v.nodes[n].a == local) return true;
    }
    return false;
}

// The locals in both sets.
uint32_t CommonLocals(Verifier& v, uint32_t a, uint32_t b) {
    v.scratch.clear();
    while (a && b) {
        uint32_t x = v.nodes[a].a, y = v.nodes[b].a;
        if (x <= y) a = v.nodes[a].parent;
        if (y <= x) b = v.nodes[b].parent;
        if (x == y) v.scratch.push_back(Node{x, 0, 0, 0});
    }
    uint32_t out = 0;
    for (size_t i = v.scratch.size(); i-- > 0;) out = v.nodes.Make(v.scratch[i].a, 0, 0, out);
    return out;
}

// The loop records of a NewForeachInfo loop whose info record sits at
// position pos; returns the item index or -1.
int64_t LoopItemAt(const Verifier& v, const State& s, int64_t pos) {
    const Node* info = SlotAt(v, s, pos);
    const Node* counter = SlotAt(v, s, pos - 1);
    if (!info || info->b != kLoopInfo || !counter || counter->b != kLoopCounter) return -1;
    return info->c;
}

const ForeachInfo* LoopInfo(const Verifier& v, int64_t item) {
    return static_cast<const ForeachInfo*>(v.unit->auxDataArrayPtr[item].clientData);
}

int StepForeachStart(Verifier& v, const Instr& in, State& s) {
    const ForeachInfo* info = LoopInfo(v, in.opnd[0]);
    int64_t lists = info->numLists;
    if (lists > s.depth) return Fail(v, &in, "stack underflow");
    int64_t floor = s.depth - lists;
    if (ExpandedWithin(v, s, floor)) return Fail(v, &in, "expanded word used as an operand");
    s.slots = DropFrom(v, s.slots, floor);
    for (int64_t pos = floor; pos < s.depth; ++pos) {
        s.slots = v.nodes.Make(static_cast<uint32_t>(pos), kIterList, 0, s.slots);
    }
    if (Push(v, in, s, 1, kLoopCounter) ||
        Push(v, in, s, 1, kLoopInfo, static_cast<uint32_t>(in.opnd[0]))) {
        return 1;
    }
    int64_t step = in.offset + Op(v, in).numBytes - int64_t{info->loopCtTemp};
    return Visit(v, v.at[step], s);
}

int StepForeachStep(Verifier& v, const Instr& in, const State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 1);
    if (item < 0) return Fail(v, &in, "no foreach loop records on the stack");
    const ForeachInfo* info = LoopInfo(v, item);
    for (int64_t i = 0; i < info->numLists; ++i) {
        const Node* list = SlotAt(v, s, s.depth - 3 - i);
        if (!list || list->b != kIterList)
            return Fail(v, &in, "no foreach value lists on the stack");
    }
    int64_t target = in.offset + int64_t{info->loopCtTemp};
    if (!IsStart(v, target)) {
        return Fail(v, &in, "loop jump %lld is not an instruction start",
                    static_cast<long long>(target));
    }
    return Visit(v, v.at[target], s);
}

// A value list stored in its loop temporary.
void StoreLoopTemp(Verifier& v, const Instr& in, State& s) {
    if (in.opcode != tcl::kOpStoreScalar1 && in.opcode != tcl::kOpStoreScalar4) return;
    uint32_t local = static_cast<uint32_t>(in.opnd[0]);
    if (v.loopTemps[local].item >= 0) s.ready = WithLocal(v, s.ready, local, true);
}

// The loop temporaries hold what step4 reads; it goes on to the body past
// the jumpFalse that follows it, or to that jump's target.
int StepForeachStep4(Verifier& v, const Instr& in, const State& s) {
    const ForeachInfo* info = LoopInfo(v, in.opnd[0]);
    for (int i = 0; i < info->numLists; ++i) {
        uint32_t local = static_cast<uint32_t>(info->firstValueTemp + i);
        if (!HasLocal(v, s.ready, local)) {
            return Fail(v, &in, "value list in local variable %u not stored on every path", local);
        }
    }
    if (!HasLocal(v, s.ready, static_cast<uint32_t>(info->loopCtTemp))) {
        return Fail(v, &in,
                    "loop counter in local variable %d not set by foreach_start4 on every path",
                    info->loopCtTemp);
    }
    int32_t jump = v.at[in.offset] + 1;
    Instr j = InstrAt(v, jump);
    return Visit(v, jump + 1, s) || Visit(v, v.at[j.offset + j.opnd[0]], s);
}

int StepForeachEnd(Verifier& v, const Instr& in, State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 1);
    if (item < 0) return Fail(v, &in, "no foreach loop records on the stack");
    int64_t slots = int64_t{LoopInfo(v, item)->numLists} + 2;
    return Take(v, in, s, slots, slots);
}

int StepLmapCollect(Verifier& v, const Instr& in, State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 2);
    if (item < 0) return Fail(v, &in, "no foreach loop records on the stack");
    int64_t reach = int64_t{LoopInfo(v, item)->numLists} + 4;
    if (reach > s.depth) return Fail(v, &in, "stack underflow");
    const Node* collector = SlotAt(v, s, s.depth - reach);
    if (!collector || collector->b != kFreshList || ExpandedWithin(v, s, s.depth - reach)) {
        return Fail(v, &in, "no fresh collecting list below the loop records");
    }
    return Take(v, in, s, 1, 1);
}

int CheckKeyList(Verifier& v, const Instr& in, const State& s) {
    auto* info = static_cast<const DictUpdateInfo*>(v.unit->auxDataArrayPtr[in.opnd[1]].clientData);
    const Node* keys = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
    if (!keys || keys->b != kFreshList || keys->c != static_cast<uint32_t>(info->length)) {
        return Fail(v, &in, "no list of %d keys on top of the stack", info->length);
    }
    return 0;
}

// Reverses the top n slots: the slot entries follow their objects.
void ReverseSlots(Verifier& v, State& s, int64_t n) {
    int64_t floor = s.depth - n;
    v.scratch.clear();
    uint32_t list = s.slots;
    for (; list && v.nodes[list].a >= floor; list = v.nodes[list].parent)
        v.scratch.push_back(v.nodes[list]);
    for (const Node& e : v.scratch) {
        // A return code keeps the position of its options: once moved, it
        // is a plain integer.
        if (e.b == kReturnCode) continue;
        uint32_t pos = static_cast<uint32_t>(floor + (s.depth - 1 - e.a));
        list = v.nodes.Make(pos, e.b, e.c, list);
    }
    s.slots = list;
}

// Rebuilds a slot list with its entries in position order, top first.
uint32_t Reorder(Verifier& v, uint32_t list) {
    v.scratch.clear();
    for (; list; list = v.nodes[list].parent) v.scratch.push_back(v.nodes[list]);
    std::sort(v.scratch.begin(), v.scratch.end(),
              [](const Node& a, const Node& b) { return a.a < b.a; });
    for (const Node& e : v.scratch) list = v.nodes.Make(e.a, e.b, e.c, list);
    return list;
}

// The slot at pos becomes a plain object.
void PlainSlot(Verifier& v, State& s, int64_t pos) {
    v.scratch.clear();
    uint32_t list = s.slots;
    for (; list && v.nodes[list].a >= pos; list = v.nodes[list].parent) {
        if (v.nodes[list].a != pos) v.scratch.push_back(v.nodes[list]);
    }
    for (size_t i = v.scratch.size(); i-- > 0;) {
        list = v.nodes.Make(v.scratch[i].a, v.scratch[i].b, v.scratch[i].c, list);
    }
    s.slots = list;
}

// The innermost mark is one an instruction may take for its expansion.
int NoOpenExpansion(Verifier& v, const Instr& in, const State& s) {
    if (!s.marks) return Fail(v, &in, "no expansion open");
    if (v.nodes[s.marks].c == kLeftMarks)
        return Fail(v, &in, "innermost expansion is one a break out of a catch left open");
    return 0;
}

// Applies one instruction; `falls` tells whether it continues with the next.
int Step(Verifier& v, const Instr& in, State& s, bool* falls) {
    const OpInfo& op = Op(v, in);
    const InstructionFacts& f = *op.facts;
    *falls = true;
    switch (f.kind) {
    case InstKind::kSimple:
        if (Take(v, in, s, f.pops, f.reach)) return 1;
        if (!v.loopTemps.empty()) StoreLoopTemp(v, in, s);
        if ((f.flags & tcl::kMayBreak) && BreakEdges(v, in, s)) return 1;
        if (in.opcode == tcl::kOpPushReturnCode && s.caughtCode) {
            return Push(v, in, s, 1, kReturnCode, static_cast<uint32_t>(s.caughtOptions));
        }
        if (in.opcode == tcl::kOpPushReturnOpts && s.caughtCode) {
            s.caughtOptions = static_cast<int32_t>(s.depth) + 1;
            return Push(v, in, s, 1, kCaughtOptions, s.caughtCode);
        }
        return Push(v, in, s, op.pushes);
    case InstKind::kUnsetScalar:
        if (v.iteratorLocal[in.opnd[1]])
            s.iterators = WithLocal(v, s.iterators, static_cast<uint32_t>(in.opnd[1]), false);
        return 0;
    case InstKind::kJump:
        *falls = false;
        return Visit(v, v.at[in.offset + in.opnd[0]], s);
    case InstKind::kCondJump:
        return Take(v, in, s, 1, 1) || Visit(v, v.at[in.offset + in.opnd[0]], s);
    case InstKind::kJumpTable: {
        if (Take(v, in, s, 1, 1)) return 1;
        int32_t index = v.at[in.offset];
        auto t = std::lower_bound(v.tables.begin(), v.tables.end(), index,
                                  [](const TableTargets& e, int32_t i) { return e.index < i; });
        for (int32_t i = 0; i < t->count; ++i) {
            if (Visit(v, v.tableTargets[t->first + i], s)) return 1;
        }
        return 0;
    }
    case InstKind::kOver: {
        int64_t reach = in.opnd[0] + 1;
        if (reach > s.depth) return Fail(v, &in, "stack underflow");
        if (ExpandedWithin(v, s, s.depth - reach))
            return Fail(v, &in, "expanded word used as an operand");
        PlainSlot(v, s, s.depth - reach);
        return Push(v, in, s, 1);
    }
    case InstKind::kReverse:
        if (in.opnd[0] > s.depth) return Fail(v, &in, "stack underflow");
        if (ExpandedWithin(v, s, s.depth - in.opnd[0]))
            return Fail(v, &in, "expanded word used as an operand");
        ReverseSlots(v, s, in.opnd[0]);
        return 0;
    case InstKind::kCount:
    case InstKind::kList:
        if (Take(v, in, s, in.opnd[0], in.opnd[0])) return 1;
        if ((f.flags & tcl::kMayBreak) && BreakEdges(v, in, s)) return 1;
        if (f.kind == InstKind::kList)
            return Push(v, in, s, 1, kFreshList, static_cast<uint32_t>(in.opnd[0]));
        return Push(v, in, s, 1);
    case InstKind::kCountAndOne:
        return Take(v, in, s, in.opnd[0] + 1, in.opnd[0] + 1) || Push(v, in, s, 1);
    case InstKind::kInvokeReplace:
        return Take(v, in, s, in.opnd[0] + 1, in.opnd[0] + 1) || BreakEdges(v, in, s) ||
               Push(v, in, s, 1);
    case InstKind::kCallBuiltin: {
        int args = tcl::kBuiltinFuncArgs[in.opnd[0]];
        if (Take(v, in, s, args, args)) return 1;
        if (s.depth + args + 1 > v.unit->maxStackDepth) {
            return Fail(v, &in, "stack deeper than maxStackDepth %d", v.unit->maxStackDepth);
        }
        return BreakEdges(v, in, s) || Push(v, in, s, 1);
    }
    case InstKind::kTailcall: {
        *falls = false;
        State t = s;
        return Take(v, in, t, 0, in.opnd[0]);
    }
    case InstKind::kExpandStart:
        s.marks =
            v.nodes.Make(static_cast<uint32_t>(s.depth), CatchCount(v, s), kOpenMark, s.marks);
        return 0;
    case InstKind::kExpandStkTop:
        if (NoOpenExpansion(v, in, s)) return 1;
        return Take(v, in, s, 1, 1) || Push(v, in, s, 1, kExpanded);
    case InstKind::kInvokeExpanded:
    case InstKind::kExpandDrop: {
        if (NoOpenExpansion(v, in, s)) return 1;
        uint32_t mark = MarkTop(v, s);
        if (mark > s.depth) return Fail(v, &in, "stack below its expansion");
        s.slots = DropFrom(v, s.slots, mark);
        s.depth = mark;
        s.marks = v.nodes[s.marks].parent;
        if (f.kind == InstKind::kExpandDrop) return 0;
        return BreakEdges(v, in, s) || Push(v, in, s, 1);
    }
    case InstKind::kBeginCatch: {
        uint32_t count = CatchCount(v, s) + 1;
        if (count > static_cast<uint32_t>(v.unit->maxExceptDepth)) {
            return Fail(v, &in, "catches nested deeper than maxExceptDepth %d",
                        v.unit->maxExceptDepth);
        }
        s.catches = v.nodes.Make(static_cast<uint32_t>(s.depth), count,
                                 static_cast<uint32_t>(in.opnd[0]), s.catches);
        return 0;
    }
    case InstKind::kEndCatch:
        if (!s.catches) return Fail(v, &in, "no catch active");
        s.catches = v.nodes[s.catches].parent;
        return 0;
    case InstKind::kBreak:
    case InstKind::kContinue:
        *falls = false;
        return BreakEdge(v, in, s, f.kind == InstKind::kContinue);
    case InstKind::kDone: {
        *falls = false;
        State t = s;
        return Take(v, in, t, 0, 1);
    }
    case InstKind::kReturnImm: {
        int64_t code = in.opnd[0], level = in.opnd[1];
        if (Take(v, in, s, 2, 2)) return 1;
        if (level == 0 && (code == TCL_BREAK || code == TCL_CONTINUE) &&
            BreakEdge(v, in, s, code == TCL_CONTINUE)) {
            return 1;
        }
        *falls = level == 0 && code == TCL_OK;
        return *falls ? Push(v, in, s, 1) : 0;
    }
    case InstKind::kReturnStk: {
        // The options (below the result) of a caught exception never give
        // TCL_OK: -code is that exception's code, or -level is above 0.
        const Node* options = s.depth > 1 ? SlotAt(v, s, s.depth - 2) : nullptr;
        bool caught = options && options->b == kCaughtOptions;
        bool mayBreak = !caught || options->c == kCaughtAny;
        *falls = !caught;
        if (Take(v, in, s, 2, 2)) return 1;
        if (mayBreak && BreakEdges(v, in, s)) return 1;
        return *falls ? Push(v, in, s, 1) : 0;
    }
    case InstKind::kForeachStart4:
        s.ready =
            WithLocal(v, s.ready, static_cast<uint32_t>(LoopInfo(v, in.opnd[0])->loopCtTemp), true);
        return 0;
    case InstKind::kForeachStep4:
        *falls = false;
        return StepForeachStep4(v, in, s);
    case InstKind::kForeachStart:
        *falls = false;
        return StepForeachStart(v, in, s);
    case InstKind::kForeachStep:
        return StepForeachStep(v, in, s);
    case InstKind::kForeachEnd:
        return StepForeachEnd(v, in, s);
    case InstKind::kLmapCollect:
        return StepLmapCollect(v, in, s);
    case InstKind::kDictFirst: {
        uint32_t local = static_cast<uint32_t>(in.opnd[0]);
        if (HasLocal(v, s.iterators, local))
            return Fail(v, &in, "dict iteration already running in local variable %u", local);
        if (Take(v, in, s, 1, 1) || Push(v, in, s, 3)) return 1;
        s.iterators = WithLocal(v, s.iterators, local, true);
        return 0;
    }
    case InstKind::kDictNext: {
        uint32_t local = static_cast<uint32_t>(in.opnd[0]);
        if (!HasLocal(v, s.iterators, local))
            return Fail(v, &in, "no dict iteration running in local variable %u", local);
        return Push(v, in, s, 3);
    }
    case InstKind::kDictDone:
        s.iterators = WithLocal(v, s.iterators, static_cast<uint32_t>(in.opnd[0]), false);
        return 0;
    case InstKind::kDictUpdateStart:
        return CheckKeyList(v, in, s);
    case InstKind::kDictUpdateEnd:
        return CheckKeyList(v, in, s) || Take(v, in, s, 1, 1);
    case InstKind::kReturnCodeBranch: {
        // Tcl panics unless the top is a non-zero integer: the code that
        // pushReturnCode pushed in a handler.
        const Node* code = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
        if (!code || code->b != kReturnCode)
            return Fail(v, &in, "no caught return code on top of the stack");
        int64_t optionsPos = int64_t{code->c} - 1;
        if (Take(v, in, s, 1, 1)) return 1;
        *falls = false;
        // The options pushed with the same completion code say break or
        // continue only where the code does (5 and 7 bytes on).
        const Node* options = optionsPos >= 0 ? SlotAt(v, s, optionsPos) : nullptr;
        State other = s;
        if (options && options->b == kCaughtOptions) {
            PlainSlot(v, other, optionsPos);
            other.slots = v.nodes.Make(static_cast<uint32_t>(optionsPos), kCaughtOptions,
                                       kCaughtError, other.slots);
            // Slot entries are kept in position order.
            other.slots = Reorder(v, other.slots);
        }
        for (int64_t jump = 1; jump <= 9; jump += 2) {
            bool breaks = jump == 5 || jump == 7;
            if (Visit(v, v.at[in.offset + jump], breaks ? s : other)) return 1;
        }
        return 0;
    }
    }
    return 0;
}

// Follows the instructions from `index` until a path ends or reaches an
// instruction whose states are kept.
int Run(Verifier& v, int32_t index, State s) {
    for (;;) {
        Instr in = InstrAt(v, index);
        const OpInfo& op = Op(v, in);
        const InstructionFacts& f = *op.facts;
        if (!op.early && CheckOperands(v, in)) return 1;
        v.unwound = s.unwound;
        v.caught = !v.errorRange.empty() && v.errorRange[index] >= 0;
        // Errors: those the instruction raises, and those of the checks Tcl
        // makes between instructions (an interp cancel, an async handler),
        // except in the window between a catch's target and its endCatch,
        // outside the catch's own range: Tcl's own handlers are not safe
        // against an asynchronous error there.
        if (v.caught && s.catches &&
            (!(f.flags & tcl::kNeverRaises) || Covers(v, v.nodes[s.catches].c, in.offset)) &&
            CatchEdge(v, in, s, v.errorRange[index], false, f.kind == InstKind::kDone)) {
            return 1;
        }
        bool falls;
        if (Step(v, in, s, &falls)) return 1;
        if (!(f.flags & tcl::kKeepsResult)) {
            s.caughtCode = 0;
            s.caughtOptions = 0;
        }
        if (!falls) return 0;
        if (static_cast<size_t>(index) + 1 >= v.instrs.size()) {
            return Fail(v, &in, "execution runs off the end of the code");
        }
        ++index;
        if (v.join[index]) return Visit(v, index, s);
    }
}

int FollowPaths(Verifier& v) {
    Fill(&v.head, v.instrs.size(), 0xFF);
    if (Visit(v, 0, State{0, 0, 0, 0, 0, 0, 0, 0, 0})) return 1;
    while (!v.work.empty()) {
        StoredState& next = v.stored[v.work.back()];
        v.work.pop_back();
        next.queued = false;
        if (Run(v, next.index, next.state)) return 1;
    }
    return 0;
}

}  // namespace

std::string FindingMessage(const VerifyFinding& finding) {
    std::string message = "invalid bytecode: " + finding.what;
    char where[96];
    if (finding.instruction) {
        std::snprintf(where, sizeof where, " (%s at offset %d)", finding.instruction,
                      static_cast<int>(finding.offset));
        message += where;
    }
    if (finding.unwoundInstruction) {
        std::snprintf(where, sizeof where, " after a break or continue out of %s at offset %d",
                      finding.unwoundInstruction, static_cast<int>(finding.unwoundOffset));
        message += where;
    }
    return message;
}

int VerifyUnit(const ByteCode* unit, const Proc* procPtr, VerifyFinding* finding) {
    // One verifier per thread, its arrays kept from unit to unit (the
    // verifier never runs inside itself: nested units are verified as they
    // are read, before the unit that holds them).
    static thread_local Verifier verifier;
    Verifier& v = verifier;
    v.Reset();
    *finding = VerifyFinding{};
    v.finding = finding;
    v.unit = unit;
    v.proc = procPtr;
    v.ops = &RunningOps();
    v.numLocals = procPtr ? procPtr->numCompiledLocals : 0;
    v.bound[kNoBound] = INT64_MAX;
    v.bound[kBoundLiteral] = unit->numLitObjects;
    v.bound[kBoundLocal] = procPtr ? v.numLocals : 0;
    v.bound[kBoundAux] = unit->numAuxDataItems;
    v.bound[kBoundStringClass] = tcl::kStringClassCount;
    if (CheckHeader(v) || Decode(v) || CheckInstructions(v) || CheckAuxItems(v) ||
        CheckIteratorLocals(v) || CheckLoopTemps(v) || CheckRanges(v) || CheckCommandStarts(v) ||
        FollowPaths(v)) {
        return 1;
    }
    return 0;
}

}  // namespace pendrax
