// Every rejected image, through the bceval command: the exact message (with
// the location suffix where the reader gives one), the image's bytes left
// as they were, every memory block the failed run allocated released again
// and the interpreter handle's count back where it was.
//
// Each case is an image cut in two at the place where the reader stops: the
// suffix quotes from the start of the second part.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "unit/support.h"

namespace pendrax {
namespace {

// Signature line put in front of units whose fault lies further on. The reader has to accept it,
// otherwise those cases would stop at the signature and never reach the check they are about.
const std::string kSig = test::Signature();
// Release of the Tcl headers the test is built against, such as "8.6". It ends the refusal
// messages in ReleaseCases and is also the token that the split signature leaves behind in
// SignatureCases.
const std::string kOwnRelease =
    std::to_string(TCL_MAJOR_VERSION) + "." + std::to_string(TCL_MINOR_VERSION);
// Runs of a unit of one command: push_result; done / code delta 0 / length 2.
const std::string kRuns = "2 h!!\n1 !!\n1 #!\n";

// A header of one command and two code bytes with the given array counts.
std::string Head(int literals, int ranges, int aux) {
    // The three arguments land in fields four to six. The two 1s before the end give the sizes of
    // the code delta and code length sections, matching the one-byte runs in kRuns; the closing -1
    // -1 means that no source location runs follow, so the literal count comes right after kRuns.
    return "1 0 2 " + std::to_string(literals) + " " + std::to_string(ranges) + " " +
           std::to_string(aux) + " 0 0 1 1 1 -1 -1\n";
}

// A complete unit with the given literal, range and aux sections (each
// starting with its count).
std::string UnitWith(int literals, const std::string& literalText, int ranges = 0,
                     const std::string& rangeText = "0\n", int aux = 0,
                     const std::string& auxText = "0\n") {
    // Header counts and section texts are passed separately and nothing here compares them, so a
    // caller that wants a valid unit has to keep each count equal to the number its section starts
    // with.
    return Head(literals, ranges, aux) + kRuns + literalText + rangeText + auxText;
}

// A procedure literal of one argument named a, whose tail is `tail`.
std::string ProcLiteral(const std::string& tail) { return "p " + UnitWith(0, "0\n") + tail; }
// The name run is "1 -v": '-' is digit 12 and 'v' is digit 1, so 12 + 85*1 = 97, the letter a. The
// second number after the name tells whether a default value literal follows; here it is 0, so the
// local ends after 256.
const std::string kLocalA = test::ByteRun("a") + " 0 0 256";

// What the location suffix quotes of the text from `rest` on: the longest
// run of whole tokens separated by single white-space characters within 32
// bytes, or simply the next 32 bytes when rest starts with white space or
// its first token is longer.
std::string Near(const std::string& rest) {
    // Space and the range tab to carriage return, which also takes in \v and \f. This is wider
    // than the white space inside a byte run, where '\r' is malformed.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // The text may end sooner than 32 bytes, so the limit shrinks with it and substr never depends
    // on bytes past the end.
    size_t limit = std::min<size_t>(32, rest.size());
    size_t cut = 0;
    // Walks token by token, and `cut` remembers the end of the last token that still fits. For "-1
    // 0 2 0 0 0 0 0 1 1 1 -1 -1\n2 h!!" the header ends at 28 and the "2" at 30; "h!!" would end
    // at 34, so 30 bytes are quoted, the newline between the two lines included.
    for (size_t p = 0; p < rest.size();) {
        size_t q = p;
        while (q < rest.size() && !space(rest[q])) ++q;
        // An empty token means leading white space or two separators in a row; both end the quote.
        // A token ending exactly at the limit still fits.
        if (q == p || q > limit) break;
        cut = q;
        // Steps over one separator only. After the last token this is one past the end of the
        // text, which ends the loop, and a trailing newline is never added to `cut`.
        p = q + 1;
    }
    // A `cut` of 0 means not even one token was taken. "\n0\n0\n0\n" starts with white space, so
    // its 7 bytes are quoted whole, final newline included, whereas "0\n" would give just "0".
    return " at or near \"" + rest.substr(0, cut ? cut : limit) + "\"";
}

// One rejected image and what bceval has to say about it. The test runs `before` and `after`
// joined; where they are cut matters only to the suffix, so cases without a suffix put the whole
// image in `before` and leave `after` empty.
struct FailureCase {
    // Becomes part of the test's name through CaseName, so it has to stay distinct from the others
    // even after punctuation and blanks have turned into underscores.
    const char* name;
    std::string before;   // the image up to where the reader stops
    std::string after;    // the rest
    std::string message;  // without the suffix
    bool suffix;          // whether the suffix follows
};

// GoogleTest finds this by argument lookup when it prints the parameter. Without it a failure
// would show the struct as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Builds the full message from the cut: moving even one blank from `after` to `before` changes the
// expected quote, which is how a case pins down the exact place where the reader stops.
std::string Expected(const FailureCase& c) { return c.message + (c.suffix ? Near(c.after) : ""); }

// Failures in the first line. The unit behind it is valid, so the signature is the only thing to
// object to. 99999999999 does not fit a 32-bit integer and counts as a bad signature, while
// 2147483647 fits and is therefore refused as an unsupported version.
std::vector<FailureCase> SignatureCases() {
    const std::string unit = UnitWith(0, "0\n");
    return {
        {"no newline", "Quobex ByteCode 2 0 1.0 8.6", "", "bad image signature in bytecode", false},
        {"letter after the numbers", "Quobex ByteCode 2 0 1.0 8.6x\n" + unit, "",
         "bad image signature in bytecode", false},
        {"missing dot", "Quobex ByteCode 2 0 1 8.6\n" + unit, "", "bad image signature in bytecode",
         false},
        {"missing pair", "Quobex ByteCode 2 0 1.0\n" + unit, "", "bad image signature in bytecode",
         false},
        {"wrong word", "Quobex Bytecode 2 0 1.0 8.6\n" + unit, "",
         "bad image signature in bytecode", false},
        {"no numbers", "Quobex ByteCode\n" + unit, "", "bad image signature in bytecode", false},
        {"number out of range", "Quobex ByteCode 99999999999 0 1.0 8.6\n" + unit, "",
         "bad image signature in bytecode", false},
        {"version after the own", test::Signature(test::kOwnFormat + 1) + unit, "",
         "unsupported bytecode version: " + std::to_string(test::kOwnFormat + 1), false},
        {"largest version", test::Signature(2147483647) + unit, "",
         "unsupported bytecode version: 2147483647", false},
        // The scan runs on across the newline, but reading resumes after it.
        {"numbers on two lines", "Quobex ByteCode " + std::to_string(test::kOwnFormat) + " 0 1.0\n",
         kOwnRelease + "\n" + unit, "expected integer but got \"" + kOwnRelease + "\"", true},
    };
}

// Images for another instruction set than the running Tcl's: under Tcl 9
// every image but those of format 3 signed for the running release, under
// Tcl 8 those signed for a later release.
std::vector<FailureCase> ReleaseCases() {
    const std::string unit = UnitWith(0, "0\n");
    // Builds the message from the same three numbers that go into the signature. On Tcl 9.0,
    // format 1 with release 8.0 gives "bytecode compiled for Tcl 8.0 (format 1) cannot run on Tcl
    // 9.0".
    auto refused = [&unit](const char* name, int format, int major, int minor) {
        return FailureCase{name, test::Signature(format, major, minor) + unit, "",
                           "bytecode compiled for Tcl " + std::to_string(major) + "." +
                               std::to_string(minor) + " (format " + std::to_string(format) +
                               ") cannot run on Tcl " + kOwnRelease,
                           false};
    };
#if TCL_MAJOR_VERSION >= 9
    // Format and release have to match together: "Tcl 8 release in format 3" has the right format
    // with a wrong release, and "own release in format 2" the reverse.
    return {
        refused("Tcl 8.6 image", 2, 8, 6),
        refused("Tcl 8.0 image", 1, 8, 0),
        refused("Tcl 8 release in format 3", 3, 8, 6),
        refused("own release in format 2", 2, TCL_MAJOR_VERSION, TCL_MINOR_VERSION),
        refused("later minor release", 3, TCL_MAJOR_VERSION, TCL_MINOR_VERSION + 1),
        refused("earlier minor release", 3, TCL_MAJOR_VERSION, TCL_MINOR_VERSION - 1),
        refused("later major release", 3, TCL_MAJOR_VERSION + 1, 0),
    };
#else
    // The refusal here hangs on the release: 9.0 is turned away in format 2 and in format 1 alike,
    // and the message repeats the format the image was signed with.
    return {
        refused("later minor release", 2, TCL_MAJOR_VERSION, TCL_MINOR_VERSION + 1),
        refused("Tcl 9 release in format 2", 2, 9, 0),
        refused("Tcl 9 release in format 1", 1, 9, 0),
    };
#endif
}

// Faults in the thirteen header numbers. A negative count is reported from the start of the
// header, not from the number itself, so these cases cut right after the signature. A token that
// is no integer is reported where its reading began, which is why " 2x" keeps its blank.
std::vector<FailureCase> HeaderCases() {
    // Valid sections to follow the faulty header: the three runs, then empty literal, range and
    // aux arrays. They keep the text long enough that a negative count is not mistaken for a text
    // cut short.
    const std::string rest = kRuns + "0\n0\n0\n";
    return {
        {"header cut short", kSig + "1 0 2 0 0", "", "bytecode terminated prematurely", false},
        {"bad header token", kSig + "1 0", " 2x 0 0 0 0 0 1 1 1 -1 -1\n" + rest,
         "expected integer but got \"2x\"", true},
        {"negative command count", kSig, "-1 0 2 0 0 0 0 0 1 1 1 -1 -1\n" + rest,
         "negative command count in bytecode header", true},
        {"negative code byte count", kSig, "1 0 -2 0 0 0 0 0 1 1 1 -1 -1\n" + rest,
         "negative code byte count in bytecode header", true},
        {"negative literal count", kSig, "1 0 2 -1 0 0 0 0 1 1 1 -1 -1\n" + rest,
         "negative literal count in bytecode header", true},
        {"negative range count", kSig, "1 0 2 0 -1 0 0 0 1 1 1 -1 -1\n" + rest,
         "negative exception range count in bytecode header", true},
        {"negative aux count", kSig, "1 0 2 0 0 -1 0 0 1 1 1 -1 -1\n" + rest,
         "negative aux data item count in bytecode header", true},
        {"negative code delta size", kSig, "1 0 2 0 0 0 0 0 1 -1 1 -1 -1\n" + rest,
         "negative code delta section size in bytecode header", true},
        {"negative code length size", kSig, "1 0 2 0 0 0 0 0 1 1 -1 -1 -1\n" + rest,
         "negative code length section size in bytecode header", true},
        {"most negative count", kSig + "\t", "-2147483648 0 2 0 0 0 0 0 1 1 1 -1 -1\n" + rest,
         "negative command count in bytecode header", true},
        // Counts the rest of the text cannot hold are refused before the
        // block is allocated.
        {"huge code byte count", kSig + "1 0 2000000000 0 0 0 0 0 1 1 1 -1 -1\n" + rest, "",
         "bytecode terminated prematurely", false},
        {"huge literal count", kSig + "1 0 2 1000000 0 0 0 0 1 1 1 -1 -1\n" + rest, "",
         "bytecode terminated prematurely", false},
        {"every count at its largest",
         kSig +
             "1 0 2147483647 2147483647 2147483647 2147483647 0 0 1 2147483647 2147483647 "
             "2147483647 2147483647\n" +
             rest,
         "", "bytecode terminated prematurely", false},
        {"more commands than code deltas", kSig, "2 0 2 0 0 0 0 0 1 1 2 -1 -1\n" + rest,
         "command location sections too short", true},
    };
}

// Faults in the code, delta and length runs. A wrong length stops the reader right after the
// number, before the blank; a wrong character stops it on that character, after the digits already
// taken.
std::vector<FailureCase> ByteRunCases() {
    // What follows a code run: delta run, length run and the three empty arrays. The cases that
    // fail in the code run put their own closing newline before it.
    const std::string tail = "1 !!\n1 #!\n0\n0\n0\n";
    const std::string head = kSig + Head(0, 0, 0);
    // 'z' stands for four zero bytes, so it fails in a delta run of one byte. The case with 'z'
    // inside a group declares 6 code bytes and a matching length run ("'" is digit 6), which
    // leaves the position of the 'z' as its only fault.
    return {
        {"code run longer than the header says", head + "3", " h!!!\n" + tail,
         "inconsistent byte sequence length", true},
        {"code run shorter", head + "1", " h!\n" + tail, "inconsistent byte sequence length", true},
        {"malformed code character", head + "2 h", "{!\n" + tail, "malformed byte sequence", true},
        {"carriage return before the digits", head + "2", "\rh!!\n" + tail,
         "malformed byte sequence", true},
        {"z in a short delta run", head + "2 h!!\n1 ", "z\n1 #!\n0\n0\n0\n",
         "malformed byte sequence", true},
        {"z inside a group", kSig + "1 0 6 0 0 0 0 0 1 1 1 -1 -1\n6 h!",
         "z!!!!\n1 !!\n1 '!\n0\n0\n0\n", "malformed byte sequence", true},
        {"code run cut short", head + "2 h!", "", "bytecode terminated prematurely", false},
        {"no length runs", head + "2 h!!\n1 !!", "", "bytecode terminated prematurely", false},
    };
}

// Faults in the command locations. They are checked once the last location run has been read, so
// the quote starts at the newline after that run whichever command is at fault. Commands are
// counted from 0 in the message.
std::vector<FailureCase> LocationCases() {
    const std::string arrays = "0\n0\n0\n";
    // Stops after the code run, so a case adds its own code delta and code length runs. The
    // closing -1 -1 leaves out the source runs.
    const std::string head = kSig + "1 0 2 0 0 0 0 0 1 1 1 -1 -1\n2 h!!\n";
    // Declares one byte each for the source offset and source length sections and already holds
    // valid code locations, so a case adds only the two source runs.
    const std::string headSrc = kSig + "1 0 2 0 0 0 0 0 1 1 1 1 1\n2 h!!\n1 !!\n1 #!\n";
    const std::string outsideCode = "command code range outside the instructions (command ";
    const std::string outsideSource = "command source range outside the source (command ";
    // This form names the command. When the header alone shows that a section is too small, as in
    // HeaderCases with 2 commands and 1 delta byte, the message has no command number and quotes
    // from the header.
    const std::string tooShort = "command location sections too short (command ";
    // Byte 0xFF opens a long form with four more bytes, hence the section size 5; alone it is cut
    // short. For the second command the deltas 0 and 1 put its start at 1, and its length 2 ends
    // at 3, past the 2 code bytes. Strings holding a NUL are given an explicit length, since a
    // plain C string would end there. Source length 0x52 is 82, one more than the placeholder's 81
    // characters.
    return {
        {"code length past the instructions", head + "1 !!\n" + test::ByteRun("\x03"),
         "\n" + arrays, outsideCode + "0)", true},
        {"negative code delta", head + test::ByteRun("\x80") + "\n1 #!", "\n" + arrays,
         outsideCode + "0)", true},
        {"negative code length", head + "1 !!\n" + test::ByteRun("\xFE"), "\n" + arrays,
         outsideCode + "0)", true},
        {"long delta form cut short", head + test::ByteRun("\xFF") + "\n1 #!", "\n" + arrays,
         tooShort + "0)", true},
        {"long delta past the code",
         kSig + "1 0 2 0 0 0 0 0 1 5 1 -1 -1\n2 h!!\n" +
             test::ByteRun(std::string("\xFF\x00\x00\x00\x01", 5)) + "\n1 #!",
         "\n" + arrays, outsideCode + "0)", true},
        {"second command past the code",
         kSig + "2 0 2 0 0 0 0 0 1 2 2 -1 -1\n2 h!!\n" + test::ByteRun(std::string("\x00\x01", 2)) +
             "\n" + test::ByteRun("\x01\x02"),
         "\n" + arrays, outsideCode + "1)", true},
        {"second command without a length",
         kSig + "2 0 2 0 0 0 0 0 1 2 1 -1 -1\n2 h!!\n" + test::ByteRun(std::string("\x00\x01", 2)) +
             "\n1 #!",
         "\n" + arrays, tooShort + "1)", true},
        {"source length past the placeholder", headSrc + "1 !!\n" + test::ByteRun("\x52"),
         "\n" + arrays, outsideSource + "0)", true},
        {"negative source offset",
         kSig + "1 0 2 0 0 0 0 0 1 1 1 5 1\n2 h!!\n1 !!\n1 #!\n" +
             test::ByteRun("\xFF\xFF\xFF\xFF\xFF") + "\n1 !!",
         "\n" + arrays, outsideSource + "0)", true},
        {"empty source length section",
         kSig + "1 0 2 0 0 0 0 0 1 1 1 1 0\n2 h!!\n1 !!\n1 #!\n1 !!\n0", "\n" + arrays,
         tooShort + "0)", true},
    };
}

// Faults in the literal array. A count that differs from the header, and an i or d value that is
// no number, are reported without a location; bad letters, lengths and packed texts carry one.
std::vector<FailureCase> LiteralCases() {
    const std::string tail = "0\n0\n";
    // Both heads end before the literal count, so a case supplies the count itself and can
    // contradict the header's 1 or 2.
    const std::string head1 = kSig + Head(1, 0, 0) + kRuns;
    const std::string head2 = kSig + Head(2, 0, 0) + kRuns;
    // An unknown literal letter is reported from after the blank that follows it, so "q" at the
    // very end is a text cut short instead. A nested script after "c" is a unit without a
    // signature, and its faults are located inside it. The cases with a good literal before the
    // bad one make the reader give back finished literals, in the nested case at two levels.
    return {
        {"more literals than the header says", head1 + "2\ns 1\na\ns 1\nb\n" + tail, "",
         "inconsistent object array size", false},
        {"fewer literals", head2 + "1\ns 1\na\n" + tail, "", "inconsistent object array size",
         false},
        {"unknown letter", head1 + "1\nq ", "abc\n" + tail, "unknown object type \"q\"", true},
        {"unknown letter at the end", head1 + "1\nq", "", "bytecode terminated prematurely", false},
        {"no letter", head1 + "1\n", "", "bytecode terminated prematurely", false},
        {"plain text without newline", head1 + "1\ns 3 abc", "", "bytecode terminated prematurely",
         false},
        {"plain text cut short", head1 + "1\ns 9\nabc\n" + tail, "",
         "bytecode terminated prematurely", false},
        {"negative plain length", head1 + "1\ns ", "-3\nabc\n" + tail, "negative string length",
         true},
        {"huge plain length", head1 + "1\ns 2147483647\nabc\n" + tail, "",
         "bytecode terminated prematurely", false},
        {"int literal not an integer", head1 + "1\ni 1.5\n" + tail, "",
         "expected integer but got \"1.5\"", false},
        {"double literal not a number", head1 + "1\nd abc\n" + tail, "",
         "expected floating-point number but got \"abc\"", false},
        {"int literal at the end", head1 + "1\ni  \n", "", "bytecode terminated prematurely",
         false},
        {"negative packed length", head1 + "1\nx ", "-1 !!\n" + tail,
         "negative byte sequence length", true},
        {"malformed packed text", head1 + "1\nx 2 !", "]!\n" + tail, "malformed byte sequence",
         true},
        {"string before a bad second literal", head2 + "2\ns 5\nhello\nx 2 !", "]!\n" + tail,
         "malformed byte sequence", true},
        {"nested script with a negative count", head2 + "2\nb word\nc ",
         "1 0 2 0 -1 0 0 0 1 1 1 -1 -1\n" + kRuns + "0\n0\n0\n" + tail,
         "negative exception range count in bytecode header", true},
        {"nested script with a bad literal",
         head2 + "2\ni 42\nc " + Head(2, 0, 0) + kRuns + "2\ns 2\nok\nq ", "7\n0\n0\n" + tail,
         "unknown object type \"q\"", true},
        {"nested script cut short", head1 + "1\nc " + Head(0, 0, 0) + kRuns + "0\n0\n", "",
         "bytecode terminated prematurely", false},
    };
}

// Faults in the exception ranges, written as a letter and six numbers. Unlike the literal array, a
// wrong count here carries a location, directly after the count.
std::vector<FailureCase> RangeCases() {
    const std::string head = kSig + Head(0, 1, 0) + kRuns + "0\n";
    // The quote for an unknown letter starts right behind the letter, blank included. A known
    // letter with no blank after it, as in "l0", is refused with the same message.
    return {
        {"more ranges than the header says", head + "2", "\nL 0 0 1 0 0 0\nL 0 0 1 0 0 0\n0\n",
         "inconsistent exception ranges array size", true},
        {"fewer ranges", kSig + Head(0, 2, 0) + kRuns + "0\n1", "\nL 0 0 1 0 0 0\n0\n",
         "inconsistent exception ranges array size", true},
        {"unknown range letter", head + "1\nX", " 0 0 1 0 0 0\n0\n",
         "unknown exception range type: X", true},
        {"range letter glued to its field", head + "1\nl", "0 0 1 0 0 0\n0\n",
         "unknown exception range type: l", true},
        {"no range letter", head + "1\n  ", "", "bytecode terminated prematurely", false},
        {"bad range field", head + "1\nC 0 0", " 1x 0 0 0\n0\n", "expected integer but got \"1x\"",
         true},
        {"range fields cut short", head + "1\nL 0 0 1", "", "bytecode terminated prematurely",
         false},
    };
}

// Faults in the aux items. Counts are held against the remaining text as well as against zero: a D
// item announcing 2000000000 variables ends as a text cut short.
std::vector<FailureCase> AuxCases() {
    const std::string head = kSig + Head(0, 0, 1) + kRuns + "0\n0\n";
    const std::string head2 = kSig + Head(0, 0, 2) + kRuns + "0\n0\n";
    // A valid table of two entries, each an offset followed by its key run: 5 with a, 7 with b. It
    // serves as the finished item that has to be released when the next one fails.
    const std::string jump = "J 2 5 " + test::ByteRun("a") + " 7 " + test::ByteRun("b");
    // In F and N items three numbers come first, the list count among them, and then for each list
    // its variable count and that many indexes. "F 2 0 1 1 3 -2" thus has a good first list
    // holding index 3 and fails on the count of the second.
    return {
        {"more items than the header says", head + "2", "\nD 0\nD 0\n",
         "inconsistent aux data array size", true},
        {"fewer items", head2 + "1", "\nD 0\n", "inconsistent aux data array size", true},
        {"unknown aux letter", head + "1\nQ", " 1 2 3\n", "unknown aux data type: Q", true},
        {"no aux letter", head + "1\n", "", "bytecode terminated prematurely", false},
        {"negative foreach list count", head + "1\nF ", "-1 0 0\n", "negative foreach list count",
         true},
        {"negative foreach variable count", head + "1\nF 2 0 1 1 3 ", "-2 4 5\n",
         "negative foreach variable count", true},
        {"second foreach list cut short", head + "1\nF 2 0 1 1 3 2 4", "",
         "bytecode terminated prematurely", false},
        {"bad foreach index", head + "1\nN 1 0 1 2 3", " y\n", "expected integer but got \"y\"",
         true},
        {"foreach list count beyond the text", head + "1\nF 1000 0 1 1 2\n", "",
         "bytecode terminated prematurely", false},
        {"foreach variable count beyond the text", head + "1\nN 1 0 1 1000000 2\n", "",
         "bytecode terminated prematurely", false},
        {"negative jump table count", head + "1\nJ ", "-1\n", "negative jump table entry count",
         true},
        {"bad jump key", head + "1\nJ 2 5 " + test::ByteRun("a") + " 7 1 -", "{\n",
         "malformed byte sequence", true},
        {"bad jump offset", head + "1\nJ 2 5 " + test::ByteRun("a"), " 7x 1 -v\n",
         "expected integer but got \"7x\"", true},
        {"negative jump key length", head + "1\nJ 1 5 ", "-1 -v\n", "negative byte sequence length",
         true},
        {"negative dict update count", head + "1\nD ", "-4 1 2\n",
         "negative dict update variable count", true},
        {"dict update cut short", head + "1\nD 3 1 2", "", "bytecode terminated prematurely",
         false},
        {"dict update count beyond the text", head + "1\nD 2000000000 1\n", "",
         "bytecode terminated prematurely", false},
        // Items already built are released with the unit.
        {"bad item after a jump table", head2 + "2\n" + jump + "\nF 1 0 1 1", " z\n",
         "expected integer but got \"z\"", true},
        {"bad item after a foreach item", head2 + "2\nN 2 0 1 1 3 2 4 5\nQ", "\n",
         "unknown aux data type: Q", true},
        {"bad item after a dict update item", head2 + "2\nD 2 1 2\nJ 1 5 1 ", "{!\n",
         "malformed byte sequence", true},
    };
}

// Faults in a procedure literal, which is a unit, the argument and local counts, and then the
// locals. Errors in the body unit read like those of an outer unit, and a default value fails like
// any other literal.
std::vector<FailureCase> ProcCases() {
    const std::string head = kSig + Head(1, 0, 0) + kRuns + "1\n";
    // Ends the last local's line and closes the outer unit with empty range and aux arrays. The
    // leading newline is needed because kLocalA and the other locals stop without one.
    const std::string arrays = "\n0\n0\n";
    // Local b with a default: the second number is 1, so the literal "hi" follows the flags. It
    // gives the reader a finished local with a value to release when the next one fails on 2.5.
    const std::string localB = test::ByteRun("b") + " 1 1 256 s 2\nhi";
    return {
        {"fewer locals than arguments", head + ProcLiteral(""), "2 1\n" + kLocalA + arrays,
         "procedure has fewer locals than arguments", true},
        {"negative argument count", head + ProcLiteral(""), "-1 0" + arrays,
         "negative procedure argument count", true},
        {"negative local count", head + ProcLiteral("0 "), "-1" + arrays,
         "negative procedure local count", true},
        {"local count beyond the text", head + ProcLiteral("0 1000000" + arrays), "",
         "bytecode terminated prematurely", false},
        // The integer message quotes from where the token's reading began.
        {"bad argument count", head + "p " + Head(0, 0, 0) + kRuns + "0\n0\n0",
         "\none 1\n" + kLocalA + arrays, "expected integer but got \"one\"", true},
        {"negative name length", head + ProcLiteral("1 1\n"), "-1 -v 0 0 256" + arrays,
         "negative local variable name length", true},
        {"name run cut short", head + ProcLiteral("1 1\n3 -v"), "",
         "bytecode terminated prematurely", false},
        {"malformed name", head + ProcLiteral("1 1\n1 -"), "{ 0 0 256" + arrays,
         "malformed byte sequence", true},
        {"bad local flags", head + ProcLiteral("1 1\n1 -v 0 0"), " flags" + arrays,
         "expected integer but got \"flags\"", true},
        {"bad default literal", head + ProcLiteral("1 1\n1 -v 0 1 256 q "), "x" + arrays,
         "unknown object type \"q\"", true},
        {"default literal cut short", head + ProcLiteral("1 1\n1 -v 0 1 256 s 9\nab"), "",
         "bytecode terminated prematurely", false},
        // Locals already linked, with their default values, are released.
        {"second local bad after one with a default",
         head + ProcLiteral("2 2\n" + localB + "\n1 -v 0 1 256 i 2.5" + arrays), "",
         "expected integer but got \"2.5\"", false},
        {"bad body unit", head + "p ", "1 0 2 0 0 -1 0 0 1 1 1 -1 -1\n" + kRuns,
         "negative aux data item count in bytecode header", true},
        {"body unit cut short", head + "p " + Head(0, 0, 0) + kRuns + "0\n0\n", "",
         "bytecode terminated prematurely", false},
        {"no tail", head + ProcLiteral(""), "", "bytecode terminated prematurely", false},
    };
}

// Gathers the groups for the instantiation below. A new group function takes effect only once it
// is listed here, and it needs the same signature as the others for the list to deduce one type.
std::vector<FailureCase> AllCases() {
    std::vector<FailureCase> all;
    for (auto part : {SignatureCases, ReleaseCases, HeaderCases, ByteRunCases, LocationCases,
                      LiteralCases, RangeCases, AuxCases, ProcCases}) {
        // The vector returned by part() lives until the inner loop ends, so its elements can be
        // moved out instead of copied.
        for (FailureCase& c : part()) all.push_back(std::move(c));
    }
    return all;
}

// One interpreter serves the whole suite, so a rejected image also has to leave it fit for the
// cases that follow.
class FailureTest : public ::testing::TestWithParam<FailureCase> {
  protected:
    static void SetUpTestSuite() { interp = test::NewInterp(); }
    static void TearDownTestSuite() { Tcl_DeleteInterp(interp); }
    // Static because the suite-level set-up and tear-down are static and run once, outside any
    // test object.
    static Tcl_Interp* interp;
};
Tcl_Interp* FailureTest::interp = nullptr;

// Runs the image twice: first for the message and the handle count, then under the block count.
// The second outcome has to equal the first, so a rejection that left something behind to change
// the next run would show up.
TEST_P(FailureTest, GivesTheMessageAndReleasesEverything) {
    const FailureCase& c = GetParam();
    std::string image = c.before + c.after;
    // Taken before the first run and compared after both, so only the change counts and not the
    // number itself, which depends on what else holds the handle.
    int handleCount = test::HandleCount(interp);
    test::Outcome outcome = test::BcEval(interp, image);
    EXPECT_EQ(outcome.code, TCL_ERROR);
    EXPECT_EQ(outcome.result, Expected(c));
    EXPECT_EQ(test::HandleCount(interp), handleCount);

    test::Outcome tracked;
    EXPECT_EQ(test::BlocksLeftByBcEval(interp, image, &tracked), 0u);
    EXPECT_EQ(tracked, outcome);
    EXPECT_EQ(test::HandleCount(interp), handleCount);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants it unique
// within the instantiation. "Tcl 8.6 image" becomes "Tcl_8_6_image".
std::string CaseName(const ::testing::TestParamInfo<FailureCase>& info) {
    std::string name;
    // The cast below matters because isalnum is undefined for negative values, which a plain char
    // can hold.
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// The cases appear as Images/FailureTest.GivesTheMessageAndReleasesEverything/ followed by the
// case name, which is what a test filter has to match.
INSTANTIATE_TEST_SUITE_P(Images, FailureTest, ::testing::ValuesIn(AllCases()), CaseName);

// The cases whose expectations are easier to state apart.
class FailureDetailTest : public test::InterpTest {};

// Stands apart because there is an error code but no text at all. The second image holds the six
// characters that count as white space between tokens.
TEST_F(FailureDetailTest, WhiteSpaceOnlyFailsWithAnEmptyResult) {
    for (const char* image : {" ", "\n\t \r\v\f"}) {
        // Without a stale result the empty one expected next would prove nothing, since the
        // interpreter might have been empty already.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("stale", -1));
        EXPECT_EQ(test::BcEval(interp, image), (test::Outcome{TCL_ERROR, ""}));
        EXPECT_EQ(test::BlocksLeftByBcEval(interp, image, nullptr), 0u);
    }
}

// The tracker sees what a unit holds: a unit read and kept holds its
// block, its literal's text, its jump table and the table's entry, and one
// count of the interpreter handle; closing the reader gives all of it back,
// whether the package frees a block or Tcl does.
TEST_F(FailureDetailTest, TrackerSeesWhatAUnitHolds) {
    // No signature line here: the text goes straight to ReadUnit, which expects the signature to
    // have been dealt with. The string has to outlive the reader, which points into it.
    std::string text =
        UnitWith(1, "1\ns 5\nhello\n", 0, "0\n", 1, "1\nJ 1 5 " + test::ByteRun("a") + "\n");
    int handleCount = test::HandleCount(interp);
    // Has to exist before the unit is read, so that the blocks allocated by the read are among
    // those it counts.
    test::BlockTracker tracker;
    UnitReader reader;
    OpenUnitReader(&reader, text.data(), text.data() + text.size());
    // Fills in by hand what the line "Quobex ByteCode 2 0 1.0 8.6" would have supplied.
    reader.signature = SignatureInfo{2, 0, 1, 0, 8, 6};
    ASSERT_EQ(ReadUnit(interp, &reader), 0) << test::Result(interp);
    // A lower bound, because Tcl may allocate further blocks of its own for the same objects; the
    // four named above are the least there can be.
    EXPECT_GE(tracker.Live(), 4u) << tracker.Describe();
    EXPECT_EQ(test::HandleCount(interp), handleCount + 1);
    CloseUnitReader(&reader);
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    EXPECT_EQ(test::HandleCount(interp), handleCount);
}

TEST_F(FailureDetailTest, SourceRangesMayReachButNotPassThePlaceholderEnd) {
    // Offset 80 and length 1: the last character. Offset 81, length 1: past it.
    const std::string head = kSig + "1 0 2 0 0 0 0 0 1 1 1 1 1\n" +
                             test::ByteRun(test::kPushResultDone) + "\n1 !!\n1 #!\n";
    // The offset run holds 0x50 = 80 and the length run 1, so the range ends at 81, exactly the
    // end of the placeholder, and the unit runs.
    std::string image = head + test::ByteRun("\x50") + "\n" + test::ByteRun("\x01") + "\n0\n0\n0\n";
    EXPECT_EQ(test::BcEval(interp, image).code, TCL_OK);
    // Only the offset changes, to 0x51 = 81: the range now ends at 82, and the refusal is quoted
    // from the newline after the length run.
    image = head + test::ByteRun("\x51") + "\n" + test::ByteRun("\x01") + "\n0\n0\n0\n";
    EXPECT_EQ(test::BcEval(interp, image),
              (test::Outcome{TCL_ERROR, "command source range outside the source (command 0)" +
                                            Near("\n0\n0\n0\n")}));
    EXPECT_EQ(test::BlocksLeftByBcEval(interp, image, nullptr), 0u);
}

}  // namespace
}  // namespace pendrax
