// The compiled image reader: rebuilds Tcl's ByteCode, literal, exception
// range, aux data, Proc and CompiledLocal records from an image's text.
//
// Every routine that returns 1 or null has already appended its message to
// the interpreter result; callers only pass the failure up. The image text
// is read in place and never written, not even temporarily.
#pragma once

#include "format/file.h"
#include "format/format.h"
#include "tcl/records.h"
#include "tcl/types.h"

namespace pendrax {

// The six integers of the signature line, in the order they stand there.
struct SignatureInfo {
    int formatVersion;
    int secondNumber;
    int otherMajor;
    int otherMinor;
    int tclMajor;  // the Tcl release the image was made for
    int tclMinor;
};

// An image whose procedure bodies are read lazily (lazy.cc): the object
// whose string is the image text, kept while any body read from it is still
// to be decoded, and scratch space for the units skipped.
struct LazyImage {
    int refCount;
    Tcl_Obj* text;
    unsigned char* scratch;
    size_t scratchSize;
};

// The body index of a compiled file (format/file.h, bodyindex.cc), as the
// load of its image uses it: entries taken in order, each by the procedure
// literal whose body starts where the entry says. The walk that makes an
// index for the compiler records the entries instead.
struct BodyIndex {
    BodyIndexEntry* entries;  // Tcl_Alloc'd, or null
    int count;
    int next;        // the first entry not yet taken
    bool recording;  // the walk: literals append their entries
    int capacity;    // recording: entries allocated
    int open;        // procedure literals whose tails are being read
};

// The state for reading one unit. Nested units get their own reader, opened
// at the parent's cursor and sharing its end.
struct UnitReader {
    const char* end;     // one past the last byte of the image text
    const char* cursor;  // next byte to read
    ByteCode* unit;      // unit being built; the reader holds one reference
    int codeDeltaSize;
    int codeLengthSize;
    int srcDeltaSize;   // negative: section absent from the image
    int srcLengthSize;  // negative: section absent from the image
    SignatureInfo signature;
    int depth;  // units this one is nested in: 0 for the top level
    // Non-null: procedure bodies are skipped and read at their first call.
    LazyImage* lazy;
    // Non-null (with lazy): the body index of the load.
    BodyIndex* index;
    // Characters of the text that no unit's header has claimed yet (see
    // LayoutUnit). A reader opened on its own counts its own text; nested
    // readers share the count of the reader they are nested in, so that
    // the units of one image never claim the same characters twice.
    int64_t* unclaimed;
    int64_t ownUnclaimed;
};

// Deepest nesting of units (script and procedure literals inside units)
// that an image may have. Reading recurses once per level, and so does Tcl
// when it releases the units.
inline constexpr int kMaxUnitNesting = 100;

// --- Tokens and the location suffix ---------------------------------------
void OpenUnitReader(UnitReader* reader, const char* at, const char* end);
const char* SkipToSpace(const char* p, const char* end);
const char* SkipTokenSpace(const char* p, const char* end);
int ReadIntToken(Tcl_Interp* interp, UnitReader* reader, int* out);
// ReadIntToken for counts and sizes: a negative value is rejected with
// "negative " + what and the location suffix quoting the token.
int ReadCountToken(Tcl_Interp* interp, UnitReader* reader, const char* what, int* out);
// Both for a field of one of Tcl's records that is wider than an int (a
// Tcl_Size in Tcl 9): the token is read and checked as an int either way.
template <typename Field>
int ReadIntToken(Tcl_Interp* interp, UnitReader* reader, Field* out) {
    int value;
    if (ReadIntToken(interp, reader, &value) != 0) return 1;
    *out = value;
    return 0;
}
template <typename Field>
int ReadCountToken(Tcl_Interp* interp, UnitReader* reader, const char* what, Field* out) {
    int value;
    if (ReadCountToken(interp, reader, what, &value) != 0) return 1;
    *out = value;
    return 0;
}
Tcl_Obj* ReadBareWord(UnitReader* reader);

// The messages for the count token that opens an array or a byte run.
struct CountMessages {
    const char* inconsistent;  // the count is not the expected one
    const char* tooBig;        // the count is above the destination's capacity
    bool located;              // the messages end with the location suffix
};
// Appends the message and, when the messages are located, the suffix.
int FailArrayCount(Tcl_Interp* interp, const UnitReader* reader, const char* message, bool located);
// Reads the count token that opens an array or a byte run. It must equal
// `expected` unless that is negative, and must not exceed `capacity`.
// In line: every byte run starts with it.
inline int ReadArrayCount(Tcl_Interp* interp, UnitReader* reader, int expected, int capacity,
                          const CountMessages& messages, int* count) {
    if (ReadIntToken(interp, reader, count) != 0) return 1;
    if (expected >= 0 && *count != expected) {
        return FailArrayCount(interp, reader, messages.inconsistent, messages.located);
    }
    if (*count > capacity) {
        return FailArrayCount(interp, reader, messages.tooBig, messages.located);
    }
    return 0;
}
// Reads the length token of the byte run at the cursor, rejecting a
// negative one as "negative " + what and one the rest of the text cannot
// carry; leaves the cursor on the run's digits, for DecodeByteRun or
// SkipRunDigits.
int ReadRunLength(Tcl_Interp* interp, UnitReader* reader, const char* what, int* length);
void AppendNearText(Tcl_Interp* interp, const UnitReader* reader);
void AppendNearTextAt(Tcl_Interp* interp, const char* at, const char* end);
void AppendPremature(Tcl_Interp* interp);

// --- Byte runs ------------------------------------------------------------
// Fewest characters that can carry n bytes ('z' carries four).
int64_t MinRunChars(int64_t n);
int ReadByteRun(Tcl_Interp* interp, int expected, UnitReader* reader, unsigned char* dst,
                int capacity);
// The digits of a byte run whose length token has been read: `length`
// bytes into dst.
int DecodeByteRun(Tcl_Interp* interp, UnitReader* reader, unsigned char* dst, int length);
// Reads the byte run of n bytes at the cursor into the image's scratch
// space, for a unit that is skipped (reader->lazy set); SkipRunDigits the
// same once its length token has been read.
int SkipByteRun(Tcl_Interp* interp, UnitReader* reader, int n);
int SkipRunDigits(Tcl_Interp* interp, UnitReader* reader, int n);
int ReadPackedText(Tcl_Interp* interp, UnitReader* reader, int nulTerminate, char** text,
                   int* length);

// Checks the interpreter's limits (tcl::CheckLimits) at every
// kLimitCheckInterval-th item of an array, so that no image can read past
// them: 0, or 1 with Tcl's message.
inline int CheckLimitsAt(Tcl_Interp* interp, int item) {
    return item % tcl::kLimitCheckInterval == 0 && tcl::CheckLimits(interp) != TCL_OK;
}

// --- Units ----------------------------------------------------------------
int ReadUnit(Tcl_Interp* interp, UnitReader* reader);
int LayoutUnit(Tcl_Interp* interp, UnitReader* reader);
int ReadRangeArray(Tcl_Interp* interp, int expected, UnitReader* reader, ExceptionRange* dst,
                   int capacity);
void DropUnit(UnitReader* reader);
void CloseUnitReader(UnitReader* reader);
Tcl_Obj* WrapUnitObject(ByteCode* unit);

// Skips a unit: reads it as far as finding its end takes (reader->lazy set).
int SkipUnit(Tcl_Interp* interp, UnitReader* reader);

// --- Literals -------------------------------------------------------------
int ReadLiteralArray(Tcl_Interp* interp, int expected, UnitReader* reader, Tcl_Obj** dst,
                     int capacity);
Tcl_Obj* ReadLiteral(Tcl_Interp* interp, UnitReader* reader);
int ReadPlainText(Tcl_Interp* interp, UnitReader* reader, int nulTerminate, char** text,
                  int* length);
// The literal array and literals of a unit skipped.
int SkipLiteralArray(Tcl_Interp* interp, int expected, UnitReader* reader);
int SkipLiteral(Tcl_Interp* interp, UnitReader* reader);

// --- Aux data -------------------------------------------------------------
int ReadAuxArray(Tcl_Interp* interp, int expected, UnitReader* reader, AuxData* dst, int capacity);
int ReadForeachAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot, const AuxDataType* type);
int ReadJumpTableAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot);
int ReadDictUpdateAux(Tcl_Interp* interp, UnitReader* reader, AuxData* slot);

// --- Literals that hold a unit (see nested.cc) -------------------------------
// Gives an object without a string compiledText as its string.
void SetCompiledText(Tcl_Obj* obj);
// The literal of a nested script: the list [::pendrax::bceval HOLDER],
// reference count 1, taking a reference to the unit.
Tcl_Obj* NewScriptLiteral(ByteCode* unit);
// The bytecode object a holder holds, or null for any other object.
Tcl_Obj* HeldScript(const Tcl_Obj* obj);
// The unit of a nested script literal, or null for any other object.
ByteCode* ScriptLiteralUnit(Tcl_Obj* literal);
// The literal of a procedure: a "QuobexProcBody" object over the record,
// reference count 0.
Tcl_Obj* NewProcLiteral(Proc* proc);
// The record of a procedure literal, or null for any other object.
Proc* ProcLiteralRecord(const Tcl_Obj* literal);

// --- Procedure bodies -----------------------------------------------------
Tcl_Obj* ReadProcLiteral(Tcl_Interp* interp, ByteCode* unit, UnitReader* reader);
CompiledLocal* ReadLocalVar(Tcl_Interp* interp, UnitReader* reader);
// The procedure literal at the cursor, its body skipped and left to be read
// at the first call: a "QuobexProcBody" object (reference count 1) whose
// record has its arguments and locals and a lazy body, or null.
Tcl_Obj* ReadLazyProcLiteral(Tcl_Interp* interp, UnitReader* reader);
// The tail of a procedure literal whose body unit, starting at bodyAt, was
// skipped: the literal over a record with a lazy body (reference count 0).
// With endAt (from the body index), the locals after the arguments are not
// scanned: the cursor is put at endAt, which they must end at.
Tcl_Obj* ReadProcTailLazily(Tcl_Interp* interp, UnitReader* reader, const char* bodyAt,
                            const char* endAt);
// Reads count compiled locals and links them at the end of the record's list.
int ReadProcLocals(Tcl_Interp* interp, UnitReader* reader, Proc* proc, Tcl_Size count);
// Frees the locals linked after `last` (all when null).
void DropProcLocalsAfter(Proc* proc, CompiledLocal* last);
// Skips the tail of a procedure literal in a unit skipped.
int SkipProcTail(Tcl_Interp* interp, UnitReader* reader);

// --- Lazy bodies (lazy.cc) ---------------------------------------------------
// A new lazy image over the object's string (reference count 1).
LazyImage* NewLazyImage(Tcl_Obj* text);
void ReleaseLazyImage(LazyImage* image);
// Scratch space of at least n bytes, or null with a message.
unsigned char* LazyScratch(Tcl_Interp* interp, LazyImage* image, size_t n);
// The body of a procedure whose literal ReadLazyProcLiteral reads: bodyAt
// is where its unit starts in the image text, tailAt where the unit must
// end (the procedure tail starts there), restAt where the restCount locals
// after its arguments start, tailEnd where they must end (the literal
// ends there); the unit is bound to interp when read. Reference count 1.
Tcl_Obj* NewLazyBody(Tcl_Interp* interp, const UnitReader* reader, const char* bodyAt,
                     const char* tailAt, const char* restAt, int restCount, const char* tailEnd);
bool IsLazyBody(const Tcl_Obj* body);
// Reads the locals after the arguments and the lazy body of a procedure
// about to be called in interp, verifies the body, and makes the unit the
// procedure's body. Returns 0, or 1 with the message in the result and the
// procedure left as it was; so does a call of the procedure made while its
// body is read (from a limit's handler).
int DecodeLazyBody(Tcl_Interp* interp, Proc* proc);

// --- Checks on a finished unit ---------------------------------------------
// Has the verifier check a unit before it is wrapped; procPtr is the
// procedure whose body it is, or null. A finding becomes the message, with
// the location suffix of the reader.
int CheckUnit(Tcl_Interp* interp, const UnitReader* reader, const ByteCode* unit,
              const Proc* procPtr);

// --- Images (image.cc) ------------------------------------------------------
// The signature line: the text after it, or null. An image of nothing but
// white space gives null and no message.
const char* ReadSignatureLine(Tcl_Interp* interp, const char* start, const char* end,
                              SignatureInfo* sig);
// Highest image format the running Tcl accepts (1 under 8.1-8.3, else 2).
int MaxFormatVersion();
int CheckImageVersion(Tcl_Interp* interp, const SignatureInfo* sig);
// Reads a whole image: its signature line (into *sig when sig is not null),
// the format version checked, and its top-level unit, read and verified.
// Returns the unit's bytecode object, with one reference for the caller,
// or null. With `lazyText`, the object whose string the text is, procedure
// bodies are read at their first call and the object is kept until then.
// With an index too (lazyText given), the load takes the entries of the
// body index in order; the index is left with the entries it took.
Tcl_Obj* ReadImage(Tcl_Interp* interp, const char* text, int length, SignatureInfo* sig,
                   Tcl_Obj* lazyText = nullptr, BodyIndex* index = nullptr);

// --- The body index (bodyindex.cc) -------------------------------------------
// Reads the text of a body index for an image of imageLength bytes into
// *index (released with ReleaseBodyIndex, also on failure): every entry
// in order, none overlapping the one before, all of it inside the image.
int ReadBodyIndex(Tcl_Interp* interp, const char* text, int length, int imageLength,
                  BodyIndex* index);
void ReleaseBodyIndex(BodyIndex* index);
// The index of the procedure literals that the load of the image reads
// lazily, made by that load itself (the image is read lazily, as bcfile
// reads it, and released): 0, or 1 with the reader's message.
int WalkBodyIndex(Tcl_Interp* interp, Tcl_Obj* image, BodyIndex* index);
// The entry of the procedure literal whose body unit starts at offset
// `body`: the index's next one when it starts there (entries the load has
// gone past are dropped), or null; null while recording.
const BodyIndexEntry* TakeBodyIndexEntry(BodyIndex* index, int body);
// While recording, appends the entry of a procedure literal just read,
// unless it is read within the tail of another (a default value).
void RecordBodyIndexEntry(BodyIndex* index, const BodyIndexEntry& entry);

// --- The "QuobexProcBody" type (procbodytype.cc) -----------------------------
extern const Tcl_ObjType ownProcBodyType;
void RegisterProcBodyType();
// A new object (reference count 0) holding one count of the record.
Tcl_Obj* NewProcBodyObj(Proc* procPtr);
// Frees the record and everything it holds, through Tcl's own cleaner.
void CleanupProcRecord(Proc* procPtr);

// The command a nested script literal names (see nested.cc).
inline constexpr char kEvalCommandName[] = "::pendrax::bceval";

}  // namespace pendrax
