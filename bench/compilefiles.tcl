# Compiles source files into compiled files with the compiler package.
#
# Usage: tclsh compilefiles.tcl LISTFILE
#   LISTFILE  one Tcl list "SOURCE COMPILED" per line
# Prints "ok SOURCE" or "failed SOURCE MESSAGE" per line; the compiler's
# warnings (procedures it leaves to Tcl) go to /dev/null.

package require pendrax::compiler

set f [open [lindex $argv 0]]
set pairs [split [string trim [read $f]] \n]
close $f

# The compiler reports procedures it cannot precompile on stderr; the
# benchmark only needs to know whether a file compiled.
catch {close stderr}
catch {open /dev/null w}

foreach pair $pairs {
    lassign $pair in out
    file mkdir [file dirname $out]
    if {[catch {pendrax::compiler::compileFile $in $out} message]} {
        catch {file delete $out}
        file copy -force $in $out
        puts [list failed $in [string range $message 0 200]]
    } else {
        puts [list ok $in]
    }
}
