// Support for the round-trip tests.
#pragma once

#include <tcl.h>

namespace pendrax::test {

// A fresh interpreter with Tcl and the runtime package initialised.
Tcl_Interp* NewRoundTripInterp();

}  // namespace pendrax::test
