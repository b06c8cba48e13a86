# Errors: catch with result and options, try with on, trap and finally,
# throw, error codes, return -code and -level, break and continue codes.

proc fails {} { error "it failed" "custom info" {MY CODE 42} }
puts [catch fails msg opts]
puts $msg
puts [dict get $opts -errorcode]
puts $::errorCode

proc tryIt {what} {
    set log {}
    try {
        lappend log start
        switch $what {
            error { error boom {} {APP BOOM} }
            throw { throw {APP THROWN x} "thrown message" }
            break { break }
            return { return early }
            ok { lappend log body-ok }
        }
    } trap {APP BOOM} {m o} {
        lappend log trapped:$m:[dict get $o -errorcode]
    } trap {APP THROWN} {m} {
        lappend log thrown:$m
    } on break {} {
        lappend log on-break
    } on ok {r} {
        lappend log ok:[llength $r]
    } finally {
        lappend log finally
    }
    return $log
}
foreach w {error throw break ok return} { puts [list $w [tryIt $w]] }

proc codes {} {
    set out {}
    foreach code {0 1 2 3 4 5} {
        lappend out [catch {return -code $code value$code} r] $r
    }
    return $out
}
puts [codes]

proc levels {} { return -level 2 -code error -errorcode {LEVEL TWO} "from two levels" }
proc middle {} { levels; return "not reached" }
puts [catch middle msg opts]
puts [list $msg [dict get $opts -errorcode]]

proc customCode {} { return -code 7 seven }
puts [catch customCode r]
puts $r

proc loopCodes {} {
    set r {}
    foreach i {1 2 3 4} {
        set c [catch {
            if {$i == 2} continue
            if {$i == 4} break
            set i
        } v]
        lappend r $c:$v
    }
    return $r
}
puts [loopCodes]

proc nestedTry {} {
    try {
        try {
            error inner {} {INNER}
        } finally {
            set ::cleaned yes
        }
    } on error {m o} {
        return [list $m [dict get $o -errorcode] $::cleaned]
    }
}
puts [nestedTry]

proc errorInFinally {} {
    try { return body } finally { set ::fin 1 }
}
puts [list [errorInFinally] $::fin]

proc rethrow {} {
    try {
        expr {1 / 0}
    } on error {m o} {
        return -options $o "rethrown: $m"
    }
}
puts [catch rethrow msg o]
puts [list $msg [dict get $o -errorcode]]

proc badVar {} { set nosuch }
puts [catch badVar msg]
puts $msg
puts $::errorCode

# At top level: catch with variables and try with handlers are invoked.
puts [catch {error top-level {} {TOP LEVEL}} topMsg topOpts]
puts [list $topMsg [dict get $topOpts -errorcode]]
try {
    throw {TOP TRY} "thrown at top"
} trap {TOP} {m o} {
    puts "trapped at top: $m [dict get $o -errorcode]"
} finally {
    puts "finally at top"
}
try {
    set x 1
} on ok {r} {
    puts "ok at top: $r"
}
catch {
    proc fromTopCatch {} { return "proc from a top-level catch body" }
    puts "in catch body"
} catchResult
puts [fromTopCatch]
try {
    proc fromTopTry {} { return "proc from a top-level try body" }
} on error {m} {
    puts unexpected
}
puts [fromTopTry]
