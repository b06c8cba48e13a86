# The example application: prints word statistics of a text file.
#
#   tclsh main.tcl ?-top N? FILE
#
# The package it uses, wordstat, lives in lib/ beside this script.

lappend auto_path [file join [file dirname [file normalize [info script]]] lib]
package require wordstat 1.0

proc usage {} {
    puts stderr "usage: [file tail [info script]] ?-top N? FILE"
    exit 2
}

proc main {argv} {
    set n 5
    while {[string match -* [lindex $argv 0]]} {
        set argv [lassign $argv option]
        switch -- $option {
            -top {
                set argv [lassign $argv n]
                if {![string is integer -strict $n] || $n < 1} usage
            }
            default usage
        }
    }
    if {[llength $argv] != 1} usage
    set f [open [lindex $argv 0]]
    try {
        set text [read $f]
    } finally {
        close $f
    }
    puts [wordstat::report $text $n]
}

main $argv
