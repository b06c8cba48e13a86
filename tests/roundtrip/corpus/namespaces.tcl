# Namespaces: nested namespace eval, variables, export/import, ensembles,
# paths, and procedures named like commands Tcl compiles in line.

namespace eval ::geo {
    variable pi 3.14159
    variable count 0
    namespace export area circumference
    proc area {r} {
        variable pi
        variable count
        incr count
        expr {$pi * $r * $r}
    }
    proc circumference {r} {
        variable pi
        expr {2 * $pi * $r}
    }
    namespace eval inner {
        variable depth 2
        proc where {} { namespace current }
        proc depth {} { variable depth; return $depth }
    }
    proc count {} { variable count; return $count }
}
puts [geo::area 2]
puts [geo::circumference 1]
puts [geo::inner::where]
puts [geo::inner::depth]
puts [geo::count]

namespace eval ::user {
    namespace import ::geo::area
    proc useImported {} { area 1 }
}
puts [user::useImported]

namespace eval ::tool {
    namespace export *
    namespace ensemble create
    proc hello {who} { return "hello $who" }
    proc add {a b} { expr {$a + $b} }
}
puts [tool hello world]
puts [tool add 2 3]

namespace eval ::shadow {
    # A procedure named like a command Tcl compiles in line: calls in this
    # namespace must reach the procedure, as they do from source.
    proc set {args} { return "shadow set: $args" }
    proc lindex {l i} { return "shadow lindex" }
    proc useThem {} {
        list [set a 1] [lindex {x y} 0] [::set b 2]
    }
}
puts [shadow::useThem]

namespace eval ::pathed {
    namespace path ::geo
    proc viaPath {} { circumference 2 }
}
puts [pathed::viaPath]

proc ::geo::later {} { return "defined with a qualified name" }
puts [geo::later]

namespace eval a {
    namespace eval b {
        namespace eval c {
            proc deep {} { return [namespace current] }
        }
    }
}
puts [a::b::c::deep]

set nsName computed
namespace eval $nsName {
    proc p {} { return "in a computed namespace" }
}
puts [computed::p]

namespace eval ::geo {
    puts "reopened: [namespace current] [info exists pi]"
}

proc makeInNamespace {} {
    namespace eval ::made {
        variable v made-var
        proc get {} { variable v; return $v }
    }
    return [::made::get]
}
puts [makeInNamespace]

namespace eval ::vars {
    variable x 1
    set y 2
}
puts [list $::vars::x [info exists ::vars::y] [info exists ::y]]

puts [lsort [namespace children ::geo]]
puts [namespace which -command geo::area]
puts [namespace qualifiers ::a::b::c]
puts [namespace tail ::a::b::c]

namespace eval ::upv {
    variable data {1 2 3}
    proc total {} {
        upvar #0 ::upv::data d
        tcl::mathop::+ {*}$d
    }
    proc viaNamespaceUpvar {} {
        namespace upvar ::upv data local
        llength $local
    }
}
puts [upv::total]
puts [upv::viaNamespaceUpvar]

::tcl::namespace::eval direct {
    proc viaDirect {} { return "namespace eval called by its own name" }
}
puts [direct::viaDirect]
