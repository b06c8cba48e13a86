// Bytecode units: the thirteen header numbers, the instruction bytes and the
// command-location sections as byte runs, then the literal, exception range
// and aux data arrays. The source sections are never written: the reader
// gives every unit the placeholder source instead.

#include <cstdio>

#include "writer/writer.h"

namespace pendrax {

namespace {

int Fail(Tcl_Interp* interp, const char* message, long value) {
    char number[TCL_INTEGER_SPACE];
    std::snprintf(number, sizeof number, "%ld", value);
    Tcl_AppendResult(interp, message, number, nullptr);
    return 1;
}

// The unit's two command-location sections that the image carries.
int CodeDeltaSize(const ByteCode* unit) {
    return static_cast<int>(unit->codeLengthStart - unit->codeDeltaStart);
}
int CodeLengthSize(const ByteCode* unit) {
    return static_cast<int>(unit->srcDeltaStart - unit->codeLengthStart);
}

// The letter of a range type, or 0 when the format has none.
char RangeLetter(ExceptionRangeType type) {
    for (const RangeTypeEntry& e : rangeTypeTable) {
        if (e.type == static_cast<int>(type)) return e.letter;
    }
    return 0;
}

}  // namespace

// Header: numCommands, the source byte count and the command-location
// byte count the reader will give the unit (it recomputes both), then the
// counts, depths and section sizes; the source sections are absent (-1).
int WriteUnit(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit) {
    int codeDeltaSize = CodeDeltaSize(unit);
    int codeLengthSize = CodeLengthSize(unit);
    const long header[] = {unit->numCommands,
                           kUnitSourceBytes,
                           unit->numCodeBytes,
                           unit->numLitObjects,
                           unit->numExceptRanges,
                           unit->numAuxDataItems,
                           long{codeDeltaSize} + codeLengthSize + 2L * unit->numCommands,
                           unit->maxExceptDepth,
                           unit->maxStackDepth,
                           codeDeltaSize,
                           codeLengthSize,
                           -1,
                           -1};
    for (long value : header) WriteIntToken(writer, value);
    WriteLineEnd(writer);
    WriteByteRun(writer, unit->codeStart, unit->numCodeBytes);
    WriteLineEnd(writer);
    WriteByteRun(writer, unit->codeDeltaStart, codeDeltaSize);
    WriteLineEnd(writer);
    WriteByteRun(writer, unit->codeLengthStart, codeLengthSize);
    WriteLineEnd(writer);
    if (WriteLiteralArray(interp, writer, unit) != 0 ||
        WriteRangeArray(interp, writer, unit) != 0 || WriteAuxArray(interp, writer, unit) != 0) {
        return 1;
    }
    return 0;
}

// Count, then per range its letter and six integers.
int WriteRangeArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit) {
    WriteIntToken(writer, unit->numExceptRanges);
    WriteLineEnd(writer);
    for (int i = 0; i < unit->numExceptRanges; ++i) {
        const ExceptionRange* range = &unit->exceptArrayPtr[i];
        char letter = RangeLetter(range->type);
        if (!letter) return Fail(interp, "cannot write exception range of type ", range->type);
        WriteLetter(writer, letter);
        for (int value : {range->nestingLevel, range->codeOffset, range->numCodeBytes,
                          range->breakOffset, range->continueOffset, range->catchOffset}) {
            WriteIntToken(writer, value);
        }
        WriteLineEnd(writer);
    }
    return 0;
}

}  // namespace pendrax
