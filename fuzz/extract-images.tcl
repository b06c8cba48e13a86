# Writes the image of every compiled file below a directory, the argument
# its pendrax::bceval gets, as a numbered file: fuzz seeds.
#
# Usage: tclsh extract-images.tcl compiledDir seedDir
lassign $argv from to
set count 0
proc walk {dir} {
    foreach f [lsort [glob -nocomplain -directory $dir *]] {
        if {[file isdirectory $f]} {
            walk $f
            continue
        }
        set in [open $f]
        set text [read $in]
        close $in
        set start [string first "pendrax::bceval \{" $text]
        set end [string last "\}" $text]
        if {$start < 0 || $end < $start} continue
        set out [open [file join $::to [incr ::count].img] w]
        fconfigure $out -translation lf
        puts -nonewline $out [string range $text [expr {$start + 17}] [expr {$end - 1}]]
        close $out
    }
}
walk $from
puts $count
