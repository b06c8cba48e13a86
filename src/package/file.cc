// [pendrax::bcfile FILE LENGTH CHECKSUM ?INDEXLENGTH?]: the command a
// compiled file's header calls (format/file.h). It reads the image and its
// body index from the tail of FILE, the compiled file being sourced,
// through Tcl's channels, checks that the tail is the one the header
// names, and runs the image as bceval does, its load taking the index. In
// a safe interpreter it reads only the file its parent had it source
// ([interp invokehidden $child source FILE]) or one that the safe base's
// source would let it read.

#include "format/file.h"

#include <climits>
#include <cstring>

#include "package/package.h"
#include "reader/reader.h"
#include "tcl/types.h"

namespace pendrax {

namespace {

int FailFile(Tcl_Interp* interp, Tcl_Obj* file, const char* why) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "compiled file \"", Tcl_GetString(file), "\" ", why, nullptr);
    Tcl_SetErrorCode(interp, "PENDRAX", "FILE", nullptr);
    return TCL_ERROR;
}

// The checksum as the header writes it: 16 hexadecimal digits.
bool ParseChecksum(Tcl_Obj* word, uint64_t* out) {
    Tcl_Size length;
    const char* text = Tcl_GetStringFromObj(word, &length);
    if (length != 16) return false;
    uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *out = value;
    return true;
}

// Evaluates a command of constant words in the parent, at global level.
int EvalWords(Tcl_Interp* parent, std::initializer_list<Tcl_Obj*> words) {
    Tcl_Obj* objv[4];
    int objc = 0;
    for (Tcl_Obj* w : words) {
        objv[objc] = w;
        Tcl_IncrRefCount(objv[objc++]);
    }
    int result = Tcl_EvalObjv(parent, objc, objv, TCL_EVAL_GLOBAL);
    for (int i = 0; i < objc; ++i) Tcl_DecrRefCount(objv[i]);
    return result;
}

// The file a safe interpreter names, as the safe base's source would read
// it for that interpreter: translated from the interpreter's tokens and
// checked against its access path by the safe base of its (trusted)
// parent. Null when the interpreter has no such parent or the safe base
// refuses; the parent's state is left as it was.
Tcl_Obj* SafeBasePath(Tcl_Interp* interp, Tcl_Obj* file) {
    Tcl_Interp* parent = Tcl_GetMaster(interp);
    if (!parent || Tcl_IsSafe(parent)) return nullptr;
    // A parent without the safe base made no child with it. Its procedures
    // are not called there, where the parent's unknown would take the
    // child's words and load the safe base.
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(parent, "::safe::TranslatePath", &info) ||
        !Tcl_GetCommandInfo(parent, "::safe::FileInAccessPath", &info)) {
        return nullptr;
    }
    Tcl_InterpState saved = Tcl_SaveInterpState(parent, TCL_OK);
    Tcl_Obj* real = nullptr;
    if (Tcl_GetInterpPath(parent, interp) == TCL_OK) {
        Tcl_Obj* child = Tcl_GetObjResult(parent);
        Tcl_IncrRefCount(child);
        if (EvalWords(parent, {Tcl_NewStringObj("::safe::TranslatePath", -1), child, file}) ==
            TCL_OK) {
            real = Tcl_GetObjResult(parent);
            Tcl_IncrRefCount(real);
            if (EvalWords(parent, {Tcl_NewStringObj("::safe::FileInAccessPath", -1), child,
                                   real}) != TCL_OK) {
                Tcl_DecrRefCount(real);
                real = nullptr;
            }
        }
        Tcl_DecrRefCount(child);
    }
    Tcl_RestoreInterpState(parent, saved);
    return real;
}

// What a header names of its file's tail: the image's length, the body
// index's length (-1: a file of the earlier layout, without an index) and
// the checksum.
struct TailWords {
    int length;
    int indexLength;
    uint64_t checksum;
};

// The bytes of a tail: its markers and the image, and the index after it.
int64_t TailBytes(const TailWords& words) {
    int64_t bytes = int64_t{kTailStartLength} + words.length + kTailEndLength;
    if (words.indexLength >= 0) bytes += kTailMiddleLength + words.indexLength;
    return bytes;
}

// Reads the body index that follows the image in a tail (format/file.h)
// into *index; 0, or 1 with a message naming `file`.
int ReadTailIndex(Tcl_Interp* interp, Tcl_Obj* file, const char* text, const TailWords& words,
                  BodyIndex* index) {
    Tcl_ResetResult(interp);
    if (ReadBodyIndex(interp, text, words.indexLength, words.length, index) == 0) return 0;
    ReleaseBodyIndex(index);
    Tcl_Obj* why = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(why);
    FailFile(interp, file, "has a malformed body index: ");
    Tcl_AppendResult(interp, Tcl_GetString(why), nullptr);
    Tcl_DecrRefCount(why);
    return 1;
}

// Reads n bytes at the channel's position into dst, past the channel's
// buffers (a compiled file's image is read once, in one piece) and its
// encoding and translation, which a raw read does not apply; false at an
// error or the file's end.
bool ReadFully(Tcl_Channel chan, char* dst, int64_t n) {
    while (n > 0) {
        int chunk = static_cast<int>(n);
        int got = static_cast<int>(Tcl_ReadRaw(chan, dst, chunk));
        if (got <= 0) return false;
        dst += got;
        n -= got;
    }
    return true;
}

// Reads the tail of the file at `path` and returns the image in it, an
// object holding its text (reference count 1), and its body index in
// *index (empty for a file of the earlier layout), or null with a message
// naming `file`.
Tcl_Obj* ReadTail(Tcl_Interp* interp, Tcl_Obj* file, Tcl_Obj* path, const TailWords& words,
                  BodyIndex* index) {
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    if (!chan) {
        FailFile(interp, file, "cannot be read: ");
        Tcl_AppendResult(interp, Tcl_ErrnoMsg(Tcl_GetErrno()), nullptr);
        return nullptr;
    }
    const int64_t total = TailBytes(words);
    const int length = words.length;
    // The checksum covers the image, and with an index what follows it up
    // to the index's end.
    const int64_t checked = total - kTailStartLength - kTailEndLength;
    // The tail's start is read apart, so that the image starts the buffer
    // that becomes its object's string.
    char start[kTailStartLength];
    char* image = nullptr;
    const int64_t rest = total - kTailStartLength;
    bool ok = Tcl_Seek(chan, -total, SEEK_END) >= 0 && ReadFully(chan, start, kTailStartLength);
    if (ok) {
        image = static_cast<char*>(Tcl_AttemptAlloc(static_cast<unsigned>(rest) + 1));
        ok = image && ReadFully(chan, image, rest);
    }
    Tcl_Close(nullptr, chan);
    if (!ok || std::memcmp(start, kTailStart, kTailStartLength) != 0 ||
        (words.indexLength >= 0 &&
         std::memcmp(image + length, kTailMiddle, kTailMiddleLength) != 0) ||
        std::memcmp(image + checked, kTailEnd, kTailEndLength) != 0 ||
        (words.indexLength >= 0 ? TailChecksum : ImageChecksum)(
            image, static_cast<size_t>(checked)) != words.checksum) {
        if (image) Tcl_Free(image);
        FailFile(interp, file,
                 "does not end with the image its header names (run a compiled file with "
                 "source, and compile it again if it was changed)");
        return nullptr;
    }
    *index = BodyIndex{};
    if (words.indexLength >= 0 &&
        ReadTailIndex(interp, file, image + length + kTailMiddleLength, words, index) != 0) {
        Tcl_Free(image);
        return nullptr;
    }
    // The index is read: the buffer is cut to the image and its NUL.
    image[length] = '\0';
    if (words.indexLength >= 0) {
        image = static_cast<char*>(Tcl_Realloc(image, static_cast<unsigned>(length) + 1));
    }
    Tcl_Obj* text = Tcl_NewObj();
    Tcl_IncrRefCount(text);
    tcl::AdoptStringRep(text, image, length);
    return text;
}

}  // namespace

int FileNRCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 4 && objc != 5) {
        Tcl_WrongNumArgs(interp, 1, objv, "file length checksum ?indexLength?");
        return TCL_ERROR;
    }
    Tcl_Obj* file = objv[1];
    TailWords words = {0, -1, 0};
    if (Tcl_GetIntFromObj(interp, objv[2], &words.length) != TCL_OK ||
        (objc == 5 && Tcl_GetIntFromObj(interp, objv[4], &words.indexLength) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The tail and a terminating NUL are read in one buffer whose size
    // must be an int: a larger length would reach Tcl_Read as a negative
    // count, which copies without bound.
    if (words.length < 1 || (objc == 5 && words.indexLength < 1) ||
        TailBytes(words) > INT_MAX - 1 || !ParseChecksum(objv[3], &words.checksum)) {
        return FailFile(interp, file, "has a malformed header");
    }
    // [info script] is empty when the header is evaluated other than by
    // source of a file. Its length is taken from the string, which keeps
    // the path that source normalised (a character count would make the
    // object a string and the open below resolve the path again).
    Tcl_Size fileLength;
    Tcl_GetStringFromObj(file, &fileLength);
    if (fileLength == 0) {
        return FailFile(interp, file, "can only be run with source (no file is being sourced)");
    }
    Tcl_Obj* path = file;
    Tcl_IncrRefCount(path);
    // A safe interpreter reads the file only when it is the file that its
    // parent had it source, or one the safe base lets it source.
    Tcl_Obj* sourced = tcl::SourcedFileOfCommand(interp);
    if (Tcl_IsSafe(interp) && !(sourced && Tcl_FSEqualPaths(sourced, file))) {
        Tcl_DecrRefCount(path);
        path = SafeBasePath(interp, file);
        if (!path) {
            return FailFile(interp, file,
                            "cannot be read here: a safe interpreter reads compiled files only "
                            "from its access path, through the safe base");
        }
    }
    BodyIndex index;
    Tcl_Obj* text = ReadTail(interp, file, path, words, &index);
    Tcl_DecrRefCount(path);
    if (!text) return TCL_ERROR;
    Tcl_ResetResult(interp);
    Tcl_Obj* script = ReadImage(interp, text->bytes, words.length, nullptr, text,
                                index.entries ? &index : nullptr);
    ReleaseBodyIndex(&index);
    Tcl_DecrRefCount(text);
    if (!script) return TCL_ERROR;
    int result = Tcl_NREvalObj(interp, script, 0);
    Tcl_DecrRefCount(script);
    return result;
}

int FileObjCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return Tcl_NRCallObjProc(interp, FileNRCmd, clientData, objc, objv);
}

}  // namespace pendrax
