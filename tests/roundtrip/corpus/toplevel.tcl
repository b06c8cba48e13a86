# Top-level code: commands whose bodies Tcl does not compile in line
# outside procedures, procedures defined in them, computed procedures,
# expansion, and a final uncaught error that the round trip compares.

set log {}
foreach name {alpha beta} {
    lappend log $name
    proc fromForeach {} { return "proc from a top-level foreach body" }
}
puts $log
puts [fromForeach]

set pairs [lmap {a b} {1 2 3 4} {
    list $b $a
}]
puts $pairs

foreach x [list 1 2 3] y "a b c" {
    append log $x$y
}
puts $log

foreach v {1 2 3} {
    if {$v == 2} continue
    puts "v=$v"
}

set d {k1 v1 k2 v2}
dict for {k v} $d {
    proc dict-$k {} "return $v"
}
puts [list [dict-k1] [dict-k2]]

set body {return "computed body"}
proc computedBody {} $body
puts [computedBody]

set procName computedName
proc $procName {} { return "computed name" }
puts [computedName]

proc {*}{expanded {} {return "defined with expansion"}}
puts [expanded]

if {[catch {
    set inner [catch {error deep {} {DEEP}} m]
    list $inner $m
} outer]} {
    puts "unexpected: $outer"
} else {
    puts "nested catch: $outer"
}

set results {}
foreach a {x y} {
    try {
        if {$a eq "y"} { error "y fails" }
        lappend results ok-$a
    } on error {msg} {
        lappend results err-$msg
    }
}
puts $results

set words [split "the quick brown fox" " "]
puts [lsort [lmap w $words { string length $w }]]

namespace eval ::top {
    foreach n {1 2} {
        variable v$n $n
    }
    proc sum {} { variable v1; variable v2; expr {$v1 + $v2} }
}
puts [top::sum]

# Several words with substitutions, command substitutions among them.
set ys {p q}
set combos {}
foreach x [list 1 2] y $ys z [string toupper "a b"] {
    lappend combos $x$y$z
}
puts $combos
catch [list set caught [llength $combos]] $ys
puts [list $caught [set $ys]]
dict for {k v} [dict create a [llength $ys]] { puts $k=$v }

set ::finalValue [expr {6 * 7}]
error "uncaught at the end" "" {TOPLEVEL UNCAUGHT}
