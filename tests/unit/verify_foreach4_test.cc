// ForeachInfo loops, which Tcl 8.4 and 8.5 compiled with foreach_start4
// and foreach_step4 and Tcl 8.6 still runs: a procedure body in their shape
// passes the verifier, and the image that holds it runs through bceval to
// the results of the same procedure defined from source. Tcl 9 has no
// such instructions.

#include <gtest/gtest.h>

#include "tcl/types.h"
#include "unit/support.h"
#include "unit/verify_units.h"

#if TCL_MAJOR_VERSION < 9

namespace pendrax {
namespace {

using test::Op;
using test::Op1;
using test::Op4;

// proc p {l1 l2} {
//     set r {}
//     foreach {a b} $l1 c $l2 {
//         if {$a eq "skip"} continue
//         if {$a eq "stop"} break
//         lappend r [list $a $b $c]
//     }
//     return $r
// }
// compiled as Tcl 8.5 did: each list stored in its temporary, start4,
// then at the loop range's continue target step4 and the jumpFalse out to
// the break target, the body (continue and break raise their codes for the
// loop range), its result popped and the jump back. Locals: l1 l2 r a b c,
// then the temporaries of the two lists and of the loop counter.
const std::string kLoopCode =
    Op1(INST_PUSH1, 0) + Op1(INST_STORE_SCALAR1, 2) + Op(INST_POP) +         // 0  set r {}
    Op1(INST_LOAD_SCALAR1, 0) + Op1(INST_STORE_SCALAR1, 6) + Op(INST_POP) +  // 5  l1 -> 6
    Op1(INST_LOAD_SCALAR1, 1) + Op1(INST_STORE_SCALAR1, 7) + Op(INST_POP) +  // 10 l2 -> 7
    Op4(INST_FOREACH_START4, 0) +                                            // 15
    Op4(INST_FOREACH_STEP4, 0) + Op1(INST_JUMP_FALSE1, 34) +                 // 20 step, out to 59
    Op1(INST_LOAD_SCALAR1, 3) + Op1(INST_PUSH1, 1) + Op(INST_STR_EQ) +       // 27 body
    Op1(INST_JUMP_FALSE1, 3) + Op(INST_CONTINUE) +                           // 32
    Op1(INST_LOAD_SCALAR1, 3) + Op1(INST_PUSH1, 2) + Op(INST_STR_EQ) +       // 35
    Op1(INST_JUMP_FALSE1, 3) + Op(INST_BREAK) +                              // 40
    Op1(INST_LOAD_SCALAR1, 3) + Op1(INST_LOAD_SCALAR1, 4) +                  // 43
    Op1(INST_LOAD_SCALAR1, 5) + Op4(INST_LIST, 3) +                          // 47
    Op1(INST_LAPPEND_SCALAR1, 2) +                                           // 54
    Op(INST_POP) + Op1(INST_JUMP1, -37) +                                    // 56 body end, back
    Op1(INST_PUSH1, 0) + Op(INST_POP) +                                      // 59 break target
    Op1(INST_LOAD_SCALAR1, 2) + Op(INST_DONE);                               // 62
constexpr int kLoopStackDepth = 3;
constexpr int kNumLocals = 9;
const std::vector<int> kTemporaries = {6, 7, 8};
const char* const kLocalNames[] = {"l1", "l2", "r", "a", "b", "c", "", "", ""};
const char* const kLiterals[] = {"", "skip", "stop"};

const char kSource[] =
    "proc p {l1 l2} {\n"
    "    set r {}\n"
    "    foreach {a b} $l1 c $l2 {\n"
    "        if {$a eq \"skip\"} continue\n"
    "        if {$a eq \"stop\"} break\n"
    "        lappend r [list $a $b $c]\n"
    "    }\n"
    "    return $r\n"
    "}";

class OldForeach : public test::InterpTest {};

TEST_F(OldForeach, TheShapeTclCompiledIsAccepted) {
    ASSERT_EQ(kLoopCode.size(), 65u);
    test::UnitBuilder b;
    for (const char* text : kLiterals) {
        b.literals.push_back(Tcl_NewStringObj(text, -1));
        Tcl_IncrRefCount(b.literals.back());
    }
    b.code = kLoopCode;
    b.maxStackDepth = kLoopStackDepth;
    b.maxExceptDepth = 1;
    ExceptionRange loop{};
    loop.type = LOOP_EXCEPTION_RANGE;
    loop.codeOffset = 27;
    loop.numCodeBytes = 29;
    loop.breakOffset = 59;
    loop.continueOffset = 20;
    loop.catchOffset = -1;
    b.ranges = {loop};
    b.aux = {test::ForeachAux(tcl::running.foreachAuxType, {{3, 4}, {5}}, 6, 8)};
    test::ProcBuilder proc(kNumLocals, 2, kTemporaries);
    EXPECT_EQ(test::VerifyMessage(interp, b.Build(), &proc.proc), "");
    // One list: the loop of the hostile units, whose cases each break one rule.
    test::UnitBuilder one;
    one.maxStackDepth = 1;
    one.literals = {b.literals[0]};
    one.code = Op1(INST_PUSH1, 0) + Op1(INST_STORE_SCALAR1, 1) + Op(INST_POP) +
               Op4(INST_FOREACH_START4, 0) + Op4(INST_FOREACH_STEP4, 0) + Op1(INST_JUMP_FALSE1, 4) +
               Op1(INST_JUMP1, -7) + Op1(INST_PUSH1, 0) + Op(INST_DONE);
    one.aux = {test::ForeachAux(tcl::running.foreachAuxType, {{0}}, 1, 2)};
    test::ProcBuilder small(3, 0, {1, 2});
    EXPECT_EQ(test::VerifyMessage(interp, one.Build(), &small.proc), "");
    // A loop of four-byte instructions: storeScalar4 and jumpFalse4.
    one.code = Op1(INST_PUSH1, 0) + Op4(INST_STORE_SCALAR4, 1) + Op(INST_POP) +
               Op4(INST_FOREACH_START4, 0) + Op4(INST_FOREACH_STEP4, 0) + Op4(INST_JUMP_FALSE4, 7) +
               Op1(INST_JUMP1, -10) + Op1(INST_PUSH1, 0) + Op(INST_DONE);
    EXPECT_EQ(test::VerifyMessage(interp, one.Build(), &small.proc), "");
    // The list stored on each of two paths that meet at foreach_start4.
    std::string store = Op1(INST_PUSH1, 0) + Op1(INST_STORE_SCALAR1, 1) + Op(INST_POP);
    one.code = Op1(INST_PUSH1, 0) + Op1(INST_JUMP_TRUE1, 9) + store + Op1(INST_JUMP1, 7) + store +
               Op4(INST_FOREACH_START4, 0) + Op4(INST_FOREACH_STEP4, 0) + Op1(INST_JUMP_FALSE1, 4) +
               Op1(INST_JUMP1, -7) + Op1(INST_PUSH1, 0) + Op(INST_DONE);
    EXPECT_EQ(test::VerifyMessage(interp, one.Build(), &small.proc), "");
    for (AuxData& aux : b.aux) aux.type->freeProc(aux.clientData);
    for (AuxData& aux : one.aux) aux.type->freeProc(aux.clientData);
    for (Tcl_Obj* obj : b.literals) Tcl_DecrRefCount(obj);
}

// The image: a unit that calls pendrax::bcproc with a 'p' literal of the
// body above.
std::string DefiningImage() {
    test::Unit body;
    body.code = kLoopCode;
    body.codeLength = std::string(1, static_cast<char>(kLoopCode.size()));
    body.stackDepth = kLoopStackDepth;
    body.exceptDepth = 1;
    for (const char* text : kLiterals) body.literals.push_back(test::PlainLiteral(text));
    body.ranges = {"L 0 27 29 59 20 -1"};
    body.aux = {"F 2 6 8 2 3 4 1 5"};
    std::string literal = "p " + body.Text() + "2 " + std::to_string(kNumLocals);
    for (int i = 0; i < kNumLocals; ++i) {
        int flags = i < 2 ? VAR_ARGUMENT : i >= 6 ? VAR_TEMPORARY : 0;
        literal += "\n" + test::ByteRun(kLocalNames[i]) + " " + std::to_string(i) + " 0 " +
                   std::to_string(flags);
    }
    test::Unit top;
    top.literals = {test::PlainLiteral("pendrax::bcproc"), test::PlainLiteral("p"),
                    test::PlainLiteral("l1 l2"), literal};
    top.code = Op1(INST_PUSH1, 0) + Op1(INST_PUSH1, 1) + Op1(INST_PUSH1, 2) + Op1(INST_PUSH1, 3) +
               Op1(INST_INVOKE_STK1, 4) + Op(INST_DONE);
    top.codeLength = std::string(1, static_cast<char>(top.code.size()));
    top.stackDepth = 4;
    return test::Signature() + top.Text();
}

std::string Outcome(Tcl_Interp* interp, const char* script) {
    test::Outcome outcome = test::Eval(interp, script);
    return std::to_string(outcome.code) + " " + outcome.result;
}

TEST_F(OldForeach, RunsThroughBcEvalAsFromSource) {
    test::Outcome defined = test::BcEval(interp, DefiningImage());
    ASSERT_EQ(defined.code, TCL_OK) << defined.result;
    Tcl_Interp* source = test::NewInterp();
    ASSERT_EQ(Tcl_Eval(source, kSource), TCL_OK);
    const char* const calls[] = {
        "p {1 2 3 4} {x y}",
        "p {1 2 3} {x y z w}",
        "p {skip 1 2 3 4 5} {x y z}",
        "p {1 2 stop 3 4 5} {x y z}",
        "p {} {}",
        "p {1 2 3 4 5 6} {}",
        "p {a b \\{} x",
        "p x {\"y}",
        "p x",
        "list [p {1 2} x] [p {3 4} y]",
        "p [lrepeat 1000 q] [lrepeat 10 z]",
    };
    for (const char* call : calls) {
        EXPECT_EQ(Outcome(interp, call), Outcome(source, call)) << call;
    }
    EXPECT_EQ(test::Eval(interp, "p {1 2 3 4} {x y}").result, "{1 2 x} {3 4 y}");
    Tcl_DeleteInterp(source);
}

}  // namespace
}  // namespace pendrax

#endif  // TCL_MAJOR_VERSION < 9
