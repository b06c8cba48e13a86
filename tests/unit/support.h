// Test support: a real interpreter with the package initialised, and an
// encoder for byte runs so that images in tests stay readable.
#pragma once

#include <string>

#include "reader/reader.h"

namespace pendrax::test {

// A fresh interpreter with Tcl and the package initialised; the stub
// tables are set up by the first one.
Tcl_Interp* NewInterp();

// The digits of a byte run for `bytes` (without the length token).
std::string EncodeDigits(const std::string& bytes);
// "N digits": a complete byte run.
std::string ByteRun(const std::string& bytes);

// The interpreter's result as a string.
std::string Result(Tcl_Interp* interp);

}  // namespace pendrax::test
