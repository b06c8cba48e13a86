// Fuzz target: reads an image in a safe interpreter and releases what was
// built, without running it. This covers the signature, the reader of every
// section and the release of units, literals, aux items and procedure
// bodies, by the reader on failure and by Tcl's own types on success.
// Reading leaves nothing in the interpreter but its result, so one child
// serves every input.

#include "fuzz/harness.h"
#include "reader/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendrax;
    Tcl_Interp* child = fuzz::SharedSafeChild();
    const char* text = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);
    if (Tcl_Obj* script = ReadImage(child, text, length, nullptr)) Tcl_DecrRefCount(script);
    Tcl_ResetResult(child);
    return 0;
}
