// Literal objects: integers and doubles Tcl already holds as such, written
// with their own text ('i', 'd'), printable ASCII texts without braces or
// backslashes ('s'), every other text packed ('x'), and the placeholders of
// bodies compiled on their own as nested scripts ('c') and procedures ('p').

#include <cstring>

#include "writer/writer.h"

namespace pendrax {

namespace {

// The letter for a literal Tcl holds as an int or a double whose text is a
// bare word that reads back as the same value, so that the reader, which
// converts the text, rebuilds both the string and the value; 0 otherwise.
// (Reading the text back, rather than printing the value, keeps the image
// independent of tcl_precision.)
char NumberLetter(const ImageWriter* writer, Tcl_Obj* literal) {
    const WriterTypes& t = writer->types;
    bool isInt = t.intType && literal->typePtr == t.intType;
    bool isDouble = t.doubleType && literal->typePtr == t.doubleType;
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

bool IsPlainText(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '{' || c == '}' || c == '\\') return false;
    }
    return true;
}

// Count, then the literals. A placeholder becomes a nested unit only when
// an instruction of this unit pushes it.
int WriteLiteralArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit) {
    std::string pushed;
    if (writer->nested && MarkPushedLiterals(interp, writer, unit, &pushed) != 0) return 1;
    WriteIntToken(writer, unit->numLitObjects);
    WriteLineEnd(writer);
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* literal = unit->objArrayPtr[i];
        if (writer->nested && pushed[static_cast<size_t>(i)]) {
            auto it = writer->nested->find(literal);
            if (it != writer->nested->end()) {
                if (WriteNestedLiteral(interp, writer, &it->second) != 0) return 1;
                if (writer->written) writer->written->insert(literal);
                continue;
            }
        }
        WriteLiteral(writer, literal);
    }
    return 0;
}

void WriteLiteral(ImageWriter* writer, Tcl_Obj* literal) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    char letter = NumberLetter(writer, literal);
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

int WriteNestedLiteral(Tcl_Interp* interp, ImageWriter* writer, const NestedBody* body) {
    if (body->kind == NestedBody::kProc) {
        WriteLetter(writer, kLiteralProc);
        WriteLineEnd(writer);
        return WriteProcLiteral(interp, writer, body->proc);
    }
    if (body->script->typePtr != writer->types.bytecodeType) {
        Tcl_AppendResult(interp, "compiled script body lost its bytecode", nullptr);
        return 1;
    }
    WriteLetter(writer, kLiteralScript);
    WriteLineEnd(writer);
    return WriteUnit(interp, writer, tcl::GetBytecodeRep(body->script));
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
