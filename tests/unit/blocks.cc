// The block tracker: definitions of Tcl's three allocation primitives that
// record the blocks of the tracking thread and forward to Tcl's own. Tcl
// reaches these through its procedure linkage table, so the executable's
// definitions take their place for every allocation Tcl makes, whether the
// package asked for it or Tcl itself (a Proc freed by Tcl's procedure
// cleaner, an aux record freed by its type, an object's string).
//
// No Tcl header is included here: with the stub macros the names below
// would not be the functions themselves.

#include "unit/blocks.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

// Tcl's own functions for the probe, declared here: with the stub macros of
// Tcl's headers these names would not be the functions.
extern "C" {
struct Tcl_Obj;
Tcl_Obj* Tcl_NewObj(void);
void Tcl_DbIncrRefCount(Tcl_Obj* obj, const char* file, int line);
void Tcl_DbDecrRefCount(Tcl_Obj* obj, const char* file, int line);
}

namespace pendrax::test {

namespace {

using AllocFn = char* (*)(unsigned int);
using FreeFn = void (*)(char*);
using ReallocFn = char* (*)(char*, unsigned int);

template <typename Fn>
Fn Next(const char* name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!fn) {
        std::fprintf(stderr, "block tracker: %s not found in Tcl\n", name);
        std::abort();
    }
    return fn;
}

// Blocks allocated by the tracking thread while a tracker lives.
thread_local std::unordered_map<void*, unsigned>* liveBlocks = nullptr;

// The size of an object's block when Tcl allocates each object through
// TclpAlloc (a Tcl built with -DPURIFY, as for the sanitizers), else 0. A
// threaded Tcl takes objects from its own caches, out of sight here; such
// blocks are left out under -DPURIFY too, so that both builds count the
// same blocks and objects are counted by their references, as everywhere.
unsigned objectBlockSize = 0;

// Bytes in the live blocks, and the most there have been at once.
thread_local size_t liveBytes = 0;
thread_local size_t peakBytes = 0;

void Record(void* block, unsigned size) {
    if (liveBlocks && block && size != objectBlockSize) {
        (*liveBlocks)[block] = size;
        liveBytes += size;
        if (liveBytes > peakBytes) peakBytes = liveBytes;
    }
}

void Forget(void* block) {
    if (!liveBlocks || !block) return;
    auto found = liveBlocks->find(block);
    if (found == liveBlocks->end()) return;
    liveBytes -= found->second;
    liveBlocks->erase(found);
}

// Finds objectBlockSize: records the blocks of one new object.
void ProbeObjectBlocks() {
    static bool probed = false;
    if (probed) return;
    probed = true;
    std::unordered_map<void*, unsigned> blocks;
    liveBlocks = &blocks;
    Tcl_Obj* probe = Tcl_NewObj();
    liveBlocks = nullptr;
    Tcl_DbIncrRefCount(probe, __FILE__, __LINE__);
    Tcl_DbDecrRefCount(probe, __FILE__, __LINE__);
    if (blocks.size() == 1) objectBlockSize = blocks.begin()->second;
}

}  // namespace

BlockTracker::BlockTracker() {
    if (liveBlocks) std::abort();  // trackers do not nest
    ProbeObjectBlocks();
    liveBlocks = new std::unordered_map<void*, unsigned>();
    liveBytes = peakBytes = 0;
}

BlockTracker::~BlockTracker() {
    delete liveBlocks;
    liveBlocks = nullptr;
}

size_t BlockTracker::Live() const { return liveBlocks->size(); }

size_t BlockTracker::PeakBytes() const { return peakBytes; }

std::string BlockTracker::Describe() const {
    std::vector<unsigned> sizes;
    for (const auto& entry : *liveBlocks) sizes.push_back(entry.second);
    std::sort(sizes.begin(), sizes.end());
    std::string out;
    for (unsigned size : sizes) out += std::to_string(size) + " ";
    return out.empty() ? "none" : "sizes " + out;
}

}  // namespace pendrax::test

using namespace pendrax::test;

// Default visibility: the build hides symbols, and these must be seen by
// the dynamic linker to take the place of Tcl's.
#define TRACKER_EXPORT __attribute__((visibility("default")))

extern "C" {

TRACKER_EXPORT char* TclpAlloc(unsigned int size) {
    static AllocFn real = Next<AllocFn>("TclpAlloc");
    char* block = real(size);
    Record(block, size);
    return block;
}

TRACKER_EXPORT void TclpFree(char* block) {
    static FreeFn real = Next<FreeFn>("TclpFree");
    Forget(block);
    real(block);
}

TRACKER_EXPORT char* TclpRealloc(char* block, unsigned int size) {
    static ReallocFn real = Next<ReallocFn>("TclpRealloc");
    bool tracked = liveBlocks && block && liveBlocks->count(block);
    char* moved = real(block, size);
    if (moved && (tracked || !block)) {
        Forget(block);
        Record(moved, size);
    }
    return moved;
}

}  // extern "C"
