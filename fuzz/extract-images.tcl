# Writes the image of every compiled file below a directory, the argument
# its pendrax::bceval gets, as a numbered file: fuzz seeds. With a third
# directory, it also writes there what follows the opening brace of each
# compiled file's tail, the image and its body index: the seeds of the
# target that reads compiled files.
#
# Usage: tclsh extract-images.tcl compiledDir seedDir ?tailDir?
lassign $argv from to tails
set count 0
proc writeSeed {dir text} {
    set out [open [file join $dir $::count.img] w]
    fconfigure $out -translation lf
    puts -nonewline $out $text
    close $out
}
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
        # after the ^Z where [source] stops reading, and holds no brace.
        set start [string first "pendrax::bceval \{" $text]
        set skip 17
        set tail 0
        if {$start < 0} {
            set start [string first "\x1a\n\{" $text]
            set skip 3
            set tail 1
        }
        if {$start < 0} continue
        set start [expr {$start + $skip}]
        set end [string first "\}" $text $start]
        if {$end < 0} continue
        incr ::count
        writeSeed $::to [string range $text $start $end-1]
        if {$tail && $::tails ne ""} {
            writeSeed $::tails [string range $text $start end]
        }
    }
}
walk $from
puts $count
