#include <gtest/gtest.h>

#include "unit/support.h"

namespace pendrax {
namespace {

class TokensTest : public ::testing::Test {
protected:
    void SetUp() override { interp = test::NewInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    void Open(const std::string& text) {
        text_ = text;
        OpenUnitReader(&reader, text_.data(), text_.data() + text_.size());
    }
    Tcl_Interp* interp = nullptr;
    UnitReader reader{};
    std::string text_;
};

TEST_F(TokensTest, ReadsIntegersInSequence) {
    Open("  42 7");
    int v = 0;
    ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(*reader.cursor, ' ');
    ASSERT_EQ(ReadIntToken(interp, &reader, &v), 0);
    EXPECT_EQ(v, 7);
}

}  // namespace
}  // namespace pendrax
