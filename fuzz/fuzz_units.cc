// Fuzz target: well-formed hostile units. The input is not an image but
// the choices of a generator that builds units from the running Tcl's own
// instruction table: every opcode, with operands of every shape (local
// indexes into locals of every flag combination, literal and aux indexes,
// edge values and sign bits of each width), kept stack-balanced, with
// jumps, jump tables, catch and loop ranges whose targets are instruction
// starts of the same depth, so that most units pass the structural checks
// and reach the rules about what an instruction may do. A unit becomes
// either a procedure body, which the image defines through bcproc and
// calls with a few arguments, or the image's top-level script; the image
// is read, verified and run in a fresh safe child with the harness's
// limits, under the sanitizers of the fuzz build.
//
// Byte mutation rarely gets past the verifier's structural checks; this
// target starts past them.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tcl/instructions.h"
#include "writer/writer.h"

namespace {

using pendrax::tcl::InstKind;

// Operand values at the edges of each width and sign.
constexpr int64_t kEdgeValues[] = {0,      1,      2,          3,          4,         8,
                                   127,    128,    255,        256,        -1,        -2,
                                   -127,   -128,   0x7fff,     0x8000,     0xffff,    0x10000,
                                   -32768, 100000, 0x7fffffff, 0x7ffffffe, INT32_MIN, 0xffffffffLL};

// Literal texts: numbers of every kind and edge, list and dict shapes,
// command and variable names, and texts Tcl parses specially.
const char* const kTexts[] = {"",
                              "0",
                              "1",
                              "-1",
                              "2",
                              "3",
                              "255",
                              "2147483647",
                              "-2147483648",
                              "9223372036854775807",
                              "-9223372036854775808",
                              "18446744073709551616",
                              "1.5",
                              "-0.0",
                              "1e308",
                              "NaN",
                              "Inf",
                              "0x10",
                              "0b101",
                              "0o17",
                              "a",
                              "b",
                              "args",
                              "a b",
                              "a b c",
                              "{a b} c",
                              "{",
                              "}",
                              "\\",
                              "[",
                              "$a",
                              "x(1)",
                              "x(",
                              "::",
                              "::a",
                              "::f",
                              "f",
                              "-code 1 -level 0",
                              "-code 2 -level 1",
                              "-level 0",
                              "-code",
                              "-errorcode {A B} -errorinfo x",
                              "k v k2 v2",
                              "list",
                              "set",
                              "error",
                              "return",
                              "yield",
                              "info",
                              "uplevel",
                              "upvar",
                              "namespace",
                              "interp",
                              "::pendrax::bceval",
                              "::pendrax::bcproc",
                              "lappend",
                              "dict",
                              "string",
                              "format",
                              "regexp",
                              "alnum",
                              "*",
                              "^a+$",
                              "\xc0\x80",
                              "\xe2\x82\xac"};
constexpr int kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

// Local variable names, and the flag bits of the image (bit i adds Tcl's
// flag 1 << i; 0x100 an argument, 0x200 a temporary).
const char* const kLocalNames[] = {"a", "b", "args", "x(1)", "", "::g", "a b", "c"};
constexpr int kArgumentBit = 0x100;
constexpr int kTemporaryBit = 0x200;

struct Local {
    std::string name;
    int bits;
    int defaultText;  // index into kTexts, or -1
};

struct Range {
    char letter;
    int nesting, offset, length, breakOffset, continueOffset, catchOffset;
};

struct JumpEntry {
    int text;       // the key, an index into kTexts
    int at;         // where the entry's offset will be resolved from
    int wantDepth;  // the depth its target must have
    int offset;
};

// An aux item: a jump table ('J') or a NewForeachInfo loop ('N').
struct AuxItem {
    char letter;
    int from;  // J: the jumpTable instruction
    std::vector<JumpEntry> entries;
    int loopCtTemp;                       // N: the jump from foreach_step back to the body
    std::vector<std::vector<int>> lists;  // N: the loop variables of each value list
};

// A jump operand to be given a target once the code is complete.
struct Patch {
    int from;   // the instruction's start
    int at;     // the operand's position
    int size;   // 1 or 4
    int depth;  // the depth its target must have
};

class UnitGenerator {
  public:
    UnitGenerator(FuzzedDataProvider* choices, const InstructionDesc* table, bool procBody,
                  int depth = 0)
        : in_(*choices), table_(table), procBody_(procBody), depth_nested_(depth) {}

    void Generate() {
        if (procBody_) MakeLocals();
        int steps = in_.ConsumeIntegralInRange(1, 40);
        Steps(steps, 0);
        while (depth_ < 1) PushText();
        Emit(INST_DONE, {});
        ResolveJumps();
    }

    // The unit's text as the reader reads it.
    void Write(pendrax::ImageWriter* w) const {
        int literals = static_cast<int>(literals_.size());
        std::string delta(1, '\0');
        std::string length = LocationBytes(static_cast<int64_t>(code_.size()));
        const long header[] = {1,
                               0,
                               static_cast<long>(code_.size()),
                               literals,
                               static_cast<long>(ranges_.size()),
                               static_cast<long>(aux_.size()),
                               0,
                               maxExcept_,
                               maxDepth_ + stackSlack_,
                               1,
                               static_cast<long>(length.size()),
                               -1,
                               -1};
        for (long value : header) WriteIntToken(w, value);
        WriteLineEnd(w);
        WriteRun(w, code_);
        WriteRun(w, delta);
        WriteRun(w, length);
        WriteIntToken(w, literals);
        WriteLineEnd(w);
        for (int text : literals_) {
            if (text >= 0) {
                WriteText(w, text);
            } else {
                WriteLetter(w, pendrax::kLiteralScript);
                nested_[static_cast<size_t>(-1 - text)]->Write(w);
            }
        }
        WriteIntToken(w, static_cast<long>(ranges_.size()));
        WriteLineEnd(w);
        for (const Range& r : ranges_) {
            WriteLetter(w, r.letter);
            for (int value :
                 {r.nesting, r.offset, r.length, r.breakOffset, r.continueOffset, r.catchOffset}) {
                WriteIntToken(w, value);
            }
            WriteLineEnd(w);
        }
        WriteIntToken(w, static_cast<long>(aux_.size()));
        WriteLineEnd(w);
        for (const AuxItem& a : aux_) {
            WriteLetter(w, a.letter);
            if (a.letter == pendrax::kAuxJumpTable) {
                WriteIntToken(w, static_cast<long>(a.entries.size()));
                for (const JumpEntry& e : a.entries) {
                    WriteIntToken(w, e.offset);
                    WritePackedText(w, kTexts[e.text],
                                    static_cast<int>(std::strlen(kTexts[e.text])));
                }
            } else {
                WriteIntToken(w, static_cast<long>(a.lists.size()));
                WriteIntToken(w, 0);
                WriteIntToken(w, a.loopCtTemp);
                for (const std::vector<int>& vars : a.lists) {
                    WriteIntToken(w, static_cast<long>(vars.size()));
                    for (int v : vars) WriteIntToken(w, v);
                }
            }
            WriteLineEnd(w);
        }
    }

    // The procedure tail: argument count, locals.
    void WriteTail(pendrax::ImageWriter* w) const {
        WriteIntToken(w, numArgs_);
        WriteIntToken(w, static_cast<long>(locals_.size()));
        for (size_t i = 0; i < locals_.size(); ++i) {
            const Local& l = locals_[i];
            WriteLineEnd(w);
            WriteRun(w, l.name);
            WriteIntToken(w, static_cast<long>(i));
            WriteIntToken(w, l.defaultText >= 0 ? 1 : 0);
            WriteIntToken(w, l.bits);
            if (l.defaultText >= 0) WriteText(w, l.defaultText);
        }
        WriteLineEnd(w);
    }

    // The argument list bcproc is given: the arguments' names and defaults,
    // sometimes one too many or too few.
    std::string ArgumentList() {
        Tcl_Obj* list = Tcl_NewObj();
        Tcl_IncrRefCount(list);
        int count = numArgs_ + in_.ConsumeIntegralInRange(-1, 1) * (in_.ConsumeBool() ? 1 : 0);
        for (int i = 0; i < count; ++i) {
            const Local* l = i < static_cast<int>(locals_.size()) ? &locals_[i] : nullptr;
            Tcl_Obj* argument = Tcl_NewStringObj(l ? l->name.c_str() : "extra", -1);
            if (l && l->defaultText >= 0) {
                Tcl_Obj* pair[2] = {argument, Tcl_NewStringObj(kTexts[l->defaultText], -1)};
                argument = Tcl_NewListObj(2, pair);
            }
            Tcl_ListObjAppendElement(nullptr, list, argument);
        }
        std::string text = Tcl_GetString(list);
        Tcl_DecrRefCount(list);
        return text;
    }

    int NumArgs() const { return numArgs_; }

  private:
    static std::string LocationBytes(int64_t value) {
        if (value >= -127 && value <= 127) return std::string(1, static_cast<char>(value));
        std::string out(1, '\xff');
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
        return out;
    }
    static void WriteRun(pendrax::ImageWriter* w, const std::string& bytes) {
        WriteByteRun(w, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<int>(bytes.size()));
        WriteLineEnd(w);
    }
    static void WriteText(pendrax::ImageWriter* w, int text) {
        Tcl_Obj* obj = Tcl_NewStringObj(kTexts[text], -1);
        Tcl_IncrRefCount(obj);
        WriteLiteral(w, obj);
        Tcl_DecrRefCount(obj);
        WriteLineEnd(w);
    }

    void MakeLocals() {
        int count = in_.ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < count; ++i) {
            Local l;
            int shape = in_.ConsumeIntegralInRange(0, 3);
            int extra = in_.ConsumeBool() ? in_.ConsumeIntegralInRange(0, 0xff) : 0;
            switch (shape) {
            case 0:  // an argument
                l.name = kLocalNames[in_.ConsumeIntegralInRange(0, 3)];
                l.bits = kArgumentBit | extra;
                break;
            case 1:  // a temporary, as Tcl's compiler makes them
                l.bits = kTemporaryBit | extra;
                break;
            case 2:  // a named local
                l.name = kLocalNames[in_.ConsumeIntegralInRange(0, 7)];
                l.bits = extra;
                break;
            default:  // any flags at all
                l.name = kLocalNames[in_.ConsumeIntegralInRange(0, 7)];
                l.bits = in_.ConsumeIntegralInRange(0, 0x3ff);
                break;
            }
            l.defaultText = in_.ConsumeIntegralInRange(0, 7) == 7
                                ? in_.ConsumeIntegralInRange(0, kTextCount - 1)
                                : -1;
            locals_.push_back(l);
        }
        // Arguments first, as Tcl lays them out; sometimes not.
        numArgs_ = 0;
        while (numArgs_ < count && (locals_[numArgs_].bits & kArgumentBit)) ++numArgs_;
        if (in_.ConsumeIntegralInRange(0, 15) == 15)
            numArgs_ = in_.ConsumeIntegralInRange(0, count);
    }

    int Literal(int text) {
        literals_.push_back(text);
        return static_cast<int>(literals_.size()) - 1;
    }
    int AnyLiteral() {
        if (!literals_.empty() && in_.ConsumeBool()) {
            return in_.ConsumeIntegralInRange(0, static_cast<int>(literals_.size()) - 1);
        }
        return Literal(in_.ConsumeIntegralInRange(0, kTextCount - 1));
    }
    void PushText() {
        int index = AnyLiteral();
        if (index < 256) {
            Emit(INST_PUSH1, {index});
        } else {
            Emit(INST_PUSH4, {index});
        }
    }

    int64_t EdgeValue() {
        if (in_.ConsumeBool()) return in_.ConsumeIntegralInRange(-3, 10);
        return kEdgeValues[in_.ConsumeIntegralInRange<size_t>(0, std::size(kEdgeValues) - 1)];
    }
    int64_t LocalIndex() {
        int n = static_cast<int>(locals_.size());
        if (n > 0 && in_.ConsumeIntegralInRange(0, 7) != 7)
            return in_.ConsumeIntegralInRange(0, n - 1);
        return in_.ConsumeBool() ? n : EdgeValue();
    }

    // Appends an instruction; `pops` and `pushes` give its effect on the
    // depth. Jump operands are written as zero and patched later.
    void Emit(int op, std::initializer_list<int64_t> operands, int pops = -1, int pushes = -1) {
        const InstructionDesc& d = table_[op];
        int start = static_cast<int>(code_.size());
        starts_.push_back(start);
        depths_.push_back(depth_);
        code_ += static_cast<char>(op);
        auto value = operands.begin();
        for (int k = 0; k < d.numOperands; ++k) {
            int64_t v = value != operands.end() ? *value++ : 0;
            int size = pendrax::tcl::OperandBytes(d.opTypes[k]);
            for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
                code_ += static_cast<char>(static_cast<uint64_t>(v) >> shift);
            }
        }
        if (pops < 0) {
            // INT_MIN: an effect that depends on the operands.
            int effect = d.stackEffect == INT_MIN ? 0 : d.stackEffect;
            pops = effect < 0 ? -effect : 0;
            pushes = effect > 0 ? effect : 0;
        }
        depth_ += pushes - pops;
        if (depth_ < 0) depth_ = 0;
        if (depth_ > maxDepth_) maxDepth_ = depth_;
    }

    void Reserve(int pops) {
        while (depth_ < pops) PushText();
    }
    void PopTo(int depth) {
        while (depth_ > depth) Emit(INST_POP, {});
    }

    // `count` steps, none of which takes the stack below `floor`.
    void Steps(int count, int floor) {
        for (int i = 0; i < count && in_.remaining_bytes() > 0; ++i) {
            // The choices that take the fewest input bytes are the plain
            // ones: an exhausted input gives the smallest value of each.
            int shape = in_.ConsumeIntegralInRange(0, 15);
            if (shape == 15 && nesting_ < 3) {
                Catch(floor);
            } else if (shape == 14 && nesting_ < 3) {
                Loop(floor);
            } else if (shape == 13) {
                Expansion();
            } else if (shape == 12) {
                Table(floor);
            } else if (shape == 11 && depth_nested_ < 2) {
                NestedScript();
            } else if (shape == 10 && nesting_ < 3) {
                Foreach();
            } else if (shape == 9 && nesting_ < 3) {
                DictFor();
            } else if (shape >= 7) {
                PushText();
            } else {
                Instruction(floor);
            }
        }
    }

    // Any opcode, its operands chosen by type.
    void Instruction(int floor) {
        int op = in_.ConsumeIntegralInRange(0, static_cast<int>(LAST_INST_OPCODE));
        const InstructionDesc& d = table_[op];
        if (d.name == nullptr || d.numBytes < 1) return;
        // The facts go by the instruction's name: Tcl 9 numbers them apart.
        const pendrax::tcl::InstructionFacts* facts = pendrax::tcl::FactsNamed(d.name);
        if (!facts) return;
        const pendrax::tcl::InstructionFacts& f = *facts;
        // Chained exponentiations of bignums exhaust any memory, as in any
        // script ([expr {5**5**5**5}]): one per unit.
        if (op == INST_EXPON && expons_++ > 0) return;
        std::vector<int64_t> operands;
        std::vector<int> jumpOperands;
        for (int k = 0; k < d.numOperands; ++k) {
            switch (d.opTypes[k]) {
            case OPERAND_LVT1:
            case OPERAND_LVT4:
                operands.push_back(LocalIndex());
                break;
            case OPERAND_LIT1:
                operands.push_back(AnyLiteral() & 0xff);
                break;
            case OPERAND_LIT4:
                operands.push_back(AnyLiteral());
                break;
            case OPERAND_AUX4:
                operands.push_back(in_.ConsumeBool() ? 0 : EdgeValue());
                break;
            case OPERAND_OFFSET1:
            case OPERAND_OFFSET4:
                jumpOperands.push_back(k);
                operands.push_back(0);
                break;
            case OPERAND_SCLS1:
                operands.push_back(in_.ConsumeIntegralInRange(0, pendrax::tcl::kStringClassCount));
                break;
            default:
                operands.push_back(EdgeValue());
                break;
            }
        }
        // Counted instructions take what is on the stack, mostly.
        int pops = -1, pushes = -1;
        int available = depth_ > floor ? depth_ - floor : 0;
        switch (f.kind) {
        case InstKind::kCount:
        case InstKind::kList:
        case InstKind::kCountAndOne:
        case InstKind::kTailcall:
            if (in_.ConsumeIntegralInRange(0, 7) != 7) {
                operands[0] = in_.ConsumeIntegralInRange<int>(f.minCount, f.minCount + 4);
            }
            pops = static_cast<int>(std::min<int64_t>(operands[0], 1 << 20)) +
                   (f.kind == InstKind::kCountAndOne ? 1 : 0);
            pushes = 1;
            break;
        case InstKind::kOver:
            operands[0] = in_.ConsumeIntegralInRange(0, available > 0 ? available - 1 : 0);
            pops = 0;
            pushes = 1;
            break;
        case InstKind::kReverse:
            operands[0] = in_.ConsumeIntegralInRange(0, available);
            pops = pushes = 0;
            break;
        case InstKind::kInvokeReplace:
            operands[0] = in_.ConsumeIntegralInRange(1, 4);
            operands[1] = in_.ConsumeIntegralInRange(1, static_cast<int>(operands[0]));
            pops = static_cast<int>(operands[0]) + 1;
            pushes = 1;
            break;
        case InstKind::kCallBuiltin:
            operands[0] = in_.ConsumeIntegralInRange(0, pendrax::tcl::kBuiltinFuncCount - 1);
            pops = pendrax::tcl::kBuiltinFuncArgs[operands[0]];
            pushes = 1;
            break;
        case InstKind::kSimple:
            pops = f.pops;
            pushes = pops + d.stackEffect;
            if (f.reach > pops) Reserve(floor + f.reach);
            break;
        default:
            break;
        }
        if (pops < 0 && d.stackEffect < 0 && d.stackEffect != INT_MIN) pops = -d.stackEffect;
        if (pops > 0 && pops < 64) Reserve(floor + pops);
        if (pushes < 0 && pops >= 0 && d.stackEffect != INT_MIN) pushes = pops + d.stackEffect;
        int from = static_cast<int>(code_.size());
        Emit(op, {}, pops < 0 ? -1 : pops, pushes < 0 ? 0 : pushes);
        // The operands, written over the zeros Emit put there.
        int at = from + 1;
        for (int k = 0; k < d.numOperands; ++k) {
            int size = pendrax::tcl::OperandBytes(d.opTypes[k]);
            for (int b = 0; b < size; ++b) {
                code_[at + b] =
                    static_cast<char>(static_cast<uint64_t>(operands[k]) >> (8 * (size - 1 - b)));
            }
            for (int j : jumpOperands) {
                if (j == k) patches_.push_back({from, at, size, depth_});
            }
            at += size;
        }
    }

    // Opens an exception range of `type` ('C' catch, 'L' loop) one level
    // deeper than the ranges open now, and returns its index; the caller
    // fills in its offsets and closes it with --nesting_.
    int OpenRange(char type) {
        int index = static_cast<int>(ranges_.size());
        ranges_.push_back({type, nesting_, 0, 0, 0, 0, 0});
        ++nesting_;
        if (nesting_ > maxExcept_) maxExcept_ = nesting_;
        return index;
    }

    // catch: beginCatch4, a body that leaves one value, pop and push 0 and
    // skip the catch target, which pushes the return code; endCatch.
    void Catch(int floor) {
        int base = depth_;
        int index = OpenRange('C');
        Emit(INST_BEGIN_CATCH4, {index});
        int start = static_cast<int>(code_.size());
        Steps(in_.ConsumeIntegralInRange(1, 8), base);
        Reserve(base + 1);
        PopTo(base + 1);
        int end = static_cast<int>(code_.size());
        Emit(INST_POP, {});
        Emit(INST_PUSH1, {Literal(1)});
        Emit(INST_JUMP1, {3});
        int target = static_cast<int>(code_.size());
        depth_ = base;
        Emit(INST_PUSH_RETURN_CODE, {});
        Emit(INST_END_CATCH, {});
        --nesting_;
        Range& r = ranges_[index];
        r.offset = start;
        r.length = end - start;
        r.catchOffset = target;
        (void)floor;
    }

    // Writes a four-byte operand at `at`, big-endian.
    void SetOperand4(int at, int64_t value) {
        for (int b = 0; b < 4; ++b) {
            code_[static_cast<size_t>(at + b)] =
                static_cast<char>(static_cast<uint64_t>(value) >> (8 * (3 - b)));
        }
    }

    // dict for {k v} DICT BODY as Tcl 8.6 compiles it in a procedure body:
    // dictFirst and dictNext over a temporary, under a catch that ends the
    // iteration (unsetScalar) and rethrows; the body under a loop range.
    void DictFor() {
        int temp = -1;
        for (size_t i = 0; i < locals_.size(); ++i) {
            if ((locals_[i].bits & kTemporaryBit) && !(locals_[i].bits & kArgumentBit)) {
                temp = static_cast<int>(i);
            }
        }
        if (temp < 0) return;
        int key = static_cast<int>(LocalIndex()), value = static_cast<int>(LocalIndex());
        int base = depth_;
        PushText();  // the dictionary
        int catchIndex = OpenRange('C');
        int loopIndex = OpenRange('L');
        Emit(INST_BEGIN_CATCH4, {catchIndex});
        int catchStart = static_cast<int>(code_.size());
        Emit(INST_DICT_FIRST, {temp}, 1, 3);
        int toEnd = static_cast<int>(code_.size());
        Emit(INST_JUMP_TRUE4, {0}, 1, 0);
        int loop = static_cast<int>(code_.size());
        Emit(INST_STORE_SCALAR4, {value}, 1, 1);
        Emit(INST_POP, {});
        Emit(INST_STORE_SCALAR4, {key}, 1, 1);
        Emit(INST_POP, {});
        int body = static_cast<int>(code_.size());
        Steps(in_.ConsumeIntegralInRange(1, 6), base);
        PopTo(base);
        int bodyEnd = static_cast<int>(code_.size());
        Emit(INST_DICT_NEXT, {temp}, 0, 3);
        int back = static_cast<int>(code_.size());
        Emit(INST_JUMP_FALSE4, {0}, 1, 0);
        SetOperand4(back + 1, loop - back);
        int skip = static_cast<int>(code_.size());
        Emit(INST_JUMP4, {0});
        int handler = static_cast<int>(code_.size());
        depth_ = base;
        Emit(INST_PUSH_RETURN_OPTIONS, {});
        Emit(INST_PUSH_RESULT, {});
        Emit(INST_END_CATCH, {});
        Emit(INST_UNSET_SCALAR, {0, temp}, 0, 0);
        Emit(INST_RETURN_STK, {}, 2, 1);
        int end = static_cast<int>(code_.size());
        depth_ = base + 2;
        SetOperand4(toEnd + 1, end - toEnd);
        SetOperand4(skip + 1, end - skip);
        Emit(INST_POP, {});
        Emit(INST_POP, {});
        int after = static_cast<int>(code_.size());
        Emit(INST_END_CATCH, {});
        Emit(INST_UNSET_SCALAR, {0, temp}, 0, 0);
        nesting_ -= 2;
        ranges_[static_cast<size_t>(catchIndex)].offset = catchStart;
        ranges_[static_cast<size_t>(catchIndex)].length = bodyEnd - catchStart;
        ranges_[static_cast<size_t>(catchIndex)].catchOffset = handler;
        Range& l = ranges_[static_cast<size_t>(loopIndex)];
        l.offset = body;
        l.length = bodyEnd - body;
        l.continueOffset = bodyEnd;
        l.breakOffset = after;
    }

    // A loop range over a body that leaves the depth as it found it: break
    // goes past it, continue to its start.
    void Loop(int floor) {
        int base = depth_;
        int index = OpenRange('L');
        int start = static_cast<int>(code_.size());
        Steps(in_.ConsumeIntegralInRange(1, 8), base);
        PopTo(base);
        Reserve(base);
        int end = static_cast<int>(code_.size());
        --nesting_;
        Range& r = ranges_[index];
        r.offset = start;
        r.length = end - start;
        r.breakOffset = end;
        r.continueOffset = in_.ConsumeBool() ? start : end;
        if (r.length == 0) ranges_.pop_back();
        (void)floor;
    }

    // A nested script literal (a unit of its own, generated the same way)
    // evaluated by evalStk: Tcl evaluates its [::pendrax::bceval HOLDER].
    void NestedScript() {
        auto child = std::make_unique<UnitGenerator>(&in_, table_, false, depth_nested_ + 1);
        child->Generate();
        nested_.push_back(std::move(child));
        literals_.push_back(-static_cast<int>(nested_.size()));
        int index = static_cast<int>(literals_.size()) - 1;
        if (index < 256) {
            Emit(INST_PUSH1, {index});
        } else {
            Emit(INST_PUSH4, {index});
        }
        Emit(INST_EVAL_STK, {});
    }

    // {*}: expandStart, a command word and a list, expanded and invoked.
    void Expansion() {
        Emit(INST_EXPAND_START, {}, 0, 0);
        PushText();
        PushText();
        Emit(INST_EXPAND_STKTOP, {4}, 1, 1);
        int words = depth_;
        Emit(INST_INVOKE_EXPANDED, {}, 2, 1);
        (void)words;
    }

    // switch: a key, and a jump table whose entries go to later
    // instructions of the same depth.
    void Table(int floor) {
        Reserve(floor + 1);
        int index = static_cast<int>(aux_.size());
        int from = static_cast<int>(code_.size());
        Emit(INST_JUMP_TABLE, {index}, 1, 0);
        AuxItem t{pendrax::kAuxJumpTable, from, {}, 0, {}};
        int entries = in_.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < entries; ++i) {
            t.entries.push_back({in_.ConsumeIntegralInRange(0, kTextCount - 1), from, depth_, 0});
        }
        aux_.push_back(t);
    }

    // foreach and lmap as Tcl 8.6 compiles them in a procedure body: the
    // value lists (for lmap above a fresh collecting list), foreach_start of
    // a NewForeachInfo item that names loop variables for each list, the
    // body under a loop range, foreach_step, which jumps back by the item's
    // loopCtTemp, and foreach_end.
    void Foreach() {
        if (locals_.empty()) return;
        bool lmap = in_.ConsumeBool();
        int base = depth_;
        if (lmap) Emit(INST_LIST, {0}, 0, 1);
        AuxItem item{pendrax::kAuxNewForeach, 0, {}, 0, {}};
        int numLists = in_.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < numLists; ++i) {
            PushText();
            std::vector<int> vars(static_cast<size_t>(in_.ConsumeIntegralInRange(1, 2)));
            for (int& v : vars) v = static_cast<int>(LocalIndex());
            item.lists.push_back(vars);
        }
        int index = static_cast<int>(aux_.size());
        aux_.push_back(item);
        Emit(INST_FOREACH_START, {index}, 0, 2);
        int loopBase = depth_;
        int range = OpenRange('L');
        int body = static_cast<int>(code_.size());
        Steps(in_.ConsumeIntegralInRange(1, 6), loopBase);
        if (lmap) {
            Reserve(loopBase + 1);
            PopTo(loopBase + 1);
            Emit(INST_LMAP_COLLECT, {}, 1, 0);
        } else {
            PopTo(loopBase);
        }
        --nesting_;
        int step = static_cast<int>(code_.size());
        Emit(INST_FOREACH_STEP, {}, 0, 0);
        Emit(INST_FOREACH_END, {}, numLists + 2, 0);
        depth_ = base + (lmap ? 1 : 0);
        aux_[static_cast<size_t>(index)].loopCtTemp = body - step;
        Range& r = ranges_[static_cast<size_t>(range)];
        r.offset = body;
        r.length = step - body;
        r.continueOffset = step;
        r.breakOffset = step + 1;
        if (r.length == 0) ranges_.erase(ranges_.begin() + range);
    }

    // An instruction start after (or, rarely, before) `from` whose depth is
    // `depth`; the instruction after `from` when there is none.
    int Target(int from, int depth) {
        std::vector<int> later, earlier;
        for (size_t i = 0; i < starts_.size(); ++i) {
            if (depths_[i] != depth) continue;
            (starts_[i] > from ? later : earlier).push_back(starts_[i]);
        }
        std::vector<int>& pick =
            (!earlier.empty() && (later.empty() || in_.ConsumeIntegralInRange(0, 7) == 7)) ? earlier
                                                                                           : later;
        if (pick.empty()) {
            for (int s : starts_) {
                if (s > from) return s;
            }
            return from;
        }
        return pick[in_.ConsumeIntegralInRange<size_t>(0, pick.size() - 1)];
    }

    void ResolveJumps() {
        for (const Patch& p : patches_) {
            int offset = Target(p.from, p.depth) - p.from;
            if (p.size == 1 && (offset < -128 || offset > 127)) offset = 0;
            for (int b = 0; b < p.size; ++b) {
                code_[p.at + b] =
                    static_cast<char>(static_cast<uint32_t>(offset) >> (8 * (p.size - 1 - b)));
            }
        }
        for (AuxItem& t : aux_) {
            for (JumpEntry& e : t.entries) e.offset = Target(t.from, e.wantDepth) - t.from;
        }
        stackSlack_ = in_.ConsumeIntegralInRange(0, 7) == 7 ? in_.ConsumeIntegralInRange(-1, 2) : 0;
    }

    FuzzedDataProvider& in_;
    const InstructionDesc* table_;
    bool procBody_;
    std::vector<Local> locals_;
    int numArgs_ = 0;
    std::vector<int> literals_;  // indexes into kTexts; -1 - i: nested_[i]
    std::vector<std::unique_ptr<UnitGenerator>> nested_;
    int depth_nested_;
    int expons_ = 0;
    std::string code_;
    std::vector<int> starts_, depths_;
    std::vector<Patch> patches_;
    std::vector<Range> ranges_;
    std::vector<AuxItem> aux_;
    int depth_ = 0, maxDepth_ = 0, maxExcept_ = 0, nesting_ = 0, stackSlack_ = 0;
};

// The image: for a procedure body, a script that defines it through
// bcproc and calls it; otherwise the unit is the script.
std::string Image(FuzzedDataProvider* in) {
    const auto* table = pendrax::tcl::RunningInstructionTable();
    bool procBody = in->ConsumeIntegralInRange(0, 3) != 3;
    UnitGenerator unit(in, table, procBody);
    unit.Generate();
    std::string out;
    pendrax::ImageWriter w{&out, nullptr};
    pendrax::WriteSignatureLine(&w);
    if (!procBody) {
        unit.Write(&w);
        return out;
    }
    // ::pendrax::bcproc f ARGLIST BODY; f ARG...; f ARG...
    std::string arglist = unit.ArgumentList();
    int calls = in->ConsumeIntegralInRange(1, 2);
    // Mostly the number of arguments the procedure takes, so that its body
    // runs; sometimes one more or fewer, or none.
    int args = in->ConsumeIntegralInRange(0, 7) != 7
                   ? unit.NumArgs()
                   : in->ConsumeIntegralInRange(0, unit.NumArgs() + 1);
    // Sometimes the body runs as a coroutine, resumed twice, so that yield,
    // yieldto and tailcall run where they can.
    bool coroutine = in->ConsumeIntegralInRange(0, 3) == 3;
    auto push = [](std::string* code, int literal) {
        *code += '\x01';
        *code += static_cast<char>(literal);
    };
    auto invoke = [](std::string* code, int words) {
        *code += '\x06';
        *code += static_cast<char>(words);
    };
    const int coroutineWord = 4 + args, coroutineName = 5 + args;
    std::string code;
    for (int k = 0; k < 4; ++k) push(&code, k);
    invoke(&code, 4);
    for (int c = 0; c < calls; ++c) {
        code += '\x03';  // pop
        if (coroutine) {
            push(&code, coroutineWord);
            push(&code, coroutineName);
        }
        push(&code, 1);
        for (int a = 0; a < args; ++a) push(&code, 4 + a);
        invoke(&code, 1 + args + (coroutine ? 2 : 0));
        for (int r = 0; coroutine && r < 2; ++r) {
            code += '\x03';
            push(&code, coroutineName);
            invoke(&code, 1);
        }
    }
    code += '\x00';  // done
    const long literals = 6L + args;
    const long header[] = {
        1, 0, static_cast<long>(code.size()), literals, 0, 0, 0, 0, literals, 1, 1, -1, -1};
    for (long value : header) WriteIntToken(&w, value);
    WriteLineEnd(&w);
    WriteByteRun(&w, reinterpret_cast<const unsigned char*>(code.data()),
                 static_cast<int>(code.size()));
    WriteLineEnd(&w);
    const unsigned char delta = 0, length = static_cast<unsigned char>(code.size());
    WriteByteRun(&w, &delta, 1);
    WriteLineEnd(&w);
    WriteByteRun(&w, &length, 1);
    WriteLineEnd(&w);
    WriteIntToken(&w, literals);
    WriteLineEnd(&w);
    for (const char* word : {"::pendrax::bcproc", "f", arglist.c_str()}) {
        WritePlainText(&w, word, static_cast<int>(std::strlen(word)));
        WriteLineEnd(&w);
    }
    WriteLetter(&w, pendrax::kLiteralProc);
    unit.Write(&w);
    unit.WriteTail(&w);
    for (int a = 0; a < args; ++a) {
        const char* text = kTexts[in->ConsumeIntegralInRange(0, kTextCount - 1)];
        WriteLetter(&w, pendrax::kLiteralPacked);
        WritePackedText(&w, text, static_cast<int>(std::strlen(text)));
        WriteLineEnd(&w);
    }
    for (const char* word : {"coroutine", "co"}) {
        WritePlainText(&w, word, static_cast<int>(std::strlen(word)));
        WriteLineEnd(&w);
    }
    WriteIntToken(&w, 0);
    WriteLineEnd(&w);
    WriteIntToken(&w, 0);
    WriteLineEnd(&w);
    return out;
}

// With PENDRAX_FUZZ_UNITS_STATS set, how many images passed the verifier
// and how many ran to a result, printed at every power of two: the
// generator's yield.
struct Tally {
    long images = 0, verified = 0, ok = 0;
    void Count(int code, const char* result) {
        ++images;
        if (std::strncmp(result, "invalid bytecode", 16) != 0) ++verified;
        const char* stats = std::getenv("PENDRAX_FUZZ_UNITS_STATS");
        if (stats && std::strcmp(stats, "messages") == 0) {
            std::fprintf(stderr, "result: %.60s\n", result);
        }
        if (code == TCL_OK) ++ok;
        if ((images & (images - 1)) == 0 && std::getenv("PENDRAX_FUZZ_UNITS_STATS")) {
            std::fprintf(stderr, "units: %ld images, %ld verified, %ld ran to TCL_OK\n", images,
                         verified, ok);
        }
    }
};
Tally tally;

}  // namespace

namespace {

// A safe child has no channels, so nothing an image does may reach the
// process's standard output (Tcl's regex engine prints its debugging
// output there when given flags beyond those Tcl's compiler emits): fd 1
// is a pipe, read after each input, and anything in it is a finding.
class StdoutWatch {
  public:
    StdoutWatch() {
        int fds[2];
        if (pipe(fds) != 0) return;
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        std::fflush(stdout);
        dup2(fds[1], 1);
        close(fds[1]);
        read_ = fds[0];
    }
    void Check() const {
        if (read_ < 0) return;
        std::fflush(stdout);
        char buffer[256];
        ssize_t n = read(read_, buffer, sizeof buffer);
        if (n > 0) {
            std::fprintf(stderr, "the image wrote to the process's standard output: %.*s\n",
                         static_cast<int>(n), buffer);
            std::abort();
        }
    }

  private:
    int read_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const StdoutWatch watch;
    // The child first: the first one sets up the stub tables the generator
    // calls Tcl through.
    Tcl_Interp* child = pendrax::fuzz::NewSafeChild();
    FuzzedDataProvider in(data, size);
    std::string image = Image(&in);
    // PENDRAX_FUZZ_UNITS_IMAGE=FILE writes the image an input makes, to
    // list it (pendraxc --list) when the input is a finding.
    if (const char* path = std::getenv("PENDRAX_FUZZ_UNITS_IMAGE")) {
        if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
    }
    Tcl_Obj* objv[2] = {Tcl_NewStringObj("pendrax::bceval", -1),
                        Tcl_NewStringObj(image.data(), static_cast<int>(image.size()))};
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    int code = Tcl_EvalObjv(child, 2, objv, TCL_EVAL_GLOBAL);
    tally.Count(code, Tcl_GetStringResult(child));
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    pendrax::fuzz::DeleteChild(child);
    watch.Check();
    return 0;
}
