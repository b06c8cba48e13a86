// Byte runs: a length token, then the bytes as base-85 digits, five
// characters to a group of four bytes, least significant digit first; a
// group of four zero bytes is written 'z'. Long runs are broken into lines,
// which the reader skips.

#include <cstdint>

#include "writer/writer.h"

namespace pendrax {

namespace {

// Digits per line of a long run.
constexpr int kRunLineChars = 72;

struct ByteRunEncoder {
    std::string* out;
    int column;  // digits on the current line
};

void PutDigit(ByteRunEncoder* enc, char c) {
    if (enc->column == kRunLineChars) {
        enc->out->push_back('\n');
        enc->column = 0;
    }
    enc->out->push_back(c);
    enc->column++;
}

// n bytes (1-4) as a group: n + 1 digits, or five for a whole group.
void PutGroup(ByteRunEncoder* enc, const unsigned char* bytes, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{bytes[i]} << (8 * i);
    if (n == 4 && v == 0) {
        PutDigit(enc, 'z');
        return;
    }
    int digits = n == 4 ? 5 : n + 1;
    for (int i = 0; i < digits; ++i) {
        PutDigit(enc, digitChars[v % 85]);
        v /= 85;
    }
}

}  // namespace

void AppendByteRun(std::string* out, const unsigned char* bytes, int length) {
    ByteRunEncoder enc{out, 0};
    int i = 0;
    for (; length - i >= 4; i += 4) PutGroup(&enc, bytes + i, 4);
    if (i < length) PutGroup(&enc, bytes + i, length - i);
}

void WriteByteRun(ImageWriter* writer, const unsigned char* bytes, int length) {
    WriteIntToken(writer, length);
    if (length <= 0) return;
    writer->out->push_back(' ');
    AppendByteRun(writer->out, bytes, length);
}

void WritePackedText(ImageWriter* writer, const char* text, int length) {
    WriteByteRun(writer, reinterpret_cast<const unsigned char*>(text), length);
}

}  // namespace pendrax
