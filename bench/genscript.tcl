# Writes one large Tcl script with thousands of procedures, for the load
# benchmark: procedures in nested namespaces with arguments and defaults,
# loops, conditions, switch tables, dict and string work, catch and
# numeric literals, so that the image carries every kind of section.
#
# Usage: tclsh genscript.tcl OUTFILE ?PROCS?
# The output depends only on PROCS (default 4000).

proc bodyTemplates {} {
    return [list {
        set total 0
        foreach x [list $a $b $c] {
            incr total [string length $x]
        }
        if {$total > @N@} {
            set r [format "%s-%d-@W@" $a $total]
        } else {
            set r [string toupper $b]
        }
        return $r
    } {
        switch -exact -- $a {
            @W@ { set k 1 }
            beta { set k 2 }
            gamma { set k 3 }
            default { set k 0 }
        }
        set d [dict create name @W@ count $k]
        dict set d extra [expr {$k * @N@ + 1.5}]
        return [dict get $d extra]
    } {
        set out {}
        for {set i 0} {$i < $c} {incr i} {
            lappend out [expr {$i * @N@ % 7}]
        }
        while {[llength $out] > 2} {
            set out [lrange $out 1 end]
        }
        return [join $out ,]
    } {
        if {[catch {expr {$a / $b}} res]} {
            set res "@W@: $res"
        }
        set s [string map {a A e E} "$res @W@"]
        regsub -all {[0-9]+} $s # s
        return [string range $s 0 @N@]
    } {
        upvar 1 state state
        set key @W@.[info level]
        if {![info exists state($key)]} {
            set state($key) [list $a $b]
        }
        lassign $state($key) first second
        return [expr {[string length $first] + [string length $second] + @N@}]
    } {
        set acc 0.0
        foreach {x y} [list 1 2 3 4 5 6 @N@ $c] {
            set acc [expr {$acc + hypot($x, $y)}]
        }
        set text [string repeat "@W@ " 3]
        return [list [format %.3f $acc] [string trim $text]]
    }]
}

proc words {} {
    return {alpha delta epsilon zeta eta theta iota kappa lambda omicron rho sigma tau}
}

proc genScript {count} {
    set templates [bodyTemplates]
    set words [words]
    set nt [llength $templates]
    set nw [llength $words]
    set out "# Generated: $count procedures.\n"
    set perNs 50
    for {set i 0} {$i < $count} {incr i} {
        if {$i % $perNs == 0} {
            if {$i > 0} {
                append out "\}\n"
            }
            append out "namespace eval ::gen::n[expr {$i / $perNs}] \{\n"
            append out "    variable counter 0\n"
        }
        set body [lindex $templates [expr {$i % $nt}]]
        set w [lindex $words [expr {($i / $nt) % $nw}]]$i
        set body [string map [list @N@ [expr {$i % 97 + 3}] @W@ $w] $body]
        append out "    proc p$i {a b {c 3} args} \{$body\}\n"
    }
    append out "\}\n"
    return $out
}

lassign $argv outFile count
if {$count eq ""} {
    set count 4000
}
set f [open $outFile w]
puts -nonewline $f [genScript $count]
close $f
