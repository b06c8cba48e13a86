# Procedures: defaults, args, upvar/global/variable, uplevel, recursion,
# procedures defined inside procedures and in nested bodies.

proc add {a {b 10} args} {
    set sum [expr {$a + $b}]
    foreach x $args { incr sum $x }
    return $sum
}
puts [add 1]
puts [add 1 2]
puts [add 1 2 3 4 5]
puts [info args add]
puts [list [info default add b v] $v [info default add a v]]

proc onlyArgs args { llength $args }
puts [onlyArgs]
puts [onlyArgs a b {c d}]

proc fact n { expr {$n < 2 ? 1 : $n * [fact [expr {$n - 1}]]} }
puts [fact 20]

set counter 0
proc bump {{by 1}} {
    global counter
    incr counter $by
}
bump; bump 5
puts $counter

proc setInCaller {name value} {
    upvar 1 $name target
    set target $value
}
proc caller {} {
    setInCaller local 42
    return $local
}
puts [caller]

proc uplevelSum {} {
    uplevel 1 {set fromUplevel [expr {6 * 7}]}
}
uplevelSum
puts $fromUplevel

proc maker {name} {
    proc $name {x} { expr {$x * 2} }
    proc fixed {} { return "fixed inside maker" }
    return $name
}
puts [maker double]
puts [double 21]
puts [fixed]

if {1} {
    proc inIf {} { return "defined in an if body" }
}
puts [inIf]

set i 0
while {$i < 1} {
    proc inWhile {} { return "defined in a while body" }
    incr i
}
puts [inWhile]

for {set j 0} {$j < 1} {incr j} {
    proc inFor {a b} { return [list $b $a] }
}
puts [inFor x y]

catch {
    proc inCatch {} { return "defined in a catch body" }
}
puts [inCatch]

proc localsAndTemps {n} {
    set acc {}
    for {set k 0} {$k < $n} {incr k} {
        lappend acc [expr {$k * $k}]
    }
    set total 0
    foreach {a b} $acc { incr total [expr {$a + ($b eq "" ? 0 : $b)}] }
    list $acc $total
}
puts [localsAndTemps 5]

proc varArray {} {
    array set colours {red 1 green 2}
    set colours(blue) 3
    lsort [array names colours]
}
puts [varArray]

proc wrongArgs {a b} {}
puts [catch {wrongArgs 1} msg]
puts $msg

rename add plus
puts [plus 4 5]
puts [info procs plus]

proc emptyBody {args} {}
puts [list [emptyBody 1 2 3]]

proc withSpecial {{a "x y"} {b {}}} { list $a $b }
puts [withSpecial]

proc "name with space" {} { return spaced }
puts [{name with space}]

proc unicode {s} { string length $s }
puts [unicode "h\u00e9llo w\u00f6rld"]

proc tailcaller {n} { tailcall string repeat - $n }
puts [tailcaller 5]

proc applyLambda {} { apply {{x y} { expr {$x ** $y} }} 2 10 }
puts [applyLambda]

# Scripts a procedure gives to after and uplevel #0 run later or now at
# global level, in the global namespace, without the procedure's locals;
# after with several words concatenates them.
set events {}
namespace eval ::later {
    proc list {args} { return later-list }
    proc schedule {x} {
        set local here
        after 0 { lappend ::events [list timer [info level] [namespace current] [info exists local]] }
        after idle { lappend ::events idle }
        after 0 lappend ::events several words $x
        uplevel #0 { lappend ::events [list global [info level] [namespace current]] }
        uplevel #0 lappend ::events joined $x
        after 0 { error "from a timer" }
        return [list $local [list a b]]
    }
}
proc recordBgError {message options} { lappend ::events [list bgerror $message] }
interp bgerror {} recordBgError
puts [::later::schedule 7]
proc scheduleEach {n} {
    for {set i 0} {$i < $n} {incr i} {
        after 0 [list lappend ::events each$i]
        after 0 { lappend ::events [expr {[llength $::events] > 0}] }
    }
}
scheduleEach 2
after 5 { set ::eventsDone 1 }
vwait eventsDone
update
puts $events
