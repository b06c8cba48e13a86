// Literal objects: integers and doubles Tcl already holds as such, written
// with their own text ('i', 'd'), printable ASCII texts without braces or
// backslashes ('s'), every other text packed ('x'), and the literals the
// caller names as nested units: scripts ('c') and procedures ('p').

#include <cstring>

#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

namespace {

// True when the text can travel as an 's' literal.
bool IsPlainText(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '{' || c == '}' || c == '\\') return false;
    }
    return true;
}

// The letter for a literal Tcl holds as an int or a double whose text is a
// bare word that reads back as the same value, so that the reader, which
// converts the text, rebuilds both the string and the value; 0 otherwise.
// (Reading the text back, rather than printing the value, keeps the image
// independent of tcl_precision.)
char NumberLetter(Tcl_Obj* literal) {
    bool isInt = literal->typePtr == tcl::running.intType;
    bool isDouble = literal->typePtr == tcl::running.doubleType;
    if (!isInt && !isDouble) return 0;
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    if (length == 0 || !IsPlainText(text, length) || std::memchr(text, ' ', length)) return 0;
    Tcl_Obj* copy = Tcl_NewStringObj(text, length);
    Tcl_IncrRefCount(copy);
    bool same = false;
    if (isInt) {
        long value;
        same = Tcl_GetLongFromObj(nullptr, copy, &value) == TCL_OK &&
               value == literal->internalRep.longValue;
    } else {
        double value;
        same = Tcl_GetDoubleFromObj(nullptr, copy, &value) == TCL_OK &&
               std::memcmp(&value, &literal->internalRep.doubleValue, sizeof value) == 0;
    }
    Tcl_DecrRefCount(copy);
    if (!same) return 0;
    return isInt ? kLiteralInt : kLiteralDouble;
}

}  // namespace

// Count, then the literals, each a plain value or the nested unit the
// caller names for it.
int WriteLiteralArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit) {
    WriteIntToken(writer, unit->numLitObjects);
    WriteLineEnd(writer);
    for (int i = 0; i < unit->numLitObjects; ++i) {
        NestedUnit nested{NestedUnit::kValue, nullptr, nullptr};
        if (writer->nested->Find(interp, unit, i, &nested) != 0) return 1;
        if (nested.kind == NestedUnit::kValue) {
            WriteLiteral(writer, unit->objArrayPtr[i]);
        } else if (WriteNestedLiteral(interp, writer, &nested) != 0) {
            return 1;
        }
    }
    return 0;
}

void WriteLiteral(ImageWriter* writer, Tcl_Obj* literal) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    char letter = NumberLetter(literal);
    if (letter) {
        WriteLetter(writer, letter);
        WriteBareWord(writer, text, length);
        WriteLineEnd(writer);
    } else if (IsPlainText(text, length)) {
        WritePlainText(writer, text, length);
    } else {
        WriteLetter(writer, kLiteralPacked);
        WritePackedText(writer, text, length);
        WriteLineEnd(writer);
    }
}

// The letter on a line of its own, then the unit or the procedure.
int WriteNestedLiteral(Tcl_Interp* interp, ImageWriter* writer, const NestedUnit* nested) {
    if (nested->kind == NestedUnit::kProc) {
        WriteLetter(writer, kLiteralProc);
        WriteLineEnd(writer);
        return WriteProcLiteral(interp, writer, nested->proc);
    }
    WriteLetter(writer, kLiteralScript);
    WriteLineEnd(writer);
    return WriteUnit(interp, writer, nested->unit);
}

// 's', the length, a newline, then the bytes as they are.
void WritePlainText(ImageWriter* writer, const char* text, int length) {
    WriteLetter(writer, kLiteralString);
    WriteIntToken(writer, length);
    WriteLineEnd(writer);
    writer->out->append(text, static_cast<size_t>(length));
    WriteLineEnd(writer);
}

}  // namespace pendrax
