// Procedure-body literals: the body unit, then the tail that gives the
// argument count and the compiled locals with their flags and defaults.

#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

namespace {

// The token whose bits varFlagTable maps back to `flags`. Tcl derives
// VAR_IS_ARGS itself when it defines the procedure, so it is left out; any
// other flag the table cannot carry makes the local unwritable (-1).
int LocalFlagBits(int flags) {
    int bits = 0, carried = VAR_IS_ARGS;
    for (int i = 0; i < kVarFlagBits; ++i) {
        if (varFlagTable[i] != 0 && (flags & varFlagTable[i]) == varFlagTable[i]) {
            bits |= 1 << i;
            carried |= varFlagTable[i];
        }
    }
    return (flags & ~carried) ? -1 : bits;
}

}  // namespace

int WriteProcLiteral(Tcl_Interp* interp, ImageWriter* writer, Proc* proc) {
    Tcl_Obj* body = proc->bodyPtr;
    if (!body || body->typePtr != tcl::running.bytecodeType) {
        Tcl_AppendResult(interp, "procedure body was not compiled", nullptr);
        return 1;
    }
    if (WriteUnit(interp, writer, tcl::GetBytecodeRep(body)) != 0) return 1;
    WriteIntToken(writer, proc->numArgs);
    WriteIntToken(writer, proc->numCompiledLocals);
    WriteLineEnd(writer);
    int count = 0;
    for (const CompiledLocal* local = proc->firstLocalPtr; local; local = local->nextPtr) {
        if (WriteLocalVar(interp, writer, local) != 0) return 1;
        ++count;
    }
    if (count != proc->numCompiledLocals) {
        Tcl_AppendResult(interp, "procedure local list does not match its count", nullptr);
        return 1;
    }
    return 0;
}

// The name as a byte run, frameIndex, has-default, the flag bits, then
// the default value when there is one.
int WriteLocalVar(Tcl_Interp* interp, ImageWriter* writer, const CompiledLocal* local) {
    int bits = LocalFlagBits(local->flags);
    if (bits < 0) {
        Tcl_AppendResult(interp, "compiled local \"", local->name,
                         "\" has flags the image format cannot carry", nullptr);
        return 1;
    }
    WriteByteRun(writer, reinterpret_cast<const unsigned char*>(local->name), local->nameLength);
    WriteIntToken(writer, local->frameIndex);
    WriteIntToken(writer, local->defValuePtr ? 1 : 0);
    WriteIntToken(writer, bits);
    WriteLineEnd(writer);
    if (local->defValuePtr) WriteLiteral(writer, local->defValuePtr);
    return 0;
}

}  // namespace pendrax
