// A readable listing of an image. The image is read with the runtime's
// reader into Tcl's own records, exactly as bceval would build them, and the
// records are then printed: each unit with its instructions (through Tcl's
// instruction table), command locations, literals, exception ranges and aux
// data, then each nested script and procedure body in the order found.
// Nothing of the image runs.

#include "compiler/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "tcl/instructions.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

// Tcl 8.6's string classes, in the order of the operand of strclass
// (tclStringClassTable in tclCompCmdsSZ.c, which Tcl does not export).
const char* const kStringClasses[] = {"alnum", "alpha", "ascii", "control", "digit",
                                      "graph", "lower", "print", "punct",   "space",
                                      "upper", "word",  "xdigit"};
constexpr int kNumStringClasses = sizeof(kStringClasses) / sizeof(kStringClasses[0]);
// The check covers only the number of names. Swapping two of them would still compile and would
// then print the wrong class, because AppendOperand indexes the table directly with the operand.
static_assert(kNumStringClasses == STR_CLASS_XDIGIT + 1, "one name per string class of Tcl");

// Longest literal text quoted beside an instruction, and in the literal table.
constexpr int kInstructionQuote = 40;
constexpr int kTableQuote = 60;

// One unit to list: the top level, a nested script or a procedure body.
struct ListedUnit {
    // Both pointers reach into records kept alive by the top-level object that ListImage holds, so
    // an entry is valid only until that reference is dropped.
    const ByteCode* unit;
    const Proc* proc;    // the procedure whose body this is, or null
    std::string title;   // "top level", "procedure add", ...
    std::string nsName;  // namespace of a namespace eval body, else empty
};

// The vector is both the result of the search and the work queue, and an entry's index is its unit
// number in the listing. Appending may move the elements, so code that can add units copies an
// entry rather than keeping a reference to it.
struct Listing {
    Tcl_Obj* out;
    std::vector<ListedUnit> units;  // grows as nested units are found
};

// The object types of literals that hold a nested unit.
enum class LiteralKind { kValue, kScript, kProcBody };

// The lookups double as type tests: a non-null script unit is tried first, then a non-null
// procedure record, and a literal that yields neither is treated as a plain value.
LiteralKind KindOf(Tcl_Obj* obj) {
    if (ScriptLiteralUnit(obj)) return LiteralKind::kScript;
    if (ProcLiteralRecord(obj)) return LiteralKind::kProcBody;
    return LiteralKind::kValue;
}

// --- Text ------------------------------------------------------------------

void Append(Tcl_Obj* out, const std::string& s) {
    Tcl_AppendToObj(out, s.data(), static_cast<int>(s.size()));
}

// Appends text in double quotes, at most max characters of it, with
// newlines, tabs, quotes, backslashes and other non-printable characters
// escaped as in Tcl source.
void AppendQuoted(Tcl_Obj* out, const char* text, int length, int max) {
    std::string q = "\"";
    int shown = 0;
    const char* p = text;
    const char* end = text + length;
    // The limit counts characters of the source text, not bytes and not the escapes written for
    // them. With max 40, a text of 40 newlines yields 80 characters between the quotes.
    while (p < end && shown < max) {
        Tcl_UniChar ch = 0;
        int n = Tcl_UtfToUniChar(p, &ch);
        p += n;
        ++shown;
        char buf[16];
        switch (ch) {
        case '"':
            q += "\\\"";
            break;
        case '\\':
            q += "\\\\";
            break;
        case '\n':
            q += "\\n";
            break;
        case '\t':
            q += "\\t";
            break;
        case '\r':
            q += "\\r";
            break;
        default:
            if (ch < 0x20 || ch == 0x7f) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(ch));
                q += buf;
            } else if (ch >= 0x80) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
                q += buf;
            } else {
                q += static_cast<char>(ch);
            }
        }
    }
    q += "\"";
    // Text is left over only when the limit ended the loop, so exactly max characters get no dots.
    // The dots stand outside the closing quote, which tells them apart from dots in the text
    // itself.
    if (p < end) q += "...";
    Append(out, q);
}

// Asking for the string makes Tcl generate it when the object holds only an internal value, so
// numeric literals can be quoted the same way as text.
void AppendObjQuoted(Tcl_Obj* out, Tcl_Obj* obj, int max) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(obj, &length);
    AppendQuoted(out, text, length, max);
}

// Copies the bytes by length, so the result does not depend on the object staying alive and
// embedded zero bytes would not cut it short.
std::string ObjText(Tcl_Obj* obj) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(obj, &length);
    return std::string(text, static_cast<size_t>(length));
}

// --- Records -----------------------------------------------------------------

const CompiledLocal* LocalAt(const Proc* proc, int index) {
    // A unit without a procedure has no local table, so a null proc is an ordinary case here and
    // gives the same null result as an index out of range.
    if (!proc || index < 0 || index >= proc->numCompiledLocals) return nullptr;
    const CompiledLocal* local = proc->firstLocalPtr;
    // Locals form a linked list, so slot N is reached by N steps. Testing local on each step makes
    // a list shorter than its recorded count end in null instead of a bad read.
    for (int i = 0; local && i < index; ++i) local = local->nextPtr;
    return local;
}

// What local `index` is: var "name", temp, or why it names nothing.
void AppendLocalNote(Tcl_Obj* out, const Proc* proc, int index) {
    const CompiledLocal* local = LocalAt(proc, index);
    if (!local) {
        // LocalAt returns null for two reasons, and proc tells them apart: with a procedure the
        // index was out of range, without one the unit has no locals at all.
        Tcl_AppendToObj(out, proc ? "local out of range" : "no locals here", -1);
    } else if (local->flags & VAR_TEMPORARY) {
        Tcl_AppendToObj(out, "temp", -1);
    } else {
        Tcl_AppendToObj(out, "var ", -1);
        AppendQuoted(out, local->name, local->nameLength, kInstructionQuote);
    }
}

// "%v3 \"name\"", "%v4 (temp)", or the index and why it names nothing.
void AppendLocalRef(Tcl_Obj* out, const Proc* proc, int index) {
    Tcl_AppendPrintfToObj(out, "%%v%d", index);
    const CompiledLocal* local = LocalAt(proc, index);
    // Only a named local is quoted directly. Temporaries and indexes that name nothing go through
    // AppendLocalNote in parentheses, which gives for example %v4 (temp) or %v9 (local out of
    // range).
    if (local && !(local->flags & VAR_TEMPORARY)) {
        Tcl_AppendToObj(out, " ", 1);
        AppendQuoted(out, local->name, local->nameLength, kInstructionQuote);
    } else {
        Tcl_AppendToObj(out, " (", 2);
        AppendLocalNote(out, proc, index);
        Tcl_AppendToObj(out, ")", 1);
    }
}

const AuxData* AuxAt(const ByteCode* unit, int index) {
    // The index comes from an instruction operand, so it is checked against the unit's own count
    // before the array is touched. Callers that pass an unchecked operand must handle the null.
    if (index < 0 || index >= unit->numAuxDataItems) return nullptr;
    return &unit->auxDataArrayPtr[index];
}

const char* AuxTypeName(const AuxData* aux) {
    return aux->type && aux->type->name ? aux->type->name : "(untyped)";
}

// The number and title of the nested unit held by literal i of a unit, or -1.
struct NestedRef {
    int literal;
    int unitNumber;
};

// QueueNested records each literal that holds a unit, so -1 here means the literal is a plain
// value and should be printed by its text.
int NestedUnitNumber(const std::vector<NestedRef>& nested, int literal) {
    for (const NestedRef& r : nested) {
        if (r.literal == literal) return r.unitNumber;
    }
    return -1;
}

// --- Naming nested units ---------------------------------------------------

// The literal texts pushed, within one command, before each push of a
// nested unit: "::pendrax::bcproc name args" before a procedure body,
// "namespace eval name" before a namespace body.
struct PushContext {
    int literal;
    // These are literal indexes, not texts. NameNested turns them into strings later, and only for
    // the context it picks.
    std::vector<int> words;
};

// Walks the code once in address order, without following jumps, and keeps the run of literals
// pushed so far. For pushes of "namespace", "eval", "m" and then a script, it records the script's
// literal with the indexes of the first three.
std::vector<PushContext> ScanPushes(const ByteCode* unit) {
    std::vector<PushContext> found;
    std::vector<int> words;
    tcl::Instruction in;
    for (int pc = 0; pc < unit->numCodeBytes; pc += in.length) {
        if (tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in) !=
            tcl::Decoded::kOk) {
            // Without a decoded length the next instruction cannot be found, so the scan stops and
            // keeps what it has. Nested units pushed later get no context and fall back to a
            // generic title.
            break;
        }
        int64_t literal = in.opcode == INST_PUSH1 || in.opcode == INST_PUSH4 ? in.operands[0] : -1;
        if (literal >= 0 && literal < unit->numLitObjects) {
            if (KindOf(unit->objArrayPtr[literal]) != LiteralKind::kValue) {
                found.push_back(PushContext{static_cast<int>(literal), words});
            }
            // A nested unit's literal joins the run as well, after its own context is recorded, so
            // a second unit pushed in the same run sees the first as one of its words.
            words.push_back(static_cast<int>(literal));
        } else if (in.opcode != INST_START_CMD) {
            words.clear();
        }
    }
    return found;
}

// Procedure names are left as written when there is no enclosing namespace: "add" in "::m" becomes
// "::m::add", while "add" with no namespace and "::x::add" in any namespace stay unchanged.
std::string Qualified(const std::string& name, const std::string& ns) {
    if (ns.empty() || name.compare(0, 2, "::") == 0) return name;
    return ns + "::" + name;
}

// Unlike Qualified, this yields an absolute name even at the top level: "m" with no namespace
// gives "::m", and "n" inside "::m" gives "::m::n". Names built from its result therefore start
// with "::" too.
std::string NamespaceName(const std::string& name, const std::string& ns) {
    if (name.compare(0, 2, "::") == 0) return name;
    return (ns.empty() ? std::string() : ns) + "::" + name;
}

bool IsProcWord(const std::string& w) {
    return w == "::pendrax::bcproc" || w == "pendrax::bcproc" || w == "proc" || w == "::proc";
}

// Gives a title to the nested unit of literal `literal`, from the words
// pushed before it.
void NameNested(const ByteCode* unit, const std::vector<PushContext>& pushes, int literal,
                const std::string& ns, ListedUnit* nested) {
    const PushContext* context = nullptr;
    for (const PushContext& c : pushes) {
        if (c.literal == literal) {
            context = &c;
            // A literal can be pushed at several places in the unit. The first push in code order
            // decides its title.
            break;
        }
    }
    std::vector<std::string> w;
    if (context) {
        // When the scan found no push of this literal, w stays empty, both word tests below fail
        // on its size, and the generic title is used.
        for (int i : context->words) w.push_back(ObjText(unit->objArrayPtr[i]));
    }
    // The words alone are not enough: the literal must also hold a procedure record. With words
    // "::pendrax::bcproc", "add", "a b" and namespace "::m", the title becomes "procedure
    // ::m::add".
    if (w.size() >= 2 && IsProcWord(w[0]) && nested->proc) {
        nested->title = "procedure " + Qualified(w[1], ns);
    } else if (w.size() >= 3 && (w[0] == "namespace" || w[0] == "::namespace") && w[1] == "eval") {
        // The full name is stored as well as shown, because QueueNested passes it on as the
        // enclosing namespace when this unit's own nested units are titled.
        nested->nsName = NamespaceName(w[2], ns);
        nested->title = "namespace eval " + nested->nsName;
    } else {
        nested->title = nested->proc ? "procedure body" : "script";
        // A unit with no recognised words inherits the enclosing namespace, so a procedure defined
        // in a script nested under "::m" is still titled with that prefix.
        nested->nsName = ns;
    }
}

// Numbers the nested units of a unit, in literal order, and queues them.
std::vector<NestedRef> QueueNested(Listing* l, int unitNumber) {
    // This has to be a copy: the push_back at the end of the loop can reallocate the vector, which
    // would leave a reference to the entry dangling while its nsName is still being read.
    const ListedUnit entry = l->units[static_cast<size_t>(unitNumber)];
    const ByteCode* unit = entry.unit;
    std::vector<PushContext> pushes = ScanPushes(unit);
    std::vector<NestedRef> nested;
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* obj = unit->objArrayPtr[i];
        LiteralKind kind = KindOf(obj);
        if (kind == LiteralKind::kValue) continue;
        ListedUnit next{};
        if (kind == LiteralKind::kScript) {
            next.unit = ScriptLiteralUnit(obj);
        } else {
            next.proc = ProcLiteralRecord(obj);
            // A procedure record carries its code in the body object, so the unit to list is the
            // bytecode held there. The record itself is kept in proc for its arguments and locals.
            next.unit = tcl::GetBytecodeRep(next.proc->bodyPtr);
        }
        NameNested(unit, pushes, i, entry.nsName, &next);
        char where[64];
        std::snprintf(where, sizeof where, " (literal %d of unit %d)", i, unitNumber);
        // The suffix names the parent unit and literal, which keeps generic titles such as
        // "script" distinct and lets a reader go back to the place that holds the unit.
        next.title += where;
        // The current size is the index the new entry is about to get, so the number must be taken
        // before push_back. With three units queued, the next one is unit 3.
        nested.push_back(NestedRef{i, static_cast<int>(l->units.size())});
        l->units.push_back(next);
    }
    return nested;
}

// --- Aux data ----------------------------------------------------------------

void AppendForeachLists(Tcl_Obj* out, const ForeachInfo* info, const Proc* proc) {
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        Tcl_AppendToObj(out, i ? " {" : "{", -1);
        // A null list is printed as empty braces. Each group of braces is one value list of the
        // loop, so two variables over one list and one over another look like {%v0 "k" %v1 "v"}
        // {%v2 "x"}.
        for (int j = 0; list && j < list->numVars; ++j) {
            if (j) Tcl_AppendToObj(out, " ", 1);
            AppendLocalRef(out, proc, list->varIndexes[j]);
        }
        Tcl_AppendToObj(out, "}", 1);
    }
}

struct JumpEntry {
    std::string key;
    int offset;
};

std::vector<JumpEntry> SortedJumpEntries(const JumptableInfo* table) {
    std::vector<JumpEntry> entries;
    Tcl_HashSearch search;
    // Walking a hash table does not change it; Tcl's interface is not const.
    auto* hashTable = const_cast<Tcl_HashTable*>(&table->hashTable);
    // Jump offsets are stored directly in the value pointer of each hash entry, so they are
    // converted back to integers and not dereferenced.
    for (Tcl_HashEntry* h = Tcl_FirstHashEntry(hashTable, &search); h;
         h = Tcl_NextHashEntry(&search)) {
        const char* key = static_cast<const char*>(Tcl_GetHashKey(hashTable, h));
        entries.push_back(JumpEntry{key, static_cast<int>(PTR2INT(Tcl_GetHashValue(h)))});
    }
    // Hash order depends on the bucket layout, so the keys are sorted by bytes to give the same
    // listing for the same table. Keys in one hash table are unique, so ties cannot occur.
    std::sort(entries.begin(), entries.end(),
              [](const JumpEntry& a, const JumpEntry& b) { return a.key < b.key; });
    return entries;
}

// One aux item. pc is the instruction that uses it (targets are then shown
// as instruction offsets), or -1 in the aux table (targets are relative).
void AppendAuxBody(Tcl_Obj* out, const AuxData* aux, const Proc* proc, int pc, const char* indent) {
    const char* name = AuxTypeName(aux);
    Tcl_AppendPrintfToObj(out, "%s", name);
    // The type decides what clientData points to, so without one nothing beyond the name can be
    // read. The casts below depend on the matching type comparison having succeeded first.
    if (!aux->type) return;
    if (aux->type == tcl::running.foreachAuxType || aux->type == tcl::running.newForeachAuxType) {
        const auto* info = static_cast<const ForeachInfo*>(aux->clientData);
        Tcl_AppendToObj(out, " lists ", -1);
        AppendForeachLists(out, info, proc);
        if (aux->type == tcl::running.newForeachAuxType) {
            // In this newer form loopCtTemp holds a jump distance, not a local's index. The
            // instruction takes 5 bytes, one opcode and a four-byte aux index, so the body starts
            // at pc + 5. With pc 20 and loopCtTemp -12, the body is at 25 and the step at 20 + 5 +
            // 12 = 37.
            if (pc >= 0) {
                Tcl_AppendPrintfToObj(out, ", step at pc %" TCL_SIZE_MODIFIER "d, body at pc %d",
                                      pc + 5 - info->loopCtTemp, pc + 5);
            } else {
                Tcl_AppendPrintfToObj(out, ", step jumps %" TCL_SIZE_MODIFIER "d",
                                      info->loopCtTemp);
            }
        } else {
            // In the older form both fields are indexes of temporary locals, so they are shown as
            // local references and not as jump distances.
            Tcl_AppendToObj(out, ", first value ", -1);
            AppendLocalRef(out, proc, info->firstValueTemp);
            Tcl_AppendToObj(out, ", loop count ", -1);
            AppendLocalRef(out, proc, info->loopCtTemp);
        }
    } else if (aux->type == tcl::running.jumpTableAuxType) {
        const auto* table = static_cast<const JumptableInfo*>(aux->clientData);
        std::vector<JumpEntry> entries = SortedJumpEntries(table);
        Tcl_AppendPrintfToObj(out, " %d entries", static_cast<int>(entries.size()));
        // Each entry goes on its own line, indented two columns past the caller's indent. An
        // offset of +25 is shown as pc 35 when the instruction is at pc 10, and as +25 in the aux
        // table.
        for (const JumpEntry& e : entries) {
            Tcl_AppendPrintfToObj(out, "\n%s  ", indent);
            AppendQuoted(out, e.key.data(), static_cast<int>(e.key.size()), kInstructionQuote);
            if (pc >= 0) {
                Tcl_AppendPrintfToObj(out, " -> pc %d", pc + e.offset);
            } else {
                Tcl_AppendPrintfToObj(out, " -> %+d", e.offset);
            }
        }
    } else if (aux->type == tcl::running.dictUpdateAuxType) {
        const auto* info = static_cast<const DictUpdateInfo*>(aux->clientData);
        Tcl_AppendToObj(out, " variables", -1);
        for (int i = 0; i < info->length; ++i) {
            Tcl_AppendToObj(out, " ", 1);
            AppendLocalRef(out, proc, info->varIndices[i]);
        }
    }
}

// --- Instructions ------------------------------------------------------------

// Appends one operand, decoded, and collects what it refers to into comment.
void AppendOperand(const Listing& l, const ListedUnit& entry, const std::vector<NestedRef>& nested,
                   const tcl::Instruction& in, int64_t operand, InstOperandType type,
                   std::string* comment, int* auxIndex) {
    Tcl_Obj* out = l.out;
    const ByteCode* unit = entry.unit;
    int pc = in.offset;
    unsigned opcode = in.opcode;
    // The note gathers this operand's remark before it is added to the instruction's comment. Its
    // reference is released at the end of the function, so each case must break and not return.
    Tcl_Obj* note = Tcl_NewObj();
    Tcl_IncrRefCount(note);
    int value = 0;
    switch (type) {
    case OPERAND_INT1:
        Tcl_AppendPrintfToObj(out, " %d", static_cast<int>(operand));
        break;
    case OPERAND_INT4:
        Tcl_AppendPrintfToObj(out, " %d", static_cast<int>(operand));
        break;
    case OPERAND_UINT1:
        Tcl_AppendPrintfToObj(out, " %u", static_cast<unsigned>(operand));
        break;
    case OPERAND_UINT4:
        Tcl_AppendPrintfToObj(out, " %u", static_cast<unsigned>(operand));
        break;
    case OPERAND_OFFSET1:
    case OPERAND_OFFSET4:
        value = static_cast<int>(operand);
        Tcl_AppendPrintfToObj(out, " %+d", value);
        // Jump distances count from the first byte of the instruction, not from the one after it:
        // +7 at pc 14 leads to pc 21. For a start-command instruction the target is where the next
        // command begins.
        Tcl_AppendPrintfToObj(note, opcode == INST_START_CMD ? "next command at pc %d" : "pc %d",
                              pc + value);
        break;
    case OPERAND_LIT1:
    case OPERAND_LIT4:
        value = static_cast<int>(operand);
        Tcl_AppendPrintfToObj(out, " %d", value);
        // The index is checked first, because both the nested-unit branch and the quoting branch
        // read the literal array with it.
        if (value < 0 || value >= unit->numLitObjects) {
            Tcl_AppendToObj(note, "literal out of range", -1);
        } else if (int n = NestedUnitNumber(nested, value); n >= 0) {
            bool proc = KindOf(unit->objArrayPtr[value]) == LiteralKind::kProcBody;
            Tcl_AppendPrintfToObj(note, "%s, unit %d", proc ? "procedure body" : "script", n);
        } else {
            AppendObjQuoted(note, unit->objArrayPtr[value], kInstructionQuote);
        }
        break;
    case OPERAND_AUX4:
        value = static_cast<int>(operand);
        Tcl_AppendPrintfToObj(out, " %d", value);
        if (const AuxData* aux = AuxAt(unit, value)) {
            // Only the type name fits in the comment. The index is handed back so AppendCode can
            // print the item in full under the line; it stays -1 when the operand is out of range.
            Tcl_AppendToObj(note, AuxTypeName(aux), -1);
            *auxIndex = value;
        } else {
            Tcl_AppendToObj(note, "aux item out of range", -1);
        }
        break;
    case OPERAND_IDX4:
        value = static_cast<int>(operand);
        // Indexes relative to the end are encoded downwards from -2: -2 is "end" and -5 is
        // "end-3", since -2 - (-5) = 3. Values from -1 up are printed as they are.
        if (value >= -1) {
            Tcl_AppendPrintfToObj(out, " %d", value);
        } else if (value == -2) {
            Tcl_AppendToObj(out, " end", -1);
        } else {
            Tcl_AppendPrintfToObj(out, " end-%d", -2 - value);
        }
        break;
    case OPERAND_LVT1:
    case OPERAND_LVT4:
        value = static_cast<int>(operand);
        Tcl_AppendPrintfToObj(out, " %%v%d", value);
        AppendLocalNote(note, entry.proc, value);
        break;
    case OPERAND_SCLS1:
        value = static_cast<int>(operand);
        if (value < kNumStringClasses) {
            Tcl_AppendPrintfToObj(out, " %s", kStringClasses[value]);
        } else {
            Tcl_AppendPrintfToObj(out, " class%d", value);
        }
        break;
    case OPERAND_NONE:
    default:
        break;
    }
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(note, &length);
    if (length > 0) {
        // An instruction can have several operands with something to say, so their notes are
        // joined with commas in operand order. An empty note adds nothing, not even a separator.
        if (!comment->empty()) *comment += ", ";
        comment->append(text, static_cast<size_t>(length));
    }
    Tcl_DecrRefCount(note);
}

// Pads the current line of out to the given column.
void PadTo(Tcl_Obj* out, int lineStart, int column) {
    Tcl_Size length;
    Tcl_GetStringFromObj(out, &length);
    // lineStart is the length of out when the line began, so the difference is what the line uses
    // so far, in bytes. A line that uses 26 gets 14 spaces to reach column 40.
    int used = length - lineStart;
    if (used < column) {
        std::string pad(static_cast<size_t>(column - used), ' ');
        Append(out, pad);
    } else {
        // A line already at or past the column still gets one space, so the comment never runs
        // into the operands.
        Tcl_AppendToObj(out, " ", 1);
    }
}

void AppendCode(const Listing& l, const ListedUnit& entry, const std::vector<NestedRef>& nested) {
    const ByteCode* unit = entry.unit;
    Tcl_Obj* out = l.out;
    Tcl_AppendToObj(out, "  code:\n", -1);
    tcl::Instruction in;
    for (int pc = 0; pc < unit->numCodeBytes; pc += in.length) {
        Tcl_Size lineStart;
        // The length is read before anything of this line is written, because PadTo later measures
        // the line from this point.
        Tcl_GetStringFromObj(out, &lineStart);
        tcl::Decoded decoded = tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in);
        // An undecodable instruction has no length to step over, so the code section ends with
        // this line. ListUnit still goes on to print the unit's other sections.
        if (decoded != tcl::Decoded::kOk) {
            Tcl_AppendPrintfToObj(
                out, "    %5d  %s %u\n", pc,
                decoded == tcl::Decoded::kTruncated ? "(truncated)" : "(unknown opcode)",
                static_cast<unsigned>(in.opcode));
            return;
        }
        Tcl_AppendPrintfToObj(out, "    %5d  %s", pc, in.desc->name);
        std::string comment;
        int auxIndex = -1;
        for (int i = 0; i < in.desc->numOperands; ++i) {
            AppendOperand(l, entry, nested, in, in.operands[i], in.desc->opTypes[i], &comment,
                          &auxIndex);
        }
        if (!comment.empty()) {
            PadTo(out, lineStart, 40);
            Tcl_AppendToObj(out, "# ", 2);
            Append(out, comment);
        }
        Tcl_AppendToObj(out, "\n", 1);
        // The body is written after the line has ended because a jump table can span many lines.
        // Passing pc here makes its targets absolute, unlike in the aux section.
        if (auxIndex >= 0) {
            Tcl_AppendToObj(out, "             [", -1);
            AppendAuxBody(out, AuxAt(unit, auxIndex), entry.proc, pc, "             ");
            Tcl_AppendToObj(out, "]\n", -1);
        }
    }
}

// --- The other sections ------------------------------------------------------

void AppendCommands(Tcl_Obj* out, const ByteCode* unit) {
    Tcl_AppendPrintfToObj(out, "  commands: %" TCL_SIZE_MODIFIER "d\n", unit->numCommands);
    const unsigned char* delta = unit->codeDeltaStart;
    const unsigned char* length = unit->codeLengthStart;
    // The location tables lie one after another, so the start of the length table is the end of
    // the code deltas, and the start of the source deltas is the end of the lengths. These bounds
    // go with the two cursors to DecodeLocation.
    const unsigned char* deltaEnd = unit->codeLengthStart;
    const unsigned char* lengthEnd = unit->srcDeltaStart;
    int offset = 0;
    for (int i = 0; i < unit->numCommands; ++i) {
        int64_t d, n;
        // Both tables are read in step, one value from each per command. If either cannot supply a
        // value, the list ends early, even though the heading has already given the full count.
        if (!tcl::DecodeLocation(&delta, deltaEnd, &d) ||
            !tcl::DecodeLocation(&length, lengthEnd, &n)) {
            break;
        }
        // Starts are stored as differences from the previous command, so they are summed: deltas
        // 0, 9 and 4 give starts 0, 9 and 13. The end shown is inclusive, so a start of 9 with
        // length 4 prints as pc 9-12.
        offset += static_cast<int>(d);
        Tcl_AppendPrintfToObj(out, "    %5d  pc %d-%d\n", i + 1, offset,
                              offset + static_cast<int>(n) - 1);
    }
}

void AppendLiterals(const Listing& l, const ByteCode* unit, const std::vector<NestedRef>& nested) {
    Tcl_Obj* out = l.out;
    Tcl_AppendPrintfToObj(out, "  literals: %" TCL_SIZE_MODIFIER "d\n", unit->numLitObjects);
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* obj = unit->objArrayPtr[i];
        Tcl_AppendPrintfToObj(out, "    %5d  ", i);
        int n = NestedUnitNumber(nested, i);
        // Nested units are listed by number only, since their contents get a section of their own.
        // The numbers are those from QueueNested, so they agree with the notes in the code
        // section.
        if (n >= 0) {
            bool proc = KindOf(obj) == LiteralKind::kProcBody;
            Tcl_AppendPrintfToObj(out, "%s, unit %d\n", proc ? "procedure body" : "script", n);
            continue;
        }
        // The internal type is shown because the quoted text cannot tell an integer literal from a
        // string with the same digits. Other types get no label.
        if (obj->typePtr == tcl::running.intType) {
            Tcl_AppendToObj(out, "int ", -1);
        } else if (obj->typePtr == tcl::running.doubleType) {
            Tcl_AppendToObj(out, "double ", -1);
        }
        AppendObjQuoted(out, obj, kTableQuote);
        Tcl_Size length;
        Tcl_GetStringFromObj(obj, &length);
        // This threshold is in bytes while the quote is limited in characters, so 40 two-byte
        // characters are quoted whole and still followed by (80 bytes).
        if (length > kTableQuote)
            Tcl_AppendPrintfToObj(out, " (%" TCL_SIZE_MODIFIER "d bytes)", length);
        Tcl_AppendToObj(out, "\n", 1);
    }
}

void AppendRanges(Tcl_Obj* out, const ByteCode* unit) {
    Tcl_AppendPrintfToObj(out, "  exception ranges: %" TCL_SIZE_MODIFIER "d\n",
                          unit->numExceptRanges);
    for (int i = 0; i < unit->numExceptRanges; ++i) {
        const ExceptionRange& r = unit->exceptArrayPtr[i];
        // The range is shown with both ends included: an offset of 5 with 10 code bytes prints as
        // 5-14.
        int last = r.codeOffset + r.numCodeBytes - 1;
        if (r.type == LOOP_EXCEPTION_RANGE) {
            Tcl_AppendPrintfToObj(out,
                                  "    %5d  loop, level %" TCL_SIZE_MODIFIER
                                  "d, pc %" TCL_SIZE_MODIFIER "d-%d, break pc %" TCL_SIZE_MODIFIER
                                  "d",
                                  i, r.nestingLevel, r.codeOffset, last, r.breakOffset);
            // A negative offset means the loop range has no continue target, so it is put in words
            // and not printed as an address.
            if (r.continueOffset >= 0) {
                Tcl_AppendPrintfToObj(out, ", continue pc %" TCL_SIZE_MODIFIER "d",
                                      r.continueOffset);
            } else {
                Tcl_AppendToObj(out, ", no continue", -1);
            }
        } else {
            Tcl_AppendPrintfToObj(out,
                                  "    %5d  catch, level %" TCL_SIZE_MODIFIER
                                  "d, pc %" TCL_SIZE_MODIFIER "d-%d, catch pc %" TCL_SIZE_MODIFIER
                                  "d",
                                  i, r.nestingLevel, r.codeOffset, last, r.catchOffset);
        }
        Tcl_AppendToObj(out, "\n", 1);
    }
}

void AppendAuxItems(Tcl_Obj* out, const ListedUnit& entry) {
    const ByteCode* unit = entry.unit;
    Tcl_AppendPrintfToObj(out, "  aux data: %" TCL_SIZE_MODIFIER "d\n", unit->numAuxDataItems);
    for (int i = 0; i < unit->numAuxDataItems; ++i) {
        Tcl_AppendPrintfToObj(out, "    %5d  ", i);
        // A pc of -1 tells AppendAuxBody that no instruction is involved, so jump targets stay
        // relative. The same item can appear under an instruction with absolute targets.
        AppendAuxBody(out, &unit->auxDataArrayPtr[i], entry.proc, -1, "           ");
        Tcl_AppendToObj(out, "\n", 1);
    }
}

void AppendLocals(Tcl_Obj* out, const Proc* proc) {
    Tcl_AppendPrintfToObj(
        out, "  arguments %" TCL_SIZE_MODIFIER "d, compiled locals %" TCL_SIZE_MODIFIER "d\n",
        proc->numArgs, proc->numCompiledLocals);
    // The slot number is not stored with the local; it is the position in the list. Counting along
    // here gives the same %v numbers that LocalAt resolves for operands.
    int i = 0;
    for (const CompiledLocal* local = proc->firstLocalPtr; local; local = local->nextPtr, ++i) {
        Tcl_AppendPrintfToObj(out, "    %%v%-4d ", i);
        if (local->flags & VAR_TEMPORARY) {
            Tcl_AppendToObj(out, "(temp)", -1);
        } else {
            AppendQuoted(out, local->name, local->nameLength, kInstructionQuote);
        }
        if (local->flags & VAR_ARGUMENT) {
            // Tcl gives the name "args" its collecting meaning only in the last position, so both
            // position and name are tested. An earlier argument called args is listed as an
            // ordinary one.
            bool isArgs = i == proc->numArgs - 1 && std::strcmp(local->name, "args") == 0;
            Tcl_AppendToObj(out, isArgs ? "  argument (args)" : "  argument", -1);
        }
        if (local->defValuePtr) {
            Tcl_AppendToObj(out, ", default ", -1);
            AppendObjQuoted(out, local->defValuePtr, kInstructionQuote);
        }
        // The flags already expressed in words are masked out, and anything left is printed in hex
        // so that no set bit goes unseen. For a plain argument nothing is left and nothing is
        // printed.
        int other = local->flags & ~(VAR_ARGUMENT | VAR_TEMPORARY | VAR_IS_ARGS);
        if (other) Tcl_AppendPrintfToObj(out, ", flags 0x%x", other);
        Tcl_AppendToObj(out, "\n", 1);
    }
}

void ListUnit(Listing* l, int number) {
    // This must come first: it assigns the unit numbers that the code and literal sections refer
    // to. It also grows the vector, so the entry is copied only afterwards.
    std::vector<NestedRef> nested = QueueNested(l, number);
    const ListedUnit entry = l->units[static_cast<size_t>(number)];
    const ByteCode* unit = entry.unit;
    Tcl_Obj* out = l->out;
    Tcl_AppendPrintfToObj(out, "\nunit %d: ", number);
    Append(out, entry.title);
    Tcl_AppendPrintfToObj(out,
                          "\n  %" TCL_SIZE_MODIFIER "d commands, %" TCL_SIZE_MODIFIER
                          "d code bytes, %" TCL_SIZE_MODIFIER "d literals, %" TCL_SIZE_MODIFIER
                          "d exception ranges, "
                          "%" TCL_SIZE_MODIFIER "d aux items, stack depth %" TCL_SIZE_MODIFIER
                          "d, exception depth %" TCL_SIZE_MODIFIER "d\n",
                          unit->numCommands, unit->numCodeBytes, unit->numLitObjects,
                          unit->numExceptRanges, unit->numAuxDataItems, unit->maxStackDepth,
                          unit->maxExceptDepth);
    // The top level and nested scripts have no procedure record, so the section on arguments and
    // locals appears only for procedure bodies.
    if (entry.proc) AppendLocals(out, entry.proc);
    AppendCode(*l, entry, nested);
    AppendCommands(out, unit);
    AppendLiterals(*l, unit, nested);
    AppendRanges(out, unit);
    AppendAuxItems(out, entry);
}

// --- Reading the image -----------------------------------------------------

// The start of the signature line: the text itself when it begins (after
// white space) with the signature, else the first line that does, as in a
// compiled file.
const char* FindSignature(const char* text, const char* end) {
    const size_t n = std::strlen(kSignatureMagic);
    const char* line = text;
    while (line < end) {
        const char* p = line;
        while (p < end && IsTokenSpace(static_cast<unsigned char>(*p))) ++p;
        // The remaining length is compared before memcmp so that a short tail is never read past
        // end. The returned pointer is past the white space, at the signature itself.
        if (static_cast<size_t>(end - p) >= n && std::memcmp(p, kSignatureMagic, n) == 0) return p;
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
        // The last line may have no newline, and the search then ends with null. That is not yet
        // an error, since ReadListedImage handles it.
        if (!newline) break;
        line = newline + 1;
    }
    return nullptr;
}

// Builds the top-level unit of the image in a compiled file (or of the
// image itself) exactly as bceval does, wrapped in a bytecode object
// holding one reference; null with a message otherwise.
Tcl_Obj* ReadListedImage(Tcl_Interp* interp, const char* text, int length, SignatureInfo* sig) {
    const char* end = text + length;
    const char* start = FindSignature(text, end);
    // When no line carries the signature, the whole text goes to the reader, which then refuses it
    // in its own words instead of having a second error path here.
    if (!start) start = text;
    // An old result left in the interpreter would look like a message from the reader, so it is
    // cleared before the call; the emptiness test below relies on this.
    Tcl_ResetResult(interp);
    Tcl_Obj* top = ReadImage(interp, start, static_cast<int>(end - start), sig);
    // An image of nothing but white space is refused without a message.
    if (!top && !*Tcl_GetStringResult(interp)) {
        Tcl_AppendResult(interp, "bad image signature in bytecode", nullptr);
    }
    return top;
}

// Appends the listing of the image in text[0, length) to out. Returns
// TCL_OK, or TCL_ERROR with the reader's message in the interpreter result.
int ListImage(Tcl_Interp* interp, const char* text, int length, Tcl_Obj* out) {
    // This comes before anything is listed because the aux and literal sections recognise types by
    // comparing pointers with those in tcl::running.
    tcl::LookUpRunning();
    SignatureInfo sig{};
    Tcl_Obj* top = ReadListedImage(interp, text, length, &sig);
    if (!top) return TCL_ERROR;

    Listing l{};
    l.out = out;
    // Unit 0 has no procedure and no namespace. Everything else is reached from its literals, so
    // this one entry is enough to start the loop below.
    l.units.push_back(ListedUnit{tcl::GetBytecodeRep(top), nullptr, "top level", ""});

    Tcl_AppendPrintfToObj(out, "image: format %d, made for Tcl %d.%d\n", sig.formatVersion,
                          sig.tclMajor, sig.tclMinor);
    // The size is read again on each pass because ListUnit appends the nested units it finds. They
    // are listed breadth first: if unit 0 holds units 1 and 2, those found in unit 1 start at 3.
    // The loop ends once no unit adds more.
    for (size_t i = 0; i < l.units.size(); ++i) ListUnit(&l, static_cast<int>(i));
    // The queued units point into this object's records, so the reference can be dropped only
    // after the last one is printed.
    Tcl_DecrRefCount(top);
    return TCL_OK;
}

// [pendrax::compiler::listing image]: returns the listing of the image.
int ListingObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "image");
        return TCL_ERROR;
    }
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(objv[1], &length);
    Tcl_Obj* out = Tcl_NewObj();
    // The reference held here keeps the buffer alive while it is filled. On success the
    // interpreter result takes its own reference; on failure the release below frees the buffer
    // and the reader's message stays as the result.
    Tcl_IncrRefCount(out);
    int status = ListImage(interp, text, length, out);
    if (status == TCL_OK) Tcl_SetObjResult(interp, out);
    Tcl_DecrRefCount(out);
    return status;
}

}  // namespace

int ListingInit(Tcl_Interp* interp) {
    // Tcl returns a null token when the command cannot be created, and that is turned into
    // TCL_ERROR for the caller.
    return Tcl_CreateObjCommand(interp, "::pendrax::compiler::listing", ListingObjCmd, nullptr,
                                nullptr)
               ? TCL_OK
               : TCL_ERROR;
}

}  // namespace pendrax
