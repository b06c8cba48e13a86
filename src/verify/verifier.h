// The verifier's own parts, shared by its phases: the static checks
// (verify/checks.cc), which decode the code and check every operand and
// record that does not depend on the path, and the path following
// (verify/paths.cc), which follows the states of execution through the
// code. verify/verify.cc runs them in order.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "tcl/types.h"
#include "verify/nodes.h"
#include "verify/opset.h"
#include "verify/state.h"
#include "verify/verify.h"

namespace pendrax::verify {

// An instruction as the checks see it, decoded from the code when needed.
using Instr = tcl::Instruction;

// The targets of a jumpTable instruction, in Verifier::tableTargets.
struct TableTargets {
    int32_t index;  // of the instruction
    int32_t first;
    int32_t count;
};

// A local that is a loop temporary of a ForeachInfo item that
// foreach_start4/foreach_step4 use.
struct LoopTemp {
    int32_t item;  // -1: none
    bool counter;  // its loopCtTemp, else one of its value lists
};

// The phases of a check, in order; each relies on what the earlier ones
// built.
enum class Phase : uint8_t {
    kStart,
    kDecoded,    // instrs and at describe the code
    kChecked,    // every static check passed: join, ranges and loop temporaries are set
    kFollowing,  // the paths are being followed
};

// An allocator that leaves the elements a resize adds uninitialised, for
// arrays whose every element is written before it is read.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Everything one check of a unit builds, kept from unit to unit so that
// its arrays are allocated once.
struct Verifier {
    VerifyFinding* finding;
    const ByteCode* unit;
    const Proc* proc;
    const OpSet* ops = nullptr;  // the running instruction set, looked up at the first check
    Tcl_Interp* limits;          // whose limits stop the check, or null
    int numLocals;
    uint32_t setLevels;  // levels of the tries of locals: 2^setLevels >= numLocals
    Phase phase = Phase::kStart;

    // Built by the static checks.
    // Offset of each instruction; Decode writes them through data().
    std::vector<int32_t, UninitializedAllocator<int32_t>> instrs;
    std::vector<int32_t> at;  // instruction index starting at each offset, or -1
    std::vector<int32_t> tableTargets;
    std::vector<TableTargets> tables;     // by instruction index
    std::vector<int32_t> early;           // instructions checked before the paths are followed
    std::vector<int32_t> loadedListSets;  // lsetList and lsetFlat instructions (OpInfo)
    std::vector<uint8_t> join;            // instructions reached by more than fall-through
    std::vector<int32_t> errorRange, breakRange, continueRange;
    bool hasRanges = false;  // the unit has exception ranges: the arrays above are filled
    std::vector<uint8_t> iteratorLocal;
    std::vector<uint8_t> temporary;  // by local: flagged VAR_TEMPORARY
    bool anyTemporary = false;
    std::vector<int32_t> oldLoops;    // ForeachInfo items named by foreach_start4/step4
    std::vector<LoopTemp> loopTemps;  // by local; empty when oldLoops is
    // The unit has dict with's instructions: the path following keeps the
    // lists only the stack and temporaries hold (kPrivate, State::held) and
    // the empty literals pushed. Other units follow neither.
    bool tracksPrivate = false;

    // Built by the path following.
    NodePool nodes;
    std::vector<int32_t> head;  // the last state kept for each instruction, or -1
    std::vector<StoredState> stored;
    std::vector<int32_t> work;  // stored states to follow
    std::vector<Node> scratch;
    int64_t bound[kBounds];  // operand bounds of the unit, by kBound...
    bool caught = false;     // the instruction being followed lies in a catch range
    int32_t unwound = 0;     // State::unwound of the path being followed
    int32_t runStart = 0;    // the instruction the path being followed was taken up at
    int32_t untilLimits = kLimitInterval;  // instructions to follow before the limits are checked
    bool limited = false;                  // a limit stopped the check

    void Reset() {
        phase = Phase::kStart;
        instrs.clear();
        tableTargets.clear();
        tables.clear();
        early.clear();
        loadedListSets.clear();
        oldLoops.clear();
        loopTemps.clear();
        tracksPrivate = false;
        errorRange.clear();
        breakRange.clear();
        continueRange.clear();
        nodes.Reset();
        stored.clear();
        work.clear();
        caught = false;
        unwound = 0;
        untilLimits = kLimitInterval;
        limited = false;
    }

    // After a check: what a large unit needed is released, so that the
    // thread keeps no more than kKeptBytes of storage. Units of Tcl's
    // compiler need far less; releasing it after each of them would cost
    // its allocation again, and the page faults, for the next.
    static constexpr size_t kKeptBytes = size_t{8} << 20;
    void ReleaseLarge() {
        size_t bytes = Bytes(instrs, at, tableTargets, early, loadedListSets, errorRange,
                             breakRange, continueRange, head, work, join, iteratorLocal, temporary,
                             tables, oldLoops, loopTemps, stored, scratch) +
                       nodes.Bytes();
        if (bytes <= kKeptBytes) return;
        Free(&instrs, &at, &tableTargets, &early, &loadedListSets, &errorRange, &breakRange,
             &continueRange, &head, &work, &join, &iteratorLocal, &temporary, &tables, &oldLoops,
             &loopTemps, &stored, &scratch);
        nodes.Reset(true);
    }

  private:
    template <typename... Arrays>
    static size_t Bytes(const Arrays&... arrays) {
        return ((arrays.capacity() * sizeof(arrays[0])) + ...);
    }
    template <typename... Arrays>
    static void Free(Arrays*... arrays) {
        (std::remove_reference_t<decltype(*arrays)>().swap(*arrays), ...);
    }
};

inline const OpInfo& Op(const Verifier& v, const Instr& in) { return v.ops->ops[in.opcode]; }

// Sizes an array of plain integers and sets every byte of it.
template <typename T>
void Fill(std::vector<T>* array, size_t count, int byte) {
    array->resize(count);
    if (count) std::memset(array->data(), byte, count * sizeof(T));
}

// The instruction with the given index, its operands decoded.
inline Instr InstrAt(const Verifier& v, int32_t index) {
    assert(v.phase >= Phase::kDecoded);
    assert(index >= 0 && static_cast<size_t>(index) < v.instrs.size());
    Instr in;
    tcl::Decoded decoded =
        tcl::DecodeInstruction(v.unit->codeStart, v.unit->numCodeBytes, v.instrs[index], &in);
    assert(decoded == tcl::Decoded::kOk);
    static_cast<void>(decoded);
    return in;
}

inline uint8_t OpcodeAt(const Verifier& v, int32_t index) {
    assert(index >= 0 && static_cast<size_t>(index) < v.instrs.size());
    return v.unit->codeStart[v.instrs[index]];
}

// Whether an offset is the start of an instruction.
inline bool IsStart(const Verifier& v, int64_t offset) {
    return offset >= 0 && offset < v.unit->numCodeBytes && v.at[offset] >= 0;
}

// Records the finding: the rule broken, what is wrong (a printf format and
// its values), at the instruction `in` (null when the fault is in no
// instruction), and the break or continue of the path being followed.
// Returns 1.
int Fail(Verifier& v, const Instr* in, VerifyRule rule, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// The static checks, in the order they run. Each returns 0, or 1 with the
// finding recorded.
int CheckHeader(Verifier& v);
int Decode(Verifier& v);
int CheckInstructions(Verifier& v);
int CheckTemporaries(Verifier& v);
int CheckAuxItems(Verifier& v);
int CheckIteratorLocals(Verifier& v);
int CheckLoopTemps(Verifier& v);
int CheckRanges(Verifier& v);
int CheckCommandStarts(Verifier& v);
int CheckLoadedLists(Verifier& v);

// The checks of one instruction that do not depend on the path: those of
// CheckInstructions, made for other instructions when a path reaches them.
int CheckOperands(Verifier& v, const Instr& in);

// Follows every path from the entry.
int FollowPaths(Verifier& v);

// Counts one instruction followed; every kLimitInterval of them, checks the
// limits of v.limits. Returns 1, with v.limited set, when one is exceeded.
inline int CountStep(Verifier& v) {
    if (--v.untilLimits > 0) return 0;
    v.untilLimits = kLimitInterval;
    if (!v.limits || tcl::CheckLimits(v.limits) == TCL_OK) return 0;
    v.limited = true;
    return 1;
}

}  // namespace pendrax::verify
