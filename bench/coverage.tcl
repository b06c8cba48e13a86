# How much of a package tree's code is still text once loaded: in one
# interpreter, requires every package the tree's indexes provide, then
# walks every namespace and every TclOO class and counts the bodies of
# procedures, of snit-generated procedures (snit builds them from text
# templates at run time) and of TclOO methods, constructors and
# destructors, and how many of each read as source rather than as the
# placeholder of a precompiled body. Prints one line per kind:
#   KIND BODIES TEXT
#
# Usage: tclsh coverage.tcl TREE   (TREE is put first on auto_path; the
# runtime package must be found for a compiled tree)

lassign $argv tree
set auto_path [linsert $auto_path 0 $tree]

# The procedures snit defines (from its text templates, at run time) are
# the ones [proc] makes while a command of snit's is running.
array set snitMade {}
rename ::proc ::CoverageProc
::CoverageProc ::proc {name arglist body} {
    set bySnit 0
    for {set level [info level]} {$level > 0} {incr level -1} {
        if {[string match *snit::* [lindex [info level $level] 0]]} { set bySnit 1 }
    }
    uplevel 1 [list ::CoverageProc $name $arglist $body]
    if {$bySnit} { set ::snitMade([uplevel 1 [list namespace which -command $name]]) 1 }
}

# The packages the tree's indexes name.
set packages {}
foreach index [exec find $tree -name pkgIndex.tcl] {
    set f [open $index]
    set text [read $f]
    close $f
    foreach {- name} [regexp -all -inline {package\s+ifneeded\s+([^\s$\[]+)} $text] {
        lappend packages $name
    }
}
foreach name [lsort -unique $packages] {
    catch {package require $name}
}

proc isText {body} { expr {![string match "# Compiled -- no source code available*" $body]} }

set counts [dict create proc {0 0} snit {0 0} oo {0 0}]
proc count {kind body} {
    global counts
    lassign [dict get $counts $kind] all text
    dict set counts $kind [list [incr all] [expr {$text + [isText $body]}]]
}

proc walk {ns} {
    foreach p [info procs ${ns}::*] {
        if {$p eq "::proc"} continue
        count [expr {[info exists ::snitMade($p)] ? "snit" : "proc"}] [info body $p]
    }
    foreach child [namespace children $ns] { walk $child }
}
walk ::

# Every class, metaclasses included, and the methods each defines itself.
set classes {}
set queue [list ::oo::class]
while {[llength $queue]} {
    set queue [lassign $queue meta]
    foreach c [info class instances $meta] {
        if {$c in $classes} continue
        lappend classes $c
        if {"::oo::class" in [info class superclasses $c] || $c eq "::oo::class"} { lappend queue $c }
    }
    foreach sub [info class subclasses $meta] { if {$sub ni $queue} { lappend queue $sub } }
}
foreach c $classes {
    if {[string match ::oo::* $c]} continue
    foreach m [info class methods $c -private] {
        if {[info class methodtype $c $m] eq "method"} {
            count oo [lindex [info class definition $c $m] 1]
        }
    }
    foreach m [info object methods $c -private] {
        if {[info object methodtype $c $m] eq "method"} {
            count oo [lindex [info object definition $c $m] 1]
        }
    }
    set ctor [info class constructor $c]
    if {[llength $ctor]} { count oo [lindex $ctor 1] }
    set dtor [info class destructor $c]
    if {$dtor ne ""} { count oo $dtor }
}
dict for {kind pair} $counts { puts "$kind $pair" }
