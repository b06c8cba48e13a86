// The image as a whole: its signature line, the format version it names,
// and its top-level unit, read and verified. bceval, the listing and the
// fuzz targets all read images through ReadImage.

#include <climits>
#include <cstdint>
#include <cstdio>

#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

// Matches the signature pattern "Quobex ByteCode %d %d %d.%d %d.%d%c" the
// way a scanf of it would: a blank matches any white space, including none;
// each number may be preceded by white space and has an optional sign; the
// character after the last number must be white space. The text ends at
// `end` or at a NUL, whichever comes first. Numbers out of int range do not
// match.
class SignatureScanner {
  public:
    SignatureScanner(const char* p, const char* end) : p_(p), end_(end) {}

    bool Scan(SignatureInfo* sig) {
        return Word(kSignatureMagic) && Blank() && Word(kSignatureKind) && Blank() &&
               Number(&sig->formatVersion) && Blank() && Number(&sig->secondNumber) && Blank() &&
               Number(&sig->otherMajor) && Literal('.') && Number(&sig->otherMinor) && Blank() &&
               Number(&sig->tclMajor) && Literal('.') && Number(&sig->tclMinor) && !AtEnd() &&
               IsTokenSpace(static_cast<unsigned char>(*p_));
    }

  private:
    bool AtEnd() const { return p_ == end_ || *p_ == '\0'; }
    bool Blank() {
        while (!AtEnd() && IsTokenSpace(static_cast<unsigned char>(*p_))) ++p_;
        return true;
    }
    bool Literal(char c) {
        if (AtEnd() || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool Word(const char* w) {
        for (; *w; ++w) {
            if (!Literal(*w)) return false;
        }
        return true;
    }
    bool Number(int* out) {
        Blank();
        bool negative = false;
        if (!AtEnd() && (*p_ == '+' || *p_ == '-')) negative = (*p_++ == '-');
        int64_t value = 0;
        const char* digits = p_;
        while (!AtEnd() && *p_ >= '0' && *p_ <= '9') {
            value = value * 10 + (*p_++ - '0');
            if (value > int64_t{INT_MAX} + 1) return false;
        }
        if (p_ == digits) return false;
        value = negative ? -value : value;
        if (value > INT_MAX || value < INT_MIN) return false;
        *out = static_cast<int>(value);
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

const char* ReadSignatureLine(Tcl_Interp* interp, const char* start, const char* end,
                              SignatureInfo* sig) {
    const char* p = start;
    while (p < end && IsTokenSpace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return nullptr;
    // The first newline at or after the signature, up to the text's end or NUL.
    const char* newline = p;
    while (newline < end && *newline != '\n' && *newline != '\0') ++newline;
    if (newline < end && *newline == '\n' && SignatureScanner(p, end).Scan(sig)) {
        return newline + 1;
    }
    Tcl_AppendResult(interp, "bad image signature in bytecode", nullptr);
    return nullptr;
}

int CheckImageVersion(Tcl_Interp* interp, const SignatureInfo* sig) {
    if (sig->formatVersion > MaxFormatVersion()) {
        char version[TCL_INTEGER_SPACE];
        std::snprintf(version, sizeof version, "%d", sig->formatVersion);
        Tcl_AppendResult(interp, "unsupported bytecode version: ", version, nullptr);
        return 1;
    }
    // The instruction set is that of the release the image was compiled
    // for, and Tcl 9 numbers its instructions apart from Tcl 8's: under Tcl
    // 9 only images of format 3 signed for the running release run; under
    // Tcl 8 none signed for a later release than the running one.
    const tcl::Running& r = tcl::running;
    bool foreign;
    if (r.major >= 9) {
        foreign = sig->formatVersion != kTcl9FormatVersion || sig->tclMajor != r.major ||
                  sig->tclMinor != r.minor;
    } else {
        foreign = sig->tclMajor > r.major || (sig->tclMajor == r.major && sig->tclMinor > r.minor);
    }
    if (foreign) {
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("bytecode compiled for Tcl %d.%d (format %d) cannot run "
                          "on Tcl %d.%d",
                          sig->tclMajor, sig->tclMinor, sig->formatVersion, r.major, r.minor));
        return 1;
    }
    return 0;
}

int MaxFormatVersion() {
    const tcl::Running& r = tcl::running;
    if (r.major >= 9) return kTcl9FormatVersion;
    return (r.major == 8 && r.minor <= 3) ? 1 : 2;
}

Tcl_Obj* ReadImage(Tcl_Interp* interp, const char* text, int length, SignatureInfo* sig,
                   Tcl_Obj* lazyText, BodyIndex* index) {
    const char* end = text + length;
    SignatureInfo local;
    if (!sig) sig = &local;
    const char* body = ReadSignatureLine(interp, text, end, sig);
    if (!body || CheckImageVersion(interp, sig) != 0) return nullptr;
    UnitReader reader;
    OpenUnitReader(&reader, body, end);
    reader.signature = *sig;
    if (lazyText) {
        reader.lazy = NewLazyImage(lazyText);
        reader.index = index;
    }
    Tcl_Obj* obj = nullptr;
    if (ReadUnit(interp, &reader) == 0 && CheckUnit(interp, &reader, reader.unit, nullptr) == 0) {
        obj = WrapUnitObject(reader.unit);
    }
    CloseUnitReader(&reader);
    if (reader.lazy) ReleaseLazyImage(reader.lazy);
    return obj;
}

}  // namespace pendrax
