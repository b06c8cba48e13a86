# A small program: a few procedures in a namespace, and a main part that
# uses them. `make demo` compiles this file and runs the compiled copy.

namespace eval ::shapes {
    namespace export area perimeter describe
    variable pi [expr {acos(-1)}]

    proc area {shape args} {
        variable pi
        switch -- $shape {
            circle { lassign $args r; expr {$pi * $r * $r} }
            rectangle { lassign $args w h; expr {$w * $h} }
            triangle {
                lassign $args a b c
                set s [expr {($a + $b + $c) / 2.0}]
                expr {sqrt($s * ($s - $a) * ($s - $b) * ($s - $c))}
            }
            default { error "unknown shape \"$shape\"" "" [list SHAPES UNKNOWN $shape] }
        }
    }

    proc perimeter {shape args} {
        variable pi
        switch -- $shape {
            circle { expr {2 * $pi * [lindex $args 0]} }
            rectangle { expr {2 * ([lindex $args 0] + [lindex $args 1])} }
            triangle { tcl::mathop::+ {*}$args }
            default { error "unknown shape \"$shape\"" "" [list SHAPES UNKNOWN $shape] }
        }
    }

    proc describe {shape args} {
        format "%-9s %-8s area %8.3f  perimeter %7.3f" $shape $args \
            [area $shape {*}$args] [perimeter $shape {*}$args]
    }
}

namespace import ::shapes::*
foreach {shape dims} {circle 1 rectangle {3 4} triangle {3 4 5}} {
    puts [describe $shape {*}$dims]
}
if {[catch {area hexagon 2} message]} {
    puts "error: $message ($::errorCode)"
}
