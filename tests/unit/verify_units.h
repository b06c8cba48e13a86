// Helpers for the verifier's tests: units compiled by Tcl itself (scripts,
// procedure bodies, and the literals of both compiled as scripts), hand-made
// units built field by field, and a walk over every procedure an
// interpreter has, so that whole corpora can be checked.
#pragma once

#include <string>
#include <vector>

#include "reader/reader.h"

namespace pendrax::test {

// VerifyUnit on a unit that no reader produced: the message, or "" when
// the unit is accepted.
std::string VerifyMessage(Tcl_Interp* interp, ByteCode* unit, const Proc* proc = nullptr);

// Tcl's compile of a script object (the bytecode type's setFromAnyProc);
// the object keeps the unit. Null when Tcl refuses.
ByteCode* CompileScriptObject(Tcl_Interp* interp, Tcl_Obj* script);

// The procedure record of a Tcl procedure, its body compiled by Tcl; null
// for a command that is not a Tcl procedure.
Proc* CompileProcedure(Tcl_Interp* interp, const std::string& name);
ByteCode* BodyUnit(const Proc* proc);

// What a corpus run verified.
struct CorpusTally {
    int scripts = 0;     // units compiled as scripts
    int procedures = 0;  // procedure bodies
    int instructions = 0;
    std::vector<std::string> rejections;  // "what: message"
};

// Verifies the unit of `script`, then each of its literals (and theirs, to
// `depth` levels) compiled as scripts of their own.
void VerifyScript(Tcl_Interp* interp, const std::string& what, Tcl_Obj* script, int depth,
                  CorpusTally* tally);
// Verifies the body of every Tcl procedure in every namespace of the
// interpreter, and every method body of every TclOO class compiled as the
// body of a procedure in the class's namespace.
void VerifyAllProcedures(Tcl_Interp* interp, CorpusTally* tally);

// ---------------------------------------------------------------------------
// Hand-made units.

// A ByteCode over arrays the builder owns. The counts follow the vectors;
// literals, aux items and ranges are whatever the test puts there.
struct UnitBuilder {
    std::string code;
    std::vector<Tcl_Obj*> literals;  // not owned
    std::vector<ExceptionRange> ranges;
    std::vector<AuxData> aux;  // not owned
    std::string locations;     // the four command-location sections
    int numCommands = 0;
    int maxStackDepth = 0;
    int maxExceptDepth = 0;

    ByteCode unit{};
    // Fills `unit` from the fields; call again after changing them.
    ByteCode* Build();
};

// Copies the fields of a unit Tcl compiled (sharing its literals and aux
// items) so that a test can change one of them.
UnitBuilder CopyUnit(const ByteCode* unit);

// A ForeachInfo or NewForeachInfo record of `type`, allocated as Tcl
// allocates it so that the type's own free procedure releases it: the
// lists' variable indexes, and the two temporaries (loopCtTemp holds the
// jump offset of a NewForeachInfo item).
AuxData ForeachAux(const AuxDataType* type, const std::vector<std::vector<int>>& lists,
                   int firstValueTemp, int loopCtTemp);

// A procedure record with `count` locals, the first `args` of them
// arguments and those in `temporaries` flagged VAR_TEMPORARY.
struct ProcBuilder {
    Proc proc{};
    std::vector<CompiledLocal*> locals;
    ProcBuilder(int count, int args, const std::vector<int>& temporaries = {});
    ~ProcBuilder();
    ProcBuilder(const ProcBuilder&) = delete;
    ProcBuilder& operator=(const ProcBuilder&) = delete;
};

}  // namespace pendrax::test
