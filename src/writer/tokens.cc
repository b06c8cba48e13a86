// Plain tokens: integers, letters and bare words, separated by single
// spaces and ended by newlines.

#include <cstdio>

#include "writer/writer.h"

namespace pendrax {

namespace {

// A token follows a space unless it starts a line.
void Separate(ImageWriter* writer) {
    std::string& out = *writer->out;
    if (!out.empty() && out.back() != '\n') out.push_back(' ');
}

}  // namespace

void WriteIntToken(ImageWriter* writer, long value) {
    char text[TCL_INTEGER_SPACE];
    int n = std::snprintf(text, sizeof text, "%ld", value);
    Separate(writer);
    writer->out->append(text, static_cast<size_t>(n));
}

void WriteLetter(ImageWriter* writer, char letter) {
    Separate(writer);
    writer->out->push_back(letter);
}

// The caller guarantees a non-empty text without white space.
void WriteBareWord(ImageWriter* writer, const char* text, int length) {
    Separate(writer);
    writer->out->append(text, static_cast<size_t>(length));
}

void WriteLineEnd(ImageWriter* writer) { writer->out->push_back('\n'); }

}  // namespace pendrax
