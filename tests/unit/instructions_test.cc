// The Tcl layer's instruction decoder, which the verifier, the writer and
// the listing share: operands read signed or not by type, unknown opcodes
// and instructions cut short told apart, and a walk over units Tcl
// compiled.

#include "tcl/instructions.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/support.h"
#include "unit/verify_units.h"

namespace pendrax {
namespace {

using test::Op;
using test::Op1;
using test::Op4;
using test::Op44;

// One parameterised test decodes single instructions from hand-built bytes and compares status,
// length and operands with its table row. A second test has Tcl compile a procedure and steps
// through the body by each decoded length, so the lengths must chain to the last byte. The rows
// pin how operands are read; the walk pins that real code is covered without gap or overrun.
struct DecodeCase {
    const char* name;
    std::string code;
    int offset;
    tcl::Decoded decoded;
    // The opcode byte counts too. A truncated row expects the full length the instruction needs,
    // not what is there: INST_PUSH4 followed by two bytes still gives 5. An unknown opcode gives
    // 0.
    int length;
    // Wide enough for both -3 and 4294967295; compared only in kOk rows.
    int64_t operands[2];
};

// Op4(INST_PUSH4, -1) stores four FF bytes, which an unsigned operand reads as 4294967295, while
// the single FF byte closing int1_signed reads as -1.
const DecodeCase kDecodeCases[] = {
    {"no_operand", Op(INST_DONE), 0, tcl::Decoded::kOk, 1, {0, 0}},
    {"lit1_unsigned", Op1(INST_PUSH1, 200), 0, tcl::Decoded::kOk, 2, {200, 0}},
    {"lit4_unsigned", Op4(INST_PUSH4, -1), 0, tcl::Decoded::kOk, 5, {4294967295, 0}},
    {"int1_signed",
     Op1(INST_INCR_SCALAR1_IMM, 3) + std::string(1, '\xff'),
     0,
     tcl::Decoded::kOk,
     3,
     {3, -1}},
    {"offset1_signed", Op1(INST_JUMP1, -2), 0, tcl::Decoded::kOk, 2, {-2, 0}},
    {"offset4_signed", Op4(INST_JUMP4, -70000), 0, tcl::Decoded::kOk, 5, {-70000, 0}},
    {"idx4_signed", Op4(INST_LIST_INDEX_IMM, -2), 0, tcl::Decoded::kOk, 5, {-2, 0}},
    {"int4_and_uint4", Op44(INST_RETURN_IMM, -3, -1), 0, tcl::Decoded::kOk, 9, {-3, 4294967295}},
    {"uint4_and_uint1",
     Op4(INST_INVOKE_REPLACE, 3) + std::string(1, '\x02'),
     0,
     tcl::Decoded::kOk,
     6,
     {3, 2}},
    {"at_an_offset",
     Op(INST_POP) + Op4(INST_LOAD_SCALAR4, 70000),
     1,
     tcl::Decoded::kOk,
     5,
     {70000, 0}},
    {"unknown_opcode", Op(240), 0, tcl::Decoded::kUnknownOpcode, 0, {0, 0}},
    {"cut_short", Op(INST_PUSH4) + "xy", 0, tcl::Decoded::kTruncated, 5, {0, 0}},
    {"cut_short_at_the_end",
     Op(INST_DONE) + Op(INST_JUMP1),
     1,
     tcl::Decoded::kTruncated,
     2,
     {0, 0}},
};

class DecodeInstruction : public ::testing::TestWithParam<DecodeCase> {
  protected:
    // The decoder reads Tcl's table through the stub tables, which the
    // first interpreter sets up.
    static void SetUpTestSuite() {
        // Deleted at once, because only the process-wide set-up is wanted and it outlasts the
        // interpreter.
        Tcl_Interp* interp = test::NewInterp();
        Tcl_DeleteInterp(interp);
    }
};

TEST_P(DecodeInstruction, ReadsAsTclDoes) {
    const DecodeCase& c = GetParam();
    const auto* code = reinterpret_cast<const unsigned char*>(c.code.data());
    tcl::Instruction in;
    EXPECT_EQ(tcl::DecodeInstruction(code, static_cast<int>(c.code.size()), c.offset, &in),
              c.decoded);
    // Offset, opcode and length must be filled in for failed decodes as well; the descriptor and
    // operands are looked at only after success.
    EXPECT_EQ(in.offset, c.offset);
    EXPECT_EQ(in.opcode, code[c.offset]);
    EXPECT_EQ(in.length, c.length);
    if (c.decoded == tcl::Decoded::kOk) {
        ASSERT_NE(in.desc, nullptr);
        EXPECT_EQ(in.desc->numBytes, c.length);
        EXPECT_EQ(in.operands[0], c.operands[0]);
        EXPECT_EQ(in.operands[1], c.operands[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeInstruction, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             // gtest needs these names to be unique and made of letters, digits
                             // and underscores.
                             return std::string(info.param.name);
                         });

// Every byte of code Tcl compiled belongs to exactly one decoded
// instruction, and each length is that of Tcl's table.
class WalkCompiled : public test::InterpTest {};

TEST_F(WalkCompiled, CoversTheCodeExactly) {
    const char* script =
        "proc p {l args} { set n 0; foreach x $l { incr n $x }; dict for {k v} $args { lappend r "
        "$k }; switch -- $n { 1 { return a } 2 { return b } }; catch { expr {$n / 0} } m; "
        "return [list $n {*}$args] }";
    ASSERT_EQ(Tcl_Eval(interp, script), TCL_OK);
    // The script only defines p and never calls it, so the body is compiled here to give a unit to
    // walk.
    Proc* proc = test::CompileProcedure(interp, "p");
    ASSERT_NE(proc, nullptr);
    const ByteCode* unit = test::BodyUnit(proc);
    const InstructionDesc* table = tcl::RunningInstructionTable();
    int count = 0;
    tcl::Instruction in;
    int pc = 0;
    for (; pc < unit->numCodeBytes; pc += in.length, ++count) {
        ASSERT_EQ(tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in),
                  tcl::Decoded::kOk)
            << "at pc " << pc;
        EXPECT_EQ(in.length, table[in.opcode].numBytes) << table[in.opcode].name;
    }
    EXPECT_EQ(pc, unit->numCodeBytes);
    // Keeps the walk from passing on a trivially short body.
    EXPECT_GT(count, 20);
}

}  // namespace
}  // namespace pendrax
