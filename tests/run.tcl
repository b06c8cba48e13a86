# Runs one tcltest file and exits with status 1 when any test failed, so
# that ctest sees the failure.
package require tcltest 2
set file [lindex $argv 0]
# Each test file gets a scratch directory of its own, so that files run in
# parallel by ctest never share the files they make there.
tcltest::configure -testdir [file dirname [file normalize $file]] \
    -tmpdir [file join [pwd] scratch [file rootname [file tail $file]]] \
    -verbose {start pass skip error} -singleproc 1
set tcltest::failed 0
proc tcltest::cleanupTestsHook {} {
    set ::tcltest::failed $::tcltest::numTests(Failed)
}
if {[catch {source $file} msg opts]} {
    puts stderr "error while sourcing $file: $msg\n[dict get $opts -errorinfo]"
    exit 1
}
exit [expr {$tcltest::failed > 0}]
