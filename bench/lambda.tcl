# Times lambdas run in loops, from source and precompiled, side by side in
# one process: the same procedures are defined in one child interpreter
# from their source and in another from the image pendrax::compiler makes
# of it, and each loop is timed in both, alternately, five times.
# Prints one line per loop:
#   LOOP SOURCE COMPILED COMPILED/SOURCE
# with the best time of an iteration in microseconds.
#
# Usage: TCLLIBPATH=build/lib tclsh bench/lambda.tcl

package require pendrax::compiler

set loops {
    # apply with a constant term
    proc applyLoop {n} {
        set s 0
        for {set i 0} {$i < $n} {incr i} { set s [apply {{s i} { expr {$s + $i} }} $s $i] }
        return $s
    }
    # a constant command prefix {apply TERM} given to lsort -command
    proc sortLoop {n} {
        set l {5 3 9 1 7 2}
        for {set i 0} {$i < $n} {incr i} {
            set r [lsort -command {apply {{a b} { expr {$a - $b} }}} $l]
        }
        return $r
    }
    # [list apply TERM] made in the loop and called
    proc listLoop {n} {
        for {set i 0} {$i < $n} {incr i} { set r [{*}[list apply {{x} { incr x }}] $i] }
        return $r
    }
    # an alias to a lambda
    interp alias {} twice {} apply {{x} { list $x $x }}
    proc aliasLoop {n} {
        for {set i 0} {$i < $n} {incr i} { set r [twice $i] }
        return $r
    }
}
set counts {applyLoop 200000 sortLoop 50000 listLoop 200000 aliasLoop 200000}

set source [interp create]
$source eval $loops
set compiled [interp create]
$compiled eval {package require pendrax}
$compiled eval [list pendrax::bceval [pendrax::compiler::compile $loops]]

foreach {name n} $counts {
    foreach interp [list $source $compiled] { $interp eval [list $name 10] }
    set best [dict create $source Inf $compiled Inf]
    for {set k 0} {$k < 5} {incr k} {
        foreach interp [list $source $compiled] {
            set t [lindex [$interp eval [list time [list $name $n]]] 0]
            if {$t < [dict get $best $interp]} { dict set best $interp $t }
        }
    }
    set s [expr {double([dict get $best $source]) / $n}]
    set c [expr {double([dict get $best $compiled]) / $n}]
    puts [format "%-10s %7.3f %7.3f %5.2f" $name $s $c [expr {$c / $s}]]
}
interp delete $source
interp delete $compiled
