# Runs one CPU-bound workload over tcllib procedures and times it, after a
# warm-up run that has Tcl compile whatever it still needs to. Run it once
# with the packages loaded from source and once from the compiled tree: the
# byte code is the same, so the times should be the same.
#
# Usage: tclsh exec.tcl ?-path DIR? ?-drop DIR? WORKLOAD REPEATS
#   -path DIR  put DIR in front of auto_path (the compiled tree)
#   -drop DIR  remove DIR from auto_path (the source tree it replaces)
# Prints: WORKLOAD MICROSECONDS PRECOMPILED PROCS, where PRECOMPILED of the
# PROCS procedures in the workload's namespace came precompiled.

set path {}
set drop {}
while {[string match -* [lindex $argv 0]]} {
    set argv [lassign $argv opt value]
    switch -- $opt {
        -path { set path $value }
        -drop { set drop $value }
        default { error "unknown option $opt" }
    }
}
lassign $argv workload repeats
if {$drop ne ""} {
    set auto_path [lsearch -all -inline -exact -not $auto_path $drop]
}
if {$path ne ""} {
    set auto_path [linsert $auto_path 0 $path]
}

# name -> {namespace setup body}: setup loads the package and makes the
# data (not timed); body is the work that is timed.
set workloads {
    aes {::aes {
        package require aes
        set key [string repeat k 16]
        set iv [string repeat \0 16]
        set data [string repeat 0123456789abcdef 256]
    } {
        aes::aes -mode cbc -dir encrypt -key $key -iv $iv $data
    }}
    blowfish {::blowfish {
        package require blowfish
        set key secretkey
        set data [string repeat 01234567 256]
    } {
        blowfish::blowfish -mode ecb -dir encrypt -key $key $data
    }}
    crc32 {::crc {
        package require crc32
        set data [string repeat "the quick brown fox " 1000]
    } {
        crc::crc32 -impl ::crc::Crc32_tcl $data
    }}
    json {::json {
        package require json
        package require json::write
        set items {}
        for {set i 0} {$i < 200} {incr i} {
            lappend items [json::write object id $i name [json::write string "item $i"] \
                               tags [json::write array [json::write string a] [json::write string b]]]
        }
        set text [json::write array {*}$items]
    } {
        json::json2dict $text
    }}
    primes {::math::numtheory {
        package require math::numtheory
    } {
        math::numtheory::primesLowerThan 200000
    }}
}

if {![dict exists $workloads $workload]} {
    error "unknown workload \"$workload\": [join [dict keys $workloads] {, }]"
}
lassign [dict get $workloads $workload] ns setup body
eval $setup
proc work {} [list uplevel #0 $body]
work
set t [clock microseconds]
for {set i 0} {$i < $repeats} {incr i} {
    work
}
set elapsed [expr {[clock microseconds] - $t}]

set precompiled 0
set procs [info procs ${ns}::*]
foreach p $procs {
    if {[string match "# Compiled -- no source code available*" [info body $p]]} {
        incr precompiled
    }
}
puts [list $workload $elapsed $precompiled [llength $procs]]
