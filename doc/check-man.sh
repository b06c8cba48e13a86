#!/bin/sh
# Renders a manual page with man's warnings on, at the usual width and a
# narrow one; fails when man or groff says anything on standard error.
# Exit code 77 (skip) when man is not installed.
set -u
page=$1
command -v man >/dev/null 2>&1 || { echo "man not installed"; exit 77; }
status=0
for width in 80 60; do
    out=$(MANWIDTH=$width LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$out" ]; then
        printf 'width %s:\n%s\n' "$width" "$out"
        status=1
    fi
done
# The page must say something: an empty rendering is a fault too.
if [ "$(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)" -lt 10 ]; then
    echo "page renders to almost nothing"
    status=1
fi
exit $status
