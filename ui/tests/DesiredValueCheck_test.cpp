// Whether a typed desired value fits the item's data type, decided as a client's write through
// the OPC server is: the limits named are the type's.

#include "ui/DesiredValueCheck.h"

#include <gtest/gtest.h>

#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix::ui {
namespace {

TEST(DesiredValueCheck, NumbersOutsideTheItemsTypeAreRefusedWithItsRange) {
    const struct Case {
        std::int32_t dataType, conversion, kind;
        const char* text;
        bool fits;
        const char* low;
        const char* high;
    } cases[] = {
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "300", false, "0", "255"},
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "255", true, "", ""},
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "-1", false, "0", "255"},
        {xtarvo::XT_INT8, kConvSigned, kVarNumber, "-129", false, "-128", "127"},
        {xtarvo::XT_INT8, kConvSigned, kVarNumber, " -128 ", true, "", ""},
        {xtarvo::XT_UINT16, kConvUnsigned, kVarNumber, "-1", false, "0", "65535"},
        {xtarvo::XT_UINT16, kConvUnsigned, kVarNumber, "65535", true, "", ""},
        {xtarvo::XT_INT16, kConvSigned, kVarNumber, "1e5", false, "-32768", "32767"},
        {xtarvo::XT_UINT32, kConvUnsigned, kVarNumber, "4294967296", false, "0", "4294967295"},
        {xtarvo::XT_FLOAT, kConvDefault, kVarNumber, "1e39", false, "-3.402823e+38",
         "3.402823e+38"},
        {xtarvo::XT_DOUBLE, kConvDefault, kVarNumber, "1e300", true, "", ""},
        // Text that is no number is the store's to refuse, with its own message.
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "abc", true, "", ""},
        // Arrays: every element.
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, "1,2,70000", false, "0", "65535"},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, "1,,65535", true, "", ""},
    };
    for (const Case& c : cases) {
        CVar item;
        item.SetDataType(c.dataType);
        item.SetConversion(c.conversion);
        item.SetValueKind(c.kind);
        DesiredRange range;
        EXPECT_EQ(DesiredValueFits(item, c.text, range), c.fits) << c.dataType << " " << c.text;
        EXPECT_EQ(range.low, c.low) << c.dataType << " " << c.text;
        EXPECT_EQ(range.high, c.high) << c.dataType << " " << c.text;
    }
}

}  // namespace
}  // namespace quorvix::ui
