// Integer and bare-word tokens and the location suffix, against a real
// interpreter. Readers are opened on a std::string whose end may lie before
// the string's own end, to show that nothing past the reader's end is read.

#include <gtest/gtest.h>

#include "unit/support.h"

namespace pendrax {
namespace {

// Tcl 8 reads a leading 0 as octal, Tcl 9 as decimal (Tcl_GetInt).
constexpr bool kTcl8 = TCL_MAJOR_VERSION < 9;

class TokensTest : public test::InterpTest {
  protected:
    // Opens the reader on the first `length` bytes of text (all by default).
    void Open(const std::string& text, size_t length = std::string::npos) {
        text_ = text;
        if (length == std::string::npos) length = text_.size();
        OpenUnitReader(&reader, text_.data(), text_.data() + length);
        Tcl_ResetResult(interp);
    }
    size_t Offset() const { return static_cast<size_t>(reader.cursor - text_.data()); }

    UnitReader reader{};
    std::string text_;
};

TEST_F(TokensTest, ReadsIntegersInSequence) {
    Open("  42 7");
    int v = 0;
    ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(Offset(), 4u);  // on the space before 7
    ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(reader.cursor, reader.end);
    EXPECT_EQ(ReadIntToken(interp, &reader, &v), 1);
    EXPECT_EQ(test::Result(interp), "bytecode terminated prematurely");
}

struct IntCase {
    const char* text;
    size_t length;  // bytes the reader may see
    int value;
    size_t end;  // cursor offset afterwards
};

// Tokens Tcl_GetInt accepts; the token ends at token white space or at the
// reader's end, never beyond it.
TEST_F(TokensTest, AcceptsTclIntegerSyntax) {
    const std::string zeros(69, '0');
    const IntCase cases[] = {
        {"0x1A", 4, 26, 4},
        {"-12 ", 4, -12, 3},
        {"+5", 2, 5, 2},
        {"010", 3, kTcl8 ? 8 : 10, 3},  // octal under Tcl 8, decimal under Tcl 9
        {"0", 1, 0, 1},
        {"-0", 2, 0, 2},
        {"\v\f\r\n\t 9\r", 9, 9, 7},  // every token white space
        {"12\v34", 5, 12, 2},
        {"129", 2, 12, 2},  // the 9 is past the reader's end
        {"2147483647", 10, 2147483647, 10},
        {"-2147483648", 11, -2147483647 - 1, 11},
        {"4294967295", 10, -1, 10},  // Tcl_GetInt wraps up to UINT_MAX
        {"0xFFFFFFFF", 10, -1, 10},
        // Around the nine digits read without Tcl_GetInt.
        {"999999999 ", 10, 999999999, 9},
        {"-999999999", 10, -999999999, 10},
        {"1000000000", 10, 1000000000, 10},
        {"00", 2, 0, 2},
        {"-00 ", 4, 0, 3},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text, c.length);
        int v = 12345;
        ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0) << test::Result(interp);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(Offset(), c.end);
    }
    // A token longer than any fixed buffer.
    Open(zeros + "17 1");
    int v = 0;
    ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0) << test::Result(interp);
    EXPECT_EQ(v, kTcl8 ? 15 : 17);
    EXPECT_EQ(Offset(), zeros.size() + 2);
}

struct BadIntCase {
    const char* text;
    size_t length;
    const char* message;
};

// A bad token gives Tcl's message and the suffix quoting from where the
// call began (before the white space it skipped); the cursor stays there.
TEST_F(TokensTest, RejectsBadTokensWithTclMessageAndSuffix) {
    const BadIntCase cases[] = {
        {"4x", 2, "expected integer but got \"4x\" at or near \"4x\""},
        {" 4x 7", 5, "expected integer but got \"4x\" at or near \" 4x 7\""},
        {"1.5\n", 4, "expected integer but got \"1.5\" at or near \"1.5\""},
#if TCL_MAJOR_VERSION < 9  // decimal 8 under Tcl 9
        {"08 1", 4, "expected integer but got \"08\" at or near \"08 1\""},
#endif
        {"12\x01", 3, "expected integer but got \"12\x01\" at or near \"12\x01\""},
        {"4294967296", 10, "integer value too large to represent at or near \"4294967296\""},
        // Enough digits to wrap an unsigned sum.
        {"18446744073709551617", 20,
         "integer value too large to represent at or near \"18446744073709551617\""},
        {"-0x", 3, "expected integer but got \"-0x\" at or near \"-0x\""},
        {"-", 1, "expected integer but got \"-\" at or near \"-\""},
        {" abcdefghijklmnopqrstuvwxyz0123456789", 37,
         "expected integer but got \"abcdefghijklmnopqrstuvwxyz0123456789\" at or near "
         "\" abcdefghijklmnopqrstuvwxyz01234\""},
    };
    for (const BadIntCase& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text, c.length);
        int v = 777;
        ASSERT_EQ(ReadIntToken(interp, &reader, &v), 1);
        EXPECT_EQ(test::Result(interp), c.message);
        EXPECT_EQ(v, 777);
        EXPECT_EQ(Offset(), 0u);
    }
}

TEST_F(TokensTest, OnlyWhiteSpaceIsPrematureWithoutSuffix) {
    for (const char* text : {"", "   ", " \t\n\v\f\r"}) {
        SCOPED_TRACE(text);
        Open(text);
        int v;
        ASSERT_EQ(ReadIntToken(interp, &reader, &v), 1);
        EXPECT_EQ(test::Result(interp), "bytecode terminated prematurely");
        EXPECT_EQ(Offset(), 0u);
    }
    // White space up to the reader's end, a digit after it.
    Open("  5", 2);
    int v;
    EXPECT_EQ(ReadIntToken(interp, &reader, &v), 1);
    EXPECT_EQ(test::Result(interp), "bytecode terminated prematurely");
}

TEST_F(TokensTest, CountTokensRejectNegativeValues) {
    Open("  -3 4");
    int v;
    ASSERT_EQ(ReadCountToken(interp, &reader, "widget count", &v), 1);
    EXPECT_EQ(test::Result(interp), "negative widget count at or near \"-3 4\"");
    Open(" 0 4");
    ASSERT_EQ(ReadCountToken(interp, &reader, "widget count", &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(TokensTest, BareWordsEndAtWhiteSpaceOrTheEnd) {
    struct {
        const char* text;
        size_t length;
        const char* word;
        size_t end;
    } cases[] = {
        {"abc def", 7, "abc", 3}, {"0x10\n", 5, "0x10", 4},
        {" abc", 4, "", 0},  // callers skip white space first
        {"", 0, "", 0},           {"abcdef", 3, "abc", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text, c.length);
        Tcl_Obj* word = ReadBareWord(&reader);
        EXPECT_EQ(word->refCount, 1);
        EXPECT_EQ(word->typePtr, nullptr);
        EXPECT_STREQ(Tcl_GetString(word), c.word);
        EXPECT_EQ(Offset(), c.end);
        Tcl_DecrRefCount(word);
    }
}

struct NearCase {
    std::string text;
    size_t length;        // bytes the reader may see
    std::string excerpt;  // what the suffix quotes
};

TEST_F(TokensTest, SuffixQuotesWholeTokensWithinThirtyTwoBytes) {
    const std::string ten = "0123456789";
    const std::string forty(40, 'k');
    const std::string letters = "a b c d e f g h i j k l m n o p q";  // 33 bytes
    const NearCase cases[] = {
        {"ab cd ef", 8, "ab cd ef"},
        {"ab  cd", 6, "ab"},               // an empty token stops it
        {forty, 40, forty.substr(0, 32)},  // first token too long
        {"ab ", 3, "ab"},                  // white space ends the text
        {" ab cd", 6, " ab cd"},           // on white space: the rest
        {" 4x 7", 5, " 4x 7"},
        {" " + forty, 41, " " + forty.substr(0, 31)},  // on white space: 32 bytes
        {"ab\ncd", 5, "ab\ncd"},
        {"ab\r\ncd", 6, "ab"},
        {"ab\tcd ef  ", 10, "ab\tcd ef"},
        {"", 0, ""},
        {"abcdef", 3, "abc"},  // never past the reader's end
        {"ab cdef", 5, "ab cd"},
        {std::string(32, 'q'), 32, std::string(32, 'q')},
        {std::string(33, 'q'), 33, std::string(32, 'q')},
        {ten + " " + ten + " " + ten + " 0123", 37, ten + " " + ten + " " + ten},
        {ten + " " + ten + " " + ten + "0 x", 35, ten + " " + ten},
        {letters, 33, letters.substr(0, 31)},
        {"x " + std::string(40, 'y'), 42, "x"},
    };
    for (const NearCase& c : cases) {
        SCOPED_TRACE(c.text);
        Open(c.text, c.length);
        AppendNearText(interp, &reader);
        EXPECT_EQ(test::Result(interp), " at or near \"" + c.excerpt + "\"");
        EXPECT_EQ(Offset(), 0u);
    }
}

}  // namespace
}  // namespace pendrax
