# wordstat -- word statistics of a text: counts, the most frequent words and
# a small report. An ordinary Tcl package; the example compiles it with
# pendraxc and runs the compiled copy in its place.

package require Tcl 8.6-

namespace eval wordstat {
    namespace export words count top report
    variable stopWords {a an and are as at be by for from in is it of on or
        that the this to was with}
}

# The words of a text, in lower case; a word is a run of letters, digits and
# apostrophes inside a word.
proc wordstat::words {text} {
    set result {}
    foreach word [regexp -all -inline {[[:alnum:]]+(?:'[[:alnum:]]+)*} $text] {
        lappend result [string tolower $word]
    }
    return $result
}

# A dictionary from each word to the number of times it occurs. With
# -stopwords, the common words of wordstat::stopWords are left out.
proc wordstat::count {words args} {
    variable stopWords
    set skip 0
    foreach option $args {
        switch -- $option {
            -stopwords { set skip 1 }
            default {
                return -code error -errorcode {WORDSTAT OPTION} \
                    "unknown option \"$option\": must be -stopwords"
            }
        }
    }
    set counts [dict create]
    foreach word $words {
        if {$skip && $word in $stopWords} continue
        dict incr counts $word
    }
    return $counts
}

# The n most frequent words as a list of {word count} pairs, most frequent
# first, words of equal count in alphabetical order (lsort is stable).
proc wordstat::top {counts {n 5}} {
    set pairs [lsort -index 0 [lmap {word k} $counts {list $word $k}]]
    set pairs [lsort -integer -decreasing -index 1 $pairs]
    return [lrange $pairs 0 [expr {$n - 1}]]
}

# A report of the text's statistics, one line per fact.
proc wordstat::report {text {n 5}} {
    set all [words $text]
    set counts [count $all -stopwords]
    set lines [list [format "%-12s %6d" words [llength $all]] \
                    [format "%-12s %6d" distinct [dict size [count $all]]]]
    set longest ""
    foreach word $all {
        if {[string length $word] > [string length $longest]} {
            set longest $word
        }
    }
    lappend lines [format "%-12s %s" longest $longest]
    set rank 0
    foreach pair [top $counts $n] {
        lassign $pair word k
        lappend lines [format "%2d. %-8s %6d" [incr rank] $word $k]
    }
    return [join $lines \n]
}

package provide wordstat 1.0
