# Loads scripts the way a user of a library would, and times it: each file
# in a fresh child interpreter, `source` of the file, then Tcl's compilation
# of every procedure the load defined. For source files the second step is
# the compilation the user would otherwise pay at first call; for compiled
# files it reads the precompiled bodies, which are read at their first
# call, and compiles procedures the file creates at run time from computed
# text, which Tcl compiles either way. Both kinds of file go through exactly
# the same steps, so the difference is the difference in loading.
#
# Usage: tclsh load.tcl ?options? FILE|@LISTFILE ...
#   @LISTFILE  a file naming one file to load per line
#   -path DIR  put DIR in front of the child's auto_path (the compiled tree)
#   -drop DIR  remove DIR from the child's auto_path (the tree it replaces)
#   -keep      keep every child interpreter alive to the end (peak memory)
#   -names     also print the sorted names of the procedures defined
#   -nocalls   leave out the second step (no procedure is called)
#   -isolate   time the file alone: the packages it loads are loaded before
#              timing, and packages it asks for that do not exist are refused
#              at once instead of after a new scan of every package index
# Prints one line per file: index, microseconds in `source`, microseconds
# compiling procedures, the number of procedures compiled, "ok" or "error"
# and the message (and with -names the procedure names); then a line
# "total SOURCE COMPILE".

set path {}
set drop {}
set keep 0
set names 0
set isolate 0
set nocalls 0
while {[string match -* [lindex $argv 0]]} {
    set argv [lassign $argv opt]
    switch -- $opt {
        -path { set argv [lassign $argv path] }
        -drop { set argv [lassign $argv drop] }
        -keep { set keep 1 }
        -names { set names 1 }
        -nocalls { set nocalls 1 }
        -isolate { set isolate 1 }
        default { error "unknown option $opt" }
    }
}
set files {}
foreach arg $argv {
    if {[string index $arg 0] eq "@"} {
        set f [open [string range $arg 1 end]]
        lappend files {*}[split [string trim [read $f]] \n]
        close $f
    } else {
        lappend files $arg
    }
}
set childPath [lsearch -all -inline -exact -not $auto_path $drop]
if {$path ne ""} {
    set childPath [linsert $childPath 0 $path]
}

# Every procedure in every namespace of the interpreter.
set allProcsScript {
    apply {{} {
        set result {}
        set queue [list ::]
        while {[llength $queue]} {
            set queue [lassign $queue ns]
            foreach p [info procs ${ns}::*] {
                lappend result $p
            }
            lappend queue {*}[namespace children $ns]
        }
        return $result
    }}
}

# Calls every procedure once without running its body: a call with a
# wrong number of arguments compiles a source body (reads a precompiled
# one) before the arguments are checked. A procedure that takes any number
# of arguments cannot be called so; it is left out, on both sides alike.
# The same calls are then made a second time, when everything is compiled,
# and that time is subtracted: what is left is what the first call cost
# beyond an ordinary call, the compilation of a source body or the reading
# of a precompiled one. Returns the microseconds.
set forceScript {
    apply {{procs} {
        set calls {}
        foreach p $procs {
            set required 0
            set open 0
            foreach a [info args $p] {
                if {$a eq "args"} {
                    set open 1
                } elseif {![info default $p $a _]} {
                    incr required
                }
            }
            if {$required > 0} {
                lappend calls [list $p]
            } elseif {!$open} {
                lappend calls [list $p {*}[lrepeat [expr {[llength [info args $p]] + 1}] x]]
            }
        }
        set spent {}
        foreach pass {first second} {
            set t [clock microseconds]
            foreach call $calls {
                catch $call
            }
            lappend spent [expr {[clock microseconds] - $t}]
        }
        lassign $spent first second
        return [expr {max(0, $first - $second)}]
    }}
}

# Loads the file once in a child of its own and returns what the load asked
# of the package system: {{name version} ...} of the packages it loaded
# (other than its own) and the names it asked for that do not exist.
proc probePackages {file} {
    global childPath
    set child [interp create]
    $child eval [list set ::auto_path $childPath]
    $child eval {package require pendrax}
    set loadedBefore [$child eval {
        lmap name [package names] {
            if {[package provide $name] eq ""} continue
            set name
        }
    }]
    $child eval {
        set ::benchAsked {}
        set ::benchUnknown [package unknown]
        proc ::benchLogUnknown {name args} {
            lappend ::benchAsked $name
            uplevel #0 [list {*}$::benchUnknown $name {*}$args]
        }
        package unknown ::benchLogUnknown
    }
    catch {$child eval [list source $file]}
    set loaded {}
    set tail [file tail $file]
    foreach name [$child eval {package names}] {
        set version [$child eval [list package provide $name]]
        if {$version eq "" || $name in $loadedBefore} {
            continue
        }
        # The file's own package: its index script names the file.
        if {[string first $tail [$child eval [list package ifneeded $name $version]]] >= 0} {
            continue
        }
        lappend loaded [list $name $version]
    }
    set missing {}
    foreach name [lsort -unique [$child eval {set ::benchAsked}]] {
        if {[$child eval [list package provide $name]] eq ""} {
            lappend missing $name
        }
    }
    interp delete $child
    return [list $loaded $missing]
}

set totalSource 0
set totalCompile 0
set index 0
set kept {}
foreach file $files {
    set child [interp create]
    $child eval [list set ::auto_path $childPath]
    # The runtime package and the package index are loaded before timing in
    # both modes: that is a cost per process, not per file.
    $child eval {package require pendrax}
    if {$isolate} {
        lassign [probePackages $file] loaded missing
        foreach package $loaded {
            catch {$child eval [list package require -exact {*}$package]}
        }
        $child eval [list set ::benchMissing $missing]
        $child eval {
            set ::benchUnknown [package unknown]
            proc ::benchSkipUnknown {name args} {
                if {$name in $::benchMissing} {
                    return
                }
                uplevel #0 [list {*}$::benchUnknown $name {*}$args]
            }
            package unknown ::benchSkipUnknown
        }
    }
    set before [$child eval $allProcsScript]
    set t0 [clock microseconds]
    set status [catch {$child eval [list source $file]} message]
    set t1 [clock microseconds]
    set after [$child eval $allProcsScript]
    set new {}
    set old [dict create]
    foreach p $before {
        dict set old $p 1
    }
    foreach p $after {
        if {![dict exists $old $p]} {
            lappend new $p
        }
    }
    set compileTime [expr {$nocalls ? 0 : [$child eval [list {*}$forceScript $new]]}]
    set sourceTime [expr {$t1 - $t0}]
    incr totalSource $sourceTime
    incr totalCompile $compileTime
    set outcome [expr {$status ? [list error [string range $message 0 200]] : "ok"}]
    if {$names} {
        lappend outcome [lsort $new]
    }
    puts [list $index $sourceTime $compileTime [llength $new] {*}$outcome]
    if {$keep} {
        lappend kept $child
    } else {
        interp delete $child
    }
    incr index
}
puts [list total $totalSource $totalCompile]
