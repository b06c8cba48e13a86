// Test support: a fixture with a real interpreter, the shared interpreter
// set-up and byte runs (tests/support), small builders so that images in tests stay readable,
// a writer that turns units Tcl compiled itself into image text, and a
// tracker of the memory blocks Tcl hands out.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "support/byterun.h"
#include "support/interp.h"
#include "unit/blocks.h"

namespace pendrax::test {

// A test with a fresh interpreter of its own, deleted after the test.
class InterpTest : public ::testing::Test {
  protected:
    void SetUp() override { interp = NewInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    Tcl_Interp* interp = nullptr;
};

// The interpreter's result as a string.
inline std::string Result(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

// ---------------------------------------------------------------------------
// Hand-made images.

// "Quobex ByteCode FORMAT 0 1.0 MAJOR.MINOR\n"; by default the format and
// release of the Tcl the tests are built for.
inline constexpr int kOwnFormat = FormatVersionFor(TCL_MAJOR_VERSION);
std::string Signature(int format = kOwnFormat, int tclMajor = TCL_MAJOR_VERSION,
                      int tclMinor = TCL_MINOR_VERSION);

// One command in the running Tcl's opcodes: pushResult, done.
inline const std::string kPushResultDone = {static_cast<char>(INST_PUSH_RESULT), '\0'};

// A unit written field by field. The counts in the header follow the
// vectors unless overridden; the defaults make a unit of one command that
// pushes the interpreter result and returns it (no literals).
struct Unit {
    int numCommands = 1;
    int stackDepth = 1;
    int exceptDepth = 0;
    std::string code = kPushResultDone;
    std::string codeDelta = std::string("\x00", 1);
    std::string codeLength = std::string("\x02", 1);
    bool withSource = false;  // write source sections (else sizes -1)
    std::string srcDelta;
    std::string srcLength;
    std::vector<std::string> literals;  // each the text of one literal
    std::vector<std::string> ranges;    // each "L ..." or "C ..."
    std::vector<std::string> aux;       // each the text of one aux item

    std::string Header() const;
    // Everything after the header.
    std::string Body() const;
    std::string Text() const { return Header() + Body(); }
};

// Literal texts.
std::string PlainLiteral(const std::string& bytes);   // 's'
std::string PackedLiteral(const std::string& bytes);  // 'x'

// Instruction bytes. Operands are written big-endian as Tcl stores them.
std::string Op(int opcode);
std::string Op1(int opcode, int operand);
std::string Op4(int opcode, int operand);
std::string Op44(int opcode, int first, int second);

// ---------------------------------------------------------------------------
// Running images.

struct Outcome {
    int code;
    std::string result;
};
inline bool operator==(const Outcome& a, const Outcome& b) {
    return a.code == b.code && a.result == b.result;
}
inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{" << o.code << ", \"" << o.result << "\"}";
}

// Calls the bceval command procedure directly with the image as its one
// argument, and checks that the argument's bytes are unchanged afterwards.
Outcome BcEval(Tcl_Interp* interp, const std::string& image);
// Tcl_Eval of a script.
Outcome Eval(Tcl_Interp* interp, const std::string& script);

// The reference count of the interpreter's handle: the int after the
// tracked pointer at the start of Tcl's handle record.
int HandleCount(Tcl_Interp* interp);

// ---------------------------------------------------------------------------
// Images from units Tcl compiled itself.

// Literal substitutions: a literal whose string equals a key is written as
// the value (a complete literal text) instead.
using Substitutions = std::map<std::string, std::string>;

// Compiles `script` in `compiler` and writes the unit.
std::string CompileScriptUnit(Tcl_Interp* compiler, const std::string& script,
                              const Substitutions& subs = {});
// Defines the procedure in `compiler` from source, compiles its body and
// writes it as a 'p' literal.
std::string CompileProcLiteral(Tcl_Interp* compiler, const std::string& name,
                               const std::string& args, const std::string& body);

// Runs bceval on the image until Tcl's caches are warm, then once more
// under a tracker; returns the blocks that run left behind once the
// interpreter result is reset (0 for a run that releases everything).
size_t BlocksLeftByBcEval(Tcl_Interp* interp, const std::string& image, Outcome* outcome);

// For runs that leave state behind by design (variables, procedures, the
// last error): evaluates the script until Tcl's caches are warm, then once
// and four more times under a tracker; returns how many more blocks the
// four runs left than the first (0 when each run gives back what the one
// before it left).
long BlockGrowthByEval(Tcl_Interp* interp, const std::string& script);

}  // namespace pendrax::test
