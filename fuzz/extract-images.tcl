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
        # The image stands in braces, as the argument of pendrax::bceval or
        # after the ^Z where [source] stops reading.
        set start [string first "pendrax::bceval \{" $text]
        set skip 17
        if {$start < 0} {
            set start [string first "\x1a\n\{" $text]
            set skip 3
        }
        set end [string last "\}" $text]
        if {$start < 0 || $end < $start} continue
        set out [open [file join $::to [incr ::count].img] w]
        fconfigure $out -translation lf
        puts -nonewline $out [string range $text [expr {$start + $skip}] [expr {$end - 1}]]
        close $out
    }
}
walk $from
puts $count
