# make demo: compiles shapes.tcl with pendrax::compiler, then runs the
# compiled file in a fresh interpreter, beside the source for comparison.
# The compiled file goes to the directory given as argument, or a temporary
# one.

package require pendrax::compiler 1.6

set here [file dirname [file normalize [info script]]]
set source [file join $here shapes.tcl]
if {[llength $argv]} {
    set outDir [lindex $argv 0]
} else {
    set outDir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] pendrax-demo-[pid]]
}
file mkdir $outDir
set compiled [file join $outDir shapes.tcl]

pendrax::compiler::compileFile -warnings warnings $source $compiled
puts "compiled $source"
puts "      -> $compiled ([file size $compiled] bytes, [llength $warnings] warnings)"
set f [open $compiled]
set lines [split [read $f] \n]
close $f
puts "   [join [lrange $lines 0 4] "\n   "]\n   ..."

# Runs a file in a fresh interpreter; returns what it printed.
proc run {file} {
    set child [interp create]
    set ::printed {}
    interp alias $child puts {} apply {{args} { append ::printed [lindex $args end] \n }}
    $child eval [list source $file]
    interp delete $child
    return $::printed
}

set fromCompiled [run $compiled]
set fromSource [run $source]
puts "\nthe compiled file prints:"
puts -nonewline $fromCompiled
if {$fromCompiled ne $fromSource} {
    puts "\nthe source printed something else:\n$fromSource"
    exit 1
}
puts "\nsame as the source: yes"
if {![llength $argv]} {
    file delete -force $outDir
}
