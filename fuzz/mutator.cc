// A mutator for images: besides libFuzzer's own byte-level mutations, it
// changes one integer token (a count, an offset, an index) to a value near
// it or at a boundary, or decodes one token of a byte run, changes its
// bytes and encodes them again. Random changes to base-85 text are nearly
// always malformed; these reach the instruction bytes, the command
// locations and the header counts of a well-formed image instead.

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/byterun.h"

// Splits the input at token spaces and sorts the tokens into integers and digit runs, then
// rewrites one of them in place, the choice driven by a generator seeded from the caller's seed.
// An integer goes through NewIntValue; a run is decoded, changed by MutateBytes and encoded again.
// Replace then splices the new text between the untouched bytes around it. When no fitting token
// exists, a run does not decode or the result exceeds maxSize, the data is still unchanged and
// goes to libFuzzer's mutator instead.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using pendrax::digitTable;
using pendrax::IsTokenSpace;
using pendrax::kDigitZeroGroup;

struct Token {
    size_t begin;
    size_t end;
};

// Returns half-open ranges as offsets into data, in input order; empty or all-space input gives
// none.
std::vector<Token> Tokens(const uint8_t* data, size_t size) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < size) {
        while (i < size && IsTokenSpace(data[i])) ++i;
        size_t begin = i;
        while (i < size && !IsTokenSpace(data[i])) ++i;
        if (i > begin) tokens.push_back({begin, i});
    }
    return tokens;
}

bool IsIntToken(const uint8_t* p, size_t n) {
    size_t i = (n > 0 && p[0] == '-') ? 1 : 0;
    // Rejects an empty token and a lone "-". Ten digits are enough for any 32-bit value.
    if (i == n || n - i > 10) return false;
    for (; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
    }
    return true;
}

// Decodes a token of base-85 digits group by group: 'z' is four zero bytes,
// five digits are four bytes, a last group of k digits is k - 1 bytes.
bool DecodeRunToken(const uint8_t* p, size_t n, std::string* bytes) {
    size_t i = 0;
    while (i < n) {
        if (p[i] == 'z') {
            bytes->append(4, '\0');
            ++i;
            continue;
        }
        uint64_t v = 0, weight = 1;
        size_t k = 0;
        for (; k < 5 && i + k < n; ++k) {
            int d = digitTable[p[i + k]];
            if (d < 0) return false;
            // The first digit of a group is the least significant. Five digits can reach 85^5 - 1
            // = 4437053124, more than 32 bits hold, hence the 64-bit sum.
            v += static_cast<uint64_t>(d) * weight;
            weight *= 85;
        }
        if (k == 1) return false;
        uint32_t w = static_cast<uint32_t>(v);
        // Bytes come out lowest first. Two digits of values 1 and 1 give v = 1 + 85 = 86 and k =
        // 2, so one byte, 0x56, is appended.
        for (size_t b = 0; b < (k == 5 ? 4 : k - 1); ++b) {
            bytes->push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
        }
        i += k;
    }
    return true;
}

bool IsRunToken(const uint8_t* p, size_t n) {
    // The integer test comes first, so a token that could be read both ways counts as an integer.
    // Only the alphabet is checked here; DecodeRunToken finds malformed groups.
    if (n < 2 || IsIntToken(p, n)) return false;
    for (size_t i = 0; i < n; ++i) {
        if (digitTable[p[i]] < 0 && digitTable[p[i]] != kDigitZeroGroup) return false;
    }
    return true;
}

long NewIntValue(long old, const std::vector<long>& others, std::minstd_rand& rng) {
    static const long kBoundaries[] = {0,
                                       1,
                                       -1,
                                       2,
                                       3,
                                       4,
                                       7,
                                       8,
                                       127,
                                       128,
                                       255,
                                       256,
                                       32767,
                                       65535,
                                       65536,
                                       2147483647,
                                       -2147483647 - 1};
    switch (rng() % 4) {
    case 0:
        // The cast comes before the subtraction so that the change can be negative: it ranges from
        // -4 to +4.
        return old + static_cast<long>(rng() % 9) - 4;
    case 1:
        return kBoundaries[rng() % (sizeof kBoundaries / sizeof kBoundaries[0])];
    case 2:
        // The caller's list includes the picked token's own value, so this can return old
        // unchanged.
        return others.empty() ? old * 2 : others[rng() % others.size()];
    default:
        // The 16 keeps the modulus above zero when old is 0. For old = -5 the modulus is 26,
        // giving 0 to 25.
        return static_cast<long>(rng() % (2 * (old < 0 ? -old : old) + 16));
    }
}

// Needs at least one byte, since the position is taken modulo the size. No case changes the size,
// so p stays valid throughout.
void MutateBytes(std::string* bytes, std::minstd_rand& rng) {
    size_t n = bytes->size();
    size_t at = rng() % n;
    unsigned char* p = reinterpret_cast<unsigned char*>(&(*bytes)[0]);
    switch (rng() % 5) {
    case 0:
        p[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
        break;
    case 1:
        p[at] = static_cast<unsigned char>(rng());
        break;
    case 2: {
        static const unsigned char kInteresting[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
        p[at] = kInteresting[rng() % sizeof kInteresting];
        break;
    }
    case 3:
        p[at] = p[rng() % n];
        break;
    default: {
        // libFuzzer's own mutations, at the same length: the run's length
        // token says how many bytes there are.
        size_t m = LLVMFuzzerMutate(p, n, n);
        if (m < n) std::memset(p + m, 0, n - m);
        break;
    }
    }
}

size_t Replace(uint8_t* data, size_t size, size_t maxSize, const Token& t,
               const std::string& with) {
    size_t newSize = size - (t.end - t.begin) + with.size();
    // Checked before anything is written, so a return of 0 leaves the data intact for the caller's
    // fallback.
    if (newSize > maxSize) return 0;
    // The tail moves first, because a longer replacement would overwrite its start. With size 10,
    // a token at 3 to 5 and four new bytes, the five tail bytes move from 5 to 7 and newSize is
    // 12. The ranges can overlap, hence memmove.
    std::memmove(data + t.begin + with.size(), data + t.end, size - t.end);
    std::memcpy(data + t.begin, with.data(), with.size());
    return newSize;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand rng(seed);
    unsigned choice = rng() % 3;
    if (choice != 0 && size > 0) {
        std::vector<Token> tokens = Tokens(data, size);
        std::vector<Token> ints, runs;
        std::vector<long> values;
        for (const Token& t : tokens) {
            const uint8_t* p = data + t.begin;
            size_t n = t.end - t.begin;
            if (IsIntToken(p, n)) {
                ints.push_back(t);
                // Kept in step with ints, so one index picks both a token and its value. The
                // string copy gives strtol the terminating null that the input lacks.
                values.push_back(std::strtol(std::string(p, p + n).c_str(), nullptr, 10));
            } else if (IsRunToken(p, n)) {
                runs.push_back(t);
            }
        }
        if (choice == 1 && !ints.empty()) {
            size_t pick = rng() % ints.size();
            long value = NewIntValue(values[pick], values, rng);
            size_t n = Replace(data, size, maxSize, ints[pick], std::to_string(value));
            if (n) return n;
        } else if (choice == 2 && !runs.empty()) {
            const Token& t = runs[rng() % runs.size()];
            std::string bytes;
            // A failed decode may leave some bytes behind, so the result is tested first; the
            // empty test meets the precondition of MutateBytes.
            if (DecodeRunToken(data + t.begin, t.end - t.begin, &bytes) && !bytes.empty()) {
                int rounds = 1 + static_cast<int>(rng() % 3);
                for (int i = 0; i < rounds; ++i) MutateBytes(&bytes, rng);
                size_t n = Replace(data, size, maxSize, t, pendrax::test::EncodeDigits(bytes));
                if (n) return n;
            }
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
