// The package's C entry points: a second initialisation of the same
// interpreter, PendraxInit on its own, the process-wide state, and the
// "QuobexProcBody" object type with its API and its fatal misuses.

#include "package/package.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "reader/reader.h"
#include "tcl/types.h"
#include "unit/support.h"

namespace pendrax {
namespace {

class PackageTest : public test::InterpTest {};

TEST_F(PackageTest, ProcessStateMatchesTheRunningTcl) {
    EXPECT_STREQ(PendraxGetPackageName(), "pendrax");
    EXPECT_EQ(tcl::running.major, TCL_MAJOR_VERSION);
    EXPECT_EQ(tcl::running.minor, TCL_MINOR_VERSION);
    EXPECT_EQ(MaxFormatVersion(), test::kOwnFormat);
    EXPECT_EQ(tcl::running.ready, 1);
    EXPECT_EQ(processState.procLocated, 1);
    EXPECT_EQ(tcl::running.bytecodeType, Tcl_GetObjType("bytecode"));
    EXPECT_EQ(tcl::running.intType, tcl::IntObjType());
    EXPECT_EQ(tcl::running.doubleType, Tcl_GetObjType("double"));
    EXPECT_STREQ(tcl::running.foreachAuxType->name, "ForeachInfo");
    EXPECT_STREQ(tcl::running.jumpTableAuxType->name, "JumptableInfo");
    EXPECT_STREQ(tcl::running.newForeachAuxType->name, "NewForeachInfo");
    EXPECT_STREQ(tcl::running.dictUpdateAuxType->name, "DictUpdateInfo");
    EXPECT_NE(Tcl_GetObjType("QuobexProcBody"), nullptr);
}

// A second Pendrax_Init evaluates the export script again and replaces the
// three commands; it neither searches for proc again (there is none now) nor
// repeats the type look-ups.
TEST_F(PackageTest, SecondInitialisationReplacesTheCommands) {
    const char* setup =
        "set ::deleted {}\n"
        "foreach c {bceval bcfile bcproc} {\n"
        "    trace add command ::pendrax::$c delete {apply {{old new op} {lappend ::deleted "
        "$old}}}\n"
        "}\n"
        "rename proc {}";
    ASSERT_EQ(test::Eval(interp, setup).code, TCL_OK) << test::Result(interp);
    Tcl_ObjCmdProc* procProc = processState.procProc;
    ASSERT_EQ(Pendrax_Init(interp), TCL_OK) << test::Result(interp);
    EXPECT_EQ(processState.procProc, procProc);
    EXPECT_EQ(tcl::running.ready, 1);
    EXPECT_EQ(test::Eval(interp, "set ::deleted"),
              (test::Outcome{TCL_OK, "::pendrax::bceval ::pendrax::bcproc ::pendrax::bcfile"}));
    EXPECT_EQ(test::Eval(interp, "lsort [namespace eval pendrax {namespace export}]"),
              (test::Outcome{TCL_OK, "bceval bcproc"}));
    EXPECT_EQ(test::Eval(interp, "package provide pendrax"), (test::Outcome{TCL_OK, "1.6"}));
    EXPECT_EQ(test::Eval(interp, "pendrax::bcproc f {} {return again}; f"),
              (test::Outcome{TCL_OK, "again"}));
}

// PendraxInit sets the process up for an interpreter without creating the
// commands or providing the package.
TEST_F(PackageTest, PendraxInitCreatesNoCommands) {
    Tcl_Interp* bare = Tcl_CreateInterp();
    EXPECT_EQ(PendraxInit(bare), 0) << test::Result(bare);
    EXPECT_EQ(test::Eval(bare, "info commands ::pendrax::*"), (test::Outcome{TCL_OK, ""}));
    EXPECT_EQ(test::Eval(bare, "package provide pendrax"), (test::Outcome{TCL_OK, ""}));
    EXPECT_EQ(Pendrax_SafeInit(bare), TCL_OK);
    EXPECT_EQ(test::Eval(bare, "lsort [info commands ::pendrax::*]"),
              (test::Outcome{TCL_OK,
                             "::pendrax::bceval ::pendrax::bcfile ::pendrax::bclambda "
                             "::pendrax::bcmethod ::pendrax::bcproc"}));
    Tcl_DeleteInterp(bare);
}

// A Proc with one local holding a default value, at count 0.
Proc* NewProc() {
    auto* proc = reinterpret_cast<Proc*>(Tcl_Alloc(sizeof(Proc)));
    tcl::InitProcRecord(proc);
    auto* local = reinterpret_cast<CompiledLocal*>(Tcl_Alloc(tcl::CompiledLocalSize(1)));
    tcl::InitCompiledLocal(local, 1);
    local->name[0] = 'x';
    local->name[1] = '\0';
    local->defValuePtr = Tcl_NewStringObj("default value", -1);
    Tcl_IncrRefCount(local->defValuePtr);
    proc->firstLocalPtr = proc->lastLocalPtr = local;
    proc->numArgs = proc->numCompiledLocals = 1;
    return proc;
}

TEST_F(PackageTest, OwnTypeHoldsCountsOfTheProc) {
    ProcBodyRegisterTypes();  // a second registration changes nothing
    const Tcl_ObjType* type = Tcl_GetObjType("QuobexProcBody");
    ASSERT_NE(type, nullptr);
    test::BlockTracker tracker;
    Proc* proc = NewProc();
    Tcl_Obj* obj = ProcBodyNewObj(proc);
    EXPECT_EQ(obj->refCount, 0);
    EXPECT_EQ(obj->typePtr, type);
    EXPECT_EQ(tcl::GetProcRep(obj), proc);
    EXPECT_STREQ(Tcl_GetString(obj), "");
    EXPECT_EQ(proc->refCount, 1);
    Tcl_IncrRefCount(obj);
    Tcl_Obj* copy = Tcl_DuplicateObj(obj);
    Tcl_IncrRefCount(copy);
    EXPECT_EQ(copy->typePtr, type);
    EXPECT_EQ(tcl::GetProcRep(copy), proc);
    EXPECT_EQ(proc->refCount, 2);
    Tcl_DecrRefCount(copy);
    EXPECT_EQ(proc->refCount, 1);
    EXPECT_GE(tracker.Live(), 3u);  // the Proc, its local and the default's string
    Tcl_DecrRefCount(obj);          // the last count: the cleaner frees it all
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

TEST_F(PackageTest, CleanupProcFreesTheRecordAndWhatItHolds) {
    test::BlockTracker tracker;
    ProcBodyCleanupProc(NewProc());
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

// Whether the text contains a part. The death tests match their output
// with it rather than with gtest's regular expressions: these sources see
// Tcl's private headers, whose regex.h stands in for the system's, and a
// regular expression built here would not be the one gtest's library reads.
class Contains : public ::testing::MatcherInterface<const std::string&> {
  public:
    explicit Contains(std::string part) : part_(std::move(part)) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        return text.find(part_) != std::string::npos;
    }
    void DescribeTo(std::ostream* os) const override { *os << "contains \"" << part_ << "\""; }

  private:
    std::string part_;
};

::testing::Matcher<const std::string&> Says(const char* part) {
    return ::testing::Matcher<const std::string&>(new Contains(part));
}

class PackageDeathTest : public PackageTest {};

TEST_F(PackageDeathTest, MisusesOfTheOwnTypeAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ProcBodyNewObj(nullptr), Says("ProcBodyNewObj: NULL Proc pointer"));
    EXPECT_DEATH(
        {
            Tcl_Obj* obj = Tcl_NewStringObj("text", -1);
            Tcl_ConvertToType(interp, obj, Tcl_GetObjType("QuobexProcBody"));
        },
        Says("called ProcBodySetFromAny"));
    EXPECT_DEATH(
        {
            Tcl_Obj* obj = ProcBodyNewObj(NewProc());
            Tcl_InvalidateStringRep(obj);
            Tcl_GetString(obj);
        },
        Says("called ProcBodyUpdateString"));
}

}  // namespace
}  // namespace pendrax
