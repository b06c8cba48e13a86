# The install layout and the uninstall target.
#
#   PREFIX/ROOT/pendrax1.6/            the runtime package (library, pkgIndex.tcl)
#   PREFIX/ROOT/pendrax_compiler1.6/   the compiler package
#   PREFIX/MODROOT/pendrax-1.6.tm      the runtime as a Tcl module, loading
#                                      the library of ROOT/pendrax1.6
#   PREFIX/bin/pendraxc                the command-line compiler
#   PREFIX/include/pendrax.h           the C interface
#   PREFIX/share/man/man1, mann        the manual pages
#
# ROOT is worked out when installing, from the prefix in use then, so that
# `cmake --install build --prefix P` is honoured: it is the first directory
# of Tcl's own package path (the tcl_pkgPath of the tclsh found, as far as it
# is on that tclsh's auto_path) that lies under PREFIX/lib, else plain lib.
# With Debian's tclsh8.6 that is lib/tcltk for /usr/local (CMake's default
# prefix), lib/tcltk/x86_64-linux-gnu for /usr, and lib for any other prefix;
# in every case a fresh tclsh finds the packages, given PREFIX/lib on its
# auto_path (TCLLIBPATH) for the other prefixes. MODROOT is worked out the
# same way from the tclsh's module path (tcl::tm::path list): with Debian's
# tclsh8.6 lib/tcltk/tcl8/site-tcl for /usr; for other prefixes
# lib/tcl8/site-tcl (lib/tcl9/site-tcl for Tcl 9), which a tclsh installed
# under that prefix searches and any other finds once it is on its module
# path (TCL8_6_TM_PATH, TCL9_0_TM_PATH).
#
# Areas that install a package use "${PENDRAX_INSTALL_PKGROOT}/NAME" as its
# destination; the variable holds a reference that the install script expands.

set(PENDRAX_PKGROOT "" CACHE STRING
  "Directory under the install prefix that receives the package directories (empty: Tcl's own package directory under the prefix, else lib)")
set(PENDRAX_MODULEROOT "" CACHE STRING
  "Directory under the install prefix that receives the Tcl module (empty: Tcl's own module directory under the prefix, else lib/tcl8/site-tcl or lib/tcl9/site-tcl)")

execute_process(COMMAND "${TCL_TCLSH}" "${CMAKE_CURRENT_LIST_DIR}/tcl-package-path.tcl"
  OUTPUT_VARIABLE _pendrax_pkgpath OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _pendrax_status)
if(NOT _pendrax_status EQUAL 0)
  message(FATAL_ERROR "${TCL_TCLSH} could not report its package path")
endif()
string(REPLACE "\n" ";" PENDRAX_TCL_PKGPATH "${_pendrax_pkgpath}")
message(STATUS "Tcl package path: ${PENDRAX_TCL_PKGPATH}")
execute_process(COMMAND "${TCL_TCLSH}" "${CMAKE_CURRENT_LIST_DIR}/tcl-module-path.tcl"
  OUTPUT_VARIABLE _pendrax_tmpath OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _pendrax_status)
if(NOT _pendrax_status EQUAL 0)
  message(FATAL_ERROR "${TCL_TCLSH} could not report its module path")
endif()
string(REPLACE "\n" ";" PENDRAX_TCL_TMPATH "${_pendrax_tmpath}")

set(PENDRAX_INSTALL_PKGROOT "\${PENDRAX_PKGROOT}")
set(PENDRAX_INSTALL_MODULEROOT "\${PENDRAX_MODULEROOT}")
set(PENDRAX_INSTALL_BINDIR bin)
set(PENDRAX_INSTALL_INCLUDEDIR include)
set(PENDRAX_INSTALL_MANDIR share/man)

# First in the install script, so that every later rule sees PENDRAX_PKGROOT.
install(CODE "set(PENDRAX_TCL_PKGPATH [==[${PENDRAX_TCL_PKGPATH}]==])
set(PENDRAX_TCL_TMPATH [==[${PENDRAX_TCL_TMPATH}]==])
set(PENDRAX_TCL_MAJOR [==[${TCL_MAJOR}]==])
set(PENDRAX_PKGROOT_OVERRIDE [==[${PENDRAX_PKGROOT}]==])
set(PENDRAX_MODULEROOT_OVERRIDE [==[${PENDRAX_MODULEROOT}]==])")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallRoot.cmake")

# `make uninstall` removes what the last install from this build put in place.
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
          -P "${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake"
  COMMENT "Removing the files of the last install"
  VERBATIM)
