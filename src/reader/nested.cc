// The literal objects that carry a nested unit into a script: nested
// scripts ('c') and procedure bodies ('p').
//
// Both are values a script can pass anywhere, to another interpreter or to
// any command, and Tcl 8.6 trusts a precompiled unit wherever it finds one:
//
// - It aborts the process ("compiled script jumped interps") when a
//   precompiled bytecode object is evaluated in an interpreter other than
//   its own. So a nested script literal is not the unit's bytecode object
//   but the command [::pendrax::bceval HOLDER], held as a list that Tcl
//   evaluates word by word, without compiling it. HOLDER is an object of a
//   type of our own that holds the bytecode object; bceval checks the
//   interpreter before it has Tcl evaluate the unit. Both the literal and
//   the holder read as compiledText, the string every unit has; the list
//   is marked canonical so that Tcl evaluates its words rather than that
//   text.
// - Its [proc], [apply] and TclOO methods take the Proc record out of a
//   "procbody" object as it is, and point the record at the one command or
//   lambda they make from it. Given the same object twice, two definitions
//   share one record, and once one of them is gone the other runs through a
//   freed command record or a stale stack frame. So a procedure literal is
//   a "QuobexProcBody" object, which only bcproc takes: it defines each
//   procedure from its own copy of the record. To any other command the
//   literal is its text, compiledText, which raises an error when run.

#include <cstring>

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

void HolderFree(Tcl_Obj* obj);
void HolderDup(Tcl_Obj* src, Tcl_Obj* copy);

// Not registered: no value can be converted to it, only built here.
const Tcl_ObjType holderType = {"pendraxScript", HolderFree, HolderDup,
                                SetCompiledText, nullptr,    TCL_OBJTYPE_V0};

Tcl_Obj* HeldObject(const Tcl_Obj* holder) {
    return static_cast<Tcl_Obj*>(holder->internalRep.twoPtrValue.ptr1);
}

void SetHeldObject(Tcl_Obj* holder, Tcl_Obj* script) {
    holder->internalRep.twoPtrValue.ptr1 = script;
    holder->internalRep.twoPtrValue.ptr2 = nullptr;
    holder->typePtr = &holderType;
    Tcl_IncrRefCount(script);
}

void HolderFree(Tcl_Obj* obj) { Tcl_DecrRefCount(HeldObject(obj)); }

void HolderDup(Tcl_Obj* src, Tcl_Obj* copy) { SetHeldObject(copy, HeldObject(src)); }

}  // namespace

void SetCompiledText(Tcl_Obj* obj) {
    char* text = static_cast<char*>(Tcl_Alloc(kCompiledTextLength + 1));
    std::memcpy(text, compiledText, kCompiledTextLength + 1);
    tcl::AdoptStringRep(obj, text, kCompiledTextLength);
}

Tcl_Obj* NewScriptLiteral(ByteCode* unit) {
    Tcl_Obj* script = WrapUnitObject(unit);
    Tcl_Obj* words[2] = {Tcl_NewStringObj(kEvalCommandName, -1),
                         Tcl_NewStringObj(compiledText, kCompiledTextLength)};
    SetHeldObject(words[1], script);
    Tcl_DecrRefCount(script);
    Tcl_Obj* literal = Tcl_NewListObj(2, words);
    SetCompiledText(literal);
    tcl::MarkListCanonical(literal);
    Tcl_IncrRefCount(literal);
    return literal;
}

Tcl_Obj* HeldScript(const Tcl_Obj* obj) {
    return obj->typePtr == &holderType ? HeldObject(obj) : nullptr;
}

ByteCode* ScriptLiteralUnit(Tcl_Obj* literal) {
    if (literal->typePtr != tcl::running.listType) return nullptr;
    Tcl_Size count;
    Tcl_Obj** words;
    if (Tcl_ListObjGetElements(nullptr, literal, &count, &words) != TCL_OK || count != 2) {
        return nullptr;
    }
    Tcl_Obj* script = HeldScript(words[1]);
    return script ? tcl::GetBytecodeRep(script) : nullptr;
}

Tcl_Obj* NewProcLiteral(Proc* proc) {
    Tcl_Obj* literal = NewProcBodyObj(proc);
    Tcl_InvalidateStringRep(literal);
    SetCompiledText(literal);
    return literal;
}

Proc* ProcLiteralRecord(const Tcl_Obj* literal) {
    return literal->typePtr == &ownProcBodyType ? tcl::GetProcRep(literal) : nullptr;
}

}  // namespace pendrax
