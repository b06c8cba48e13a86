// Fuzz target: the input is what follows the opening brace of a compiled
// file's tail, the image, "}", a newline, "{" and the body index
// (format/file.h), or an image alone. The image is read as bcfile reads
// it, lazily and taking the entries of the index, then every body left to
// a first call is read as that call would read it, and everything is
// released without running. This covers hostile indexes: at load (the
// index's own checks, the jumps it makes) and at the first calls (the
// checks that bodies and locals end where the index said). Reading leaves
// nothing in the interpreter but its result, so one child serves every
// input.

#include <cstring>

#include "fuzz/harness.h"
#include "reader/reader.h"
#include "support/bodies.h"
#include "tcl/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendrax;
    Tcl_Interp* child = fuzz::SharedSafeChild();
    const char* input = reinterpret_cast<const char*>(data);
    // An image holds no brace: the first one ends it.
    const char* brace = static_cast<const char*>(std::memchr(input, '}', size));
    int length = static_cast<int>(brace ? brace - input : size);
    BodyIndex index{};
    bool indexed = false;
    if (brace && size - length >= kTailMiddleLength &&
        std::memcmp(brace, kTailMiddle, kTailMiddleLength) == 0) {
        const char* text = brace + kTailMiddleLength;
        int indexLength = static_cast<int>(input + size - text);
        // As the tail ends: "}" and a newline after the index.
        if (indexLength >= kTailEndLength &&
            std::memcmp(text + indexLength - kTailEndLength, kTailEnd, kTailEndLength) == 0) {
            indexLength -= kTailEndLength;
        }
        if (ReadBodyIndex(child, text, indexLength, length, &index) != 0) {
            ReleaseBodyIndex(&index);
            Tcl_ResetResult(child);
            return 0;
        }
        indexed = true;
    }
    // The image in an object of its own, as bcfile's is.
    Tcl_Obj* text = Tcl_NewStringObj(input, length);
    Tcl_IncrRefCount(text);
    Tcl_Obj* script =
        ReadImage(child, Tcl_GetString(text), length, nullptr, text, indexed ? &index : nullptr);
    ReleaseBodyIndex(&index);
    if (script) {
        test::DecodeLazyBodies(child, tcl::GetBytecodeRep(script));
        Tcl_DecrRefCount(script);
    }
    Tcl_DecrRefCount(text);
    Tcl_ResetResult(child);
    return 0;
}
