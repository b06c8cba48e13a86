// A script that exercises what Tcl 8.6 compiles in line, for the
// verifier's acceptance tests: every procedure it defines and every script
// in it is compiled by Tcl and must pass the verifier.

#include "unit/verify_corpus.h"

namespace pendrax::test {

// Defines a `::corpus` namespace of procedures and two TclOO classes, then runs a short tail of
// top-level commands. Of the procedures, that tail calls only `errors` and, as a coroutine, `gen`;
// the rest need only compile, so bodies may name commands the script never defines, such as
// `transform`. `errors` ends in `return -code error`, so its call must stay inside `catch` or the
// script would stop there. `counter` goes from 0 to 6 in the loop over `1 2 3`, then to 7 in the
// `finally` of `errors`. The coroutine `g` shares its name with the variable `g` without conflict,
// and `stop` leaves it suspended at `yieldto`.
const char kVerifyCorpus[] = R"TCL(
namespace eval ::corpus {
    variable counter 0
    variable g {a {x 1} z 0}
    dict with g a {}
    dict with g {}
    variable table
    array set table {a 1 b 2}
    namespace export *

    proc loops {list n} {
        set out {}
        foreach x $list { lappend out $x }
        foreach {a b} $list c [lreverse $list] { lappend out $a $b $c }
        foreach x $list {
            if {$x eq "skip"} continue
            if {$x eq "stop"} break
            foreach y $list { if {$y == $x} break; lappend out [list $x $y] }
        }
        for {set i 0} {$i < $n} {incr i} {
            if {$i % 2} { continue }
            while {1} { incr i; if {$i > 3} break }
            lappend out [expr {$i * 2}]
        }
        set j 0
        while {$j < $n} { incr j 2 }
        set m [lmap x $list { if {$x eq "a"} continue; string toupper $x }]
        set p [lmap {a b} $list c $list { list $a $b $c }]
        return [list $out $m $p]
    }

    proc switches {x} {
        switch -exact -- $x {
            a { return 1 }
            b - c { return 2 }
            default { return 3 }
        }
        switch $x { one {set r 1} two {set r 2} }
        switch -glob -- $x { a* { set r glob } default { set r other } }
        switch -regexp -- $x { {^[0-9]+$} { set r num } }
        return [list [switch -- $x a {format A} b {format B} default {format Z}]]
    }

    # Every form Tcl compiles dict with into: the path as a copied list,
    # kept in a temporary or empty, the variable local or named by a word.
    proc dictWith {d name} {
        dict with d {}
        dict with d a {}
        dict with d a b {}
        dict with d { set x 0 }
        dict with d a { set x 1 }
        dict with d a b { set y [list $x] }
        catch { dict with d a { error boom } }
        foreach i {1 2} { dict with d a { if {$i == 2} break; continue } }
        if {$d ne ""} { dict with d a {} } else { dict with d b { set q 1 } }
        upvar 1 $name outer
        dict with $name {}
        dict with $name a {}
        dict with ::corpus::g {}
        dict with ::corpus::g a { set z 1 }
        dict with ::corpus::g { set z 2 }
        dict with outer(k) a b {}
        dict with outer(k) a b { dict with d a { set w 1 } }
        return [list $d]
    }

    proc dicts {d} {
        dict set d k v
        dict set d a b c
        dict unset d a b
        dict incr d n 3
        dict append d s xyz
        dict lappend d l 1 2
        dict update d k kv n nv { append kv ! ; incr nv }
        dict with d { set k $k }
        dict with d a {}
        set out {}
        dict for {key value} $d { lappend out $key; if {$key eq "n"} break }
        set m [dict map {key value} $d { string length $value }]
        lappend out [dict get $d k] [dict exists $d a b] [dict get $d]
        return [list $out $m [dict keys $d] [dict values $d]]
    }

    proc errors {script} {
        set r [catch $script msg opts]
        catch { error boom } e
        catch { error boom info } e
        catch { error boom info {CORPUS BOOM} } e
        catch { throw {CORPUS THROWN} thrown } e
        catch { throw $r thrown } e
        catch { throw {} thrown } e
        catch { expr {1/0} }
        try {
            eval $script
        } on error {msg opts} {
            set r [list error $msg]
        } trap {POSIX ENOENT} {msg} {
            set r enoent
        } on break {} {
            set r break
        } finally {
            incr ::corpus::counter
        }
        try { set x 1 } finally { set y 2 }
        foreach i {1 2 3} {
            try { if {$i == 2} continue; if {$i == 3} break } on error {} {}
            catch { if {$i == 1} { break } }
        }
        return -code error -errorcode {CORPUS FAIL} "failed $r"
    }

    proc expansions {args} {
        set l [list {*}$args {*}[lrange $args 1 end]]
        puts -nonewline stdout {*}[list ""]
        foreach x $args {
            lappend l {*}[list $x $x]
            if {$x eq "b"} break
            string cat {*}$args
        }
        while 1 { list {*}[foreach y $args { if {$y eq "a"} break }] ; break }
        set cmd list
        {*}$cmd a b {*}$args
        return [concat {*}$l]
    }

    proc vars {name} {
        upvar 1 $name local
        global tcl_platform
        variable counter
        variable table
        incr counter
        set table(x) 1
        append table(y) z
        lappend table(z) 1
        incr table(w)
        set e [info exists table(x)]
        unset -nocomplain table(x)
        array set arr {a 1}
        set s [array size arr]
        set n [array names arr]
        set ex [array exists arr]
        unset arr
        namespace upvar ::corpus counter c2
        set local [list $counter $c2 $tcl_platform(os) $e $s $n $ex]
        return $local
    }

    proc strings {s} {
        set out [string length $s]
        lappend out [string index $s 0] [string range $s 1 end] [string range $s 0 2]
        lappend out [string equal $s abc] [string compare $s b] [string match a* $s]
        lappend out [string is integer -strict $s] [string is alpha $s] [string is space $s]
        lappend out [string first b $s] [string last b $s] [string map {a b} $s]
        lappend out [string toupper $s] [string tolower $s] [string totitle $s]
        lappend out [string trim $s] [string trimleft $s a] [string trimright $s c]
        lappend out [string replace $s 0 1 XY] [string repeat $s 2] [string reverse $s]
        lappend out [regexp {^a(b)} $s -> sub] [regsub -all b $s B]
        lappend out [regexp {^a(b|x)} $s] [regexp -nocase {^A(B|X)} $s]
        lappend out [lindex $s 0] [lindex $s 0 0] [lindex $s end] [lrange $s 0 end-1]
        lappend out [llength $s] [lsearch $s b] [lsort $s] [lreverse $s] [lrepeat 2 $s]
        set l [list 1 2 3]
        lset l 0 x
        lset l {1} y
        lset l 2 0 z
        lappend out $l [lassign $l a b] [linsert $l 1 q] [lreplace $l 0 0]
        lappend out [expr {$s in $l}] [expr {$s ni $l}] [concat $l $l] [join $l ,] [split $s ""]
        lappend out [format %d 3] [scan 12 %d] [string cat a b c]
        return $out
    }

    proc numbers {a b} {
        set r [expr {$a + $b - $a * $b / ($b + 1) % 7}]
        set r [expr {$a ** 2 + abs(-$a) + int(1.5) + round(2.5) + double($a) + wide($b)}]
        set r [expr {$a < $b && $b > $a || !($a == $b) ? $a << 1 | $b >> 1 & ~$a ^ 1 : $b}]
        set r [expr {$a <= $b ? [expr {$a != $b}] : $a >= $b}]
        set r [expr {sqrt($a) + sin($b) + max($a, $b) + min(1, 2) + rand() * 0}]
        set r [expr {-$a + +$b}]
        set r [expr $a + $b]
        set f [expr {1.5 * $a}]
        incr r
        incr r 10
        incr r -1
        set t [clock clicks]
        set t [clock milliseconds]
        set t [clock microseconds]
        set t [clock seconds]
        return [list $r $f [expr {$a eq $b}] [expr {$a ne $b}]]
    }

    proc introspection {args} {
        set l [info level]
        set a [info level 0]
        set ns [namespace current]
        set q [namespace qualifiers ::a::b]
        set t [namespace tail ::a::b]
        set w [namespace which -command set]
        set o [namespace origin set]
        set c [info coroutine]
        set e [info exists args]
        return [list $l $a $ns $q $t $w $o $c $e]
    }

    proc gen {n} {
        yield [info coroutine]
        for {set i 0} {$i < $n} {incr i} {
            set got [yield $i]
            if {$got eq "stop"} break
        }
        yieldto list done
        return end
    }

    proc tail {x} {
        if {$x > 0} { tailcall tail [expr {$x - 1}] }
        return $x
    }

    proc returns {x} {
        if {$x == 1} { return -code break }
        if {$x == 2} { return -code continue }
        if {$x == 3} { return -level 2 up }
        if {$x == 4} { return -options {-code error} bad }
        return -level 0 $x
    }

    proc nested {list} {
        set out {}
        foreach a $list {
            foreach b $list {
                while {1} {
                    catch {
                        foreach c $list {
                            if {$c eq $a} { break }
                            lappend out [list $a $b $c]
                        }
                    }
                    break
                }
                if {$b eq $a} continue
                dict for {k v} [dict create $a $b] {
                    lappend out $k
                    foreach z {1 2} { if {$z == 2} break }
                }
            }
        }
        return $out
    }

    proc evals {script} {
        set r [eval $script]
        set r [uplevel 1 $script]
        set r [uplevel #0 {set x 1}]
        set r [subst {a $script [string length $script]}]
        set r [if {[string length $script]} {format yes} else {format no}]
        return $r
    }

    # A break out of a word of an expanded command inside a catch leaves
    # the expansion open (an error would close it), once per turn of the
    # loop; the loop's end then pops below it.
    proc leftExpansions {l} {
        set r {}
        foreach x $l {
            set err [catch {lappend2 r {*}$l [transform $x]} msg]
            if {$err} { if {$msg eq "stop"} break; continue }
            foreach y $l { catch {lappend3 {*}$y [transform $y]} }
            lappend r $msg
        }
        while 1 { catch {lappend2 r {*}$l [transform $l]}; if {[llength $r]} break }
        return $r
    }

    proc defaults {a {b 2} args} {
        return [list $a $b $args]
    }

    namespace eval inner {
        proc deep {} { return [namespace current] }
        namespace eval more { proc deeper {} { variable v; set v 1 } }
    }
}

oo::class create ::corpus::Base {
    variable count
    constructor {{start 0}} { set count $start }
    method incr {{by 1}} { incr count $by; return [self] }
    method count {} { return $count }
    method show {} { return [list [self] [self class] [self method] [self namespace]] }
    method forward {args} { my incr {*}$args }
}

oo::class create ::corpus::Derived {
    superclass ::corpus::Base
    method incr {{by 1}} {
        set r [next $by]
        nextto ::corpus::Base 0
        return $r
    }
    method check {} { return [list [self object] [self next] [info object class [self]]] }
}

proc ::corpus::oo {} {
    set o [::corpus::Derived new 3]
    $o incr 2
    set r [$o count]
    $o destroy
    return $r
}

set ::corpus::top [list 1 2 3]
foreach x $::corpus::top { incr ::corpus::counter $x }
if {[info exists ::corpus::top]} { set ::corpus::flag 1 } else { set ::corpus::flag 0 }
catch { ::corpus::errors {error x} }
set ::corpus::l [lmap v $::corpus::top { expr {$v * 2} }]
switch -- [llength $::corpus::top] { 3 { set ::corpus::three 1 } default {} }
set ::corpus::d [dict create a 1]
dict for {k v} $::corpus::d { set ::corpus::last $k }
coroutine ::corpus::g ::corpus::gen 3
::corpus::g
::corpus::g stop
)TCL";

}  // namespace pendrax::test
