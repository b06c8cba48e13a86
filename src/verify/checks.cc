// The static checks: the unit's header, the decoding of its code, and
// every operand, aux data item, local and exception range whose check does
// not depend on the path that reaches it.

#include <algorithm>
#include <climits>
#include <iterator>
#include <queue>
#include <vector>

#include "tcl/types.h"
#include "verify/verifier.h"

namespace pendrax::verify {

using tcl::InstKind;

// ---------------------------------------------------------------------------
// Header, decoding and operands.

int CheckHeader(Verifier& v) {
    const ByteCode* u = v.unit;
    // Tcl allocates (maxStackDepth + maxExceptDepth) pointers for each run,
    // sized in an int, and panics if it cannot. No instruction pushes more
    // than one slot per byte of code, nor opens more than one catch per
    // five, so larger depths serve nothing; a little more is allowed.
    constexpr int64_t kMaxDepths = (INT_MAX - static_cast<int64_t>(sizeof(ByteCode))) / 8;
    constexpr int64_t kSpareDepth = 1 << 16;
    int64_t limit = int64_t{u->numCodeBytes} + kSpareDepth;
    if (u->numCodeBytes < 1)
        return Fail(v, nullptr, VerifyRule::kNoInstructions, "no instructions");
    if (u->maxStackDepth < 0 || u->maxStackDepth > limit) {
        return Fail(v, nullptr, VerifyRule::kMaxStackDepth, "maxStackDepth %d out of range",
                    static_cast<int>(u->maxStackDepth));
    }
    if (u->maxExceptDepth < 0 || u->maxExceptDepth > limit ||
        int64_t{u->maxStackDepth} + u->maxExceptDepth > kMaxDepths) {
        return Fail(v, nullptr, VerifyRule::kMaxExceptDepth, "maxExceptDepth %d out of range",
                    static_cast<int>(u->maxExceptDepth));
    }
    return 0;
}

int Decode(Verifier& v) {
    const unsigned char* code = v.unit->codeStart;
    int n = v.unit->numCodeBytes;
    Fill(&v.at, static_cast<size_t>(n) + 1, 0xFF);  // -1 everywhere
    v.instrs.resize(static_cast<size_t>(n));        // at most one instruction per byte
    int32_t* at = v.at.data();
    int32_t* instrs = v.instrs.data();
    int32_t count = 0;
    const DecodeRow* rows = v.ops->decode;
    // Only the lengths: operands are read where they are checked.
    for (int pc = 0; pc < n;) {
        DecodeRow row = rows[code[pc]];
        if (row.length == 0) {
            v.instrs.resize(static_cast<size_t>(count));
            return Fail(v, nullptr, VerifyRule::kUnknownOpcode, "unknown opcode %u at offset %d",
                        code[pc], pc);
        }
        if (row.length > n - pc) {
            v.instrs.resize(static_cast<size_t>(count));
            Instr in;
            tcl::DecodeInstruction(code, n, pc, &in);
            return Fail(v, &in, VerifyRule::kTruncatedInstruction,
                        "instruction runs past the end of the code");
        }
        at[pc] = count;
        if (row.flags) {
            if (row.flags & kDecodeEarly) v.early.push_back(count);
            if (row.flags & kDecodeLoadedSet) v.loadedListSets.push_back(count);
            if (row.flags & kDecodeDictPath) v.tracksPrivate = true;
        }
        instrs[count++] = pc;
        pc += row.length;
    }
    v.instrs.resize(static_cast<size_t>(count));
    v.phase = Phase::kDecoded;
    return 0;
}

// The aux item an instruction's AUX4 operand names, checked for its type.
namespace {

int CheckAuxOperand(Verifier& v, const Instr& in, int64_t index, const AuxDataType* type) {
    const AuxData& aux = v.unit->auxDataArrayPtr[index];
    if (!type || aux.type != type) {
        return Fail(v, &in, VerifyRule::kAuxType, "aux data item %d is not of type %s",
                    static_cast<int>(index), type ? type->name : "expected");
    }
    return 0;
}

int CheckJumpTarget(Verifier& v, const Instr& in, int64_t target) {
    if (!IsStart(v, target)) {
        return Fail(v, &in, VerifyRule::kJumpTarget, "jump target %lld is not an instruction start",
                    static_cast<long long>(target));
    }
    v.join[v.at[target]] = 1;
    return 0;
}

// foreach_start4 runs the code of the instruction after it as its step,
// which must be the step of its own item; foreach_step4 does the jump of
// the instruction after it, which must be a jumpFalse, and goes on past it
// or to its target.
int CheckOldLoop(Verifier& v, const Instr& in) {
    if (!v.proc)
        return Fail(v, &in, VerifyRule::kOldLoopOutsideProc,
                    "ForeachInfo loop outside a procedure body");
    if (CheckAuxOperand(v, in, in.operands[0], tcl::running.foreachAuxType)) return 1;
    v.oldLoops.push_back(static_cast<int32_t>(in.operands[0]));
    size_t next = static_cast<size_t>(v.at[in.offset]) + 1;
    bool last = next >= v.instrs.size();
    if (Op(v, in).facts->kind == InstKind::kForeachStart4) {
        if (last || OpcodeAt(v, static_cast<int32_t>(next)) != v.ops->named.foreachStep4 ||
            InstrAt(v, static_cast<int32_t>(next)).operands[0] != in.operands[0]) {
            return Fail(v, &in, VerifyRule::kOldLoopStart,
                        "foreach_start4 not followed by a foreach_step4 of its item");
        }
        return 0;
    }
    uint8_t jump = last ? 0 : OpcodeAt(v, static_cast<int32_t>(next));
    if (last || (jump != v.ops->named.jumpFalse1 && jump != v.ops->named.jumpFalse4)) {
        return Fail(v, &in, VerifyRule::kOldLoopStep,
                    "foreach_step4 not followed by jumpFalse1 or jumpFalse4");
    }
    if (next + 1 >= v.instrs.size())
        return Fail(v, &in, VerifyRule::kRunsOffEnd, "execution runs off the end of the code");
    v.join[next + 1] = 1;
    Instr j = InstrAt(v, static_cast<int32_t>(next));
    return CheckJumpTarget(v, j, j.offset + j.operands[0]);
}

}  // namespace

int CheckOperands(Verifier& v, const Instr& in) {
    const OpInfo& op = Op(v, in);
    const ByteCode* u = v.unit;
    for (int i = 0; i < op.numOperands; ++i) {
        int64_t x = in.operands[i];
        if (x < v.bound[op.opBound[i]]) continue;
        switch (op.opBound[i]) {
        case kBoundLiteral:
            return Fail(v, &in, VerifyRule::kLiteralIndex, "literal index %lld out of range",
                        static_cast<long long>(x));
        case kBoundLocal:
            if (!v.proc) {
                return Fail(v, &in, VerifyRule::kLocalOutsideProc,
                            "local variable index %lld outside a procedure body",
                            static_cast<long long>(x));
            }
            return Fail(v, &in, VerifyRule::kLocalIndex, "local variable index %lld out of range",
                        static_cast<long long>(x));
        case kBoundAux:
            return Fail(v, &in, VerifyRule::kAuxIndex, "aux data index %lld out of range",
                        static_cast<long long>(x));
        case kBoundStringClass:
            return Fail(v, &in, VerifyRule::kStringClass, "string class %lld out of range",
                        static_cast<long long>(x));
        case kBoundCommands:
            return Fail(v, &in, VerifyRule::kCommandCount,
                        "command count %lld above the unit's %lld commands",
                        static_cast<long long>(x), static_cast<long long>(u->numCommands));
        default:
            break;
        }
    }
    if (op.checks == StaticCheck::kNone) return 0;
    const tcl::InstructionFacts& f = *op.facts;
    switch (f.kind) {
    case InstKind::kJump:
    case InstKind::kCondJump:
        return CheckJumpTarget(v, in, in.offset + in.operands[0]);
    case InstKind::kForeachStart4:
    case InstKind::kForeachStep4:
        return CheckOldLoop(v, in);
    case InstKind::kCount:
    case InstKind::kList:
    case InstKind::kCountAndOne:
    case InstKind::kTailcall:
        if (in.operands[0] < f.minCount) {
            return Fail(v, &in, VerifyRule::kCount, "count %lld below %d",
                        static_cast<long long>(in.operands[0]), f.minCount);
        }
        break;
    case InstKind::kInvokeReplace:
        if (in.operands[0] < 1 || in.operands[1] > in.operands[0]) {
            return Fail(v, &in, VerifyRule::kWordCounts, "bad word counts %lld and %lld",
                        static_cast<long long>(in.operands[0]),
                        static_cast<long long>(in.operands[1]));
        }
        break;
    case InstKind::kListReplace: {
        // Tcl reads the count as a signed int and takes count - 2 - (1 with
        // two indexes) new elements, as an unsigned size_t.
        int64_t least = (in.operands[1] & tcl::kListReplaceSingleIndex) ? 2 : 3;
        if (in.operands[0] < least || in.operands[0] > INT_MAX) {
            return Fail(v, &in, VerifyRule::kListReplaceCount, "bad lreplace4 word count %lld",
                        static_cast<long long>(in.operands[0]));
        }
        break;
    }
    case InstKind::kCallBuiltin:
        if (in.operands[0] >= tcl::kBuiltinFuncCount) {
            return Fail(v, &in, VerifyRule::kMathFunction, "math function %lld out of range",
                        static_cast<long long>(in.operands[0]));
        }
        break;
    case InstKind::kReturnImm:
        if (in.operands[1] > INT_MAX) {
            return Fail(v, &in, VerifyRule::kReturnLevel, "return level %lld out of range",
                        static_cast<long long>(in.operands[1]));
        }
        break;
    case InstKind::kJumpTable: {
        if (CheckAuxOperand(v, in, in.operands[0], tcl::running.jumpTableAuxType)) return 1;
        auto* table = static_cast<JumptableInfo*>(u->auxDataArrayPtr[in.operands[0]].clientData);
        int32_t first = static_cast<int32_t>(v.tableTargets.size());
        Tcl_HashSearch search;
        for (Tcl_HashEntry* e = Tcl_FirstHashEntry(&table->hashTable, &search); e;
             e = Tcl_NextHashEntry(&search)) {
            int64_t target = in.offset + tcl::JumpTableOffset(e);
            if (CheckJumpTarget(v, in, target)) return 1;
            v.tableTargets.push_back(v.at[target]);
        }
        v.tables.push_back(TableTargets{v.at[in.offset], first,
                                        static_cast<int32_t>(v.tableTargets.size()) - first});
        break;
    }
    case InstKind::kForeachStart: {
        if (CheckAuxOperand(v, in, in.operands[0], tcl::running.newForeachAuxType)) return 1;
        auto* info = static_cast<ForeachInfo*>(u->auxDataArrayPtr[in.operands[0]].clientData);
        int64_t step = in.offset + in.length - int64_t{info->loopCtTemp};
        if (!IsStart(v, step) || OpcodeAt(v, v.at[step]) != v.ops->named.foreachStep) {
            return Fail(v, &in, VerifyRule::kForeachStepTarget,
                        "loop step %lld is not a foreach_step", static_cast<long long>(step));
        }
        v.join[v.at[step]] = 1;
        break;
    }
    case InstKind::kForeachStep: {
        size_t next = static_cast<size_t>(v.at[in.offset]) + 1;
        if (next >= v.instrs.size() ||
            OpcodeAt(v, static_cast<int32_t>(next)) != v.ops->named.foreachEnd) {
            return Fail(v, &in, VerifyRule::kForeachEnd,
                        "foreach_step not followed by foreach_end");
        }
        break;
    }
    case InstKind::kDictUpdateStart:
    case InstKind::kDictUpdateEnd:
        return CheckAuxOperand(v, in, in.operands[1], tcl::running.dictUpdateAuxType);
    case InstKind::kDictFirst:
    case InstKind::kDictNext:
        v.iteratorLocal[in.operands[0]] = 1;
        break;
    case InstKind::kBeginCatch:
        if (in.operands[0] >= u->numExceptRanges ||
            u->exceptArrayPtr[in.operands[0]].type != tcl::kCatchRange) {
            return Fail(v, &in, VerifyRule::kCatchRange, "catch range %lld does not exist",
                        static_cast<long long>(in.operands[0]));
        }
        break;
    case InstKind::kReturnCodeBranch:
        // Codes 1 to 4 jump 1, 3, 5 or 7 bytes on, any other 9.
        for (int64_t jump = 1; jump <= 9; jump += 2) {
            if (CheckJumpTarget(v, in, in.offset + jump)) return 1;
        }
        break;
    default:
        break;
    }
    if (in.opcode == v.ops->named.clockRead && in.operands[0] > tcl::kMaxClockKind) {
        return Fail(v, &in, VerifyRule::kClockKind, "clock kind %lld out of range",
                    static_cast<long long>(in.operands[0]));
    }
    if (in.opcode == v.ops->named.regexp &&
        std::find(std::begin(tcl::kRegexpFlags), std::end(tcl::kRegexpFlags), in.operands[0]) ==
            std::end(tcl::kRegexpFlags)) {
        return Fail(v, &in, VerifyRule::kRegexpFlags,
                    "regexp flags %lld not those of an advanced expression",
                    static_cast<long long>(in.operands[0]));
    }
    return 0;
}

int CheckInstructions(Verifier& v) {
    Fill(&v.join, v.instrs.size(), 0);
    v.join[0] = 1;
    v.iteratorLocal.assign(static_cast<size_t>(v.numLocals), 0);
    for (int32_t index : v.early) {
        Instr in = InstrAt(v, index);
        if (CheckOperands(v, in)) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Temporaries: locals with no name, which no argument may be.

int CheckTemporaries(Verifier& v) {
    v.temporary.assign(static_cast<size_t>(v.numLocals), 0);
    v.anyTemporary = false;
    if (!v.proc) return 0;
    const CompiledLocal* local = v.proc->firstLocalPtr;
    for (int i = 0; i < v.numLocals && local; ++i, local = local->nextPtr) {
        if (!tcl::IsTemporaryLocal(local)) continue;
        // Tcl names the arguments in its wrong-number-of-arguments message.
        if (i < v.proc->numArgs || tcl::IsArgumentLocal(local)) {
            return Fail(v, nullptr, VerifyRule::kTemporaryArgument,
                        "local variable %d is an argument and a temporary", i);
        }
        v.temporary[i] = 1;
        v.anyTemporary = true;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Aux data items: the locals they name.

namespace {

// A local an aux item names; `named` when it must not be a temporary (the
// instruction reports it by name when it fails).
int CheckLocalIndex(Verifier& v, int item, int64_t index, bool named = false) {
    if (!v.proc) {
        return Fail(v, nullptr, VerifyRule::kAuxLocalsOutsideProc,
                    "aux data item %d names locals outside a procedure body", item);
    }
    if (index < 0 || index >= v.numLocals) {
        return Fail(v, nullptr, VerifyRule::kAuxLocalIndex,
                    "aux data item %d names local variable %lld out of range", item,
                    static_cast<long long>(index));
    }
    if (v.iteratorLocal[index]) {
        return Fail(v, nullptr, VerifyRule::kAuxNamesIterator,
                    "aux data item %d names local variable %lld, which holds a dict "
                    "iterator",
                    item, static_cast<long long>(index));
    }
    if (named && v.temporary[index]) {
        return Fail(v, nullptr, VerifyRule::kAuxNamesTemporary,
                    "aux data item %d names local variable %lld, a temporary", item,
                    static_cast<long long>(index));
    }
    return 0;
}

int CheckForeachItem(Verifier& v, int item, const ForeachInfo* info, bool old) {
    // The old ForeachInfo also names its loop counter and value-list
    // temporaries; NewForeachInfo keeps a jump offset in loopCtTemp and
    // leaves firstValueTemp unset.
    if (old) {
        if (CheckLocalIndex(v, item, info->loopCtTemp)) return 1;
        for (int i = 0; i < info->numLists; ++i) {
            if (CheckLocalIndex(v, item, int64_t{info->firstValueTemp} + i)) return 1;
        }
    }
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        if (list->numVars < 1)
            return Fail(v, nullptr, VerifyRule::kAuxEmptyVarList,
                        "aux data item %d has a list of no variables", item);
        // Tcl's array set iterates into two temporaries; the old loops
        // are those of foreach, whose variables have names.
        for (int j = 0; j < list->numVars; ++j) {
            if (CheckLocalIndex(v, item, list->varIndexes[j], old)) return 1;
        }
    }
    return 0;
}

}  // namespace

int CheckAuxItems(Verifier& v) {
    for (int i = 0; i < v.unit->numAuxDataItems; ++i) {
        const AuxData& aux = v.unit->auxDataArrayPtr[i];
        if (aux.type && aux.type == tcl::running.foreachAuxType) {
            if (CheckForeachItem(v, i, static_cast<ForeachInfo*>(aux.clientData), true)) return 1;
        } else if (aux.type && aux.type == tcl::running.newForeachAuxType) {
            if (CheckForeachItem(v, i, static_cast<ForeachInfo*>(aux.clientData), false)) return 1;
        } else if (aux.type && aux.type == tcl::running.dictUpdateAuxType) {
            auto* info = static_cast<DictUpdateInfo*>(aux.clientData);
            for (int j = 0; j < info->length; ++j) {
                if (CheckLocalIndex(v, i, info->varIndices[j], true)) return 1;
            }
        } else if (!aux.type || aux.type != tcl::running.jumpTableAuxType) {
            return Fail(v, nullptr, VerifyRule::kAuxUnknownType,
                        "aux data item %d of an unknown type", i);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Locals that hold dict iterators: temporaries, touched only by the dict
// iteration instructions and unsetScalar.

int CheckIteratorLocals(Verifier& v) {
    bool any = false;
    for (uint8_t b : v.iteratorLocal) any = any || b;
    if (!any) return 0;
    const CompiledLocal* local = v.proc->firstLocalPtr;
    for (int i = 0; i < v.numLocals && local; ++i, local = local->nextPtr) {
        if (v.iteratorLocal[i] && !tcl::IsTemporaryLocal(local)) {
            return Fail(v, nullptr, VerifyRule::kIteratorNotTemporary,
                        "local variable %d holds a dict iterator but is not a temporary", i);
        }
    }
    for (size_t index = 0; index < v.instrs.size(); ++index) {
        Instr in = InstrAt(v, static_cast<int32_t>(index));
        const OpInfo& op = Op(v, in);
        for (int i = 0; i < op.numOperands; ++i) {
            // Operands out of range are refused where a path reaches them.
            if ((op.opTypes[i] == OPERAND_LVT1 || op.opTypes[i] == OPERAND_LVT4) &&
                in.operands[i] < v.numLocals && v.iteratorLocal[in.operands[i]]) {
                InstKind k = op.facts->kind;
                if (k != InstKind::kDictFirst && k != InstKind::kDictNext &&
                    k != InstKind::kDictDone && k != InstKind::kUnsetScalar) {
                    return Fail(v, &in, VerifyRule::kIteratorLocalUse,
                                "local variable %lld holds a dict iterator",
                                static_cast<long long>(in.operands[i]));
                }
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The loop temporaries of the ForeachInfo items that foreach_start4 and
// foreach_step4 use. step4 trusts that the counter local holds the
// integer start4 put there, and that each value-list local holds an
// object: so they are temporaries (no name reaches them, and no argument
// fills them; a frame starts them empty), each one serves one purpose, no
// aux item names them, and no instruction touches them but storeScalar,
// which may store a value list. Whether they are set where step4 runs is
// a matter of the paths (State::ready).

namespace {

int ClaimLoopTemp(Verifier& v, int32_t item, int64_t index, bool counter) {
    if (!v.temporary[index]) {
        return Fail(v, nullptr, VerifyRule::kLoopTempNotTemporary,
                    "loop temporary %lld of aux data item %d is not a temporary local",
                    static_cast<long long>(index), item);
    }
    LoopTemp& t = v.loopTemps[index];
    if (t.item >= 0) {
        return Fail(v, nullptr, VerifyRule::kLoopTempShared,
                    "loop temporary %lld of aux data item %d is also a loop temporary of aux data "
                    "item %d",
                    static_cast<long long>(index), item, t.item);
    }
    t = LoopTemp{item, counter};
    return 0;
}

int CheckNotLoopTemp(Verifier& v, int item, int64_t index) {
    int32_t owner = v.loopTemps[index].item;
    if (owner >= 0) {
        return Fail(v, nullptr, VerifyRule::kAuxNamesLoopTemp,
                    "aux data item %d names local variable %lld, a loop temporary of "
                    "aux data item %d",
                    item, static_cast<long long>(index), owner);
    }
    return 0;
}

}  // namespace

int CheckLoopTemps(Verifier& v) {
    if (v.oldLoops.empty()) return 0;
    std::sort(v.oldLoops.begin(), v.oldLoops.end());
    v.oldLoops.erase(std::unique(v.oldLoops.begin(), v.oldLoops.end()), v.oldLoops.end());
    // Every index is in range: CheckAuxItems checked those of ForeachInfo items.
    v.loopTemps.assign(static_cast<size_t>(v.numLocals), LoopTemp{-1, false});
    for (int32_t item : v.oldLoops) {
        auto* info = static_cast<const ForeachInfo*>(v.unit->auxDataArrayPtr[item].clientData);
        if (ClaimLoopTemp(v, item, info->loopCtTemp, true)) return 1;
        for (int i = 0; i < info->numLists; ++i) {
            if (ClaimLoopTemp(v, item, int64_t{info->firstValueTemp} + i, false)) return 1;
        }
    }
    for (int i = 0; i < v.unit->numAuxDataItems; ++i) {
        const AuxData& aux = v.unit->auxDataArrayPtr[i];
        bool old = aux.type == tcl::running.foreachAuxType;
        if (old || aux.type == tcl::running.newForeachAuxType) {
            auto* info = static_cast<const ForeachInfo*>(aux.clientData);
            // The temporaries of an item that no loop uses name locals too.
            if (old && !std::binary_search(v.oldLoops.begin(), v.oldLoops.end(), i)) {
                if (CheckNotLoopTemp(v, i, info->loopCtTemp)) return 1;
                for (int k = 0; k < info->numLists; ++k) {
                    if (CheckNotLoopTemp(v, i, int64_t{info->firstValueTemp} + k)) return 1;
                }
            }
            for (int k = 0; k < info->numLists; ++k) {
                const ForeachVarList* list = info->varLists[k];
                for (int j = 0; j < list->numVars; ++j) {
                    if (CheckNotLoopTemp(v, i, list->varIndexes[j])) return 1;
                }
            }
        } else if (aux.type == tcl::running.dictUpdateAuxType) {
            auto* info = static_cast<const DictUpdateInfo*>(aux.clientData);
            for (int j = 0; j < info->length; ++j) {
                if (CheckNotLoopTemp(v, i, info->varIndices[j])) return 1;
            }
        }
    }
    for (size_t index = 0; index < v.instrs.size(); ++index) {
        Instr in = InstrAt(v, static_cast<int32_t>(index));
        const OpInfo& op = Op(v, in);
        for (int i = 0; i < op.numOperands; ++i) {
            // Operands out of range are refused where a path reaches them.
            if ((op.opTypes[i] != OPERAND_LVT1 && op.opTypes[i] != OPERAND_LVT4) ||
                in.operands[i] >= v.numLocals) {
                continue;
            }
            const LoopTemp& t = v.loopTemps[in.operands[i]];
            bool stores =
                in.opcode == v.ops->named.storeScalar1 || in.opcode == v.ops->named.storeScalar4;
            if (t.item >= 0 && (t.counter || !stores)) {
                return Fail(v, &in, VerifyRule::kLoopTempUse,
                            "local variable %lld is a loop temporary of aux data item %d",
                            static_cast<long long>(in.operands[i]), t.item);
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Exception ranges, and for each instruction the range Tcl finds for an
// error, a break and a continue there (GetExceptRangeForPc: the last range
// in the array that covers the instruction and fits the search).

namespace {

// The offset whole, as Tcl reads it: a Tcl_Size in Tcl 9.
int CheckRangeTarget(Verifier& v, int index, const char* what, int64_t offset, bool required) {
    if (offset == -1 && !required) return 0;
    if (!IsStart(v, offset)) {
        return Fail(v, nullptr, VerifyRule::kRangeTarget,
                    "exception range %d %s %lld is not an instruction start", index, what,
                    static_cast<long long>(offset));
    }
    v.join[v.at[offset]] = 1;
    return 0;
}

// The instructions a checked exception range covers: indexes [first, last).
void RangeInstructions(const Verifier& v, const ExceptionRange& e, int32_t* first, int32_t* last) {
    const ByteCode* u = v.unit;
    auto count = static_cast<int32_t>(v.instrs.size());
    int64_t end = int64_t{e.codeOffset} + e.numCodeBytes;
    *first = e.codeOffset == u->numCodeBytes ? count : v.at[e.codeOffset];
    *last = end == u->numCodeBytes ? count : v.at[end];
}

}  // namespace

int CheckRanges(Verifier& v) {
    const ByteCode* u = v.unit;
    int n = u->numExceptRanges;
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i) {
        const ExceptionRange& r = u->exceptArrayPtr[i];
        int64_t end = int64_t{r.codeOffset} + r.numCodeBytes;
        bool startOk = r.codeOffset >= 0 && r.codeOffset <= u->numCodeBytes &&
                       (r.codeOffset == u->numCodeBytes || v.at[r.codeOffset] >= 0);
        bool endOk = startOk && r.numCodeBytes >= 0 && end <= u->numCodeBytes &&
                     (end == u->numCodeBytes || v.at[end] >= 0);
        if (!startOk || !endOk) {
            return Fail(v, nullptr, VerifyRule::kRangeBounds,
                        "exception range %d does not cover whole instructions of the code", i);
        }
        if (r.nestingLevel < 0 || r.nestingLevel > u->maxExceptDepth) {
            return Fail(v, nullptr, VerifyRule::kRangeNesting,
                        "exception range %d nested deeper than maxExceptDepth %d", i,
                        static_cast<int>(u->maxExceptDepth));
        }
        bool loop = r.type == tcl::kLoopRange;
        if (CheckRangeTarget(v, i, "breakOffset", r.breakOffset, loop) ||
            CheckRangeTarget(v, i, "continueOffset", r.continueOffset, false) ||
            CheckRangeTarget(v, i, "catchOffset", r.catchOffset, !loop)) {
            return 1;
        }
    }
    // Each range in array order paints the instructions it covers, so that
    // the last one covering an instruction wins; a range that covers more
    // than its share (nested deeper than kMaxPainting on average) makes
    // the sweep below do it instead.
    size_t count = v.instrs.size();
    Fill(&v.errorRange, count, 0xFF);
    Fill(&v.breakRange, count, 0xFF);
    Fill(&v.continueRange, count, 0xFF);
    constexpr int64_t kMaxPainting = 16;
    int64_t painted = 0;
    for (int i = 0; i < n; ++i) {
        int32_t first, last;
        RangeInstructions(v, u->exceptArrayPtr[i], &first, &last);
        painted += last - first;
    }
    if (painted <= kMaxPainting * static_cast<int64_t>(count) + n) {
        for (int i = 0; i < n; ++i) {
            const ExceptionRange& e = u->exceptArrayPtr[i];
            int32_t first, last;
            RangeInstructions(v, e, &first, &last);
            bool isCatch = e.type == tcl::kCatchRange;
            bool continues = isCatch || e.continueOffset != -1;
            for (int32_t k = first; k < last; ++k) {
                if (isCatch) v.errorRange[k] = i;
                v.breakRange[k] = i;
                if (continues) v.continueRange[k] = i;
            }
        }
        return 0;
    }
    // A sweep over the instructions with the ranges that cover them.
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [u](int32_t a, int32_t b) {
        return u->exceptArrayPtr[a].codeOffset < u->exceptArrayPtr[b].codeOffset;
    });
    std::priority_queue<int32_t> all, catches, continues;
    auto ended = [u](int32_t r, int pc) {
        const ExceptionRange& e = u->exceptArrayPtr[r];
        return e.codeOffset + e.numCodeBytes <= pc;
    };
    auto top = [&ended](std::priority_queue<int32_t>& q, int pc) {
        while (!q.empty() && ended(q.top(), pc)) q.pop();
        return q.empty() ? -1 : q.top();
    };
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        int pc = v.instrs[i];
        while (next < order.size() && u->exceptArrayPtr[order[next]].codeOffset <= pc) {
            int32_t r = order[next++];
            const ExceptionRange& e = u->exceptArrayPtr[r];
            all.push(r);
            if (e.type == tcl::kCatchRange) {
                catches.push(r);
                continues.push(r);
            } else if (e.continueOffset != -1) {
                continues.push(r);
            }
        }
        v.errorRange[i] = top(catches, pc);
        v.breakRange[i] = top(all, pc);
        v.continueRange[i] = top(continues, pc);
    }
    return 0;
}

// The command-location map: Tcl walks instructions from a command's first
// code byte to find the instruction that raised an error.
int CheckCommandStarts(Verifier& v) {
    const ByteCode* u = v.unit;
    const unsigned char* delta = u->codeDeltaStart;
    const unsigned char* deltaEnd = tcl::CodeDeltaEnd(u);
    const unsigned char* length = u->codeLengthStart;
    const unsigned char* lengthEnd = tcl::CodeLengthEnd(u);
    int64_t offset = 0;
    for (int i = 0; i < u->numCommands; ++i) {
        int64_t d, len;
        if (!tcl::DecodeLocation(&delta, deltaEnd, &d) ||
            !tcl::DecodeLocation(&length, lengthEnd, &len)) {
            return Fail(v, nullptr, VerifyRule::kCommandLocations,
                        "command location sections too short");
        }
        offset += d;
        if (len > 0 && !IsStart(v, offset)) {
            return Fail(v, nullptr, VerifyRule::kCommandStart,
                        "code of command %d starts inside an instruction", i);
        }
    }
    return 0;
}

// lsetList and lsetFlat release the stack's reference to the list they set
// before they read it, so a list that nothing else holds (a value computed
// on the stack) would be freed and then read. Tcl's compiler loads the
// variable right before them; each must be reached only by falling
// through from such a load, which pushes a value its variable holds.
int CheckLoadedLists(Verifier& v) {
    for (int32_t i : v.loadedListSets) {
        if (i == 0 || v.join[i] || !v.ops->ops[OpcodeAt(v, i - 1)].loadsVariable) {
            Instr in = InstrAt(v, i);
            return Fail(v, &in, VerifyRule::kLoadedList,
                        "the list it sets is not loaded from a variable right before it");
        }
    }
    return 0;
}

}  // namespace pendrax::verify
