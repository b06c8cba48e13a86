// Procedure bodies read at their first call. In an image read lazily (the
// images bceval runs), a procedure literal's record is built at load time
// from its tail, with its arguments and locals, so that Tcl can define the
// procedure; its body unit is only skipped, and the record's body is an
// object of the type here, which holds where the unit stands in the image
// text and keeps that text. When the procedure is first called
// (package/commands.cc), DecodeLazyBody reads the unit, verifies it against
// the record and makes it the body; a unit that fails leaves its message
// and nothing of it is kept.

#include <cstring>

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

struct LazyBody {
    int refCount;
    LazyImage* image;
    int bodyOffset;     // where the body unit starts in the image text
    int tailOffset;     // where it ends, the procedure tail starting there
    int restOffset;     // where the locals after the arguments start
    int restCount;      // how many of them there are
    int tailEndOffset;  // where the procedure literal ends
    SignatureInfo signature;
    int depth;               // the nesting depth of the body unit
    TclHandle interpHandle;  // the interpreter that read the literal
};

void LazyBodyFree(Tcl_Obj* obj);
void LazyBodyDup(Tcl_Obj* src, Tcl_Obj* copy);

// Not registered: no value can be converted to it, only built here. Its
// string is compiledText, as that of every unit.
const Tcl_ObjType lazyBodyType = {"pendraxLazyBody", LazyBodyFree, LazyBodyDup,
                                  SetCompiledText,   nullptr,      TCL_OBJTYPE_V0};

LazyBody* GetLazyBody(const Tcl_Obj* obj) {
    return static_cast<LazyBody*>(obj->internalRep.twoPtrValue.ptr1);
}

void SetLazyBody(Tcl_Obj* obj, LazyBody* lazy) {
    obj->internalRep.twoPtrValue.ptr1 = lazy;
    obj->internalRep.twoPtrValue.ptr2 = nullptr;
    obj->typePtr = &lazyBodyType;
    lazy->refCount++;
}

// Drops a reference to the image; the last one frees it.
void UnrefLazyImage(LazyImage* image) {
    if (--image->refCount > 0) return;
    if (image->scratch) Tcl_Free(reinterpret_cast<char*>(image->scratch));
    Tcl_DecrRefCount(image->text);
    Tcl_Free(reinterpret_cast<char*>(image));
}

void ReleaseLazyBody(LazyBody* lazy) {
    if (--lazy->refCount > 0) return;
    UnrefLazyImage(lazy->image);
    tcl::ReleaseInterpHandle(lazy->interpHandle);
    Tcl_Free(reinterpret_cast<char*>(lazy));
}

void LazyBodyFree(Tcl_Obj* obj) { ReleaseLazyBody(GetLazyBody(obj)); }

void LazyBodyDup(Tcl_Obj* src, Tcl_Obj* copy) { SetLazyBody(copy, GetLazyBody(src)); }

// The procedures whose bodies the thread is reading, innermost first.
struct BodyRead {
    const Proc* proc;
    BodyRead* outer;
};
thread_local BodyRead* bodiesBeingRead = nullptr;

int FailJumpedInterps(Tcl_Interp* interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled script jumped interps", -1));
    Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "CROSSINTERPBYTECODE", nullptr);
    return 1;
}

// The load found the end of a body unit or of a procedure's locals by
// scanning them, or took it from the body index: the read must end there.
int CheckEndsAt(Tcl_Interp* interp, const UnitReader* reader, const char* end,
                const char* message) {
    if (reader->cursor == end) return 0;
    Tcl_AppendResult(interp, message, nullptr);
    AppendNearText(interp, reader);
    return 1;
}

}  // namespace

LazyImage* NewLazyImage(Tcl_Obj* text) {
    auto* image = reinterpret_cast<LazyImage*>(Tcl_Alloc(sizeof(LazyImage)));
    image->refCount = 1;
    image->text = text;
    Tcl_IncrRefCount(text);
    image->scratch = nullptr;
    image->scratchSize = 0;
    return image;
}

// The scratch space serves one read of the image at a time and goes with
// the reference of that read. A lazy body's reference is no read's: a body
// released while a read is under way (by a limit's handler) leaves that
// read's scratch space alone.
void ReleaseLazyImage(LazyImage* image) {
    if (image->scratch) Tcl_Free(reinterpret_cast<char*>(image->scratch));
    image->scratch = nullptr;
    image->scratchSize = 0;
    UnrefLazyImage(image);
}

unsigned char* LazyScratch(Tcl_Interp* interp, LazyImage* image, size_t n) {
    if (n > image->scratchSize || !image->scratch) {
        size_t size = n < 256 ? 256 : n;
        if (size > tcl::kMaxAllocation) {
            Tcl_AppendResult(interp, "bytecode unit too big", nullptr);
            return nullptr;
        }
        if (image->scratch) Tcl_Free(reinterpret_cast<char*>(image->scratch));
        image->scratch =
            reinterpret_cast<unsigned char*>(Tcl_AttemptAlloc(static_cast<unsigned>(size)));
        image->scratchSize = image->scratch ? size : 0;
        if (!image->scratch) {
            Tcl_AppendResult(interp, "not enough memory for bytecode unit", nullptr);
            return nullptr;
        }
    }
    return image->scratch;
}

Tcl_Obj* NewLazyBody(Tcl_Interp* interp, const UnitReader* reader, const char* bodyAt,
                     const char* tailAt, const char* restAt, int restCount, const char* tailEnd) {
    const char* text = reader->lazy->text->bytes;
    auto* lazy = reinterpret_cast<LazyBody*>(Tcl_Alloc(sizeof(LazyBody)));
    lazy->refCount = 0;
    lazy->image = reader->lazy;
    lazy->image->refCount++;
    lazy->bodyOffset = static_cast<int>(bodyAt - text);
    lazy->tailOffset = static_cast<int>(tailAt - text);
    lazy->restOffset = static_cast<int>(restAt - text);
    lazy->restCount = restCount;
    lazy->tailEndOffset = static_cast<int>(tailEnd - text);
    lazy->signature = reader->signature;
    lazy->depth = reader->depth + 1;
    lazy->interpHandle = tcl::PreserveInterpHandle(reinterpret_cast<Interp*>(interp),
                                                   tcl::running.major, tcl::running.minor);
    // Its string, the placeholder, is made only if asked for.
    Tcl_Obj* body = Tcl_NewObj();
    Tcl_InvalidateStringRep(body);
    SetLazyBody(body, lazy);
    Tcl_IncrRefCount(body);
    return body;
}

bool IsLazyBody(const Tcl_Obj* body) { return body && body->typePtr == &lazyBodyType; }

int DecodeLazyBody(Tcl_Interp* interp, Proc* proc) {
    Tcl_Obj* lazyBody = proc->bodyPtr;
    LazyBody* lazy = GetLazyBody(lazyBody);
    // Units belong to the interpreter that read them, as when read at load.
    if (*lazy->interpHandle != reinterpret_cast<Interp*>(interp)) return FailJumpedInterps(interp);
    // Reading and verifying check the interpreter's limits, and a limit's
    // handler is a script: it may call this procedure, whose locals are
    // being added, or another of the image, or redefine this one. So the
    // procedure cannot be called until its body is read, the lazy body is
    // held for the read, and a read begun meanwhile gets scratch space of
    // its own, this read's being kept aside.
    for (const BodyRead* read = bodiesBeingRead; read; read = read->outer) {
        if (read->proc == proc) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("a precompiled procedure was called while "
                                                      "its body was being read",
                                                      -1));
            Tcl_SetErrorCode(interp, "TCL", "OPERATION", "PROC", "BODYBEINGREAD", nullptr);
            return 1;
        }
    }
    BodyRead read = {proc, bodiesBeingRead};
    bodiesBeingRead = &read;
    Tcl_IncrRefCount(lazyBody);
    // The handler may also take the lazy body's representation (Tcl's
    // disassembler compiles the placeholder text in its place).
    lazy->refCount++;
    LazyImage* image = lazy->image;
    image->refCount++;
    unsigned char* outerScratch = image->scratch;
    size_t outerScratchSize = image->scratchSize;
    image->scratch = nullptr;
    image->scratchSize = 0;
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(image->text, &length);
    // The locals after the arguments, at the procedure literal's level.
    UnitReader locals;
    OpenUnitReader(&locals, text + lazy->restOffset, text + length);
    locals.signature = lazy->signature;
    locals.depth = lazy->depth - 1;
    locals.lazy = image;
    CompiledLocal* lastArgument = proc->lastLocalPtr;
    Tcl_Size numArguments = proc->numCompiledLocals;
    int status = ReadProcLocals(interp, &locals, proc, lazy->restCount) ||
                 CheckEndsAt(interp, &locals, text + lazy->tailEndOffset,
                             "invalid bytecode: procedure locals do not end where the procedure "
                             "literal ends");
    proc->numCompiledLocals = numArguments + lazy->restCount;
    UnitReader reader;
    OpenUnitReader(&reader, text + lazy->bodyOffset, text + length);
    reader.signature = lazy->signature;
    reader.depth = lazy->depth;
    reader.lazy = image;
    // A finding is reported where an eager read reports it: at the end of
    // the procedure literal, after its tail.
    UnitReader tail;
    OpenUnitReader(&tail, text + lazy->tailEndOffset, text + length);
    status = status || ReadUnit(interp, &reader) ||
             CheckEndsAt(interp, &reader, text + lazy->tailOffset,
                         "invalid bytecode: procedure body does not end where its procedure "
                         "tail starts") ||
             CheckUnit(interp, &tail, reader.unit, proc);
    if (status != 0) {
        DropProcLocalsAfter(proc, lastArgument);
        proc->numCompiledLocals = numArguments;
    } else {
        proc->bodyPtr = WrapUnitObject(reader.unit);
        // As for a body read at load (see ReadProcLiteral).
        reader.unit->procPtr = proc;
        Tcl_DecrRefCount(lazyBody);
    }
    CloseUnitReader(&reader);
    ReleaseLazyImage(image);
    image->scratch = outerScratch;
    image->scratchSize = outerScratchSize;
    Tcl_DecrRefCount(lazyBody);
    ReleaseLazyBody(lazy);
    bodiesBeingRead = read.outer;
    return status;
}

}  // namespace pendrax
