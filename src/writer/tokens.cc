// Writer state, the signature line and plain tokens: integers, letters and
// bare words, separated by single spaces and ended by newlines.

#include <cstdio>

#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

namespace {

// A token follows a space unless it starts a line.
void Separate(ImageWriter* writer) {
    std::string& out = *writer->out;
    if (!out.empty() && out.back() != '\n') out.push_back(' ');
}

}  // namespace

void OpenImageWriter(ImageWriter* writer, std::string* out, const NestedBodyTable* nested) {
    writer->out = out;
    writer->nested = nested;
    writer->written = nullptr;
    WriterTypes& t = writer->types;
    t.instructions = static_cast<const InstructionDesc*>(TclGetInstructionTable());
    t.bytecodeType = Tcl_GetObjType("bytecode");
    t.intType = tcl::IntObjType();
    t.doubleType = Tcl_GetObjType("double");
    t.foreachType = TclGetAuxDataType("ForeachInfo");
    t.newForeachType = TclGetAuxDataType("NewForeachInfo");
    t.jumpTableType = TclGetAuxDataType("JumptableInfo");
    t.dictUpdateType = TclGetAuxDataType("DictUpdateInfo");
}

// "Quobex ByteCode FORMAT 0 1.6 TCLMAJOR.TCLMINOR", then a newline; FORMAT
// is 3 for Tcl 9, 2 for Tcl 8.
void WriteSignatureLine(ImageWriter* writer, int tclMajor, int tclMinor) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %d 0 %s %d.%d\n", kSignatureMagic, kSignatureKind,
                  FormatVersionFor(tclMajor), kPackageVersion, tclMajor, tclMinor);
    writer->out->append(line);
}

void WriteIntToken(ImageWriter* writer, long value) {
    char text[TCL_INTEGER_SPACE];
    int n = std::snprintf(text, sizeof text, "%ld", value);
    Separate(writer);
    writer->out->append(text, static_cast<size_t>(n));
}

void WriteLetter(ImageWriter* writer, char letter) {
    Separate(writer);
    writer->out->push_back(letter);
}

// The caller guarantees a non-empty text without white space.
void WriteBareWord(ImageWriter* writer, const char* text, int length) {
    Separate(writer);
    writer->out->append(text, static_cast<size_t>(length));
}

void WriteLineEnd(ImageWriter* writer) { writer->out->push_back('\n'); }

}  // namespace pendrax
