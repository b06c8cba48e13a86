# Strings, lists and expressions.

proc stringWork {} {
    set s "Hello, World"
    list [string length $s] [string toupper $s] [string range $s 0 4] \
        [string first o $s] [string last o $s] [string index $s end] \
        [string map {l L o 0} $s] [string reverse $s] [string trim "  pad  "] \
        [string is integer 42] [string is double x] [string compare a b] \
        [string equal -nocase ABC abc] [string match {H*d} $s] \
        [string repeat ab 3] [string replace $s 0 4 Howdy] [string cat a b c] \
        [string wordend $s 0] [string totitle "tcl rocks"]
}
puts [stringWork]

proc formatting {} {
    list [format %05d 42] [format %.3f 3.14159] [format %-6s| ab] [format %x 255] \
        [format %c 65] [scan "12 abc 3.5" "%d %s %f"] [format %s%s a b]
}
puts [formatting]

proc regexps {} {
    set r {}
    regexp {(\w+)@(\w+)\.com} "mail bob@example.com now" all user host
    lappend r $all $user $host
    lappend r [regsub -all {[aeiou]} "education" _]
    lappend r [regexp -all -inline {\d+} "a1b22c333"]
    regsub {(\d+)} "item 42" {<\1>} out
    lappend r $out
    return $r
}
puts [regexps]

proc listWork {} {
    set l {5 3 9 1 7}
    set r [list [lsort -integer $l] [lsort -decreasing $l] [lsearch $l 9] \
               [lrange $l 1 3] [lreplace $l 0 1 a b c] [linsert $l 2 x] \
               [lindex {a {b {c d}}} 1 1 0] [llength $l] [lreverse $l] \
               [join $l -] [split a,b,,c ,] [concat a {b c} {{d}}] \
               [lsearch -all -inline -glob {apple banana avocado} a*] \
               [lrepeat 3 x] [lsort -unique {b a b c a}]]
    lassign {1 2 3} x y z
    lappend r [list $z $y $x]
    set m {a b c}
    lset m 1 B
    lappend r $m
    set n {{1 2} {3 4}}
    lset n 1 0 X
    lappend r $n
    lappend r [list {*}$l {*}{extra words}]
    set cmd [list string toupper]
    lappend r [{*}$cmd expanded]
    return $r
}
puts [listWork]

proc exprWork {} {
    list [expr {7 / 2}] [expr {7 / 2.0}] [expr {-7 / 2}] [expr {7 % 3}] \
        [expr {2 ** 64}] [expr {1 << 40}] [expr {0x1F + 010 + 0b11}] \
        [expr {sqrt(2)}] [expr {int(3.7)}] [expr {round(2.5)}] [expr {abs(-3)}] \
        [expr {max(1, 5, 3)}] [expr {min(4, 2)}] [expr {double(1) / 3}] \
        [expr {"abc" < "abd"}] [expr {1 in {1 2}}] [expr {"x" ni {a b}}] \
        [expr {true && !false}] [expr {1 ? "yes" : "no"}] [expr {wide(2)**62}] \
        [expr {9223372036854775807 + 1}] [expr {1e300 * 1e300}] [expr {entier(1e20)}] \
        [expr {isqrt(1000000000000)}] [expr {fmod(7.5, 2)}] [expr {hypot(3, 4)}] \
        [expr {bool("yes")}] [expr {~5}] [expr {5 & 3 | 8 ^ 2}]
}
puts [exprWork]

proc numbers {} {
    set a 3
    set b 4.5
    set c 12345678901234567890
    list [expr {$a + $b}] [incr a 10] [expr {$c * 2}] [expr {$c % 97}] \
        [string is wideinteger $c] [expr {1.0}] [expr {100.0 / 3}] 0x10 [expr {0x10}]
}
puts [numbers]

proc binaryData {} {
    set bin [binary format a4S2c "ab" {1 2} 65]
    binary scan $bin a4S2c s nums c
    list [string length $bin] $s $nums $c [binary encode hex "\x00\xffA"] \
        [binary decode base64 aGVsbG8=]
}
puts [binaryData]

proc encodings {} {
    set s "caf\u00e9 \u4e2d\u6587 \U0001F600"
    list [string length $s] [encoding convertto utf-8 "\u00e9"] [string index $s 3] \
        "tab\there" "new\nline" "brace\{" "back\\slash" "dollar\$" "nul\0byte"
}
puts [encodings]

puts [string toupper "top level"]
set lst {c a b}
puts [lsort $lst]
puts [expr {[llength $lst] * 2}]
