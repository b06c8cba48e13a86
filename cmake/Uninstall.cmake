# Removes the files listed in MANIFEST (the install_manifest.txt that the
# last `cmake --install` wrote), then the package directories left empty.
# The manifest lists the files without DESTDIR: set the same DESTDIR to
# remove a staged install.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} not found (install first)")
endif()
file(STRINGS "${MANIFEST}" _files)
set(_dirs "")
foreach(_file IN LISTS _files)
  set(_file "$ENV{DESTDIR}${_file}")
  if(EXISTS "${_file}" OR IS_SYMLINK "${_file}")
    message(STATUS "Removing: ${_file}")
    file(REMOVE "${_file}")
  else()
    message(STATUS "Not installed: ${_file}")
  endif()
  get_filename_component(_dir "${_file}" DIRECTORY)
  list(APPEND _dirs "${_dir}")
endforeach()

# Only directories of our own making: the package directories.
list(REMOVE_DUPLICATES _dirs)
foreach(_dir IN LISTS _dirs)
  get_filename_component(_name "${_dir}" NAME)
  file(GLOB _left "${_dir}/*")
  if(_name MATCHES "^pendrax" AND IS_DIRECTORY "${_dir}" AND NOT _left)
    message(STATUS "Removing: ${_dir}")
    file(REMOVE_RECURSE "${_dir}")
  endif()
endforeach()
