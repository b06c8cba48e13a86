// The one layer that knows how the running Tcl lays out its private records:
// the unit block around a ByteCode, the internal representations of
// bytecode, procedure-body and list objects, and the sizes of the records
// whose last field is a variable-length array. The reader uses Tcl's field
// names directly; everything that depends on sizes, extra fields or where an
// internal representation lives is here.
//
// A build is for one Tcl major release, the one whose headers it is compiled
// against (TCL_MAJOR_VERSION): 8.6, whose counts and offsets are ints, or
// 9.0, where they are Tcl_Size (ptrdiff_t).
#pragma once

#include <tclCompile.h>
#include <tclInt.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#if TCL_MAJOR_VERSION < 8 || (TCL_MAJOR_VERSION == 8 && TCL_MINOR_VERSION < 6) || \
    TCL_MAJOR_VERSION > 9
#error "pendrax builds against the headers of Tcl 8.6 or 9.0"
#endif

// Tcl 8.6.13 has no Tcl_Size: its counts and lengths are ints.
#if TCL_MAJOR_VERSION < 9 && !defined(TCL_SIZE_MAX)
typedef int Tcl_Size;
#define TCL_SIZE_MAX INT_MAX
#define TCL_SIZE_MODIFIER ""
#endif
// The tail of a Tcl_ObjType initialiser: Tcl 9's further members, nothing
// in 8.6.
#ifndef TCL_OBJTYPE_V0
#define TCL_OBJTYPE_V0
#endif

namespace pendrax::tcl {

// The release the records below are laid out for.
inline constexpr int kBuiltMajor = TCL_MAJOR_VERSION;
inline constexpr int kBuiltMinor = TCL_MINOR_VERSION;

// Every count and offset field the reader fills is a Tcl_Size.
static_assert(std::is_same_v<decltype(ByteCode::numCodeBytes), Tcl_Size> &&
                  std::is_same_v<decltype(ExceptionRange::catchOffset), Tcl_Size> &&
                  std::is_same_v<decltype(Proc::numCompiledLocals), Tcl_Size> &&
                  std::is_same_v<decltype(CompiledLocal::frameIndex), Tcl_Size> &&
                  std::is_same_v<decltype(ForeachInfo::loopCtTemp), Tcl_Size> &&
                  std::is_same_v<decltype(ForeachVarList::numVars), Tcl_Size> &&
                  std::is_same_v<decltype(DictUpdateInfo::length), Tcl_Size>,
              "a count field of Tcl's records is not a Tcl_Size");
// Variable indexes of the aux items, which the reader reads as Tcl_Size.
using VarIndex = std::remove_reference_t<decltype(std::declval<ForeachVarList&>().varIndexes[0])>;
static_assert(
    std::is_same_v<VarIndex, Tcl_Size> &&
        std::is_same_v<
            std::remove_reference_t<decltype(std::declval<DictUpdateInfo&>().varIndices[0])>,
            Tcl_Size>,
    "variable indexes of aux items are not Tcl_Size");
// The record sizes on LP64 (x86-64, aarch64), as Tcl's own code lays them
// out; a header that disagrees belongs to a release this layer does not know.
// A Tcl built with TCL_COMPILE_STATS has a larger ByteCode, left unchecked.
#ifdef TCL_COMPILE_STATS
inline constexpr bool kStatsBuild = true;
#else
inline constexpr bool kStatsBuild = false;
#endif
static_assert(sizeof(void*) != 8 ||
                  (TCL_MAJOR_VERSION < 9
                       ? (kStatsBuild || sizeof(ByteCode) == 176) && sizeof(ExceptionRange) == 28 &&
                             sizeof(Proc) == 56 && offsetof(CompiledLocal, name) == 40 &&
                             offsetof(ForeachInfo, varLists) == 16
                       : (kStatsBuild || sizeof(ByteCode) == 216) && sizeof(ExceptionRange) == 56 &&
                             sizeof(Proc) == 64 && offsetof(CompiledLocal, name) == 44 &&
                             offsetof(ForeachInfo, varLists) == 24),
              "Tcl's record layouts differ from those of Tcl 8.6.13 or 9.0.4");
static_assert(TCL_ALIGN(1) == 8, "the unit block's sections are aligned to 8 bytes");

// ---------------------------------------------------------------------------
// The unit block: the ByteCode record followed by all its arrays, in one
// allocation, as Tcl lays out the units it compiles itself.

struct UnitCounts {
    int numCommands;
    int numCodeBytes;
    int numLitObjects;
    int numExceptRanges;
    int numAuxDataItems;
    int codeDeltaSize;
    int codeLengthSize;
    int srcDeltaSize;   // bytes actually stored (numCommands when absent)
    int srcLengthSize;  // bytes actually stored (numCommands when absent)
};

struct UnitLayout {
    size_t code, literals, ranges, aux, codeDelta, codeLength, srcDelta, srcLength;
    size_t total;
};

inline constexpr size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Offsets of every section and the total size. The counts are non-negative
// ints, so no sum below overflows a 64-bit size_t; the caller bounds the
// total before allocating.
inline UnitLayout LayoutUnitBlock(const UnitCounts& c) {
    UnitLayout l{};
    l.code = sizeof(ByteCode);
    l.literals = l.code + RoundUp8(static_cast<size_t>(c.numCodeBytes));
    l.ranges = l.literals + RoundUp8(static_cast<size_t>(c.numLitObjects) * sizeof(Tcl_Obj*));
    l.aux = l.ranges + RoundUp8(static_cast<size_t>(c.numExceptRanges) * sizeof(ExceptionRange));
    l.codeDelta = l.aux + static_cast<size_t>(c.numAuxDataItems) * sizeof(AuxData);
    l.codeLength = l.codeDelta + static_cast<size_t>(c.codeDeltaSize);
    l.srcDelta = l.codeLength + static_cast<size_t>(c.codeLengthSize);
    l.srcLength = l.srcDelta + static_cast<size_t>(c.srcDeltaSize);
    l.total = l.srcLength + static_cast<size_t>(c.srcLengthSize);
    return l;
}

// Ends of the code-offset and code-length sections of the command-location
// map: its four sections lie one after another, in Tcl's units as in ours.
inline const unsigned char* CodeDeltaEnd(const ByteCode* unit) { return unit->codeLengthStart; }
inline const unsigned char* CodeLengthEnd(const ByteCode* unit) { return unit->srcDeltaStart; }

// Reads one entry of a command-location section as Tcl encodes it: one
// signed byte, or 0xFF and four bytes big-endian. Returns false when the
// entry leaves the section.
inline bool DecodeLocation(const unsigned char** p, const unsigned char* end, int64_t* value) {
    if (*p >= end) return false;
    if (**p != 0xFF) {
        *value = static_cast<signed char>(**p);
        ++*p;
        return true;
    }
    if (end - *p < 5) return false;
    const unsigned char* b = *p + 1;
    uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    *value = static_cast<int32_t>(v);
    *p += 5;
    return true;
}

// Largest block Tcl's allocator takes (its size argument is an unsigned int).
inline constexpr size_t kMaxAllocation = 0x7fffffff;

// Fields of ByteCode that Tcl 8.6 and 9.0 have beyond those the image describes.
inline void InitExtraUnitFields(ByteCode* unit) {
    unit->localCachePtr = nullptr;
#ifdef TCL_COMPILE_STATS
    unit->createTime.sec = 0;
    unit->createTime.usec = 0;
#endif
}

// The interpreter's handle, preserved for a unit. Tcl 8.1 had no exported
// TclHandlePreserve that worked from extensions, so there the handle's
// count (the int after the tracked pointer) is raised directly.
inline TclHandle PreserveInterpHandle(Interp* iPtr, int runningMajor, int runningMinor) {
    TclHandle handle = iPtr->handle;
    if (runningMajor >= 8 && runningMinor == 1) {
        struct HandleHead {
            void* ptr;
            int refCount;
        };
        reinterpret_cast<HandleHead*>(handle)->refCount++;
        return handle;
    }
    return TclHandlePreserve(handle);
}

inline void ReleaseInterpHandle(TclHandle handle) { TclHandleRelease(handle); }

// The namespace a new unit is bound to: that of the current variable frame.
inline Namespace* CurrentUnitNamespace(Interp* iPtr) {
    return iPtr->varFramePtr ? iPtr->varFramePtr->nsPtr : iPtr->globalNsPtr;
}

// ---------------------------------------------------------------------------
// Internal representations.

inline void SetBytecodeRep(Tcl_Obj* obj, const Tcl_ObjType* type, ByteCode* unit) {
    obj->internalRep.twoPtrValue.ptr1 = unit;
    obj->internalRep.twoPtrValue.ptr2 = nullptr;
    obj->typePtr = type;
}
inline ByteCode* GetBytecodeRep(Tcl_Obj* obj) {
    return static_cast<ByteCode*>(obj->internalRep.twoPtrValue.ptr1);
}
inline void SetProcRep(Tcl_Obj* obj, const Tcl_ObjType* type, Proc* proc) {
    obj->internalRep.twoPtrValue.ptr1 = proc;
    obj->internalRep.twoPtrValue.ptr2 = nullptr;
    obj->typePtr = type;
}
inline Proc* GetProcRep(const Tcl_Obj* obj) {
    return static_cast<Proc*>(obj->internalRep.twoPtrValue.ptr1);
}

// Marks a list whose string was set by hand as canonical, so that Tcl
// evaluates the list's words instead of its string.
// The list must be fresh: its store unshared and without a span.
inline void MarkListCanonical(Tcl_Obj* list) {
#if TCL_MAJOR_VERSION < 9
    ListRepPtr(list)->canonicalFlag = 1;
#else
    ListObjStorePtr(list)->flags |= LISTSTORE_CANONICAL;
#endif
}

// Whether Tcl takes the list's string to be its canonical form.
inline bool IsListCanonical(Tcl_Obj* list) {
#if TCL_MAJOR_VERSION < 9
    return ListRepPtr(list)->canonicalFlag != 0;
#else
    return (ListObjStorePtr(list)->flags & LISTSTORE_CANONICAL) != 0;
#endif
}

// Whether a command is being deleted (Tcl 9 calls the flag CMD_DYING).
inline bool IsCommandDeleted(const Command* cmd) {
#if TCL_MAJOR_VERSION < 9
    return (cmd->flags & CMD_IS_DELETED) != 0;
#else
    return (cmd->flags & CMD_DYING) != 0;
#endif
}

// Whether a unit was read in this interpreter (and that one still exists).
inline bool UnitBelongsTo(const ByteCode* unit, Tcl_Interp* interp) {
    return *unit->interpHandle == reinterpret_cast<Interp*>(interp);
}

// The file whose `source` runs the command now executing, as Tcl recorded
// it (normalized) when it compiled the file's script, or null when the
// command does not come from a sourced file's script. Scripts can change
// [info script] but not this record.
inline Tcl_Obj* SourcedFileOfCommand(Tcl_Interp* interp) {
    Interp* iPtr = reinterpret_cast<Interp*>(interp);
    const CmdFrame* frame = iPtr->cmdFramePtr;
    if (!frame) return nullptr;
    if (frame->type == TCL_LOCATION_SOURCE) return frame->data.eval.path;
    if (frame->type != TCL_LOCATION_BC || !iPtr->lineBCPtr) return nullptr;
    Tcl_HashEntry* entry =
        Tcl_FindHashEntry(iPtr->lineBCPtr, reinterpret_cast<const char*>(frame->data.tebc.codePtr));
    if (!entry) return nullptr;
    const auto* locations = static_cast<const ExtCmdLoc*>(Tcl_GetHashValue(entry));
    return locations->type == TCL_LOCATION_SOURCE ? locations->path : nullptr;
}

// Tcl clears a procedure record's interpreter when that interpreter is
// deleted only for the records in its table of procedure locations, and
// looks the interpreter up there when the record is released. A record
// that can outlive the interpreter its command was defined in (one a value
// holds, which a script can hand to its parent) is entered in the table
// without a location, as Tcl's own lambdas are, so that its release after
// the interpreter's deletion looks nothing up in it.
inline void TieProcToInterp(Proc* proc) {
    if (!proc->iPtr) return;
    int isNew;
    Tcl_HashEntry* entry =
        Tcl_CreateHashEntry(proc->iPtr->linePBodyPtr, reinterpret_cast<char*>(proc), &isNew);
    if (isNew) Tcl_SetHashValue(entry, nullptr);
}

// Tells Tcl that the error now in the result has been logged in errorInfo,
// so that the command being left adds no words of its own.
inline void MarkErrorLogged(Tcl_Interp* interp) {
    reinterpret_cast<Interp*>(interp)->flags |= ERR_ALREADY_LOGGED;
}

// Releases obj's internal representation, leaving it a plain string.
inline void FreeInternalRep(Tcl_Obj* obj) {
#if TCL_MAJOR_VERSION < 9
    TclFreeIntRep(obj);
#else
    TclFreeInternalRep(obj);
#endif
}

// Gives obj the Tcl_Alloc'd, NUL-terminated text as its string, without a copy.
inline void AdoptStringRep(Tcl_Obj* obj, char* text, int length) {
    obj->bytes = text;
    obj->length = length;
}

// ---------------------------------------------------------------------------
// Records with a trailing variable-length array.

inline size_t CompiledLocalSize(int nameLength) {
    return offsetof(CompiledLocal, name) + static_cast<size_t>(nameLength) + 1;
}
// Room for numLists pointers plus one spare.
inline size_t ForeachInfoSize(int numLists) {
    return offsetof(ForeachInfo, varLists) +
           (static_cast<size_t>(numLists) + 1) * sizeof(ForeachVarList*);
}
// Room for numVars indexes plus one spare.
inline size_t ForeachVarListSize(int numVars) {
    return offsetof(ForeachVarList, varIndexes) +
           (static_cast<size_t>(numVars) + 1) * sizeof(VarIndex);
}
// Exactly the size Tcl's own DictUpdateInfo procedures use.
inline size_t DictUpdateInfoSize(int length) {
    return offsetof(DictUpdateInfo, varIndices) + static_cast<size_t>(length) * sizeof(VarIndex);
}

inline void InitProcRecord(Proc* proc) {
    proc->iPtr = nullptr;
    proc->refCount = 0;
    proc->cmdPtr = nullptr;
    proc->bodyPtr = nullptr;
    proc->numArgs = 0;
    proc->numCompiledLocals = 0;
    proc->firstLocalPtr = nullptr;
    proc->lastLocalPtr = nullptr;
}

inline void InitCompiledLocal(CompiledLocal* local, int nameLength) {
    local->nextPtr = nullptr;
    local->nameLength = nameLength;
    local->frameIndex = 0;
    local->flags = 0;
    local->defValuePtr = nullptr;
    local->resolveInfo = nullptr;
}

}  // namespace pendrax::tcl
