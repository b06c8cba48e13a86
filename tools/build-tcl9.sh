#!/bin/sh
# Builds Tcl 9.0.4 from its source tarball and installs it into a cache
# directory outside the work tree, keyed by the tarball's SHA-256, the build
# settings and the compiler, so that it is built once per machine and later
# runs only link to it. The tarball is checked against its SHA-256 before
# anything is unpacked.
#
# Two variants:
#   (default) an ordinary build with cc -O2; the work tree gets a link
#             .cache/tcl9 to the prefix (TCL_CONFIG_DIR .cache/tcl9/lib).
#   --asan    AddressSanitizer and UndefinedBehaviorSanitizer with -DPURIFY,
#             so that Tcl_Alloc and every Tcl_Obj go through plain malloc and
#             free; link .cache/tcl9-asan (the "tcl9-asan" CMake preset).
#
# Usage: tools/build-tcl9.sh [--asan] [--print-prefix]
# Environment: PENDRAX_CACHE (default ~/.cache/pendrax), PENDRAX_TCL9_TARBALL
# (default ../shared/tcl/tcl9.0_9.0.4+dfsg.orig.tar.gz beside the work tree,
# else the copy in the cache), CC (default cc, clang-14 for --asan).
#
# Without a tarball, and as root, it fetches Debian's (tcl9.0 9.0.4+dfsg-1,
# from a deb-src entry for sid that it adds) into the cache; the checksum
# decides whether it is used.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${PENDRAX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pendrax}
tarname=tcl9.0_9.0.4+dfsg.orig.tar.gz
sha256=523956ef4bc830b09109a44143a546574c3b2d298ca7468ffaa2299818e0f073
tarball=${PENDRAX_TCL9_TARBALL:-}
if [ -z "$tarball" ]; then
    for dir in "$here/../shared/tcl" "$here/../../shared/tcl" /work/shared/tcl; do
        if [ -f "$dir/$tarname" ]; then
            tarball="$dir/$tarname"
            break
        fi
    done
fi

variant=plain
print=
for arg; do
    case $arg in
    --asan) variant=asan ;;
    --print-prefix) print=1 ;;
    *)
        echo "usage: $0 [--asan] [--print-prefix]" >&2
        exit 2
        ;;
    esac
done

log() { printf 'build-tcl9: %s\n' "$*" >&2; }
. "$here/tools/tcl-cache.sh"

if [ "$variant" = asan ]; then
    cc=${CC:-clang-14}
    sanitizers="-fsanitize=address,undefined"
    cflags="-g -O1 -fno-omit-frame-pointer -DPURIFY $sanitizers"
    ldflags="$sanitizers"
    name=tcl9-asan
else
    cc=${CC:-cc}
    cflags="-g -O2"
    ldflags=""
    name=tcl9
fi
if ! command -v "$cc" >/dev/null 2>&1; then
    log "$cc not found; install it first"
    exit 1
fi
# Raise recipe when the steps below change what is built.
recipe=1
key=$(cache_key "$sha256" "$cflags" "$ldflags" "$("$cc" --version | head -n 1)" "$recipe")
prefix="$cache/$name-9.0.4-$key"

finish() {
    link_prefix "$prefix" tclsh9.0 "$name"
    [ -n "$print" ] && echo "$prefix"
    log "$1: $prefix"
    exit 0
}

[ -f "$prefix/.complete" ] && finish cached

# Debian's source package, downloaded only; the orig tarball is the one.
fetch_tarball() {
    dst=/etc/apt/sources.list.d/pendrax-tcl9-src.sources
    if [ ! -f "$dst" ]; then
        printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: sid" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$dst"
        apt-get update -qq
    fi
    mkdir -p "$cache"
    (cd "$cache" && apt-get source --download-only -qq tcl9.0=9.0.4+dfsg-1 >/dev/null 2>&1) || true
}
[ -z "$tarball" ] && [ -f "$cache/$tarname" ] && tarball="$cache/$tarname"
if [ -z "$tarball" ] && [ "$(id -u)" = 0 ]; then
    log "$tarname not found; fetching Debian's"
    fetch_tarball
    [ -f "$cache/$tarname" ] && tarball="$cache/$tarname"
fi
if [ -z "$tarball" ] || [ ! -f "$tarball" ]; then
    log "$tarname not found; set PENDRAX_TCL9_TARBALL to its path"
    exit 1
fi

actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$actual" != "$sha256" ]; then
    log "$tarball has SHA-256 $actual, expected $sha256"
    exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.build-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
tar xzf "$tarball" -C "$work"
srcdir="$work/tcl9.0.4"

exit_without_finalising "$srcdir"

log "configuring with $cc: $cflags"
rm -rf "$prefix"
mkdir "$work/obj"
cd "$work/obj"
"$srcdir/unix/configure" -q --prefix="$prefix" --enable-shared --disable-zipfs \
    --without-tzdata CC="$cc" CFLAGS="$cflags" LDFLAGS="$ldflags" >/dev/null
log "building"
jobs=${PENDRAX_JOBS:-$(nproc 2>/dev/null || echo 2)}
make -s -j"$jobs" binaries libraries >/dev/null 2>"$work/make.log" || {
    tail -n 50 "$work/make.log" >&2
    exit 1
}
make -s install-binaries install-libraries install-msgs install-headers >/dev/null
# The private headers where Debian keeps them; install-private-headers
# leaves out tclCompile.h.
for sub in generic unix compat libtommath; do
    mkdir -p "$prefix/include/tcl-private/$sub"
    cp "$srcdir/$sub"/*.h "$prefix/include/tcl-private/$sub/"
done
# The configuration names the unpacked source, which is removed below.
sed -i "s|^TCL_SRC_DIR=.*|TCL_SRC_DIR='$prefix/include/tcl-private'|" "$prefix/lib/tclConfig.sh"
touch "$prefix/.complete"
# Builds of this variant for other inputs are not used again.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name "$name-9.0.4-*" ! -path "$prefix" -exec rm -rf {} +
finish installed
