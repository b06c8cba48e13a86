// The verifier's cost against load time, on images of tcllib: every .tcl
// file of tcllib compiled by our compiler, then
//  - Load: each image read as bceval reads it (units, literals, procedure
//    bodies, every unit verified) and released, without running it;
//  - VerifyOnly: VerifyUnit alone on every unit those images hold.
// The ratio VerifyOnly / Load (the counter verify_share of VerifyOnly) is
// the verifier's share of reading alone, the strictest measure: a user's
// load also parses the compiled file and runs its top level (defining the
// procedures), which bench/load.tcl times. VERIFY_BENCH_PASSES=N runs N
// passes of VerifyOnly's loop and exits, for profilers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "reader/reader.h"
#include "support/interp.h"
#include "support/tcllib.h"
#include "tcl/instructions.h"
#include "verify/verify.h"

namespace pendrax {
namespace {

struct Corpus {
    std::vector<std::string> images;
    int64_t bytes = 0;
};

// The text after the signature line, where ReadUnit starts.
const char* AfterSignature(const std::string& image) {
    size_t nl = image.find('\n');
    return image.data() + (nl == std::string::npos ? image.size() : nl + 1);
}

const Corpus& TcllibImages() {
    static Corpus corpus = [] {
        Corpus c;
        Tcl_Interp* interp = test::NewInterp();
        std::string tcllib = test::TcllibDir(interp);
        if (tcllib.empty()) return c;
        std::string list = "lsort [glob -nocomplain -directory " + tcllib + " */*.tcl */*/*.tcl]";
        std::vector<std::pair<std::string, std::string>> files;
        if (!test::ReadListedFiles(interp, list, &files)) return c;
        for (const auto& [name, script] : files) {
            std::string image;
            std::vector<CompileWarning> warnings;
            if (CompileToImage(interp, script.data(), static_cast<int>(script.size()), name.c_str(),
                               &image, &warnings) != TCL_OK) {
                Tcl_ResetResult(interp);
                continue;
            }
            // The compiled file is a script around the image: keep the image.
            size_t at = image.find("Quobex ByteCode");
            if (at == std::string::npos) continue;
            size_t end = image.rfind('}');
            c.images.push_back(
                image.substr(at, end == std::string::npos ? std::string::npos : end - at));
            c.bytes += static_cast<int64_t>(c.images.back().size());
        }
        Tcl_DeleteInterp(interp);
        return c;
    }();
    return corpus;
}

// Reads one image as bceval does, without running it; returns the unit
// (one reference) or null.
ByteCode* ReadImage(Tcl_Interp* interp, const std::string& image) {
    UnitReader reader;
    OpenUnitReader(&reader, AfterSignature(image), image.data() + image.size());
    reader.signature = SignatureInfo{2, 0, 1, 0, 8, 6};
    if (ReadUnit(interp, &reader) != 0 || CheckUnit(interp, &reader, reader.unit, nullptr) != 0) {
        CloseUnitReader(&reader);
        Tcl_ResetResult(interp);
        return nullptr;
    }
    ByteCode* unit = reader.unit;
    unit->refCount++;
    CloseUnitReader(&reader);
    return unit;
}

void ReleaseUnit(ByteCode* unit) {
    UnitReader reader{};
    reader.unit = unit;
    DropUnit(&reader);
}

// Every unit of an image: the unit, its nested scripts and the bodies of
// its procedure literals, with their procedures.
void CollectUnits(ByteCode* unit, const Proc* proc,
                  std::vector<std::pair<ByteCode*, const Proc*>>* out) {
    out->emplace_back(unit, proc);
    for (int i = 0; i < unit->numLitObjects; ++i) {
        Tcl_Obj* literal = unit->objArrayPtr[i];
        if (ByteCode* nested = ScriptLiteralUnit(literal)) {
            CollectUnits(nested, nullptr, out);
        } else if (const Proc* p = ProcLiteralRecord(literal)) {
            CollectUnits(tcl::GetBytecodeRep(p->bodyPtr), p, out);
        }
    }
}

void Load(benchmark::State& state) {
    const Corpus& corpus = TcllibImages();
    Tcl_Interp* interp = test::NewInterp();
    for (auto _ : state) {
        for (const std::string& image : corpus.images) {
            ByteCode* unit = ReadImage(interp, image);
            if (unit) ReleaseUnit(unit);
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus.bytes);
    state.counters["images"] = static_cast<double>(corpus.images.size());
    Tcl_DeleteInterp(interp);
}

void VerifyOnly(benchmark::State& state) {
    const Corpus& corpus = TcllibImages();
    Tcl_Interp* interp = test::NewInterp();
    std::vector<ByteCode*> tops;
    std::vector<std::pair<ByteCode*, const Proc*>> units;
    for (const std::string& image : corpus.images) {
        if (ByteCode* unit = ReadImage(interp, image)) {
            tops.push_back(unit);
            CollectUnits(unit, nullptr, &units);
        }
    }
    VerifyFinding finding;
    // VERIFY_BENCH_PASSES=N: N passes over the units and nothing else, for
    // counting instructions with perf stat on a noisy machine.
    if (const char* passes = std::getenv("VERIFY_BENCH_PASSES")) {
        for (int k = std::atoi(passes); k > 0; --k) {
            for (const auto& u : units) VerifyUnit(u.first, u.second, &finding);
        }
        std::exit(0);
    }
    // The load time of the same images, measured here so that the share
    // comes out of one run.
    auto start = std::chrono::steady_clock::now();
    int loads = 0;
    do {
        for (const std::string& image : corpus.images) {
            if (ByteCode* unit = ReadImage(interp, image)) ReleaseUnit(unit);
        }
        ++loads;
    } while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
    double loadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / loads;

    int64_t codeBytes = 0, instructions = 0;
    for (const auto& u : units) {
        const ByteCode* unit = u.first;
        codeBytes += unit->numCodeBytes;
        tcl::Instruction in;
        for (int pc = 0; pc < unit->numCodeBytes; pc += in.length) {
            if (tcl::DecodeInstruction(unit->codeStart, unit->numCodeBytes, pc, &in) !=
                tcl::Decoded::kOk) {
                break;
            }
            ++instructions;
        }
    }
    double verifySeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& u : units)
            benchmark::DoNotOptimize(VerifyUnit(u.first, u.second, &finding));
        verifySeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(state.iterations() * codeBytes);
    state.counters["units"] = static_cast<double>(units.size());
    state.counters["load_ms"] = loadSeconds * 1e3;
    state.counters["verify_ms"] = verifySeconds / static_cast<double>(state.iterations()) * 1e3;
    // The verifier's cost per instruction of Tcl's own compiled code.
    state.counters["ns_per_instruction"] = verifySeconds / static_cast<double>(state.iterations()) *
                                           1e9 / static_cast<double>(instructions);
    state.counters["verify_share"] =
        verifySeconds / static_cast<double>(state.iterations()) / loadSeconds;
    for (ByteCode* unit : tops) ReleaseUnit(unit);
    Tcl_DeleteInterp(interp);
}

BENCHMARK(Load)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pendrax

BENCHMARK_MAIN();
