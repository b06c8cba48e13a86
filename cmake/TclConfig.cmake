# Locates Tcl (8.6 or 9.0) through its tclConfig.sh and exposes:
#   TCL_VERSION       the release, "8.6" or "9.0" (TCL_MAJOR 8 or 9); the build's binaries are
#                     for that release only (its headers fix the records)
#   TCL_INCLUDE_DIRS  public and private header directories
#   TCL_STUB_LIBRARY  the stub library the runtime package links
#   TCL_LIBRARY_FILE  the shared library (tests and the compiler link it)
#   TCL_LAYOUT_DEFS   the definitions that fix the layout of Tcl's private records
#   TCL_TCLSH         the tclsh that belongs to this Tcl
#   TCL_LIBRARY_PREFIX  TEA's prefix of a package library's name: "" for 8.6,
#                     "tcl9" for 9.0, so that both builds share one directory
# Set TCL_CONFIG_DIR to the directory of another Tcl's tclConfig.sh to build
# against it: Debian's 8.6 is found by default; tools/build-tcl9.sh makes
# .cache/tcl9/lib (9.0.4) and the sanitizer scripts .cache/tcl-asan/lib and
# .cache/tcl9-asan/lib.

set(TCL_CONFIG_DIR "" CACHE PATH "Directory holding tclConfig.sh")
if(NOT TCL_CONFIG_DIR)
  foreach(dir /usr/lib/x86_64-linux-gnu/tcl8.6 /usr/lib/tcl8.6 /usr/local/lib /usr/lib)
    if(EXISTS "${dir}/tclConfig.sh")
      execute_process(COMMAND sh -c ". '${dir}/tclConfig.sh' && echo $TCL_VERSION"
                      OUTPUT_VARIABLE _v OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_v STREQUAL "8.6")
        set(TCL_CONFIG_DIR "${dir}" CACHE PATH "Directory holding tclConfig.sh" FORCE)
        break()
      endif()
    endif()
  endforeach()
endif()
if(NOT EXISTS "${TCL_CONFIG_DIR}/tclConfig.sh")
  message(FATAL_ERROR "tclConfig.sh for Tcl 8.6 not found; install tcl8.6-dev or set TCL_CONFIG_DIR")
endif()
execute_process(COMMAND sh -c ". '${TCL_CONFIG_DIR}/tclConfig.sh' && echo $TCL_VERSION"
                OUTPUT_VARIABLE TCL_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\\..*" "" TCL_MAJOR "${TCL_VERSION}")
if(TCL_VERSION STREQUAL "8.6")
  set(TCL_LIBRARY_PREFIX "")
elseif(TCL_VERSION STREQUAL "9.0")
  set(TCL_LIBRARY_PREFIX "tcl9")
else()
  message(FATAL_ERROR "${TCL_CONFIG_DIR}/tclConfig.sh is for Tcl ${TCL_VERSION}; pendrax builds for 8.6 and 9.0")
endif()

function(_tcl_config var out)
  execute_process(COMMAND sh -c ". '${TCL_CONFIG_DIR}/tclConfig.sh' && eval \"set -- \$${var}\" && for a; do printf '%s\\n' \"\$a\"; done"
                  OUTPUT_VARIABLE _o OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" _o "${_o}")
  set(${out} "${_o}" PARENT_SCOPE)
endfunction()

_tcl_config(TCL_INCLUDE_SPEC _inc)
_tcl_config(TCL_STUB_LIB_PATH _stub)
_tcl_config(TCL_LIB_SPEC _libspec)
_tcl_config(TCL_LIB_FILE _libfile)
_tcl_config(TCL_DEFS _defs)
_tcl_config(TCL_PREFIX _prefix)
_tcl_config(TCL_SRC_DIR _srcdir)

set(TCL_INCLUDE_DIRS "")
foreach(f ${_inc})
  string(REGEX REPLACE "^-I" "" d "${f}")
  list(APPEND TCL_INCLUDE_DIRS "${d}")
  foreach(sub tcl-private/generic tcl-private/unix generic unix)
    if(EXISTS "${d}/${sub}/tclInt.h" OR EXISTS "${d}/${sub}/tclUnixPort.h")
      list(APPEND TCL_INCLUDE_DIRS "${d}/${sub}")
    endif()
  endforeach()
endforeach()
# An uninstalled build keeps its private headers in its source tree.
if(_srcdir AND EXISTS "${_srcdir}/generic/tclInt.h")
  list(APPEND TCL_INCLUDE_DIRS "${_srcdir}/generic" "${_srcdir}/unix")
endif()

set(TCL_STUB_LIBRARY "${_stub}")
set(_libdir "")
foreach(f ${_libspec})
  if(f MATCHES "^-L(.*)")
    set(_libdir "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(TCL_LIBRARY_FILE "${_libdir}/${_libfile}")
if(NOT EXISTS "${TCL_LIBRARY_FILE}")
  message(FATAL_ERROR "Tcl library ${TCL_LIBRARY_FILE} not found")
endif()

set(TCL_LAYOUT_DEFS "")
foreach(f ${_defs})
  if(f MATCHES "^-D((TCL_|USE_|HAVE_|MP_|_REENTRANT|_THREAD_SAFE|_LARGEFILE)[^=]*(=.*)?)$")
    list(APPEND TCL_LAYOUT_DEFS "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A tclsh found before may have gone with a rebuilt Tcl (the sanitizer build's
# cache keeps only its latest build): find it again.
if(TCL_TCLSH AND NOT EXISTS "${TCL_TCLSH}")
  unset(TCL_TCLSH CACHE)
endif()
# A tclsh of another release may be cached from an earlier configuration.
if(TCL_TCLSH)
  execute_process(COMMAND sh -c "echo 'puts [info tclversion]' | '${TCL_TCLSH}'"
                  OUTPUT_VARIABLE _tv OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _tv STREQUAL TCL_VERSION)
    unset(TCL_TCLSH CACHE)
  endif()
endif()
find_program(TCL_TCLSH NAMES tclsh${TCL_VERSION} tclsh HINTS "${_prefix}/bin" "${TCL_CONFIG_DIR}"
             NO_DEFAULT_PATH)
find_program(TCL_TCLSH NAMES tclsh${TCL_VERSION})
message(STATUS "Tcl ${TCL_VERSION}: ${TCL_CONFIG_DIR} (${TCL_LIBRARY_FILE}), tclsh ${TCL_TCLSH}")
