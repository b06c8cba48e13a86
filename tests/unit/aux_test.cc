// Aux data items: the records each letter builds, the Tcl aux-data type
// they are given, and the array's own checks.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "tcl/types.h"
#include "unit/support.h"

namespace pendrax {
namespace {

// Fixture whose slots own the records read into them. Each record goes back through its type's
// freeProc, before a new read or at the end, so one test may read several times.
class AuxTest : public test::InterpTest {
  protected:
    void TearDown() override {
        for (AuxData& a : slots) {
            if (a.type && a.type->freeProc) a.type->freeProc(a.clientData);
        }
        InterpTest::TearDown();
    }
    // Returns ReadAuxArray's status, 0 on success. With expected left at -1 the tests here read
    // counts of 0, 1 and 2 alike; a given value has to match the count in the text.
    int Read(const std::string& text, int expected = -1) {
        for (AuxData& a : slots) {
            if (a.type && a.type->freeProc) a.type->freeProc(a.clientData);
            a = AuxData{};
        }
        // The reader keeps pointers into the text, and Rest() follows them after this call, when a
        // temporary argument would be gone; hence the copy in a member.
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
        Tcl_ResetResult(interp);
        return ReadAuxArray(interp, expected, &reader, slots, 3);
    }
    std::string Rest() const { return std::string(reader.cursor, reader.end); }

    UnitReader reader{};
    AuxData slots[3] = {};
    std::string text_;
};

std::vector<int> Indexes(const ForeachVarList* list) {
    return std::vector<int>(list->varIndexes, list->varIndexes + list->numVars);
}

TEST_F(AuxTest, ForeachItemsOfBothLettersBuildTheSameRecord) {
    for (const auto& [letter, type] :
         {std::pair<char, const char*>{'F', "ForeachInfo"}, {'N', "NewForeachInfo"}}) {
        SCOPED_TRACE(letter);
        // One list of two variables: six integers in all.
        ASSERT_EQ(Read("1 " + std::string(1, letter) + " 1 7 8 2 3 4 rest"), 0)
            << test::Result(interp);
        EXPECT_EQ(Rest(), " rest");
        EXPECT_STREQ(slots[0].type->name, type);
        auto* info = static_cast<ForeachInfo*>(slots[0].clientData);
        EXPECT_EQ(info->numLists, 1);
        EXPECT_EQ(info->firstValueTemp, 7);
        EXPECT_EQ(info->loopCtTemp, 8);
        EXPECT_EQ(Indexes(info->varLists[0]), (std::vector<int>{3, 4}));
        EXPECT_EQ(info->varLists[1], nullptr);  // the spare pointer

        // Two lists this time, with temps 0 and 5: "1 9" is a list of one variable, index 9, and
        // "3 1 2 3" a list of three. Newline and tab separate tokens as a space does.
        ASSERT_EQ(Read("1\n" + std::string(1, letter) + "\t2 0 5 1 9 3 1 2 3"), 0)
            << test::Result(interp);
        info = static_cast<ForeachInfo*>(slots[0].clientData);
        EXPECT_EQ(info->numLists, 2);
        EXPECT_EQ(Indexes(info->varLists[0]), (std::vector<int>{9}));
        EXPECT_EQ(Indexes(info->varLists[1]), (std::vector<int>{1, 2, 3}));
    }
}

// The record is Tcl's own: its type's duplicate procedure copies it.
TEST_F(AuxTest, ForeachRecordIsWhatTclsTypeExpects) {
    ASSERT_EQ(Read("1 N 2 0 5 1 9 0"), 0) << test::Result(interp);
    // Started after the read, so it counts the copy's blocks and not the original's; none live at
    // the end shows that freeProc released the variable lists along with the record.
    test::BlockTracker tracker;
    auto* copy = static_cast<ForeachInfo*>(slots[0].type->dupProc(slots[0].clientData));
    EXPECT_EQ(copy->numLists, 2);
    EXPECT_EQ(Indexes(copy->varLists[0]), (std::vector<int>{9}));
    EXPECT_EQ(copy->varLists[1]->numVars, 0);
    slots[0].type->freeProc(copy);
    EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
}

// Four entries but three keys: "a" is given 5, then 9, and the later offset replaces the earlier
// one. A negative offset and an empty key are both accepted.
TEST_F(AuxTest, JumpTableMapsKeysToOffsetsLaterEntriesWinning) {
    ASSERT_EQ(Read("1 J 4 5 " + test::ByteRun("a") + " -7 " + test::ByteRun("b") + " 3 " +
                   test::ByteRun("") + " 9 " + test::ByteRun("a") + " next"),
              0)
        << test::Result(interp);
    EXPECT_EQ(Rest(), " next");
    EXPECT_STREQ(slots[0].type->name, "JumptableInfo");
    auto* table = &static_cast<JumptableInfo*>(slots[0].clientData)->hashTable;
    EXPECT_EQ(table->numEntries, 3);
    EXPECT_EQ(table->keyType, TCL_STRING_KEYS);
    for (const auto& [key, offset] : {std::pair<const char*, int>{"a", 9}, {"b", -7}, {"", 3}}) {
        Tcl_HashEntry* e = Tcl_FindHashEntry(table, key);
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(PTR2INT(Tcl_GetHashValue(e)), offset) << key;
    }
}

TEST_F(AuxTest, DictUpdateItemIsOneBlockOfTclsSize) {
    test::BlockTracker tracker;
    // The first item has three indexes, the second none: 4 + 3 * 4 = 16 and 4 bytes in Tcl 8, 8 +
    // 3 * 8 = 32 and 8 in Tcl 9. A separately allocated index array would show up as a further
    // size.
    ASSERT_EQ(Read("2 D 3 4 0 2 D 0"), 0) << test::Result(interp);
    // Tcl's own: offsetof(DictUpdateInfo, varIndices) + length indexes, of
    // 4 bytes in Tcl 8 and 8 in Tcl 9.
    EXPECT_EQ(tracker.Describe(), TCL_MAJOR_VERSION >= 9 ? "sizes 8 32 " : "sizes 4 16 ");
    EXPECT_STREQ(slots[0].type->name, "DictUpdateInfo");
    auto* info = static_cast<DictUpdateInfo*>(slots[0].clientData);
    EXPECT_EQ(info->length, 3);
    EXPECT_EQ(std::vector<int>(info->varIndices, info->varIndices + 3),
              (std::vector<int>{4, 0, 2}));
    EXPECT_EQ(static_cast<DictUpdateInfo*>(slots[1].clientData)->length, 0);
}

// With a count of zero the reader stops right behind it, so the Q is neither consumed nor refused
// as a letter.
TEST_F(AuxTest, EmptyArrayReadsOnlyItsCount) {
    ASSERT_EQ(Read("0 Q"), 0);
    EXPECT_EQ(Rest(), " Q");
}

TEST_F(AuxTest, ArrayChecksItsCountWithSuffix) {
    EXPECT_EQ(Read("4 D 0"), 1);
    EXPECT_EQ(test::Result(interp), "aux data array too big for storage at or near \" D 0\"");
    // Two items would fit the three slots, but the caller expected one. Both refusals leave the
    // cursor just behind the count, as the quoted text shows.
    EXPECT_EQ(Read("2 D 0", 1), 1);
    EXPECT_EQ(test::Result(interp), "inconsistent aux data array size at or near \" D 0\"");
}

// The two newer types are looked up at initialisation; where the running
// Tcl lacks one, its letter is as unknown as any other.
TEST_F(AuxTest, LettersOfMissingTypesAreUnknown) {
    const AuxDataType* newForeach = tcl::running.newForeachAuxType;
    const AuxDataType* dictUpdate = tcl::running.dictUpdateAuxType;
    tcl::running.newForeachAuxType = nullptr;
    tcl::running.dictUpdateAuxType = nullptr;
    int n = Read("1 N 1 0 1 1 2");
    // Copied out at once, because the next Read resets the interpreter's result.
    std::string nMessage = test::Result(interp);
    int d = Read("1 D 0");
    std::string dMessage = test::Result(interp);
    // Put back before anything is checked, as these fields outlive this test.
    tcl::running.newForeachAuxType = newForeach;
    tcl::running.dictUpdateAuxType = dictUpdate;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(nMessage, "unknown aux data type: N at or near \" 1 0 1 1 2\"");
    EXPECT_EQ(d, 1);
    EXPECT_EQ(dMessage, "unknown aux data type: D at or near \" 0\"");
}

// Counts whose records Tcl's allocator cannot take are refused before
// anything is allocated, even in a text long enough to claim them (a long
// mapping after the item, of which only the first page is touched).
TEST_F(AuxTest, RefusesRecordsTooLargeToAllocate) {
    const struct {
        std::string item;
        std::string message;
    } cases[] = {
        // 600 million list pointers: 4.8 GB, more than an unsigned size holds.
        {"1 F 600000000 0 0 ", "foreach list count too large at or near \"600000000 0 0\""},
        {"1 N 1 0 0 600000000 ", "foreach variable count too large at or near \"600000000\""},
        {"1 D 600000000 ", "dict update variable count too large at or near \"600000000\""},
    };
    const size_t size = 700000000;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* text = static_cast<char*>(map);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Blanked each round, or the tail of a longer earlier item would follow a shorter one.
        std::memset(text, ' ', 4096);
        std::memcpy(text, c.item.data(), c.item.size());
        // Opened straight on the mapping: Read would copy all 700 million bytes into text_.
        OpenUnitReader(&reader, text, text + size);
        Tcl_ResetResult(interp);
        test::BlockTracker tracker;
        EXPECT_EQ(ReadAuxArray(interp, 1, &reader, slots, 1), 1);
        EXPECT_EQ(test::Result(interp), c.message);
        // The message itself may occupy a tracked block, so it is dropped before the live ones are
        // counted.
        Tcl_ResetResult(interp);
        EXPECT_EQ(tracker.Live(), 0u) << tracker.Describe();
    }
    munmap(map, size);
}

}  // namespace
}  // namespace pendrax
