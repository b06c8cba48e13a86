# Writes OUT: the manual page IN with its `.so man.macros` line replaced by
# the text of MACROS, as Tcl's installManPage does.
file(READ "${IN}" page)
file(READ "${MACROS}" macros)
string(REPLACE "\n.so man.macros\n" "\n${macros}" page "${page}")
file(WRITE "${OUT}" "${page}")
