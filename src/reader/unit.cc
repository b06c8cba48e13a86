// Bytecode units: the thirteen header numbers, the block that holds the
// ByteCode and all its arrays, the sections read into it, the exception
// ranges, and the release of a unit that fails half-way.

#include <cstdio>
#include <cstring>

#include "reader/reader.h"
#include "tcl/types.h"
#include "verify/verify.h"

namespace pendrax {

namespace {

// The header fields in the order they stand in the image.
enum HeaderField {
    kNumCommands,
    kNumSrcBytes,  // discarded
    kNumCodeBytes,
    kNumLiterals,
    kNumRanges,
    kNumAuxItems,
    kNumCmdLocBytes,  // discarded, recomputed
    kMaxExceptDepth,
    kMaxStackDepth,
    kCodeDeltaSize,
    kCodeLengthSize,
    kSrcDeltaSize,   // negative: absent
    kSrcLengthSize,  // negative: absent
    kHeaderFields
};

// Names for the counts that must not be negative, as they appear in messages.
const char* const kCountNames[kHeaderFields] = {"command count",
                                                nullptr,
                                                "code byte count",
                                                "literal count",
                                                "exception range count",
                                                "aux data item count",
                                                nullptr,
                                                nullptr,
                                                nullptr,
                                                "code delta section size",
                                                "code length section size",
                                                nullptr,
                                                nullptr};

// The fewest characters of a unit's own text that its header's counts
// need: byte runs take at least one character per four bytes ('z' carries
// four zero bytes), a literal two (its letter and a token; a nested unit's
// header has many more), an exception range twelve (its letter and six
// numbers apart) and an aux item two. A unit's block holds at most a few
// bytes per character claimed, besides its ByteCode record.
int64_t ClaimedChars(const int* h) {
    int64_t bytes = int64_t{h[kNumCodeBytes]} + h[kCodeDeltaSize] + h[kCodeLengthSize] +
                    (h[kSrcDeltaSize] > 0 ? h[kSrcDeltaSize] : 0) +
                    (h[kSrcLengthSize] > 0 ? h[kSrcLengthSize] : 0);
    return bytes / 4 + 2 * int64_t{h[kNumLiterals]} + 12 * int64_t{h[kNumRanges]} +
           2 * int64_t{h[kNumAuxItems]};
}

// Rejects a header whose counts the text cannot possibly hold, before its
// block is allocated: neither the rest of the text nor what the units read
// before it (in any unit of the image: parents, earlier literals) have left
// unclaimed. A parent's block is allocated before its nested units are
// read, so without the shared count every level of nesting could claim the
// same characters again and a short image ask for gigabytes. The message
// is the one reading would give.
bool ClaimText(const int* h, UnitReader* reader) {
    int64_t claim = ClaimedChars(h);
    if (claim > reader->end - reader->cursor || claim > *reader->unclaimed) return false;
    *reader->unclaimed -= claim;
    return true;
}

// Tcl cuts command texts out of the unit's source with the source offsets
// and lengths, and finds a command's instructions with the code offsets and
// lengths, without checking either. Every command must lie inside the
// instruction bytes and inside the placeholder source.
int CheckCommandLocations(Tcl_Interp* interp, const UnitReader* reader, const ByteCode* unit,
                          int srcDeltaSize, int srcLengthSize) {
    const unsigned char* codeDelta = unit->codeDeltaStart;
    const unsigned char* codeLength = unit->codeLengthStart;
    const unsigned char* srcDelta = unit->srcDeltaStart;
    const unsigned char* srcLength = unit->srcLengthStart;
    const unsigned char* codeDeltaEnd = codeDelta + reader->codeDeltaSize;
    const unsigned char* codeLengthEnd = codeLength + reader->codeLengthSize;
    const unsigned char* srcDeltaEnd = srcDelta + srcDeltaSize;
    const unsigned char* srcLengthEnd = srcLength + srcLengthSize;
    int64_t codeOffset = 0, srcOffset = 0;
    for (int i = 0; i < unit->numCommands; ++i) {
        int64_t dc, lc, ds, ls;
        const char* problem = nullptr;
        if (!tcl::DecodeLocation(&codeDelta, codeDeltaEnd, &dc) ||
            !tcl::DecodeLocation(&codeLength, codeLengthEnd, &lc) ||
            !tcl::DecodeLocation(&srcDelta, srcDeltaEnd, &ds) ||
            !tcl::DecodeLocation(&srcLength, srcLengthEnd, &ls)) {
            problem = "command location sections too short";
        } else {
            codeOffset += dc;
            srcOffset += ds;
            if (codeOffset < 0 || lc < 0 || codeOffset + lc > unit->numCodeBytes) {
                problem = "command code range outside the instructions";
            } else if (srcOffset < 0 || ls < 0 || srcOffset + ls > kCompiledTextLength) {
                problem = "command source range outside the source";
            }
        }
        if (problem) {
            char index[TCL_INTEGER_SPACE];
            std::snprintf(index, sizeof index, "%d", i);
            Tcl_AppendResult(interp, problem, " (command ", index, ")", nullptr);
            AppendNearText(interp, reader);
            return 1;
        }
    }
    return 0;
}

// Reads the thirteen header numbers into h and checks what can be checked
// of them alone: counts not negative, a text long enough to hold what they
// announce, a command-location section for every command.
int ReadUnitHeader(Tcl_Interp* interp, UnitReader* reader, int* h) {
    // Every unit, read or skipped, is a point at which reading stops when
    // the interpreter's limits say so.
    if (tcl::CheckLimits(interp) != TCL_OK) return 1;
    const char* headerStart = reader->cursor;
    for (int i = 0; i < kHeaderFields; ++i) {
        if (ReadIntToken(interp, reader, &h[i]) != 0) return 1;
    }
    for (int i = 0; i < kHeaderFields; ++i) {
        if (kCountNames[i] && h[i] < 0) {
            Tcl_AppendResult(interp, "negative ", kCountNames[i], " in bytecode header", nullptr);
            AppendNearTextAt(interp, SkipTokenSpace(headerStart, reader->end), reader->end);
            return 1;
        }
    }
    if (!ClaimText(h, reader)) {
        AppendPremature(interp);
        return 1;
    }
    // Every command has at least one byte in each command-location section.
    if (h[kNumCommands] > h[kCodeDeltaSize]) {
        Tcl_AppendResult(interp, "command location sections too short", nullptr);
        AppendNearTextAt(interp, SkipTokenSpace(headerStart, reader->end), reader->end);
        return 1;
    }
    return 0;
}

}  // namespace

int LayoutUnit(Tcl_Interp* interp, UnitReader* reader) {
    DropUnit(reader);
    int h[kHeaderFields];
    const char* headerStart = reader->cursor;
    if (ReadUnitHeader(interp, reader, h) != 0) return 1;

    tcl::UnitCounts counts{h[kNumCommands],
                           h[kNumCodeBytes],
                           h[kNumLiterals],
                           h[kNumRanges],
                           h[kNumAuxItems],
                           h[kCodeDeltaSize],
                           h[kCodeLengthSize],
                           h[kSrcDeltaSize] < 0 ? h[kNumCommands] : h[kSrcDeltaSize],
                           h[kSrcLengthSize] < 0 ? h[kNumCommands] : h[kSrcLengthSize]};
    tcl::UnitLayout layout = tcl::LayoutUnitBlock(counts);
    int64_t cmdLocBytes = int64_t{counts.codeDeltaSize} + counts.codeLengthSize +
                          counts.srcDeltaSize + counts.srcLengthSize;
    if (layout.total > tcl::kMaxAllocation || cmdLocBytes > INT_MAX) {
        Tcl_AppendResult(interp, "bytecode unit too big", nullptr);
        AppendNearTextAt(interp, SkipTokenSpace(headerStart, reader->end), reader->end);
        return 1;
    }
    char* block = static_cast<char*>(Tcl_AttemptAlloc(static_cast<unsigned>(layout.total)));
    if (!block) {
        Tcl_AppendResult(interp, "not enough memory for bytecode unit", nullptr);
        return 1;
    }

    Interp* iPtr = reinterpret_cast<Interp*>(interp);
    ByteCode* unit = reinterpret_cast<ByteCode*>(block);
    unit->interpHandle = tcl::PreserveInterpHandle(iPtr, tcl::running.major, tcl::running.minor);
    unit->compileEpoch = iPtr->compileEpoch;
    unit->nsPtr = tcl::CurrentUnitNamespace(iPtr);
    unit->nsEpoch = unit->nsPtr->resolverEpoch;
    unit->refCount = 1;
    unit->flags = TCL_BYTECODE_PRECOMPILED;
    unit->source = compiledText;
    unit->procPtr = nullptr;
    unit->structureSize = 0;
    unit->numCommands = h[kNumCommands];
    unit->numSrcBytes = kUnitSourceBytes;
    unit->numCodeBytes = h[kNumCodeBytes];
    unit->numLitObjects = h[kNumLiterals];
    unit->numExceptRanges = h[kNumRanges];
    unit->numAuxDataItems = h[kNumAuxItems];
    unit->numCmdLocBytes = static_cast<int>(cmdLocBytes);
    unit->maxExceptDepth = h[kMaxExceptDepth];
    unit->maxStackDepth = h[kMaxStackDepth];
    unit->codeStart = reinterpret_cast<unsigned char*>(block + layout.code);
    unit->objArrayPtr =
        h[kNumLiterals] > 0 ? reinterpret_cast<Tcl_Obj**>(block + layout.literals) : nullptr;
    unit->exceptArrayPtr =
        h[kNumRanges] > 0 ? reinterpret_cast<ExceptionRange*>(block + layout.ranges) : nullptr;
    unit->auxDataArrayPtr =
        h[kNumAuxItems] > 0 ? reinterpret_cast<AuxData*>(block + layout.aux) : nullptr;
    unit->codeDeltaStart = reinterpret_cast<unsigned char*>(block + layout.codeDelta);
    unit->codeLengthStart = reinterpret_cast<unsigned char*>(block + layout.codeLength);
    unit->srcDeltaStart = reinterpret_cast<unsigned char*>(block + layout.srcDelta);
    unit->srcLengthStart = reinterpret_cast<unsigned char*>(block + layout.srcLength);
    tcl::InitExtraUnitFields(unit);
    // Instructions and the literal, range and aux arrays start zeroed, so a
    // half-built unit can be released by what it holds so far.
    std::memset(block + layout.code, 0, layout.codeDelta - layout.code);

    reader->unit = unit;
    reader->codeDeltaSize = h[kCodeDeltaSize];
    reader->codeLengthSize = h[kCodeLengthSize];
    reader->srcDeltaSize = h[kSrcDeltaSize];
    reader->srcLengthSize = h[kSrcLengthSize];
    return 0;
}

int ReadUnit(Tcl_Interp* interp, UnitReader* reader) {
    if (LayoutUnit(interp, reader) != 0) return 1;
    ByteCode* unit = reader->unit;
    int numCommands = unit->numCommands;
    int srcDeltaSize = reader->srcDeltaSize < 0 ? numCommands : reader->srcDeltaSize;
    int srcLengthSize = reader->srcLengthSize < 0 ? numCommands : reader->srcLengthSize;
    if (ReadByteRun(interp, unit->numCodeBytes, reader, unit->codeStart, unit->numCodeBytes) ||
        ReadByteRun(interp, reader->codeDeltaSize, reader, unit->codeDeltaStart,
                    reader->codeDeltaSize) ||
        ReadByteRun(interp, reader->codeLengthSize, reader, unit->codeLengthStart,
                    reader->codeLengthSize) ||
        // The compiler leaves the source sections out (sizes -1); images
        // written with them are read all the same.
        (reader->srcDeltaSize >= 0 &&
         ReadByteRun(interp, srcDeltaSize, reader, unit->srcDeltaStart, srcDeltaSize)) ||
        (reader->srcLengthSize >= 0 &&
         ReadByteRun(interp, srcLengthSize, reader, unit->srcLengthStart, srcLengthSize))) {
        DropUnit(reader);
        return 1;
    }
    // Absent source sections: every command starts at the beginning of the
    // placeholder and spans all of it (but not its terminating NUL).
    if (reader->srcDeltaSize < 0)
        std::memset(unit->srcDeltaStart, 0, static_cast<size_t>(numCommands));
    if (reader->srcLengthSize < 0) {
        std::memset(unit->srcLengthStart, kCompiledTextLength, static_cast<size_t>(numCommands));
    }
    if (CheckCommandLocations(interp, reader, unit, srcDeltaSize, srcLengthSize) ||
        ReadLiteralArray(interp, unit->numLitObjects, reader, unit->objArrayPtr,
                         unit->numLitObjects) ||
        ReadRangeArray(interp, unit->numExceptRanges, reader, unit->exceptArrayPtr,
                       unit->numExceptRanges) ||
        ReadAuxArray(interp, unit->numAuxDataItems, reader, unit->auxDataArrayPtr,
                     unit->numAuxDataItems)) {
        DropUnit(reader);
        return 1;
    }
    return 0;
}

// A unit skipped is read as far as finding its end takes: the header, the
// byte runs decoded into scratch space, the literals skipped (literal.cc),
// the exception ranges read into scratch space and the aux items read and
// released. What only the records can show (command locations, literal
// values, the verifier's rules) is checked when the unit is read for use.
int SkipUnit(Tcl_Interp* interp, UnitReader* reader) {
    int h[kHeaderFields];
    if (ReadUnitHeader(interp, reader, h) != 0 || SkipByteRun(interp, reader, h[kNumCodeBytes]) ||
        SkipByteRun(interp, reader, h[kCodeDeltaSize]) ||
        SkipByteRun(interp, reader, h[kCodeLengthSize]) ||
        (h[kSrcDeltaSize] >= 0 && SkipByteRun(interp, reader, h[kSrcDeltaSize])) ||
        (h[kSrcLengthSize] >= 0 && SkipByteRun(interp, reader, h[kSrcLengthSize])) ||
        SkipLiteralArray(interp, h[kNumLiterals], reader)) {
        return 1;
    }
    size_t rangeBytes = sizeof(ExceptionRange) * static_cast<size_t>(h[kNumRanges]);
    auto* ranges = reinterpret_cast<ExceptionRange*>(LazyScratch(interp, reader->lazy, rangeBytes));
    if (!ranges || ReadRangeArray(interp, h[kNumRanges], reader, ranges, h[kNumRanges]) != 0) {
        return 1;
    }
    if (h[kNumAuxItems] == 0) return ReadAuxArray(interp, 0, reader, nullptr, 0);
    size_t auxBytes = sizeof(AuxData) * static_cast<size_t>(h[kNumAuxItems]);
    auto* aux = reinterpret_cast<AuxData*>(Tcl_AttemptAlloc(static_cast<unsigned>(auxBytes)));
    if (!aux) {
        Tcl_AppendResult(interp, "not enough memory for bytecode unit", nullptr);
        return 1;
    }
    std::memset(aux, 0, auxBytes);
    int status = ReadAuxArray(interp, h[kNumAuxItems], reader, aux, h[kNumAuxItems]);
    for (int i = 0; i < h[kNumAuxItems]; ++i) {
        if (aux[i].type && aux[i].type->freeProc) aux[i].type->freeProc(aux[i].clientData);
    }
    Tcl_Free(reinterpret_cast<char*>(aux));
    return status;
}

int ReadRangeArray(Tcl_Interp* interp, int expected, UnitReader* reader, ExceptionRange* dst,
                   int capacity) {
    static constexpr CountMessages kMessages = {"inconsistent exception ranges array size",
                                                "exception ranges array too big for storage", true};
    int count;
    if (ReadArrayCount(interp, reader, expected, capacity, kMessages, &count) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        if (CheckLimitsAt(interp, i) != 0) return 1;
        reader->cursor = SkipTokenSpace(reader->cursor, reader->end);
        if (reader->cursor == reader->end) {
            AppendPremature(interp);
            return 1;
        }
        char letter = *reader->cursor++;
        const RangeTypeEntry* entry = nullptr;
        for (const RangeTypeEntry& e : rangeTypeTable) {
            if (e.letter == letter) {
                entry = &e;
                break;
            }
        }
        if (!entry) {
            char text[2] = {letter, '\0'};
            Tcl_AppendResult(interp, "unknown exception range type: ", text, nullptr);
            AppendNearText(interp, reader);
            return 1;
        }
        ExceptionRange* range = &dst[i];
        range->type = static_cast<ExceptionRangeType>(entry->type);
        if (ReadIntToken(interp, reader, &range->nestingLevel) ||
            ReadIntToken(interp, reader, &range->codeOffset) ||
            ReadIntToken(interp, reader, &range->numCodeBytes) ||
            ReadIntToken(interp, reader, &range->breakOffset) ||
            ReadIntToken(interp, reader, &range->continueOffset) ||
            ReadIntToken(interp, reader, &range->catchOffset)) {
            return 1;
        }
    }
    return 0;
}

// Drops the reader's reference. The last reference of a unit that was never
// wrapped releases everything it holds so far: its literals, the aux items
// already built (their slots start zeroed), the interpreter handle and the
// block.
void DropUnit(UnitReader* reader) {
    ByteCode* unit = reader->unit;
    reader->unit = nullptr;
    if (!unit || --unit->refCount > 0) return;
    for (int i = 0; i < unit->numLitObjects; ++i) {
        if (unit->objArrayPtr[i]) Tcl_DecrRefCount(unit->objArrayPtr[i]);
    }
    for (int i = 0; i < unit->numAuxDataItems; ++i) {
        AuxData* aux = &unit->auxDataArrayPtr[i];
        if (aux->type && aux->type->freeProc) aux->type->freeProc(aux->clientData);
    }
    tcl::ReleaseInterpHandle(unit->interpHandle);
    Tcl_Free(reinterpret_cast<char*>(unit));
}

void CloseUnitReader(UnitReader* reader) { DropUnit(reader); }

Tcl_Obj* WrapUnitObject(ByteCode* unit) {
    Tcl_Obj* obj = Tcl_NewStringObj(compiledText, kCompiledTextLength);
    Tcl_IncrRefCount(obj);
    tcl::SetBytecodeRep(obj, tcl::running.bytecodeType, unit);
    unit->refCount++;
    return obj;
}

int CheckUnit(Tcl_Interp* interp, const UnitReader* reader, const ByteCode* unit,
              const Proc* procPtr) {
    VerifyFinding finding;
    int result = VerifyUnit(unit, procPtr, &finding, interp);
    if (result == kUnitVerified) return 0;
    if (result == kLimitExceeded) return 1;  // Tcl's own message
    Tcl_AppendResult(interp, FindingMessage(finding).c_str(), nullptr);
    AppendNearText(interp, reader);
    return 1;
}

}  // namespace pendrax
