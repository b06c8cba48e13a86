# The start-up of an application built on tcllib: in a fresh child
# interpreter whose package database is warm (every package index on its
# auto_path already read), requires twelve tcllib packages and calls twenty
# of their procedures, and prints the microseconds that took and a digest
# of the results (the same from source and compiled).
#
# Usage: tclsh startup.tcl ?-path DIR? ?-drop DIR? ?-norescan?
#   -path, -drop  as in load.tcl
#   -norescan     once the database is warm, a package that no index
#                 provides is refused at once: without it, each such
#                 request (the packages look for accelerators that are not
#                 installed, such as tcllibc and Trf: ten requests here)
#                 makes Tcl read every package index on auto_path again,
#                 which finds nothing new and is the same work from source
#                 and compiled.

set path {}
set drop {}
set norescan 0
while {[string match -* [lindex $argv 0]]} {
    set argv [lassign $argv opt]
    switch -- $opt {
        -path { set argv [lassign $argv path] }
        -drop { set argv [lassign $argv drop] }
        -norescan { set norescan 1 }
        default { error "unknown option $opt" }
    }
}
set childPath [lsearch -all -inline -exact -not $auto_path $drop]
if {$path ne ""} {
    set childPath [linsert $childPath 0 $path]
}

set packages {
    struct::list struct::set cmdline textutil::split base64 md5 sha1 json uri csv
    fileutil logger
}
set calls {
    {::struct::list flatten {a {b {c d}} e}}
    {::struct::list iota 10}
    {::struct::list reverse {1 2 3}}
    {::struct::set union {a b} {b c}}
    {::struct::set intersect {a b c} {b c d}}
    {::cmdline::getoptions ::argv0 {{v "verbose"} {n.arg 3 "count"}}}
    {::textutil::split::splitn abcdefgh 3}
    {::base64::encode "hello, world"}
    {::base64::decode aGVsbG8=}
    {::md5::md5 -hex "hello"}
    {::sha1::sha1 -hex "hello"}
    {::json::json2dict {{"a": [1, 2, {"b": "c"}], "d": true}}}
    {::json::dict2json {a 1 b 2}}
    {::uri::split http://example.com:8080/a/b?c=d}
    {::uri::join scheme http host example.com path x}
    {::csv::split {a,"b,c",d}}
    {::csv::join {a b,c d}}
    {::fileutil::stripPwd [pwd]/x}
    {::fileutil::jail /tmp ../x}
    {::logger::servicecmd nosuch}
}

set child [interp create]
$child eval [list set ::auto_path $childPath]
$child eval {package require pendrax}
# A warm database: every index on auto_path has been read.
$child eval {catch {package require pendrax-bench-no-such-package}}
if {$norescan} {
    # Every index has been read and every module path registered: a
    # request that nothing provides now cannot be met by reading them again.
    $child eval {package unknown {}}
}
$child eval {set ::argv0 {}}
set t0 [clock microseconds]
foreach p $packages {
    $child eval [list package require $p]
}
set results {}
foreach call $calls {
    catch {$child eval $call} r
    lappend results $r
}
set t1 [clock microseconds]
interp delete $child
puts [list [expr {$t1 - $t0}] [string length [join $results]]]
