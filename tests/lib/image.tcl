# Builds compiled images for tests, readably: byte runs in the image
# alphabet, instruction bytes from mnemonics with labels, literals, aux
# items, procedure tails and whole units.
#
#   set img [image::image [image::unit -code [image::asm {push1 0 done}] \
#                 -literals [list [image::s hello]]]]
#   pendrax::bceval $img        ;# -> hello

namespace eval ::image {
    # The character of each digit value: '!' + v, except the values of the
    # characters the alphabet leaves out (" $ [ \ ]), carried by v w x y |.
    variable digitChars {}
    for {set v 0} {$v < 85} {incr v} {
        lappend digitChars [format %c [expr {33 + $v}]]
    }
    foreach {v c} {1 v 3 w 58 x 59 y 60 |} {
        lset digitChars $v $c
    }

    # The format version and release of images for the running Tcl.
    variable tcl9 [package vsatisfies [info tclversion] 9-]
    variable format [expr {$tcl9 ? 3 : 2}]
    variable release [info tclversion]
    if {[namespace exists ::tcltest]} {
        ::tcltest::testConstraint tcl8 [expr {!$tcl9}]
        ::tcltest::testConstraint tcl9 $tcl9
    }

    # Mnemonic -> opcode and operand sizes (negative: signed). Only the
    # instructions the tests use; Tcl 9 numbers them apart from Tcl 8 from
    # opcode 40 on, and has no foreach_start4 and foreach_step4.
    if {$tcl9} {
        variable opcodes {
            done 0 {}            push1 1 {1}          push4 2 {4}
            pop 3 {}             dup 4 {}             strcat 5 {1}
            invokeStk1 6 {1}     invokeStk4 7 {4}     loadScalar1 10 {1}
            loadStk 16 {}        storeScalar1 17 {1}  storeStk 23 {}
            incrScalar1Imm 29 {1 -1}                  jump1 34 {-1}
            jump4 35 {-4}        jumpTrue1 36 {-1}    jumpFalse1 38 {-1}
            jumpFalse4 39 {-4}   add 51 {}            beginCatch4 63 {4}
            endCatch 64 {}       pushResult 65 {}     pushReturnCode 66 {}
            streq 67 {}          list 73 {4}          lappendScalar1 82 {1}
            startCommand 99 {-4 4}                    jumpTable 114 {4}
            nop 125 {}
        }
    } else {
        variable opcodes {
            done 0 {}            push1 1 {1}          push4 2 {4}
            pop 3 {}             dup 4 {}             strcat 5 {1}
            invokeStk1 6 {1}     invokeStk4 7 {4}     loadScalar1 10 {1}
            loadStk 16 {}        storeScalar1 17 {1}  storeStk 23 {}
            incrScalar1Imm 29 {1 -1}                  jump1 34 {-1}
            jump4 35 {-4}        jumpTrue1 36 {-1}    jumpFalse1 38 {-1}
            jumpFalse4 39 {-4}   add 53 {}            foreach_start4 67 {4}
            foreach_step4 68 {4} beginCatch4 69 {4}   endCatch 70 {}
            pushResult 71 {}     pushReturnCode 72 {} streq 73 {}
            list 79 {4}          lappendScalar1 88 {1}
            startCommand 105 {-4 4}                   jumpTable 121 {4}
            nop 132 {}
        }
    }
    set opcodes [dict create {*}[concat {*}[lmap {name opcode sizes} $opcodes {
        list $name [list $opcode $sizes]
    }]]]

    namespace export *
}

# The digits of a byte run for a byte string (every character 0-255).
proc ::image::encode {bytes} {
    variable digitChars
    binary scan $bytes cu* values
    set out ""
    for {set i 0} {$i < [llength $values]} {incr i 4} {
        set group [lrange $values $i [expr {$i + 3}]]
        set v 0
        foreach b [lreverse $group] {
            set v [expr {($v << 8) | $b}]
        }
        set n [expr {[llength $group] == 4 ? 5 : [llength $group] + 1}]
        for {set k 0} {$k < $n} {incr k} {
            append out [lindex $digitChars [expr {$v % 85}]]
            set v [expr {$v / 85}]
        }
    }
    return $out
}

# A complete byte run: its length and its digits.
proc ::image::run {bytes} {
    return "[string length $bytes] [encode $bytes]"
}

# The UTF-8 bytes of a text, as a byte string.
proc ::image::utf8 {text} {
    return [encoding convertto utf-8 $text]
}

# Instruction bytes from a list of mnemonics and operands. A word ending in
# ':' is a label; a jump operand that names a label becomes the offset
# from the start of the jumping instruction.
proc ::image::asm {program} {
    variable opcodes
    set labels [labels $program]
    set out ""
    for {set i 0} {$i < [llength $program]} {incr i} {
        set word [lindex $program $i]
        if {[string index $word end] eq ":"} {
            continue
        }
        lassign [dict get $opcodes $word] opcode sizes
        set pc [string length $out]
        append out [binary format cu $opcode]
        foreach size $sizes {
            set operand [lindex $program [incr i]]
            if {[dict exists $labels $operand]} {
                set operand [expr {[dict get $labels $operand] - $pc}]
            }
            append out [binary format [expr {abs($size) == 1 ? "c" : "I"}] $operand]
        }
    }
    return $out
}

# The address of each label of a program, as a dictionary.
proc ::image::labels {program} {
    variable opcodes
    set pc 0
    set labels {}
    for {set i 0} {$i < [llength $program]} {incr i} {
        set word [lindex $program $i]
        if {[string index $word end] eq ":"} {
            dict set labels [string range $word 0 end-1] $pc
            continue
        }
        if {![dict exists $opcodes $word]} {
            return -code error "unknown instruction \"$word\""
        }
        set sizes [lindex [dict get $opcodes $word] 1]
        incr i [llength $sizes]
        incr pc [expr {1 + [tcl::mathop::+ 0 {*}[lmap s $sizes {expr {abs($s)}}]]}]
    }
    return $labels
}

# One entry of a command-location section: a byte, or 0xFF and four bytes.
proc ::image::loc {values} {
    set out ""
    foreach v $values {
        if {$v >= 0 && $v <= 127} {
            append out [binary format cu $v]
        } else {
            append out [binary format cuI 255 $v]
        }
    }
    return $out
}

# A unit. Options:
#   -code BYTES             instruction bytes (required)
#   -commands {{codeOffset codeLength} ...}
#                           the commands (default: one over all the code)
#   -source {{srcOffset srcLength} ...}
#                           write source sections (default: absent)
#   -literals LIST  -ranges LIST  -aux LIST
#                           texts of the literals, ranges and aux items
#   -stack N  -except N     deepest stack and exception nesting
proc ::image::unit {args} {
    set o [dict merge {-commands {} -source none -literals {} -ranges {} -aux {}
        -stack 4 -except 0} $args]
    set code [dict get $o -code]
    set commands [dict get $o -commands]
    if {![llength $commands]} {
        set commands [list [list 0 [string length $code]]]
    }
    set deltas {}
    set lengths {}
    set last 0
    foreach cmd $commands {
        lassign $cmd offset length
        lappend deltas [expr {$offset - $last}]
        lappend lengths $length
        set last $offset
    }
    set codeDelta [loc $deltas]
    set codeLength [loc $lengths]
    set source [dict get $o -source]
    if {$source eq "none"} {
        set srcSizes {-1 -1}
        set srcRuns ""
    } else {
        set deltas {}
        set lengths {}
        set last 0
        foreach cmd $source {
            lassign $cmd offset length
            lappend deltas [expr {$offset - $last}]
            lappend lengths $length
            set last $offset
        }
        set srcDelta [loc $deltas]
        set srcLength [loc $lengths]
        set srcSizes [list [string length $srcDelta] [string length $srcLength]]
        set srcRuns "[run $srcDelta]\n[run $srcLength]\n"
    }
    set literals [dict get $o -literals]
    set ranges [dict get $o -ranges]
    set aux [dict get $o -aux]
    set header [list [llength $commands] 0 [string length $code] [llength $literals] \
        [llength $ranges] [llength $aux] 0 [dict get $o -except] [dict get $o -stack] \
        [string length $codeDelta] [string length $codeLength] {*}$srcSizes]
    set text "$header\n[run $code]\n[run $codeDelta]\n[run $codeLength]\n$srcRuns"
    foreach section [list $literals $ranges $aux] {
        append text [llength $section] \n
        foreach item $section {
            append text $item \n
        }
    }
    return $text
}

# The signature line and a unit; by default for the running Tcl.
proc ::image::image {unit {format {}} {release {}}} {
    if {$format eq ""} {
        set format $::image::format
    }
    if {$release eq ""} {
        set release $::image::release
    }
    return "Quobex ByteCode $format 0 1.0 $release\n$unit"
}

# Literals. [s] takes a text (written as its UTF-8 bytes, as the image
# string holds it), [x] a byte string, [xs] a text packed as UTF-8.
proc ::image::s {text} {
    return "s [string length [utf8 $text]]\n$text"
}
proc ::image::x {bytes} {
    return "x [run $bytes]"
}
proc ::image::xs {text} {
    return "x [run [utf8 $text]]"
}
proc ::image::i {word} {return "i $word"}
proc ::image::d {word} {return "d $word"}
proc ::image::b {word} {return "b $word"}
proc ::image::c {unit} {return "c $unit"}

# A procedure literal: the body unit, the argument count and the locals
# (each made by [local]).
proc ::image::p {unit numArgs locals} {
    return "p $unit$numArgs [llength $locals]\n[join $locals \n]"
}

# A compiled local: name, frame index, flag bits and an optional default
# literal. Flag 256 marks an argument, 512 a temporary.
proc ::image::local {name index flags args} {
    set text "[run [utf8 $name]] $index [llength $args] $flags"
    if {[llength $args]} {
        append text " " [lindex $args 0]
    }
    return $text
}

# Aux items. A foreach item takes the first value temporary, the loop
# counter temporary and one list of variable indexes per value list.
proc ::image::foreachItem {letter firstValueTemp loopCtTemp lists} {
    set text "$letter [llength $lists] $firstValueTemp $loopCtTemp"
    foreach vars $lists {
        append text " [llength $vars] [join $vars]"
    }
    return $text
}
# A jump table from a dictionary of keys to offsets.
proc ::image::jumpTable {entries} {
    set text "J [dict size $entries]"
    dict for {key offset} $entries {
        append text " $offset [run [utf8 $key]]"
    }
    return $text
}

# An exception range: L or C, then nesting, code offset, length, break,
# continue and catch offsets.
proc ::image::range {type nesting offset length break continue catch} {
    return "$type $nesting $offset $length $break $continue $catch"
}

# The usual shape of a top-level unit that invokes one command: pushes the
# literals (texts made by the literal procedures above) as its words,
# invokes, and returns the result.
proc ::image::invoke {literals} {
    set code {}
    set i 0
    foreach literal $literals {
        lappend code push1 $i
        incr i
    }
    lappend code invokeStk1 $i done
    return [unit -code [asm $code] -literals $literals -stack $i]
}
# The same with constant words, each an 's' literal.
proc ::image::call {words} {
    return [invoke [lmap word $words {s $word}]]
}

# The 81-character source every unit carries.
set ::image::placeholder "# Compiled -- no source code available\nerror \"called a copy of a compiled script\""

# Runs a script in a fresh tclsh with the build's package path and returns
# what it printed. The script exits from the event loop, as tests/run.tcl
# does, so that a Tcl that finalises at exit finds nothing unreachable.
# The child has these procedures too.
set ::image::library [file normalize [info script]]
proc ::image::child {script} {
    variable library
    set script "source [list $library]\n$script\nafter idle exit\nvwait forever\n"
    return [exec [info nameofexecutable] << $script 2>@1]
}
