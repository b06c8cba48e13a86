// Images of units that Tcl compiled itself run to the results the source
// gives: literals, exception ranges, jump tables, both foreach records,
// dict update, nested scripts and procedures with defaults and args.
//
// The writer copies each ByteCode's fields into image text (source
// sections left out); a literal whose text is a placeholder such as @F@ is
// written as a procedure or script literal instead.

#include <gtest/gtest.h>

#include "unit/support.h"

namespace pendrax {
namespace {

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        compiler = test::NewInterp();
        source = test::NewInterp();
        target = test::NewInterp();
    }
    void TearDown() override {
        for (Tcl_Interp* i : {compiler, source, target}) Tcl_DeleteInterp(i);
    }
    // Evaluates the image in `interp` through the command, as a compiled
    // file would.
    test::Outcome Run(Tcl_Interp* interp, const std::string& image) {
        Tcl_SetVar2Ex(interp, "image", nullptr,
                      Tcl_NewStringObj(image.data(), static_cast<int>(image.size())), 0);
        return test::Eval(interp, "pendrax::bceval $image");
    }
    // The source's outcome in one interpreter and the image's in another.
    void ExpectSameOutcome(const std::string& script, const std::string& image) {
        test::Outcome expected = test::Eval(source, script);
        test::Outcome got = Run(target, image);
        EXPECT_EQ(got.code, expected.code) << got.result;
        EXPECT_EQ(got.result, expected.result);
        if (expected.code == TCL_ERROR) {
            EXPECT_STREQ(Tcl_GetVar(target, "errorCode", TCL_GLOBAL_ONLY),
                         Tcl_GetVar(source, "errorCode", TCL_GLOBAL_ONLY));
        }
    }
    std::string Image(const std::string& script, const test::Substitutions& subs = {}) {
        return test::Signature() + test::CompileScriptUnit(compiler, script, subs);
    }

    Tcl_Interp* compiler = nullptr;
    Tcl_Interp* source = nullptr;
    Tcl_Interp* target = nullptr;
};

// Whether the written image has an item or range line starting with the
// letter (the writer puts each on a line of its own).
bool HasLine(const std::string& image, char letter) {
    return image.find(std::string("\n") + letter + " ") != std::string::npos;
}

TEST_F(RunTest, TopLevelScriptsGiveTheSourcesResults) {
    const struct {
        const char* script;
        char mustHave;  // a range or aux letter the compiled unit has, or 0
    } cases[] = {
        {"set x 5; incr x 2; list $x [expr {$x * 3}] [string length \"a b\"] 1.5e0", 0},
        {"list [catch {error boom}] [catch {set y 1}] [catch {expr {1/0}}]", 'C'},
        {"set i 0; set s {}\n"
         "while {$i < 10} {incr i; if {$i % 2} continue; if {$i > 7} break; lappend s $i}\n"
         "set s",
         'L'},
        {"set v b; switch -exact -- $v {a {set r A} b {set r B} c {set r C} default {set r D}}",
         'J'},
        {"set v zz; switch -- $v {a {set r A} b {set r B} default {list no $v}}", 'J'},
        {"set d [dict create a 1 b 2]; dict set d c 3; dict get $d c", 0},
        {"error \"failed here\" {} {MY CODE}", 0},
        {"set s \"\\u00e9t\\u00e9 \\x00 {\"; list [string length $s] $s", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::string image = Image(c.script);
        if (c.mustHave) {
            EXPECT_TRUE(HasLine(image, c.mustHave)) << image;
        }
        ExpectSameOutcome(c.script, image);
        EXPECT_EQ(test::BlockGrowthByEval(target, "pendrax::bceval $image"), 0);
    }
}

// Each evaluation builds its own unit from the text.
TEST_F(RunTest, SameImageRunsTwiceIndependently) {
    std::string image = Image("incr counter");
    EXPECT_EQ(Run(target, image), (test::Outcome{TCL_OK, "1"}));
    EXPECT_EQ(Run(target, image), (test::Outcome{TCL_OK, "2"}));
}

// The unit runs in the caller's variable frame.
TEST_F(RunTest, RunsInTheCallersFrame) {
    std::string image = Image("incr x 10; set y [info level]; list $x $y");
    Tcl_SetVar2Ex(target, "image", nullptr, Tcl_NewStringObj(image.data(), -1), 0);
    EXPECT_EQ(test::Eval(target, "proc p {} {set x 1; pendrax::bceval $::image}; p"),
              (test::Outcome{TCL_OK, "11 1"}));
    EXPECT_EQ(test::Eval(target, "info exists x"), (test::Outcome{TCL_OK, "0"}));
}

TEST_F(RunTest, NestedScriptLiteralsRun) {
    std::string nested = "c " + test::CompileScriptUnit(compiler, "set v [namespace current]");
    std::string script = "list [namespace eval ::inner @N@] [eval @N@] $::inner::v";
    std::string image = Image(script, {{"@N@", nested}});
    EXPECT_EQ(Run(target, image), (test::Outcome{TCL_OK, "::inner :: ::inner"}));
    EXPECT_EQ(test::BlockGrowthByEval(target, "pendrax::bceval $image"), 0);
}

struct ProcCase {
    const char* args;
    const char* body;
    std::vector<const char*> calls;  // scripts run after the definition
    char mustHave;                   // an aux or range letter of the body, or 0
};

// Each procedure is defined from source in one interpreter and through
// bcproc from a procedure literal in another; the same calls give the
// same results and errors.
TEST_F(RunTest, ProceduresBehaveAsFromSource) {
    const ProcCase cases[] = {
        {"a {b 2} args",
         "list $a $b $args",
         {"f 1", "f 1 3", "f 1 3 4 5", "f", "info args f", "info default f b v; set v",
          "info default f a v", "list [catch {f} m] $m"},
         0},
        {"l1 l2",
         "set r {}; foreach x $l1 y $l2 {lappend r $x-$y}; return $r",
         {"f {1 2 3} {a b}", "f {} {}", "f {1 2} {x y z w}"},
         'N'},
        {"l", "lmap {a b} $l {expr {$a + $b}}", {"f {1 2 3 4 5 6}", "f {1 2 3}"}, 'N'},
        {"d",
         "dict update d a x b y {set x [expr {$x * 10}]; set y new}; return $d",
         {"f {a 1 b 2 c 3}", "f {a 5}", "f {b 1}"},
         'D'},
        {"v",
         "switch -exact -- $v {one {return 1} two {return 2} default {return other}}",
         {"f one", "f two", "f three"},
         'J'},
        {"x",
         "if {[catch {expr {1 / $x}} r opts]} {return [list caught $r]}; return $r",
         {"f 2", "f 0", "f zz"},
         'C'},
        {"n",
         "set s 0; for {set i 0} {$i < $n} {incr i} {if {$i == 5} break; incr s $i}; set s",
         {"f 3", "f 10"},
         'L'},
        {"args",
         "set n [llength $args]; error \"got $n\" {} [list GOT $n]",
         {"f", "f a b", "list [catch {f x} m] $m $::errorCode"},
         0},
        {"{a {x y}} {b {}}",
         "list $a $b",
         {"f", "f 1", "f 1 2", "info default f a v; set v", "info default f b v; list $v",
          "f 1 2 3"},
         0},
    };
    for (const ProcCase& c : cases) {
        SCOPED_TRACE(c.body);
        std::string literal = test::CompileProcLiteral(compiler, "f", c.args, c.body);
        ASSERT_EQ(literal.compare(0, 2, "p "), 0) << literal;
        if (c.mustHave) {
            EXPECT_TRUE(HasLine(literal, c.mustHave)) << literal;
        }
        std::string define = std::string("pendrax::bcproc f {") + c.args + "} @F@; info procs f";
        std::string image = Image(define, {{"@F@", literal}});
        ASSERT_EQ(Run(target, image), (test::Outcome{TCL_OK, "f"}));
        ASSERT_EQ(test::Eval(source, std::string("proc f {") + c.args + "} {" + c.body + "}").code,
                  TCL_OK);
        for (const char* call : c.calls) {
            SCOPED_TRACE(call);
            test::Outcome expected = test::Eval(source, call);
            EXPECT_EQ(test::Eval(target, call), expected);
        }
        // Defining and using the procedure again and again leaves nothing
        // behind: each definition releases the one before, its Proc, locals
        // and the local cache Tcl built at the first call included.
        std::string use = "pendrax::bceval $image";
        for (const char* call : c.calls) use += std::string("; catch {") + call + "}";
        EXPECT_EQ(test::BlockGrowthByEval(target, use), 0);
    }
}

// Tcl checks a precompiled body against the argument list it is defined
// with.
TEST_F(RunTest, ArgumentListMustMatchTheBody) {
    std::string literal = test::CompileProcLiteral(compiler, "f", "a {b 2}", "list $a $b");
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"a {b 2} c", "procedure \"f\": arg list contains 3 entries, precompiled header expects 2"},
        {"x {b 2}", "procedure \"f\": formal parameter 0 is inconsistent with precompiled body"},
        {"a b", "procedure \"f\": formal parameter 1 is inconsistent with precompiled body"},
        {"a {b 3}",
         "procedure \"f\": formal parameter \"b\" has default value inconsistent with "
         "precompiled body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string image =
            Image(std::string("pendrax::bcproc f {") + c.args + "} @F@", {{"@F@", literal}});
        EXPECT_EQ(Run(target, image), (test::Outcome{TCL_ERROR, c.message}));
    }
}

}  // namespace
}  // namespace pendrax
