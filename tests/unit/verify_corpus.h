// The language corpus of the verifier's acceptance tests.
#pragma once

namespace pendrax::test {

// A script that defines procedures, namespaces and classes using every
// construct Tcl 8.6 compiles in line, and runs some of them at top level.
extern const char kVerifyCorpus[];

}  // namespace pendrax::test
