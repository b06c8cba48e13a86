// Literal objects: integers and doubles Tcl already holds as such with
// their canonical text ('i', 'd'), printable ASCII texts without braces or
// backslashes ('s'), every other text packed ('x'), and the placeholders of
// bodies compiled on their own as nested scripts ('c') and procedures ('p').

#include <cstdio>
#include <cstring>

#include "writer/writer.h"

namespace pendrax {

namespace {

// The canonical text of an int or double value, when the literal holds one
// and its string is exactly that text (so the reader rebuilds both).
bool NumberText(const ImageWriter* writer, Tcl_Obj* literal, char* buffer, size_t size,
                char* letter) {
    int length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    if (literal->typePtr == writer->types.intType && writer->types.intType) {
        std::snprintf(buffer, size, "%ld", literal->internalRep.longValue);
        *letter = kLiteralInt;
    } else if (literal->typePtr == writer->types.doubleType && writer->types.doubleType) {
        Tcl_PrintDouble(nullptr, literal->internalRep.doubleValue, buffer);
        *letter = kLiteralDouble;
    } else {
        return false;
    }
    return std::strlen(buffer) == static_cast<size_t>(length) &&
           std::memcmp(buffer, text, length) == 0;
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
    char number[TCL_DOUBLE_SPACE + TCL_INTEGER_SPACE];
    char letter;
    if (NumberText(writer, literal, number, sizeof number, &letter)) {
        WriteLetter(writer, letter);
        WriteBareWord(writer, number, static_cast<int>(std::strlen(number)));
        WriteLineEnd(writer);
        return;
    }
    int length;
    const char* text = Tcl_GetStringFromObj(literal, &length);
    if (IsPlainText(text, length)) {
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
