// Hand-made images, running them, and the writer that turns units Tcl
// compiled itself into image text.

#include <cstring>
#include <string>

#include "package/pendrax.h"
#include "unit/support.h"

namespace pendrax::test {

namespace {

std::string Int(long v) { return std::to_string(v); }

// Writes the number of items on a line of its own, then each item followed by a newline, so an
// empty list still yields "0" and a newline.
std::string Join(const std::vector<std::string>& items) {
    std::string out = Int(static_cast<long>(items.size())) + "\n";
    for (const std::string& item : items) out += item + "\n";
    return out;
}

// High byte first, the order in which Tcl reads four-byte operands. The value goes through an
// unsigned type so that shifting a negative one is well defined: -2 gives the bytes FF FF FF FE.
std::string Put4(int v) {
    uint32_t u = static_cast<uint32_t>(v);
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xFF);
    return out;
}

}  // namespace

// With format 2 and Tcl 8.0 the line reads "Quobex ByteCode 2 0 1.0 8.0"; the unit's header starts
// right after its newline.
std::string Signature(int format, int tclMajor, int tclMinor) {
    return "Quobex ByteCode " + Int(format) + " 0 1.0 " + Int(tclMajor) + "." + Int(tclMinor) +
           "\n";
}

// The sizes come from the members themselves, so they agree with what Body() writes. The source
// byte count and the command location size, second and seventh, are written as 0.
std::string Unit::Header() const {
    // -1 says that the run is absent, which differs from 0, an empty run that Body() still writes.
    int srcDeltaSize = withSource ? static_cast<int>(srcDelta.size()) : -1;
    int srcLengthSize = withSource ? static_cast<int>(srcLength.size()) : -1;
    return Int(numCommands) + " 0 " + Int(static_cast<long>(code.size())) + " " +
           Int(static_cast<long>(literals.size())) + " " + Int(static_cast<long>(ranges.size())) +
           " " + Int(static_cast<long>(aux.size())) + " 0 " + Int(exceptDepth) + " " +
           Int(stackDepth) + " " + Int(static_cast<long>(codeDelta.size())) + " " +
           Int(static_cast<long>(codeLength.size())) + " " + Int(srcDeltaSize) + " " +
           Int(srcLengthSize) + "\n";
}

std::string Unit::Body() const {
    // The order is fixed by the header: code, code deltas, code lengths, the two source runs if
    // declared, then literals, ranges and aux items.
    std::string out = ByteRun(code) + "\n" + ByteRun(codeDelta) + "\n" + ByteRun(codeLength) + "\n";
    if (withSource) out += ByteRun(srcDelta) + "\n" + ByteRun(srcLength) + "\n";
    return out + Join(literals) + Join(ranges) + Join(aux);
}

// The length counts raw bytes and the text follows unescaped, so it may hold newlines or NUL
// bytes: "a b" becomes "s 3", a newline and "a b".
std::string PlainLiteral(const std::string& bytes) {
    return "s " + Int(static_cast<long>(bytes.size())) + "\n" + bytes;
}

std::string PackedLiteral(const std::string& bytes) { return "x " + ByteRun(bytes); }

std::string Op(int opcode) { return std::string(1, static_cast<char>(opcode)); }
// Just the low byte of the operand is kept, so -1 is stored as FF.
std::string Op1(int opcode, int operand) { return Op(opcode) + static_cast<char>(operand & 0xFF); }
std::string Op4(int opcode, int operand) { return Op(opcode) + Put4(operand); }
std::string Op44(int opcode, int first, int second) {
    return Op(opcode) + Put4(first) + Put4(second);
}

// ---------------------------------------------------------------------------

Outcome BcEval(Tcl_Interp* interp, const std::string& image) {
    // The command's procedure is called directly, with the image as an object of explicit length,
    // so NUL bytes in the image reach the reader.
    Tcl_Obj* objv[2] = {Tcl_NewStringObj("pendrax::bceval", -1),
                        Tcl_NewStringObj(image.data(), static_cast<int>(image.size()))};
    Tcl_IncrRefCount(objv[0]);
    // New objects have no references. This one keeps the image alive past the call, so that its
    // bytes can still be compared afterwards.
    Tcl_IncrRefCount(objv[1]);
    int code = Pendrax_EvalObjCmd(nullptr, interp, 2, objv);
    std::string result = Tcl_GetStringResult(interp);
    // The image is read in place and must not have been written.
    if (objv[1]->length != static_cast<int>(image.size()) ||
        std::memcmp(objv[1]->bytes, image.data(), image.size()) != 0) {
        result = "IMAGE CHANGED: " + result;
        // -1 is none of Tcl's standard return codes, so a test expecting TCL_OK or TCL_ERROR fails
        // on a changed image whatever the result was.
        code = -1;
    }
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    return {code, result};
}

// The script goes in as a C string and so ends at its first NUL byte; the result is copied but
// also stays in the interpreter.
Outcome Eval(Tcl_Interp* interp, const std::string& script) {
    int code = Tcl_Eval(interp, script.c_str());
    return {code, Tcl_GetStringResult(interp)};
}

int HandleCount(Tcl_Interp* interp) {
    // Mirrors the start of Tcl's private handle record, a pointer and then the count. The cast
    // below is unchecked, so this layout has to follow Tcl's. Bytecode units hold references to
    // the interpreter's handle, which makes the count a measure of units still alive.
    struct HandleHead {
        void* ptr;
        int refCount;
    };
    return reinterpret_cast<HandleHead*>(reinterpret_cast<Interp*>(interp)->handle)->refCount;
}

size_t BlocksLeftByBcEval(Tcl_Interp* interp, const std::string& image, Outcome* outcome) {
    // Two runs beforehand let one-time allocations, such as variables the image creates, settle
    // before counting starts.
    for (int i = 0; i < 2; ++i) {
        BcEval(interp, image);
        Tcl_ResetResult(interp);
    }
    // Built outside the tracker, so that only the run itself is counted.
    Tcl_Obj* objv[2] = {Tcl_NewStringObj("pendrax::bceval", -1),
                        Tcl_NewStringObj(image.data(), static_cast<int>(image.size()))};
    Tcl_IncrRefCount(objv[0]);
    Tcl_IncrRefCount(objv[1]);
    size_t left;
    {
        BlockTracker tracker;
        int code = Pendrax_EvalObjCmd(nullptr, interp, 2, objv);
        if (outcome) *outcome = {code, Tcl_GetStringResult(interp)};
        // The result is dropped first, otherwise its storage would count as left behind by the
        // run.
        Tcl_ResetResult(interp);
        // Read while the argument objects are still held, so whatever the run attached to them and
        // has not released is included.
        left = tracker.Live();
    }
    Tcl_DecrRefCount(objv[0]);
    Tcl_DecrRefCount(objv[1]);
    return left;
}

// Measures what repetition adds: the level after one tracked run is the baseline, and four more
// runs follow. If 3 blocks are live after the first and 7 after the last, the result is 4, one
// block per run; a script that merely replaces its own blocks gives 0.
long BlockGrowthByEval(Tcl_Interp* interp, const std::string& script) {
    for (int i = 0; i < 2; ++i) {
        Tcl_Eval(interp, script.c_str());
        Tcl_ResetResult(interp);
    }
    BlockTracker tracker;
    Tcl_Eval(interp, script.c_str());
    Tcl_ResetResult(interp);
    // Signed, because later runs may leave fewer blocks than the first and the difference is then
    // negative.
    long first = static_cast<long>(tracker.Live());
    for (int i = 0; i < 4; ++i) {
        Tcl_Eval(interp, script.c_str());
        Tcl_ResetResult(interp);
    }
    return static_cast<long>(tracker.Live()) - first;
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

// A word that the reader's bare-word forms can carry.
bool IsBareWord(const char* s, int n) {
    // An empty text would leave nothing after the letter for a reader to take as a word.
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Leaves the printable ASCII characters 33 to 126: "-12" passes, " 12" fails on its blank.
        if (c <= ' ' || c >= 127) return false;
    }
    return true;
}

std::string Bytes(const unsigned char* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string WriteRange(const ExceptionRange& r) {
    // The letter tells catch from loop ranges, but the six numbers after it are written for both
    // kinds, so the field count does not vary.
    return std::string(r.type == CATCH_EXCEPTION_RANGE ? "C" : "L") + " " + Int(r.nestingLevel) +
           " " + Int(r.codeOffset) + " " + Int(r.numCodeBytes) + " " + Int(r.breakOffset) + " " +
           Int(r.continueOffset) + " " + Int(r.catchOffset);
}

std::string WriteForeach(char letter, const ForeachInfo* info) {
    // Tcl leaves firstValueTemp of the newer record unset; it is not used.
    int firstValueTemp = letter == 'N' ? 0 : info->firstValueTemp;
    // One list with variables 3 and 4 and loop counter 5, under the letter N, gives "N 1 0 5 2 3
    // 4": lists, first value, counter, then the size and indexes of each list.
    std::string out = std::string(1, letter) + " " + Int(info->numLists) + " " +
                      Int(firstValueTemp) + " " + Int(info->loopCtTemp);
    for (int i = 0; i < info->numLists; ++i) {
        const ForeachVarList* list = info->varLists[i];
        out += " " + Int(list->numVars);
        for (int j = 0; j < list->numVars; ++j) out += " " + Int(list->varIndexes[j]);
    }
    return out;
}

std::string WriteJumpTable(const JumptableInfo* info) {
    // The entries are gathered first because their count, which precedes them in the text, is
    // known only after the walk. They come in hash table order, not sorted.
    std::string entries;
    int count = 0;
    Tcl_HashSearch search;
    // Tcl's search functions take a non-const table; the walk itself changes nothing in it.
    Tcl_HashTable* table = const_cast<Tcl_HashTable*>(&info->hashTable);
    for (Tcl_HashEntry* e = Tcl_FirstHashEntry(table, &search); e; e = Tcl_NextHashEntry(&search)) {
        const char* key = static_cast<const char*>(Tcl_GetHashKey(table, e));
        // The jump offset is an integer stored in the entry's pointer value, and it is written
        // ahead of its key.
        entries += " " + Int(PTR2INT(Tcl_GetHashValue(e))) + " " + ByteRun(key);
        ++count;
    }
    return "J " + Int(count) + entries;
}

std::string WriteDictUpdate(const DictUpdateInfo* info) {
    std::string out = "D " + Int(info->length);
    for (int i = 0; i < info->length; ++i) out += " " + Int(info->varIndices[i]);
    return out;
}

std::string WriteAux(const AuxData& aux) {
    std::string name = aux.type->name;
    // Both foreach kinds keep their data in a ForeachInfo; the letter alone tells them apart in
    // the text.
    if (name == "ForeachInfo") return WriteForeach('F', static_cast<ForeachInfo*>(aux.clientData));
    if (name == "NewForeachInfo") {
        return WriteForeach('N', static_cast<ForeachInfo*>(aux.clientData));
    }
    if (name == "JumptableInfo") return WriteJumpTable(static_cast<JumptableInfo*>(aux.clientData));
    if (name == "DictUpdateInfo") {
        return WriteDictUpdate(static_cast<DictUpdateInfo*>(aux.clientData));
    }
    // A type with no writer here leaves a "?" and its name in the image, so the unit still has as
    // many aux items as its header declares.
    return "?" + name;
}

std::string WriteLiteral(Tcl_Obj* literal) {
    Tcl_Size n;
    const char* s = Tcl_GetStringFromObj(literal, &n);
    // An integer literal keeps its original spelling, so 0x10 is written "i 0x10". One whose text
    // has blanks around the number cannot be a bare word and goes out as a counted string.
    if (literal->typePtr && std::strcmp(literal->typePtr->name, "int") == 0 && IsBareWord(s, n)) {
        return "i " + std::string(s, n);
    }
    return PlainLiteral(std::string(s, n));
}

std::string WriteLocal(const CompiledLocal* local) {
    // Bits 0-9 of the flags travel as they are; Tcl derives VAR_IS_ARGS.
    std::string out = ByteRun(std::string(local->name, local->nameLength)) + " " +
                      Int(local->frameIndex) + " " + (local->defValuePtr ? "1" : "0") + " " +
                      Int(local->flags & 0x3FF);
    // Present only when the digit before the flags is 1, which tells a reader whether to expect a
    // literal here.
    if (local->defValuePtr) out += " " + WriteLiteral(local->defValuePtr);
    return out;
}

std::string WriteUnit(const ByteCode* unit, const Substitutions& subs) {
    // Tcl stores these location runs back to back, so each one's size is the distance to the start
    // of the next.
    int codeDeltaSize = static_cast<int>(unit->codeLengthStart - unit->codeDeltaStart);
    int codeLengthSize = static_cast<int>(unit->srcDeltaStart - unit->codeLengthStart);
    // The source byte count is kept, but the closing -1 -1 declares the source runs absent, and
    // none are written below.
    std::string out = Int(unit->numCommands) + " " + Int(unit->numSrcBytes) + " " +
                      Int(unit->numCodeBytes) + " " + Int(unit->numLitObjects) + " " +
                      Int(unit->numExceptRanges) + " " + Int(unit->numAuxDataItems) + " " +
                      Int(unit->numCmdLocBytes) + " " + Int(unit->maxExceptDepth) + " " +
                      Int(unit->maxStackDepth) + " " + Int(codeDeltaSize) + " " +
                      Int(codeLengthSize) + " -1 -1\n";
    out += ByteRun(Bytes(unit->codeStart, static_cast<size_t>(unit->numCodeBytes))) + "\n";
    out += ByteRun(Bytes(unit->codeDeltaStart, static_cast<size_t>(codeDeltaSize))) + "\n";
    out += ByteRun(Bytes(unit->codeLengthStart, static_cast<size_t>(codeLengthSize))) + "\n";
    out += Int(unit->numLitObjects) + "\n";
    for (int i = 0; i < unit->numLitObjects; ++i) {
        // A literal is replaced only if its whole text equals a key: "BODY" is, "a BODY" is not.
        // One literal gives way to one, so the counts already written stay right.
        auto it = subs.find(Tcl_GetString(unit->objArrayPtr[i]));
        out += (it != subs.end() ? it->second : WriteLiteral(unit->objArrayPtr[i])) + "\n";
    }
    out += Int(unit->numExceptRanges) + "\n";
    for (int i = 0; i < unit->numExceptRanges; ++i) {
        out += WriteRange(unit->exceptArrayPtr[i]) + "\n";
    }
    out += Int(unit->numAuxDataItems) + "\n";
    for (int i = 0; i < unit->numAuxDataItems; ++i) {
        out += WriteAux(unit->auxDataArrayPtr[i]) + "\n";
    }
    return out;
}

// 'p', the body unit and the procedure tail.
std::string WriteProcLiteral(const Proc* proc) {
    // Valid only once the body has been compiled, since this representation holds the unit just
    // from then on; CompileProcLiteral sees to that before calling.
    const ByteCode* body = static_cast<ByteCode*>(proc->bodyPtr->internalRep.twoPtrValue.ptr1);
    std::string out =
        "p " + WriteUnit(body, {}) + Int(proc->numArgs) + " " + Int(proc->numCompiledLocals);
    // Follows the list in Tcl's order, arguments before other locals; numCompiledLocals above
    // counts both.
    for (const CompiledLocal* l = proc->firstLocalPtr; l; l = l->nextPtr) {
        out += "\n" + WriteLocal(l);
    }
    return out;
}

}  // namespace

std::string CompileScriptUnit(Tcl_Interp* compiler, const std::string& script,
                              const Substitutions& subs) {
    Tcl_Obj* obj = Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
    Tcl_IncrRefCount(obj);
    std::string out;
    // Converting compiles the script without running it, so the commands it names need not exist
    // in the compiler interpreter.
    if (Tcl_ConvertToType(compiler, obj, Tcl_GetObjType("bytecode")) == TCL_OK) {
        // The unit belongs to the object, so it has to be written out before the reference is
        // released below.
        out = WriteUnit(static_cast<ByteCode*>(obj->internalRep.twoPtrValue.ptr1), subs);
    } else {
        // A failure comes back as text in place of the unit, which puts Tcl's message into the
        // image built from it.
        out = "COMPILE FAILED: " + Result(compiler);
    }
    Tcl_DecrRefCount(obj);
    return out;
}

std::string CompileProcLiteral(Tcl_Interp* compiler, const std::string& name,
                               const std::string& args, const std::string& body) {
    // Built as a list so that arguments and body need no quoting, whatever braces or blanks they
    // hold.
    Tcl_Obj* cmd = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(cmd);
    for (const std::string& word : {std::string("proc"), name, args, body}) {
        Tcl_ListObjAppendElement(nullptr, cmd, Tcl_NewStringObj(word.data(), -1));
    }
    int code = Tcl_EvalObjEx(compiler, cmd, 0);
    Tcl_DecrRefCount(cmd);
    if (code != TCL_OK) return "DEFINE FAILED: " + Result(compiler);
    Proc* proc = TclFindProc(reinterpret_cast<Interp*>(compiler), name.c_str());
    if (!proc) return "NO PROC";
    // Tcl compiles a procedure's body at its first call; this forces it without a call, in the
    // procedure's own namespace, and fills in the locals that WriteProcLiteral lists.
    if (TclProcCompileProc(compiler, proc, proc->bodyPtr, proc->cmdPtr->nsPtr, "body of proc",
                           name.c_str()) != TCL_OK) {
        return "COMPILE FAILED: " + Result(compiler);
    }
    return WriteProcLiteral(proc);
}

}  // namespace pendrax::test
