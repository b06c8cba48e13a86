// Byte runs: the alphabet, the group arithmetic, the white-space rules, the
// failure messages and their locations, and the buffers of packed texts.

#include <gtest/gtest.h>

#include <random>

#include "unit/support.h"

namespace pendrax {
namespace {

using namespace std::string_literals;

class ByteRunTest : public test::InterpTest {
  protected:
    void Open(const std::string& text) {
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
        Tcl_ResetResult(interp);
    }
    size_t Offset() const { return static_cast<size_t>(reader.cursor - text_.data()); }

    // Decodes the run at the start of `text` into a buffer with guard bytes
    // after `capacity`; returns the status and fills `bytes`.
    int Decode(const std::string& text, int expected, int capacity, std::string* bytes) {
        Open(text);
        std::string buffer(static_cast<size_t>(capacity) + 8, '\xAA');
        int status = ReadByteRun(interp, expected, &reader,
                                 reinterpret_cast<unsigned char*>(buffer.data()), capacity);
        EXPECT_EQ(buffer.substr(static_cast<size_t>(capacity)), std::string(8, '\xAA'))
            << "written past the capacity";
        *bytes = buffer.substr(0, static_cast<size_t>(capacity));
        return status;
    }

    UnitReader reader{};
    std::string text_;
};

enum CharClass { kDigit, kSkip, kZero, kMalformed };

// The alphabet as the format describes it, class and digit value of each
// byte.
CharClass ExpectedClass(int c, int* value) {
    switch (c) {
    case '"':
    case '$':
    case '[':
    case '\\':
    case ']':
        return kMalformed;
    case 'v':
        *value = 1;
        return kDigit;
    case 'w':
        *value = 3;
        return kDigit;
    case 'x':
        *value = 58;
        return kDigit;
    case 'y':
        *value = 59;
        return kDigit;
    case '|':
        *value = 60;
        return kDigit;
    case 'z':
        return kZero;
    case '\t':
    case '\n':
    case ' ':
        return kSkip;
    default:
        if (c >= '!' && c <= 'u') {
            *value = c - '!';
            return kDigit;
        }
        return kMalformed;
    }
}

// Every byte value, by what a one-byte run starting with it does: a digit
// d gives the byte d (the next digit '!' is 0), white space is skipped, a
// 'z' with one byte to produce is malformed, and so is everything else.
TEST_F(ByteRunTest, AlphabetClassifiesEveryByte) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        int value = -1;
        CharClass cls = ExpectedClass(c, &value);
        std::string text = std::string("1 ") + static_cast<char>(c) + "!!";
        std::string bytes;
        int status = Decode(text, 1, 1, &bytes);
        switch (cls) {
        case kDigit:
            ASSERT_EQ(status, 0) << test::Result(interp);
            EXPECT_EQ(static_cast<unsigned char>(bytes[0]), value);
            EXPECT_EQ(Offset(), 4u);
            break;
        case kSkip:
            ASSERT_EQ(status, 0) << test::Result(interp);
            EXPECT_EQ(bytes[0], '\0');
            EXPECT_EQ(Offset(), 5u);
            break;
        case kZero:
        case kMalformed:
            ASSERT_EQ(status, 1);
            // The suffix is appended as a C string: a NUL ends the excerpt.
            // Tcl 9 shows some bytes that are not UTF-8 as cp1252 characters.
            if (TCL_MAJOR_VERSION >= 9 && c >= 0x80) {
                EXPECT_EQ(test::Result(interp).rfind("malformed byte sequence at or near \"", 0),
                          0u);
                EXPECT_EQ(test::Result(interp).substr(test::Result(interp).size() - 3), "!!\"");
            } else {
                EXPECT_EQ(test::Result(interp), "malformed byte sequence at or near \"" +
                                                    (c == 0 ? "" : text.substr(2)) + "\"");
            }
            EXPECT_EQ(Offset(), 2u);
            break;
        }
    }
}

struct RunCase {
    std::string text;
    std::string bytes;
    size_t end;  // cursor offset afterwards
};

TEST_F(ByteRunTest, DecodesGroupsLowestDigitFirst) {
    const RunCase cases[] = {
        {"2 5G!", "\xB2\x0C", 5},            // 20 + 85*38 = 0x0CB2
        {"4 uuuuu", "\xC4\x0E\x78\x08", 7},  // 85^5 - 1 modulo 2^32
        {"4 z", std::string(4, '\0'), 3},
        {"4 !!!!!", std::string(4, '\0'), 7},
        {"4\nz", std::string(4, '\0'), 3},
        {"4 !! !\n!!", std::string(4, '\0'), 9},  // white space inside a group
        {"5 z\t!!", std::string(5, '\0'), 6},
        {"8 zz", std::string(8, '\0'), 4},
        {"2 5G!5G!", "\xB2\x0C", 5},  // stops at the last needed digit
        {"0 {", "", 1},               // nothing decoded
        {"0\r\v{", "", 1},
        {"1 |!", "\x3C", 4},  // | is 60
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bytes;
        int n = static_cast<int>(c.bytes.size());
        ASSERT_EQ(Decode(c.text, n, n, &bytes), 0) << test::Result(interp);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(Offset(), c.end);
    }
}

// The letters that stand for the left-out characters: v w x y are the
// digits 1 3 58 59 of one group.
TEST_F(ByteRunTest, GroupValueIsBase85LittleEndian) {
    uint32_t v = 1 + 85u * 3 + 85u * 85 * 58 + 85u * 85 * 85 * 59;
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += static_cast<char>((v >> (8 * i)) & 0xFF);
    std::string bytes;
    ASSERT_EQ(Decode("3 vwxy", 3, 3, &bytes), 0);
    EXPECT_EQ(bytes, expected);
}

TEST_F(ByteRunTest, RoundTripsTheTestEncoder) {
    std::mt19937 random(7);
    for (int n = 0; n <= 41; ++n) {
        std::string data;
        for (int i = 0; i < n; ++i) data += static_cast<char>(random() & 0xFF);
        std::string bytes;
        ASSERT_EQ(Decode(test::ByteRun(data) + " tail", n, n, &bytes), 0) << test::Result(interp);
        EXPECT_EQ(bytes, data);
        EXPECT_EQ(text_.substr(Offset()), n == 0 ? "  tail" : " tail");
    }
}

struct BadRunCase {
    std::string text;
    int expected;
    int capacity;
    std::string message;
    size_t end;  // cursor offset afterwards
};

TEST_F(ByteRunTest, ReportsEachFailureAtItsPlace) {
    const std::string longTail(40, '!');
    const BadRunCase cases[] = {
        {"4\r\nz", 4, 4, "malformed byte sequence at or near \"\r\nz\"", 1},
        {"4 !!\r!!!", 4, 4, "malformed byte sequence at or near \"\r!!!\"", 4},
        {"4 !!", 4, 4, "bytecode terminated prematurely", 4},
        {"4", 4, 4, "bytecode terminated prematurely", 1},
        {"5 !!z", 5, 5, "malformed byte sequence at or near \"z\"", 4},
        {"5 z!z", 5, 5, "malformed byte sequence at or near \"z\"", 4},
        {"3 z!!!", 3, 3, "malformed byte sequence at or near \"z!!!\"", 2},  // < 4 bytes left
        {"6 zz", 6, 6, "malformed byte sequence at or near \"z\"", 3},
        {"2 !~! 9", 2, 2, "malformed byte sequence at or near \"~! 9\"", 3},
        {"2 !\x7F!", 2, 2, "malformed byte sequence at or near \"\x7F!\"", 3},
        {"2 !\xE9!", 2, 2, "malformed byte sequence at or near \"\xE9!\"", 3},
        {"2 {" + longTail, 2, 2,
         "malformed byte sequence at or near \"{" + longTail.substr(0, 31) + "\"", 2},
        // The length is checked before any character is decoded.
        {"4 z", 3, 4, "inconsistent byte sequence length at or near \" z\"", 1},
        {"4 {", 3, 4, "inconsistent byte sequence length at or near \" {\"", 1},
        {"4 z", -1, 3, "byte sequence too big for storage at or near \" z\"", 1},
        {"4x z", 4, 4, "expected integer but got \"4x\" at or near \"4x z\"", 0},
        {"  ", 4, 4, "bytecode terminated prematurely", 0},
    };
    for (const BadRunCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string bytes;
        ASSERT_EQ(Decode(c.text, c.expected, c.capacity, &bytes), 1);
        EXPECT_EQ(test::Result(interp), c.message);
        EXPECT_EQ(Offset(), c.end);
    }
}

// A run whose expected length is open takes any length up to the capacity.
TEST_F(ByteRunTest, OpenExpectedLengthTakesWhatFits) {
    std::string bytes;
    ASSERT_EQ(Decode("2 5G!", -1, 4, &bytes), 0);
    EXPECT_EQ(bytes.substr(0, 2), "\xB2\x0C");
}

TEST_F(ByteRunTest, PackedTextOwnsATerminatedBufferOfTheRightSize) {
    for (int nul : {1, 0}) {
        SCOPED_TRACE(nul);
        Open(" 3 5G!! rest");
        char* text = nullptr;
        int length = -1;
        test::BlockTracker tracker;
        ASSERT_EQ(ReadPackedText(interp, &reader, nul, &text, &length), 0) << test::Result(interp);
        EXPECT_EQ(length, 3);
        EXPECT_EQ(std::string(text, 3), "\xB2\x0C\x00"s);
        if (nul) {
            EXPECT_EQ(text[3], '\0');
        }
        EXPECT_EQ(text_.substr(Offset()), " rest");
        ASSERT_EQ(tracker.Live(), 1u);
        EXPECT_EQ(tracker.Describe(), nul ? "sizes 4 " : "sizes 3 ");
        Tcl_Free(text);
        EXPECT_EQ(tracker.Live(), 0u);
    }
}

TEST_F(ByteRunTest, PackedTextFailuresAllocateNothingOrFreeTheBuffer) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {" -1 !!", "negative byte sequence length at or near \"-1 !!\""},
        {" -2147483648 !!", "negative byte sequence length at or near \"-2147483648 !!\""},
        // More bytes than the rest of the text can carry, even as 'z'.
        {" 2147483647 zzzz", "bytecode terminated prematurely"},
        {" 9 zz", "bytecode terminated prematurely"},
        // Long enough to be read, then malformed or cut short.
        {" 8 z!!{!!!", "malformed byte sequence at or near \"{!!!\""},
        {" 9 zz!", "bytecode terminated prematurely"},
        {" 4x z", "expected integer but got \"4x\" at or near \" 4x z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text);
        char* text = nullptr;
        int length = -1;
        test::BlockTracker tracker;
        ASSERT_EQ(ReadPackedText(interp, &reader, 1, &text, &length), 1);
        EXPECT_EQ(test::Result(interp), c.message);
        EXPECT_EQ(text, nullptr);
        Tcl_ResetResult(interp);
        EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    }
}

}  // namespace
}  // namespace pendrax
