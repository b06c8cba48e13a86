// Procedure-body literals: the tail after a procedure's body unit, giving
// its argument count and its compiled locals, rebuilt as Tcl's Proc and
// CompiledLocal records inside Tcl's own procedure-body object.

#include <cstring>

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

int FailTail(Tcl_Interp* interp, const UnitReader* reader, const char* at, const char* message) {
    Tcl_AppendResult(interp, message, nullptr);
    AppendNearTextAt(interp, SkipTokenSpace(at, reader->end), reader->end);
    return 1;
}

// The bits of a flag token that varFlagTable keeps: it maps each bit to
// itself or to nothing.
constexpr int KeptFlagBits() {
    int kept = 0;
    for (int i = 0; i < kVarFlagBits; ++i) {
        if (varFlagTable[i] == (1 << i)) {
            kept |= 1 << i;
        } else if (varFlagTable[i] != 0) {
            return -1;
        }
    }
    return kept;
}
static_assert(KeptFlagBits() >= 0, "varFlagTable maps every bit to itself or to nothing");

// The flags of a compiled local: bit i of the image's flag token adds
// varFlagTable[i]. Images made for Tcl 8.0-8.3 imply 0x8 under 8.4 and later.
int LocalFlags(const UnitReader* reader, int bits) {
    const SignatureInfo& sig = reader->signature;
    int flags = bits & KeptFlagBits();
    if (sig.tclMajor == 8 && sig.tclMinor < 4 && tcl::running.major == 8 &&
        tcl::running.minor >= 4) {
        flags |= kOldImageLocalFlag;
    }
    return flags;
}

CompiledLocal* FailLocalName(Tcl_Interp* interp, const UnitReader* reader, const char* at) {
    Tcl_AppendResult(interp, "local variable name holds a NUL byte", nullptr);
    AppendNearTextAt(interp, SkipTokenSpace(at, reader->end), reader->end);
    return nullptr;
}

// The argument and local counts of a procedure tail, checked: the locals
// include the arguments and each takes at least a character of the text.
int ReadTailCounts(Tcl_Interp* interp, UnitReader* reader, Tcl_Size* numArgs, Tcl_Size* numLocals) {
    const char* tail = reader->cursor;
    if (ReadCountToken(interp, reader, "procedure argument count", numArgs) ||
        ReadCountToken(interp, reader, "procedure local count", numLocals)) {
        return 1;
    }
    // Tcl walks the first numArgs locals when it defines the procedure.
    if (*numLocals < *numArgs) {
        return FailTail(interp, reader, tail, "procedure has fewer locals than arguments");
    }
    if (*numLocals > reader->end - reader->cursor) {
        AppendPremature(interp);
        return 1;
    }
    return 0;
}

// Reads a procedure tail into a record whose body is set: its counts and
// its locals, linked in reading order.
int ReadProcTail(Tcl_Interp* interp, UnitReader* reader, Proc* proc) {
    if (ReadTailCounts(interp, reader, &proc->numArgs, &proc->numCompiledLocals) != 0) return 1;
    return ReadProcLocals(interp, reader, proc, proc->numCompiledLocals);
}

// Skips a compiled local of a procedure whose locals after its arguments
// are read at its first call: its name run decoded into scratch space, its
// numbers and its default value skipped.
int SkipLocalVar(Tcl_Interp* interp, UnitReader* reader) {
    int n, number, hasDefault;
    if (ReadRunLength(interp, reader, "local variable name length", &n) ||
        SkipRunDigits(interp, reader, n) || ReadIntToken(interp, reader, &number) ||
        ReadIntToken(interp, reader, &hasDefault) || ReadIntToken(interp, reader, &number)) {
        return 1;
    }
    return hasDefault ? SkipLiteral(interp, reader) : 0;
}

Proc* NewProcRecord(Tcl_Obj* body) {
    auto* proc = reinterpret_cast<Proc*>(Tcl_Alloc(sizeof(Proc)));
    tcl::InitProcRecord(proc);
    proc->bodyPtr = body;
    return proc;
}

}  // namespace

Tcl_Obj* ReadProcLiteral(Tcl_Interp* interp, ByteCode* unit, UnitReader* reader) {
    Proc* proc = NewProcRecord(WrapUnitObject(unit));
    // A body points back at its procedure, as the bodies Tcl compiles do:
    // without it Tcl takes every call of the procedure through its
    // recompilation check. Tcl's procedure cleaner clears the pointer.
    unit->procPtr = proc;
    if (ReadProcTail(interp, reader, proc) != 0 || CheckUnit(interp, reader, unit, proc) != 0) {
        // Releases the body object and the locals linked so far.
        tcl::running.procCleaner(proc);
        return nullptr;
    }
    return NewProcLiteral(proc);
}

int ReadProcLocals(Tcl_Interp* interp, UnitReader* reader, Proc* proc, Tcl_Size count) {
    for (Tcl_Size i = 0; i < count; ++i) {
        if (CheckLimitsAt(interp, static_cast<int>(i)) != 0) return 1;
        CompiledLocal* local = ReadLocalVar(interp, reader);
        if (!local) return 1;
        if (!proc->firstLocalPtr) {
            proc->firstLocalPtr = local;
        } else {
            proc->lastLocalPtr->nextPtr = local;
        }
        proc->lastLocalPtr = local;
    }
    return 0;
}

void DropProcLocalsAfter(Proc* proc, CompiledLocal* last) {
    CompiledLocal* local = last ? last->nextPtr : proc->firstLocalPtr;
    while (local) {
        CompiledLocal* next = local->nextPtr;
        if (local->defValuePtr) Tcl_DecrRefCount(local->defValuePtr);
        Tcl_Free(reinterpret_cast<char*>(local));
        local = next;
    }
    if (last) {
        last->nextPtr = nullptr;
    } else {
        proc->firstLocalPtr = nullptr;
    }
    proc->lastLocalPtr = last;
}

// Until the first call the record holds the arguments only: Tcl's proc,
// [info args] and [info default] look at nothing else, and the other
// locals are read with the body.
Tcl_Obj* ReadProcTailLazily(Tcl_Interp* interp, UnitReader* reader, const char* bodyAt,
                            const char* endAt) {
    const char* tailAt = reader->cursor;
    Proc* proc = NewProcRecord(nullptr);
    Tcl_Size numLocals;
    int status = ReadTailCounts(interp, reader, &proc->numArgs, &numLocals) ||
                 ReadProcLocals(interp, reader, proc, proc->numArgs);
    const char* restAt = reader->cursor;
    if (status == 0 && endAt) {
        if (restAt > endAt) {
            status = FailTail(interp, reader, endAt,
                              "procedure arguments run past the end its body index entry gives");
        }
        reader->cursor = endAt;
    }
    for (Tcl_Size i = proc->numArgs; status == 0 && !endAt && i < numLocals; ++i) {
        status = CheckLimitsAt(interp, static_cast<int>(i)) || SkipLocalVar(interp, reader);
    }
    if (status != 0) {
        tcl::running.procCleaner(proc);
        return nullptr;
    }
    proc->numCompiledLocals = proc->numArgs;
    proc->bodyPtr = NewLazyBody(interp, reader, bodyAt, tailAt, restAt,
                                static_cast<int>(numLocals - proc->numArgs), reader->cursor);
    return NewProcLiteral(proc);
}

int SkipProcTail(Tcl_Interp* interp, UnitReader* reader) {
    Tcl_Size numArgs, numLocals;
    if (ReadTailCounts(interp, reader, &numArgs, &numLocals) != 0) return 1;
    for (int i = 0; i < numLocals; ++i) {
        if (CheckLimitsAt(interp, i) != 0) return 1;
        CompiledLocal* local = ReadLocalVar(interp, reader);
        if (!local) return 1;
        if (local->defValuePtr) Tcl_DecrRefCount(local->defValuePtr);
        Tcl_Free(reinterpret_cast<char*>(local));
    }
    return 0;
}

CompiledLocal* ReadLocalVar(Tcl_Interp* interp, UnitReader* reader) {
    const char* start = reader->cursor;
    int n;
    if (ReadRunLength(interp, reader, "local variable name length", &n) != 0) return nullptr;

    auto* local = reinterpret_cast<CompiledLocal*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::CompiledLocalSize(n))));
    tcl::InitCompiledLocal(local, n);
    if (DecodeByteRun(interp, reader, reinterpret_cast<unsigned char*>(local->name), n) != 0) {
        Tcl_Free(reinterpret_cast<char*>(local));
        return nullptr;
    }
    local->name[n] = '\0';
    // A Tcl string never holds a NUL byte, and Tcl makes strings of these
    // names ([info locals]).
    if (std::memchr(local->name, '\0', static_cast<size_t>(n)) != nullptr) {
        Tcl_Free(reinterpret_cast<char*>(local));
        return FailLocalName(interp, reader, start);
    }
    int hasDefault, bits;
    if (ReadIntToken(interp, reader, &local->frameIndex) ||
        ReadIntToken(interp, reader, &hasDefault) || ReadIntToken(interp, reader, &bits)) {
        Tcl_Free(reinterpret_cast<char*>(local));
        return nullptr;
    }
    local->flags = LocalFlags(reader, bits);
    if (hasDefault) {
        local->defValuePtr = ReadLiteral(interp, reader);
        if (!local->defValuePtr) {
            Tcl_Free(reinterpret_cast<char*>(local));
            return nullptr;
        }
    }
    return local;
}

}  // namespace pendrax
