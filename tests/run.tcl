# Runs one tcltest file and exits with status 1 when any test failed, so
# that ctest sees the failure.
package require tcltest 2
set file [lindex $argv 0]
tcltest::configure -testdir [file dirname [file normalize $file]] -verbose {start pass skip error} -singleproc 1
set tcltest::failed 0
# Exits from the event loop. Under a Tcl built with -DPURIFY, which finalises
# everything at exit, the words of an [exit] evaluated straight from this
# script are left unreachable and LeakSanitizer reports them as leaks.
proc finish {code} {
    after idle [list exit $code]
    vwait forever
}
proc tcltest::cleanupTestsHook {} {
    set ::tcltest::failed $::tcltest::numTests(Failed)
}
if {[catch {source $file} msg opts]} {
    puts stderr "error while sourcing $file: $msg\n[dict get $opts -errorinfo]"
    finish 1
}
finish [expr {$tcltest::failed > 0}]
