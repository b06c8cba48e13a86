// Byte runs: a length token, then the bytes as base-85 digits, five
// characters to a group of four bytes, least significant digit first; 'z'
// stands for four zero bytes and space, tab and newline are skipped.

#include <array>
#include <cstddef>
#include <cstdint>

#include "reader/reader.h"

namespace pendrax {

namespace {

struct ByteRunDecoder {
    int remaining;       // bytes still to produce
    unsigned char* out;  // write position in the destination
    int count;           // digits held, 0-4
    int digits[5];
};

inline void PutGroup(unsigned char* out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// v = d0 + 85 d1 + 85^2 d2 + 85^3 d3 + 85^4 d4, modulo 2^32.
inline uint32_t GroupValue(const int* d) {
    uint32_t v = static_cast<uint32_t>(d[4]);
    for (int i = 3; i >= 0; --i) v = v * 85u + static_cast<uint32_t>(d[i]);
    return v;
}

// The fast path decodes a whole group with five look-ups and four additions:
// groupTables[k][c] is the digit value of character c times 85^k, or
// kNotDigit for every character that is not a digit (white space, 'z',
// malformed). The five terms of a group of digits add up to at most
// 85^5 - 1 < 2^33, so the sum reaches kNotDigit only when some character
// is not a digit; the value modulo 2^32 is the sum's low 32 bits.
constexpr uint64_t kNotDigit = uint64_t{1} << 40;

using GroupTable = std::array<uint64_t, 256>;

constexpr std::array<GroupTable, 5> MakeGroupTables() {
    std::array<GroupTable, 5> tables{};
    uint64_t weight = 1;
    for (auto& table : tables) {
        for (int c = 0; c < 256; ++c) {
            int d = digitTable[c];
            table[c] = d >= 0 ? static_cast<uint64_t>(d) * weight : kNotDigit;
        }
        weight *= 85;
    }
    return tables;
}
constexpr std::array<GroupTable, 5> groupTables = MakeGroupTables();

// Decodes from p, which stands where a group begins, for as long as four or
// more bytes remain: whole groups of five digits, 'z' groups and the white
// space between groups. Stops at anything else (white space inside a group,
// a malformed character, the short last group, the end of the text), which
// the careful loop in ReadByteRun then takes one character at a time with
// the same rules. Returns the new position and advances the decoder.
const unsigned char* DecodeGroups(const unsigned char* p, const unsigned char* end,
                                  ByteRunDecoder* dec) {
    unsigned char* out = dec->out;
    unsigned char* outEnd = out + 4 * (dec->remaining / 4);
    while (out < outEnd && end - p >= 5) {
        uint64_t sum = groupTables[0][p[0]] + groupTables[1][p[1]] + groupTables[2][p[2]] +
                       groupTables[3][p[3]] + groupTables[4][p[4]];
        if (sum < kNotDigit) {
            PutGroup(out, static_cast<uint32_t>(sum), 4);
            out += 4;
            p += 5;
            continue;
        }
        int value = digitTable[*p];
        if (value == kDigitZeroGroup) {
            PutGroup(out, 0, 4);
            out += 4;
        } else if (value != kDigitSkip) {
            break;
        }
        ++p;
    }
    dec->remaining -= static_cast<int>(out - dec->out);
    dec->out = out;
    return p;
}

// Decodes the short last group of a run (one to three bytes, in that many
// digits and one more) when it follows at p, after white space, as digits
// only; anything else is left to the careful loop. Returns the position
// reached.
const unsigned char* DecodeShortGroup(const unsigned char* p, const unsigned char* end,
                                      ByteRunDecoder* dec) {
    while (p < end && digitTable[*p] == kDigitSkip) ++p;
    const int n = dec->remaining;
    if (end - p <= n) return p;
    uint64_t sum = 0;
    for (int k = 0; k <= n; ++k) sum += groupTables[static_cast<size_t>(k)][p[k]];
    if (sum >= kNotDigit) return p;
    PutGroup(dec->out, static_cast<uint32_t>(sum), n);
    dec->out += n;
    dec->remaining = 0;
    return p + n + 1;
}

// Takes one digit or a zero group. A 'z' is allowed only where a group
// begins and four bytes remain: anywhere else it would break the group or
// write past the stated length.
int FeedDigit(Tcl_Interp* interp, int value, ByteRunDecoder* dec) {
    if (value == kDigitZeroGroup) {
        if (dec->count != 0 || dec->remaining < 4) {
            Tcl_AppendResult(interp, "malformed byte sequence", nullptr);
            return 1;
        }
        PutGroup(dec->out, 0, 4);
        dec->out += 4;
        dec->remaining -= 4;
        return 0;
    }
    dec->digits[dec->count++] = value;
    if (dec->remaining >= 4) {
        if (dec->count == 5) {
            PutGroup(dec->out, GroupValue(dec->digits), 4);
            dec->out += 4;
            dec->remaining -= 4;
            dec->count = 0;
        }
    } else if (dec->count > dec->remaining) {
        for (int i = dec->count; i < 5; ++i) dec->digits[i] = 0;
        PutGroup(dec->out, GroupValue(dec->digits), dec->remaining);
        dec->out += dec->remaining;
        dec->remaining = 0;
        dec->count = 0;
    }
    return 0;
}

}  // namespace

int64_t MinRunChars(int64_t n) {
    int64_t tail = n % 4;
    return n / 4 + (tail ? tail + 1 : 0);
}

int ReadByteRun(Tcl_Interp* interp, int expected, UnitReader* reader, unsigned char* dst,
                int capacity) {
    static constexpr CountMessages kMessages = {"inconsistent byte sequence length",
                                                "byte sequence too big for storage", true};
    int length;
    if (ReadArrayCount(interp, reader, expected, capacity, kMessages, &length) != 0) return 1;
    return DecodeByteRun(interp, reader, dst, length);
}

int DecodeByteRun(Tcl_Interp* interp, UnitReader* reader, unsigned char* dst, int length) {
    ByteRunDecoder dec{length, dst, 0, {0, 0, 0, 0, 0}};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(reader->cursor);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(reader->end);
    while (dec.remaining > 0) {
        // Where a group begins: whole groups, 'z' and white space between groups.
        if (dec.count == 0) {
            p = DecodeGroups(p, end, &dec);
            if (dec.remaining > 0 && dec.remaining < 4) p = DecodeShortGroup(p, end, &dec);
            if (dec.remaining == 0) break;
        }
        if (p == end) {
            reader->cursor = reader->end;
            AppendPremature(interp);
            return 1;
        }
        int value = digitTable[*p];
        if (value == kDigitSkip) {
            ++p;
            continue;
        }
        if (value == kDigitMalformed) {
            reader->cursor = reinterpret_cast<const char*>(p);
            Tcl_AppendResult(interp, "malformed byte sequence", nullptr);
            AppendNearText(interp, reader);
            return 1;
        }
        if (FeedDigit(interp, value, &dec) != 0) {
            reader->cursor = reinterpret_cast<const char*>(p);
            AppendNearText(interp, reader);
            return 1;
        }
        ++p;
    }
    reader->cursor = reinterpret_cast<const char*>(p);
    return 0;
}

int SkipByteRun(Tcl_Interp* interp, UnitReader* reader, int n) {
    unsigned char* scratch = LazyScratch(interp, reader->lazy, static_cast<size_t>(n));
    return scratch ? ReadByteRun(interp, n, reader, scratch, n) : 1;
}

int SkipRunDigits(Tcl_Interp* interp, UnitReader* reader, int n) {
    unsigned char* scratch = LazyScratch(interp, reader->lazy, static_cast<size_t>(n));
    return scratch ? DecodeByteRun(interp, reader, scratch, n) : 1;
}

int ReadPackedText(Tcl_Interp* interp, UnitReader* reader, int nulTerminate, char** text,
                   int* length) {
    // The rest of the text must be able to carry n bytes; this also keeps
    // n + 1 from overflowing and a short image from asking for a huge buffer.
    int n;
    if (ReadRunLength(interp, reader, "byte sequence length", &n) != 0) return 1;
    char* buffer = static_cast<char*>(Tcl_Alloc(static_cast<unsigned>(n) + (nulTerminate ? 1 : 0)));
    if (DecodeByteRun(interp, reader, reinterpret_cast<unsigned char*>(buffer), n) != 0) {
        Tcl_Free(buffer);
        return 1;
    }
    if (nulTerminate) buffer[n] = '\0';
    *text = buffer;
    *length = n;
    return 0;
}

}  // namespace pendrax
