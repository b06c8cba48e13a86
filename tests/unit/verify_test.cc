// The verifier: it accepts every unit Tcl's own compiler produces (the
// language corpus and all of tcllib), and rejects hand-made hostile units,
// one per rule, each with its message.

#include <gtest/gtest.h>

#include "package/package.h"
#include "support/tcllib.h"
#include "unit/support.h"
#include "unit/verify_corpus.h"
#include "unit/verify_units.h"

namespace pendrax {
namespace {

// Tcl's compiler gives invokes a loop range of their own that unwinds the
// stack when they return TCL_BREAK or TCL_CONTINUE, but not exprStk and
// yield: an unbraced [expr $x] or a [yield] that returns a break or continue
// while words of an enclosing command are on the stack jumps to the loop's
// target with those words left there. Inside a foreach the loop step then
// takes one of them for its iterator record; in a loop run again the stack
// grows without bound. Tcl 8.6.13 crashes on both, with plain scripts:
//   proc p {} {set x {[continue]}; set n 0
//               while {[incr n] < 1000000} {set y($n) [expr $x]}}
// The verifier rejects such units and says which instruction's break or
// continue leads there; these are the only rejections of Tcl's own units.
bool UnwindsWithoutRange(const std::string& rejection) {
    return rejection.find("after a break or continue out of exprStk") != std::string::npos ||
           rejection.find("after a break or continue out of yield") != std::string::npos;
}

// Verifies every file that the script `list` lists, each compiled as a
// script with its literals; returns how many it lists (-1 when the script
// fails).
int VerifyListedFiles(Tcl_Interp* interp, const std::string& list, test::CorpusTally* tally) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!test::ReadListedFiles(interp, list, &files)) return -1;
    for (const auto& [name, text] : files) {
        Tcl_Obj* script = Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
        Tcl_IncrRefCount(script);
        test::VerifyScript(interp, name, script, 3, tally);
        Tcl_DecrRefCount(script);
    }
    return static_cast<int>(files.size());
}

std::string OtherRejections(const test::CorpusTally& tally) {
    std::string out;
    for (const std::string& r : tally.rejections) {
        if (!UnwindsWithoutRange(r)) out += r + "\n";
    }
    return out;
}

size_t CountUnwinding(const test::CorpusTally& tally) {
    size_t n = 0;
    for (const std::string& r : tally.rejections) n += UnwindsWithoutRange(r);
    return n;
}

// Loads a tcllib package in a fresh interpreter; null if it fails. With
// `standIns`, every package that is not installed (tcllib needs a few
// extensions: xml, tdom, tls, Trf...) is provided empty, at the version
// asked for, so that the procedures of the packages needing them are
// defined and can be verified too.
Tcl_Interp* RequirePackage(const std::string& tcllib, const char* name, bool standIns) {
    Tcl_Interp* child = test::NewInterp();
    std::string require = "set auto_path [linsert $auto_path 0 " + tcllib + "]; set argv0 verify;";
    if (standIns) {
        require +=
            "package unknown [list apply {{standard name args} {\n"
            "  uplevel #0 [list {*}$standard $name {*}$args]\n"
            "  if {[llength [package versions $name]]} return\n"
            "  set version 1\n"
            "  foreach r $args {\n"
            "    if {$r ne {-exact}} { set version [lindex [split $r -] 0]; break }\n"
            "  }\n"
            "  if {[catch {package vcompare $version 0}]} { set version 1 }\n"
            "  package provide $name $version\n"
            "}} [package unknown]];";
    }
    require += std::string("package require ") + name;
    if (Tcl_Eval(child, require.c_str()) != TCL_OK) {
        Tcl_DeleteInterp(child);
        return nullptr;
    }
    return child;
}

class VerifyAcceptance : public test::InterpTest {};

// The tests on tcllib skip when it is not installed.
class TcllibAcceptance : public VerifyAcceptance {
  protected:
    void SetUp() override {
        VerifyAcceptance::SetUp();
        tcllib = test::TcllibDir(interp);
        if (tcllib.empty()) GTEST_SKIP() << "tcllib is not installed (no /usr/share/tcltk/tcllib*)";
        if (TCL_MAJOR_VERSION >= 9)
            GTEST_SKIP() << "Debian's tcllib 1.21 does not load under Tcl 9";
    }
    std::string tcllib;
};

TEST_F(VerifyAcceptance, AcceptsEveryUnitOfTheLanguageCorpus) {
    Tcl_Obj* script = Tcl_NewStringObj(test::kVerifyCorpus, -1);
    Tcl_IncrRefCount(script);
    test::CorpusTally tally;
    test::VerifyScript(interp, "corpus", script, 3, &tally);
    ASSERT_EQ(Tcl_EvalObjEx(interp, script, 0), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DecrRefCount(script);
    test::VerifyAllProcedures(interp, &tally);
    EXPECT_EQ(OtherRejections(tally), "");
    // The generator's [set got [yield $i]], compiled as a script of its own.
    EXPECT_EQ(CountUnwinding(tally), 1u);
    EXPECT_GE(tally.procedures, 20);
    EXPECT_GE(tally.scripts, 20);
}

// Every file of Tcl's own script library compiled as a script (with
// its literals), then every package of the library loaded in an interpreter
// of its own, clock's procedures too, and all their procedures compiled.
TEST_F(VerifyAcceptance, AcceptsEveryUnitOfTclsOwnLibrary) {
    test::CorpusTally tally;
    // Debian's 8.6 keeps the library's packages as modules under tcl8/ in
    // the library; a Tcl built from its source installs them beside it, in
    // tclMAJOR/MAJOR.MINOR (tcl8/8.6, tcl9/9.0).
    int numFiles = VerifyListedFiles(
        interp,
        "set l [info library]; set m ../tcl[lindex [split [info tclversion] .] 0]; lsort "
        "-unique [glob -nocomplain -directory $l *.tcl */*.tcl tcl8/*.tm tcl8/*/*.tm $m/*/*.tm "
        "$m/*/*/*.tm]",
        &tally);
    ASSERT_GE(numFiles, 15);
    int loaded = 0;
    for (const char* name : {"http", "msgcat", "opt", "platform", "platform::shell", "tcltest",
                             "cookiejar", "tcl::idna"}) {
        Tcl_Interp* child = RequirePackage("[info library]", name, false);
        if (!child) continue;
        ++loaded;
        Tcl_Eval(child, "clock format 0 -gmt 1; clock scan 2000-01-01 -format %Y-%m-%d");
        test::VerifyAllProcedures(child, &tally);
        Tcl_DeleteInterp(child);
    }
    std::printf(
        "Tcl %s library: %d files, %d packages loaded; verified %d script units and %d "
        "procedure bodies, %d code bytes; %zu rejected\n",
        TCL_VERSION, static_cast<int>(numFiles), loaded, tally.scripts, tally.procedures,
        tally.instructions, tally.rejections.size());
    for (const std::string& r : tally.rejections) std::printf("  %s\n", r.c_str());
    EXPECT_EQ(OtherRejections(tally), "");
    EXPECT_GE(loaded, 5);
    EXPECT_GT(tally.procedures, 300);
}

// Every .tcl file of tcllib compiled as a script (with its literals, which
// hold the bodies of procedures and namespaces, compiled as scripts too),
// then every package loaded in an interpreter of its own and all its
// procedures and method bodies compiled as procedures.
TEST_F(TcllibAcceptance, AcceptsEveryUnitOfTcllib) {
    test::CorpusTally tally;
    int numFiles = VerifyListedFiles(
        interp, "lsort [glob -nocomplain -directory " + tcllib + " */*.tcl */*/*.tcl]", &tally);
    ASSERT_GT(numFiles, 300);

    std::string names = "set auto_path [linsert $auto_path 0 " + tcllib +
                        "]; catch {package require no-such-package}; set out {};"
                        "foreach p [lsort [package names]] {"
                        "  foreach v [package versions $p] {"
                        "    if {[string first " +
                        tcllib +
                        " [package ifneeded $p $v]] >= 0} { lappend out $p; break }"
                        "  }"
                        "}; set out";
    ASSERT_EQ(Tcl_Eval(interp, names.c_str()), TCL_OK);
    Tcl_Obj* packages = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(packages);
    Tcl_Size numPackages = 0;
    Tcl_Obj** packageObjs = nullptr;
    Tcl_ListObjGetElements(interp, packages, &numPackages, &packageObjs);
    ASSERT_GT(numPackages, 200);
    // A package that needs one that is not installed is loaded again with
    // stand-ins for the missing ones.
    int loaded = 0, withStandIns = 0;
    for (int i = 0; i < numPackages; ++i) {
        const char* name = Tcl_GetString(packageObjs[i]);
        Tcl_Interp* child = RequirePackage(tcllib, name, false);
        if (child) {
            ++loaded;
        } else if ((child = RequirePackage(tcllib, name, true))) {
            ++withStandIns;
        } else {
            continue;
        }
        test::VerifyAllProcedures(child, &tally);
        Tcl_DeleteInterp(child);
    }
    Tcl_DecrRefCount(packages);
    std::printf(
        "tcllib: %d files, %d of %d packages loaded, %d more with stand-ins for packages "
        "not installed; verified %d script units and %d procedure bodies, %d code bytes; "
        "%zu rejected, all of them units where a break or continue out of exprStk or "
        "yield leaves words on the stack\n",
        static_cast<int>(numFiles), loaded, static_cast<int>(numPackages), withStandIns,
        tally.scripts, tally.procedures, tally.instructions, tally.rejections.size());
    for (const std::string& r : tally.rejections) std::printf("  %s\n", r.c_str());
    EXPECT_EQ(OtherRejections(tally), "");
    EXPECT_LT(CountUnwinding(tally), 50u);
    EXPECT_GT(loaded, 200);
    EXPECT_GT(withStandIns, 20);
    EXPECT_GT(tally.procedures, 5000);
}

// S3::Push breaks out of a word of an expanded command inside a catch,
// inside a loop: each turn leaves one more expansion open, and the loop's
// end pops below them. S3 needs xml, which is not installed.
TEST_F(TcllibAcceptance, AcceptsS3Push) {
    Tcl_Interp* child = RequirePackage(tcllib, "S3", true);
    ASSERT_NE(child, nullptr);
    Proc* proc = test::CompileProcedure(child, "::S3::Push");
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(test::VerifyMessage(child, test::BodyUnit(proc), proc), "");
    Tcl_DeleteInterp(child);
}

}  // namespace
}  // namespace pendrax
