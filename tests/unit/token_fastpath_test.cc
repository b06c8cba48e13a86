// ReadIntToken parses plain decimal tokens itself, in the pass that finds
// their end, and hands every other token to Tcl_GetInt. These tests hold
// both paths to Tcl_GetInt on the token alone: the same value or the same
// message, and the cursor at the token's end or left where it was.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "unit/support.h"

namespace pendrax {
namespace {

class IntTokenPathsTest : public test::InterpTest {
  protected:
    // `before` + token + `after` read once, against Tcl_GetInt of the token.
    void ExpectLikeTcl(const std::string& before, const std::string& token,
                       const std::string& after) {
        std::string text = before + token + after;
        Tcl_ResetResult(interp);
        int want = 0;
        int wantStatus = Tcl_GetInt(interp, token.c_str(), &want);
        std::string wantMessage = test::Result(interp);

        Tcl_ResetResult(interp);
        UnitReader reader;
        OpenUnitReader(&reader, text.data(), text.data() + text.size());
        int got = 0;
        int status = ReadIntToken(interp, &reader, &got);
        std::string where = "token \"" + token + "\" in \"" + text + "\"";
        if (wantStatus == TCL_OK) {
            ASSERT_EQ(status, 0) << where << ": " << test::Result(interp);
            EXPECT_EQ(got, want) << where;
            EXPECT_EQ(reader.cursor - text.data(),
                      static_cast<std::ptrdiff_t>(before.size() + token.size()))
                << where;
        } else {
            ASSERT_EQ(status, 1) << where;
            EXPECT_EQ(reader.cursor, text.data()) << where;
            // Tcl's message, then the suffix quoting from the cursor.
            std::string message = test::Result(interp);
            EXPECT_EQ(message.substr(0, wantMessage.size()), wantMessage) << where;
            EXPECT_NE(message.find(" at or near \""), std::string::npos) << where;
        }
    }
};

TEST_F(IntTokenPathsTest, PlainAndOtherTokensReadAsTclReadsThem) {
    const char* tokens[] = {
        "0",          "7",          "-1",          "-0",         "42",         "82",
        "123456789",  "-123456789", "999999999",   "1234567890", "2147483647", "-2147483648",
        "2147483648", "4294967295", "99999999999", "007",        "00",         "08",
        "0x1A",       "0X1a",       "+5",          "-",          "+",          "--1",
        "1-",         "12a",        "a12",         "1.5",        "1e3",        "0b101",
        "0o17",       "-0x10",      " ",           "\xc3\xa9",   "1\xc3\xa9",  "9\x01",
    };
    const char* befores[] = {"", " ", "\n\t ", "\r\v\f"};
    const char* afters[] = {"", " 5", "\n", "\r", "\f7", "\v"};
    for (const char* token : tokens) {
        if (std::string(token) == " ") continue;
        for (const char* before : befores) {
            for (const char* after : afters) ExpectLikeTcl(before, token, after);
        }
    }
}

// Generated tokens: digit strings of every length up to twelve with and
// without a sign and leading zeros, followed by each kind of byte.
TEST_F(IntTokenPathsTest, GeneratedTokensReadAsTclReadsThem) {
    std::mt19937 gen(8642);
    const char followers[] = {' ', '\t', '\n', '\v', '\f', '\r', 'x', '0', '-', '\0'};
    for (int round = 0; round < 3000; ++round) {
        std::string token;
        switch (gen() % 4) {
        case 1:
            token += '-';
            break;
        case 2:
            if (gen() % 2) token += '0';
            break;
        }
        int digits = static_cast<int>(gen() % 13);
        for (int i = 0; i < digits; ++i) token += static_cast<char>('0' + gen() % 10);
        if (token.empty()) token = "1";
        char next = followers[gen() % sizeof followers];
        if (next == '\0') {
            ExpectLikeTcl(" ", token, "");
        } else if (next == 'x' || next == '0' || next == '-') {
            ExpectLikeTcl(" ", token + next, " 1");
        } else {
            ExpectLikeTcl(" ", token, std::string(1, next) + "3");
        }
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace pendrax
