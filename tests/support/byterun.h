// Byte runs for hand-made images, through the writer's own encoder.
#pragma once

#include <string>

namespace pendrax::test {

// The digits of a byte run for `bytes`, without the length token, as the
// writer writes them: 'z' for a group of four zero bytes, a newline after
// every 72 digits.
std::string EncodeDigits(const std::string& bytes);
// "N digits": a complete byte run.
std::string ByteRun(const std::string& bytes);
// `digits` with each 'z' written out as the five digits of a zero group.
std::string WithoutZeroGroups(const std::string& digits);

}  // namespace pendrax::test
