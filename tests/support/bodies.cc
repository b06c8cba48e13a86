/*
 * Walks a unit's literals depth first, recursing into nested scripts and procedure bodies, and
 * stops at the first failure.
 */
#include "support/bodies.h"

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax::test {

int DecodeLazyBodies(Tcl_Interp* interp, ByteCode* unit) {
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* literal = unit->objArrayPtr[i];
        if (ByteCode* script = ScriptLiteralUnit(literal)) {
            if (DecodeLazyBodies(interp, script) != 0) return 1;
        } else if (Proc* proc = ProcLiteralRecord(literal)) {
            // The lazy body is decoded first, since the recursion needs the bytecode that decoding
            // leaves.
            if ((IsLazyBody(proc->bodyPtr) && DecodeLazyBody(interp, proc) != 0) ||
                DecodeLazyBodies(interp, tcl::GetBytecodeRep(proc->bodyPtr)) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace pendrax::test
