// The layout of a compiled file, which the compiler writes and the runtime
// reads: a short Tcl header that loads the runtime and calls
//
//     ::pendrax::bcfile [info script] LENGTH CHECKSUM INDEXLENGTH
//
// then the tail: ^Z (where `source` stops reading), a
// newline, "{", a newline, the image of LENGTH bytes, "}", a newline, "{",
// the body index of INDEXLENGTH bytes, "}" and a newline. CHECKSUM is the
// TailChecksum of the LENGTH + 3 + INDEXLENGTH bytes from the image's first
// to the index's last. The runtime reads the tail through Tcl's channels, so the
// image never goes through Tcl's parser; the length and checksum make sure
// that the tail it reads is the one the header was written with.
// Evaluated as a whole script (not by `source`), bcfile fails before the
// tail, two braced words, is reached.
//
// The body index lets the load jump over the procedure bodies it leaves
// to their first call instead of scanning them: for each procedure literal
// that the load of the image reads lazily, in the order it meets them, the
// offsets in the image text where the literal's body unit starts, where
// its procedure tail starts and where the literal ends. As text: the count
// of entries, then three numbers an entry, each offset given as its
// distance from the one before it (the body from the end of the entry
// before, or from the image's start), all decimal and separated by white
// space. An index is only a hint: each body and tail is still read and
// checked in full at the procedure's first call.
//
// Files of the earlier layout have no index: their header calls
// `return [bcfile [info script] LENGTH CHECKSUM]`, their tail is the image's
// braced word alone and the checksum is the ImageChecksum of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace pendrax {

inline constexpr char kFileCommand[] = "bcfile";
inline constexpr char kTailStart[] = "\x1a\n{\n";
inline constexpr char kTailMiddle[] = "}\n{";
inline constexpr char kTailEnd[] = "}\n";
inline constexpr int kTailStartLength = sizeof(kTailStart) - 1;
inline constexpr int kTailMiddleLength = sizeof(kTailMiddle) - 1;
inline constexpr int kTailEndLength = sizeof(kTailEnd) - 1;

// An entry of the body index, as offsets in the image text.
struct BodyIndexEntry {
    int body;  // where the body unit starts
    int tail;  // where the procedure tail starts, just after the body
    int end;   // where the literal ends, just after its last local
};

inline constexpr uint64_t kChecksumBasis = 0xcbf29ce484222325;
inline constexpr uint64_t kChecksumPrime = 0x100000001b3;

// The 8-byte little-endian word at p.
inline uint64_t ChecksumWord(const char* p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    return uint64_t{b[0]} | uint64_t{b[1]} << 8 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 24 |
           uint64_t{b[4]} << 32 | uint64_t{b[5]} << 40 | uint64_t{b[6]} << 48 |
           uint64_t{b[7]} << 56;
}

// FNV-1a of h over the bytes of a text one at a time.
inline uint64_t ChecksumBytes(uint64_t h, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(text[i])) * kChecksumPrime;
    }
    return h;
}

// The checksum of a file of the earlier layout, over its image: FNV-1a over
// 8-byte little-endian words, then over the last bytes one at a time.
inline uint64_t ImageChecksum(const char* text, size_t length) {
    uint64_t h = kChecksumBasis;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) h = (h ^ ChecksumWord(text + i)) * kChecksumPrime;
    return ChecksumBytes(h, text + i, length - i);
}

// The checksum of a tail with a body index, over the image and the index:
// FNV-1a in four lanes, lane k over the 8-byte little-endian words k, k + 4,
// k + 8, ... of the text's whole 32-byte blocks; lane 0 then over the last
// bytes one at a time; the result FNV-1a over the four lanes' values as
// words, lane 0 first. The lanes' multiplications do not wait on each
// other, which makes it four times as fast as one lane.
inline uint64_t TailChecksum(const char* text, size_t length) {
    uint64_t a = kChecksumBasis, b = kChecksumBasis, c = kChecksumBasis, d = kChecksumBasis;
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        a = (a ^ ChecksumWord(text + i)) * kChecksumPrime;
        b = (b ^ ChecksumWord(text + i + 8)) * kChecksumPrime;
        c = (c ^ ChecksumWord(text + i + 16)) * kChecksumPrime;
        d = (d ^ ChecksumWord(text + i + 24)) * kChecksumPrime;
    }
    a = ChecksumBytes(a, text + i, length - i);
    uint64_t h = kChecksumBasis;
    for (uint64_t lane : {a, b, c, d}) h = (h ^ lane) * kChecksumPrime;
    return h;
}

}  // namespace pendrax
