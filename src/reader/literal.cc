// Literal objects: plain and packed strings, integers, doubles, bare words,
// nested compiled scripts and procedure bodies.

#include <cstring>

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

// Images made for Tcl 8.0 carry their texts in the system encoding.
bool TextsInSystemEncoding(const SignatureInfo& sig) {
    return sig.tclMajor <= 8 && sig.tclMinor < 1;
}

// Tcl's strings never hold a NUL byte: the character U+0000 is the two
// bytes C0 80 there, and Tcl's string routines rely on it ([split] on a
// one-byte NUL reads past the end of the string). A NUL byte in an image's
// text stands for that character.
bool HasNulByte(const char* text, int length) {
    return std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr;
}

// Sets obj's string (obj unshared; text may be its own string, which is
// read before it is replaced).
void SetTextWithoutNulBytes(Tcl_Obj* obj, const char* text, int length) {
    Tcl_DString out;
    Tcl_DStringInit(&out);
    for (const char* p = text; p < text + length; ++p) {
        if (*p == '\0') {
            Tcl_DStringAppend(&out, "\xC0\x80", 2);
        } else {
            Tcl_DStringAppend(&out, p, 1);
        }
    }
    Tcl_SetStringObj(obj, Tcl_DStringValue(&out), Tcl_DStringLength(&out));
    Tcl_DStringFree(&out);
}

// A string object over a Tcl_Alloc'd, NUL-terminated text, which it takes.
// Texts in the system encoding are converted first; the conversion keeps
// NUL bytes as they are under some encodings ("identity"), so the rewrite
// of NUL bytes comes after it.
Tcl_Obj* NewTextObject(const UnitReader* reader, char* text, int length) {
    Tcl_Obj* obj = Tcl_NewObj();
    if (TextsInSystemEncoding(reader->signature)) {
        Tcl_DString utf;
        Tcl_ExternalToUtfDString(nullptr, text, length, &utf);
        Tcl_Free(text);
        if (HasNulByte(Tcl_DStringValue(&utf), Tcl_DStringLength(&utf))) {
            SetTextWithoutNulBytes(obj, Tcl_DStringValue(&utf), Tcl_DStringLength(&utf));
        } else {
            Tcl_SetStringObj(obj, Tcl_DStringValue(&utf), Tcl_DStringLength(&utf));
        }
        Tcl_DStringFree(&utf);
    } else if (!HasNulByte(text, length)) {
        tcl::AdoptStringRep(obj, text, length);
    } else {
        SetTextWithoutNulBytes(obj, text, length);
        Tcl_Free(text);
    }
    Tcl_IncrRefCount(obj);
    return obj;
}

// Reads a nested unit at the reader's cursor into `nested`, which the
// caller closes. The nested reader shares the end and the signature. The
// depth is bounded so that no image can exhaust the C stack.
int OpenNestedUnit(Tcl_Interp* interp, const UnitReader* reader, UnitReader* nested) {
    OpenUnitReader(nested, reader->cursor, reader->end);
    nested->signature = reader->signature;
    nested->depth = reader->depth + 1;
    nested->lazy = reader->lazy;
    nested->index = reader->index;
    nested->unclaimed = reader->unclaimed;
    if (nested->depth > kMaxUnitNesting) {
        Tcl_AppendResult(interp, "bytecode units nested too deeply", nullptr);
        AppendNearText(interp, nested);
        return 1;
    }
    return 0;
}

int ReadNestedUnit(Tcl_Interp* interp, UnitReader* reader, UnitReader* nested) {
    if (OpenNestedUnit(interp, reader, nested) != 0 || ReadUnit(interp, nested) != 0) return 1;
    reader->cursor = nested->cursor;
    return 0;
}

// Skips the nested unit at the cursor.
int SkipNestedUnit(Tcl_Interp* interp, UnitReader* reader) {
    UnitReader nested;
    if (OpenNestedUnit(interp, reader, &nested) != 0 || SkipUnit(interp, &nested) != 0) return 1;
    reader->cursor = nested.cursor;
    return 0;
}

// The text of a plain 's' literal: its length token, the rest of that line,
// then that many bytes, which *start points at.
int PlainTextSpan(Tcl_Interp* interp, UnitReader* reader, const char** start, int* length) {
    int n;
    if (ReadCountToken(interp, reader, "string length", &n) != 0) return 1;
    const char* newline = static_cast<const char*>(
        std::memchr(reader->cursor, '\n', static_cast<size_t>(reader->end - reader->cursor)));
    if (!newline) {
        AppendPremature(interp);
        return 1;
    }
    reader->cursor = newline + 1;
    if (n > reader->end - reader->cursor) {
        AppendPremature(interp);
        return 1;
    }
    *start = reader->cursor;
    *length = n;
    reader->cursor += n;
    return 0;
}

// Unlike the other arrays' count messages, the literal array's end without
// the location suffix.
constexpr CountMessages kLiteralCount = {"inconsistent object array size",
                                         "object array too big for storage", false};

// The letter of the literal at the cursor, the cursor past it; 0 with a
// message at the end of the text.
char ReadLiteralLetter(Tcl_Interp* interp, UnitReader* reader) {
    reader->cursor = SkipTokenSpace(reader->cursor, reader->end);
    if (reader->cursor == reader->end) {
        AppendPremature(interp);
        return 0;
    }
    return *reader->cursor++;
}

// Moves the cursor to the word after a literal's letter.
int SkipToWord(Tcl_Interp* interp, UnitReader* reader) {
    reader->cursor = SkipTokenSpace(reader->cursor, reader->end);
    if (reader->cursor == reader->end) {
        AppendPremature(interp);
        return 1;
    }
    return 0;
}

void AppendUnknownLiteral(Tcl_Interp* interp, const UnitReader* reader, char letter) {
    char text[2] = {letter, '\0'};
    Tcl_AppendResult(interp, "unknown object type \"", text, "\"", nullptr);
    AppendNearText(interp, reader);
}

}  // namespace

int ReadLiteralArray(Tcl_Interp* interp, int expected, UnitReader* reader, Tcl_Obj** dst,
                     int capacity) {
    int count;
    if (ReadArrayCount(interp, reader, expected, capacity, kLiteralCount, &count) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        if (CheckLimitsAt(interp, i) != 0) return 1;
        Tcl_Obj* literal = ReadLiteral(interp, reader);
        if (!literal) return 1;
        dst[i] = literal;
    }
    return 0;
}

Tcl_Obj* ReadLiteral(Tcl_Interp* interp, UnitReader* reader) {
    char letter = ReadLiteralLetter(interp, reader);
    if (!letter) return nullptr;

    if (letter == kLiteralString || letter == kLiteralPacked) {
        char* text;
        int length;
        int status = letter == kLiteralString ? ReadPlainText(interp, reader, 1, &text, &length)
                                              : ReadPackedText(interp, reader, 1, &text, &length);
        return status == 0 ? NewTextObject(reader, text, length) : nullptr;
    }

    if (SkipToWord(interp, reader) != 0) return nullptr;
    switch (letter) {
    case kLiteralInt:
    case kLiteralDouble: {
        Tcl_Obj* word = ReadBareWord(reader);
        const Tcl_ObjType* type =
            letter == kLiteralInt ? tcl::running.intType : tcl::running.doubleType;
        if (Tcl_ConvertToType(interp, word, type) != TCL_OK) {
            Tcl_DecrRefCount(word);
            return nullptr;
        }
        return word;
    }
    case kLiteralBare: {
        Tcl_Obj* word = ReadBareWord(reader);
        if (HasNulByte(word->bytes, word->length)) {
            SetTextWithoutNulBytes(word, word->bytes, word->length);
        }
        return word;
    }
    case kLiteralScript: {
        UnitReader nested;
        Tcl_Obj* obj = nullptr;
        if (ReadNestedUnit(interp, reader, &nested) == 0 &&
            CheckUnit(interp, &nested, nested.unit, nullptr) == 0) {
            obj = NewScriptLiteral(nested.unit);
        }
        CloseUnitReader(&nested);
        return obj;
    }
    case kLiteralProc: {
        if (reader->lazy) return ReadLazyProcLiteral(interp, reader);
        UnitReader nested;
        Tcl_Obj* obj = nullptr;
        if (ReadNestedUnit(interp, reader, &nested) == 0) {
            obj = ReadProcLiteral(interp, nested.unit, reader);
            if (obj) Tcl_IncrRefCount(obj);
        }
        CloseUnitReader(&nested);
        return obj;
    }
    default:
        AppendUnknownLiteral(interp, reader, letter);
        return nullptr;
    }
}

int SkipLiteralArray(Tcl_Interp* interp, int expected, UnitReader* reader) {
    int count;
    if (ReadArrayCount(interp, reader, expected, expected, kLiteralCount, &count) != 0) return 1;
    for (int i = 0; i < count; ++i) {
        if (CheckLimitsAt(interp, i) != 0 || SkipLiteral(interp, reader) != 0) return 1;
    }
    return 0;
}

int SkipLiteral(Tcl_Interp* interp, UnitReader* reader) {
    char letter = ReadLiteralLetter(interp, reader);
    if (!letter) return 1;
    if (letter == kLiteralString) {
        const char* text;
        int length;
        return PlainTextSpan(interp, reader, &text, &length);
    }
    if (letter == kLiteralPacked) {
        int n;
        return ReadRunLength(interp, reader, "byte sequence length", &n) ||
               SkipRunDigits(interp, reader, n);
    }
    if (SkipToWord(interp, reader) != 0) return 1;
    switch (letter) {
    case kLiteralInt:
    case kLiteralDouble:
    case kLiteralBare:
        reader->cursor = SkipToSpace(reader->cursor, reader->end);
        return 0;
    case kLiteralScript:
        return SkipNestedUnit(interp, reader);
    case kLiteralProc:
        return SkipNestedUnit(interp, reader) || SkipProcTail(interp, reader);
    default:
        AppendUnknownLiteral(interp, reader, letter);
        return 1;
    }
}

// With an entry of the body index for it, the body unit is not scanned:
// the cursor goes to the tail the entry gives, and from the arguments to
// the literal's end. The body read at the first call checks both places.
Tcl_Obj* ReadLazyProcLiteral(Tcl_Interp* interp, UnitReader* reader) {
    const char* text = reader->lazy->text->bytes;
    const char* bodyAt = reader->cursor;
    BodyIndex* index = reader->index;
    const BodyIndexEntry* entry =
        index ? TakeBodyIndexEntry(index, static_cast<int>(bodyAt - text)) : nullptr;
    UnitReader body;
    if (OpenNestedUnit(interp, reader, &body) != 0) return nullptr;
    if (entry) {
        body.cursor = text + entry->tail;
    } else if (SkipUnit(interp, &body) != 0) {
        return nullptr;
    }
    reader->cursor = body.cursor;
    const char* tailAt = reader->cursor;
    if (index) index->open++;
    Tcl_Obj* obj = ReadProcTailLazily(interp, reader, bodyAt, entry ? text + entry->end : nullptr);
    if (index) index->open--;
    if (!obj) return nullptr;
    Tcl_IncrRefCount(obj);
    if (index) {
        RecordBodyIndexEntry(index,
                             {static_cast<int>(bodyAt - text), static_cast<int>(tailAt - text),
                              static_cast<int>(reader->cursor - text)});
    }
    return obj;
}

int ReadPlainText(Tcl_Interp* interp, UnitReader* reader, int nulTerminate, char** text,
                  int* length) {
    // The span is checked against the text before allocating, so a short
    // image cannot ask for a huge buffer.
    const char* start;
    int n;
    if (PlainTextSpan(interp, reader, &start, &n) != 0) return 1;
    char* buffer = static_cast<char*>(Tcl_Alloc(static_cast<unsigned>(n) + (nulTerminate ? 1 : 0)));
    std::memcpy(buffer, start, static_cast<size_t>(n));
    if (nulTerminate) buffer[n] = '\0';
    *text = buffer;
    *length = n;
    return 0;
}

}  // namespace pendrax
