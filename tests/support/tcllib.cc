/*
 * Lets Tcl do the searching and listing through scripts run in the caller's interpreter, then
 * hands the results back as C++ strings.
 */
#include "support/tcllib.h"

#include <fstream>
#include <sstream>

#include "tcl/records.h"

namespace pendrax::test {

std::string TcllibDir(Tcl_Interp* interp) {
    // With no match the list is empty and lindex gives an empty string, not an error.
    const char* find = "lindex [lsort [glob -nocomplain -types d /usr/share/tcltk/tcllib*]] end";
    std::string dir = Tcl_Eval(interp, find) == TCL_OK ? Tcl_GetStringResult(interp) : "";
    Tcl_ResetResult(interp);
    return dir;
}

bool ReadListedFiles(Tcl_Interp* interp, const std::string& list,
                     std::vector<std::pair<std::string, std::string>>* files) {
    if (Tcl_Eval(interp, list.c_str()) != TCL_OK) return false;
    Tcl_Obj* names = Tcl_GetObjResult(interp);
    // The elements array belongs to the list, so this reference is held until the loop is done.
    Tcl_IncrRefCount(names);
    Tcl_Size n = 0;
    Tcl_Obj** elements = nullptr;
    Tcl_ListObjGetElements(interp, names, &n, &elements);
    for (Tcl_Size i = 0; i < n; ++i) {
        std::ifstream in(Tcl_GetString(elements[i]), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files->emplace_back(Tcl_GetString(elements[i]), text.str());
    }
    Tcl_DecrRefCount(names);
    return true;
}

}  // namespace pendrax::test
