// The states of the path following: what the verifier knows of the
// operand stack, the catch stack, the expansions and some locals at an
// instruction, as a depth and interned lists (verify/nodes.h).
#pragma once

#include <cstdint>

namespace pendrax::verify {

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
    // Followed in units that have dict with's instructions (Verifier::
    // tracksPrivate):
    kPrivate = 8,       // a list only stack slots and temporaries hold; extra is its
                        // identity: slots and temporaries with the same one may hold
                        // the same object, those with another never do
    kEmptyLiteral = 9,  // a literal whose text is empty: an empty list
};

// The state of execution at an instruction: operand stack depth, the catch
// stack (entries: depth, count, the catch range its beginCatch names), the
// expansion marks (entries: depth at their start, the number of catches
// active then, kOpenMark or kLeftMarks), the slots of kinds above
// (entries: position, kind, extra) from the top down, the locals holding a
// dict iterator (ascending), and the temporaries set on every path here
// (ascending).
struct State {
    int32_t depth;  // at most maxStackDepth, which is below 2^30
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
    // Temporaries that hold a value: stored, or assigned by a loop step;
    // among them the ForeachInfo loop temporaries that foreach_step4 reads
    // (value lists stored, loop counters foreach_start4 set). States that
    // differ in nothing else are joined: they keep the locals set in both
    // (see Visit).
    uint32_t ready;
    // The temporaries that hold a kPrivate list: entries (local, identity),
    // ascending by local. States that differ in nothing else are joined
    // where that loses no identity still held elsewhere (see Visit).
    uint32_t held;
    // Equal but for `ready` and `held`.
    bool operator==(const State& o) const {
        return depth == o.depth && catches == o.catches && marks == o.marks && slots == o.slots &&
               iterators == o.iterators && caughtCode == o.caughtCode && unwound == o.unwound &&
               caughtOptions == o.caughtOptions;
    }
};

// Kept to five words: the states of a large unit are many.
static_assert(sizeof(State) == 40, "a state is five words");

enum : uint32_t { kCaughtError = 1, kCaughtAny = 2 };

// Kinds of the entries of State::marks.
enum : uint32_t { kOpenMark = 0, kLeftMarks = 1 };

struct StoredState {
    State state;
    int32_t next;   // the next state kept for the same instruction, or -1
    int32_t index;  // of the instruction
    bool queued;    // on the work list
};

}  // namespace pendrax::verify
