// The body index of a compiled file (format/file.h): read from the file's
// tail and checked before its image is read, taken entry by entry by the
// load of the image (ReadLazyProcLiteral), and made for the compiler by
// that same load, recording where each literal it reads lazily lies.

#include <cstdio>

#include "reader/reader.h"

namespace pendrax {

namespace {

// The fewest characters an entry takes: three numbers and their spaces.
constexpr int kMinEntryChars = 6;

// Entries are numbered from zero in the message; the return value is the failure status, so
// callers return it directly.
int FailEntry(Tcl_Interp* interp, int i, const char* problem) {
    char number[TCL_INTEGER_SPACE];
    std::snprintf(number, sizeof number, "%d", i);
    Tcl_AppendResult(interp, "entry ", number, " ", problem, nullptr);
    return 1;
}

int FailCount(Tcl_Interp* interp) {
    Tcl_AppendResult(interp, "fewer entries than its count", nullptr);
    return 1;
}

}  // namespace

// Each entry is three distances: the gap since the end of the entry before, the body's length and
// the tail's length. On failure, entries already allocated stay in index for ReleaseBodyIndex to
// free.
int ReadBodyIndex(Tcl_Interp* interp, const char* text, int length, int imageLength,
                  BodyIndex* index) {
    *index = BodyIndex{};
    UnitReader reader;
    OpenUnitReader(&reader, text, text + length);
    int count;
    if (ReadCountToken(interp, &reader, "entry count", &count) != 0) return 1;
    // Bounds the allocation by the text: 60 characters can hold at most 10 entries.
    if (count > length / kMinEntryChars) return FailCount(interp);
    if (count > 0) {
        index->entries = reinterpret_cast<BodyIndexEntry*>(
            Tcl_Alloc(static_cast<unsigned>(sizeof(BodyIndexEntry) * count)));
    }
    // Kept in 64 bits so that adding three int distances cannot overflow before the check against
    // imageLength.
    int64_t end = 0;
    for (int i = 0; i < count; ++i) {
        int distance[3];
        for (int& d : distance) {
            if (SkipTokenSpace(reader.cursor, reader.end) == reader.end) return FailCount(interp);
            if (ReadIntToken(interp, &reader, &d) != 0) return 1;
        }
        // A gap of zero is allowed. With body and tail never empty, body offsets strictly
        // increase, which the forward search in TakeBodyIndexEntry relies on.
        if (distance[0] < 0) return FailEntry(interp, i, "overlaps the entry before it");
        if (distance[1] <= 0 || distance[2] <= 0) {
            return FailEntry(interp, i, "has an empty body or tail");
        }
        // After an end of 100, distances 20 300 40 give body 120, tail 420 and end 460.
        int64_t body = end + distance[0];
        int64_t tail = body + distance[1];
        end = tail + distance[2];
        if (end > imageLength) return FailEntry(interp, i, "lies outside the image");
        index->entries[i] = {static_cast<int>(body), static_cast<int>(tail), static_cast<int>(end)};
        index->count = i + 1;
    }
    if (SkipTokenSpace(reader.cursor, reader.end) != reader.end) {
        Tcl_AppendResult(interp, "more than its count of entries", nullptr);
        return 1;
    }
    return 0;
}

void ReleaseBodyIndex(BodyIndex* index) {
    if (index->entries) Tcl_Free(reinterpret_cast<char*>(index->entries));
    *index = BodyIndex{};
}

int WalkBodyIndex(Tcl_Interp* interp, Tcl_Obj* image, BodyIndex* index) {
    *index = BodyIndex{};
    // While this is set TakeBodyIndexEntry yields nothing, so the load finds where each body ends
    // by scanning it.
    index->recording = true;
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(image, &length);
    Tcl_Obj* script = ReadImage(interp, text, static_cast<int>(length), nullptr, image, index);
    index->recording = false;
    if (!script) {
        ReleaseBodyIndex(index);
        return 1;
    }
    Tcl_DecrRefCount(script);
    return 0;
}

// The search only moves forward, so bodies must be asked for in text order. Without an exact match
// the caller scans the body instead.
const BodyIndexEntry* TakeBodyIndexEntry(BodyIndex* index, int body) {
    if (index->recording) return nullptr;
    while (index->next < index->count && index->entries[index->next].body < body) ++index->next;
    if (index->next == index->count || index->entries[index->next].body != body) return nullptr;
    return &index->entries[index->next++];
}

void RecordBodyIndexEntry(BodyIndex* index, const BodyIndexEntry& entry) {
    // A literal read inside another's tail lies within the outer entry's span; recording both
    // would make entries overlap.
    if (!index->recording || index->open > 0) return;
    if (index->count == index->capacity) {
        index->capacity = index->capacity ? 2 * index->capacity : 64;
        index->entries = reinterpret_cast<BodyIndexEntry*>(
            Tcl_Realloc(reinterpret_cast<char*>(index->entries),
                        static_cast<unsigned>(sizeof(BodyIndexEntry) * index->capacity)));
    }
    index->entries[index->count++] = entry;
}

}  // namespace pendrax
