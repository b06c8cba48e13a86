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

#include "format/file.h"
#include "format/format.h"
#include "tcl/records.h"

namespace pendrax {

// What a literal of a unit is written as: a plain value, or a nested unit
// in its place, a script ('c') or a procedure ('p').
struct NestedUnit {
    enum Kind { kValue, kScript, kProc };
    Kind kind;
    ByteCode* unit;  // kScript: the script's unit
    Proc* proc;      // kProc: the procedure, its body compiled
};

// Says which literals the writer writes as nested units. Find sets *nested
// for literal `index` of `unit`; it returns 0, or 1 with a message in
// `interp`.
class NestedUnits {
  public:
    virtual int Find(Tcl_Interp* interp, const ByteCode* unit, int index, NestedUnit* nested) = 0;

  protected:
    ~NestedUnits() = default;
};

// The state of one image being written. The writer recognises Tcl's types
// through tcl::running, which must be looked up.
struct ImageWriter {
    std::string* out;     // the image text, appended to
    NestedUnits* nested;  // which literals are nested units
};

// --- Tokens ---------------------------------------------------------------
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
int WriteUnit(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit);
int WriteRangeArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);

// --- Literals -------------------------------------------------------------
int WriteLiteralArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);
// A plain value: 's', 'x', 'i' or 'd'.
void WriteLiteral(ImageWriter* writer, Tcl_Obj* literal);
int WriteNestedLiteral(Tcl_Interp* interp, ImageWriter* writer, const NestedUnit* nested);
void WritePlainText(ImageWriter* writer, const char* text, int length);

// --- Aux data -------------------------------------------------------------
int WriteAuxArray(Tcl_Interp* interp, ImageWriter* writer, const ByteCode* unit);
void WriteForeachAux(ImageWriter* writer, const ForeachInfo* info, bool firstValueTempSet);
void WriteJumpTableAux(ImageWriter* writer, const JumptableInfo* table);
void WriteDictUpdateAux(ImageWriter* writer, const DictUpdateInfo* info);

// --- Procedure bodies -----------------------------------------------------
int WriteProcLiteral(Tcl_Interp* interp, ImageWriter* writer, Proc* proc);
int WriteLocalVar(Tcl_Interp* interp, ImageWriter* writer, const CompiledLocal* local);

// --- Images -----------------------------------------------------------------
// The signature line, naming the running Tcl release.
void WriteSignatureLine(ImageWriter* writer);
// The signature line, then the top-level unit.
int WriteImage(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit);

// --- The body index of a compiled file (bodyindex.cc) -------------------------
// The text of the index of `count` entries, in the order given.
void WriteBodyIndex(ImageWriter* writer, const BodyIndexEntry* entries, int count);

}  // namespace pendrax
