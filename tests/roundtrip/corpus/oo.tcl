# TclOO: classes, constructors, inheritance, mixins, filters, next, self.

oo::class create Animal {
    variable name sound
    constructor {n s} {
        set name $n
        set sound $s
    }
    method speak {} { return "$name says $sound" }
    method name {} { return $name }
}
oo::class create Dog {
    superclass Animal
    constructor {n} { next $n woof }
    method speak {} { return "[next] loudly" }
    method fetch {what} { return "[my name] fetches $what" }
}
set d [Dog new Rex]
puts [$d speak]
puts [$d fetch ball]
puts [info object class $d]
puts [lsort [info class methods Dog]]

oo::class create Logger {
    method log {msg} { lappend ::ooLog "[self class]: $msg" }
}
oo::class create Service {
    mixin Logger
    method run {} { my log running; return ok }
}
set s [Service new]
puts [$s run]
puts $::ooLog

oo::class create Counted {
    variable calls
    constructor {} { set calls 0 }
    method count {args} { incr calls; next {*}$args }
    filter count
    method work {x} { expr {$x * 2} }
    method calls {} { return $calls }
}
set c [Counted new]
puts [$c work 21]
puts [$c work 1]
oo::objdefine $c method extra {} { return "per-object method" }
puts [$c extra]

oo::class create Stack {
    variable items
    constructor {} { set items {} }
    method push {x} { lappend items $x; return [llength $items] }
    method pop {} {
        if {![llength $items]} { return -code error -errorcode {STACK EMPTY} "stack empty" }
        set x [lindex $items end]
        set items [lrange $items 0 end-1]
        return $x
    }
    destructor { lappend ::destroyed Stack }
}
set st [Stack new]
$st push a
$st push b
puts [list [$st pop] [$st pop]]
puts [catch {$st pop} msg opts]
puts [list $msg [dict get $opts -errorcode]]
$st destroy
puts $::destroyed

proc useObjectsInProc {} {
    set o [Dog new Fido]
    set r [$o speak]
    $o destroy
    return $r
}
puts [useObjectsInProc]

oo::class create Meta {
    self method describe {} { return "class-level method" }
}
puts [Meta describe]
