# Coroutines: generators, yield with values, yieldto, info coroutine.

proc counter {from to} {
    yield [info coroutine]
    for {set i $from} {$i <= $to} {incr i} {
        yield $i
    }
    return done
}
coroutine gen counter 1 3
set got {}
while 1 {
    set v [gen]
    lappend got $v
    if {$v eq "done"} break
}
puts $got

proc accumulator {} {
    set total 0
    while 1 {
        set x [yield $total]
        if {$x eq "stop"} { return "final $total" }
        incr total $x
    }
}
coroutine acc accumulator
puts [list [acc 5] [acc 10] [acc stop]]
puts [info commands acc]

proc pingpong {} {
    set r {}
    lappend r [yield ping]
    lappend r [yield pong]
    return $r
}
coroutine pp pingpong
puts [list [pp a] [pp b]]

proc lister {l} {
    yield
    foreach x $l { yield $x }
    return -code break
}
coroutine it lister {a b c}
set items {}
while 1 {
    if {[catch {it} x opts] == 3} break
    lappend items $x
}
puts $items

proc fib {} {
    yield
    lassign {0 1} a b
    while 1 {
        yield $a
        lassign [list $b [expr {$a + $b}]] a b
    }
}
coroutine f fib
puts [lmap i {1 2 3 4 5 6 7 8} { f }]
rename f {}

proc errInCoro {} {
    yield start
    error "coroutine error" {} {CORO ERR}
}
coroutine ec errInCoro
puts [catch ec msg opts]
puts [list $msg [dict get $opts -errorcode]]
