# Shared by the scripts that build a Tcl into the cache outside the work
# tree (tools/build-sanitized-tcl.sh, tools/build-tcl9.sh); sourced, with
# $here set to the work tree.

# The key of a build: the first 12 hexadecimal digits of the SHA-256 of
# its inputs, one a line.
cache_key() {
    printf '%s\n' "$@" | sha256sum | cut -c1-12
}

# link_prefix PREFIX TCLSH NAME: gives the prefix a "tclsh" (the TCLSH of
# its bin), so that scripts and tests that run "tclsh" find this one first
# when its bin is put at the front of PATH, and links the work tree's
# .cache/NAME to it.
link_prefix() {
    ln -sfn "$2" "$1/bin/tclsh"
    mkdir -p "$here/.cache"
    ln -sfn "$1" "$here/.cache/$3"
}

# exit_without_finalising SRCDIR: -DPURIFY also makes every exit a full
# finalisation, which tears the interpreters down while the [exit] command
# is still being evaluated: the words of that command are left unreachable
# and LeakSanitizer reports them from every script that calls exit.
# LeakSanitizer ignores memory that is still reachable, so the sanitized
# Tcl exits as the ordinary one does (full finalisation only with
# TCL_FINALIZE_ON_EXIT set).
exit_without_finalising() {
    main="$1/generic/tclMain.c"
    grep -q '^#ifdef PURIFY$' "$main"
    sed -i '/^TclFullFinalizationRequested(void)$/,/^}$/ s/^#ifdef PURIFY$/#if 0/' "$main"
    grep -q '^#if 0$' "$main"
}
