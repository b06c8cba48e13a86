// The package pendrax::compiler: [pendrax::compiler::compile] returns the
// image of a script, [pendrax::compiler::compileFile] writes a compiled
// file that runs the image through pendrax::bceval.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/listing.h"
#include "format/file.h"
#include "format/format.h"
#include "reader/reader.h"
#include "tcl/types.h"
#include "writer/writer.h"

#if defined(_WIN32)
#define PENDRAX_COMPILER_EXPORT __declspec(dllexport)
#else
#define PENDRAX_COMPILER_EXPORT __attribute__((visibility("default")))
#endif

namespace pendrax {

namespace {

constexpr char kCompilerPackage[] = "pendrax::compiler";

struct CommandOptions {
    Tcl_Obj* warningsVar = nullptr;
    Tcl_Obj* encoding = nullptr;
};

// Reads the leading options; returns the index of the first argument after
// them, or -1 with a message.
int ParseOptions(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], bool fileOptions,
                 CommandOptions* options) {
    static const char* const scriptOptions[] = {"-warnings", nullptr};
    static const char* const fileOptionNames[] = {"-warnings", "-encoding", nullptr};
    int i = 1;
    while (i < objc) {
        const char* text = Tcl_GetString(objv[i]);
        if (text[0] != '-') break;
        if (text[1] == '-' && text[2] == '\0') return i + 1;
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], fileOptions ? fileOptionNames : scriptOptions,
                                "option", 0, &index) != TCL_OK) {
            return -1;
        }
        if (i + 1 >= objc) {
            Tcl_AppendResult(interp, "missing value for option \"", text, "\"", nullptr);
            return -1;
        }
        if (index == 0) {
            options->warningsVar = objv[i + 1];
        } else {
            options->encoding = objv[i + 1];
        }
        i += 2;
    }
    return i;
}

// Sets the variable to a list of {line message} pairs.
int StoreWarnings(Tcl_Interp* interp, Tcl_Obj* var, const std::vector<CompileWarning>& warnings) {
    if (!var) return TCL_OK;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const CompileWarning& w : warnings) {
        Tcl_Obj* pair[2] = {Tcl_NewIntObj(w.line),
                            Tcl_NewStringObj(w.message.data(), static_cast<int>(w.message.size()))};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    return Tcl_ObjSetVar2(interp, var, nullptr, list, TCL_LEAVE_ERR_MSG) ? TCL_OK : TCL_ERROR;
}

// Reads a file the way [source] does: the system encoding unless another
// is named, ^Z ends the text, a byte-order mark at the start is skipped.
int ReadSourceFile(Tcl_Interp* interp, Tcl_Obj* path, Tcl_Obj* encoding, Tcl_Obj* text) {
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, path, "r", 0644);
    if (!chan) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "couldn't read file \"", Tcl_GetString(path),
                         "\": ", Tcl_PosixError(interp), nullptr);
        return TCL_ERROR;
    }
    Tcl_SetChannelOption(interp, chan, "-eofchar", "\32 {}");
    if (encoding &&
        Tcl_SetChannelOption(interp, chan, "-encoding", Tcl_GetString(encoding)) != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    // The first character is read alone; the rest replaces it when it is a
    // byte-order mark.
    bool ok = Tcl_ReadChars(chan, text, 1, 0) >= 0;
    if (ok) {
        Tcl_Size length;
        const char* first = Tcl_GetStringFromObj(text, &length);
        bool bom = length == 3 && std::memcmp(first, "\xEF\xBB\xBF", 3) == 0;
        ok = Tcl_ReadChars(chan, text, -1, bom ? 0 : 1) >= 0;
    }
    if (!ok) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "couldn't read file \"", Tcl_GetString(path),
                         "\": ", Tcl_PosixError(interp), nullptr);
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    if (Tcl_Close(interp, chan) != TCL_OK) return TCL_ERROR;
    return TCL_OK;
}

// The lines of a script that a program loader or a shell reads before Tcl
// does: a first line starting with "#!" and, when the comments right after
// it hold one continued onto the next line with a backslash (the line Tcl
// skips and a shell runs, as in the "exec tclsh "$0"" idiom), everything up
// to the end of that comment. Empty when the script has no "#!" line.
std::string ScriptPreamble(const char* text, int length) {
    const char* end = text + length;
    if (length < 2 || text[0] != '#' || text[1] != '!') return {};
    auto lineEnd = [end](const char* p) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
        return nl ? nl + 1 : end;
    };
    const char* keep = lineEnd(text);
    const char* p = keep;
    while (p < end) {
        const char* q = p;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        if (q < end && *q == '\n') {
            p = q + 1;
            continue;
        }
        if (q == end || *q != '#') break;
        // One comment: its lines run on while a line ends in an odd number
        // of backslashes.
        bool continued = false;
        for (;;) {
            const char* next = lineEnd(q);
            const char* b = next > q && next[-1] == '\n' ? next - 1 : next;
            int backslashes = 0;
            while (b > q && b[-1] == '\\') --b, ++backslashes;
            q = next;
            if (backslashes % 2 == 0 || q == end) break;
            continued = true;
        }
        if (continued) keep = q;
        p = q;
    }
    return std::string(text, keep);
}

int WriteError(Tcl_Interp* interp, Tcl_Obj* path) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "couldn't write file \"", Tcl_GetString(path),
                     "\": ", Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
}

// The rest of a compiled file's header, the call that runs the image in the
// file's tail, and the tail with the image's body index (format/file.h),
// made by the load of the image itself; false with the reader's message
// if the image cannot be read back.
bool FileCall(Tcl_Interp* interp, const std::string& image, std::string* out) {
    ObjRef text(Tcl_NewStringObj(image.data(), static_cast<int>(image.size())));
    BodyIndex index;
    Tcl_ResetResult(interp);
    if (WalkBodyIndex(interp, text.get(), &index) != 0) {
        ObjRef why(Tcl_GetObjResult(interp));
        Tcl_ResetResult(interp);
        Tcl_AppendResult(
            interp, "the compiled image does not read back: ", Tcl_GetString(why.get()), nullptr);
        return false;
    }
    std::string indexText;
    ImageWriter writer = {&indexText, nullptr};
    WriteBodyIndex(&writer, index.entries, index.count);
    ReleaseBodyIndex(&index);
    std::string tail = image + kTailMiddle + indexText;
    char checksum[17];
    std::snprintf(checksum, sizeof checksum, "%016llx",
                  static_cast<unsigned long long>(TailChecksum(tail.data(), tail.size())));
    *out = std::string("::") + kPackageName + "::" + kFileCommand + " [info script] " +
           std::to_string(image.size()) + " " + checksum + " " + std::to_string(indexText.size()) +
           "\n" + kTailStart + tail + kTailEnd;
    return true;
}

// Writes the compiled file: the source's preamble in the encoding it was
// read in, then the line that loads the runtime (failing with a message
// that names the file and says how a host provides the runtime to a child
// interpreter) and the call of bceval on the image, all ASCII.
int WriteCompiledFile(Tcl_Interp* interp, Tcl_Obj* path, const std::string& preamble,
                      Tcl_Obj* encoding, const std::string& image) {
    std::string call;
    if (!FileCall(interp, image, &call)) return TCL_ERROR;
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, path, "w", 0666);
    if (!chan) return WriteError(interp, path);
    Tcl_SetChannelOption(nullptr, chan, "-translation", "lf");
    if (encoding) Tcl_SetChannelOption(nullptr, chan, "-encoding", Tcl_GetString(encoding));
    bool ok = preamble.empty() ||
              Tcl_WriteChars(chan, preamble.data(), static_cast<int>(preamble.size())) >= 0;
    Tcl_SetChannelOption(nullptr, chan, "-encoding", "ascii");
    const std::string package = std::string(kPackageName) + " " + kPackageVersion;
    // Tcl compiles the whole header each time the file is sourced, so it is
    // kept to two commands compiled in line (bcfile's result is the file's
    // without a [return], which costs a third as much again as the call);
    // the reason of a failure is the first line of errorInfo, so that no
    // variable of the caller is set.
    const std::string text = R"(if {[catch {package require )" + package + R"(}]} {
    return -code error "compiled file \"[info script]\" needs the package )" +
                             package + R"( ([lindex [split $::errorInfo \n] 0]);\
        a host gives it to a child interpreter with \"load {} Pendrax \$child\"\
        once pendrax is loaded in the parent, or with its package directory\
        on the access path of a safe interpreter"
}
)" + call;
    ok = ok && Tcl_WriteChars(chan, text.data(), static_cast<int>(text.size())) >= 0 &&
         Tcl_Flush(chan) == TCL_OK;
    if (!ok) {
        WriteError(interp, path);
        Tcl_Close(nullptr, chan);
        return TCL_ERROR;
    }
    if (Tcl_Close(interp, chan) != TCL_OK) return WriteError(interp, path);
    return TCL_OK;
}

// pendrax::compiler::compile ?-warnings varName? script
int CompileObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    CommandOptions options;
    int first = ParseOptions(interp, objc, objv, false, &options);
    if (first < 0) return TCL_ERROR;
    if (objc - first != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-warnings varName? script");
        return TCL_ERROR;
    }
    Tcl_Size length;
    const char* script = Tcl_GetStringFromObj(objv[first], &length);
    std::string image;
    std::vector<CompileWarning> warnings;
    if (CompileToImage(interp, script, length, nullptr, &image, &warnings) != TCL_OK ||
        StoreWarnings(interp, options.warningsVar, warnings) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(image.data(), static_cast<int>(image.size())));
    return TCL_OK;
}

// pendrax::compiler::compileFile ?-warnings varName? ?-encoding name? in out
int CompileFileObjCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    CommandOptions options;
    int first = ParseOptions(interp, objc, objv, true, &options);
    if (first < 0) return TCL_ERROR;
    if (objc - first != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-warnings varName? ?-encoding name? in out");
        return TCL_ERROR;
    }
    ObjRef text(Tcl_NewObj());
    if (ReadSourceFile(interp, objv[first], options.encoding, text.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Size length;
    const char* script = Tcl_GetStringFromObj(text.get(), &length);
    std::string image;
    std::vector<CompileWarning> warnings;
    if (CompileToImage(interp, script, length, Tcl_GetString(objv[first]), &image, &warnings) !=
            TCL_OK ||
        StoreWarnings(interp, options.warningsVar, warnings) != TCL_OK ||
        WriteCompiledFile(interp, objv[first + 1], ScriptPreamble(script, length), options.encoding,
                          image) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

}  // namespace pendrax

using namespace pendrax;

extern "C" {

PENDRAX_COMPILER_EXPORT int Pendrax_compiler_Init(Tcl_Interp* interp);

// The compiler reads the private records of the Tcl release it was built
// for (its compile environment and literal tables), so it runs only there.
int Pendrax_compiler_Init(Tcl_Interp* interp) {
    if (!Tcl_InitStubs(interp, tcl::kCompilerStubsVersion, 0)) return TCL_ERROR;
    int major, minor;
    Tcl_GetVersion(&major, &minor, nullptr, nullptr);
    if (major != tcl::kBuiltMajor || minor != tcl::kBuiltMinor) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("pendrax::compiler needs Tcl %d.%d",
                                               tcl::kBuiltMajor, tcl::kBuiltMinor));
        return TCL_ERROR;
    }
    tcl::LookUpRunning();
    Tcl_CreateObjCommand(interp, "::pendrax::compiler::compile", CompileObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::pendrax::compiler::compileFile", CompileFileObjCmd, nullptr,
                         nullptr);
    if (ListingInit(interp) != TCL_OK) return TCL_ERROR;
    return Tcl_PkgProvide(interp, kCompilerPackage, kPackageVersion);
}

}  // extern "C"
