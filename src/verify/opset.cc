// The running instruction set, built once from Tcl's table.

#include "verify/opset.h"

#include <climits>
#include <cstddef>

namespace pendrax::verify {

namespace {

using tcl::InstKind;

// When the checks of each kind run, indexed by kind. clockRead and regexp,
// kSimple instructions, have a check of their own too (the clock kind, the
// flags).
struct KindCheck {
    // Only the assertion below the table reads this field; lookups go by position alone.
    InstKind kind;
    StaticCheck checks;
};

// BuildOpSet indexes this table with the numeric value of a kind and doesn't search it, so a row
// in the wrong place would give a kind another's check. A kBeforePaths row also makes BuildOpSet
// set kDecodeEarly for the opcodes of that kind.
constexpr KindCheck kKindChecks[] = {
    {InstKind::kSimple, StaticCheck::kNone},
    {InstKind::kJump, StaticCheck::kBeforePaths},
    {InstKind::kCondJump, StaticCheck::kBeforePaths},
    {InstKind::kJumpTable, StaticCheck::kBeforePaths},
    {InstKind::kOver, StaticCheck::kNone},
    {InstKind::kReverse, StaticCheck::kNone},
    {InstKind::kCount, StaticCheck::kWhenReached},
    {InstKind::kCountAndOne, StaticCheck::kWhenReached},
    {InstKind::kCountAndTwo, StaticCheck::kNone},
    {InstKind::kListReplace, StaticCheck::kWhenReached},
    {InstKind::kList, StaticCheck::kWhenReached},
    {InstKind::kInvokeReplace, StaticCheck::kWhenReached},
    {InstKind::kCallBuiltin, StaticCheck::kWhenReached},
    {InstKind::kTailcall, StaticCheck::kWhenReached},
    {InstKind::kExpandStart, StaticCheck::kNone},
    {InstKind::kExpandStkTop, StaticCheck::kNone},
    {InstKind::kInvokeExpanded, StaticCheck::kNone},
    {InstKind::kExpandDrop, StaticCheck::kNone},
    {InstKind::kBeginCatch, StaticCheck::kWhenReached},
    {InstKind::kEndCatch, StaticCheck::kNone},
    {InstKind::kBreak, StaticCheck::kNone},
    {InstKind::kContinue, StaticCheck::kNone},
    {InstKind::kDone, StaticCheck::kNone},
    {InstKind::kReturnImm, StaticCheck::kWhenReached},
    {InstKind::kReturnStk, StaticCheck::kNone},
    {InstKind::kForeachStart4, StaticCheck::kBeforePaths},
    {InstKind::kForeachStep4, StaticCheck::kBeforePaths},
    {InstKind::kForeachStart, StaticCheck::kBeforePaths},
    {InstKind::kForeachStep, StaticCheck::kBeforePaths},
    {InstKind::kForeachEnd, StaticCheck::kNone},
    {InstKind::kLmapCollect, StaticCheck::kNone},
    {InstKind::kDictFirst, StaticCheck::kBeforePaths},
    {InstKind::kDictNext, StaticCheck::kBeforePaths},
    {InstKind::kDictDone, StaticCheck::kNone},
    {InstKind::kUnsetScalar, StaticCheck::kNone},
    {InstKind::kDictUpdateStart, StaticCheck::kWhenReached},
    {InstKind::kDictUpdateEnd, StaticCheck::kWhenReached},
    {InstKind::kReturnCodeBranch, StaticCheck::kBeforePaths},
    {InstKind::kYieldToInvoke, StaticCheck::kNone},
};

static_assert(tcl::RowsInOrder(kKindChecks, &KindCheck::kind),
              "one row per kind, in the order of InstKind");
// Row order alone would let a table that stops early pass, and a lookup would then read past its
// end. kYieldToInvoke stands for the last kind here, so a kind added after it needs both a row and
// a change to this line.
static_assert(sizeof(kKindChecks) / sizeof(kKindChecks[0]) ==
                  static_cast<size_t>(InstKind::kYieldToInvoke) + 1,
              "every kind has a row");

// The count of the unit that bounds each operand type, indexed by type.
struct OperandBound {
    InstOperandType type;
    Bound bound;
};

// Indexed by the operand type itself. BuildOpSet gives kNoBound to a type past the last row.
constexpr OperandBound kOperandBounds[] = {
    {OPERAND_NONE, kNoBound},      {OPERAND_INT1, kNoBound},
    {OPERAND_INT4, kNoBound},      {OPERAND_UINT1, kNoBound},
    {OPERAND_UINT4, kNoBound},     {OPERAND_IDX4, kNoBound},
    {OPERAND_LVT1, kBoundLocal},   {OPERAND_LVT4, kBoundLocal},
    {OPERAND_AUX4, kBoundAux},     {OPERAND_OFFSET1, kNoBound},
    {OPERAND_OFFSET4, kNoBound},   {OPERAND_LIT1, kBoundLiteral},
    {OPERAND_LIT4, kBoundLiteral}, {OPERAND_SCLS1, kBoundStringClass},
};

static_assert(tcl::RowsInOrder(kOperandBounds, &OperandBound::type),
              "one row per operand type, in the order of InstOperandType");

// Whether a list of instruction names holds `name`.
template <size_t N>
bool Listed(const char* const (&names)[N], const char* name) {
    for (const char* n : names) {
        if (tcl::IsNamed(n, name)) return true;
    }
    return false;
}

// dictExpand and the recombining instructions, which check their lists.
bool TakesDictLists(const OpInfo& info) {
    // Reads privateUse, so the answer holds only once BuildOpSet has matched the opcode against
    // kPrivateOpcodes.
    return info.privateUse == tcl::PrivateUse::kExpandsPath ||
           info.privateUse == tcl::PrivateUse::kRecombines;
}

// An opcode is known when the Tcl layer can decode it (tcl::RunningLayout)
// and our facts have an entry for the name Tcl's table gives it.
OpSet BuildOpSet() {
    OpSet set{};
    set.named = tcl::RunningOpcodes();
    const InstructionDesc* table = tcl::RunningInstructionTable();
    size_t nextFacts = 0;  // the row after the facts found last
    // Tcl's table ends at a null name. Opcodes from there to 255 keep the values the initializer
    // of `set` gave them.
    for (int op = 0; op < 256 && table[op].name; ++op) {
        OpInfo& info = set.ops[op];
        info.name = table[op].name;
        const tcl::InstructionLayout& layout = tcl::RunningLayout(static_cast<unsigned char>(op));
        const tcl::InstructionFacts* facts = tcl::FactsNamed(info.name, nextFacts);
        // The index moves only on a match, so a name without facts leaves the next search starting
        // from the same row.
        if (facts) nextFacts = static_cast<size_t>(facts - tcl::kInstructionFacts) + 1;
        // An opcode dropped here or by the tests below keeps its name but gets no facts.
        if (!layout.desc || !facts) continue;
        const InstructionDesc& d = *layout.desc;
        const tcl::InstructionFacts& f = *facts;
        if (f.kind == InstKind::kSimple) {
            // INT_MIN is Tcl's mark for a stack effect that depends on an operand, from which no
            // fixed number of pushes can be worked out.
            if (d.stackEffect == INT_MIN) continue;
            // The table gives only the net effect, so the pushes are what remains once the pops
            // are added back: 2 pops with an effect of -1 make 1 push. With 1 pop and an effect of
            // +2 the result is 3, and the opcode stays without facts.
            int pushes = f.pops + d.stackEffect;
            if (pushes < 0 || pushes > 2) continue;
            info.pushes = pushes;
        }
        info.facts = &f;
        info.length = layout.length;
        bool ownCheck = op == set.named.clockRead || op == set.named.regexp;
        // A check here also keeps clockRead and regexp from being fast, since a fast kSimple
        // instruction must have kNone.
        info.checks =
            ownCheck ? StaticCheck::kWhenReached : kKindChecks[static_cast<size_t>(f.kind)].checks;
        info.numOperands = d.numOperands;
        for (int i = 0; i < d.numOperands; ++i) {
            InstOperandType t = d.opTypes[i];
            info.opTypes[i] = t;
            info.opBound[i] =
                static_cast<size_t>(t) < sizeof(kOperandBounds) / sizeof(kOperandBounds[0])
                    ? kOperandBounds[t].bound
                    : kNoBound;
        }
        info.localOperand = -1;
        // Walking down from the last operand leaves the lowest index that names a local: with
        // locals at 0 and 1, the result is 0. It stays -1 when there is none.
        for (int i = d.numOperands - 1; i >= 0; --i) {
            if (info.opBound[i] == kBoundLocal) info.localOperand = static_cast<int8_t>(i);
        }
        for (const tcl::TemporaryOpcode& t : tcl::kTemporaryOpcodes) {
            if (tcl::IsNamed(t.name, d.name)) info.temporaryUse = t.use;
        }
        info.setsLoadedList = Listed(tcl::kLoadedListSets, d.name);
        info.loadsVariable = Listed(tcl::kVariableLoads, d.name);
        info.appendsFreshList = Listed(tcl::kFreshListAppends, d.name);
        for (const tcl::PrivateOpcode& p : tcl::kPrivateOpcodes) {
            if (tcl::IsNamed(p.name, d.name)) info.privateUse = p.use;
        }
        info.counted = f.kind == InstKind::kCount;
        // The kSimple branch above did not set pushes for this kind; a counted instruction has one
        // result whatever its count.
        if (info.counted) info.pushes = 1;
        // Needs checks, appendsFreshList and privateUse, all settled above. Counted instructions
        // are fast even though their kind has a check when reached.
        info.fast =
            info.counted || (f.kind == InstKind::kSimple && info.checks == StaticCheck::kNone &&
                             op != set.named.pushReturnCode && op != set.named.pushReturnOpts &&
                             !info.appendsFreshList && !TakesDictLists(info));
        // The commands startCommand counts are those of the unit.
        if (op == set.named.startCommand)
            info.opBound[tcl::kStartCommandCountOperand] = kBoundCommands;
        info.jumps = f.kind == InstKind::kJump || f.kind == InstKind::kCondJump;
        info.conditional = f.kind == InstKind::kCondJump;
        info.pops = f.pops;
        info.reach = f.reach;
        info.flags = f.flags;
        info.minCount = f.minCount;
        // Byte offset of the current operand, counted from the first operand and not from the
        // opcode.
        int at = 0;
        for (int i = 0; i < d.numOperands; ++i) {
            const tcl::OperandFacts& t = tcl::kOperandFacts[d.opTypes[i]];
            // The first operand of a counted instruction is kept even when it has no bound. The
            // bounds must be final by now, the one for startCommand included, because they are
            // copied into the entry.
            if (info.opBound[i] != kNoBound || i == info.localOperand || (i == 0 && info.counted)) {
                info.fastOperands[info.numFastOperands++] =
                    FastOperand{static_cast<uint8_t>(at), t.bytes, t.isSigned, info.opBound[i],
                                i == info.localOperand};
            }
            // Skipped operands advance the offset too: an OPERAND_OFFSET4 followed by an
            // OPERAND_AUX4 records only the second, at offset 4.
            at += t.bytes;
        }
    }
    // A second pass over all 256 opcodes, so that those the first loop skipped or never reached
    // get a decode entry as well. It copies from the finished ops, so it has to come last.
    for (int op = 0; op < 256; ++op) {
        const OpInfo& info = set.ops[op];
        set.decode[op].length = static_cast<uint8_t>(info.length);
        set.decode[op].flags =
            static_cast<uint8_t>((info.checks == StaticCheck::kBeforePaths ? kDecodeEarly : 0) |
                                 (info.setsLoadedList ? kDecodeLoadedSet : 0) |
                                 (TakesDictLists(info) ? kDecodeDictPath : 0));
    }
    return set;
}

}  // namespace

const OpSet& RunningOps() {
    // Built on the first call, which reads Tcl's table; C++ makes concurrent first calls wait for
    // that one build. Later calls return the same object, so references to it stay valid until the
    // program exits.
    static const OpSet set = BuildOpSet();
    return set;
}

}  // namespace pendrax::verify
