// The bceval command's argument, as C callers and Tcl's own commands hand
// it over.

#include <gtest/gtest.h>

#include "package/pendrax.h"
#include "unit/support.h"

namespace pendrax {
namespace {

// An argument that holds its value as characters only, as [string map] and
// [string range] leave it, is an image all the same.
TEST(CommandTest, ArgumentWithoutItsStringYetIsRead) {
    Tcl_Interp* interp = test::NewInterp();
    test::Unit unit;
    unit.code = test::Op1(1, 0) + test::Op(0);  // push1 0; done
    unit.codeLength = "\x03";
    unit.literals = {test::PlainLiteral("ran")};
    std::string image = test::Signature() + unit.Text();
    std::vector<Tcl_UniChar> chars(image.begin(), image.end());
    Tcl_Obj* objv[2] = {Tcl_NewStringObj("pendrax::bceval", -1),
                        Tcl_NewUnicodeObj(chars.data(), static_cast<int>(chars.size()))};
    for (Tcl_Obj* obj : objv) Tcl_IncrRefCount(obj);
    ASSERT_EQ(objv[1]->bytes, nullptr);
    EXPECT_EQ(Pendrax_EvalObjCmd(nullptr, interp, 2, objv), TCL_OK);
    EXPECT_EQ(test::Result(interp), "ran");
    EXPECT_EQ(std::string(Tcl_GetString(objv[1])), image);
    for (Tcl_Obj* obj : objv) Tcl_DecrRefCount(obj);
    Tcl_DeleteInterp(interp);
}

// A C caller may call the command with a result still set (Tcl resets it
// before every command it runs itself): bceval starts from an empty one,
// so nothing of it is left, and a message is not appended to it.
TEST(CommandTest, StartsFromAnEmptyResult) {
    Tcl_Interp* interp = test::NewInterp();
    const struct {
        const char* image;
        test::Outcome want;
    } cases[] = {
        {"", {TCL_OK, ""}},
        {" \n\t ", {TCL_ERROR, ""}},
        {"no image\n", {TCL_ERROR, "bad image signature in bytecode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("left over", -1));
        EXPECT_EQ(test::BcEval(interp, c.image), c.want);
    }
    Tcl_DeleteInterp(interp);
}

}  // namespace
}  // namespace pendrax
