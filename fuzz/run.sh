#!/bin/sh
# Fuzzes the image reader and bceval with libFuzzer under ASan, UBSan and
# LeakSanitizer: builds the sanitized Tcl (cached) and the "fuzz" preset,
# seeds each target's corpus with fuzz/seeds and, where the compiler is
# built, with compiled images of the round-trip corpus and of tcllib, then
# runs each target for the given time on the given number of processes.
# The units target's inputs are the choices of its generator, not images:
# it starts from its own corpus alone, without the dictionary, with inputs
# of at most 2048 bytes from the start.
#
# Usage: fuzz/run.sh [-9] [-t SECONDS] [-j JOBS] [-l BYTES] [TARGET ...]
#   TARGET   read, read_image, bceval, image, units or file (default: all six)
#   -9       against Tcl 9.0 (the tcl9-fuzz preset, tools/build-tcl9.sh --asan),
#            with a corpus of its own
#   -t       seconds per target (default 60)
#   -j       fuzzing processes per target (default: one per processor)
#   -l       longest input (default 262144, room for the largest tcllib
#            image); a smaller bound runs more inputs per second
#
# The corpus of each target grows across runs in the cache directory
# (PENDRAX_CACHE, default ~/.cache/pendrax) under fuzz-corpus/TARGET, so a
# later run, a CI run on the same machine too, goes on from there. A crash,
# leak, time-out or sanitizer report is written to build-fuzz/artifacts/TARGET/
# and makes the script exit with status 1.
# A longer run is the same command with a larger -t, for example
#   fuzz/run.sh -t 3600
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=$(nproc 2>/dev/null || echo 2)
maxlen=262144
tcl9=
while getopts 9t:j:l: opt; do
    case $opt in
    9) tcl9=1 ;;
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) maxlen=$OPTARG ;;
    *) sed -n '11,19p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=${*:-read read_image bceval image units file}
cache=${PENDRAX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pendrax}
# Images of one release are refused by the other: a corpus for each.
if [ -n "$tcl9" ]; then
    preset=tcl9-fuzz
    build="$here/build-tcl9-fuzz"
    corpora="$cache/fuzz-corpus-tcl9"
    ordinary="$here/build-tcl9"
    "$here/tools/build-tcl9.sh" --asan
else
    preset=fuzz
    build="$here/build-fuzz"
    corpora="$cache/fuzz-corpus"
    ordinary="$here/build"
    "$here/tools/build-sanitized-tcl.sh"
fi

log() { printf 'fuzz: %s\n' "$*" >&2; }

cmake --preset $preset -S "$here" >/dev/null
cmake --build --preset $preset -j"$jobs" >/dev/null

export ASAN_OPTIONS="detect_leaks=1:malloc_context_size=16:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$here/tests/sanitize/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/sanitize/ubsan.supp"

# Images the compiler makes of real code: the round-trip corpus and tcllib.
# The seed is the image, the argument bceval gets; for the file target, the
# tail of the compiled file after its opening brace, the image and its body
# index.
# The ordinary build's compiler is the faster one, where there is one.
compiled="$build/seeds-compiled"
tails="$build/seeds-tails"
pendraxc="$ordinary/bin/pendraxc"
[ -x "$pendraxc" ] || pendraxc="$build/bin/pendraxc"
# Made again when the compiler has been rebuilt since.
if [ -x "$pendraxc" ] && { [ ! -f "$compiled/.complete" ] ||
    [ -n "$(find "$(dirname "$pendraxc")/../lib" -name '*.so' -newer "$compiled/.complete")" ]; }; then
    log "compiling seeds"
    rm -rf "$compiled" "$tails" "$build/seeds-compiled.pdx"
    mkdir -p "$compiled" "$tails" "$build/seeds-compiled.pdx"
    for tree in "$here/tests/roundtrip/corpus" /usr/share/tcltk/tcllib*; do
        [ -d "$tree" ] || continue
        "$pendraxc" -q -j "$jobs" -d "$build/seeds-compiled.pdx/$(basename "$tree")" "$tree" \
            >/dev/null 2>&1 || log "some files of $tree did not compile"
    done
    count=$(tclsh "$here/fuzz/extract-images.tcl" "$build/seeds-compiled.pdx" "$compiled" "$tails")
    log "$count compiled images as seeds"
    touch "$compiled/.complete"
fi

status=0
for target in $targets; do
    bin="$build/fuzz/pendrax_fuzz_$target"
    if [ ! -x "$bin" ]; then
        log "no such target: $target"
        exit 2
    fi
    corpus="$corpora/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    if [ "$target" = units ]; then
        seeds=""
        options="-max_len=2048 -len_control=0"
    else
        seeds="$here/fuzz/seeds"
        if [ "$target" = file ]; then
            [ -d "$tails" ] && seeds="$seeds $tails"
        else
            [ -d "$compiled" ] && seeds="$seeds $compiled"
        fi
        options="-max_len=$maxlen -dict=$here/fuzz/pendrax.dict"
    fi
    log "$target: $seconds s on $jobs processes"
    # shellcheck disable=SC2086
    if "$bin" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
        $options -artifact_prefix="$artifacts/" \
        "$corpus" $seeds >"$build/fuzz-$target.log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    # The last status line of the fork server: "#RUNS: cov: ... time: S ...".
    last=$(grep -E '^#[0-9]+: cov:' "$build/fuzz-$target.log" | tail -n 1)
    runs=$(printf '%s' "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
    echo "fuzz $target: $result, ${runs:-0} executions in $seconds s on $jobs processes"
    if [ "$result" != ok ]; then
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$build/fuzz-$target.log" | head -n 20
        ls "$artifacts"
    fi
done
exit $status
