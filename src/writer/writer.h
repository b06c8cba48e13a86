// The compiled image writer: the mirror of the reader. Each routine writes
// one element of the format, in the order and form in which the reader of
// that element reads it, from the ByteCode, literal, exception range, aux
// data, Proc and CompiledLocal records that Tcl's own compiler produced.
//
// Routines that return 1 have appended a message to the interpreter
// result; callers only pass the failure up. The output is deterministic:
// the same records give the same text, byte for byte.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "format/format.h"
#include "tcl/records.h"

namespace pendrax {

// A literal that stands for a body the compiler compiled on its own: the
// placeholder object Tcl's compiler pushed, and what it stands for.
struct NestedBody {
    enum Kind { kScript, kProc };
    Kind kind;
    Tcl_Obj* script;  // kScript: an object holding the compiled body
    Proc* proc;       // kProc: the procedure, its body compiled
    int line;         // where the command that made it stands
};

// Placeholders by object identity. Only placeholders that an instruction
// of their unit pushes are written as nested units; the others are orphans
// of an in-line compile that Tcl rolled back.
using NestedBodyTable = std::unordered_map<const Tcl_Obj*, NestedBody>;

// The Tcl types the writer recognises, looked up once per writer.
struct WriterTypes {
    const InstructionDesc* instructions;  // Tcl's instruction table
    const Tcl_ObjType* bytecodeType;
    const Tcl_ObjType* intType;
    const Tcl_ObjType* doubleType;
    const AuxDataType* foreachType;     // "ForeachInfo"
    const AuxDataType* newForeachType;  // "NewForeachInfo"
    const AuxDataType* jumpTableType;   // "JumptableInfo"
    const AuxDataType* dictUpdateType;  // "DictUpdateInfo"
};

struct ImageWriter {
    std::string* out;
    const NestedBodyTable* nested;  // may be null: no placeholders
    WriterTypes types;
    // Placeholders written as nested units; the caller uses them to tell
    // which bodies made it into the image. May be null.
    std::unordered_set<const Tcl_Obj*>* written;
};

void OpenImageWriter(ImageWriter* writer, std::string* out, const NestedBodyTable* nested);

// --- Tokens ---------------------------------------------------------------
void WriteSignatureLine(ImageWriter* writer, int tclMajor, int tclMinor);
void WriteIntToken(ImageWriter* writer, long value);
void WriteLetter(ImageWriter* writer, char letter);
void WriteBareWord(ImageWriter* writer, const char* text, int length);
void WriteLineEnd(ImageWriter* writer);

// --- Byte runs ------------------------------------------------------------
// The digits of `length` bytes, without the length token; the one base-85
// encoder of the tree, which tests, benchmarks and fuzz targets use too.
void AppendByteRun(std::string* out, const unsigned char* bytes, int length);
void WriteByteRun(ImageWriter* writer, const unsigned char* bytes, int length);
void WritePackedText(ImageWriter* writer, const char* text, int length);

// --- Units ----------------------------------------------------------------
int WriteImage(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit);
int WriteUnit(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit);
int WriteRangeArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);
// Marks the literals that some instruction of the unit pushes. Fails on
// an opcode Tcl's table does not know or an instruction cut short.
int MarkPushedLiterals(Tcl_Interp* interp, const ImageWriter* writer, const ByteCode* unit,
                       std::string* pushed);

// --- Literals -------------------------------------------------------------
int WriteLiteralArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);
// A plain value: 's', 'x', 'i' or 'd'.
void WriteLiteral(ImageWriter* writer, Tcl_Obj* literal);
int WriteNestedLiteral(Tcl_Interp* interp, ImageWriter* writer, const NestedBody* body);
void WritePlainText(ImageWriter* writer, const char* text, int length);
// True when the text can travel as an 's' literal.
bool IsPlainText(const char* text, int length);

// --- Aux data -------------------------------------------------------------
int WriteAuxArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);
void WriteForeachAux(ImageWriter* writer, const ForeachInfo* info, bool firstValueTempSet);
void WriteJumpTableAux(ImageWriter* writer, const JumptableInfo* table);
void WriteDictUpdateAux(ImageWriter* writer, const DictUpdateInfo* info);

// --- Procedure bodies -----------------------------------------------------
int WriteProcLiteral(Tcl_Interp* interp, ImageWriter* writer, Proc* proc);
int WriteLocalVar(Tcl_Interp* interp, ImageWriter* writer, const CompiledLocal* local);
// The flag token for a local's flags, or -1 when a flag cannot be carried.
int LocalFlagBits(int flags);

}  // namespace pendrax
