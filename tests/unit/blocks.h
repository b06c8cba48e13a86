// The block tracker, kept apart from the Tcl headers: with the stub macros
// the names of Tcl's allocation primitives would not be the functions.
#pragma once

#include <cstddef>
#include <string>

namespace pendrax::test {

// Memory blocks. Every block Tcl allocates goes through TclpAlloc,
// TclpRealloc and TclpFree, which Tcl calls through its procedure linkage
// table; the test binary defines them and forwards to Tcl's own. A tracker
// records the blocks allocated by the current thread while it lives; those
// not freed by the time Live() is asked are still held by someone.
class BlockTracker {
  public:
    BlockTracker();
    ~BlockTracker();
    BlockTracker(const BlockTracker&) = delete;
    BlockTracker& operator=(const BlockTracker&) = delete;

    size_t Live() const;
    // The most bytes the tracked blocks held at once: how much memory the
    // thread's Tcl allocations took at their peak, besides Tcl_Obj records
    // (which a threaded Tcl takes from its own caches).
    size_t PeakBytes() const;
    // Sizes of the live blocks, smallest first, for failure messages.
    std::string Describe() const;
};

}  // namespace pendrax::test
