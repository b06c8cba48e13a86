#!/bin/sh
# Builds Tcl 8.6 from Debian's source package with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with -DPURIFY so that Tcl_Alloc and every
# Tcl_Obj go through plain malloc and free, where the sanitizers see each
# block. Debian's own Tcl keeps objects in per-thread caches, which hides
# overflows and leaks from ASan and valgrind alike.
#
# The build is installed into a cache directory outside the work tree, keyed
# by the source version and the build settings, so that later runs only link
# to it. The work tree gets a link .cache/tcl-asan to the installed prefix,
# which the "asan" CMake preset uses as TCL_CONFIG_DIR (.cache/tcl-asan/lib).
#
# Usage: tools/build-sanitized-tcl.sh [--print-prefix]
# Environment: PENDRAX_CACHE (default ~/.cache/pendrax), CC (default clang-14).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${PENDRAX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pendrax}
cc=${CC:-clang-14}
sanitizers="-fsanitize=address,undefined"
cflags="-g -O1 -fno-omit-frame-pointer -DPURIFY $sanitizers"
ldflags="$sanitizers"

log() { printf 'build-sanitized-tcl: %s\n' "$*" >&2; }
. "$here/tools/tcl-cache.sh"

# The source version of the installed Tcl, so that the sanitized Tcl has the
# same release and Debian patches as the one the ordinary build uses.
version=$(dpkg-query -W -f='${source:Version}' tcl8.6-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    log "tcl8.6-dev is not installed; install it first"
    exit 1
fi
if ! command -v "$cc" >/dev/null 2>&1; then
    log "$cc not found; install clang-14 (it also builds the fuzz targets)"
    exit 1
fi
# Raise recipe when the steps below change what is built.
recipe=2
key=$(cache_key "$version" "$cflags" "$ldflags" "$("$cc" --version | head -n 1)" "$recipe")
prefix="$cache/tcl-asan-$version-$key"

# The asan test preset puts the prefix's bin at the front of PATH.
if [ -f "$prefix/.complete" ]; then
    link_prefix "$prefix" tclsh8.6 tcl-asan
    [ "${1:-}" = --print-prefix ] && echo "$prefix"
    log "cached: $prefix"
    exit 0
fi

# apt-get source needs a deb-src entry. Add one for the entries of Debian's
# own sources file, with the same URIs, suites, components and signing key.
has_deb_src() {
    grep -qs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
        grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! has_deb_src; then
    if [ "$(id -u)" != 0 ]; then
        log "no deb-src entry in apt's sources, and adding one needs root"
        exit 1
    fi
    src=/etc/apt/sources.list.d/debian.sources
    dst=/etc/apt/sources.list.d/pendrax-deb-src.sources
    if [ -f "$src" ]; then
        # Keep the stanzas of type deb, as deb-src; drop comments.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ {
                 out = ""
                 n = split($0, lines, "\n")
                 for (i = 1; i <= n; i++) {
                     if (lines[i] ~ /^#/) continue
                     if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
                     out = out lines[i] "\n"
                 }
                 printf "%s\n", out
             }' "$src" >"$dst"
    else
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"${dst%.sources}.list"
    fi
    log "added a deb-src entry; updating apt's lists"
    apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
log "fetching tcl8.6 $version"
(cd "$work" && apt-get source -qq "tcl8.6=$version" >/dev/null 2>"$work/apt.log") || {
    cat "$work/apt.log" >&2
    exit 1
}
srcdir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'tcl8.6*' | head -n 1)

exit_without_finalising "$srcdir"

log "configuring with $cc: $cflags"
rm -rf "$prefix"
cd "$srcdir/unix"
# TCL_PACKAGE_PATH puts Debian's Tcl-only packages (tcllib) on auto_path.
TCL_PACKAGE_PATH="$prefix/lib /usr/share/tcltk" \
    ./configure -q --prefix="$prefix" --enable-shared --enable-threads \
    --without-tzdata CC="$cc" CFLAGS="$cflags" LDFLAGS="$ldflags" >/dev/null
log "building"
jobs=$(nproc 2>/dev/null || echo 2)
make -s -j"$jobs" >/dev/null 2>"$work/make.log" || {
    tail -n 50 "$work/make.log" >&2
    exit 1
}
make -s install-binaries install-libraries install-msgs install-headers >/dev/null
# The private headers where Debian keeps them (TCL_SRC_DIR of its tclConfig.sh).
for sub in generic unix compat libtommath; do
    mkdir -p "$prefix/include/tcl-private/$sub"
    cp ../"$sub"/*.h "$prefix/include/tcl-private/$sub/"
done
touch "$prefix/.complete"
# Builds for other versions or recipes are not used again.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'tcl-asan-*' ! -path "$prefix" -exec rm -rf {} +
link_prefix "$prefix" tclsh8.6 tcl-asan
[ "${1:-}" = --print-prefix ] && echo "$prefix"
log "installed: $prefix"
