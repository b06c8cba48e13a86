// The verifier's entry: the phases in order, and the finding's message.
// verify/verify.h lists the rules.

#include "verify/verify.h"

#include <cstdarg>
#include <cstdio>

#include "verify/verifier.h"

namespace pendrax {

namespace verify {

int Fail(Verifier& v, const Instr* in, VerifyRule rule, const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VerifyFinding& f = *v.finding;
    f.rule = rule;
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

}  // namespace verify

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

int VerifyUnit(const ByteCode* unit, const Proc* procPtr, VerifyFinding* finding,
               Tcl_Interp* limits) {
    // One verifier per thread, its arrays kept from unit to unit (the
    // verifier never runs inside itself: nested units are verified as they
    // are read, before the unit that holds them).
    static thread_local verify::Verifier verifier;
    verify::Verifier& v = verifier;
    v.Reset();
    *finding = VerifyFinding{};
    v.finding = finding;
    v.unit = unit;
    v.proc = procPtr;
    v.limits = limits;
    if (!v.ops) v.ops = &verify::RunningOps();
    v.numLocals = procPtr ? procPtr->numCompiledLocals : 0;
    v.setLevels = 0;
    while ((int64_t{1} << v.setLevels) < v.numLocals) ++v.setLevels;
    v.bound[verify::kNoBound] = INT64_MAX;
    v.bound[verify::kBoundLiteral] = unit->numLitObjects;
    v.bound[verify::kBoundLocal] = procPtr ? v.numLocals : 0;
    v.bound[verify::kBoundAux] = unit->numAuxDataItems;
    v.bound[verify::kBoundStringClass] = tcl::kStringClassCount;
    v.bound[verify::kBoundCommands] = int64_t{unit->numCommands} + 1;
    using namespace verify;
    if (CheckHeader(v) || Decode(v) || CheckInstructions(v) || CheckTemporaries(v) ||
        CheckAuxItems(v) || CheckIteratorLocals(v) || CheckLoopTemps(v) || CheckRanges(v) ||
        CheckCommandStarts(v)) {
        v.ReleaseLarge();
        return kUnitRefused;
    }
    v.phase = Phase::kChecked;
    int result = FollowPaths(v) == 0 ? kUnitVerified : v.limited ? kLimitExceeded : kUnitRefused;
    // After the paths, so that a unit they refuse keeps that finding.
    if (result == kUnitVerified && CheckLoadedLists(v)) result = kUnitRefused;
    v.ReleaseLarge();
    return result;
}

}  // namespace pendrax
