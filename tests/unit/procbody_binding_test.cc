// A precompiled procedure body points back at its Proc record, as the
// bodies Tcl compiles do, so that Tcl's check at each call finds the body
// current and does not take the call through its recompilation routine.

#include <gtest/gtest.h>

#include <string>

#include "tcl/types.h"
#include "unit/support.h"

namespace pendrax {
namespace {

class ProcBodyBindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        compiler = test::NewInterp();
        target = test::NewInterp();
    }
    void TearDown() override {
        Tcl_DeleteInterp(compiler);
        Tcl_DeleteInterp(target);
    }
    Proc* ProcOf(const char* name) {
        Tcl_CmdInfo info;
        if (!Tcl_GetCommandInfo(target, name, &info)) return nullptr;
        return static_cast<Proc*>(info.objClientData);
    }
    Tcl_Interp* compiler = nullptr;
    Tcl_Interp* target = nullptr;
};

TEST_F(ProcBodyBindingTest, DefinedBodyPointsAtTheProcThatRunsIt) {
    std::string literal = test::CompileProcLiteral(compiler, "f", "a", "expr {$a * 2}");
    std::string image =
        test::Signature() +
        test::CompileScriptUnit(compiler, "pendrax::bcproc f {a} @F@", {{"@F@", literal}});
    ASSERT_EQ(test::BcEval(target, image).code, TCL_OK) << test::Result(target);
    Proc* proc = ProcOf("f");
    ASSERT_NE(proc, nullptr);
    // The body is read at the first call.
    EXPECT_NE(proc->bodyPtr->typePtr, tcl::running.bytecodeType);
    EXPECT_EQ(test::Eval(target, "f 21"), (test::Outcome{TCL_OK, "42"}));
    ASSERT_EQ(proc->bodyPtr->typePtr, tcl::running.bytecodeType);
    ByteCode* body = tcl::GetBytecodeRep(proc->bodyPtr);
    EXPECT_EQ(body->procPtr, proc);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(test::Eval(target, "f 21"), (test::Outcome{TCL_OK, "42"}));
        EXPECT_EQ(tcl::GetBytecodeRep(proc->bodyPtr), body);
        EXPECT_EQ(body->procPtr, proc);
    }
    // Redefined from source, the name gets a Proc of its own, compiled by
    // Tcl, and runs the new body.
    EXPECT_EQ(test::Eval(target, "proc f {a} {expr {$a + 1}}; f 1"), (test::Outcome{TCL_OK, "2"}));
}

}  // namespace
}  // namespace pendrax
