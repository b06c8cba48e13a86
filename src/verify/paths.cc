// The path following: a work list of states, each kept once per
// instruction reached by a jump, a range or the entry. Each step applies
// one instruction to a state; the edges are the jumps, and the paths of
// errors, break and continue that Tcl's execution loop takes.

#include <algorithm>
#include <climits>
#include <vector>

#include "tcl/types.h"
#include "verify/verifier.h"

namespace pendrax::verify {

using tcl::InstKind;

namespace {

// Distinct states kept for one instruction before the unit is refused as
// too complex; Tcl's compiler produces one or two.
constexpr int kMaxStatesPerInstruction = 64;

// Stack slots of the kinds a state follows (expanded words, fresh lists,
// loop records...), and expansions open, before the unit is refused as too
// complex: the lists of a state are walked from the top, so that bounding
// them bounds the work of each instruction. Tcl's compiler keeps a few.
constexpr uint32_t kMaxListed = 256;

// ---------------------------------------------------------------------------
// The lists of a state.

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

// ---------------------------------------------------------------------------
// Lists only the stack and temporaries hold (kPrivate, State::held), which
// dict with's instructions need; followed only in units that have them.

// The identity of the list a slot holds when it gets another holder: its
// own, or a new one, made of the instruction's offset, for a fresh list
// that had one holder; 0 for anything else. A list the same instruction
// made on another turn of a loop may share it, which only ever takes two
// lists for one.
uint32_t PrivateIdentity(const Node* slot, const Instr& in) {
    if (!slot) return 0;
    if (slot->b == kPrivate) return slot->c;
    if (slot->b == kFreshList) return static_cast<uint32_t>(in.offset) + 1;
    return 0;
}

// The identity of the list the temporary holds, or 0.
uint32_t HeldBy(const Verifier& v, uint32_t held, uint32_t local) {
    for (; held && v.nodes[held].a <= local; held = v.nodes[held].parent) {
        if (v.nodes[held].a == local) return v.nodes[held].b;
    }
    return 0;
}

// The list with the temporary holding `id` (0: nothing followed). The
// lists are at most kMaxListed long, which bounds the recursion.
uint32_t WithHeld(Verifier& v, uint32_t held, uint32_t local, uint32_t id) {
    if (held && v.nodes[held].a < local) {
        const Node n = v.nodes[held];
        return v.nodes.Make(n.a, n.b, 0, WithHeld(v, n.parent, local, id));
    }
    uint32_t rest = held && v.nodes[held].a == local ? v.nodes[held].parent : held;
    return id ? v.nodes.Make(local, id, 0, rest) : rest;
}

uint32_t WithoutIdentity(Verifier& v, uint32_t held, uint32_t id) {
    if (!held) return 0;
    const Node n = v.nodes[held];
    uint32_t rest = WithoutIdentity(v, n.parent, id);
    if (n.b == id) return rest;
    return rest == n.parent ? held : v.nodes.Make(n.a, n.b, 0, rest);
}

// The list with identity `id` may now be held by something else: every
// slot and temporary holding it holds a plain object.
void Escape(Verifier& v, State& s, uint32_t id) {
    s.held = WithoutIdentity(v, s.held, id);
    v.scratch.clear();
    bool found = false;
    for (uint32_t n = s.slots; n; n = v.nodes[n].parent) {
        v.scratch.push_back(v.nodes[n]);
        found = found || (v.nodes[n].b == kPrivate && v.nodes[n].c == id);
    }
    if (!found) return;
    uint32_t list = 0;
    for (size_t i = v.scratch.size(); i-- > 0;) {
        const Node& e = v.scratch[i];
        if (e.b != kPrivate || e.c != id) list = v.nodes.Make(e.a, e.b, e.c, list);
    }
    s.slots = list;
}

// Every list held by a slot at `floor` or above escapes.
void EscapeFrom(Verifier& v, State& s, int64_t floor) {
    for (;;) {
        uint32_t id = 0;
        for (uint32_t n = s.slots; n && v.nodes[n].a >= floor; n = v.nodes[n].parent) {
            if (v.nodes[n].b == kPrivate) {
                id = v.nodes[n].c;
                break;
            }
        }
        if (!id) return;
        Escape(v, s, id);
    }
}

void PlainSlot(Verifier& v, State& s, int64_t pos);

// Kinds of slot whose facts hold only while the stack alone holds the
// object: a fresh list, a value list foreach_start unshared, its loop
// records. (A list only the stack and temporaries hold escapes instead.)
bool HeldByTheStack(uint32_t kind) {
    return kind == kFreshList || kind == kIterList || kind == kLoopCounter || kind == kLoopInfo;
}

// The slots at `floor` and above may be held by something else now: those
// of the kinds above are plain objects.
void ExposeOperands(Verifier& v, State& s, int64_t floor) {
    for (;;) {
        uint32_t n = s.slots;
        while (n && v.nodes[n].a >= floor && !HeldByTheStack(v.nodes[n].b)) {
            n = v.nodes[n].parent;
        }
        if (!n || v.nodes[n].a < floor) return;
        PlainSlot(v, s, v.nodes[n].a);
    }
}

// Whether an instruction that takes slots keeps no reference to a list
// among them: pop and dictExpand release theirs, and a store into a
// temporary leaves it where no name reaches it.
bool KeepsTakenPrivate(const Verifier& v, const Instr& in) {
    switch (Op(v, in).privateUse) {
    case tcl::PrivateUse::kDrops:
    case tcl::PrivateUse::kExpandsPath:
        return true;
    case tcl::PrivateUse::kStores:
        return v.temporary[in.operands[0]] != 0;
    default:
        return false;
    }
}

// States that differ only in the temporaries they hold lists in are joined
// into the entries both have, when no identity this drops is held by a slot
// or a kept entry (those would then hold a list that a plain temporary
// holds too). Returns the joined list, or kNoJoin.
constexpr uint32_t kNoJoin = UINT32_MAX;

uint32_t CommonHeld(Verifier& v, const State& a, const State& b) {
    std::vector<Node> both, dropped;
    uint32_t x = a.held, y = b.held;
    while (x || y) {
        const Node* nx = x ? &v.nodes[x] : nullptr;
        const Node* ny = y ? &v.nodes[y] : nullptr;
        if (nx && ny && nx->a == ny->a && nx->b == ny->b) {
            both.push_back(*nx);
            x = nx->parent;
            y = ny->parent;
        } else if (nx && (!ny || nx->a <= ny->a)) {
            dropped.push_back(*nx);
            x = nx->parent;
        } else {
            dropped.push_back(*ny);
            y = ny->parent;
        }
    }
    for (const Node& d : dropped) {
        for (const Node& k : both) {
            if (k.b == d.b) return kNoJoin;
        }
        for (uint32_t n = a.slots; n; n = v.nodes[n].parent) {
            if (v.nodes[n].b == kPrivate && v.nodes[n].c == d.b) return kNoJoin;
        }
    }
    uint32_t list = 0;
    for (size_t i = both.size(); i-- > 0;) list = v.nodes.Make(both[i].a, both[i].b, 0, list);
    return list;
}

// ---------------------------------------------------------------------------
// Keeping states, and the stack effects of an instruction.

uint32_t CommonLocals(Verifier& v, uint32_t a, uint32_t b);

// The path reaches instruction `index` in state s: keeps s there and puts
// it on the work list, unless a state equal to it is kept there already.
int Visit(Verifier& v, int32_t index, const State& s) {
    assert(index >= 0 && static_cast<size_t>(index) < v.instrs.size());
    assert(s.depth >= 0 && s.depth <= v.unit->maxStackDepth);
    int32_t count = 0;
    for (int32_t i = v.head[index]; i >= 0; i = v.stored[i].next, ++count) {
        StoredState& kept = v.stored[i];
        if (!(kept.state == s)) continue;
        if (kept.state.ready == s.ready && kept.state.held == s.held) return 0;
        // The same state but for the temporaries set, or those holding
        // lists: only those set on both paths are set here, and the paths
        // from here are followed again if that is fewer than before.
        uint32_t held = kept.state.held == s.held ? s.held : CommonHeld(v, kept.state, s);
        if (held == kNoJoin) continue;
        uint32_t both = CommonLocals(v, kept.state.ready, s.ready);
        if (both == kept.state.ready && held == kept.state.held) return 0;
        kept.state.ready = both;
        kept.state.held = held;
        if (!kept.queued) {
            kept.queued = true;
            v.work.push_back(i);
        }
        return 0;
    }
    if (count >= kMaxStatesPerInstruction) {
        Instr in = InstrAt(v, index);
        return Fail(v, &in, VerifyRule::kTooManyStates, "too many different stack states");
    }
    v.stored.push_back(StoredState{s, v.head[index], index, true});
    v.head[index] = static_cast<int32_t>(v.stored.size() - 1);
    v.work.push_back(v.head[index]);
    return 0;
}

int CatchEdge(Verifier& v, const Instr& in, const State& s, int32_t range, bool fromBreak,
              bool fromDone = false, int64_t operands = 0);

// Checks that the top `reach` slots exist and are no expanded words, and
// that popping `pops` of them stays above the innermost expansion and
// catch; then pops them. Slots read but not popped become plain objects:
// they may now be shared.
int Take(Verifier& v, const Instr& in, State& s, int64_t pops, int64_t reach) {
    if (reach > s.depth) return Fail(v, &in, VerifyRule::kStackUnderflow, "stack underflow");
    if ((s.slots | s.marks | s.catches) == 0) {
        s.depth -= pops;
        return 0;
    }
    int64_t floor = s.depth - reach;
    if (ExpandedWithin(v, s, floor))
        return Fail(v, &in, VerifyRule::kExpandedOperand, "expanded word used as an operand");
    if (v.tracksPrivate && !KeepsTakenPrivate(v, in)) EscapeFrom(v, s, floor);
    int64_t rest = s.depth - pops;
    if (s.marks) {
        uint32_t open = OpenMark(v, s.marks);
        if (open && rest < v.nodes[open].a)
            return Fail(v, &in, VerifyRule::kPopBelowExpansion, "stack popped below an expansion");
    }
    if (v.caught && s.catches && rest < s.depth && rest < CatchTop(v, s) &&
        !(Op(v, in).facts->flags & tcl::kNeverRaises)) {
        // An error after the pops finds the stack below the catch's depth.
        State t = s;
        t.depth = rest;
        t.slots = DropFrom(v, s.slots, rest);
        if (CatchEdge(v, in, t, v.errorRange[v.at[in.offset]], false, false, reach - pops))
            return 1;
    }
    s.slots = DropFrom(v, s.slots, floor);
    s.depth = rest;
    return 0;
}

int TooManyListed(Verifier& v, const Instr& in, const char* what) {
    return Fail(v, &in, VerifyRule::kTooManyListed, "more than %u %s", kMaxListed, what);
}

int Push(Verifier& v, const Instr& in, State& s, int64_t count, uint32_t kind = 0,
         uint32_t extra = 0) {
    if (s.depth + count > v.unit->maxStackDepth) {
        return Fail(v, &in, VerifyRule::kStackOverflow, "stack deeper than maxStackDepth %d",
                    static_cast<int>(v.unit->maxStackDepth));
    }
    if (kind) {
        for (int64_t i = 0; i < count; ++i) {
            s.slots = v.nodes.Make(static_cast<uint32_t>(s.depth + i), kind, extra, s.slots);
        }
        if (v.nodes[s.slots].length > kMaxListed)
            return TooManyListed(v, in, "stack slots of the kinds followed");
    }
    s.depth += count;
    return 0;
}

// ---------------------------------------------------------------------------
// Edges: the paths of errors, break and continue.

// An error, or a break or continue reaching a catch range: Tcl unwinds the
// stack to the innermost catch's depth and jumps to the range's catchOffset.
// An error also closes the expansions opened since that catch; a break does
// not: those opened inside the catch are left (LeaveMarks), and no other
// may have opened above its depth.
// An exception caught there leaves the completion code non-zero, except
// that of done, which keeps it; only a break or continue that Tcl hands
// straight to processCatch leaves TCL_BREAK or TCL_CONTINUE.
int CatchEdge(Verifier& v, const Instr& in, const State& s, int32_t range, bool fromBreak,
              bool fromDone, int64_t operands) {
    if (!s.catches) {
        if (fromBreak)
            return Fail(v, &in, VerifyRule::kBreakWithoutCatch,
                        "break or continue reaches a catch range with no catch active");
        return 0;
    }
    uint32_t catchDepth = CatchTop(v, s);
    State t = s;
    // An error may have shown what the instruction read to a script: a
    // command may have kept its words, the result may be one of them, the
    // error stack holds some instructions' operands. Those below the
    // catch's depth stay on the stack, no longer held by the stack alone.
    // A list only the stack holds is never taken across an error.
    if (!fromBreak) {
        if (v.tracksPrivate) EscapeFrom(v, t, 0);
        ExposeOperands(v, t, s.depth - operands);
    }
    // Tcl pops down to the catch's depth, never below where the stack is.
    t.depth = std::min<int64_t>(s.depth, catchDepth);
    t.slots = DropFrom(v, t.slots, t.depth);
    t.marks =
        fromBreak ? LeaveMarks(v, s.marks, CatchCount(v, s)) : DropFrom(v, s.marks, catchDepth);
    uint32_t open = OpenMark(v, t.marks);
    if (open && int64_t{v.nodes[open].a} > t.depth) {
        return Fail(v, &in, VerifyRule::kUnwindBelowExpansion,
                    "exception unwinds the stack below an expansion");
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

// ---------------------------------------------------------------------------
// Sets of locals.

// Sets of locals (State::iterators, State::ready): interned binary tries
// of v.setLevels levels over the local's index, so that adding, removing
// and finding one costs a node per level, and equal sets are one node. A
// trie node at level L holds the sets of level L - 1 for the indexes whose
// bit L - 1 is clear (a) and set (b); level 0 is the set holding its one
// index (kSetMember). The empty set is 0 at every level.
constexpr uint32_t kSetNode = 0x80000000u;  // tag of trie nodes: their c
constexpr uint32_t kSetMember = kSetNode;   // c of the level-0 member node

uint32_t SetNode(Verifier& v, uint32_t level, uint32_t clear, uint32_t set) {
    if (!clear && !set) return 0;
    return v.nodes.Make(clear, set, kSetNode | level, 0);
}

uint32_t WithLocalAt(Verifier& v, uint32_t set, uint32_t local, bool present, uint32_t level) {
    if (level == 0) return present ? v.nodes.Make(0, 0, kSetMember, 0) : 0;
    uint32_t clear = set ? v.nodes[set].a : 0, bit = set ? v.nodes[set].b : 0;
    if ((local >> (level - 1)) & 1) {
        bit = WithLocalAt(v, bit, local, present, level - 1);
    } else {
        clear = WithLocalAt(v, clear, local, present, level - 1);
    }
    return SetNode(v, level, clear, bit);
}

uint32_t WithLocal(Verifier& v, uint32_t set, uint32_t local, bool present) {
    assert(local < (uint64_t{1} << v.setLevels));
    return WithLocalAt(v, set, local, present, v.setLevels);
}

bool HasLocal(const Verifier& v, uint32_t set, uint32_t local) {
    for (uint32_t level = v.setLevels; set && level > 0; --level) {
        set = (local >> (level - 1)) & 1 ? v.nodes[set].b : v.nodes[set].a;
    }
    return set != 0;
}

// The locals in both sets.
uint32_t CommonLocalsAt(Verifier& v, uint32_t a, uint32_t b, uint32_t level) {
    if (a == b || !a || !b) return a == b ? a : 0;
    // Both hold locals and differ, so neither is a member node.
    uint32_t clear = CommonLocalsAt(v, v.nodes[a].a, v.nodes[b].a, level - 1);
    uint32_t set = CommonLocalsAt(v, v.nodes[a].b, v.nodes[b].b, level - 1);
    return SetNode(v, level, clear, set);
}

uint32_t CommonLocals(Verifier& v, uint32_t a, uint32_t b) {
    return CommonLocalsAt(v, a, b, v.setLevels);
}

// ---------------------------------------------------------------------------
// Loops and dict updates: the records they keep on the stack and in locals.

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
    const ForeachInfo* info = LoopInfo(v, in.operands[0]);
    int64_t lists = info->numLists;
    if (lists > s.depth) return Fail(v, &in, VerifyRule::kStackUnderflow, "stack underflow");
    int64_t floor = s.depth - lists;
    if (ExpandedWithin(v, s, floor))
        return Fail(v, &in, VerifyRule::kExpandedOperand, "expanded word used as an operand");
    if (v.tracksPrivate) EscapeFrom(v, s, floor);
    s.slots = DropFrom(v, s.slots, floor);
    for (int64_t pos = floor; pos < s.depth; ++pos) {
        s.slots = v.nodes.Make(static_cast<uint32_t>(pos), kIterList, 0, s.slots);
        if (v.nodes[s.slots].length > kMaxListed)
            return TooManyListed(v, in, "stack slots of the kinds followed");
    }
    if (Push(v, in, s, 1, kLoopCounter) ||
        Push(v, in, s, 1, kLoopInfo, static_cast<uint32_t>(in.operands[0]))) {
        return 1;
    }
    int64_t step = in.offset + in.length - int64_t{info->loopCtTemp};
    return Visit(v, v.at[step], s);
}

int StepForeachStep(Verifier& v, const Instr& in, const State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 1);
    if (item < 0)
        return Fail(v, &in, VerifyRule::kForeachRecords, "no foreach loop records on the stack");
    const ForeachInfo* info = LoopInfo(v, item);
    for (int64_t i = 0; i < info->numLists; ++i) {
        const Node* list = SlotAt(v, s, s.depth - 3 - i);
        if (!list || list->b != kIterList)
            return Fail(v, &in, VerifyRule::kForeachValueLists,
                        "no foreach value lists on the stack");
    }
    int64_t target = in.offset + int64_t{info->loopCtTemp};
    if (!IsStart(v, target)) {
        return Fail(v, &in, VerifyRule::kForeachLoopJump,
                    "loop jump %lld is not an instruction start", static_cast<long long>(target));
    }
    if (!v.anyTemporary) return Visit(v, v.at[target], s);
    // Another turn has assigned every loop variable, temporaries included.
    State body = s;
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        for (int j = 0; j < list->numVars; ++j) {
            auto local = static_cast<uint32_t>(list->varIndexes[j]);
            if (!v.temporary[local]) continue;
            body.ready = WithLocal(v, body.ready, local, true);
            if (v.tracksPrivate) body.held = WithHeld(v, body.held, local, 0);
        }
    }
    return Visit(v, v.at[target], body);
}

// The loop temporaries hold what step4 reads; it goes on to the body past
// the jumpFalse that follows it, or to that jump's target.
int StepForeachStep4(Verifier& v, const Instr& in, const State& s) {
    const ForeachInfo* info = LoopInfo(v, in.operands[0]);
    for (int i = 0; i < info->numLists; ++i) {
        uint32_t local = static_cast<uint32_t>(info->firstValueTemp + i);
        if (!HasLocal(v, s.ready, local)) {
            return Fail(v, &in, VerifyRule::kOldLoopValueList,
                        "value list in local variable %u not stored on every path", local);
        }
    }
    if (!HasLocal(v, s.ready, static_cast<uint32_t>(info->loopCtTemp))) {
        return Fail(v, &in, VerifyRule::kOldLoopCounter,
                    "loop counter in local variable %d not set by foreach_start4 on every path",
                    static_cast<int>(info->loopCtTemp));
    }
    int32_t jump = v.at[in.offset] + 1;
    Instr j = InstrAt(v, jump);
    return Visit(v, jump + 1, s) || Visit(v, v.at[j.offset + j.operands[0]], s);
}

int StepForeachEnd(Verifier& v, const Instr& in, State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 1);
    if (item < 0)
        return Fail(v, &in, VerifyRule::kForeachRecords, "no foreach loop records on the stack");
    int64_t slots = int64_t{LoopInfo(v, item)->numLists} + 2;
    return Take(v, in, s, slots, slots);
}

int StepLmapCollect(Verifier& v, const Instr& in, State& s) {
    int64_t item = LoopItemAt(v, s, s.depth - 2);
    if (item < 0)
        return Fail(v, &in, VerifyRule::kForeachRecords, "no foreach loop records on the stack");
    int64_t reach = int64_t{LoopInfo(v, item)->numLists} + 4;
    if (reach > s.depth) return Fail(v, &in, VerifyRule::kStackUnderflow, "stack underflow");
    const Node* collector = SlotAt(v, s, s.depth - reach);
    if (!collector || collector->b != kFreshList || ExpandedWithin(v, s, s.depth - reach)) {
        return Fail(v, &in, VerifyRule::kLmapCollector,
                    "no fresh collecting list below the loop records");
    }
    return Take(v, in, s, 1, 1);
}

int CheckKeyList(Verifier& v, const Instr& in, const State& s) {
    auto* info =
        static_cast<const DictUpdateInfo*>(v.unit->auxDataArrayPtr[in.operands[1]].clientData);
    const Node* keys = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
    if (!keys || keys->b != kFreshList || keys->c != static_cast<uint32_t>(info->length)) {
        return Fail(v, &in, VerifyRule::kDictUpdateKeys, "no list of %d keys on top of the stack",
                    static_cast<int>(info->length));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Moving slot entries.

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

// The slot at pos becomes one of the given kind (0: a plain object); the
// entries stay in position order.
void SetSlot(Verifier& v, State& s, int64_t pos, uint32_t kind, uint32_t extra) {
    v.scratch.clear();
    uint32_t list = s.slots;
    for (; list && v.nodes[list].a >= pos; list = v.nodes[list].parent) {
        if (v.nodes[list].a != pos) v.scratch.push_back(v.nodes[list]);
    }
    if (kind) list = v.nodes.Make(static_cast<uint32_t>(pos), kind, extra, list);
    for (size_t i = v.scratch.size(); i-- > 0;) {
        list = v.nodes.Make(v.scratch[i].a, v.scratch[i].b, v.scratch[i].c, list);
    }
    s.slots = list;
}

void PlainSlot(Verifier& v, State& s, int64_t pos) { SetSlot(v, s, pos, 0, 0); }

// The innermost mark is one an instruction may take for its expansion.
int NoOpenExpansion(Verifier& v, const Instr& in, const State& s) {
    if (!s.marks) return Fail(v, &in, VerifyRule::kNoExpansion, "no expansion open");
    if (v.nodes[s.marks].c == kLeftMarks)
        return Fail(v, &in, VerifyRule::kLeftExpansion,
                    "innermost expansion is one a break out of a catch left open");
    return 0;
}

// ---------------------------------------------------------------------------
// Temporaries: what an instruction may do with one (tcl::TemporaryUse), and
// the set of those stored on every path (State::ready).

// The temporary the instruction names, or -1.
int64_t TemporaryOperand(const Verifier& v, const OpInfo& op, const Instr& in) {
    if (op.localOperand < 0) return -1;
    int64_t local = in.operands[op.localOperand];
    return v.temporary[local] ? local : -1;
}

// Before the instruction runs: it is one that Tcl's compiler applies to a
// temporary, and one that reads it finds it stored on every path.
int CheckTemporaryUse(Verifier& v, const OpInfo& op, const Instr& in, const State& s,
                      int64_t local) {
    switch (op.temporaryUse) {
    case tcl::TemporaryUse::kNone:
        return Fail(v, &in, VerifyRule::kTemporaryUse, "local variable %lld is a temporary",
                    static_cast<long long>(local));
    case tcl::TemporaryUse::kReads:
        if (!HasLocal(v, s.ready, static_cast<uint32_t>(local))) {
            return Fail(v, &in, VerifyRule::kTemporaryRead,
                        "temporary local variable %lld read before a store on every path",
                        static_cast<long long>(local));
        }
        return 0;
    case tcl::TemporaryUse::kUnsets:
        if (in.operands[0] != 0) {
            return Fail(v, &in, VerifyRule::kTemporaryUnset,
                        "unset of temporary local variable %lld may complain",
                        static_cast<long long>(local));
        }
        return 0;
    default:
        return 0;
    }
}

// After it ran: what it stored or unset. Any other use than storeScalar and
// loadScalar (which StepPrivate follows) may change or keep the list only
// the stack and temporaries held.
void TrackTemporary(Verifier& v, const OpInfo& op, State& s, int64_t local) {
    if (op.temporaryUse == tcl::TemporaryUse::kStores) {
        s.ready = WithLocal(v, s.ready, static_cast<uint32_t>(local), true);
    } else if (op.temporaryUse == tcl::TemporaryUse::kUnsets) {
        s.ready = WithLocal(v, s.ready, static_cast<uint32_t>(local), false);
    }
    if (v.tracksPrivate && op.privateUse != tcl::PrivateUse::kStores &&
        op.privateUse != tcl::PrivateUse::kLoads) {
        uint32_t held = HeldBy(v, s.held, static_cast<uint32_t>(local));
        if (held) Escape(v, s, held);
    }
}

// ---------------------------------------------------------------------------
// What returnImm, syntax and yieldToInvoke hand to Tcl unchecked.

// A literal that reads as a dict. One of another type is read on a copy of
// its text, so that it keeps its type; one whose text only its type could
// make (a procedure literal) is none.
bool IsDictLiteral(Tcl_Obj* literal) {
    const Tcl_ObjType* type = literal->typePtr;
    if (type && type == tcl::running.dictType) return true;
    if (!literal->bytes && type && type != tcl::running.listType && type != tcl::running.intType &&
        type != tcl::running.doubleType) {
        return false;
    }
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    Tcl_Obj* copy = Tcl_NewStringObj(text, length);
    Tcl_Size size;
    bool dict = Tcl_DictObjSize(nullptr, copy, &size) == TCL_OK;
    Tcl_DecrRefCount(copy);
    return dict;
}

// Tcl's return processing reads the options on top as a dict, and keeps
// what it cannot read of them: they are a fresh list of even length (error
// and throw build one), or the literal that the instruction before pushed,
// on a path that came from it (return and syntax errors push one).
int CheckReturnOptions(Verifier& v, const Instr& in, const State& s) {
    const Node* top = SlotAt(v, s, s.depth - 1);
    if (top && top->b == kFreshList && top->c % 2 == 0) return 0;
    int32_t index = v.at[in.offset];
    if (index > v.runStart) {
        Instr push = InstrAt(v, index - 1);
        if ((push.opcode == v.ops->named.push1 || push.opcode == v.ops->named.push4) &&
            IsDictLiteral(v.unit->objArrayPtr[push.operands[0]])) {
            return 0;
        }
    }
    return Fail(v, &in, VerifyRule::kReturnOptions,
                "return options are neither a literal dict nor a fresh list of even length");
}

// yieldToInvoke hands the list on top to the caller as a tailcall, whose
// first two words (namespace and command) Tcl reads without looking: it is
// the list Tcl's compiler builds of them and the arguments.
int CheckYieldTarget(Verifier& v, const Instr& in, const State& s) {
    const Node* top = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
    if (!top || top->b != kFreshList || top->c < 2) {
        return Fail(v, &in, VerifyRule::kYieldTarget,
                    "no fresh list of a namespace and a command on top of the stack");
    }
    return 0;
}

// lappendList and its forms take the list's elements before they look up
// the variable by its names, which may free them: the list is the fresh
// one a list instruction built, never a name (tcl::kFreshListAppends).
int CheckAppendedList(Verifier& v, const Instr& in, const State& s) {
    const Node* top = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
    if (!top || top->b != kFreshList) {
        return Fail(v, &in, VerifyRule::kAppendedList, "no fresh list on top of the stack");
    }
    return 0;
}

// dict with's instructions: dictExpand (dict, path), dictRecombineImm
// (path, keys) and dictRecombineStk (name, path, keys) take a path and a
// key list that only the stack and temporaries hold, or the empty
// literal; the path is not the dict, nor the name, that they convert.
bool TakenList(const Node* slot) {
    return slot && (slot->b == kFreshList || slot->b == kPrivate || slot->b == kEmptyLiteral);
}

int CheckDictLists(Verifier& v, const Instr& in, const OpInfo& op, const State& s) {
    int64_t reach = op.facts->reach;
    // Take reports a stack too short or an expanded word.
    if (reach > s.depth || ExpandedWithin(v, s, s.depth - reach)) return 0;
    bool expand = op.privateUse == tcl::PrivateUse::kExpandsPath;
    int64_t path = expand ? s.depth - 1 : s.depth - 2;
    const Node* list = SlotAt(v, s, path);
    if (!TakenList(list)) {
        return Fail(v, &in, VerifyRule::kDictPathList,
                    "dict path is neither a fresh list nor the empty literal");
    }
    if (!expand && !TakenList(SlotAt(v, s, s.depth - 1))) {
        return Fail(v, &in, VerifyRule::kDictPathList,
                    "dict keys are neither dictExpand's key list nor a fresh list");
    }
    // dictExpand converts the dict under the path; dictRecombineStk looks
    // its variable up by the name under both.
    int64_t other = expand ? path - 1 : reach == 3 ? s.depth - 3 : -1;
    const Node* converted = other >= 0 ? SlotAt(v, s, other) : nullptr;
    if (list->b == kPrivate && converted && converted->b == kPrivate && converted->c == list->c) {
        return Fail(v, &in, VerifyRule::kDictPathList, "dict path may be the same object as the %s",
                    expand ? "dict" : "variable name");
    }
    return 0;
}

// over and dup: push a copy of the slot `reach` from the top. A list only
// the stack holds gets another holder, with the same identity; anything
// else copied is a plain object in both.
int CopySlot(Verifier& v, const Instr& in, State& s, int64_t reach) {
    if (reach > s.depth) return Fail(v, &in, VerifyRule::kStackUnderflow, "stack underflow");
    int64_t pos = s.depth - reach;
    if (ExpandedWithin(v, s, pos))
        return Fail(v, &in, VerifyRule::kExpandedOperand, "expanded word used as an operand");
    uint32_t id = v.tracksPrivate ? PrivateIdentity(SlotAt(v, s, pos), in) : 0;
    uint32_t kind = id ? uint32_t{kPrivate} : 0;
    SetSlot(v, s, pos, kind, id);
    return Push(v, in, s, 1, kind, id);
}

bool IsEmptyLiteral(const Verifier& v, int64_t index) {
    const Tcl_Obj* literal = v.unit->objArrayPtr[index];
    return literal->bytes && literal->length == 0;
}

// The steps of a unit that follows lists only the stack holds, for the
// instructions that move them without letting anything else hold them.
// Returns -1 when the general step applies.
int StepPrivate(Verifier& v, const Instr& in, const OpInfo& op, State& s) {
    const tcl::InstructionFacts& f = *op.facts;
    switch (op.privateUse) {
    case tcl::PrivateUse::kCopies:
        return CopySlot(v, in, s, f.reach);
    case tcl::PrivateUse::kStores: {
        auto local = static_cast<uint32_t>(in.operands[0]);
        if (!v.temporary[local]) return -1;
        uint32_t id = s.depth > 0 ? PrivateIdentity(SlotAt(v, s, s.depth - 1), in) : 0;
        if (Take(v, in, s, f.pops, f.reach)) return 1;
        s.held = WithHeld(v, s.held, local, id);
        if (v.nodes[s.held].length > kMaxListed)
            return TooManyListed(v, in, "temporaries holding lists");
        return id ? Push(v, in, s, 1, kPrivate, id) : Push(v, in, s, 1);
    }
    case tcl::PrivateUse::kLoads: {
        auto local = static_cast<uint32_t>(in.operands[0]);
        if (!v.temporary[local]) return -1;
        uint32_t id = HeldBy(v, s.held, local);
        return id ? Push(v, in, s, 1, kPrivate, id) : Push(v, in, s, 1);
    }
    case tcl::PrivateUse::kExpandsPath:
        if (CheckDictLists(v, in, op, s) || Take(v, in, s, f.pops, f.reach)) return 1;
        // The key list it pushes is a new one, which nothing else holds.
        return Push(v, in, s, 1, kPrivate, static_cast<uint32_t>(in.offset) + 1);
    case tcl::PrivateUse::kRecombines:
        // They release both lists when done: the general step lets them go.
        return CheckDictLists(v, in, op, s) ? 1 : -1;
    case tcl::PrivateUse::kPushesLiteral:
        return IsEmptyLiteral(v, in.operands[0]) ? Push(v, in, s, 1, kEmptyLiteral) : -1;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Steps: one instruction applied to a state, and the paths from one.

// Applies one instruction; `falls` tells whether it continues with the next.
int Step(Verifier& v, const Instr& in, State& s, bool* falls) {
    const OpInfo& op = Op(v, in);
    const tcl::InstructionFacts& f = *op.facts;
    *falls = true;
    switch (f.kind) {
    case InstKind::kSimple:
        if (v.tracksPrivate && op.privateUse != tcl::PrivateUse::kTakes) {
            int stepped = StepPrivate(v, in, op, s);
            if (stepped >= 0) return stepped;
        }
        if (op.appendsFreshList && CheckAppendedList(v, in, s)) return 1;
        if (Take(v, in, s, f.pops, f.reach)) return 1;
        if ((f.flags & tcl::kMayBreak) && BreakEdges(v, in, s)) return 1;
        if (in.opcode == v.ops->named.pushReturnCode && s.caughtCode) {
            return Push(v, in, s, 1, kReturnCode, static_cast<uint32_t>(s.caughtOptions));
        }
        if (in.opcode == v.ops->named.pushReturnOpts && s.caughtCode) {
            s.caughtOptions = static_cast<int32_t>(s.depth) + 1;
            return Push(v, in, s, 1, kCaughtOptions, s.caughtCode);
        }
        return Push(v, in, s, op.pushes);
    case InstKind::kUnsetScalar:
        if (v.iteratorLocal[in.operands[1]])
            s.iterators = WithLocal(v, s.iterators, static_cast<uint32_t>(in.operands[1]), false);
        return 0;
    case InstKind::kJump:
        *falls = false;
        return Visit(v, v.at[in.offset + in.operands[0]], s);
    case InstKind::kCondJump:
        return Take(v, in, s, 1, 1) || Visit(v, v.at[in.offset + in.operands[0]], s);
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
    case InstKind::kOver:
        return CopySlot(v, in, s, in.operands[0] + 1);
    case InstKind::kReverse:
        if (in.operands[0] > s.depth)
            return Fail(v, &in, VerifyRule::kStackUnderflow, "stack underflow");
        if (ExpandedWithin(v, s, s.depth - in.operands[0]))
            return Fail(v, &in, VerifyRule::kExpandedOperand, "expanded word used as an operand");
        ReverseSlots(v, s, in.operands[0]);
        return 0;
    case InstKind::kCount:
    case InstKind::kList:
        if (Take(v, in, s, in.operands[0], in.operands[0])) return 1;
        if ((f.flags & tcl::kMayBreak) && BreakEdges(v, in, s)) return 1;
        if (f.kind == InstKind::kList)
            return Push(v, in, s, 1, kFreshList, static_cast<uint32_t>(in.operands[0]));
        return Push(v, in, s, 1);
    case InstKind::kCountAndOne:
        return Take(v, in, s, in.operands[0] + 1, in.operands[0] + 1) || Push(v, in, s, 1);
    case InstKind::kCountAndTwo:
        return Take(v, in, s, in.operands[0] + 2, in.operands[0] + 2) || Push(v, in, s, 1);
    case InstKind::kListReplace:
        return Take(v, in, s, in.operands[0], in.operands[0]) || Push(v, in, s, 1);
    case InstKind::kInvokeReplace:
        return Take(v, in, s, in.operands[0] + 1, in.operands[0] + 1) || BreakEdges(v, in, s) ||
               Push(v, in, s, 1);
    case InstKind::kCallBuiltin: {
        int args = tcl::kBuiltinFuncArgs[in.operands[0]];
        if (Take(v, in, s, args, args)) return 1;
        if (s.depth + args + 1 > v.unit->maxStackDepth) {
            return Fail(v, &in, VerifyRule::kStackOverflow, "stack deeper than maxStackDepth %d",
                        static_cast<int>(v.unit->maxStackDepth));
        }
        return BreakEdges(v, in, s) || Push(v, in, s, 1);
    }
    case InstKind::kTailcall: {
        *falls = false;
        State t = s;
        return Take(v, in, t, 0, in.operands[0]);
    }
    case InstKind::kExpandStart:
        s.marks =
            v.nodes.Make(static_cast<uint32_t>(s.depth), CatchCount(v, s), kOpenMark, s.marks);
        if (v.nodes[s.marks].length > kMaxListed) return TooManyListed(v, in, "open expansions");
        return 0;
    case InstKind::kExpandStkTop:
        if (NoOpenExpansion(v, in, s)) return 1;
        return Take(v, in, s, 1, 1) || Push(v, in, s, 1, kExpanded);
    case InstKind::kInvokeExpanded:
    case InstKind::kExpandDrop: {
        if (NoOpenExpansion(v, in, s)) return 1;
        uint32_t mark = MarkTop(v, s);
        if (int64_t{mark} > s.depth)
            return Fail(v, &in, VerifyRule::kStackBelowExpansion, "stack below its expansion");
        if (v.tracksPrivate) EscapeFrom(v, s, mark);
        s.slots = DropFrom(v, s.slots, mark);
        s.depth = mark;
        s.marks = v.nodes[s.marks].parent;
        if (f.kind == InstKind::kExpandDrop) return 0;
        return BreakEdges(v, in, s) || Push(v, in, s, 1);
    }
    case InstKind::kBeginCatch: {
        uint32_t count = CatchCount(v, s) + 1;
        if (count > static_cast<uint32_t>(v.unit->maxExceptDepth)) {
            return Fail(v, &in, VerifyRule::kCatchOverflow,
                        "catches nested deeper than maxExceptDepth %d",
                        static_cast<int>(v.unit->maxExceptDepth));
        }
        s.catches = v.nodes.Make(static_cast<uint32_t>(s.depth), count,
                                 static_cast<uint32_t>(in.operands[0]), s.catches);
        return 0;
    }
    case InstKind::kEndCatch:
        if (!s.catches) return Fail(v, &in, VerifyRule::kCatchUnderflow, "no catch active");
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
        int64_t code = in.operands[0], level = in.operands[1];
        if (s.depth >= 2 && CheckReturnOptions(v, in, s)) return 1;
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
        s.ready = WithLocal(v, s.ready,
                            static_cast<uint32_t>(LoopInfo(v, in.operands[0])->loopCtTemp), true);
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
        uint32_t local = static_cast<uint32_t>(in.operands[0]);
        if (HasLocal(v, s.iterators, local))
            return Fail(v, &in, VerifyRule::kDictIterationRunning,
                        "dict iteration already running in local variable %u", local);
        if (Take(v, in, s, 1, 1) || Push(v, in, s, 3)) return 1;
        s.iterators = WithLocal(v, s.iterators, local, true);
        return 0;
    }
    case InstKind::kDictNext: {
        uint32_t local = static_cast<uint32_t>(in.operands[0]);
        if (!HasLocal(v, s.iterators, local))
            return Fail(v, &in, VerifyRule::kDictIterationMissing,
                        "no dict iteration running in local variable %u", local);
        return Push(v, in, s, 3);
    }
    case InstKind::kDictDone:
        s.iterators = WithLocal(v, s.iterators, static_cast<uint32_t>(in.operands[0]), false);
        return 0;
    case InstKind::kDictUpdateStart:
        return CheckKeyList(v, in, s);
    case InstKind::kDictUpdateEnd:
        return CheckKeyList(v, in, s) || Take(v, in, s, 1, 1);
    case InstKind::kYieldToInvoke:
        return CheckYieldTarget(v, in, s) || Take(v, in, s, 1, 1) || BreakEdges(v, in, s) ||
               Push(v, in, s, 1);
    case InstKind::kReturnCodeBranch: {
        // Tcl panics unless the top is a non-zero integer: the code that
        // pushReturnCode pushed in a handler.
        const Node* code = s.depth > 0 ? SlotAt(v, s, s.depth - 1) : nullptr;
        if (!code || code->b != kReturnCode)
            return Fail(v, &in, VerifyRule::kCaughtReturnCode,
                        "no caught return code on top of the stack");
        int64_t optionsPos = int64_t{code->c} - 1;
        if (Take(v, in, s, 1, 1)) return 1;
        *falls = false;
        // The options pushed with the same completion code say break or
        // continue only where the code does (5 and 7 bytes on).
        const Node* options = optionsPos >= 0 ? SlotAt(v, s, optionsPos) : nullptr;
        State other = s;
        if (options && options->b == kCaughtOptions) {
            SetSlot(v, other, optionsPos, kCaughtOptions, kCaughtError);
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

// The slots on top that an instruction reads, which an error it raises may
// show to a script; at most the stack's depth.
int64_t OperandReach(const Verifier& v, const Instr& in, const State& s) {
    const tcl::InstructionFacts& f = *Op(v, in).facts;
    int64_t n = 0, count = in.operands[0], item = -1;
    switch (f.kind) {
    case InstKind::kSimple:
        n = f.reach;
        break;
    case InstKind::kCondJump:
    case InstKind::kJumpTable:
    case InstKind::kExpandStkTop:
    case InstKind::kDone:
    case InstKind::kDictFirst:
    case InstKind::kDictUpdateStart:
    case InstKind::kDictUpdateEnd:
    case InstKind::kReturnCodeBranch:
    case InstKind::kYieldToInvoke:
        n = 1;
        break;
    case InstKind::kReturnImm:
    case InstKind::kReturnStk:
        n = 2;
        break;
    case InstKind::kOver:
    case InstKind::kCountAndOne:
    case InstKind::kInvokeReplace:
        n = count + 1;
        break;
    case InstKind::kCountAndTwo:
        n = count + 2;
        break;
    case InstKind::kReverse:
    case InstKind::kCount:
    case InstKind::kList:
    case InstKind::kListReplace:
    case InstKind::kTailcall:
        n = count;
        break;
    case InstKind::kCallBuiltin:
        n = tcl::kBuiltinFuncArgs[count];
        break;
    case InstKind::kInvokeExpanded:
    case InstKind::kExpandDrop:
        n = s.marks ? s.depth - MarkTop(v, s) : 0;
        break;
    case InstKind::kForeachStart:
        n = LoopInfo(v, count)->numLists;
        break;
    case InstKind::kForeachStep:
    case InstKind::kForeachEnd:
        item = LoopItemAt(v, s, s.depth - 1);
        n = item < 0 ? 0 : int64_t{LoopInfo(v, item)->numLists} + 2;
        break;
    case InstKind::kLmapCollect:
        item = LoopItemAt(v, s, s.depth - 2);
        n = item < 0 ? 0 : int64_t{LoopInfo(v, item)->numLists} + 4;
        break;
    default:
        break;
    }
    return std::max<int64_t>(0, std::min<int64_t>(n, s.depth));
}

// An operand of a fast instruction, as tcl::ReadOperand reads it.
inline int64_t ReadFastOperand(const unsigned char* p, const FastOperand& o) {
    if (o.bytes == 1) return o.isSigned ? int64_t{static_cast<signed char>(p[0])} : int64_t{p[0]};
    uint32_t x = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return o.isSigned ? int64_t{static_cast<int32_t>(x)} : int64_t{x};
}

// The step of a plain instruction (OpInfo::fast) in the common case: no
// slot of a kind followed among its operands, nothing popped below an
// expansion, no catch to take its errors and no range to take its break or
// continue, operands in range and no temporary among them. Returns false,
// with nothing changed, when the general step must make it.
inline bool FastStep(const Verifier& v, const OpInfo& op, const unsigned char* operands,
                     int32_t index, State& s) {
    int64_t pops = op.pops, reach = op.reach;
    for (int i = 0; i < op.numFastOperands; ++i) {
        const FastOperand& o = op.fastOperands[i];
        int64_t x = ReadFastOperand(operands + o.at, o);
        if (x >= v.bound[o.bound]) return false;
        if (o.local && v.anyTemporary && v.temporary[x]) return false;
        if (i == 0 && op.counted) {
            if (x < op.minCount) return false;
            pops = reach = x;
        }
    }
    if (reach > s.depth) return false;
    if (v.tracksPrivate && op.privateUse == tcl::PrivateUse::kPushesLiteral &&
        IsEmptyLiteral(v, ReadFastOperand(operands, op.fastOperands[0]))) {
        return false;
    }
    int64_t rest = s.depth - pops;
    // Straight code keeps no lists and has no ranges: one test for all.
    if ((s.slots | s.marks | s.catches) != 0 || v.hasRanges) {
        if (s.slots && v.nodes[s.slots].a >= s.depth - reach) return false;
        if (s.marks && (v.nodes[s.marks].c != kOpenMark || rest < v.nodes[s.marks].a)) return false;
        if (s.catches && v.hasRanges && v.errorRange[index] >= 0) return false;
        if ((op.flags & tcl::kMayBreak) && v.hasRanges &&
            (v.breakRange[index] >= 0 || v.continueRange[index] >= 0)) {
            return false;
        }
    }
    int64_t depth = rest + op.pushes;
    if (depth > v.unit->maxStackDepth) return false;
    s.depth = depth;
    if (!(op.flags & tcl::kKeepsResult)) {
        s.caughtCode = 0;
        s.caughtOptions = 0;
    }
    return true;
}

// The step of a jump (OpInfo::jumps) in the common case: no catch to take
// an error there and, for a conditional one, a plain object on top that it
// pops above any expansion. The state goes to the target as it is, and on
// to the next instruction with the completion code reset. Returns -1, with
// nothing changed, when the general step must make it; else 0, or 1 when
// the target refuses the state.
int FastJump(Verifier& v, const OpInfo& op, const unsigned char* p, int32_t index, State& s) {
    if (s.catches && v.hasRanges && v.errorRange[index] >= 0) return -1;
    if (op.conditional) {
        int64_t rest = s.depth - 1;
        if (rest < 0) return -1;
        if (s.slots && v.nodes[s.slots].a >= rest) return -1;
        if (s.marks && (v.nodes[s.marks].c != kOpenMark || rest < v.nodes[s.marks].a)) return -1;
        s.depth = rest;
    }
    v.unwound = s.unwound;
    int64_t target = (p - v.unit->codeStart) + tcl::ReadOperand(p + 1, op.opTypes[0]);
    if (Visit(v, v.at[target], s)) return 1;
    if (!(op.flags & tcl::kKeepsResult)) {
        s.caughtCode = 0;
        s.caughtOptions = 0;
    }
    return 0;
}

// The general step of the instruction `index`: its checks, the paths of
// its errors, its effect. Sets *falls when it goes on to the next one.
int FullStep(Verifier& v, int32_t index, State& s, bool* falls) {
    Instr in = InstrAt(v, index);
    const OpInfo& op = Op(v, in);
    const tcl::InstructionFacts& f = *op.facts;
    if (op.checks != StaticCheck::kBeforePaths && CheckOperands(v, in)) return 1;
    v.unwound = s.unwound;
    v.caught = !v.errorRange.empty() && v.errorRange[index] >= 0;
    // Errors: those the instruction raises, and those of the checks Tcl
    // makes between instructions (an interp cancel, an async handler),
    // except in the window between a catch's target and its endCatch,
    // outside the catch's own range: Tcl's own handlers are not safe
    // against an asynchronous error there.
    if (v.caught && s.catches &&
        (!(f.flags & tcl::kNeverRaises) || Covers(v, v.nodes[s.catches].c, in.offset)) &&
        CatchEdge(v, in, s, v.errorRange[index], false, f.kind == InstKind::kDone,
                  OperandReach(v, in, s))) {
        return 1;
    }
    int64_t temporary = v.anyTemporary ? TemporaryOperand(v, op, in) : -1;
    if (temporary >= 0 && CheckTemporaryUse(v, op, in, s, temporary)) return 1;
    if (Step(v, in, s, falls)) return 1;
    if (temporary >= 0) TrackTemporary(v, op, s, temporary);
    if (!(f.flags & tcl::kKeepsResult)) {
        s.caughtCode = 0;
        s.caughtOptions = 0;
    }
    if (*falls && static_cast<size_t>(index) + 1 >= v.instrs.size()) {
        return Fail(v, &in, VerifyRule::kRunsOffEnd, "execution runs off the end of the code");
    }
    return 0;
}

// Follows the instructions from `index` until a path ends or reaches an
// instruction whose states are kept.
int Run(Verifier& v, int32_t index, State s) {
    v.runStart = index;
    const unsigned char* code = v.unit->codeStart;
    const int32_t* instrs = v.instrs.data();
    const uint8_t* join = v.join.data();
    const OpInfo* ops = v.ops->ops;
    auto last = static_cast<int32_t>(v.instrs.size()) - 1;
    for (;;) {
        if (CountStep(v)) return 1;
        const unsigned char* p = code + instrs[index];
        const OpInfo& op = ops[*p];
        bool stepped = false;
        if (index != last) {
            if (op.fast) {
                stepped = FastStep(v, op, p + 1, index, s);
            } else if (op.jumps) {
                int jumped = FastJump(v, op, p, index, s);
                if (jumped > 0) return 1;
                if (jumped == 0 && !op.conditional) return 0;
                stepped = jumped == 0;
            }
        }
        if (!stepped) {
            bool falls;
            if (FullStep(v, index, s, &falls)) return 1;
            if (!falls) return 0;
        }
        ++index;
        if (join[index]) return Visit(v, index, s);
    }
}

}  // namespace

int FollowPaths(Verifier& v) {
    assert(v.phase == Phase::kChecked && v.join.size() == v.instrs.size());
    v.phase = Phase::kFollowing;
    v.hasRanges = !v.errorRange.empty();
    Fill(&v.head, v.instrs.size(), 0xFF);
    if (Visit(v, 0, State{0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) return 1;
    while (!v.work.empty()) {
        StoredState& next = v.stored[v.work.back()];
        v.work.pop_back();
        next.queued = false;
        if (Run(v, next.index, next.state)) return 1;
    }
    return 0;
}

}  // namespace pendrax::verify
