# Part of the install script: sets PENDRAX_PKGROOT, the directory relative
# to the install prefix that receives the package directories, and
# PENDRAX_MODULEROOT, the one that receives the Tcl module, from the prefix
# in use now (see PendraxInstall.cmake).

string(REGEX REPLACE "/+$" "" _pendrax_prefix "${CMAKE_INSTALL_PREFIX}")

# The first directory of `dirs` under PREFIX/lib, relative to the prefix;
# `fallback` when there is none.
function(pendrax_root_under_prefix out dirs fallback)
  set(root "${fallback}")
  string(LENGTH "${_pendrax_prefix}/" skip)
  foreach(dir IN LISTS dirs)
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    string(FIND "${dir}/" "${_pendrax_prefix}/lib/" at)
    if(at EQUAL 0)
      string(SUBSTRING "${dir}" ${skip} -1 root)
      break()
    endif()
  endforeach()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

if(NOT "${PENDRAX_PKGROOT_OVERRIDE}" STREQUAL "")
  set(PENDRAX_PKGROOT "${PENDRAX_PKGROOT_OVERRIDE}")
else()
  pendrax_root_under_prefix(PENDRAX_PKGROOT "${PENDRAX_TCL_PKGPATH}" lib)
endif()
# Tcl's own module roots under any prefix are PREFIX/lib/tcl8/... (tcl9/...)
if("${PENDRAX_TCL_MAJOR}" STREQUAL "")
  set(PENDRAX_TCL_MAJOR 8)
endif()
if(NOT "${PENDRAX_MODULEROOT_OVERRIDE}" STREQUAL "")
  set(PENDRAX_MODULEROOT "${PENDRAX_MODULEROOT_OVERRIDE}")
else()
  pendrax_root_under_prefix(PENDRAX_MODULEROOT "${PENDRAX_TCL_TMPATH}"
    lib/tcl${PENDRAX_TCL_MAJOR}/site-tcl)
endif()
message(STATUS "Tcl packages go to ${_pendrax_prefix}/${PENDRAX_PKGROOT}")
message(STATUS "Tcl modules go to ${_pendrax_prefix}/${PENDRAX_MODULEROOT}")
