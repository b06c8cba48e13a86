# Control flow: loops over several lists, break and continue, switch with
# jump tables and patterns, at top level and in procedures.

proc loops {} {
    set out {}
    foreach a {1 2 3} b {x y} {
        lappend out $a$b
    }
    foreach {k v} {a 1 b 2 c 3} {
        if {$k eq "b"} continue
        lappend out $k=$v
    }
    set squares [lmap x {1 2 3 4} y {5 6 7 8} { expr {$x * $y} }]
    lappend out $squares
    set odd [lmap x {1 2 3 4 5} { if {$x % 2 == 0} continue; set x }]
    lappend out $odd
    set i 0
    while 1 {
        incr i
        if {$i > 5} break
    }
    lappend out $i
    for {set j 0} {$j < 10} {incr j 3} {
        if {$j == 6} continue
        lappend out j$j
    }
    return $out
}
puts [loops]

proc classify {x} {
    switch -exact -- $x {
        apple - pear { return fruit }
        carrot { return vegetable }
        1 - 2 - 3 { return small }
        default { return unknown }
    }
}
puts [lmap w {apple pear carrot 2 stone} { classify $w }]

proc globby {x} {
    switch -glob $x {
        a* { return starts-a }
        *z { return ends-z }
        {[0-9]*} { return digit }
        default { return other }
    }
}
puts [lmap w {abc xyz 9lives hmm} { globby $w }]

proc regexpy {x} {
    switch -regexp -matchvar m -- $x {
        {^(\d+)-(\d+)$} { return [list range {*}[lrange $m 1 end]] }
        {^[a-z]+$} { return word }
        default { return none }
    }
}
puts [lmap w {10-20 abc A1} { regexpy $w }]

proc switchList {x} {
    switch $x [list a {return A} b {return B} default {return ?}]
}
puts [lmap w {a b c} { switchList $w }]

proc nestedLoops {} {
    set hits {}
    foreach i {1 2 3} {
        foreach j {1 2 3} {
            if {$j == 2} continue
            if {$i == 3} break
            lappend hits $i.$j
        }
    }
    return $hits
}
puts [nestedLoops]

# The same at top level, where Tcl does not compile foreach in line.
set total 0
foreach a {1 2 3} b {4 5 6} {
    incr total [expr {$a * $b}]
}
puts $total
set collected [lmap {a b} {1 2 3 4} { list $b $a }]
puts $collected
foreach x {1 2 3 4} {
    if {$x == 2} continue
    if {$x == 4} break
    puts top-$x
}
set n 0
while {$n < 3} { incr n }
puts $n
switch -- $n {
    3 { puts three }
    default { puts other }
}
switch -glob -- hello {
    h* { puts h-word }
}
foreach w {a b} {
    switch $w {
        a { puts first }
        b { puts second }
    }
}
proc loopWithProcWord {} {
    set r {}
    foreach i {1 2} {
        lappend r [if {$i == 1} { set a one } else { set a two }]
    }
    return $r
}
puts [loopWithProcWord]
