# Dictionaries: every compiled dict command, in procedures and at top level.

proc dictWork {} {
    set d [dict create a 1 b 2]
    dict set d c 3
    dict incr d a 10
    dict incr d a -3
    dict lappend d list x y
    dict append d str foo bar
    set out [list [dict get $d a] [dict exists $d zz] [dict size $d]]
    dict update d a va b vb {
        set va [expr {$va * 2}]
        unset vb
        set new created
    }
    lappend out $d
    dict with d {
        set c [expr {$c + 100}]
    }
    lappend out [dict get $d c]
    set sum 0
    dict for {k v} {x 1 y 2 z 3} {
        if {$k eq "y"} continue
        incr sum $v
    }
    lappend out $sum
    lappend out [dict map {k v} {p 1 q 2} { expr {$v * 10} }]
    lappend out [dict filter {a 1 b 2 c 3} key {[ab]}]
    lappend out [dict merge {a 1} {b 2} {a 3}]
    dict unset d list
    lappend out [dict keys $d]
    set nested {}
    dict set nested outer inner leaf
    lappend out [dict get $nested outer inner]
    dict with nested outer {
        set inner changed
    }
    lappend out $nested
    return $out
}
puts [dictWork]

proc dictEmptyWith {} {
    set d {a 1}
    dict with d {}
    return $a
}
puts [dictEmptyWith]

# At top level: dict for, map, update and with are invoked, their bodies
# compiled on their own.
set top [dict create one 1 two 2 three 3]
set keys {}
dict for {k v} $top {
    lappend keys $k
}
puts $keys
puts [dict map {k v} $top { string repeat * $v }]
dict update top one o two t {
    set o [expr {$o + 1}]
    set t [expr {$t * 5}]
}
puts $top
dict with top {
    set three 33
}
puts $top
puts [list $one $two $three]
dict with top {}
puts [catch {dict get $top missing} msg]
puts $msg
puts $::errorCode
