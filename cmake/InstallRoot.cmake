# Part of the install script: sets PENDRAX_PKGROOT, the directory relative
# to the install prefix that receives the package directories, from the
# prefix in use now (see PendraxInstall.cmake).

if(NOT "${PENDRAX_PKGROOT_OVERRIDE}" STREQUAL "")
  set(PENDRAX_PKGROOT "${PENDRAX_PKGROOT_OVERRIDE}")
  return()
endif()

set(PENDRAX_PKGROOT lib)
string(REGEX REPLACE "/+$" "" _pendrax_prefix "${CMAKE_INSTALL_PREFIX}")
string(LENGTH "${_pendrax_prefix}/" _pendrax_skip)
foreach(_pendrax_dir IN LISTS PENDRAX_TCL_PKGPATH)
  string(REGEX REPLACE "/+$" "" _pendrax_dir "${_pendrax_dir}")
  string(FIND "${_pendrax_dir}/" "${_pendrax_prefix}/lib/" _pendrax_at)
  if(_pendrax_at EQUAL 0)
    string(SUBSTRING "${_pendrax_dir}" ${_pendrax_skip} -1 PENDRAX_PKGROOT)
    break()
  endif()
endforeach()
message(STATUS "Tcl packages go to ${_pendrax_prefix}/${PENDRAX_PKGROOT}")
