// Procedure bodies left to their first call, read the way those calls
// would read them, for tests and fuzz targets that check every body of a
// lazy load without running any.
#pragma once

#include "tcl/records.h"

namespace pendrax::test {

// Reads every body under a unit (in its procedure literals, those of its
// nested scripts and those of the bodies read) that was left to its first
// call: 0, or 1 with the reader's message in interp.
int DecodeLazyBodies(Tcl_Interp* interp, ByteCode* unit);

}  // namespace pendrax::test
