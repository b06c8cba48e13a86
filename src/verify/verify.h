// The verifier: checks a unit's instructions against its own records before
// Tcl is given it. Tcl executes byte code without checking it, so
// everything its engine takes on trust is checked here (verify.cc lists the
// rules). The verifier knows Tcl's records and instruction set, nothing of
// the image format: the reader turns a finding into its message, the
// compiler reads the finding directly.
#pragma once

#include <cstdint>
#include <string>

#include "tcl/records.h"

namespace pendrax {

// What is wrong with a unit, and where.
struct VerifyFinding {
    std::string what;                   // the rule broken, in words
    int32_t offset = -1;                // the instruction at fault; -1 when none is
    const char* instruction = nullptr;  // its name, null when there is none
    // The break or continue whose path reached the fault without a loop
    // range of its own to unwind the stack; null when none did.
    int32_t unwoundOffset = -1;
    const char* unwoundInstruction = nullptr;
};

// Checks a unit; procPtr is the procedure whose body it is, or null.
// Returns 0 when the unit passes, 1 with *finding filled when it does not.
int VerifyUnit(const ByteCode* unit, const Proc* procPtr, VerifyFinding* finding);

// "invalid bytecode: WHAT (INSTRUCTION at offset N)", and the break or
// continue the path came from.
std::string FindingMessage(const VerifyFinding& finding);

}  // namespace pendrax
