# Times whole processes side by side, compiled against source, and prints a
# short table of medians and ratios. Every comparison runs its two sides in
# turn (A B A B ...) on the same machine in the same run, so that a drift
# in the machine's speed touches both alike.
#
#   1. the reader's inner loops (Google Benchmark);
#   2. load: `source` of each compiled tcllib module against `source` of its
#      source (the user's alternative: Tcl compiles each procedure at its
#      first call) and against `source` of the source followed by compiling
#      every procedure it defined, over every module that round-trips, in
#      aggregate, for the ten largest and as a count over the fifty largest;
#      and after loading, every procedure called once (so that each lazily
#      read body is paid in full);
#   3. the same for one large generated script;
#   4. a start-up: twelve tcllib packages required and twenty of their
#      procedures called, with a warm package database, with and without
#      the index scans that requests for absent packages cause;
#   5. a compiled Tcl module that only requires pendrax (and msgcat), as a
#      whole process, with the runtime found on the module path or by a
#      scan of the package indexes;
#   6. execution: CPU-bound tcllib procedures, compiled against source;
#   7. peak memory (maximum resident set) of both ways of loading.
#
# Usage: tclsh bench/compare.tcl ?-build DIR? ?-runs N? ?-jobs N? ?-quick?
#   -build DIR  the (Release) build tree, default build-bench
#   -runs N     timed runs of each side, default 5
#   -jobs N     processes for the untimed preparation, default half the cores
#   -quick      a smaller corpus and fewer runs, to try the script out
# Prints progress on stderr and the table on stdout (Markdown).

set here [file dirname [file normalize [info script]]]
set top [file dirname $here]

set opts [dict create -build [file join $top build-bench] -runs 5 -jobs 0 -quick 0]
while {[llength $argv]} {
    set argv [lassign $argv opt]
    switch -- $opt {
        -quick { dict set opts -quick 1 }
        -build - -runs - -jobs {
            set argv [lassign $argv value]
            dict set opts $opt $value
        }
        default {
            puts stderr "usage: tclsh compare.tcl ?-build DIR? ?-runs N? ?-jobs N? ?-quick?"
            exit 2
        }
    }
}
set build [file normalize [dict get $opts -build]]
set runs [dict get $opts -runs]
set quick [dict get $opts -quick]
if {$quick && $runs > 3} {
    set runs 3
}
set jobs [dict get $opts -jobs]
if {$jobs <= 0} {
    set jobs [expr {max(1, [exec nproc] / 2)}]
}
set work [file join $build bench-work]
set tcllibRoot [lindex [lsort [glob -nocomplain -directory /usr/share/tcltk -type d tcllib*]] end]
set tclsh [info nameofexecutable]
set env(TCLLIBPATH) [file join $build lib]

proc note {text} {
    puts stderr "compare: $text"
}

# --- Statistics ------------------------------------------------------------

proc median {values} {
    set values [lsort -real $values]
    set n [llength $values]
    if {$n == 0} {
        return 0
    }
    if {$n % 2} {
        return [lindex $values [expr {$n / 2}]]
    }
    return [expr {([lindex $values [expr {$n / 2 - 1}]] + [lindex $values [expr {$n / 2}]]) / 2.0}]
}

# Median of the ratios a_i / b_i, pair by pair.
proc medianRatio {as bs} {
    set ratios {}
    foreach a $as b $bs {
        if {$b > 0} {
            lappend ratios [expr {double($a) / $b}]
        }
    }
    return [median $ratios]
}

# --- Processes -------------------------------------------------------------

# Runs a command and returns {output wallMicroseconds maxRssKiB}; the peak
# memory comes from GNU time when it is installed.
proc timedExec {args} {
    global work
    set rssFile [file join $work rss.txt]
    set cmd $args
    set haveTime [file executable /usr/bin/time]
    if {$haveTime} {
        set cmd [list /usr/bin/time -f %M -o $rssFile {*}$args]
    }
    set t [clock microseconds]
    set out [exec {*}$cmd 2>@ stderr]
    set wall [expr {[clock microseconds] - $t}]
    set rss 0
    if {$haveTime} {
        set f [open $rssFile]
        set rss [string trim [read $f]]
        close $f
    }
    return [list $out $wall $rss]
}

# Runs the commands (each a list), at most $jobs at a time, and returns
# their outputs in order; a command that fails yields "failed: message".
proc parallelExec {commands} {
    global jobs parallel
    set parallel(results) [lrepeat [llength $commands] {}]
    set parallel(running) 0
    set parallel(next) 0
    set parallel(done) 0
    set parallel(commands) $commands
    if {[llength $commands] == 0} {
        return {}
    }
    while {$parallel(running) < $jobs && $parallel(next) < [llength $commands]} {
        StartNext
    }
    while {$parallel(done) < [llength $commands]} {
        vwait parallel(done)
    }
    return $parallel(results)
}

proc StartNext {} {
    global parallel
    set i $parallel(next)
    incr parallel(next)
    incr parallel(running)
    set chan [open |[concat [lindex $parallel(commands) $i] [list 2>@1]] r]
    fconfigure $chan -blocking 0
    set parallel(out,$i) {}
    fileevent $chan readable [list Collect $chan $i]
}

proc Collect {chan i} {
    global parallel
    append parallel(out,$i) [read $chan]
    if {![eof $chan]} {
        return
    }
    fconfigure $chan -blocking 1
    if {[catch {close $chan} message]} {
        set result "failed: $message"
    } else {
        set result $parallel(out,$i)
    }
    lset parallel(results) $i $result
    unset parallel(out,$i)
    incr parallel(running) -1
    if {$parallel(next) < [llength $parallel(commands)]} {
        StartNext
    }
    incr parallel(done)
}

# --- Compiling -------------------------------------------------------------

# Compiles source files into their compiled twins, in parallel chunks; the
# compiler runs in its own processes through bench/compilefiles.tcl.
# Returns the files that failed to compile.
proc compileAll {pairs} {
    global tclsh here work jobs
    set chunks {}
    set size [expr {max(1, ([llength $pairs] + $jobs - 1) / $jobs)}]
    for {set i 0} {$i < [llength $pairs]} {incr i $size} {
        set listFile [file join $work compile-[llength $chunks].txt]
        set f [open $listFile w]
        foreach pair [lrange $pairs $i [expr {$i + $size - 1}]] {
            puts $f $pair
        }
        close $f
        lappend chunks [list timeout 600 $tclsh [file join $here compilefiles.tcl] $listFile]
    }
    set failed {}
    foreach out [parallelExec $chunks] {
        foreach line [split $out \n] {
            if {[lindex $line 0] eq "failed"} {
                lappend failed [lindex $line 1]
            }
        }
    }
    return $failed
}

# --- The corpus ------------------------------------------------------------

# Mirrors the tcllib tree under $work/lib with every module file compiled
# (package indexes and data files copied as they are), and returns the
# module files as {relative-path size}.
proc prepareTcllib {} {
    global tcllibRoot work quick
    set mirror [file join $work lib [file tail $tcllibRoot]]
    file delete -force [file join $work lib]
    file mkdir [file dirname $mirror]
    file copy $tcllibRoot $mirror
    set modules {}
    foreach dir [lsort [glob -directory $tcllibRoot -type d *]] {
        foreach file [lsort [glob -nocomplain -directory $dir -type f *.tcl]] {
            if {[file tail $file] eq "pkgIndex.tcl"} {
                continue
            }
            set rel [string range $file [string length $tcllibRoot/] end]
            lappend modules [list $rel [file size $file]]
        }
    }
    set pairs {}
    foreach m $modules {
        lappend pairs [list [file join $tcllibRoot [lindex $m 0]] [file join $mirror [lindex $m 0]]]
    }
    note "compiling [llength $pairs] tcllib files"
    set failed [compileAll $pairs]
    note "[llength $failed] files did not compile"
    set ok {}
    foreach m $modules {
        if {[file join $tcllibRoot [lindex $m 0]] ni $failed} {
            lappend ok $m
        }
    }
    # A quick run times only the ten largest modules and every tenth other
    # one; everything is compiled all the same, so that dependencies load
    # compiled.
    if {$quick} {
        set ok [lsort -integer -decreasing -index 1 $ok]
        set sample [lrange $ok 0 9]
        for {set i 10} {$i < [llength $ok]} {incr i 10} {
            lappend sample [lindex $ok $i]
        }
        set ok $sample
    }
    return $ok
}

# The options of load.tcl and exec.tcl that make a child see the compiled
# tree instead of the installed tcllib.
proc compiledPathOptions {} {
    global work tcllibRoot
    return [list -path [file join $work lib] -drop [file dirname $tcllibRoot]]
}

# A module round-trips when its source and its compiled file both load
# without error in a fresh interpreter and define the same procedures.
# Each check runs in its own process, so that a module that hangs or exits
# cannot stop the rest.
proc roundTrips {modules} {
    global tclsh here work tcllibRoot
    set mirror [file join $work lib [file tail $tcllibRoot]]
    set load [file join $here load.tcl]
    set commands {}
    foreach m $modules {
        set rel [lindex $m 0]
        lappend commands [list timeout 60 $tclsh $load -names [file join $tcllibRoot $rel]]
        lappend commands [list timeout 60 $tclsh $load -names {*}[compiledPathOptions] \
                              [file join $mirror $rel]]
    }
    note "checking [llength $modules] modules for round trips"
    set results [parallelExec $commands]
    set ok {}
    set reasons [dict create]
    foreach m $modules {source compiled} $results {
        set s [resultLine $source]
        set c [resultLine $compiled]
        if {[lindex $s 4] ne "ok"} {
            dict incr reasons "source does not load alone"
        } elseif {[lindex $c 4] ne "ok"} {
            dict incr reasons "compiled file does not load"
            note "compiled [lindex $m 0] fails: [lrange $c 4 end]"
        } elseif {[lindex $s 5] ne [lindex $c 5]} {
            dict incr reasons "different procedures"
            note "compiled [lindex $m 0] defines other procedures"
        } else {
            lappend ok $m
        }
    }
    return [list $ok $reasons]
}

# The line of load.tcl's output about the first file (other output, such as
# what the module itself prints, is passed over).
proc resultLine {output} {
    foreach line [split $output \n] {
        if {![catch {lindex $line 0} first] && $first eq "0" && [llength $line] >= 5} {
            return $line
        }
    }
    return [list 0 0 0 0 error [string range $output 0 200]]
}

# --- Load timing -----------------------------------------------------------

# Runs load.tcl over the files in turn with and without the compiled tree,
# $runs times each, and returns a dict: source/compiled -> list of runs,
# each run a list of per-file {sourceUs compileUs}, plus the wall times and
# peak memory of each process.
proc timeLoads {sourceFiles compiledFiles label {extra {}}} {
    global tclsh here work runs
    set load [file join $here load.tcl]
    set sourceList [file join $work $label-source.txt]
    set compiledList [file join $work $label-compiled.txt]
    foreach {file files} [list $sourceList $sourceFiles $compiledList $compiledFiles] {
        set f [open $file w]
        puts $f [join $files \n]
        close $f
    }
    set result [dict create]
    note "timing $label: [llength $sourceFiles] files, $runs runs of each side"
    # One untimed run of each side first, to warm the file cache.
    foreach side {source compiled} list [list $sourceList $compiledList] \
        options [list {} [compiledPathOptions]] {
        timedExec $tclsh $load {*}$options {*}$extra @$list
    }
    for {set r 0} {$r < $runs} {incr r} {
        foreach side {source compiled} list [list $sourceList $compiledList] \
            options [list {} [compiledPathOptions]] {
            lassign [timedExec $tclsh $load {*}$options {*}$extra @$list] out wall rss
            set perFile {}
            foreach line [split [string trim $out] \n] {
                if {[lindex $line 0] eq "total"} {
                    continue
                }
                if {[lindex $line 4] ne "ok"} {
                    error "$label: [lindex $line 0] failed in the $side run: [lrange $line 4 end]"
                }
                lappend perFile [lrange $line 1 2]
            }
            dict lappend result $side $perFile
            dict lappend result $side-wall $wall
            dict lappend result $side-rss $rss
        }
    }
    return $result
}

# Sum of the load times (source plus compilation) of the files at the
# given indexes, for each run.
proc runTotals {runsList {indexes {}}} {
    set totals {}
    foreach run $runsList {
        set sum 0
        if {[llength $indexes] == 0} {
            foreach pair $run {
                incr sum [expr {[lindex $pair 0] + [lindex $pair 1]}]
            }
        } else {
            foreach i $indexes {
                set pair [lindex $run $i]
                incr sum [expr {[lindex $pair 0] + [lindex $pair 1]}]
            }
        }
        lappend totals $sum
    }
    return $totals
}

proc phaseTotals {runsList phase} {
    set totals {}
    foreach run $runsList {
        set sum 0
        foreach pair $run {
            incr sum [lindex $pair $phase]
        }
        lappend totals $sum
    }
    return $totals
}

# Per-run totals of one phase (0: source, 1: calls) or of both, over the
# files at the given indexes (all when empty).
proc sideTotals {runsList phases {indexes {}}} {
    set totals {}
    foreach run $runsList {
        set sum 0
        set pairs [expr {[llength $indexes] ? [lmap i $indexes {lindex $run $i}] : $run}]
        foreach pair $pairs {
            foreach phase $phases {
                incr sum [lindex $pair $phase]
            }
        }
        lappend totals $sum
    }
    return $totals
}

proc ratio {as bs} {
    return [format %.2f× [medianRatio $as $bs]]
}

# The rows of one corpus: load (source alone, source plus compiling every
# procedure, compiled), and every procedure called once after loading.
proc loadRows {label result {indexes {}}} {
    set src [sideTotals [dict get $result source] 0 $indexes]
    set srcAll [sideTotals [dict get $result source] {0 1} $indexes]
    set cmp [sideTotals [dict get $result compiled] 0 $indexes]
    set cmpAll [sideTotals [dict get $result compiled] {0 1} $indexes]
    row load $label [ms [median $src]] [ms [median $srcAll]] [ms [median $cmp]] \
        [ratio $src $cmp] [ratio $srcAll $cmp]
    return [list $srcAll $cmpAll]
}

proc callRow {label totals} {
    lassign $totals srcAll cmpAll
    row load "$label, then every procedure called once" "" [ms [median $srcAll]] \
        [ms [median $cmpAll]] "" [ratio $srcAll $cmpAll]
}

# --- The table -------------------------------------------------------------

set rows {}
proc row {args} {
    global rows
    lappend rows $args
}
proc ms {us} {
    return [format %.1f [expr {$us / 1000.0}]]
}
proc mib {kib} {
    return [format %.1f [expr {$kib / 1024.0}]]
}

# --- 1. Inner loops --------------------------------------------------------

proc microBenchmarks {} {
    global build quick
    set exe [file join $build bench pendrax_reader_bench]
    if {![file executable $exe]} {
        note "no $exe (Google Benchmark missing?): inner loops skipped"
        return
    }
    note "inner loops"
    set reps [expr {$quick ? 3 : 5}]
    set out [exec $exe --benchmark_repetitions=$reps --benchmark_report_aggregates_only=true \
                 --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null]
    set header {}
    foreach line [split $out \n] {
        set fields [split $line ,]
        if {[lindex $fields 0] eq "name"} {
            set header $fields
            continue
        }
        if {$header eq "" || ![string match {*_median"} [lindex $fields 0]]} {
            continue
        }
        set name [string trim [lindex $fields 0] \"]
        regsub {_median$} $name {} name
        set bytes [lindex $fields [lsearch $header bytes_per_second]]
        set items [lindex $fields [lsearch $header items_per_second]]
        set figure($name) [list $bytes $items]
    }
    foreach {name label} {
        ByteRunDecode/dense/65536 "byte runs, no white space (64 KiB)"
        ByteRunDecode/dense/256 "byte runs, no white space (256 B)"
        ByteRunDecode/lines/65536 "byte runs, newline every 72 characters"
        ByteRunDecode/spaced/65536 "byte runs, space after every group"
        ByteRunDecode/z_half/65536 "byte runs, half the groups 'z'"
        ByteRunDecode/z_all/65536 "byte runs, all groups 'z'"
    } {
        if {[info exists figure($name)]} {
            row inner $label [format "%.2f GB/s of output" [expr {[lindex $figure($name) 0] / 1e9}]]
        }
    }
    if {[info exists figure(IntTokens)]} {
        lassign $figure(IntTokens) bytes items
        row inner "integer tokens" [format "%.0f MB/s, %.1f M tokens/s" \
                                        [expr {$bytes / 1e6}] [expr {$items / 1e6}]]
    }
    foreach {name label} {
        Literals/plain_s "literals 's' (plain text)" Literals/packed_x "literals 'x' (packed text)"
        Literals/bare_b "literals 'b'" Literals/int_i "literals 'i'" Literals/double_d "literals 'd'"
    } {
        if {[info exists figure($name)]} {
            row inner $label [format "%.1f M literals/s" [expr {[lindex $figure($name) 1] / 1e6}]]
        }
    }
}

# The reader alone over whole images: the median milliseconds to read every
# compiled file in the list into records, without evaluating anything.
proc readerTime {listFile} {
    global build env quick
    set exe [file join $build bench pendrax_reader_bench]
    if {![file executable $exe]} {
        return ""
    }
    set env(PENDRAX_BENCH_IMAGES) $listFile
    set reps [expr {$quick ? 3 : 5}]
    set out [exec $exe --benchmark_filter=ReadImages --benchmark_repetitions=$reps \
                 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null]
    unset env(PENDRAX_BENCH_IMAGES)
    foreach line [split $out \n] {
        set fields [split $line ,]
        if {[string match {*ReadImages_median*} [lindex $fields 0]]} {
            # real_time, in the benchmark's unit (ms)
            return [format %.1f [lindex $fields 2]]
        }
    }
    return ""
}

# --- Run -------------------------------------------------------------------

file mkdir $work
# The commit measured: PENDRAX_BENCH_COMMIT names it for a tree exported
# from git; otherwise git says, and uncommitted sources are noted.
if {[info exists env(PENDRAX_BENCH_COMMIT)]} {
    set commit $env(PENDRAX_BENCH_COMMIT)
} elseif {[catch {exec git -C $top rev-parse --short HEAD} commit]} {
    set commit unknown
} elseif {[exec git -C $top status --porcelain --untracked-files=no -- src] ne ""} {
    append commit " (with uncommitted changes in src)"
}
set cpu [string trim [lindex [split [exec grep -m1 "model name" /proc/cpuinfo] :] 1]]
set machine "$cpu, [exec nproc] cores, [exec uname -sr]"
set date [clock format [clock seconds] -format "%Y-%m-%d %H:%M %Z"]

microBenchmarks

# 2. tcllib.
lassign [roundTrips [prepareTcllib]] modules reasons
set mirror [file join $work lib [file tail $tcllibRoot]]
set sourceFiles {}
set compiledFiles {}
foreach m $modules {
    lappend sourceFiles [file join $tcllibRoot [lindex $m 0]]
    lappend compiledFiles [file join $mirror [lindex $m 0]]
}
set excluded [join [lmap {k v} $reasons {string cat "$v $k"}] ", "]
note "[llength $modules] modules round-trip; not counted: $excluded"
# Each module alone: the packages it loads are loaded before the clock
# starts (from source or compiled, like the module), and its probes for
# packages that are not installed do not rescan every package index.
set tcllib [timeLoads $sourceFiles $compiledFiles tcllib -isolate]
set calls [loadRows "tcllib, [llength $modules] modules, each alone (aggregate)" $tcllib]
callRow "tcllib, each alone" $calls
set bySize {}
set i 0
foreach m $modules {
    lappend bySize [list $i {*}$m]
    incr i
}
set bySize [lsort -integer -decreasing -index 2 $bySize]
foreach entry [lrange $bySize 0 9] {
    lassign $entry i rel size
    loadRows "  $rel ([expr {$size / 1024}] KiB), alone" $tcllib [list $i]
}
# The fifty largest: how many load slower compiled than from source.
set slower {}
foreach entry [lrange $bySize 0 49] {
    lassign $entry i rel size
    set r [medianRatio [sideTotals [dict get $tcllib source] 0 [list $i]] \
               [sideTotals [dict get $tcllib compiled] 0 [list $i]]]
    if {$r < 1 / 1.1} {
        lappend slower [format "%s %.2f×" $rel $r]
    }
}
row load "  of the 50 largest, slower compiled than source by more than 10 %:\
    [llength $slower][expr {[llength $slower] ? " ([join $slower {, }])" : ""}]" "" "" "" "" ""
# The same modules with everything they load counted, package index scans
# included: what a user of each module waits for in a fresh interpreter.
set withDeps [timeLoads $sourceFiles $compiledFiles tcllib-deps]
loadRows "tcllib, the same with their dependencies and index scans" $withDeps
set ws [dict get $withDeps source-wall]
set wc [dict get $withDeps compiled-wall]
row load "  whole processes" [ms [median $ws]] "" [ms [median $wc]] [ratio $ws $wc] ""

set t [readerTime [file join $work tcllib-compiled.txt]]
if {$t ne ""} {
    row load "  the reader alone on those [llength $modules] images, every body read, nothing evaluated" "" "" $t "" ""
}

# 3. The generated script.
set genSource [file join $work generated.tcl]
set genCompiled [file join $work generated-compiled.tcl]
set procCount [expr {$quick ? 1000 : 4000}]
exec $tclsh [file join $here genscript.tcl] $genSource $procCount
if {[llength [compileAll [list [list $genSource $genCompiled]]]]} {
    error "the generated script did not compile"
}
set gen [timeLoads [list $genSource] [list $genCompiled] generated]
set genList [file join $work generated-list.txt]
set f [open $genList w]
puts $f $genCompiled
close $f
set genReader [readerTime $genList]
set calls [loadRows "generated script, $procCount procedures ([expr {[file size $genSource] / 1024}] KiB source, [expr {[file size $genCompiled] / 1024}] KiB compiled)" $gen]
callRow "generated script" $calls
if {$genReader ne ""} {
    row load "  the reader alone on that image, every body read, nothing evaluated" "" "" $genReader "" ""
}

# 4. The start-up: packages required and procedures called, warm database;
# then the same with the requests for packages that are not installed
# refused at once instead of after a new scan of every package index.
foreach {flags label} {
    {} "start-up: 12 tcllib packages required, 20 of their procedures called (warm package database)"
    -norescan "  the same, packages that are not installed refused without a new scan of the indexes"
} {
    note "timing the start-up[expr {$flags eq "" ? "" : " $flags"}]: $runs runs of each side"
    set startup [file join $here startup.tcl]
    set times [dict create source {} compiled {}]
    for {set r -1} {$r < $runs} {incr r} {
        foreach side {source compiled} options [list {} [compiledPathOptions]] {
            lassign [timedExec $tclsh $startup {*}$options {*}$flags] out
            if {$r >= 0} {
                dict lappend times $side [lindex $out 0]
            }
            dict set digest $side [lindex $out 1]
        }
    }
    if {[dict get $digest source] != [dict get $digest compiled]} {
        error "the start-up gives other results compiled"
    }
    set s [dict get $times source]
    set c [dict get $times compiled]
    row load $label [ms [median $s]] "" [ms [median $c]] [ratio $s $c] ""
}

# 5. A compiled module that only requires pendrax (and msgcat), in a
# process of its own: the runtime found on the module path, or by a scan
# of the package indexes.
set modDir [file join $work modules]
file delete -force $modDir
file mkdir [file join $modDir source] [file join $modDir compiled]
set modSource [file join $modDir source benchmod-1.0.tm]
set f [open $modSource w]
puts $f {package require msgcat
namespace eval ::benchmod {}
proc ::benchmod::greet {who} {return [::msgcat::mc "hello %s" $who]}
package provide benchmod 1.0}
close $f
if {[llength [compileAll [list [list $modSource [file join $modDir compiled benchmod-1.0.tm]]]]]} {
    error "the module did not compile"
}
set modScript [file join $modDir run.tcl]
set f [open $modScript w]
puts $f {tcl::tm::path add [lindex $argv 0]
package require benchmod
benchmod::greet world}
close $f
set buildModules [file join $build lib modules]
set sides {source {} compiled-module {} compiled-index {}}
set modTimes [dict create]
for {set r -1} {$r < 3 * $runs} {incr r} {
    foreach side {source compiled-module compiled-index} {
        set dir [file join $modDir [expr {$side eq "source" ? "source" : "compiled"}]]
        set envs [list env TCLLIBPATH=[file join $build lib]]
        if {$side eq "compiled-module"} {
            lappend envs TCL8_6_TM_PATH=$buildModules
        }
        lassign [timedExec {*}$envs $tclsh $modScript $dir] out wall
        if {$r >= 0} {
            dict lappend modTimes $side $wall
        }
    }
}
set s [dict get $modTimes source]
foreach {side label} {compiled-module "runtime on the module path" compiled-index "runtime found by the index scan"} {
    set c [dict get $modTimes $side]
    row load "a compiled .tm that requires msgcat, whole process: $label" [ms [median $s]] "" \
        [ms [median $c]] [ratio $s $c] ""
}

# 6. Execution.
set exec [file join $here exec.tcl]
foreach {workload repeats} {aes 4 blowfish 30 crc32 60 json 12 primes 300} {
    if {$quick} {
        set repeats [expr {max(1, $repeats / 4)}]
    }
    set times [dict create source {} compiled {}]
    set precompiled {}
    for {set r -1} {$r < $runs} {incr r} {
        foreach side {source compiled} options [list {} [compiledPathOptions]] {
            lassign [timedExec $tclsh $exec {*}$options $workload $repeats] out
            if {$r >= 0} {
                dict lappend times $side [lindex $out 1]
            }
            if {$side eq "compiled"} {
                set precompiled "[lindex $out 2] of [lindex $out 3]"
            }
        }
    }
    set s [dict get $times source]
    set c [dict get $times compiled]
    row exec "$workload ($precompiled procedures precompiled)" [ms [median $s]] [ms [median $c]] \
        [format %.3f [medianRatio $c $s]]
}

# 7. Peak memory: every module loaded into its own interpreter, all kept.
set mem [timeLoads $sourceFiles $compiledFiles tcllib-kept -keep]
set memLoad [timeLoads $sourceFiles $compiledFiles tcllib-kept-load {-keep -nocalls}]
set genLoad [timeLoads [list $genSource] [list $genCompiled] generated-load -nocalls]
foreach {label result} [list \
    "tcllib, all [llength $modules] modules kept loaded" $memLoad \
    "  the same, every procedure called once" $mem \
    "generated script, loaded" $genLoad \
    "  the same, every procedure called once" $gen] {
    set s [dict get $result source-rss]
    set c [dict get $result compiled-rss]
    row mem $label [mib [median $s]] [mib [median $c]] [format %.3f [medianRatio $c $s]]
}
set empty [file join $work empty.txt]
close [open $empty w]
set baseline {}
for {set r 0} {$r < 3} {incr r} {
    lappend baseline [lindex [timedExec $tclsh [file join $here load.tcl] @$empty] 2]
}
row mem "  (a process that loads nothing)" [mib [median $baseline]] "" ""

# --- Print -----------------------------------------------------------------

puts "Measured $date on $machine; commit $commit; medians of $runs runs."
puts ""
puts "| inner loop | median |"
puts "|---|---|"
foreach r $rows {
    if {[lindex $r 0] eq "inner"} {
        puts "| [lindex $r 1] | [lindex $r 2] |"
    }
}
puts ""
puts "| load (ms) | source | source + compile | compiled | source ÷ compiled | (source + compile) ÷ compiled |"
puts "|---|---|---|---|---|---|"
foreach r $rows {
    if {[lindex $r 0] eq "load"} {
        puts "| [join [lrange $r 1 end] { | }] |"
    }
}
puts ""
puts "| execution (ms) | source | compiled | compiled / source |"
puts "|---|---|---|---|"
foreach r $rows {
    if {[lindex $r 0] eq "exec"} {
        puts "| [join [lrange $r 1 end] { | }] |"
    }
}
puts ""
puts "| peak memory (MiB, max RSS) | source | compiled | compiled ÷ source |"
puts "|---|---|---|---|"
foreach r $rows {
    if {[lindex $r 0] eq "mem"} {
        puts "| [join [lrange $r 1 end] { | }] |"
    }
}
if {$excluded ne ""} {
    puts ""
    puts "tcllib files not counted: $excluded."
}
