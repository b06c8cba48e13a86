/*
 * Produces byte-run text for tests with the writer's AppendByteRun, and can respell its zero
 * groups afterwards.
 */
#include "support/byterun.h"

#include "writer/writer.h"

namespace pendrax::test {

std::string EncodeDigits(const std::string& bytes) {
    std::string out;
    AppendByteRun(&out, reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
    return out;
}

std::string ByteRun(const std::string& bytes) {
    return std::to_string(bytes.size()) + " " + EncodeDigits(bytes);
}

std::string WithoutZeroGroups(const std::string& digits) {
    std::string out;
    for (char c : digits) {
        if (c == 'z') {
            // Five zero digits stand for the same four bytes as one 'z', so the run's length token
            // stays right.
            out.append(5, digitChars[0]);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace pendrax::test
