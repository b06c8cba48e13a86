// The reader's inner loops: byte-run decoding (bytes of output per second),
// integer tokens (bytes of text per second) and literal building (literals
// per second), each over text made here so that the figures do not depend
// on a corpus.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "support/byterun.h"
#include "support/interp.h"

namespace pendrax {
namespace {

Tcl_Interp* SharedInterp() {
    static Tcl_Interp* interp = test::NewInterp();
    return interp;
}

// How the encoder lays out the characters of a run.
enum class Layout {
    kDense,   // one unbroken line of characters
    kLines,   // a newline after every 72 characters
    kSpaced,  // a space after every group
};

// Bytes to encode; `zeroShare` of the four-byte groups are zero (and become
// 'z' when the encoder is allowed to use it).
std::string MakeBytes(int n, double zeroShare) {
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution zero(zeroShare);
    std::string bytes(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; i += 4) {
        bool z = zero(gen);
        for (int k = i; k < i + 4 && k < n; ++k) bytes[k] = z ? '\0' : static_cast<char>(byte(gen));
    }
    return bytes;
}

// The byte run for `bytes`: the length token, one space, the characters.
// The writer's encoder gives the kLines layout with 'z'; the others are
// made from it.
std::string EncodeRun(const std::string& bytes, Layout layout, bool useZ) {
    std::string digits = test::EncodeDigits(bytes);
    if (!useZ) digits = test::WithoutZeroGroups(digits);
    if (layout != Layout::kLines)
        digits.erase(std::remove(digits.begin(), digits.end(), '\n'), digits.end());
    if (layout == Layout::kSpaced) {
        std::string spaced;
        for (size_t i = 0; i < digits.size();) {
            size_t group = digits[i] == 'z' ? 1 : 5;
            spaced.append(digits, i, group);
            spaced += ' ';
            i += group;
        }
        digits = spaced;
    }
    return std::to_string(bytes.size()) + " " + digits;
}

struct RunCase {
    Layout layout;
    double zeroShare;
    bool useZ;
};

void ByteRunDecode(benchmark::State& state, RunCase c) {
    Tcl_Interp* interp = SharedInterp();
    int n = static_cast<int>(state.range(0));
    std::string bytes = MakeBytes(n, c.zeroShare);
    std::string text = EncodeRun(bytes, c.layout, c.useZ);
    std::vector<unsigned char> dst(static_cast<size_t>(n) + 1);
    UnitReader reader;
    OpenUnitReader(&reader, text.data(), text.data() + text.size());
    if (ReadByteRun(interp, n, &reader, dst.data(), n) != 0 ||
        std::memcmp(dst.data(), bytes.data(), bytes.size()) != 0) {
        state.SkipWithError("the run does not decode to its bytes");
        return;
    }
    for (auto _ : state) {
        OpenUnitReader(&reader, text.data(), text.data() + text.size());
        int status = ReadByteRun(interp, n, &reader, dst.data(), n);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.counters["chars/byte"] = static_cast<double>(text.size()) / n;
}

BENCHMARK_CAPTURE(ByteRunDecode, dense, RunCase{Layout::kDense, 0.0, false})
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20);
BENCHMARK_CAPTURE(ByteRunDecode, lines, RunCase{Layout::kLines, 0.0, false})->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(ByteRunDecode, spaced, RunCase{Layout::kSpaced, 0.0, false})
    ->Arg(256)
    ->Arg(65536);
BENCHMARK_CAPTURE(ByteRunDecode, z_half, RunCase{Layout::kDense, 0.5, true})->Arg(256)->Arg(65536);
BENCHMARK_CAPTURE(ByteRunDecode, z_all, RunCase{Layout::kDense, 1.0, true})->Arg(65536);

// A text of integer tokens as unit headers and range arrays have them:
// mostly small counts and offsets, some negative, separated by single
// spaces with a newline now and then.
std::string MakeIntTokens(int count) {
    std::mt19937 gen(777);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> small(0, 99);
    std::uniform_int_distribution<int> large(100, 99999);
    std::string text;
    for (int i = 0; i < count; ++i) {
        int k = kind(gen);
        int v = k < 6 ? small(gen) : k < 9 ? large(gen) : -1;
        text += std::to_string(v);
        text += (i % 13 == 12) ? '\n' : ' ';
    }
    return text;
}

void IntTokens(benchmark::State& state) {
    Tcl_Interp* interp = SharedInterp();
    const int count = 4096;
    std::string text = MakeIntTokens(count);
    UnitReader reader;
    int64_t sum = 0;
    for (auto _ : state) {
        OpenUnitReader(&reader, text.data(), text.data() + text.size());
        for (int i = 0; i < count; ++i) {
            int v;
            if (ReadIntToken(interp, &reader, &v) != 0) {
                state.SkipWithError("token rejected");
                return;
            }
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(IntTokens);

// Literal arrays of one kind: names and words of 3 to 20 characters as
// scripts have them, in the plain ('s'), packed ('x') and bare ('b') forms,
// and integer ('i') and double ('d') literals.
std::string MakeLiteralArray(char letter, int count) {
    std::mt19937 gen(4242);
    std::uniform_int_distribution<int> length(3, 20);
    std::uniform_int_distribution<int> letterOf(0, 25);
    std::uniform_int_distribution<int> number(0, 100000);
    std::string text = std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        std::string word;
        int n = length(gen);
        for (int k = 0; k < n; ++k) word += static_cast<char>('a' + letterOf(gen));
        switch (letter) {
        case 's':
            text += "s " + std::to_string(word.size()) + "\n" + word;
            break;
        case 'x':
            text += "x " + EncodeRun(word, Layout::kDense, true);
            break;
        case 'b':
            text += "b " + word;
            break;
        case 'i':
            text += "i " + std::to_string(number(gen));
            break;
        case 'd':
            text += "d " + std::to_string(number(gen)) + ".25";
            break;
        }
        text += '\n';
    }
    return text;
}

void Literals(benchmark::State& state, char letter) {
    Tcl_Interp* interp = SharedInterp();
    const int count = 1024;
    std::string text = MakeLiteralArray(letter, count);
    std::vector<Tcl_Obj*> objs(count, nullptr);
    UnitReader reader;
    for (auto _ : state) {
        OpenUnitReader(&reader, text.data(), text.data() + text.size());
        reader.signature.tclMajor = 8;
        reader.signature.tclMinor = 6;
        if (ReadLiteralArray(interp, count, &reader, objs.data(), count) != 0) {
            state.SkipWithError(Tcl_GetStringResult(interp));
            return;
        }
        for (Tcl_Obj*& obj : objs) {
            Tcl_DecrRefCount(obj);
            obj = nullptr;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(Literals, plain_s, 's');
BENCHMARK_CAPTURE(Literals, packed_x, 'x');
BENCHMARK_CAPTURE(Literals, bare_b, 'b');
BENCHMARK_CAPTURE(Literals, int_i, 'i');
BENCHMARK_CAPTURE(Literals, double_d, 'd');

// Whole images as the compiler writes them: every compiled file named in
// the list file $PENDRAX_BENCH_IMAGES is read into records and released,
// without being evaluated. One iteration reads them all, so the time is the
// reader's share of loading that corpus.
struct Image {
    std::string text;  // the whole compiled file
    size_t body;       // offset of the first unit, after the signature line
    size_t end;        // offset of the brace that closes the image
    SignatureInfo signature;
};

bool LoadImage(const std::string& path, Image* image) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) image->text.append(buffer, n);
    std::fclose(f);
    size_t sig = image->text.find(kSignatureMagic);
    size_t close = image->text.rfind('}');
    if (sig == std::string::npos || close == std::string::npos || close < sig) return false;
    SignatureInfo& s = image->signature;
    if (std::sscanf(image->text.c_str() + sig, "Quobex ByteCode %d %d %d.%d %d.%d",
                    &s.formatVersion, &s.secondNumber, &s.otherMajor, &s.otherMinor, &s.tclMajor,
                    &s.tclMinor) != 6) {
        return false;
    }
    size_t newline = image->text.find('\n', sig);
    if (newline == std::string::npos || newline > close) return false;
    image->body = newline + 1;
    image->end = close;
    return true;
}

void ReadImages(benchmark::State& state) {
    const char* list = std::getenv("PENDRAX_BENCH_IMAGES");
    if (!list) {
        state.SkipWithError("set PENDRAX_BENCH_IMAGES to a file listing compiled files");
        return;
    }
    std::vector<Image> images;
    std::FILE* f = std::fopen(list, "r");
    if (!f) {
        state.SkipWithError("cannot open the list of compiled files");
        return;
    }
    char line[4096];
    int64_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (path.empty()) continue;
        Image image;
        if (LoadImage(path, &image)) {
            bytes += static_cast<int64_t>(image.end - image.body);
            images.push_back(std::move(image));
        }
    }
    std::fclose(f);
    Tcl_Interp* interp = SharedInterp();
    for (auto _ : state) {
        for (const Image& image : images) {
            UnitReader reader;
            OpenUnitReader(&reader, image.text.data() + image.body, image.text.data() + image.end);
            reader.signature = image.signature;
            if (ReadUnit(interp, &reader) != 0 ||
                CheckUnit(interp, &reader, reader.unit, nullptr) != 0) {
                state.SkipWithError(Tcl_GetStringResult(interp));
                CloseUnitReader(&reader);
                return;
            }
            CloseUnitReader(&reader);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(images.size()));
    state.counters["images"] = static_cast<double>(images.size());
}
BENCHMARK(ReadImages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pendrax

BENCHMARK_MAIN();
