// The verifier's table of rules, and the rule a finding names: read from
// VerifyUnit itself, beside the message the reader makes of it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "unit/support.h"
#include "unit/verify_units.h"
#include "verify/verify.h"

namespace pendrax {
namespace {

using test::Op;
using test::Op1;

// Holds the rule table and the findings of VerifyUnit to each other. The table test walks
// kVerifyRules for distinct, well-formed identifiers and checks that RuleInfo leads back to the
// same row. The other tests hand VerifyUnit a unit, put together from bytes by UnitBuilder or
// compiled by Tcl, and compare the rule, offset and instruction in the VerifyFinding it fills. It
// returns 1 for a rejected unit and 0 for an accepted one.
TEST(VerifyRules, IdentifiersAreDistinctAndPlain) {
    std::set<std::string> ids;
    for (const VerifyRuleInfo& rule : kVerifyRules) {
        std::string id = rule.id;
        EXPECT_TRUE(ids.insert(id).second) << "rule identifier used twice: " << id;
        // Ends the test here, since front() and back() below are undefined on an empty string.
        ASSERT_FALSE(id.empty());
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(id.front())) &&
                    std::islower(static_cast<unsigned char>(id.back())))
            << id;
        for (char ch : id) {
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(ch)) ||
                        std::isdigit(static_cast<unsigned char>(ch)) || ch == '-')
                << id;
        }
        EXPECT_GT(std::strlen(rule.words), 0u) << id;
        // Compares addresses, so RuleInfo must return the table's own row; a row filed under
        // another rule's value fails even if its text is right.
        EXPECT_EQ(&RuleInfo(rule.rule), &rule) << id;
    }
    EXPECT_EQ(ids.size(), kVerifyRuleCount);
}

// The code is a std::string because units hold zero bytes, such as operand 0, at which a C string
// would end.
struct RuleCase {
    const char* name;
    std::string code;
    int maxStackDepth;
    const char* rule;
    int32_t offset;           // -1: no instruction
    const char* instruction;  // null: none
};

// Offsets count bytes from the start of the code. A push1 and its operand take two, so in the
// "operand" case the second push1, whose index 200 is past the single literal, sits at 2.
const RuleCase kRuleCases[] = {
    {"header", Op1(INST_PUSH1, 0) + Op(INST_DONE), -1, "max-stack-depth", -1, nullptr},
    {"decoding", Op1(INST_PUSH1, 0) + Op(240) + Op(INST_DONE), 8, "unknown-opcode", -1, nullptr},
    {"operand", Op1(INST_PUSH1, 0) + Op1(INST_PUSH1, 200) + Op(INST_DONE), 8, "literal-index", 2,
     "push1"},
    {"path", Op(INST_POP) + Op1(INST_PUSH1, 0) + Op(INST_DONE), 8, "stack-underflow", 0, "pop"},
    {"path_end", Op1(INST_PUSH1, 0) + Op(INST_POP), 8, "runs-off-end", 2, "pop"},
};

class VerifyRuleOf : public test::InterpTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(VerifyRuleOf, FindingNamesTheRule) {
    const RuleCase& c = GetParam();
    Tcl_Obj* literal = Tcl_NewIntObj(0);
    // The builder holds a bare pointer, so this reference keeps the literal alive through both
    // Build calls below.
    Tcl_IncrRefCount(literal);
    test::UnitBuilder b;
    b.literals = {literal};
    b.code = c.code;
    b.maxStackDepth = c.maxStackDepth;
    VerifyFinding finding;
    EXPECT_EQ(VerifyUnit(b.Build(), nullptr, &finding), 1);
    EXPECT_STREQ(RuleInfo(finding.rule).id, c.rule);
    EXPECT_EQ(finding.offset, c.offset);
    if (c.instruction) {
        EXPECT_STREQ(finding.instruction, c.instruction);
    } else {
        EXPECT_EQ(finding.instruction, nullptr);
    }
    EXPECT_EQ(finding.unwoundInstruction, nullptr);
    // The reader's message is the finding's.
    EXPECT_EQ(test::VerifyMessage(interp, b.Build()), FindingMessage(finding) + " at or near \"\"");
    Tcl_DecrRefCount(literal);
}

INSTANTIATE_TEST_SUITE_P(Units, VerifyRuleOf, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.name);
                         });

// A unit Tcl compiled: a break out of [expr $x] inside a foreach reaches the
// loop's step with a word where its records should be. The finding names
// the rule, the step, and the instruction whose break the path took.
TEST_F(VerifyRuleOf, BreakOriginOfACompiledUnit) {
    // The braces keep [break] as plain text in x, out of the compiler's sight; it runs only when
    // the unbraced expr evaluates $x, with words of set b($a) already pushed.
    ASSERT_EQ(Tcl_Eval(interp,
                       "proc q {} { set x {[break]}; foreach a {1 2} { set b($a) "
                       "[expr $x] } }"),
              TCL_OK);
    Proc* proc = test::CompileProcedure(interp, "q");
    ASSERT_NE(proc, nullptr);
    VerifyFinding finding;
    EXPECT_EQ(VerifyUnit(test::BodyUnit(proc), proc, &finding), 1);
    EXPECT_EQ(finding.rule, VerifyRule::kForeachRecords);
    EXPECT_STREQ(RuleInfo(finding.rule).id, "foreach-records");
    EXPECT_EQ(finding.what, "no foreach loop records on the stack");
    EXPECT_EQ(finding.offset, 47);
    EXPECT_STREQ(finding.instruction, "foreach_step");
    EXPECT_EQ(finding.unwoundOffset, 43);
    EXPECT_STREQ(finding.unwoundInstruction, "exprStk");
}

// An accepted unit leaves the finding empty.
TEST(VerifyRules, AcceptedUnitBreaksNone) {
    Tcl_Interp* interp = test::NewInterp();
    Tcl_Obj* literal = Tcl_NewIntObj(0);
    Tcl_IncrRefCount(literal);
    test::UnitBuilder b;
    b.literals = {literal};
    b.code = Op1(INST_PUSH1, 0) + Op(INST_DONE);
    b.maxStackDepth = 1;
    VerifyFinding finding;
    // Starts from a stale rule, so the check for kNone shows that VerifyUnit clears the finding
    // and does not just leave it untouched.
    finding.rule = VerifyRule::kStackUnderflow;
    EXPECT_EQ(VerifyUnit(b.Build(), nullptr, &finding), 0);
    EXPECT_EQ(finding.rule, VerifyRule::kNone);
    EXPECT_EQ(finding.offset, -1);
    Tcl_DecrRefCount(literal);
    Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace pendrax
