// Literal objects: the object each letter makes, its type, value and
// reference count, the encoding rule of images made for Tcl 8.0, and the
// literal array's own checks.

#include <gtest/gtest.h>

#include "tcl/types.h"
#include "unit/support.h"

namespace pendrax {
namespace {

// Most tests pass a text to Read, then inspect the object it returns and, through Rest, the text
// left unread. The fixture owns one count on the latest literal and gives it up at the next Read
// or at teardown, so a pointer from an earlier Read must not be used after a later one. Tests that
// count live blocks release the literal themselves and clear the field. The array test bypasses
// Read and owns its objects directly.
class LiteralTest : public test::InterpTest {
  protected:
    void TearDown() override {
        if (literal) Tcl_DecrRefCount(literal);
        InterpTest::TearDown();
    }
    // Reads one literal from text with an image signed for Tcl major.minor.
    Tcl_Obj* Read(const std::string& text, int major = 8, int minor = 6) {
        // The reader keeps pointers into this buffer, and Rest uses them after Read has returned,
        // so the text is copied out of the caller's temporary.
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
        // The texts carry no signature of their own, so the release that governs encoding is set
        // by hand.
        reader.signature = SignatureInfo{2, 0, 1, 0, major, minor};
        Tcl_ResetResult(interp);
        if (literal) Tcl_DecrRefCount(literal);
        // A failed read stores null here, which leaves nothing for the next Read or TearDown to
        // release.
        literal = ReadLiteral(interp, &reader);
        return literal;
    }
    std::string Rest() const { return std::string(reader.cursor, reader.end); }
    std::string String(Tcl_Obj* obj) {
        Tcl_Size n;
        const char* s = Tcl_GetStringFromObj(obj, &n);
        return std::string(s, n);
    }

    UnitReader reader{};
    std::string text_;
    Tcl_Obj* literal = nullptr;
};

struct TextCase {
    std::string text;
    std::string value;
    std::string rest;
};

TEST_F(LiteralTest, PlainAndPackedTextsKeepEveryByte) {
    // In an "s" text the first newline ends the length's line and the counted bytes follow. In
    // "s\t2\n\n\n\n" the next two newlines are therefore the value and the last one stays unread.
    // The count is of bytes in the image, so the four bytes with a NUL give a value of five. An
    // "x" text holds the same kind of bytes as encoded digits and leaves the space after them
    // unread.
    const TextCase cases[] = {
        {"s 5\na b\nc tail", "a b\nc", " tail"},
        {"s 5   \t\nhello", "hello", ""},  // the rest of the length's line is skipped
        {"s 3 ignored words\n{$]", "{$]", ""},
        {"s 0\n", "", ""},
        {"s\t2\n\n\n\n", "\n\n", "\n"},
        // A NUL byte becomes C0 80, Tcl's own form of U+0000 in a string.
        {std::string(" s 4\n\0\x01\xFF~", 9), std::string("\xC0\x80\x01\xFF~", 5), ""},
        {"x 5 " + test::EncodeDigits("a b\nc") + " tail", "a b\nc", " tail"},
        {"x 0 ", "", " "},
        {"x\n3\n" + test::EncodeDigits(std::string("\0\0\xE9", 3)),
         std::string("\xC0\x80\xC0\x80\xE9", 5), ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        Tcl_Obj* obj = Read(c.text);
        ASSERT_NE(obj, nullptr) << test::Result(interp);
        // The reader hands over exactly one count, which the fixture releases.
        EXPECT_EQ(obj->refCount, 1);
        EXPECT_EQ(obj->typePtr, nullptr);
        EXPECT_EQ(std::string(obj->bytes, obj->length), c.value);
        EXPECT_EQ(obj->bytes[obj->length], '\0');
        EXPECT_EQ(Rest(), c.rest);
    }
}

TEST_F(LiteralTest, NumbersAreConvertedBareWordsAreNot) {
    Tcl_Obj* obj = Read("i 0x10 rest");
    ASSERT_NE(obj, nullptr) << test::Result(interp);
    EXPECT_EQ(obj->typePtr, tcl::IntObjType());
    EXPECT_EQ(obj->internalRep.longValue, 16);
    // Conversion keeps the spelling: the value is 16 but the string is still "0x10".
    EXPECT_EQ(String(obj), "0x10");
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_EQ(Rest(), " rest");

    obj = Read("i\n-2147483648");
    ASSERT_NE(obj, nullptr) << test::Result(interp);
    // Written as a subtraction because 2147483648 does not fit a 32-bit long, so the negated
    // constant could not be formed there.
    EXPECT_EQ(obj->internalRep.longValue, -2147483647L - 1);

    obj = Read("d 2.5e3");
    ASSERT_NE(obj, nullptr) << test::Result(interp);
    EXPECT_EQ(obj->typePtr, Tcl_GetObjType("double"));
    EXPECT_EQ(obj->internalRep.doubleValue, 2500.0);
    EXPECT_EQ(String(obj), "2.5e3");

    obj = Read("b 0x10\n");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->typePtr, nullptr);
    EXPECT_EQ(String(obj), "0x10");
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_EQ(Rest(), "\n");

    // Braces and quotes have no special meaning in a bare word; they are kept as characters.
    obj = Read("b {a}b\"");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(String(obj), "{a}b\"");
}

TEST_F(LiteralTest, ConversionFailuresReleaseTheWord) {
    for (const auto& [text, message] :
         {std::pair<std::string, std::string>{"i 1.5", "expected integer but got \"1.5\""},
          {"i 0x", "expected integer but got \"0x\""},
          {"d 1.5.5", "expected floating-point number but got \"1.5.5\""}}) {
        SCOPED_TRACE(text);
        test::BlockTracker tracker;
        EXPECT_EQ(Read(text), nullptr);
        EXPECT_EQ(test::Result(interp), message);
        // The error message takes storage too, so it is cleared before the count; what is left
        // would be the word the reader failed to release.
        Tcl_ResetResult(interp);
        EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    }
}

// A nested script reads as the placeholder but is the canonical list
// [::pendrax::bceval HOLDER], whose holder holds the unit's bytecode object.
TEST_F(LiteralTest, NestedScriptIsABcevalOfAHolderOverItsUnit) {
    test::Unit inner;
    inner.literals = {"s 2\nok"};
    Tcl_Obj* obj = Read("c " + inner.Text() + " after");
    ASSERT_NE(obj, nullptr) << test::Result(interp);
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_EQ(obj->typePtr, Tcl_GetObjType("list"));
    // The string does not spell out the list's words, so the script can be reached only through
    // the list representation.
    EXPECT_EQ(String(obj), compiledText);
    EXPECT_TRUE(tcl::IsListCanonical(obj));  // evaluated word by word
    Tcl_Size count;
    Tcl_Obj** words;
    ASSERT_EQ(Tcl_ListObjGetElements(nullptr, obj, &count, &words), TCL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(String(words[0]), "::pendrax::bceval");
    EXPECT_EQ(String(words[1]), compiledText);
    Tcl_Obj* script = HeldScript(words[1]);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->typePtr, Tcl_GetObjType("bytecode"));
    // Ownership is a chain of single counts: the holder has the script object, the script has the
    // unit, and the unit's array has each literal. An extra count anywhere would keep the rest
    // alive after the outer list goes.
    EXPECT_EQ(script->refCount, 1);
    ByteCode* unit = tcl::GetBytecodeRep(script);
    EXPECT_EQ(ScriptLiteralUnit(obj), unit);
    EXPECT_EQ(unit->refCount, 1);  // the nested reader has let go
    EXPECT_EQ(unit->numLitObjects, 1);
    EXPECT_EQ(unit->objArrayPtr[0]->refCount, 1);
    EXPECT_EQ(String(unit->objArrayPtr[0]), "ok");
    EXPECT_EQ(Rest(), "\n after");
}

// A procedure literal is a "QuobexProcBody" object, which only bcproc
// takes; to anything else it is the placeholder text.
TEST_F(LiteralTest, ProcedureLiteralIsOwnProcedureBody) {
    // The tail "0 0" stands for no arguments and no locals, so the record ends there and " after"
    // is unread.
    Tcl_Obj* obj = Read("p " + test::Unit().Text() + "0 0 after");
    ASSERT_NE(obj, nullptr) << test::Result(interp);
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_STREQ(obj->typePtr->name, "QuobexProcBody");
    EXPECT_EQ(String(obj), compiledText);
    Proc* proc = ProcLiteralRecord(obj);
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->refCount, 1);
    EXPECT_EQ(proc->bodyPtr->refCount, 1);
    EXPECT_EQ(tcl::GetBytecodeRep(proc->bodyPtr)->refCount, 1);
    EXPECT_EQ(Rest(), " after");
}

// Images made for Tcl 8.0 carry their texts in the system encoding; every
// later image carries the bytes as they are.
TEST_F(LiteralTest, TextsOfTcl80ImagesAreConvertedFromTheSystemEncoding) {
    // The system encoding belongs to the whole process, so its name is copied before the change
    // and used to put it back after the loop.
    std::string saved = Tcl_GetEncodingName(nullptr);
    ASSERT_EQ(Tcl_SetSystemEncoding(interp, "iso8859-1"), TCL_OK);
    // Conversion depends on both numbers: minor 0 with major 7 or 8 converts, while 9.0, 7.6 and
    // 8.1 do not. Byte E9 is é in ISO 8859-1 and becomes C3 A9 in UTF-8; unconverted, it stays a
    // lone E9.
    const struct {
        std::string text;
        int major, minor;
        std::string value;
    } cases[] = {
        {"s 3\nd\xE9j", 8, 0, "d\xC3\xA9j"},
        {"x 1 " + test::EncodeDigits("\xE9"), 8, 0, "\xC3\xA9"},
        {"s 3\nd\xE9j", 7, 6, "d\xE9j"},  // minor 6: not converted
        {"s 3\nd\xE9j", 8, 1, "d\xE9j"},
        {"s 3\nd\xE9j", 8, 4, "d\xE9j"},
        {"s 3\nd\xE9j", 9, 0, "d\xE9j"},
        {"s 3\nd\xE9j", 7, 0, "d\xC3\xA9j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        test::BlockTracker tracker;
        Tcl_Obj* obj = Read(c.text, c.major, c.minor);
        ASSERT_NE(obj, nullptr) << test::Result(interp);
        EXPECT_EQ(String(obj), c.value);
        EXPECT_EQ(obj->refCount, 1);
        Tcl_DecrRefCount(literal);
        // Cleared so that neither the next Read nor TearDown releases the object a second time.
        literal = nullptr;
        EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    }
    Tcl_SetSystemEncoding(interp, saved.c_str());
}

TEST_F(LiteralTest, ArrayChecksItsCountWithoutSuffix) {
    Tcl_Obj* slots[2] = {nullptr, nullptr};
    text_ = "3 b a b b b c";
    OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    // An expected count of -1 means that none is given, so only the capacity of 2 is checked
    // against the 3 in the text. A return of 1 is failure and 0 is success.
    EXPECT_EQ(ReadLiteralArray(interp, -1, &reader, slots, 2), 1);
    EXPECT_EQ(test::Result(interp), "object array too big for storage");
    Tcl_ResetResult(interp);
    OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    // Here 3 is wrong on both grounds, differing from the expected 2 and exceeding the capacity.
    // The message shows that the expected count is compared first.
    EXPECT_EQ(ReadLiteralArray(interp, 2, &reader, slots, 2), 1);
    EXPECT_EQ(test::Result(interp), "inconsistent object array size");
    text_ = "2 b a b b";
    OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    ASSERT_EQ(ReadLiteralArray(interp, -1, &reader, slots, 2), 0);
    EXPECT_EQ(String(slots[1]), "b");
    // Each filled slot holds a count that belongs to the caller.
    for (Tcl_Obj* s : slots) Tcl_DecrRefCount(s);
}

}  // namespace
}  // namespace pendrax
