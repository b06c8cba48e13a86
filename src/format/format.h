// The image format's constants, shared by the reader and the writer: the
// signature, the placeholder source, white space, the base-85 alphabet of
// byte runs and the letters that tag literals, exception ranges and aux
// data items.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace pendrax {

// Package name and version; also the namespace of the commands.
inline constexpr char kPackageName[] = "pendrax";
inline constexpr char kPackageVersion[] = "1.6";

// The signature line begins with these two words, then
// "FORMAT SECOND OTHERMAJOR.OTHERMINOR TCLMAJOR.TCLMINOR".
inline constexpr char kSignatureMagic[] = "Quobex";
inline constexpr char kSignatureKind[] = "ByteCode";
// The format version an image for a Tcl release carries: 3 for Tcl 9,
// whose instruction set and records differ from Tcl 8's, so that a runtime
// for Tcl 8 refuses it as a version it does not read; 2 for Tcl 8.
inline constexpr int kTcl9FormatVersion = 3;
constexpr int FormatVersionFor(int tclMajor) { return tclMajor >= 9 ? kTcl9FormatVersion : 2; }

// The source text of every unit. Tcl never recompiles a precompiled unit,
// but if the compiled form is ever dropped, this text raises an error.
inline constexpr char compiledText[] =
    "# Compiled -- no source code available\n"
    "error \"called a copy of a compiled script\"";
inline constexpr int kCompiledTextLength = sizeof(compiledText) - 1;
static_assert(kCompiledTextLength == 81, "placeholder source is 81 bytes");
// numSrcBytes of every unit: the placeholder and its NUL.
inline constexpr int kUnitSourceBytes = kCompiledTextLength + 1;

// ---------------------------------------------------------------------------
// White space, as bit sets over the bytes up to ' '. Two sets, because the
// format has two: tokens are separated by the C locale's isspace class
// (space, tab, newline, vertical tab, form feed, carriage return), which is
// also what the signature line is matched with, as scanf matches its
// pattern; inside a byte run only space, tab and newline are skipped, and
// any other byte there is malformed.

constexpr uint64_t SpaceBits(std::initializer_list<char> chars) {
    uint64_t bits = 0;
    for (char c : chars) bits |= uint64_t{1} << static_cast<unsigned char>(c);
    return bits;
}
inline constexpr uint64_t kTokenSpaceBits = SpaceBits({' ', '\t', '\n', '\v', '\f', '\r'});
inline constexpr uint64_t kRunSpaceBits = SpaceBits({' ', '\t', '\n'});
static_assert((kRunSpaceBits & ~kTokenSpaceBits) == 0, "run white space is token white space");

// One comparison and one bit test.
constexpr bool IsTokenSpace(unsigned char c) {
    return c <= ' ' && ((kTokenSpaceBits >> c) & 1) != 0;
}
constexpr bool IsRunSpace(unsigned char c) { return c <= ' ' && ((kRunSpaceBits >> c) & 1) != 0; }

// ---------------------------------------------------------------------------
// Byte runs: groups of four bytes as five base-85 digits, least significant
// first. The alphabet leaves out " $ [ \ ] { } ~ so that an image can stand
// in braces in a Tcl script; the digits they would carry (1, 3, 58, 59, 60)
// are carried by v, w, x, y and |.

// Classes of digitTable besides the digit values 0..84.
inline constexpr signed char kDigitMalformed = -1;
inline constexpr signed char kDigitSkip = -2;
inline constexpr signed char kDigitZeroGroup = -3;

constexpr std::array<signed char, 256> MakeDigitTable() {
    std::array<signed char, 256> t{};
    for (auto& c : t) c = kDigitMalformed;
    for (int c = '!'; c <= 'u'; ++c) t[c] = static_cast<signed char>(c - '!');
    for (int c : {'"', '$', '[', '\\', ']'}) t[c] = kDigitMalformed;
    t['v'] = 1;
    t['w'] = 3;
    t['x'] = 58;
    t['y'] = 59;
    t['|'] = 60;
    t['z'] = kDigitZeroGroup;
    for (int c = 0; c < 256; ++c) {
        if (IsRunSpace(static_cast<unsigned char>(c))) t[c] = kDigitSkip;
    }
    return t;
}
inline constexpr std::array<signed char, 256> digitTable = MakeDigitTable();

// The character that carries each digit value; the inverse of digitTable.
constexpr std::array<char, 85> MakeDigitChars() {
    std::array<char, 85> d{};
    for (int v = 0; v < 85; ++v) d[v] = static_cast<char>('!' + v);
    d[1] = 'v';
    d[3] = 'w';
    d[58] = 'x';
    d[59] = 'y';
    d[60] = '|';
    return d;
}
inline constexpr std::array<char, 85> digitChars = MakeDigitChars();

constexpr bool DigitTablesAgree() {
    for (int v = 0; v < 85; ++v) {
        if (digitTable[static_cast<unsigned char>(digitChars[v])] != v) return false;
    }
    return true;
}
static_assert(DigitTablesAgree(), "digitChars is the inverse of digitTable");

// ---------------------------------------------------------------------------
// Letters.

enum LiteralLetter : char {
    kLiteralString = 's',  // length, newline, raw bytes
    kLiteralPacked = 'x',  // byte run
    kLiteralInt = 'i',     // bare word converted to int
    kLiteralDouble = 'd',  // bare word converted to double
    kLiteralBare = 'b',    // bare word, no conversion
    kLiteralScript = 'c',  // nested unit
    kLiteralProc = 'p',    // nested unit and procedure tail
};

enum AuxLetter : char {
    kAuxForeach = 'F',     // "ForeachInfo"
    kAuxJumpTable = 'J',   // "JumptableInfo"
    kAuxNewForeach = 'N',  // "NewForeachInfo"
    kAuxDictUpdate = 'D',  // "DictUpdateInfo"
};

struct RangeTypeEntry {
    char letter;
    int type;  // Tcl's ExceptionRangeType
};
inline constexpr RangeTypeEntry rangeTypeTable[] = {
    {'L', 0},  // loop range
    {'C', 1},  // catch range
};

// Bit i of a compiled local's flag token adds varFlagTable[i]; bits above
// the table are ignored. Bit 10 (Tcl's VAR_IS_ARGS) is never taken from an
// image: Tcl derives it when it defines the procedure.
inline constexpr int varFlagTable[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0};
inline constexpr int kVarFlagBits = sizeof(varFlagTable) / sizeof(varFlagTable[0]);

// Flag 0x8 that images made for Tcl 8.0-8.3 imply for every local when they
// run under 8.4 or later.
inline constexpr int kOldImageLocalFlag = 0x8;

}  // namespace pendrax
