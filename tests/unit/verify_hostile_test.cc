// Hostile units, one per rule of the verifier, each with its message: hand
// made byte by byte, or units Tcl compiled with one field corrupted. And
// through bceval: a rejected unit fails the image and leaves nothing behind.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tcl/types.h"
#include "unit/support.h"
#include "unit/verify_units.h"
#include "verify/verify.h"

namespace pendrax {
namespace {

using test::Op;
using test::Op1;
using test::Op4;
using test::Op44;

const std::string kDone = Op(INST_DONE);
const std::string kPush0 = Op1(INST_PUSH1, 0);

#if TCL_MAJOR_VERSION < 9
// A ForeachInfo loop over one list in the shape Tcl 8.4 and 8.5 compile:
// the list stored in its temporary (local 1), foreach_start4, then at 10
// foreach_step4 and the jumpFalse out (to 19), an empty body, the jump
// back; the loop counter is local 2.
const std::string kOldLoop = kPush0 + Op1(INST_STORE_SCALAR1, 1) + Op(INST_POP) +
                             Op4(INST_FOREACH_START4, 0) + Op4(INST_FOREACH_STEP4, 0) +
                             Op1(INST_JUMP_FALSE1, 4) + Op1(INST_JUMP1, -7) + kPush0 + kDone;
#endif

// Records the tests build and free: a NewForeachInfo, a ForeachInfo, a
// JumptableInfo and a DictUpdateInfo, in Tcl's allocations so that Tcl
// could free them.
AuxData ForeachItem(std::vector<std::vector<int>> lists, int loopCtTemp) {
    return test::ForeachAux(tcl::running.newForeachAuxType, lists, 0, loopCtTemp);
}

#if TCL_MAJOR_VERSION < 9
AuxData OldForeachItem(std::vector<std::vector<int>> lists, int firstValueTemp, int loopCtTemp) {
    return test::ForeachAux(tcl::running.foreachAuxType, lists, firstValueTemp, loopCtTemp);
}
#endif

AuxData JumpTableItem(const std::vector<std::pair<std::string, int>>& entries) {
    auto* table = reinterpret_cast<JumptableInfo*>(Tcl_Alloc(sizeof(JumptableInfo)));
    Tcl_InitHashTable(&table->hashTable, TCL_STRING_KEYS);
    for (const auto& e : entries) {
        int isNew;
        Tcl_SetHashValue(Tcl_CreateHashEntry(&table->hashTable, e.first.c_str(), &isNew),
                         INT2PTR(e.second));
    }
    return AuxData{tcl::running.jumpTableAuxType, table};
}

AuxData DictUpdateItem(const std::vector<int>& vars) {
    int n = static_cast<int>(vars.size());
    auto* info = reinterpret_cast<DictUpdateInfo*>(
        Tcl_Alloc(static_cast<unsigned>(tcl::DictUpdateInfoSize(n))));
    info->length = n;
    for (int i = 0; i < n; ++i) info->varIndices[i] = vars[i];
    return AuxData{tcl::running.dictUpdateAuxType, info};
}

ExceptionRange Range(int type, int level, int from, int bytes, int brk, int cont, int caught) {
    ExceptionRange r{};
    r.type = static_cast<ExceptionRangeType>(type);
    r.nestingLevel = level;
    r.codeOffset = from;
    r.numCodeBytes = bytes;
    r.breakOffset = brk;
    r.continueOffset = cont;
    r.catchOffset = caught;
    return r;
}

// An empty string, which reads as an empty dict: kept for the process,
// since the cases that use it are built when the tests are listed.
Tcl_Obj* EmptyDict() {
    static Tcl_Obj* empty = [] {
        Tcl_Obj* obj = Tcl_NewObj();
        Tcl_IncrRefCount(obj);
        return obj;
    }();
    return empty;
}

struct HostileCase {
    const char* name;
    std::function<void(test::UnitBuilder&)> build;
    int locals;  // < 0: not a procedure body
    std::vector<int> temporaries;
    const char* message;
    int args = 0;  // the first locals that are arguments
};

std::string Suffix(const char* message) {
    return std::string("invalid bytecode: ") + message + " at or near \"\"";
}

class VerifyHostile : public ::testing::TestWithParam<HostileCase> {
  protected:
    void SetUp() override {
        interp = test::NewInterp();
        for (int i = 0; i < 4; ++i) {
            literals.push_back(Tcl_NewIntObj(i));
            Tcl_IncrRefCount(literals.back());
        }
    }
    void TearDown() override {
        for (AuxData& aux : builder.aux) {
            if (aux.type && aux.type->freeProc) aux.type->freeProc(aux.clientData);
        }
        for (Tcl_Obj* obj : literals) Tcl_DecrRefCount(obj);
        Tcl_DeleteInterp(interp);
    }
    Tcl_Interp* interp = nullptr;
    std::vector<Tcl_Obj*> literals;
    test::UnitBuilder builder;
};

TEST_P(VerifyHostile, IsRejectedWithItsMessage) {
    const HostileCase& c = GetParam();
    builder.literals = literals;
    builder.maxStackDepth = 8;
    c.build(builder);
    if (c.locals >= 0) {
        test::ProcBuilder proc(c.locals, c.args, c.temporaries);
        EXPECT_EQ(test::VerifyMessage(interp, builder.Build(), &proc.proc), Suffix(c.message));
    } else {
        EXPECT_EQ(test::VerifyMessage(interp, builder.Build()), Suffix(c.message));
    }
}

const HostileCase kHostileCases[] = {
    // The header.
    {"no_code", [](test::UnitBuilder& b) { b.code.clear(); }, -1, {}, "no instructions"},
    {"negative_stack_depth",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.maxStackDepth = -1;
     },
     -1,
     {},
     "maxStackDepth -1 out of range"},
    {"huge_stack_depth",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.maxStackDepth = 1 << 30;
     },
     -1,
     {},
     "maxStackDepth 1073741824 out of range"},
    {"huge_except_depth",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.maxExceptDepth = 1 << 30;
     },
     -1,
     {},
     "maxExceptDepth 1073741824 out of range"},
    // Decoding.
    {"unknown_opcode",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(240) + kDone; },
     -1,
     {},
     "unknown opcode 240 at offset 2"},
    {"instruction_past_end",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(INST_PUSH4) + "xy"; },
     -1,
     {},
     "instruction runs past the end of the code (push4 at offset 2)"},
    // Operands.
    {"literal_out_of_range",
     [](test::UnitBuilder& b) { b.code = Op1(INST_PUSH1, 200) + kDone; },
     -1,
     {},
     "literal index 200 out of range (push1 at offset 0)"},
    {"literal4_out_of_range",
     [](test::UnitBuilder& b) { b.code = Op4(INST_PUSH4, 4) + kDone; },
     -1,
     {},
     "literal index 4 out of range (push4 at offset 0)"},
    {"local_outside_procedure",
     [](test::UnitBuilder& b) { b.code = Op1(INST_LOAD_SCALAR1, 0) + kDone; },
     -1,
     {},
     "local variable index 0 outside a procedure body (loadScalar1 at offset 0)"},
    {"local_out_of_range",
     [](test::UnitBuilder& b) { b.code = Op4(INST_LOAD_SCALAR4, 2) + kDone; },
     2,
     {},
     "local variable index 2 out of range (loadScalar4 at offset 0)"},
    {"local_index_negative_as_signed",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op4(INST_UPVAR, -1) + kDone; },
     2,
     {},
     "local variable index 4294967295 out of range (upvar at offset 4)"},
    {"aux_of_no_type",
     [](test::UnitBuilder& b) {
         b.aux = {AuxData{nullptr, nullptr}};
         b.code = kPush0 + kDone;
     },
     -1,
     {},
     "aux data item 0 of an unknown type"},
    {"aux_out_of_range",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op4(INST_JUMP_TABLE, 0) + kPush0 + kDone; },
     -1,
     {},
     "aux data index 0 out of range (jumpTable at offset 2)"},
    {"aux_of_wrong_type",
     [](test::UnitBuilder& b) {
         b.aux = {JumpTableItem({})};
         b.code = kPush0 + Op4(INST_FOREACH_START, 0) + kDone;
     },
     -1,
     {},
     "aux data item 0 is not of type NewForeachInfo (foreach_start at offset 2)"},
    {"string_class_out_of_range",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op1(INST_STR_CLASS, 13) + kDone; },
     -1,
     {},
     "string class 13 out of range (strclass at offset 2)"},
    {"clock_kind_out_of_range",
     [](test::UnitBuilder& b) { b.code = Op1(INST_CLOCK_READ, 4) + kDone; },
     -1,
     {},
     "clock kind 4 out of range (clockRead at offset 0)"},
#if TCL_MAJOR_VERSION < 9  // callBuiltinFunc1 is gone from Tcl 9
    {"builtin_function_out_of_range",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op1(INST_CALL_BUILTIN_FUNC1, 26) + kDone; },
     -1,
     {},
     "math function 26 out of range (callBuiltinFunc1 at offset 2)"},
#endif
    {"return_level_negative",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op44(INST_RETURN_IMM, 0, -1); },
     -1,
     {},
     "return level 4294967295 out of range (returnImm at offset 4)"},
    {"regexp_with_debugging_flags",
     // Tcl sign-extends the byte: 0x83 reaches the regex compiler as -125,
     // which asks it to dump the expression on standard output.
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op1(INST_REGEXP, 0x83) + kDone; },
     -1,
     {},
     "regexp flags -125 not those of an advanced expression (regexp at offset 4)"},
    {"regexp_with_basic_flags",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op1(INST_REGEXP, 0) + kDone; },
     -1,
     {},
     "regexp flags 0 not those of an advanced expression (regexp at offset 4)"},
    {"start_command_counting_past_the_unit",
     // Tcl adds the count to the interpreter's command count, unchecked:
     // one such instruction wraps the count under a command limit.
     [](test::UnitBuilder& b) { b.code = Op44(INST_START_CMD, 9, 0x7fffffff) + kPush0 + kDone; },
     -1,
     {},
     "command count 2147483647 above the unit's 0 commands (startCommand at offset 0)"},
    {"strcat_of_nothing",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op1(INST_STR_CONCAT1, 0) + kDone; },
     -1,
     {},
     "count 0 below 1 (strcat at offset 2)"},
    {"invoke_of_nothing",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op1(INST_INVOKE_STK1, 0) + kDone; },
     -1,
     {},
     "count 0 below 1 (invokeStk1 at offset 2)"},
    {"lset_without_value",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op4(INST_LSET_FLAT, 1) + kDone; },
     -1,
     {},
     "count 1 below 2 (lsetFlat at offset 2)"},
    // lsetList and lsetFlat release the stack's reference to the list
    // before reading it: a list computed on the stack is freed, then read.
    {"lset_of_a_computed_list",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + kPush0 + kPush0 + Op1(INST_STR_CONCAT1, 2) +
                  Op(INST_LSET_LIST) + kDone;
     },
     -1,
     {},
     "the list it sets is not loaded from a variable right before it (lsetList at offset 10)"},
    {"lset_reached_by_a_jump",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + kPush0 + Op(INST_LOAD_STK) +
                  Op1(INST_JUMP1, 2) + Op4(INST_LSET_FLAT, 2) + kDone;
     },
     -1,
     {},
     "the list it sets is not loaded from a variable right before it (lsetFlat at offset 9)"},
    // lappendList and its forms take the list's elements, then look up the
    // variable by names that may be the same object, freeing them.
    {"lappend_list_of_a_name",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + kPush0 + Op(INST_LAPPEND_LIST_ARRAY_STK) + kDone;
     },
     -1,
     {},
     "no fresh list on top of the stack (lappendListArrayStk at offset 6)"},
    // dict with's instructions take the path list's elements, then convert
    // the dict, the values along the path and the variable's name in place,
    // and run traces: the path and the keys must be lists nothing else
    // holds. The first is the unit that freed the path under dictExpand.
    {"dict_expand_of_a_literal_path",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op(INST_DUP) + Op(INST_DUP) + Op(INST_DICT_EXPAND) + kDone;
     },
     -1,
     {},
     "dict path is neither a fresh list nor the empty literal (dictExpand at offset 4)"},
    {"dict_expand_of_a_path_that_is_the_dict",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LIST, 1) + Op(INST_DUP) + Op(INST_DICT_EXPAND) + kDone;
     },
     -1,
     {},
     "dict path may be the same object as the dict (dictExpand at offset 8)"},
    {"dict_recombine_by_a_name_that_is_the_path",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LIST, 1) + Op(INST_DUP) + kPush0 + Op4(INST_LIST, 1) +
                  Op(INST_DICT_RECOMBINE_STK) + kPush0 + kDone;
     },
     -1,
     {},
     "dict path may be the same object as the variable name (dictRecombineStk at offset 15)"},
    {"dict_recombine_of_literal_keys",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LIST, 1) + kPush0 + Op4(INST_DICT_RECOMBINE_IMM, 0) + kPush0 +
                  kDone;
     },
     1,
     {},
     "dict keys are neither dictExpand's key list nor a fresh list (dictRecombineImm at offset "
     "9)"},
    // A path kept in a temporary (local 1) stays one nothing else holds,
    // until it is stored in a named variable too.
    {"dict_path_stored_in_a_named_variable",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LIST, 1) + Op1(INST_STORE_SCALAR1, 1) +
                  Op1(INST_STORE_SCALAR1, 0) + Op(INST_POP) + kPush0 + Op1(INST_LOAD_SCALAR1, 1) +
                  Op(INST_DICT_EXPAND) + kDone;
     },
     2,
     {1},
     "dict path is neither a fresh list nor the empty literal (dictExpand at offset 16)"},
    // A command may keep its words before it fails: the fresh list it took
    // from below the catch's depth stays on the stack for the handler, but
    // no longer has one holder. (The handler also runs at the depth of the
    // error after the pop, where the path is the other fresh list.)
    {"dict_path_a_failed_command_took",
     [](test::UnitBuilder& b) {
         b.literals.push_back(EmptyDict());
         b.code = kPush0 + Op4(INST_LIST, 1) + kPush0 + Op4(INST_LIST, 1) +
                  Op4(INST_BEGIN_CATCH4, 0) + Op1(INST_INVOKE_STK1, 1) + Op(INST_END_CATCH) +
                  kDone + Op(INST_END_CATCH) + Op1(INST_PUSH1, 4) +
                  Op4(INST_DICT_RECOMBINE_IMM, 0) + kPush0 + kDone;
         b.ranges = {Range(1, 0, 19, 2, -1, -1, 23)};
         b.maxExceptDepth = 1;
     },
     1,
     {},
     "dict path is neither a fresh list nor the empty literal (dictRecombineImm at offset 26)"},
    // nsupvar converts the namespace word under its name in place, then
    // fails when the local already has a value (the loop set it): were that
    // word the loop's info record, the step in the handler would read the
    // namespace as its ForeachInfo.
    {"loop_record_a_failed_instruction_converted",
     [](test::UnitBuilder& b) {
         b.aux = {ForeachItem({{0}}, -17)};
         b.code = kPush0 + Op4(INST_FOREACH_START, 0) + Op4(INST_BEGIN_CATCH4, 0) + kPush0 +
                  Op4(INST_NSUPVAR, 0) + Op(INST_END_CATCH) + kPush0 + kDone + Op(INST_END_CATCH) +
                  Op(INST_FOREACH_STEP) + Op(INST_FOREACH_END) + kPush0 + kDone;
         b.ranges = {Range(1, 0, 12, 7, -1, -1, 23)};
         b.maxExceptDepth = 1;
     },
     1,
     {},
     "no foreach loop records on the stack (foreach_step at offset 24)"},
    {"invoke_replace_counts",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op4(INST_INVOKE_REPLACE, 1) + "\x02" + kDone;
     },
     -1,
     {},
     "bad word counts 1 and 2 (invokeReplace at offset 4)"},
    {"begin_catch_of_no_range",
     [](test::UnitBuilder& b) { b.code = Op4(INST_BEGIN_CATCH4, 0) + kPush0 + kDone; },
     -1,
     {},
     "catch range 0 does not exist (beginCatch4 at offset 0)"},
    // Jumps and ranges.
    {"jump_into_an_instruction",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op1(INST_JUMP1, -1) + kDone; },
     -1,
     {},
     "jump target 1 is not an instruction start (jump1 at offset 2)"},
    {"jump_out_of_the_code",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op4(INST_JUMP_FALSE4, 100) + kPush0 + kDone; },
     -1,
     {},
     "jump target 102 is not an instruction start (jumpFalse4 at offset 2)"},
    {"jump_table_offset_inside_an_instruction",
     [](test::UnitBuilder& b) {
         b.aux = {JumpTableItem({{"a", 6}})};
         b.code = kPush0 + Op4(INST_JUMP_TABLE, 0) + kPush0 + kDone;
     },
     -1,
     {},
     "jump target 8 is not an instruction start (jumpTable at offset 2)"},
    {"range_past_the_code",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, 0, 4, 2, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 does not cover whole instructions of the code"},
    {"range_starting_past_the_code",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, 100000, 0, 2, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 does not cover whole instructions of the code"},
    {"range_starting_before_the_code",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, -1000, 1001, 2, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 does not cover whole instructions of the code"},
    {"range_starting_inside_an_instruction",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, 1, 1, 2, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 does not cover whole instructions of the code"},
    {"range_nested_too_deep",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 2, 0, 2, 2, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 nested deeper than maxExceptDepth 1"},
    {"break_offset_inside_an_instruction",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, 0, 2, 1, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 breakOffset 1 is not an instruction start"},
    {"catch_offset_missing",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(1, 0, 0, 2, -1, -1, -1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 catchOffset -1 is not an instruction start"},
    {"command_locations_short",
     [](test::UnitBuilder& b) {
         // One code delta and one code length for two commands.
         b.code = kPush0 + kDone;
         b.numCommands = 2;
         b.locations = std::string("\x00\x03\x00\x00", 4);
     },
     -1,
     {},
     "command location sections too short"},
    {"command_starting_inside_an_instruction",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.numCommands = 1;
         b.locations = std::string("\x01\x02\x00\x00", 4);
     },
     -1,
     {},
     "code of command 0 starts inside an instruction"},
    // The stack along every path.
    {"stack_underflow",
     [](test::UnitBuilder& b) { b.code = Op(INST_POP) + kPush0 + kDone; },
     -1,
     {},
     "stack underflow (pop at offset 0)"},
    {"binary_operator_on_one_operand",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(INST_ADD) + kDone; },
     -1,
     {},
     "stack underflow (add at offset 2)"},
    {"underflow_on_one_branch_only",
     [](test::UnitBuilder& b) {
         // push; jumpTrue over the push; push; done -- the jump pops it.
         b.code = kPush0 + Op1(INST_JUMP_TRUE1, 4) + kPush0 + kDone;
     },
     -1,
     {},
     "stack underflow (done at offset 6)"},
    {"stack_too_deep",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op(INST_POP) + kDone;
         b.maxStackDepth = 1;
     },
     -1,
     {},
     "stack deeper than maxStackDepth 1 (push1 at offset 2)"},
    {"stack_growing_in_a_loop",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op1(INST_JUMP1, -2);
         b.maxStackDepth = 1000;
     },
     -1,
     {},
     "too many different stack states (push1 at offset 0)"},
    {"runs_off_the_end",
     [](test::UnitBuilder& b) { b.code = kPush0; },
     -1,
     {},
     "execution runs off the end of the code (push1 at offset 0)"},
    {"done_with_an_empty_stack",
     [](test::UnitBuilder& b) { b.code = kDone; },
     -1,
     {},
     "stack underflow (done at offset 0)"},
    // Catches.
    {"catches_beyond_max_except_depth",
     [](test::UnitBuilder& b) {
         b.code = Op4(INST_BEGIN_CATCH4, 0) + kPush0 + Op(INST_END_CATCH) + kDone;
         b.ranges = {Range(1, 0, 5, 2, -1, -1, 7)};
         b.maxExceptDepth = 0;
     },
     -1,
     {},
     "catches nested deeper than maxExceptDepth 0 (beginCatch4 at offset 0)"},
    {"end_catch_without_a_catch",
     [](test::UnitBuilder& b) { b.code = Op(INST_END_CATCH) + kPush0 + kDone; },
     -1,
     {},
     "no catch active (endCatch at offset 0)"},
    {"break_into_a_catch_range_with_no_catch",
     [](test::UnitBuilder& b) {
         b.code = Op(INST_BREAK) + kPush0 + kDone;
         b.ranges = {Range(1, 0, 0, 1, -1, -1, 1)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "break or continue reaches a catch range with no catch active (break at offset 0)"},
    {"handler_popping_what_the_catch_unwound",
     [](test::UnitBuilder& b) {
         // beginCatch at depth 0; the body pushes; the handler pops.
         b.code =
             Op4(INST_BEGIN_CATCH4, 0) + kPush0 + Op(INST_END_CATCH) + kDone + Op(INST_POP) + kDone;
         b.ranges = {Range(1, 0, 5, 2, -1, -1, 9)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "stack underflow (pop at offset 9)"},
    // Expansions.
    {"expansion_word_without_expansion",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op4(INST_EXPAND_STKTOP, 1) + kDone; },
     -1,
     {},
     "no expansion open (expandStkTop at offset 2)"},
    {"invoke_expanded_without_expansion",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(INST_INVOKE_EXPANDED) + kDone; },
     -1,
     {},
     "no expansion open (invokeExpanded at offset 2)"},
    {"pop_below_the_expansion",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op(INST_EXPAND_START) + Op(INST_POP) + kPush0 + kDone;
     },
     -1,
     {},
     "stack popped below an expansion (pop at offset 3)"},
    {"expansion_a_break_left_open_used",
     [](test::UnitBuilder& b) {
         // A break inside the catch leaves its expansion open; the code
         // after the catch takes it for one of its own.
         b.code = Op4(INST_BEGIN_CATCH4, 0) + Op(INST_EXPAND_START) + Op(INST_BREAK) +
                  Op(INST_END_CATCH) + kPush0 + Op(INST_INVOKE_EXPANDED) + kDone;
         b.ranges = {Range(1, 0, 5, 2, -1, -1, 7)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "innermost expansion is one a break out of a catch left open (invokeExpanded at offset 10)"},
    {"pop_below_an_expansion_under_one_a_break_left_open",
     [](test::UnitBuilder& b) {
         // The expansion opened before the catch stays open under the one
         // the break left: the stack may go below the latter only.
         b.code = kPush0 + Op(INST_EXPAND_START) + Op4(INST_BEGIN_CATCH4, 0) +
                  Op(INST_EXPAND_START) + Op(INST_BREAK) + Op(INST_END_CATCH) + Op(INST_POP) +
                  kPush0 + kDone;
         b.ranges = {Range(1, 0, 8, 2, -1, -1, 10)};
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "stack popped below an expansion (pop at offset 11)"},
    {"expanded_word_as_an_operand",
     [](test::UnitBuilder& b) {
         b.code = Op(INST_EXPAND_START) + kPush0 + Op4(INST_EXPAND_STKTOP, 1) + kPush0 +
                  Op(INST_ADD) + Op(INST_INVOKE_EXPANDED) + kDone;
     },
     -1,
     {},
     "expanded word used as an operand (add at offset 10)"},
    {"expanded_word_under_over",
     [](test::UnitBuilder& b) {
         b.code = Op(INST_EXPAND_START) + kPush0 + kPush0 + Op4(INST_EXPAND_STKTOP, 2) + kPush0 +
                  Op4(INST_OVER, 2) + Op(INST_INVOKE_EXPANDED) + kDone;
     },
     -1,
     {},
     "expanded word used as an operand (over at offset 12)"},
    // foreach loops.
    {"foreach_list_without_variables",
     [](test::UnitBuilder& b) {
         b.aux = {ForeachItem({{}}, 0)};
         b.code = kPush0 + kDone;
     },
     0,
     {},
     "aux data item 0 has a list of no variables"},
    {"foreach_variable_out_of_range",
     [](test::UnitBuilder& b) {
         b.aux = {ForeachItem({{3}}, 0)};
         b.code = kPush0 + kDone;
     },
     2,
     {},
     "aux data item 0 names local variable 3 out of range"},
    {"foreach_outside_procedure",
     [](test::UnitBuilder& b) {
         b.aux = {ForeachItem({{0}}, 0)};
         b.code = kPush0 + kDone;
     },
     -1,
     {},
     "aux data item 0 names locals outside a procedure body"},
    {"foreach_start_jumping_elsewhere",
     [](test::UnitBuilder& b) {
         // start at 2 steps to 7 - loopCtTemp; 7 holds the push.
         b.aux = {ForeachItem({{0}}, 0)};
         b.code = kPush0 + Op4(INST_FOREACH_START, 0) + kPush0 + kDone;
     },
     1,
     {},
     "loop step 7 is not a foreach_step (foreach_start at offset 2)"},
    {"foreach_step_without_records",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + kPush0 + Op(INST_FOREACH_STEP) + Op(INST_FOREACH_END) + kDone;
     },
     -1,
     {},
     "no foreach loop records on the stack (foreach_step at offset 6)"},
    {"foreach_value_list_copied_by_over",
     [](test::UnitBuilder& b) {
         // start at 2 goes to the step at 13 (loopCtTemp -6), which loops
         // to the body at 7: over 2 copies the value list, which may now be
         // shared.
         b.aux = {ForeachItem({{0}}, -6)};
         b.code = kPush0 + Op4(INST_FOREACH_START, 0) + Op4(INST_OVER, 2) + Op(INST_POP) +
                  Op(INST_FOREACH_STEP) + Op(INST_FOREACH_END) + kPush0 + kDone;
     },
     1,
     {},
     "no foreach value lists on the stack (foreach_step at offset 13)"},
    {"foreach_loop_body_past_the_end",
     [](test::UnitBuilder& b) {
         // start at 7, the last instruction, goes to the step at 4
         // (loopCtTemp 8), which loops to 12: the end of the code.
         b.aux = {ForeachItem({{0}}, 8)};
         b.code = kPush0 + Op1(INST_JUMP1, 5) + Op(INST_FOREACH_STEP) + Op(INST_FOREACH_END) +
                  kDone + Op4(INST_FOREACH_START, 0);
     },
     1,
     {},
     "loop jump 12 is not an instruction start (foreach_step at offset 4)"},
    {"foreach_step_not_followed_by_end",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(INST_FOREACH_STEP) + kDone; },
     -1,
     {},
     "foreach_step not followed by foreach_end (foreach_step at offset 2)"},
    {"lmap_collect_without_fresh_list",
     [](test::UnitBuilder& b) {
         // start at 4 goes to the step at 12 (loopCtTemp -3), which loops
         // to the body at 9: push, lmap_collect.
         b.aux = {ForeachItem({{0}}, -3)};
         b.code = kPush0 + kPush0 + Op4(INST_FOREACH_START, 0) + kPush0 + Op(INST_LMAP_COLLECT) +
                  Op(INST_FOREACH_STEP) + Op(INST_FOREACH_END) + kDone;
     },
     1,
     {},
     "no fresh collecting list below the loop records (lmap_collect at offset 11)"},
#if TCL_MAJOR_VERSION < 9  // foreach_start4 and foreach_step4 are gone from Tcl 9
    // ForeachInfo loops (foreach_start4/foreach_step4). The loop of kOldLoop
    // (locals: 0 the loop variable, 1 the value list, 2 the counter) is
    // accepted; each case breaks one rule.
    {"old_foreach_outside_procedure",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(5);
     },
     -1,
     {},
     "ForeachInfo loop outside a procedure body (foreach_start4 at offset 0)"},
    {"old_foreach_of_a_new_item",
     [](test::UnitBuilder& b) {
         b.aux = {ForeachItem({{0}}, 1)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "aux data item 0 is not of type ForeachInfo (foreach_start4 at offset 5)"},
    {"old_foreach_start_without_its_step",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(0, 10) + kPush0 + kDone;
     },
     3,
     {1, 2},
     "foreach_start4 not followed by a foreach_step4 of its item (foreach_start4 at offset 5)"},
    {"old_foreach_start_before_the_step_of_another_item",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2), OldForeachItem({{0}}, 3, 4)};
         b.code = kOldLoop.substr(0, 10) + Op4(INST_FOREACH_STEP4, 1) + kOldLoop.substr(15);
     },
     5,
     {1, 2, 3, 4},
     "foreach_start4 not followed by a foreach_step4 of its item (foreach_start4 at offset 5)"},
    {"old_foreach_step_without_jump_false",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(0, 15) + Op1(INST_JUMP_TRUE1, 4) + kOldLoop.substr(17);
     },
     3,
     {1, 2},
     "foreach_step4 not followed by jumpFalse1 or jumpFalse4 (foreach_step4 at offset 10)"},
    {"old_foreach_step_at_the_end",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(0, 15) + Op1(INST_JUMP_FALSE1, -5);
     },
     3,
     {1, 2},
     "execution runs off the end of the code (foreach_step4 at offset 10)"},
    {"old_foreach_value_list_not_a_temporary",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop;
     },
     3,
     {2},
     "loop temporary 1 of aux data item 0 is not a temporary local"},
    {"old_foreach_value_list_an_argument",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "local variable 1 is an argument and a temporary",
     2},
    {"old_foreach_counter_out_of_range",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 9)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "aux data item 0 names local variable 9 out of range"},
    {"old_foreach_counter_is_the_value_list",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 1)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "loop temporary 1 of aux data item 0 is also a loop temporary of aux data item 0"},
    {"old_foreach_counter_as_loop_variable",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0, 2}}, 1, 2)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "aux data item 0 names local variable 2, a temporary"},
    {"old_foreach_value_list_named_by_another_item",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2), ForeachItem({{1}}, 0)};
         b.code = kOldLoop;
     },
     3,
     {1, 2},
     "aux data item 1 names local variable 1, a loop temporary of aux data item 0"},
    {"old_foreach_counter_loaded",
     [](test::UnitBuilder& b) {
         // The body loads the counter: jumpFalse to 22, back from 20 to 10.
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(0, 15) + Op1(INST_JUMP_FALSE1, 7) + Op1(INST_LOAD_SCALAR1, 2) +
                  Op(INST_POP) + Op1(INST_JUMP1, -10) + kPush0 + kDone;
     },
     3,
     {1, 2},
     "local variable 2 is a loop temporary of aux data item 0 (loadScalar1 at offset 17)"},
    {"old_foreach_counter_stored",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kPush0 + Op1(INST_STORE_SCALAR1, 2) + Op(INST_POP) + kOldLoop;
     },
     3,
     {1, 2},
     "local variable 2 is a loop temporary of aux data item 0 (storeScalar1 at offset 2)"},
    {"old_foreach_value_list_never_stored",
     [](test::UnitBuilder& b) {
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(5);
     },
     3,
     {1, 2},
     "value list in local variable 1 not stored on every path (foreach_step4 at offset 5)"},
    {"old_foreach_value_list_stored_on_one_path_only",
     [](test::UnitBuilder& b) {
         // A jumpTrue over the store: the paths meet at foreach_start4.
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kPush0 + Op1(INST_JUMP_TRUE1, 7) + kOldLoop;
     },
     3,
     {1, 2},
     "value list in local variable 1 not stored on every path (foreach_step4 at offset 14)"},
    {"old_foreach_step_before_start",
     [](test::UnitBuilder& b) {
         // A jump over foreach_start4 to its step.
         b.aux = {OldForeachItem({{0}}, 1, 2)};
         b.code = kOldLoop.substr(0, 5) + Op1(INST_JUMP1, 7) + kOldLoop.substr(5);
     },
     3,
     {1, 2},
     "loop counter in local variable 2 not set by foreach_start4 on every path (foreach_step4 "
     "at offset 12)"},
#endif
#if TCL_MAJOR_VERSION >= 9
    // Instructions of Tcl 9. dictGetDef pops the dict, its keys and the
    // default, whatever Tcl's table says; lreplace4 computes the count of
    // new elements from its word count unchecked.
    {"dict_get_def_pops_two_more",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op4(INST_DICT_GET_DEF, 1) + kDone; },
     -1,
     {},
     "stack underflow (dictGetDef at offset 4)"},
    {"list_replace_without_second_index",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op4(INST_LREPLACE4, 2) + std::string(1, '\0') + kDone;
     },
     -1,
     {},
     "bad lreplace4 word count 2 (lreplace4 at offset 4)"},
    {"list_replace_without_index",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LREPLACE4, 1) + std::string(1, '\2') + kDone;
     },
     -1,
     {},
     "bad lreplace4 word count 1 (lreplace4 at offset 2)"},
    {"list_replace_count_beyond_int",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op4(INST_LREPLACE4, -1) + std::string(1, '\2') + kDone;
     },
     -1,
     {},
     "bad lreplace4 word count 4294967295 (lreplace4 at offset 4)"},
    // Tcl 9 reads jump-table offsets and exception-range offsets as
    // Tcl_Size: an offset 2^32 past a real target is a jump out of the
    // code, not the target.
    {"jump_table_offset_beyond_int",
     [](test::UnitBuilder& b) {
         b.aux = {JumpTableItem({{"a", 5}})};
         auto* table = static_cast<JumptableInfo*>(b.aux[0].clientData);
         Tcl_SetHashValue(Tcl_FindHashEntry(&table->hashTable, "a"),
                          INT2PTR((Tcl_Size{1} << 32) + 5));
         b.code = kPush0 + Op4(INST_JUMP_TABLE, 0) + kPush0 + kDone;
     },
     -1,
     {},
     "jump target 4294967303 is not an instruction start (jumpTable at offset 2)"},
    {"break_offset_beyond_int",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kDone;
         b.ranges = {Range(0, 0, 0, 2, 2, -1, -1)};
         b.ranges[0].breakOffset += Tcl_Size{1} << 32;
         b.maxExceptDepth = 1;
     },
     -1,
     {},
     "exception range 0 breakOffset 4294967298 is not an instruction start"},
#endif
    // dict iterations and updates.
    {"dict_next_without_first",
     [](test::UnitBuilder& b) {
         b.code = Op4(INST_DICT_NEXT, 0) + Op(INST_POP) + Op(INST_POP) + kDone;
     },
     1,
     {0},
     "no dict iteration running in local variable 0 (dictNext at offset 0)"},
    {"dict_first_twice",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_DICT_FIRST, 0) + Op(INST_POP) + Op(INST_POP) + Op(INST_POP) +
                  kPush0 + Op4(INST_DICT_FIRST, 0) + kDone;
     },
     1,
     {0},
     "dict iteration already running in local variable 0 (dictFirst at offset 12)"},
    {"dict_iterator_named_by_an_aux_item",
     [](test::UnitBuilder& b) {
         b.aux = {DictUpdateItem({0})};
         b.code = kPush0 + Op4(INST_DICT_FIRST, 0) + Op(INST_POP) + Op(INST_POP) + Op(INST_POP) +
                  kPush0 + kDone;
     },
     1,
     {0},
     "aux data item 0 names local variable 0, which holds a dict iterator"},
    {"dict_iterator_in_a_named_local",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op4(INST_DICT_FIRST, 0) + kDone; },
     1,
     {},
     "local variable 0 holds a dict iterator but is not a temporary"},
    {"dict_iterator_local_stored_to",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_DICT_FIRST, 0) + Op1(INST_STORE_SCALAR1, 0) + kDone;
     },
     1,
     {0},
     "local variable 0 holds a dict iterator (storeScalar1 at offset 7)"},
    {"dict_update_without_key_list",
     [](test::UnitBuilder& b) {
         b.aux = {DictUpdateItem({0, 1})};
         b.code = kPush0 + kPush0 + Op(INST_LIST) + std::string("\0\0\0\x01", 4) +
                  Op44(INST_DICT_UPDATE_START, 0, 0) + kDone;
     },
     2,
     {},
     "no list of 2 keys on top of the stack (dictUpdateStart at offset 9)"},
    {"dict_update_variable_out_of_range",
     [](test::UnitBuilder& b) {
         b.aux = {DictUpdateItem({0, 7})};
         b.code = kPush0 + kDone;
     },
     2,
     {},
     "aux data item 0 names local variable 7 out of range"},
    // Temporaries: Tcl reports a local by its name, which a temporary
    // lacks, wherever an instruction fails on one.
    {"temporary_argument",
     [](test::UnitBuilder& b) { b.code = kPush0 + kDone; },
     2,
     {0},
     "local variable 0 is an argument and a temporary",
     1},
    {"temporary_read_unset",
     [](test::UnitBuilder& b) { b.code = Op1(INST_LOAD_SCALAR1, 0) + kDone; },
     1,
     {0},
     "temporary local variable 0 read before a store on every path (loadScalar1 at offset 0)"},
    {"temporary_read_stored_on_one_path",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op1(INST_JUMP_FALSE1, 7) + kPush0 + Op1(INST_STORE_SCALAR1, 0) +
                  Op(INST_POP) + Op1(INST_LOAD_SCALAR1, 0) + kDone;
     },
     1,
     {0},
     "temporary local variable 0 read before a store on every path (loadScalar1 at offset 9)"},
    {"temporary_read_after_unset",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op1(INST_STORE_SCALAR1, 0) + Op(INST_POP) +
                  Op1(INST_UNSET_SCALAR, 0) + std::string(4, '\0') + Op1(INST_LOAD_SCALAR1, 0) +
                  kDone;
     },
     1,
     {0},
     "temporary local variable 0 read before a store on every path (loadScalar1 at offset 11)"},
    {"temporary_unset_with_complaint",
     [](test::UnitBuilder& b) {
         b.code = Op1(INST_UNSET_SCALAR, 1) + std::string(4, '\0') + kPush0 + kDone;
     },
     1,
     {0},
     "unset of temporary local variable 0 may complain (unsetScalar at offset 0)"},
    {"temporary_as_array",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op1(INST_STORE_ARRAY1, 0) + kDone;
     },
     1,
     {0},
     "local variable 0 is a temporary (storeArray1 at offset 4)"},
    {"temporary_incremented",
     [](test::UnitBuilder& b) { b.code = Op1(INST_INCR_SCALAR1_IMM, 0) + "\x01" + kDone; },
     1,
     {0},
     "local variable 0 is a temporary (incrScalar1Imm at offset 0)"},
    {"temporary_upvar_target",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op4(INST_UPVAR, 0) + kDone; },
     1,
     {0},
     "local variable 0 is a temporary (upvar at offset 4)"},
    {"temporary_in_dict_update",
     [](test::UnitBuilder& b) {
         b.aux = {DictUpdateItem({0})};
         b.code = kPush0 + kDone;
     },
     1,
     {0},
     "aux data item 0 names local variable 0, a temporary"},
    // States whose lists the verifier walks stay short: each instruction's
    // work is bounded.
    {"too_many_expanded_words",
     [](test::UnitBuilder& b) {
         b.maxStackDepth = 300;
         b.code = Op(INST_EXPAND_START);
         for (int i = 0; i < 257; ++i) b.code += kPush0 + Op4(INST_EXPAND_STKTOP, 1);
         b.code += Op(INST_INVOKE_EXPANDED) + kDone;
     },
     -1,
     {},
     "more than 256 stack slots of the kinds followed (expandStkTop at offset 1795)"},
    {"too_many_open_expansions",
     [](test::UnitBuilder& b) {
         for (int i = 0; i < 257; ++i) b.code += Op(INST_EXPAND_START);
         b.code += kPush0 + kDone;
     },
     -1,
     {},
     "more than 256 open expansions (expandStart at offset 256)"},
    // What returnImm, syntax and yieldToInvoke hand to Tcl.
    {"return_options_not_a_dict",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op44(INST_RETURN_IMM, 1, 0); },
     -1,
     {},
     "return options are neither a literal dict nor a fresh list of even length (returnImm at "
     "offset 4)"},
    {"syntax_options_not_a_dict",
     [](test::UnitBuilder& b) { b.code = kPush0 + kPush0 + Op44(INST_SYNTAX, 1, 0); },
     -1,
     {},
     "return options are neither a literal dict nor a fresh list of even length (syntax at "
     "offset 4)"},
    {"return_options_an_odd_list",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + kPush0 + Op4(INST_LIST, 1) + Op44(INST_RETURN_IMM, 1, 0);
     },
     -1,
     {},
     "return options are neither a literal dict nor a fresh list of even length (returnImm at "
     "offset 9)"},
    {"return_options_of_another_path",
     // The dict literal before returnImm is not what the jump leaves there.
     [](test::UnitBuilder& b) {
         b.literals.push_back(EmptyDict());
         b.code = kPush0 + kPush0 + Op1(INST_JUMP1, 4) + Op1(INST_PUSH1, 4) +
                  Op44(INST_RETURN_IMM, 1, 0);
     },
     -1,
     {},
     "return options are neither a literal dict nor a fresh list of even length (returnImm at "
     "offset 8)"},
    {"yield_to_a_plain_value",
     [](test::UnitBuilder& b) { b.code = kPush0 + Op(INST_YIELD_TO_INVOKE) + kDone; },
     -1,
     {},
     "no fresh list of a namespace and a command on top of the stack (yieldToInvoke at offset "
     "2)"},
    {"yield_to_a_list_of_one",
     [](test::UnitBuilder& b) {
         b.code = kPush0 + Op4(INST_LIST, 1) + Op(INST_YIELD_TO_INVOKE) + kDone;
     },
     -1,
     {},
     "no fresh list of a namespace and a command on top of the stack (yieldToInvoke at offset "
     "7)"},
    // Return codes.
    {"return_code_branch_on_a_plain_value",
     [](test::UnitBuilder& b) {
         // Codes 1 to 4 land on the four jumps, the others on the push.
         b.code = kPush0 + Op(INST_RETURN_CODE_BRANCH) + Op1(INST_JUMP1, 8) + Op1(INST_JUMP1, 6) +
                  Op1(INST_JUMP1, 4) + Op1(INST_JUMP1, 2) + kPush0 + kDone;
     },
     -1,
     {},
     "no caught return code on top of the stack (returnCodeBranch at offset 2)"},
};

INSTANTIATE_TEST_SUITE_P(Rules, VerifyHostile, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

// Every rule of the table has a hostile unit above that breaks it, and the
// verifier's own finding, without the reader, says so: a rule added without
// its hostile unit fails here.
TEST(VerifyHostileRules, EveryRuleHasAHostileUnit) {
    Tcl_Interp* interp = test::NewInterp();
    std::vector<Tcl_Obj*> literals;
    for (int i = 0; i < 4; ++i) {
        literals.push_back(Tcl_NewIntObj(i));
        Tcl_IncrRefCount(literals.back());
    }
    std::set<VerifyRule> broken;
    for (const HostileCase& c : kHostileCases) {
        test::UnitBuilder builder;
        builder.literals = literals;
        builder.maxStackDepth = 8;
        c.build(builder);
        VerifyFinding finding;
        int status;
        if (c.locals >= 0) {
            test::ProcBuilder proc(c.locals, c.args, c.temporaries);
            status = VerifyUnit(builder.Build(), &proc.proc, &finding);
        } else {
            status = VerifyUnit(builder.Build(), nullptr, &finding);
        }
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_NE(finding.rule, VerifyRule::kNone) << c.name;
        EXPECT_EQ(FindingMessage(finding), std::string("invalid bytecode: ") + c.message) << c.name;
        broken.insert(finding.rule);
        for (AuxData& aux : builder.aux) {
            if (aux.type && aux.type->freeProc) aux.type->freeProc(aux.clientData);
        }
    }
    // Defences no unit reaches: the stack checks before them keep the stack
    // above every expansion still open.
    std::set<VerifyRule> unreachable = {VerifyRule::kStackBelowExpansion,
                                        VerifyRule::kUnwindBelowExpansion};
    // Rules of instructions the running release does not have.
#if TCL_MAJOR_VERSION >= 9
    unreachable.insert({VerifyRule::kMathFunction, VerifyRule::kOldLoopOutsideProc,
                        VerifyRule::kOldLoopStart, VerifyRule::kOldLoopStep,
                        VerifyRule::kOldLoopValueList, VerifyRule::kOldLoopCounter,
                        VerifyRule::kLoopTempNotTemporary, VerifyRule::kLoopTempShared,
                        VerifyRule::kAuxNamesLoopTemp, VerifyRule::kLoopTempUse});
#else
    unreachable.insert(VerifyRule::kListReplaceCount);
#endif
    for (const VerifyRuleInfo& rule : kVerifyRules) {
        if (rule.rule == VerifyRule::kNone || unreachable.count(rule.rule)) continue;
        EXPECT_EQ(broken.count(rule.rule), 1u) << "no hostile unit breaks " << rule.id;
    }
    for (Tcl_Obj* obj : literals) Tcl_DecrRefCount(obj);
    Tcl_DeleteInterp(interp);
}

// Units Tcl compiled, with one field corrupted.
class VerifyCorrupted : public test::InterpTest {
  protected:
    Proc* Compile(const std::string& script, const std::string& name) {
        EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << Tcl_GetStringResult(interp);
        Proc* proc = test::CompileProcedure(interp, name);
        EXPECT_NE(proc, nullptr);
        return proc;
    }
};

TEST_F(VerifyCorrupted, EachFieldOfACompiledLoop) {
    Proc* proc = Compile("proc p {l} { set n 0; foreach x $l { incr n $x }; return $n }", "p");
    ByteCode* unit = test::BodyUnit(proc);
    ASSERT_EQ(test::VerifyMessage(interp, unit, proc), "");
    test::UnitBuilder copy = test::CopyUnit(unit);
    ASSERT_EQ(test::VerifyMessage(interp, copy.Build(), proc), "");

    // The loop's records: foreach_start leaves two slots.
    copy.maxStackDepth = 2;
    EXPECT_EQ(test::VerifyMessage(interp, copy.Build(), proc),
              Suffix("stack deeper than maxStackDepth 2 (foreach_start at offset 7)"));
    copy = test::CopyUnit(unit);
    // A local beyond the frame: the loop variable.
    test::ProcBuilder small(2, 1);
    EXPECT_EQ(test::VerifyMessage(interp, copy.Build(), &small.proc),
              Suffix("aux data item 0 names local variable 2 out of range"));
    // The break target of the loop range.
    copy.ranges[0].breakOffset = 1;
    EXPECT_EQ(test::VerifyMessage(interp, copy.Build(), proc),
              Suffix("exception range 0 breakOffset 1 is not an instruction start"));
    copy = test::CopyUnit(unit);
    // Its jump offset.
    auto* info = static_cast<ForeachInfo*>(unit->auxDataArrayPtr[0].clientData);
    int saved = info->loopCtTemp;
    info->loopCtTemp += 1;
    EXPECT_NE(test::VerifyMessage(interp, copy.Build(), proc).find("is not a foreach_step"),
              std::string::npos);
    info->loopCtTemp = saved;
    // The last instruction dropped.
    copy.code.pop_back();
    EXPECT_EQ(test::VerifyMessage(interp, copy.Build(), proc),
              Suffix(("execution runs off the end of the code (loadScalar1 at offset " +
                      std::to_string(copy.code.size() - 2) + ")")
                         .c_str()));
}

TEST_F(VerifyCorrupted, AJumpTableOffset) {
    Proc* proc =
        Compile("proc s {x} { switch -- $x { a { return 1 } b { return 2 } } ; return 0 }", "s");
    ByteCode* unit = test::BodyUnit(proc);
    ASSERT_EQ(test::VerifyMessage(interp, unit, proc), "");
    auto* table = static_cast<JumptableInfo*>(unit->auxDataArrayPtr[0].clientData);
    Tcl_HashEntry* entry = Tcl_FindHashEntry(&table->hashTable, "a");
    ASSERT_NE(entry, nullptr);
    ClientData saved = Tcl_GetHashValue(entry);
    Tcl_SetHashValue(entry, INT2PTR(PTR2INT(saved) + 1));
    EXPECT_NE(test::VerifyMessage(interp, unit, proc)
                  .find("is not an instruction start (jumpTable at offset"),
              std::string::npos);
    Tcl_SetHashValue(entry, saved);
}

// A break or continue out of [expr $x] inside a foreach leaves a word on
// the stack that the loop's step would take for its iterator record (Tcl
// itself crashes on it); the message says where the path came from.
TEST_F(VerifyCorrupted, ABreakOutOfExprInsideAForeach) {
    Proc* proc =
        Compile("proc q {} { set x {[break]}; foreach a {1 2} { set b($a) [expr $x] } }", "q");
    EXPECT_EQ(
        test::VerifyMessage(interp, test::BodyUnit(proc), proc),
        Suffix("no foreach loop records on the stack (foreach_step at offset 47) after a break or "
               "continue out of exprStk at offset 43"));
}

// Through bceval: the rejected unit fails the image with the message and
// the location suffix, and everything read so far is released.
TEST_F(VerifyCorrupted, RejectedImageReleasesEverything) {
    test::Unit unit;
    unit.code = Op1(INST_PUSH1, 200) + kDone;
    unit.literals = {test::PlainLiteral("a"), test::PlainLiteral("b"), test::PlainLiteral("c")};
    std::string image = test::Signature() + unit.Text();
    test::Outcome outcome;
    EXPECT_EQ(test::BlocksLeftByBcEval(interp, image, &outcome), 0u);
    EXPECT_EQ(outcome.code, TCL_ERROR);
    EXPECT_EQ(
        outcome.result,
        "invalid bytecode: literal index 200 out of range (push1 at offset 0) at or near \"\n\"");
    // A procedure body with a local beyond its frame: read at the first
    // call, which fails, as does every later one.
    test::Unit body;
    body.code = Op1(INST_LOAD_SCALAR1, 1) + kDone;
    std::string proc = "p " + body.Text() + "0 1 1 " + test::EncodeDigits("v") + " 0 0 0\n";
    Tcl_Interp* compiler = test::NewInterp();
    std::string defined =
        test::Signature() +
        test::CompileScriptUnit(compiler, "pendrax::bcproc g {} @G@; g", {{"@G@", proc}});
    Tcl_DeleteInterp(compiler);
    for (int call = 0; call < 2; ++call) {
        outcome = call == 0 ? test::BcEval(interp, defined) : test::Eval(interp, "g");
        EXPECT_EQ(outcome.code, TCL_ERROR);
        EXPECT_EQ(outcome.result,
                  "invalid bytecode: local variable index 1 out of range (loadScalar1 at offset "
                  "0) at or near \"\n\n0\n0\n\"")
            << outcome.result;
    }
}

}  // namespace
}  // namespace pendrax

namespace pendrax {
namespace {

// Operands of an instruction no path reaches are never used by Tcl; the
// scan of the locals holding dict iterators must not read with them.
TEST(VerifyUnreachable, OperandsOfDeadCodeAreNotUsed) {
    Tcl_Interp* interp = test::NewInterp();
    test::UnitBuilder b;
    b.maxStackDepth = 4;
    b.code = kPush0 + Op4(INST_DICT_FIRST, 0) + Op(INST_POP) + Op(INST_POP) + Op(INST_POP) +
             kPush0 + kDone + Op1(INST_LOAD_SCALAR1, 200) + kDone;
    Tcl_Obj* literal = Tcl_NewObj();
    Tcl_IncrRefCount(literal);
    b.literals = {literal};
    test::ProcBuilder proc(1, 0, {0});
    EXPECT_EQ(test::VerifyMessage(interp, b.Build(), &proc.proc), "");
    Tcl_DecrRefCount(literal);
    Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace pendrax

namespace pendrax {
namespace {

// The interpreter's time and command limits stop the check of a long unit
// with Tcl's own message; once lifted, the same unit passes.
TEST(VerifyLimits, StopTheCheckOfALongUnit) {
    Tcl_Interp* interp = test::NewInterp();
    Tcl_Interp* child = Tcl_CreateSlave(interp, "child", 0);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(Tcl_Eval(child, "set a 1; set b 2; set c 3"), TCL_OK);
    Tcl_Obj* literal = Tcl_NewObj();
    Tcl_IncrRefCount(literal);
    test::UnitBuilder b;
    b.literals = {literal};
    b.maxStackDepth = 1;
    b.code = kPush0 + std::string(4 * kLimitInterval, static_cast<char>(INST_NOP)) + kDone;
    const struct {
        const char* set;
        const char* lift;
        const char* message;
    } cases[] = {
        {"interp limit child commands -value 1 -granularity 1",
         "interp limit child commands -value {}", "command count limit exceeded"},
        {"interp limit child time -seconds [expr {[clock seconds] - 10}] -granularity 1",
         "interp limit child time -seconds {}", "time limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(Tcl_Eval(interp, c.set), TCL_OK) << Tcl_GetStringResult(interp);
        EXPECT_EQ(test::VerifyMessage(child, b.Build()), c.message);
        ASSERT_EQ(Tcl_Eval(interp, c.lift), TCL_OK) << Tcl_GetStringResult(interp);
        EXPECT_EQ(test::VerifyMessage(child, b.Build()), "");
    }
    Tcl_DecrRefCount(literal);
    Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace pendrax
