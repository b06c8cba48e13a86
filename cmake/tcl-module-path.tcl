# Prints the directories of this tclsh's module path (tcl::tm::path list),
# one a line, in the order Tcl searches them for modules.
foreach dir [tcl::tm::path list] {
    puts $dir
}
