// Interpreter creation bypasses the stub tables: they are only set up by the
// package's initialisation in the first interpreter.
#undef USE_TCL_STUBS
#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/format.h"
#include "package/pendrax.h"

namespace pendrax::test {

// Creates interpreters with the package initialised, aborting the process if that fails, and
// writes binary data as a byte run: the decimal byte count, a space, then base-85 digits.
Tcl_Interp* NewInterp() {
    static bool started = false;
    if (!started) {
        Tcl_FindExecutable(nullptr);
        started = true;
    }
    Tcl_Interp* interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK || Pendrax_Init(interp) != TCL_OK) {
        std::abort();
    }
    return interp;
}

std::string EncodeDigits(const std::string& bytes) {
    std::string out;
    size_t n = bytes.size();
    for (size_t i = 0; i < n; i += 4) {
        size_t take = n - i < 4 ? n - i : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < take; ++k) {
            // The first byte is the least significant, and the digits below also come out lowest
            // first.
            v |= uint32_t{static_cast<unsigned char>(bytes[i + k])} << (8 * k);
        }
        // A short last group of n bytes needs only n + 1 digits, since 85^(n+1) exceeds 256^n: the
        // single byte 98 gives digits 13 and 1.
        size_t digits = take == 4 ? 5 : take + 1;
        for (size_t k = 0; k < digits; ++k) {
            out += digitChars[v % 85];
            v /= 85;
        }
    }
    return out;
}

std::string ByteRun(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + EncodeDigits(bytes);
}

std::string Result(Tcl_Interp* interp) { return Tcl_GetStringResult(interp); }

}  // namespace pendrax::test
