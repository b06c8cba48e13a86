// The body index of a compiled file (format/file.h): its count, then each
// entry's offsets as distances from the offset before, a line an entry.

#include "writer/writer.h"

namespace pendrax {

void WriteBodyIndex(ImageWriter* writer, const BodyIndexEntry* entries, int count) {
    WriteIntToken(writer, count);
    WriteLineEnd(writer);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        const BodyIndexEntry& e = entries[i];
        WriteIntToken(writer, e.body - end);
        WriteIntToken(writer, e.tail - e.body);
        WriteIntToken(writer, e.end - e.tail);
        WriteLineEnd(writer);
        end = e.end;
    }
}

}  // namespace pendrax
