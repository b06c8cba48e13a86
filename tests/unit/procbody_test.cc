// Procedure-body literals: the Proc and CompiledLocal records built from a
// procedure tail, the flag table and the rule for images made for Tcl
// 8.0-8.3, and the records released when a tail fails.

#include <gtest/gtest.h>

#include <cstddef>

#include "tcl/types.h"
#include "unit/support.h"

namespace pendrax {
namespace {

// The tests enter the reader at two levels. Read wraps a tail in a whole procedure literal behind
// a default unit and returns the Proc inside it, while Open followed by ReadLocalVar reads one
// local by itself. The fixture's literal owns the Proc and everything below it, so a returned Proc
// is good only until the next Read or teardown. A local read alone belongs to the test, which
// frees it with Tcl_Free.
class ProcBodyTest : public test::InterpTest {
  protected:
    void TearDown() override {
        if (literal) Tcl_DecrRefCount(literal);
        InterpTest::TearDown();
    }
    void Open(const std::string& text, int major, int minor) {
        // The reader points into this copy, so it has to stay unchanged while reading goes on.
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
        reader.signature = SignatureInfo{2, 0, 1, 0, major, minor};
        Tcl_ResetResult(interp);
    }
    // Reads a procedure literal with the given tail; returns its Proc.
    Proc* Read(const std::string& tail, int major = 8, int minor = 6) {
        Open("p " + test::Unit().Text() + tail, major, minor);
        if (literal) Tcl_DecrRefCount(literal);
        literal = ReadLiteral(interp, &reader);
        // Null means that the read failed and the interpreter's result holds the message.
        return literal ? tcl::GetProcRep(literal) : nullptr;
    }
    std::vector<std::string> Names(const Proc* proc) {
        std::vector<std::string> names;
        for (const CompiledLocal* l = proc->firstLocalPtr; l; l = l->nextPtr) {
            // The name is taken by its stored length and the terminator checked separately, so a
            // wrong length cannot hide behind a correct NUL.
            names.emplace_back(l->name, l->nameLength);
            EXPECT_EQ(l->name[l->nameLength], '\0');
        }
        return names;
    }

    UnitReader reader{};
    std::string text_;
    Tcl_Obj* literal = nullptr;
};

// Builds the text of one local: name, frame index, whether a default follows, flag bits in
// decimal, then the default literal. After the name, Local("n", 1, 0x100, "i 0x2A") gives " 1 1
// 256 i 0x2A". An empty defaultLiteral means no default at all, not an empty one.
std::string Local(const std::string& name, int frameIndex, int bits,
                  const std::string& defaultLiteral = "") {
    return test::ByteRun(name) + " " + std::to_string(frameIndex) + " " +
           (defaultLiteral.empty() ? "0 " : "1 ") + std::to_string(bits) +
           (defaultLiteral.empty() ? "" : " " + defaultLiteral);
}

TEST_F(ProcBodyTest, LinksLocalsInReadingOrder) {
    // The tail opens with the number of arguments, then the number of locals, which includes the
    // arguments.
    Proc* proc = Read("2 2\n" + Local("first", 0, 0x100) + "\n" + Local("second", 1, 0x100));
    ASSERT_NE(proc, nullptr) << test::Result(interp);
    EXPECT_EQ(proc->numArgs, 2);
    EXPECT_EQ(proc->numCompiledLocals, 2);
    EXPECT_EQ(Names(proc), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(proc->lastLocalPtr, proc->firstLocalPtr->nextPtr);
    EXPECT_EQ(proc->lastLocalPtr->nextPtr, nullptr);
    EXPECT_EQ(proc->lastLocalPtr->frameIndex, 1);
    // Reading ties the Proc to no interpreter or command; both pointers must be null, not left
    // unset.
    EXPECT_EQ(proc->iPtr, nullptr);
    EXPECT_EQ(proc->cmdPtr, nullptr);
    EXPECT_EQ(proc->refCount, 1);
    EXPECT_EQ(tcl::GetBytecodeRep(proc->bodyPtr)->procPtr, proc);
    EXPECT_EQ(std::string(proc->bodyPtr->bytes), compiledText);
}

TEST_F(ProcBodyTest, DefaultValuesAreLiterals) {
    // Two arguments but three locals: the last has neither name nor default, and an empty name
    // must still give a valid record at the end of the chain.
    Proc* proc = Read("2 3\n" + Local("x", 0, 0x100, "s 4\nwith") + "\n" +
                      Local("n", 1, 0x100, "i 0x2A") + "\n" + Local("", 2, 0x200));
    ASSERT_NE(proc, nullptr) << test::Result(interp);
    CompiledLocal* x = proc->firstLocalPtr;
    ASSERT_NE(x->defValuePtr, nullptr);
    EXPECT_STREQ(Tcl_GetString(x->defValuePtr), "with");
    EXPECT_EQ(x->defValuePtr->refCount, 1);
    CompiledLocal* n = x->nextPtr;
    EXPECT_EQ(n->defValuePtr->typePtr, tcl::IntObjType());
    EXPECT_EQ(n->defValuePtr->internalRep.longValue, 42);
    EXPECT_EQ(n->nextPtr->defValuePtr, nullptr);
    EXPECT_EQ(n->nextPtr->nameLength, 0);
    EXPECT_EQ(n->nextPtr->resolveInfo, nullptr);
}

TEST_F(ProcBodyTest, FlagBitsGoThroughTheTable) {
    // Only the low ten bits pass. 0x400 lies just above them and gives 0, -1 has every bit set and
    // gives 0x3FF, and -2048 has its low eleven bits clear and gives 0. Images for 8.0 and 8.3
    // also gain 0x8, so 0x100 becomes 0x108; 8.4, 9.0 and 7.3 do not, which shows that the major
    // number matters too.
    const struct {
        int bits;
        int major, minor;  // the Tcl release the image was made for
        int flags;
    } cases[] = {
        {0x101, 8, 6, 0x101},
        {0x400, 8, 6, 0},
        {0x3FF, 8, 6, 0x3FF},
        {-1, 8, 6, 0x3FF},
        {-2048, 8, 6, 0},
        {0x200, 8, 4, 0x200},
        {0x100, 9, 0, 0x100},
        {0x100, 7, 3, 0x100},
#if TCL_MAJOR_VERSION < 9  // Tcl 9 reads no image of Tcl 8.0-8.3
        {0, 8, 3, 0x8},
        {0x100, 8, 3, 0x108},
        {0x100, 8, 0, 0x108},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.major) + "." +
                     std::to_string(c.minor));
        // One local alone: a body whose argument is a temporary is refused.
        Open(Local("v", 0, c.bits), c.major, c.minor);
        CompiledLocal* local = ReadLocalVar(interp, &reader);
        ASSERT_NE(local, nullptr) << test::Result(interp);
        EXPECT_EQ(local->flags, c.flags);
        // No default was read, so the record is the only block to free.
        Tcl_Free(reinterpret_cast<char*>(local));
    }
}

TEST_F(ProcBodyTest, LocalRecordHasRoomForItsNameOnly) {
    // Not "abc": under Tcl 9 its 48 bytes are those of a Tcl_Obj, which the
    // tracker leaves out.
    Open(Local("abcde", 4, 0) + " rest", 8, 6);
    test::BlockTracker tracker;
    CompiledLocal* local = ReadLocalVar(interp, &reader);
    ASSERT_NE(local, nullptr) << test::Result(interp);
    EXPECT_EQ(std::string(reader.cursor, reader.end), " rest");
    // One block and no more, sized for the five letters and a NUL from where the name starts.
    // Allocating the full structure, or the name separately, would change this text.
    EXPECT_EQ(tracker.Describe(),
              "sizes " + std::to_string(offsetof(CompiledLocal, name) + 6) + " ");
    EXPECT_EQ(local->frameIndex, 4);
    Tcl_Free(reinterpret_cast<char*>(local));
}

TEST_F(ProcBodyTest, FailedLocalFreesItsRecord) {
    // The three texts stop at different stages: inside the name, at the default literal after the
    // flag bits, and after the frame index. The second has a complete local except for its
    // default, whose type letter is unknown.
    for (const auto& [text, message] : {
             std::pair<std::string, std::string>{"8 z!", "bytecode terminated prematurely"},
             {"1 -v 0 1 0 q x", "unknown object type \"q\" at or near \"x\""},
             {"1 -v 0", "bytecode terminated prematurely"},
         }) {
        SCOPED_TRACE(text);
        Open(text, 8, 6);
        test::BlockTracker tracker;
        EXPECT_EQ(ReadLocalVar(interp, &reader), nullptr);
        EXPECT_EQ(test::Result(interp), message);
        // The message's own storage would otherwise be counted as live.
        Tcl_ResetResult(interp);
        EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    }
}

// The procedure body object and everything under it go when the literal
// goes: the Proc, its locals and their defaults, the body unit.
TEST_F(ProcBodyTest, LiteralReleasesItsProcedure) {
    // Taken before the read, so that the one handle added while the body unit exists can be seen
    // to go with it.
    int handleCount = test::HandleCount(interp);
    test::BlockTracker tracker;
    ASSERT_NE(Read("1 2\n" + Local("x", 0, 0x100, "s 1\nd") + "\n" + Local("y", 1, 0)), nullptr);
    EXPECT_EQ(test::HandleCount(interp), handleCount + 1);
    Tcl_DecrRefCount(literal);
    // TearDown would otherwise release the freed object again.
    literal = nullptr;
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    EXPECT_EQ(test::HandleCount(interp), handleCount);
}

}  // namespace
}  // namespace pendrax
