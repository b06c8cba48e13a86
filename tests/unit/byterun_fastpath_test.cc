// ReadByteRun decodes most characters on a fast path that takes whole
// groups, 'z' and white space between groups at once, and falls back to a
// character-by-character loop for everything else. These tests hold it to a
// plain reference decoder written straight from the format's rules, over
// generated runs with white space, 'z' groups, malformed characters and
// truncation at every kind of position: status, bytes, cursor and message
// must all be the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "unit/support.h"

namespace pendrax {
namespace {

struct Outcome {
    int status = 0;
    std::string bytes;
    std::ptrdiff_t cursor = 0;
    std::string message;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.bytes == b.bytes && a.cursor == b.cursor &&
           a.message == b.message;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{status " << o.status << ", " << o.bytes.size() << " bytes, cursor " << o.cursor
              << ", message \"" << o.message << "\"}";
}

// The rules, one character at a time: skip space, tab and newline; reject
// any other non-digit; 'z' only where a group begins with four bytes left;
// five digits make four bytes, the last short group n + 1 digits.
Outcome Reference(Tcl_Interp* interp, const std::string& text, int expected) {
    Tcl_ResetResult(interp);
    Outcome o;
    UnitReader reader;
    OpenUnitReader(&reader, text.data(), text.data() + text.size());
    const char* begin = text.data();
    int length;
    if (ReadIntToken(interp, &reader, &length) != 0) {
        o.status = 1;
    } else if (length != expected) {
        o.status = 1;
        Tcl_AppendResult(interp, "inconsistent byte sequence length", nullptr);
        AppendNearText(interp, &reader);
    } else {
        const char* p = reader.cursor;
        const char* end = reader.end;
        int remaining = length;
        int count = 0;
        uint64_t digits[5] = {0, 0, 0, 0, 0};
        while (remaining > 0) {
            if (p == end) {
                reader.cursor = end;
                AppendPremature(interp);
                o.status = 1;
                break;
            }
            int value = digitTable[static_cast<unsigned char>(*p)];
            if (value == kDigitSkip) {
                ++p;
                continue;
            }
            if (value == kDigitMalformed ||
                (value == kDigitZeroGroup && (count != 0 || remaining < 4))) {
                reader.cursor = p;
                Tcl_AppendResult(interp, "malformed byte sequence", nullptr);
                AppendNearText(interp, &reader);
                o.status = 1;
                break;
            }
            ++p;
            if (value == kDigitZeroGroup) {
                o.bytes.append(4, '\0');
                remaining -= 4;
                continue;
            }
            digits[count++] = static_cast<uint64_t>(value);
            int need = remaining >= 4 ? 5 : remaining + 1;
            if (count == need) {
                uint64_t v = 0;
                for (int i = 4; i >= 0; --i) v = v * 85 + (i < count ? digits[i] : 0);
                int n = remaining >= 4 ? 4 : remaining;
                for (int i = 0; i < n; ++i) o.bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
                remaining -= n;
                count = 0;
            }
        }
        if (o.status == 0) reader.cursor = p;
    }
    o.cursor = reader.cursor - begin;
    o.message = test::Result(interp);
    if (o.status != 0) o.bytes.clear();
    return o;
}

Outcome Actual(Tcl_Interp* interp, const std::string& text, int expected) {
    Tcl_ResetResult(interp);
    Outcome o;
    UnitReader reader;
    OpenUnitReader(&reader, text.data(), text.data() + text.size());
    std::string dst(static_cast<size_t>(expected), '\x55');
    o.status =
        ReadByteRun(interp, expected, &reader, reinterpret_cast<unsigned char*>(&dst[0]), expected);
    if (o.status == 0) o.bytes = dst;
    o.cursor = reader.cursor - text.data();
    o.message = test::Result(interp);
    return o;
}

// The characters of a run for `bytes`, using 'z' for zero groups when
// `useZ`, without the length token.
std::string Encode(const std::string& bytes, bool useZ) {
    std::string digits = test::EncodeDigits(bytes);
    return useZ ? digits : test::WithoutZeroGroups(digits);
}

class ByteRunPathsTest : public test::InterpTest {
  protected:
    void ExpectSame(const std::string& text, int expected) {
        Outcome want = Reference(interp, text, expected);
        Outcome got = Actual(interp, text, expected);
        EXPECT_EQ(got, want) << "run \"" << text << "\"";
    }
};

// Hand-picked cases at the edges of the fast path: a group cut by the end
// of the text, white space and 'z' right where the fast path hands over,
// the short last group, and uuuuu (the largest group, which wraps).
TEST_F(ByteRunPathsTest, AgreesWithTheRulesAtTheEdges) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"4 uuuuu", 4},
        {"8 uuuuuuuuuu", 8},
        {"8 z z", 8},
        {"8 zz", 8},
        {"8 z\n!!!!!", 8},
        {"8 !!!!!\tz", 8},
        {"8 !!!!! !!\n!!!", 8},
        {"8 !!!!!!!!!", 8},
        {"8 !!!!!z", 8},
        {"6 !!!!!z", 6},
        {"6 !!!!!!!!", 6},
        {"6 !!!!! !! !", 6},
        {"12 zzz", 12},
        {"12 zz", 12},
        {"12 z!!!!!z", 12},
        {"12 z!!z!!!", 12},
        {"4 !!!!\r!", 4},
        {"4 \r!!!!!", 4},
        {"8 !!!!!{!!!!", 8},
        {"8 !!!!!\x80!!!!", 8},
        {"3 zz", 3},
        {"4 z", 4},
        {"4 !!!!!", 4},
        {"2 5G!", 2},
        {"9 !!!!!!!!!!!!", 9},
        {"9 !!!!!!!!!!z", 9},
        {"16 zzzz", 16},
        {"16 zzz", 16},
        {"16 !!!!!!!!!!!!!!!!!!!!", 16},
    };
    for (const auto& c : cases) ExpectSame(c.text, c.expected);
}

// Generated runs: random bytes with many zero groups, encoded with and
// without 'z', with white space put anywhere, then perhaps damaged by one
// bad character or cut short.
TEST_F(ByteRunPathsTest, AgreesWithTheRulesOnGeneratedRuns) {
    std::mt19937 gen(20240611);
    const char spaces[] = {' ', '\t', '\n'};
    const char damage[] = {'\r', '\v', '{', '~', '"', '\x7f', '\xc3', 'z', '\0'};
    for (int round = 0; round < 4000; ++round) {
        int n = static_cast<int>(gen() % 41);
        std::string bytes;
        for (int i = 0; i < n; ++i) {
            bytes += (gen() % 3 == 0) ? '\0' : static_cast<char>(gen() % 256);
        }
        std::string digits = Encode(bytes, gen() % 2 == 0);
        // White space: none, a few at random, or between every group.
        switch (gen() % 3) {
        case 1:
            for (int k = static_cast<int>(gen() % 4); k > 0; --k) {
                digits.insert(gen() % (digits.size() + 1), 1, spaces[gen() % 3]);
            }
            break;
        case 2:
            for (size_t i = 5; i < digits.size(); i += 6) digits.insert(i, 1, ' ');
            break;
        }
        switch (gen() % 4) {
        case 1:
            if (!digits.empty()) digits[gen() % digits.size()] = damage[gen() % sizeof damage];
            break;
        case 2:
            digits.resize(gen() % (digits.size() + 1));
            break;
        }
        std::string text = std::to_string(n) + " " + digits;
        if (gen() % 2) text += " 7 trailing";
        ExpectSame(text, n);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace pendrax
