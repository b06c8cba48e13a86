// Reader state, white space, integer and bare-word tokens, and the location
// suffix " at or near "..."" that most format errors end with.

#include <climits>
#include <cstring>

#include "reader/reader.h"

namespace pendrax {

namespace {

// Longest excerpt quoted by the location suffix.
constexpr int kNearTextBytes = 32;

// Integer tokens longer than this are copied to the heap before parsing.
constexpr int kShortToken = 64;

// The token at p (not white space, before the end) that is not a plain
// decimal: hex, octal, a '+' sign, more than nine digits, or no number at
// all. Tcl_GetInt decides, so the accepted syntax is the running Tcl's.
[[gnu::noinline]] int ReadOtherIntToken(Tcl_Interp* interp, UnitReader* reader, const char* p,
                                        int* out) {
    const char* q = SkipToSpace(p, reader->end);
    // Tcl_GetInt wants a NUL-terminated text; the caller's string is never
    // written, so the token is bounded in a copy.
    size_t n = static_cast<size_t>(q - p);
    char small[kShortToken + 1];
    char* copy =
        n <= kShortToken ? small : static_cast<char*>(Tcl_Alloc(static_cast<unsigned>(n + 1)));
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
    reader->depth = 0;
    reader->lazy = nullptr;
    reader->index = nullptr;
    reader->ownUnclaimed = end - at;
    reader->unclaimed = &reader->ownUnclaimed;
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

// The tokens images are made of are plain decimals ("0", "-1", "4096"):
// an optional '-' and one to nine digits without a leading zero, which
// always fit an int and mean the same to every Tcl. They are parsed here in
// the one pass that finds their end; anything else goes to Tcl_GetInt.
// The digits are summed without a bound (unsigned arithmetic wraps) and
// their count checked once at the end: a longer run goes to Tcl_GetInt,
// which gives its value or its message.
int ReadIntToken(Tcl_Interp* interp, UnitReader* reader, int* out) {
    const char* const end = reader->end;
    const char* p = reader->cursor;
    while (p < end && IsTokenSpace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) {
        AppendPremature(interp);
        return 1;
    }
    bool negative = *p == '-';
    const char* digits = p + (negative ? 1 : 0);
    unsigned value = digits < end ? static_cast<unsigned char>(*digits) - '0' : 10;
    if (value <= 9) {
        const char* q = digits + 1;
        // A leading zero is taken only alone ("0", "-0"): Tcl 8 reads "010"
        // as octal.
        if (value != 0) {
            unsigned digit;
            while (q < end && (digit = static_cast<unsigned char>(*q) - '0') <= 9) {
                value = value * 10 + digit;
                ++q;
            }
        }
        if (q - digits <= 9 && (q == end || IsTokenSpace(static_cast<unsigned char>(*q)))) {
            *out = negative ? -static_cast<int>(value) : static_cast<int>(value);
            reader->cursor = q;
            return 0;
        }
    }
    return ReadOtherIntToken(interp, reader, p, out);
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

int FailArrayCount(Tcl_Interp* interp, const UnitReader* reader, const char* message,
                   bool located) {
    Tcl_AppendResult(interp, message, nullptr);
    if (located) AppendNearText(interp, reader);
    return 1;
}

int ReadRunLength(Tcl_Interp* interp, UnitReader* reader, const char* what, int* length) {
    if (ReadCountToken(interp, reader, what, length) != 0) return 1;
    if (MinRunChars(*length) > reader->end - reader->cursor) {
        AppendPremature(interp);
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
    // A token that runs past the limit need not be scanned to its end.
    const char* scanEnd = limit < end ? limit + 1 : end;
    const char* p = at;
    for (;;) {
        const char* q = SkipToSpace(p, scanEnd);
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
