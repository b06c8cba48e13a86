// Reader state, white space, integer and bare-word tokens, and the location
// suffix " at or near "..."" that most format errors end with.

#include <climits>
#include <cstring>

#include "reader/reader.h"

namespace pendrax {

namespace {

// Token white space: the POSIX locale's isspace class, bytes as unsigned.
constexpr bool IsTokenSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Longest excerpt quoted by the location suffix.
constexpr int kNearTextBytes = 32;

// Integer tokens longer than this are copied to the heap before parsing.
constexpr int kShortToken = 64;

// Parses the plain decimal tokens that images are made of ("0", "-12",
// "4096") without a copy; anything else (hex, octal, signs, long tokens)
// goes to Tcl_GetInt. Returns false when the token is not such a number.
bool ParsePlainDecimal(const char* p, const char* q, int* out) {
    bool negative = (p < q && *p == '-');
    const char* d = negative ? p + 1 : p;
    std::ptrdiff_t n = q - d;
    if (n < 1 || n > 9 || (n > 1 && *d == '0')) return false;
    int value = 0;
    for (; d < q; ++d) {
        unsigned digit = static_cast<unsigned char>(*d) - '0';
        if (digit > 9) return false;
        value = value * 10 + static_cast<int>(digit);
    }
    *out = negative ? -value : value;
    return true;
}

}  // namespace

void OpenUnitReader(UnitReader* reader, const char* at, const char* end) {
    reader->end = end;
    reader->cursor = at;
    reader->unit = nullptr;
    reader->codeDeltaSize = 0;
    reader->codeLengthSize = 0;
    reader->srcDeltaSize = -1;
    reader->srcLengthSize = -1;
    reader->signature = SignatureInfo{};
}

const char* SkipToSpace(const char* p, const char* end) {
    while (p < end && !IsTokenSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

const char* SkipTokenSpace(const char* p, const char* end) {
    while (p < end && IsTokenSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

void AppendPremature(Tcl_Interp* interp) {
    Tcl_AppendResult(interp, "bytecode terminated prematurely", nullptr);
}

int ReadIntToken(Tcl_Interp* interp, UnitReader* reader, int* out) {
    const char* p = SkipTokenSpace(reader->cursor, reader->end);
    if (p == reader->end) {
        AppendPremature(interp);
        return 1;
    }
    const char* q = SkipToSpace(p, reader->end);
    if (ParsePlainDecimal(p, q, out)) {
        reader->cursor = q;
        return 0;
    }
    // Tcl_GetInt wants a NUL-terminated text; the caller's string is never
    // written, so the token is bounded in a copy.
    size_t n = static_cast<size_t>(q - p);
    char small[kShortToken + 1];
    char* copy = n <= kShortToken ? small : Tcl_Alloc(static_cast<unsigned>(n + 1));
    std::memcpy(copy, p, n);
    copy[n] = '\0';
    int status = Tcl_GetInt(interp, copy, out);
    if (copy != small) Tcl_Free(copy);
    if (status != TCL_OK) {
        AppendNearText(interp, reader);
        return 1;
    }
    reader->cursor = q;
    return 0;
}

int ReadCountToken(Tcl_Interp* interp, UnitReader* reader, const char* what, int* out) {
    const char* start = reader->cursor;
    if (ReadIntToken(interp, reader, out) != 0) return 1;
    if (*out < 0) {
        Tcl_AppendResult(interp, "negative ", what, nullptr);
        AppendNearTextAt(interp, SkipTokenSpace(start, reader->end), reader->end);
        return 1;
    }
    return 0;
}

Tcl_Obj* ReadBareWord(UnitReader* reader) {
    const char* q = SkipToSpace(reader->cursor, reader->end);
    Tcl_Obj* word = Tcl_NewStringObj(reader->cursor, static_cast<int>(q - reader->cursor));
    Tcl_IncrRefCount(word);
    reader->cursor = q;
    return word;
}

void AppendNearText(Tcl_Interp* interp, const UnitReader* reader) {
    AppendNearTextAt(interp, reader->cursor, reader->end);
}

// The excerpt is the longest run of whole tokens, separated by single
// white-space characters, that starts at `at` and ends within 32 bytes;
// when not even the first token fits (or `at` is on white space) it is
// simply the next 32 bytes.
void AppendNearTextAt(Tcl_Interp* interp, const char* at, const char* end) {
    const char* limit = (end - at > kNearTextBytes) ? at + kNearTextBytes : end;
    const char* cut = limit;
    const char* p = at;
    for (;;) {
        const char* q = SkipToSpace(p, end);
        if (q <= p || q > limit) break;
        cut = q;
        if (q == end) break;
        p = q + 1;
    }
    char excerpt[kNearTextBytes + 1];
    size_t n = static_cast<size_t>(cut - at);
    std::memcpy(excerpt, at, n);
    excerpt[n] = '\0';
    Tcl_AppendResult(interp, " at or near \"", excerpt, "\"", nullptr);
}

}  // namespace pendrax
