// Images that try to make Tcl misbehave through the records the reader
// builds, rather than through their instructions: a procedure literal
// defined more than once, units nested deeper than the C stack allows, and
// texts holding NUL bytes, which Tcl's strings never do.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "unit/support.h"

namespace pendrax {
namespace {

class HostileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interp = test::NewInterp();
        compiler = test::NewInterp();
    }
    void TearDown() override {
        Tcl_DeleteInterp(compiler);
        Tcl_DeleteInterp(interp);
    }
    // The image of `script`, with the literal "BODY" standing for a
    // procedure literal of `body`.
    std::string ImageWithBody(const std::string& script, const std::string& body) {
        std::string literal = test::CompileProcLiteral(compiler, "f", "", body);
        return test::Signature() + test::CompileScriptUnit(compiler, script, {{"BODY", literal}});
    }

    Tcl_Interp* interp = nullptr;
    Tcl_Interp* compiler = nullptr;
};

// One procedure literal, defined by bcproc under two names: each procedure
// has its own record, so deleting the later one leaves the earlier whole
// (Tcl would otherwise run it through a freed command record), and each
// runs in its own namespace.
TEST_F(HostileTest, ProcLiteralDefinedTwiceGivesTwoProcedures) {
    std::string image = ImageWithBody(
        "set p BODY; namespace eval ::x {}; namespace eval ::y {};"
        "::pendrax::bcproc ::x::f {} $p; ::pendrax::bcproc ::y::f {} $p;"
        "set r [list [::x::f] [::y::f]]; rename ::y::f {}; lappend r [::x::f]",
        "namespace current");
    test::Outcome outcome = test::BcEval(interp, image);
    EXPECT_EQ(outcome, (test::Outcome{TCL_OK, "::x ::y ::x"}));
    EXPECT_EQ(test::Eval(interp, "rename ::x::f {}; info commands ::x::*"),
              (test::Outcome{TCL_OK, ""}));
}

TEST_F(HostileTest, RedefinitionAfterRenameKeepsBothProcedures) {
    std::string image = ImageWithBody(
        "set p BODY; ::pendrax::bcproc g {} $p; rename g h; ::pendrax::bcproc g {} $p;"
        "rename g {}; h",
        "return done");
    EXPECT_EQ(test::BcEval(interp, image), (test::Outcome{TCL_OK, "done"}));
}

// A unit with no commands whose only literal is the next unit, `depth`
// units in all; each unit's code pushes the interpreter result and returns it.
std::string NestedUnits(int depth) {
    std::string head, tail;
    for (int i = 0; i < depth; ++i) {
        std::string literals = i + 1 < depth ? "1" : "0";
        head += std::string(i ? "c " : "") + "0 0 2 " + literals + " 0 0 0 0 1 0 0 -1 -1\n" +
                test::ByteRun(test::kPushResultDone) + "\n0\n0\n" + literals + "\n";
        tail += "0\n0\n";
    }
    return test::Signature() + head + tail;
}

TEST_F(HostileTest, NestingIsBounded) {
    test::Outcome deepest = test::BcEval(interp, NestedUnits(kMaxUnitNesting + 1));
    EXPECT_EQ(deepest.code, TCL_OK) << deepest.result;
    test::Outcome deeper = test::BcEval(interp, NestedUnits(kMaxUnitNesting + 2));
    EXPECT_EQ(deeper.code, TCL_ERROR);
    EXPECT_EQ(deeper.result.rfind("bytecode units nested too deeply at or near \"0 0 2 ", 0), 0u)
        << deeper.result;
    // Far deeper than any C stack holds: rejected at the limit, not overflowed.
    EXPECT_EQ(test::BcEval(interp, NestedUnits(100000)).code, TCL_ERROR);
}

// Units nested `levels` deep in an image of about `size` bytes, each unit
// declaring as many items of one kind (literals, exception ranges or aux
// items) as the text after its header could hold, one of them the next
// unit. A unit's block, with room for all its items, is allocated before
// its nested units are read, so unless the units share one count of the
// text every level claims the same characters again.
std::string ClaimingUnits(int levels, size_t size, int field) {
    std::string image = test::Signature();
    size_t left = size;
    for (int i = 0; i < levels; ++i) {
        int counts[3] = {1, 0, 0};  // literals, ranges, aux items
        counts[field] = static_cast<int>(left / (field == 1 ? 12 : 2)) - 64;
        std::string unit = std::string(i ? "c " : "") + "0 0 0 " + std::to_string(counts[0]) + " " +
                           std::to_string(counts[1]) + " " + std::to_string(counts[2]) +
                           " 0 0 0 0 0 -1 -1\n0 \n0 \n0 \n" + std::to_string(counts[0]) + "\n";
        image += unit;
        left -= unit.size();
    }
    return image + std::string(left, ' ');
}

// What reading an image may allocate at its peak, per byte of its text,
// besides Tcl_Obj records: the reader's blocks take at most 8 (an aux item
// slot of 16 bytes for two characters), the image's own string 1.
constexpr size_t kPeakBytesPerImageByte = 10;

TEST_F(HostileTest, NestedUnitsClaimTheTextOnce) {
    const char* const kinds[] = {"literals", "exception ranges", "aux items"};
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(kinds[field]);
        std::string image = ClaimingUnits(kMaxUnitNesting, 200000, field);
        test::BlockTracker tracker;
        EXPECT_EQ(test::BcEval(interp, image),
                  (test::Outcome{TCL_ERROR, "bytecode terminated prematurely"}));
        EXPECT_LE(tracker.PeakBytes(), kPeakBytesPerImageByte * image.size());
        Tcl_ResetResult(interp);
    }
}

// A clock for Tcl_SetTimeProc that moves a second at every reading while
// it runs, so that a time limit passes at the first look at the clock.
struct JumpingClock {
    static inline Tcl_Time now{};
    static inline bool running = false;
    static void Get(Tcl_Time* time, ClientData) {
        *time = now;
        if (running) now.sec += 1;
    }
    static void Scale(Tcl_Time*, ClientData) {}
};

// Reading runs no commands, so Tcl alone would not look at the limits
// until the image's code runs; the reader looks at them at every unit and
// every few hundred items. Here the clock passes the limit during the
// read: the image is not run.
TEST_F(HostileTest, TimeLimitStopsReading) {
    test::Unit top;
    top.code = test::Op1(1, 0) + test::Op1(1, 1) + test::Op(23) + test::Op(0);  // set ::done 1
    top.stackDepth = 2;
    top.codeLength = std::string(1, static_cast<char>(top.code.size()));
    top.literals = {test::PlainLiteral("::done"), test::PlainLiteral("1")};
    for (int i = 0; i < 4 * tcl::kLimitCheckInterval; ++i) {
        top.literals.push_back("c " + test::Unit().Text());
    }
    std::string image = test::Signature() + top.Text();

    Tcl_GetTimeProc* savedGet;
    Tcl_ScaleTimeProc* savedScale;
    ClientData savedData;
    Tcl_QueryTimeProc(&savedGet, &savedScale, &savedData);
    Tcl_GetTime(&JumpingClock::now);
    Tcl_SetTimeProc(JumpingClock::Get, JumpingClock::Scale, nullptr);
    Tcl_Time deadline = JumpingClock::now;
    deadline.sec += 10;
    Tcl_LimitSetTime(interp, &deadline);
    Tcl_LimitTypeSet(interp, TCL_LIMIT_TIME);
    JumpingClock::running = true;
    test::Outcome outcome = test::BcEval(interp, image);
    JumpingClock::running = false;
    Tcl_SetTimeProc(savedGet, savedScale, savedData);
    Tcl_LimitTypeReset(interp, TCL_LIMIT_TIME);

    EXPECT_EQ(outcome, (test::Outcome{TCL_ERROR, "time limit exceeded"}));
    EXPECT_EQ(test::Eval(interp, "info exists ::done"), (test::Outcome{TCL_OK, "0"}));
    // With the limit gone the same image runs.
    EXPECT_EQ(test::BcEval(interp, image).code, TCL_OK);
    EXPECT_EQ(test::Eval(interp, "set ::done"), (test::Outcome{TCL_OK, "1"}));
}

// Tcl's string routines rely on strings holding no NUL byte ([split] on a
// one-byte NUL reads past the end of the string): a NUL byte in a literal's
// text is the character U+0000, in Tcl's form.
TEST_F(HostileTest, NulBytesInTextsAreTclsOwnForm) {
    std::string nul(1, '\0');
    std::string image =
        test::Signature() +
        test::CompileScriptUnit(compiler,
                                "set p PLAIN; set q PACKED; set r BARE;"
                                "list [split a${p}b$p $p] [string length $q] [string length $r]",
                                {{"PLAIN", test::PlainLiteral(nul)},
                                 {"PACKED", test::PackedLiteral("a" + nul + "b")},
                                 {"BARE", "b x" + nul + "y"}});
    EXPECT_EQ(test::BcEval(interp, image), (test::Outcome{TCL_OK, "{a b {}} 3 3"}));
}

TEST_F(HostileTest, LocalNameWithNulByteIsRefused) {
    std::string body =
        "p " + test::Unit().Text() + "0 1\n" + test::ByteRun(std::string("a\0b", 3)) + " 0 0 512";
    std::string image =
        test::Signature() +
        test::CompileScriptUnit(compiler, "::pendrax::bcproc f {} BODY; f", {{"BODY", body}});
    // A local after the arguments is read with the body, at the first call.
    test::Outcome outcome = test::BcEval(interp, image);
    EXPECT_EQ(outcome.code, TCL_ERROR);
    EXPECT_EQ(outcome.result.rfind("local variable name holds a NUL byte at or near \"3 ", 0), 0u)
        << outcome.result;
    EXPECT_EQ(test::Eval(interp, "info args f"), (test::Outcome{TCL_OK, ""}));
}

// A procedure literal whose body pushes the interpreter result, with the
// given argument count and locals (each "NAME FLAGBITS").
std::string ProcLiteral(int numArgs, const std::vector<std::pair<std::string, int>>& locals) {
    std::string text =
        "p " + test::Unit().Text() + std::to_string(numArgs) + " " + std::to_string(locals.size());
    int index = 0;
    for (const auto& [name, bits] : locals) {
        text += "\n" + test::ByteRun(name) + " " + std::to_string(index++) + " 0 " +
                std::to_string(bits);
    }
    return text;
}

constexpr int kArgBit = 0x100;

// Images that Tcl would let crash or misbehave, each with the outcome of
// the script it runs in a fresh interpreter: `before` is evaluated, the
// image is bceval'd, then `after` is evaluated.
struct HostileCase {
    const char* what;
    std::string before;
    std::string image;
    std::string after;
    test::Outcome outcome;
};

TEST_F(HostileTest, ImagesEndWithTheirMessage) {
    std::string argsThenB = ProcLiteral(2, {{"args", kArgBit}, {"b", kArgBit}});
    auto define = [&](const std::string& arglist, const std::string& literal) {
        return test::Signature() +
               test::CompileScriptUnit(compiler, "::pendrax::bcproc ::ns::f {" + arglist + "} BODY",
                                       {{"BODY", literal}});
    };
    std::string nul(1, '\0');
#if TCL_MAJOR_VERSION < 9  // Tcl 9 reads no image of Tcl 8.0
    // Texts of images made for Tcl 8.0 are in the system encoding, which
    // under "identity" keeps NUL bytes through the conversion.
    std::string systemText =
        test::Signature(2, 8, 0) + test::CompileScriptUnit(compiler, "set p PLAIN; split a${p}b $p",
                                                           {{"PLAIN", test::PlainLiteral(nul)}});
#endif
    const HostileCase cases[] = {
        // Tcl takes a shorter list, marks local 0 as "args" and crashes on
        // a call with the wrong number of arguments.
        {"argument list shorter than the record's",
         "",
         define("args", argsThenB),
         "",
         {TCL_ERROR, "procedure \"f\": arg list contains 1 entries, precompiled header expects 2"}},
        {"argument list longer than the record's",
         "",
         define("args b c", argsThenB),
         "",
         {TCL_ERROR, "procedure \"f\": arg list contains 3 entries, precompiled header expects 2"}},
        {"argument list of the record's length",
         "",
         define("args b", argsThenB),
         "list [catch ::ns::f m] $m",
         {TCL_OK, "1 {wrong # args: should be \"::ns::f args b\"}"}},
#if TCL_MAJOR_VERSION < 9
        // Tcl's [split] reads past the end of a string holding a NUL byte.
        {"NUL byte in a text in the system encoding",
         "set saved [encoding system]; encoding system identity",
         systemText,
         "",
         {TCL_OK, "a b"}},
#endif
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Tcl_Interp* fresh = test::NewInterp();
        test::Eval(fresh, "namespace eval ::ns {}; " + c.before);
        test::Outcome outcome = test::BcEval(fresh, c.image);
        test::Eval(fresh, "if {[info exists saved]} {encoding system $saved}");
        if (outcome.code == TCL_OK && !c.after.empty()) outcome = test::Eval(fresh, c.after);
        EXPECT_EQ(outcome, c.outcome) << outcome.result;
        Tcl_DeleteInterp(fresh);
    }
}

}  // namespace
}  // namespace pendrax
