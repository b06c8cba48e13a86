// The image as a whole: the signature line, naming the format version this
// writer produces and the running Tcl release, then the top-level unit.

#include <cstdio>

#include "tcl/types.h"
#include "writer/writer.h"

namespace pendrax {

// "Quobex ByteCode FORMAT 0 1.6 TCLMAJOR.TCLMINOR", then a newline; FORMAT
// is 3 for Tcl 9, 2 for Tcl 8.
void WriteSignatureLine(ImageWriter* writer) {
    int major = tcl::running.major;
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %d 0 %s %d.%d\n", kSignatureMagic, kSignatureKind,
                  FormatVersionFor(major), kPackageVersion, major, tcl::running.minor);
    writer->out->append(line);
}

int WriteImage(Tcl_Interp* interp, ImageWriter* writer, ByteCode* unit) {
    WriteSignatureLine(writer);
    return WriteUnit(interp, writer, unit);
}

}  // namespace pendrax
