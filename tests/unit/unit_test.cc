// Units: the ByteCode record and the block the reader lays out, the
// command-location sections, exception ranges, and the references held by
// the reader and by the object that wraps a unit.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "unit/support.h"

namespace pendrax {
namespace {

class UnitTest : public test::InterpTest {
  protected:
    void TearDown() override {
        CloseUnitReader(&reader);
        InterpTest::TearDown();
    }
    // Reads the unit text with a reader whose signature is that of an
    // image made for Tcl 8.6.
    int Read(const std::string& text) {
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
        reader.signature = SignatureInfo{2, 0, 1, 0, 8, 6};
        Tcl_ResetResult(interp);
        return ReadUnit(interp, &reader);
    }
    std::string Rest() const { return std::string(reader.cursor, reader.end); }

    UnitReader reader{};
    std::string text_;
};

TEST_F(UnitTest, SetsTheRecordFromTheHeader) {
    // Source bytes (h1) and command-location bytes (h6) are discarded;
    // the deepest nesting (h7) and stack (h8) are stored as read.
    test::Unit u;
    std::string text = u.Text();
    text.replace(0, text.find('\n'), "1 999 2 0 0 0 12345 5 9 1 1 -1 -1");
    ASSERT_EQ(Read(text + "tail"), 0) << test::Result(interp);
    ByteCode* unit = reader.unit;
    Interp* iPtr = reinterpret_cast<Interp*>(interp);
    EXPECT_EQ(Rest(), "\ntail");
    EXPECT_EQ(unit->interpHandle, iPtr->handle);
    EXPECT_EQ(unit->compileEpoch, iPtr->compileEpoch);
    EXPECT_EQ(unit->nsPtr, iPtr->globalNsPtr);
    EXPECT_EQ(unit->nsEpoch, iPtr->globalNsPtr->resolverEpoch);
    EXPECT_EQ(unit->refCount, 1);
    EXPECT_EQ(unit->flags, static_cast<unsigned>(TCL_BYTECODE_PRECOMPILED));
    EXPECT_EQ(unit->source, compiledText);
    EXPECT_EQ(unit->procPtr, nullptr);
    EXPECT_EQ(unit->structureSize, 0u);
    EXPECT_EQ(unit->numCommands, 1);
    EXPECT_EQ(unit->numSrcBytes, 82);
    EXPECT_EQ(unit->numCodeBytes, 2);
    EXPECT_EQ(unit->numLitObjects, 0);
    EXPECT_EQ(unit->numExceptRanges, 0);
    EXPECT_EQ(unit->numAuxDataItems, 0);
    EXPECT_EQ(unit->numCmdLocBytes, 4);  // 1 + 1 + one byte for each absent section
    EXPECT_EQ(unit->maxExceptDepth, 5);
    EXPECT_EQ(unit->maxStackDepth, 9);
    EXPECT_EQ(unit->objArrayPtr, nullptr);
    EXPECT_EQ(unit->exceptArrayPtr, nullptr);
    EXPECT_EQ(unit->auxDataArrayPtr, nullptr);
    EXPECT_EQ(unit->localCachePtr, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit->codeStart), 2), u.code);
    EXPECT_EQ(reader.codeDeltaSize, 1);
    EXPECT_EQ(reader.codeLengthSize, 1);
    EXPECT_EQ(reader.srcDeltaSize, -1);
    EXPECT_EQ(reader.srcLengthSize, -1);
}

// One block: the record, then the instructions, literal pointers and
// ranges each rounded up to 8 bytes, the aux slots and the four
// command-location sections.
TEST_F(UnitTest, LaysOutOneBlockInSectionOrder) {
    test::Unit u;
    u.numCommands = 2;
    u.code = test::Op(INST_PUSH_RESULT) + test::Op(INST_POP) + test::kPushResultDone + '\0';
    u.codeDelta = std::string("\x00\x02", 2);
    u.codeLength = std::string("\x02\x03", 2);
    u.withSource = true;
    u.srcDelta = std::string("\x00\x05\x00", 3);
    u.srcLength = std::string("\x04\x06\x00\x00", 4);
    u.literals = {"b one", "b two", "b three"};
    u.ranges = {"L 0 0 5 4 -1 -1"};
    u.aux = {"D 0", "D 1 0"};
    ASSERT_EQ(Read(u.Text()), 0) << test::Result(interp);
    ByteCode* unit = reader.unit;
    auto* block = reinterpret_cast<unsigned char*>(unit);
    EXPECT_EQ(unit->codeStart, block + sizeof(ByteCode));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(unit->objArrayPtr), unit->codeStart + 8);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(unit->exceptArrayPtr),
              reinterpret_cast<unsigned char*>(unit->objArrayPtr) + 24);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(unit->auxDataArrayPtr),
              reinterpret_cast<unsigned char*>(unit->exceptArrayPtr) +
                  tcl::RoundUp8(sizeof(ExceptionRange)));
    EXPECT_EQ(unit->codeDeltaStart,
              reinterpret_cast<unsigned char*>(unit->auxDataArrayPtr) + 2 * sizeof(AuxData));
    EXPECT_EQ(unit->codeLengthStart, unit->codeDeltaStart + 2);
    EXPECT_EQ(unit->srcDeltaStart, unit->codeLengthStart + 2);
    EXPECT_EQ(unit->srcLengthStart, unit->srcDeltaStart + 3);
    EXPECT_EQ(unit->numCmdLocBytes, 2 + 2 + 3 + 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit->srcDeltaStart), 3), u.srcDelta);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit->srcLengthStart), 4), u.srcLength);
    EXPECT_EQ(reader.srcDeltaSize, 3);
    EXPECT_EQ(reader.srcLengthSize, 4);
    EXPECT_STREQ(Tcl_GetString(unit->objArrayPtr[2]), "three");
}

// Without source sections each command starts at the placeholder's first
// byte and spans its 81 characters, never the NUL after them.
TEST_F(UnitTest, AbsentSourceSectionsCoverThePlaceholderText) {
    test::Unit u;
    u.numCommands = 3;
    u.code = test::Op(INST_PUSH_RESULT) + test::Op(INST_POP) + test::Op(INST_PUSH_RESULT) +
             test::Op(INST_POP) + test::kPushResultDone;
    u.codeDelta = std::string("\x00\x02\x02", 3);
    u.codeLength = std::string("\x06\x02\x02", 3);
    ASSERT_EQ(Read(u.Text()), 0) << test::Result(interp);
    ByteCode* unit = reader.unit;
    EXPECT_EQ(unit->numCmdLocBytes, 3 + 3 + 3 + 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit->srcDeltaStart), 3), std::string(3, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unit->srcLengthStart), 3),
              std::string(3, '\x51'));
    EXPECT_EQ(kCompiledTextLength, 0x51);
}

// A command may end exactly at the last instruction byte, and a unit with
// no commands needs no location bytes at all.
TEST_F(UnitTest, CommandRangesMayReachTheEndOfTheCode) {
    test::Unit u;
    u.numCommands = 2;
    u.code = test::Op(INST_PUSH_RESULT) + test::Op(INST_POP) + test::kPushResultDone;
    u.codeDelta = std::string("\x00\x02", 2);
    u.codeLength = std::string("\x04\x02", 2);
    EXPECT_EQ(Read(u.Text()), 0) << test::Result(interp);
    CloseUnitReader(&reader);
    u.numCommands = 0;
    u.codeDelta.clear();
    u.codeLength.clear();
    EXPECT_EQ(Read(u.Text()), 0) << test::Result(interp);
}

TEST_F(UnitTest, BindsToTheNamespaceOfTheCurrentFrame) {
    Tcl_Namespace* ns = Tcl_CreateNamespace(interp, "::inner", nullptr, nullptr);
    Tcl_CallFrame frame;
    ASSERT_EQ(Tcl_PushCallFrame(interp, &frame, ns, 0), TCL_OK);
    int status = Read(test::Unit().Text());
    Tcl_PopCallFrame(interp);
    ASSERT_EQ(status, 0) << test::Result(interp);
    EXPECT_EQ(reader.unit->nsPtr, reinterpret_cast<Namespace*>(ns));
    EXPECT_EQ(reader.unit->nsEpoch, reinterpret_cast<Namespace*>(ns)->resolverEpoch);
}

TEST_F(UnitTest, ReadsEveryRangeField) {
    test::Unit u;
    u.ranges = {"L 1 2 3 4 5 6", "C\t-1 0x10 0 7 -1 010"};
    ASSERT_EQ(Read(u.Text()), 0) << test::Result(interp);
    const ExceptionRange* r = reader.unit->exceptArrayPtr;
    EXPECT_EQ(r[0].type, LOOP_EXCEPTION_RANGE);
    EXPECT_EQ(r[1].type, CATCH_EXCEPTION_RANGE);
    // 010 is octal to Tcl 8's Tcl_GetInt, decimal to Tcl 9's.
    const int fields[2][6] = {{1, 2, 3, 4, 5, 6},
                              {-1, 16, 0, 7, -1, TCL_MAJOR_VERSION < 9 ? 8 : 10}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r[i].nestingLevel, fields[i][0]);
        EXPECT_EQ(r[i].codeOffset, fields[i][1]);
        EXPECT_EQ(r[i].numCodeBytes, fields[i][2]);
        EXPECT_EQ(r[i].breakOffset, fields[i][3]);
        EXPECT_EQ(r[i].continueOffset, fields[i][4]);
        EXPECT_EQ(r[i].catchOffset, fields[i][5]);
    }
}

// With an open expected count the range array takes its own count, up to
// the room it is given.
TEST_F(UnitTest, RangeArrayCountsAgainstItsCapacity) {
    ExceptionRange ranges[2] = {};
    text_ = "1 L 0 0 0 0 0 0";
    OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    EXPECT_EQ(ReadRangeArray(interp, -1, &reader, ranges, 2), 0) << test::Result(interp);
    text_ = "3 L 0 0 0 0 0 0";
    OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    Tcl_ResetResult(interp);
    EXPECT_EQ(ReadRangeArray(interp, -1, &reader, ranges, 2), 1);
    EXPECT_EQ(test::Result(interp),
              "exception ranges array too big for storage at or near \" L 0 0 0 0 0 0\"");
}

TEST_F(UnitTest, WrappingObjectHoldsTheUnitAfterTheReaderCloses) {
    int handleCount = test::HandleCount(interp);
    test::BlockTracker tracker;
    ASSERT_EQ(Read(test::Unit().Text()), 0);
    ByteCode* unit = reader.unit;
    Tcl_Obj* obj = WrapUnitObject(unit);
    EXPECT_EQ(obj->refCount, 1);
    EXPECT_EQ(obj->typePtr, Tcl_GetObjType("bytecode"));
    EXPECT_EQ(tcl::GetBytecodeRep(obj), unit);
    EXPECT_EQ(std::string(obj->bytes, obj->length), compiledText);
    EXPECT_EQ(unit->refCount, 2);
    CloseUnitReader(&reader);
    EXPECT_EQ(reader.unit, nullptr);
    EXPECT_EQ(unit->refCount, 1);
    EXPECT_EQ(test::HandleCount(interp), handleCount + 1);
    Tcl_DecrRefCount(obj);  // Tcl releases the unit through the bytecode type
    EXPECT_EQ(test::HandleCount(interp), handleCount);
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

// Under a Tcl whose minor release is 1 the handle's count is raised in the
// record itself; either way the count goes up by one and Tcl's release
// takes it down again.
TEST_F(UnitTest, PreservesTheHandleEitherWay) {
    Interp* iPtr = reinterpret_cast<Interp*>(interp);
    int count = test::HandleCount(interp);
    for (int minor : {1, 6}) {
        SCOPED_TRACE(minor);
        TclHandle handle = tcl::PreserveInterpHandle(iPtr, 8, minor);
        EXPECT_EQ(handle, iPtr->handle);
        EXPECT_EQ(test::HandleCount(interp), count + 1);
        tcl::ReleaseInterpHandle(handle);
        EXPECT_EQ(test::HandleCount(interp), count);
    }
}

// Reading a second unit with the same reader drops the first.
TEST_F(UnitTest, LayoutDropsTheUnitItHeld) {
    test::BlockTracker tracker;
    ASSERT_EQ(Read(test::Unit().Text()), 0);
    std::string again = test::Unit().Text();
    reader.cursor = again.data();
    reader.end = again.data() + again.size();
    ASSERT_EQ(ReadUnit(interp, &reader), 0);
    EXPECT_NE(reader.unit, nullptr);
    CloseUnitReader(&reader);
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

// The sizes the reader checks before allocating: a block larger than Tcl
// can allocate is refused, even when the text is long enough to claim it.
TEST_F(UnitTest, RefusesBlocksTclCannotAllocate) {
    test::BlockTracker tracker;
    // 300 million literals take 2.4 GB of pointers; the text would have to
    // hold at least two characters for each, so it is a long run of spaces.
    std::string header = "0 0 0 300000000 0 0 0 0 0 0 0 -1 -1";
    const size_t size = header.size() + 600000001;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* text = static_cast<char*>(map);
    std::memcpy(text, header.data(), header.size());
    text[header.size()] = ' ';
    OpenUnitReader(&reader, text, text + size);
    reader.signature = SignatureInfo{2, 0, 1, 0, 8, 6};
    EXPECT_EQ(ReadUnit(interp, &reader), 1);
    EXPECT_EQ(test::Result(interp),
              "bytecode unit too big at or near \"" + header.substr(0, 32) + "\"");
    munmap(map, size);
    Tcl_ResetResult(interp);
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

}  // namespace
}  // namespace pendrax
