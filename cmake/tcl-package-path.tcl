# Prints the directories of this tclsh's package path (tcl_pkgPath) that are
# also on its auto_path, one a line: the directories in which a fresh tclsh
# looks for installed packages.
foreach dir $tcl_pkgPath {
    if {$dir in $auto_path} {
        puts $dir
    }
}
