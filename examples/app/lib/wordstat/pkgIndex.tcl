# Tcl package index for wordstat. Left as it is when the tree is compiled:
# it sources wordstat.tcl, which is then the compiled file.
package ifneeded wordstat 1.0 [list source [file join $dir wordstat.tcl]]
