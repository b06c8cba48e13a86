# apply and lambda terms: defaults, namespaces, command prefixes, loops,
# errors, recursion, upvar and uplevel from a lambda.

puts [apply {{x {y 2}} { expr {$x * $y} }} 21]
puts [apply {{x {y 2}} { expr {$x * $y} }} 3 5]
namespace eval ::lam { variable v 7 }
puts [apply {{} { variable v; return "v=$v [namespace current]" } lam}]
puts [apply {{} { namespace current } ::lam}]
puts [lsort -command [list apply {{a b} { expr {$b - $a} }}] {3 1 2 5}]

proc squares {n} {
    set r {}
    for {set i 0} {$i < $n} {incr i} {
        apply {{i} { upvar 1 r r; lappend r [expr {$i * $i}] }} $i
    }
    return $r
}
puts [squares 5]
proc lm {} { lmap i {1 2 3} { apply {{i} { incr i 10 }} $i } }
puts [lm]

set cb [list apply {{prefix args} { return "$prefix:[join $args ,]" }} cb]
puts [{*}$cb a b c]
interp alias {} twice {} apply {{x} { list $x $x }}
puts [twice 4]

puts [catch {apply {{a} { return $a }}} m]
puts $m
puts [catch {apply {{} { error boom {} {LAMBDA BOOM} }}} m opts]
puts [list $m [dict get $opts -errorcode]]

set fact {{n} { if {$n <= 1} { return 1 }; expr {$n * [apply $::fact [expr {$n - 1}]]} }}
puts [apply $fact 6]
puts [apply {{args} { llength $args }} a b c d]
puts [apply {{} { uplevel 1 { set fromLambda here } }}]
puts $fromLambda
set total 0
foreach x {1 2 3} {
    apply {{x} { upvar 1 total t; incr t $x }} $x
}
puts $total
puts [llength [lindex [list apply {{x} { return $x }}] 1]]

# Lambdas given as one word where a command prefix goes: lsort's -command
# (options abbreviated as lsort allows, words after the term), interp alias
# with the current interpreter as the target (called here and from a
# child), into a child (left as text), and coroutine.
puts [lsort -command {apply {{a b} { expr {$b - $a} }}} {3 1 2 5}]
puts [lsort -integer -com {::apply {{k a b} { expr {$k * ($a - $b)} }} -1} {3 1 2 5}]
puts [lsort -index 1 -command {apply {{a b} { string compare $a $b }}} {{x b} {y a} {z c}}]
puts [catch {lsort -command {apply {{a b} { error "no order: $a $b" {} {LSORT NO} }}} {1 2}} m opts]
puts [list $m [dict get $opts -errorcode]]
puts [catch {lsort -command {apply {{a} { return 0 }}} {1 2}} m]
puts $m
proc sortEach {lists} {
    set out {}
    foreach l $lists {
        lappend out [lsort -decreasing -command {apply {{a b} { expr {$a - $b} }}} $l]
    }
    return $out
}
puts [sortEach {{5 3 4} {2 9 1}}]
set child [interp create]
set where parent
interp alias $child whereAmI {} apply {{tag} { return "$tag $::where" }} called
$child eval { set where child }
puts [$child eval whereAmI]
interp alias {} inChild $child apply {{} { set ::where }}
puts [inChild]
interp delete $child
coroutine counter apply {{n} { yield start; while 1 { yield [incr n] } }} 10
puts [list [counter] [counter]]

# Lambdas where a command keeps its command or script as text: a trace's
# command, a script joined from several words.
set seen {}
trace add variable watched write [list apply {{n1 n2 op} { lappend ::seen "$op $n1" }}]
trace add variable watched read {apply {{n1 n2 op} { lappend ::seen "$op $n1" }}}
set watched 1
set watched
trace remove variable watched write [list apply {{n1 n2 op} { lappend ::seen "$op $n1" }}]
set watched 2
puts [list $seen [llength [trace info variable watched]]]
proc traced {} {
    trace add execution puts enter [list apply {{cmd op} { lappend ::seen [lindex $cmd 1] }}]
    puts inside
    trace remove execution puts enter [list apply {{cmd op} { lappend ::seen [lindex $cmd 1] }}]
}
traced
puts [lrange $seen end end]
puts [eval [list apply {{a b} { expr {$a * $b} }}] 6 7]
puts [uplevel #0 [list apply {{a} { string repeat $a 3 }}] x]
after 0 [list apply {{a} { lappend ::seen "after $a" }}] joined
after 0 { set ::afterDone 1 }
vwait afterDone
puts [lindex $seen end]

# A namespace with an apply of its own is given the term's text.
namespace eval ::ownApply {
    proc apply {term args} { lappend ::given [string trim [lindex $term 1]]; return 0 }
    proc sorted {} { lsort -command {apply {{a b} { expr {$a - $b} }}} {2 1} }
    proc listed {} { {*}[list apply {{x} { return x }}] 1 }
}
::ownApply::sorted
::ownApply::listed
puts $given

# Terms written [list ARGS BODY ?NS?] with a constant argument list and
# body, the namespace constant or computed.
namespace eval ::listTerm { variable v lv }
proc listTerms {ns} {
    set r [apply [list {a} { list $a [namespace current] }] 1]
    lappend r [apply [list {a} { variable v; list $a $v [namespace current] } $ns] 2]
    lappend r [apply [list {a {b 2}} { list $a $b [namespace current] } listTerm] 3]
    lappend r [catch {apply [list {} { return 1 } ${ns}::missing]} m] $m
    return $r
}
puts [listTerms ::listTerm]
