// The ByteCode the reader rebuilds from an image equals the one Tcl
// compiled, field by field and byte by byte: instructions, command
// locations, literal strings, exception ranges, aux data contents and, for
// procedure bodies, the compiled locals. Left out is what an image never
// carries: the source and its locations, the flags and epochs a unit gets
// where it is loaded, and the fields Tcl leaves uninitialised.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "reader/reader.h"
#include "support/bodies.h"
#include "support/interp.h"
#include "support/tcllib.h"
#include "tcl/instructions.h"
#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Str(Tcl_Obj* obj) {
    Tcl_Size length;
    const char* bytes = Tcl_GetStringFromObj(obj, &length);
    return std::string(bytes, static_cast<size_t>(length));
}

// What a comparison went through, to show the corpus exercises it.
struct Coverage {
    int units = 0;
    int procs = 0;
    int numbers = 0;  // literals rebuilt as int or double
    std::set<std::string> auxTypes;
};

class RoundTrip {
  public:
    RoundTrip(const NestedBodyTable* nested, Coverage* coverage)
        : nested_(nested), coverage_(coverage) {}

    void Units(const ByteCode* orig, const ByteCode* read, const std::string& where) {
        SCOPED_TRACE(where);
        coverage_->units++;
        EXPECT_EQ(read->numCommands, orig->numCommands);
        EXPECT_EQ(read->numCodeBytes, orig->numCodeBytes);
        EXPECT_EQ(read->numLitObjects, orig->numLitObjects);
        EXPECT_EQ(read->numExceptRanges, orig->numExceptRanges);
        EXPECT_EQ(read->numAuxDataItems, orig->numAuxDataItems);
        EXPECT_EQ(read->maxExceptDepth, orig->maxExceptDepth);
        EXPECT_EQ(read->maxStackDepth, orig->maxStackDepth);
        if (read->numCodeBytes != orig->numCodeBytes ||
            read->numLitObjects != orig->numLitObjects ||
            read->numExceptRanges != orig->numExceptRanges ||
            read->numAuxDataItems != orig->numAuxDataItems) {
            return;
        }
        EXPECT_EQ(0, std::memcmp(read->codeStart, orig->codeStart, orig->numCodeBytes));
        Section(orig->codeDeltaStart, orig->codeLengthStart, read->codeDeltaStart,
                read->codeLengthStart, "code deltas");
        Section(orig->codeLengthStart, orig->srcDeltaStart, read->codeLengthStart,
                read->srcDeltaStart, "code lengths");
        for (int i = 0; i < orig->numExceptRanges; ++i) {
            Range(&orig->exceptArrayPtr[i], &read->exceptArrayPtr[i]);
        }
        for (int i = 0; i < orig->numAuxDataItems; ++i) {
            Aux(&orig->auxDataArrayPtr[i], &read->auxDataArrayPtr[i]);
        }
        std::string pushed;
        ASSERT_EQ(MarkPushedLiterals(nullptr, orig, &pushed), 0);
        for (int i = 0; i < orig->numLitObjects; ++i) {
            Literal(orig->objArrayPtr[i], read->objArrayPtr[i], pushed[static_cast<size_t>(i)] != 0,
                    where + " literal " + std::to_string(i));
        }
    }

    void Procs(const Proc* orig, const Proc* read, const std::string& where) {
        SCOPED_TRACE(where);
        coverage_->procs++;
        EXPECT_EQ(read->numArgs, orig->numArgs);
        EXPECT_EQ(read->numCompiledLocals, orig->numCompiledLocals);
        const CompiledLocal* a = orig->firstLocalPtr;
        const CompiledLocal* b = read->firstLocalPtr;
        for (; a && b; a = a->nextPtr, b = b->nextPtr) {
            EXPECT_EQ(std::string(b->name, b->nameLength), std::string(a->name, a->nameLength));
            EXPECT_EQ(b->frameIndex, a->frameIndex);
            // Tcl sets VAR_IS_ARGS again when it defines the procedure.
            EXPECT_EQ(b->flags, a->flags & ~VAR_IS_ARGS) << a->name;
            EXPECT_EQ(b->defValuePtr != nullptr, a->defValuePtr != nullptr) << a->name;
            if (a->defValuePtr && b->defValuePtr) {
                EXPECT_EQ(Str(b->defValuePtr), Str(a->defValuePtr));
            }
            EXPECT_EQ(b->resolveInfo, nullptr);
        }
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
        ASSERT_NE(read->bodyPtr, nullptr);
        Units(tcl::GetBytecodeRep(orig->bodyPtr), tcl::GetBytecodeRep(read->bodyPtr),
              where + " body");
    }

  private:
    void Section(const unsigned char* a, const unsigned char* aEnd, const unsigned char* b,
                 const unsigned char* bEnd, const char* what) {
        ASSERT_EQ(bEnd - b, aEnd - a) << what;
        EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(aEnd - a))) << what;
    }

    void Range(const ExceptionRange* a, const ExceptionRange* b) {
        EXPECT_EQ(b->type, a->type);
        EXPECT_EQ(b->nestingLevel, a->nestingLevel);
        EXPECT_EQ(b->codeOffset, a->codeOffset);
        EXPECT_EQ(b->numCodeBytes, a->numCodeBytes);
        EXPECT_EQ(b->breakOffset, a->breakOffset);
        EXPECT_EQ(b->continueOffset, a->continueOffset);
        EXPECT_EQ(b->catchOffset, a->catchOffset);
    }

    static void ForeachLists(const ForeachInfo* a, const ForeachInfo* b) {
        ASSERT_EQ(b->numLists, a->numLists);
        EXPECT_EQ(b->loopCtTemp, a->loopCtTemp);
        for (int i = 0; i < a->numLists; ++i) {
            ASSERT_EQ(b->varLists[i]->numVars, a->varLists[i]->numVars);
            for (int k = 0; k < a->varLists[i]->numVars; ++k) {
                EXPECT_EQ(b->varLists[i]->varIndexes[k], a->varLists[i]->varIndexes[k]);
            }
        }
    }

    static std::map<std::string, long> JumpEntries(const JumptableInfo* table) {
        std::map<std::string, long> entries;
        Tcl_HashSearch search;
        auto* hash = const_cast<Tcl_HashTable*>(&table->hashTable);
        for (Tcl_HashEntry* e = Tcl_FirstHashEntry(hash, &search); e;
             e = Tcl_NextHashEntry(&search)) {
            entries[static_cast<const char*>(Tcl_GetHashKey(hash, e))] =
                static_cast<long>(PTR2INT(Tcl_GetHashValue(e)));
        }
        return entries;
    }

    void Aux(const AuxData* a, const AuxData* b) {
        ASSERT_EQ(b->type, a->type);
        std::string type = a->type->name;
        coverage_->auxTypes.insert(type);
        if (type == "NewForeachInfo" || type == "ForeachInfo") {
            auto* fa = static_cast<const ForeachInfo*>(a->clientData);
            auto* fb = static_cast<const ForeachInfo*>(b->clientData);
            // Tcl 8.6 leaves firstValueTemp of "NewForeachInfo" unset.
            if (type == "ForeachInfo") {
                EXPECT_EQ(fb->firstValueTemp, fa->firstValueTemp);
            }
            ForeachLists(fa, fb);
        } else if (type == "JumptableInfo") {
            EXPECT_EQ(JumpEntries(static_cast<const JumptableInfo*>(b->clientData)),
                      JumpEntries(static_cast<const JumptableInfo*>(a->clientData)));
        } else if (type == "DictUpdateInfo") {
            auto* da = static_cast<const DictUpdateInfo*>(a->clientData);
            auto* db = static_cast<const DictUpdateInfo*>(b->clientData);
            ASSERT_EQ(db->length, da->length);
            for (int i = 0; i < da->length; ++i) {
                EXPECT_EQ(db->varIndices[i], da->varIndices[i]);
            }
        } else {
            ADD_FAILURE() << "aux data type " << type;
        }
    }

    void Literal(Tcl_Obj* a, Tcl_Obj* b, bool pushed, const std::string& where) {
        auto it = pushed ? nested_->find(a) : nested_->end();
        if (it == nested_->end()) {
            EXPECT_EQ(Str(b), Str(a)) << where;
            if (b->typePtr == tcl::running.intType || b->typePtr == tcl::running.doubleType) {
                EXPECT_EQ(b->typePtr, a->typePtr) << where;
                coverage_->numbers++;
            }
            return;
        }
        if (it->second.kind == NestedBody::kScript) {
            ByteCode* unit = ScriptLiteralUnit(b);
            ASSERT_NE(unit, nullptr) << where;
            Units(tcl::GetBytecodeRep(it->second.script), unit, where + " (script)");
        } else {
            Proc* proc = ProcLiteralRecord(b);
            ASSERT_NE(proc, nullptr) << where;
            Procs(it->second.proc, proc, where + " (proc)");
        }
    }

    const NestedBodyTable* nested_;
    Coverage* coverage_;
};

// Compiles a script, reads its image back and compares.
class CompiledScript {
  public:
    explicit CompiledScript(Tcl_Interp* interp) : interp_(interp), session_(NewCompileSession()) {}
    ~CompiledScript() {
        CloseUnitReader(&reader_);
        if (session_) DeleteCompileSession(session_);
    }

    // Empty on success, else the message.
    std::string Compile(const std::string& script) {
        if (!session_) return "no compile session";
        if (CompileSessionScript(interp_, session_, script.data(), static_cast<int>(script.size()),
                                 "script", &unit_) != TCL_OK ||
            WriteSessionImage(interp_, session_, unit_, &image_, &warnings_) != TCL_OK) {
            return Tcl_GetStringResult(interp_);
        }
        const char* text = image_.data();
        const char* end = text + image_.size();
        const char* body = static_cast<const char*>(std::memchr(text, '\n', image_.size()));
        if (!body) return "no signature line";
        OpenUnitReader(&reader_, body + 1, end);
        reader_.signature = SignatureInfo{
            FormatVersionFor(tcl::running.major), 0, 1, 6, tcl::running.major, tcl::running.minor};
        if (ReadUnit(interp_, &reader_) != 0 ||
            CheckUnit(interp_, &reader_, reader_.unit, nullptr) != 0) {
            return Tcl_GetStringResult(interp_);
        }
        return std::string();
    }

    // Loads the image as a compiled file's header does, lazily and with the
    // body index the compiler makes for it, then reads every body as its
    // first call would; rebuilt() is then that load's top-level unit.
    // Empty on success, else the message.
    std::string LoadIndexed(int* entries) {
        ObjRef text(Tcl_NewStringObj(image_.data(), static_cast<int>(image_.size())));
        BodyIndex index;
        if (WalkBodyIndex(interp_, text.get(), &index) != 0) return Tcl_GetStringResult(interp_);
        *entries = index.count;
        // The text the load reads is another copy, as a file's tail is.
        ObjRef copy(Tcl_NewStringObj(image_.data(), static_cast<int>(image_.size())));
        Tcl_Obj* script = ReadImage(interp_, Tcl_GetString(copy.get()),
                                    static_cast<int>(image_.size()), nullptr, copy.get(), &index);
        int taken = index.next;
        ReleaseBodyIndex(&index);
        if (!script) return Tcl_GetStringResult(interp_);
        loaded_.reset(script);
        Tcl_DecrRefCount(script);
        if (taken != *entries) return "the load took " + std::to_string(taken) + " entries";
        CloseUnitReader(&reader_);
        reader_.unit = tcl::GetBytecodeRep(script);
        reader_.unit->refCount++;
        if (test::DecodeLazyBodies(interp_, reader_.unit) != 0) return Tcl_GetStringResult(interp_);
        return std::string();
    }

    ByteCode* original() const { return unit_; }
    ByteCode* rebuilt() const { return reader_.unit; }
    CompileSession* session() const { return session_; }
    const NestedBodyTable& nested() const { return session_->nested; }
    const std::string& image() const { return image_; }
    const std::vector<CompileWarning>& warnings() const { return warnings_; }

  private:
    Tcl_Interp* interp_;
    CompileSession* session_;
    ByteCode* unit_ = nullptr;
    std::string image_;
    std::vector<CompileWarning> warnings_;
    UnitReader reader_{};
    ObjRef loaded_;
};

class RoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override { interp = test::NewInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    Tcl_Interp* interp = nullptr;
};

// The aux data types each corpus file must exercise.
struct CorpusCase {
    const char* file;
    std::vector<std::string> auxTypes;
    bool numbers;  // has literals Tcl holds as int or double
};

const CorpusCase kCorpus[] = {
    {"control.tcl", {"JumptableInfo", "NewForeachInfo"}, true},
    {"coroutines.tcl", {}, false},
    {"dicts.tcl", {"DictUpdateInfo"}, false},
    {"errors.tcl", {"JumptableInfo", "NewForeachInfo"}, false},
    {"namespaces.tcl", {}, false},
    {"oo.tcl", {}, false},
    {"procs.tcl", {"NewForeachInfo"}, false},
    {"strings.tcl", {}, true},
    {"toplevel.tcl", {}, false},
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class CorpusTest : public RoundTripTest, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(CorpusTest, RebuiltUnitsEqualTclsOwn) {
    const CorpusCase& c = GetParam();
    std::string script = ReadFile(std::string(PENDRAX_CORPUS_DIR) + "/" + c.file);
    ASSERT_FALSE(script.empty()) << c.file;
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    Coverage coverage;
    RoundTrip(&compiled.nested(), &coverage).Units(compiled.original(), compiled.rebuilt(), c.file);
    EXPECT_GT(coverage.procs, 0);
    if (c.numbers) {
        EXPECT_GT(coverage.numbers, 0);
    }
    for (const std::string& type : c.auxTypes) {
        EXPECT_EQ(coverage.auxTypes.count(type), 1u) << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// The load of a compiled file jumps over the bodies with the body index
// and reads them at their first calls: every entry is taken, and every
// body read through it equals the one Tcl compiled.
TEST_P(CorpusTest, IndexedLoadRebuildsTclsOwn) {
    const CorpusCase& c = GetParam();
    std::string script = ReadFile(std::string(PENDRAX_CORPUS_DIR) + "/" + c.file);
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    int entries = 0;
    ASSERT_EQ(compiled.LoadIndexed(&entries), "");
    EXPECT_GT(entries, 0);
    Coverage coverage;
    RoundTrip(&compiled.nested(), &coverage).Units(compiled.original(), compiled.rebuilt(), c.file);
    EXPECT_GT(coverage.procs, 0);
}

// The same comparison over every Tcl file of Debian's tcllib, when it is
// installed: real code nobody here wrote.
std::vector<std::string> TcllibFiles() {
    std::vector<std::string> files;
    Tcl_Interp* interp = Tcl_CreateInterp();
    const char* script =
        "proc walk {dir} {"
        "  set r {};"
        "  foreach p [lsort [glob -nocomplain -directory $dir *]] {"
        "    if {[file isdirectory $p]} { lappend r {*}[walk $p] }"
        "    elseif {[file extension $p] eq \".tcl\"} { lappend r $p }"
        "  };"
        "  return $r"
        "};"
        "walk $tcllib";
    std::string dir = test::TcllibDir(interp);
    if (!dir.empty() && Tcl_SetVar(interp, "tcllib", dir.c_str(), 0) &&
        Tcl_Eval(interp, script) == TCL_OK) {
        Tcl_Size n;
        Tcl_Obj** items;
        if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n, &items) == TCL_OK) {
            for (int i = 0; i < n; ++i) files.push_back(Tcl_GetString(items[i]));
        }
    }
    Tcl_DeleteInterp(interp);
    return files;
}

TEST_F(RoundTripTest, TcllibUnitsRebuildEqual) {
    std::vector<std::string> files = TcllibFiles();
    if (files.empty()) GTEST_SKIP() << "tcllib is not installed";
    Coverage coverage, indexed;
    int entries = 0;
    for (const std::string& file : files) {
        // Files are read as bytes; tcllib's sources are ASCII or UTF-8.
        std::string script = ReadFile(file);
        CompiledScript compiled(interp);
        ASSERT_EQ(compiled.Compile(script), "") << file;
        RoundTrip(&compiled.nested(), &coverage)
            .Units(compiled.original(), compiled.rebuilt(), file);
        // And loaded as its compiled file is, through the body index.
        int fileEntries = 0;
        ASSERT_EQ(compiled.LoadIndexed(&fileEntries), "") << file;
        entries += fileEntries;
        RoundTrip(&compiled.nested(), &indexed)
            .Units(compiled.original(), compiled.rebuilt(), file + " (indexed)");
    }
    EXPECT_GT(coverage.procs, 5000);
    EXPECT_EQ(indexed.procs, coverage.procs);
    EXPECT_GT(entries, 5000);
    std::printf(
        "tcllib: %zu files, %d units, %d procedure bodies compared, %d through %d body "
        "index entries\n",
        files.size(), coverage.units, coverage.procs, indexed.procs, entries);
}

// Every text a literal of the rebuilt units holds, recursively.
void CollectTexts(ByteCode* unit, std::vector<std::string>* texts);

void CollectProcTexts(Proc* proc, std::vector<std::string>* texts) {
    for (CompiledLocal* l = proc->firstLocalPtr; l; l = l->nextPtr) {
        texts->push_back(std::string(l->name, l->nameLength));
        if (l->defValuePtr) texts->push_back(Str(l->defValuePtr));
    }
    CollectTexts(tcl::GetBytecodeRep(proc->bodyPtr), texts);
}

void CollectTexts(ByteCode* unit, std::vector<std::string>* texts) {
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* lit = unit->objArrayPtr[i];
        if (ByteCode* nested = ScriptLiteralUnit(lit)) {
            CollectTexts(nested, texts);
        } else if (Proc* proc = ProcLiteralRecord(lit)) {
            CollectProcTexts(proc, texts);
        } else {
            texts->push_back(Str(lit));
        }
    }
}

TEST_F(RoundTripTest, NoTextOfAPrecompiledBodyInTheImage) {
    const std::string script = R"(
        namespace eval ::secret {
            variable v "NamespaceBodyMarker"
            proc hidden {a {b "DefaultIsAValue"}} {
                # CommentInProcBody
                set x "ProcBodyMarker\n"
                proc inner {} { return InnerProcMarker }
                return [list $x $a $b]
            }
        }
        proc top {} {
            foreach i {1 2} { set y "LoopBodyMarker $i" }
            return $y
        }
        catch {set z "CatchBodyMarker"} msg
        ::secret::hidden 1
    )";
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    EXPECT_TRUE(compiled.warnings().empty());
    std::vector<std::string> texts;
    CollectTexts(compiled.rebuilt(), &texts);
    const char* markers[] = {"CommentInProcBody",
                             "ProcBodyMarker\n\"",
                             "set x",
                             "inner {}",
                             "InnerProcMarker }",
                             "set y",
                             "variable v",
                             "set z"};
    for (const std::string& text : texts) {
        for (const char* marker : markers) {
            EXPECT_EQ(text.find(marker), std::string::npos) << "literal \"" << text << "\"";
        }
    }
    EXPECT_EQ(compiled.image().find("Comment"), std::string::npos);
    // The values themselves are literals of their units, as from source.
    for (const char* value : {"NamespaceBodyMarker", "DefaultIsAValue", "ProcBodyMarker\n",
                              "InnerProcMarker", "CatchBodyMarker"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), value), texts.end()) << value;
    }
}

TEST_F(RoundTripTest, SharedLiteralStaysAPlainValueWhereUsedAsOne) {
    // The body text is also a plain value of the same unit: the value stays
    // text, the body is a nested unit of its own.
    const std::string script = R"(
        set text {return same}
        proc p {} {return same}
        puts $text
    )";
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    Coverage coverage;
    RoundTrip(&compiled.nested(), &coverage).Units(compiled.original(), compiled.rebuilt(), "top");
    EXPECT_EQ(coverage.procs, 1);
    std::vector<std::string> texts;
    for (int i = 0; i < compiled.rebuilt()->numLitObjects; ++i) {
        texts.push_back(Str(compiled.rebuilt()->objArrayPtr[i]));
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "return same"), texts.end());
}

// The invocations the compile procedures emit are the ones Tcl emits for
// the same commands without them, instruction for instruction, except that
// the body words are placeholders and [proc] is ::pendrax::bcproc. A command
// that a compile procedure compiled also gets the INST_START_CMD Tcl emits
// before every compiled command (but the first of a script), where Tcl's
// plain invocation has none.
struct EmissionCase {
    const char* script;
    std::vector<int> differing;  // literal indexes that differ from Tcl's
    int startCommands;           // INST_START_CMD beyond Tcl's
};

const EmissionCase kEmissions[] = {
    {"proc p {a {b 1}} {return $a}", {0, 3}, 0},
    {"namespace eval ns {set x 1}", {3}, 0},
    {"::tcl::namespace::eval ns {set x 1}", {2}, 0},
    {"catch {set x 1} msg", {1}, 0},
    {"catch {set x 1} msg opts", {1}, 0},
    {"foreach {a b} [list 1 2] c $v {puts $a}", {5}, 0},
    {"lmap x $l {string length $x}", {3}, 0},
    {"try {set x 1} on error {m} {puts $m} finally {puts done}", {1, 5, 7}, 0},
    {"try {set x 1} trap {A B} {m o} - on error m {puts $m}", {1, 9}, 0},
    {"dict for {k v} $d {puts $k}", {3}, 0},
    {"dict map {k v} [list a 1] {set v}", {3}, 0},
    {"dict update d a x b y {set x 1}", {6}, 0},
    {"dict with d a {set x 1}", {3}, 0},
    {"while {$i < 3} { proc q {x} {return $x}; incr i }", {0, 3}, 1},
    {"set r [catch {error x} m]", {2}, 1},
};

// The opcodes of a unit, INST_START_CMD left out.
std::vector<int> Opcodes(const ByteCode* unit) {
    std::vector<int> ops;
    tcl::Instruction in;
    for (int pc = 0; pc < unit->numCodeBytes; pc += in.length) {
        if (tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in) !=
            tcl::Decoded::kOk) {
            ADD_FAILURE() << "undecodable instruction at pc " << pc;
            break;
        }
        if (in.opcode != INST_START_CMD) ops.push_back(in.opcode);
    }
    return ops;
}

// Compiles a script with Tcl alone, in a fresh interpreter at global level,
// optionally with one command that Tcl does not compile in line.
class PlainCompile {
  public:
    explicit PlainCompile(const char* script, const char* notInLine = nullptr)
        : interp_(Tcl_CreateInterp()), script_(Tcl_NewStringObj(script, -1)) {
        Tcl_IncrRefCount(script_);
        if (notInLine) {
            auto* cmd = reinterpret_cast<Command*>(
                Tcl_FindCommand(interp_, notInLine, nullptr, TCL_GLOBAL_ONLY));
            if (cmd) cmd->compileProc = nullptr;
        }
        TclSetByteCodeFromAny(interp_, script_, nullptr, nullptr);
    }
    ~PlainCompile() {
        Tcl_DecrRefCount(script_);
        Tcl_DeleteInterp(interp_);
    }
    ByteCode* unit() const { return tcl::GetBytecodeRep(script_); }

  private:
    Tcl_Interp* interp_;
    Tcl_Obj* script_;
};

class EmissionTest : public RoundTripTest, public ::testing::WithParamInterface<EmissionCase> {};

void PrintTo(const EmissionCase& c, std::ostream* os) { *os << c.script; }

TEST_P(EmissionTest, InvocationIsTclsOwn) {
    const EmissionCase& c = GetParam();
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(c.script), "");
    PlainCompile plain(c.script);
    const ByteCode* ours = compiled.original();
    const ByteCode* tcls = plain.unit();
    int startCommandBytes =
        static_cast<const InstructionDesc*>(TclGetInstructionTable())[INST_START_CMD].numBytes;
    ASSERT_EQ(ours->numCodeBytes, tcls->numCodeBytes + c.startCommands * startCommandBytes);
    if (c.startCommands == 0) {
        EXPECT_EQ(0, std::memcmp(ours->codeStart, tcls->codeStart, tcls->numCodeBytes));
    } else {
        EXPECT_EQ(Opcodes(ours), Opcodes(tcls));
    }
    EXPECT_EQ(ours->maxStackDepth, tcls->maxStackDepth);
    EXPECT_EQ(ours->numCommands, tcls->numCommands);
    EXPECT_EQ(ours->numExceptRanges, tcls->numExceptRanges);
    ASSERT_EQ(ours->numLitObjects, tcls->numLitObjects);
    std::vector<int> differing;
    for (int i = 0; i < tcls->numLitObjects; ++i) {
        if (Str(ours->objArrayPtr[i]) != Str(tcls->objArrayPtr[i])) differing.push_back(i);
    }
    EXPECT_EQ(differing, c.differing);
    for (int i : differing) {
        bool isPlaceholder = compiled.nested().count(ours->objArrayPtr[i]) != 0;
        bool isBcproc = Str(ours->objArrayPtr[i]) == "::pendrax::bcproc";
        EXPECT_TRUE(isPlaceholder || isBcproc) << "literal " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Emissions, EmissionTest, ::testing::ValuesIn(kEmissions));

TEST_F(RoundTripTest, OrphanPlaceholdersOfRolledBackCompilesAreNotUnits) {
    // [if] compiles its bodies in line, then gives up at the word after the
    // else body: the procedure compiled in the attempt is an orphan, and the
    // procedure is text inside the body Tcl pushes instead.
    const std::string script = R"(
        set other {puts other}
        if {$argc} { proc orphan {} { return never } } else { puts b } extra
    )";
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    Coverage coverage;
    RoundTrip(&compiled.nested(), &coverage).Units(compiled.original(), compiled.rebuilt(), "top");
    EXPECT_EQ(coverage.procs, 0);
    ASSERT_EQ(compiled.warnings().size(), 1u);
    EXPECT_EQ(compiled.warnings()[0].line, 3);
    EXPECT_NE(compiled.warnings()[0].message.find("proc orphan left as text"), std::string::npos);
}

// The writer on its own, without the compiler: the literals its lookup
// names as nested scripts are written as units ('c') that the reader
// rebuilds to the ones Tcl compiled, every other literal as a plain value;
// a lookup that fails fails the image with its message.
class NamedScripts : public NestedUnits {
  public:
    explicit NamedScripts(const NestedBodyTable* table) : table_(table) {}
    int Find(Tcl_Interp* interp, const ByteCode* unit, int index, NestedUnit* nested) override {
        auto it = table_->find(unit->objArrayPtr[index]);
        if (it == table_->end()) return 0;
        if (!it->second.script) {
            Tcl_AppendResult(interp, "no unit for literal ", Str(unit->objArrayPtr[index]).c_str(),
                             nullptr);
            return 1;
        }
        *nested = NestedUnit{NestedUnit::kScript, tcl::GetBytecodeRep(it->second.script), nullptr};
        return 0;
    }

  private:
    const NestedBodyTable* table_;
};

int LiteralIndex(const ByteCode* unit, const std::string& text) {
    for (int i = 0; i < unit->numLitObjects; ++i) {
        if (Str(unit->objArrayPtr[i]) == text) return i;
    }
    return -1;
}

TEST_F(RoundTripTest, WriterWritesTheNestedScriptsItsLookupNames) {
    PlainCompile top("set a first; set b second; set c third");
    int first = LiteralIndex(top.unit(), "first");
    int third = LiteralIndex(top.unit(), "third");
    ASSERT_GE(first, 0);
    ASSERT_GE(third, 0);
    Tcl_Obj* innerScript = Tcl_NewStringObj("set v 1; return [list inner $v]", -1);
    Tcl_IncrRefCount(innerScript);
    TclSetByteCodeFromAny(interp, innerScript, nullptr, nullptr);
    NestedBodyTable table{
        {top.unit()->objArrayPtr[first], NestedBody{NestedBody::kScript, innerScript, nullptr}},
        {top.unit()->objArrayPtr[third], NestedBody{NestedBody::kScript, innerScript, nullptr}}};

    std::string image;
    NamedScripts lookup(&table);
    ImageWriter writer{&image, &lookup};
    ASSERT_EQ(WriteImage(interp, &writer, top.unit()), 0) << Tcl_GetStringResult(interp);
    Tcl_Obj* read = ReadImage(interp, image.data(), static_cast<int>(image.size()), nullptr);
    ASSERT_NE(read, nullptr) << Tcl_GetStringResult(interp);
    Coverage coverage;
    RoundTrip(&table, &coverage).Units(top.unit(), tcl::GetBytecodeRep(read), "top");
    EXPECT_EQ(coverage.units, 3);
    const ByteCode* rebuilt = tcl::GetBytecodeRep(read);
    for (int i = 0; i < rebuilt->numLitObjects; ++i) {
        bool named = i == first || i == third;
        EXPECT_EQ(ScriptLiteralUnit(rebuilt->objArrayPtr[i]) != nullptr, named) << "literal " << i;
    }
    Tcl_DecrRefCount(read);

    table.at(top.unit()->objArrayPtr[third]).script = nullptr;
    std::string failed;
    ImageWriter failing{&failed, &lookup};
    Tcl_ResetResult(interp);
    EXPECT_EQ(WriteImage(interp, &failing, top.unit()), 1);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "no unit for literal third");
    Tcl_DecrRefCount(innerScript);
}

// A loop outside procedures that the runtime's verifier refuses compiled in
// line (a continue out of the unbraced [expr] would leave words on the
// stack) becomes the invocation Tcl emits for a command it does not compile
// in line, instruction for instruction and literal for literal; the image
// rebuilds to it and the runtime accepts it.
TEST_F(RoundTripTest, RefusedLoopBecomesTclsOwnInvocation) {
    const char* script =
        "set r {}\nfor {set i 0} {$i < 3} {incr i} { lappend r [expr $i*2] }\nset r\n";
    CompiledScript compiled(interp);
    ASSERT_EQ(compiled.Compile(script), "");
    ASSERT_EQ(compiled.warnings().size(), 1u);
    EXPECT_EQ(compiled.warnings()[0].line, 2);
    EXPECT_EQ(compiled.warnings()[0].message.rfind("command for left as source: ", 0), 0u);
    PlainCompile plain(script, "::for");
    const ByteCode* ours = compiled.original();
    const ByteCode* tcls = plain.unit();
    ASSERT_EQ(ours->numCodeBytes, tcls->numCodeBytes);
    EXPECT_EQ(0, std::memcmp(ours->codeStart, tcls->codeStart, tcls->numCodeBytes));
    EXPECT_EQ(ours->numCommands, tcls->numCommands);
    EXPECT_EQ(ours->maxStackDepth, tcls->maxStackDepth);
    EXPECT_EQ(ours->numExceptRanges, 0);
    ASSERT_EQ(ours->numLitObjects, tcls->numLitObjects);
    for (int i = 0; i < tcls->numLitObjects; ++i) {
        EXPECT_EQ(Str(ours->objArrayPtr[i]), Str(tcls->objArrayPtr[i])) << "literal " << i;
    }
    Coverage coverage;
    RoundTrip(&compiled.nested(), &coverage).Units(compiled.original(), compiled.rebuilt(), "top");
    // The compile procedure that declined the loop is gone again.
    EXPECT_TRUE(compiled.session()->declineWraps.empty());
    auto* ourFor = reinterpret_cast<Command*>(
        Tcl_FindCommand(compiled.session()->interp, "::for", nullptr, TCL_GLOBAL_ONLY));
    auto* tclFor =
        reinterpret_cast<Command*>(Tcl_FindCommand(interp, "::for", nullptr, TCL_GLOBAL_ONLY));
    ASSERT_TRUE(ourFor && tclFor);
    EXPECT_EQ(ourFor->compileProc, tclFor->compileProc);
}

// Past the bound on recompiles, a top-level unit the runtime refuses fails
// the compile at the line of the command that holds the refused code; a
// namespace body refused past it is left to Tcl as a whole, and reported.
TEST_F(RoundTripTest, RefusedPastTheBound) {
    // [set] and [list] are declined before the loop inside them.
    const char* nestedLoop =
        "set i 0\n"
        "\n"
        "set r [list [while {$i < 2} { lappend q [expr $i]; incr i }]]\n";
    CompiledScript failing(interp);
    failing.session()->maxRecompiles = 1;
    std::string message = failing.Compile(nestedLoop);
    EXPECT_EQ(
        message.rfind("script:3: the runtime refuses the compiled script: invalid bytecode: ", 0),
        0u)
        << message;
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    ASSERT_NE(code, nullptr);
    Tcl_Obj* head = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(head);
    for (int i = 0; i < 3; ++i) {
        Tcl_Obj* word = nullptr;
        Tcl_ListObjIndex(nullptr, code, i, &word);
        if (word) Tcl_ListObjAppendElement(nullptr, head, word);
    }
    EXPECT_STREQ(Tcl_GetString(head), "PENDRAX REFUSED 3");
    Tcl_DecrRefCount(head);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    EXPECT_TRUE(failing.session()->declineWraps.empty());

    CompiledScript nested(interp);
    nested.session()->maxRecompiles = 0;
    ASSERT_EQ(
        nested.Compile("proc p {} {}\nnamespace eval ::m {\n" + std::string(nestedLoop) + "}\n"),
        "");
    ASSERT_EQ(nested.warnings().size(), 1u);
    EXPECT_EQ(nested.warnings()[0].line, 2);
    EXPECT_EQ(nested.warnings()[0].message.rfind(
                  "namespace eval ::m left as source: the runtime refuses its compiled form: "
                  "invalid bytecode: ",
                  0),
              0u)
        << nested.warnings()[0].message;
    Coverage coverage;
    RoundTrip(&nested.nested(), &coverage).Units(nested.original(), nested.rebuilt(), "top");
    EXPECT_EQ(coverage.procs, 1);
}

}  // namespace
}  // namespace pendrax
