// A typed desired value is taken as a client's XML-DA write of it is: converted to the item's
// OPC type, refused with the type's range where it does not fit, and what goes to the PLC is
// what such a write sends.

#include "ui/DesiredValueCheck.h"

#include <gtest/gtest.h>

#include "platform/opc/Value.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix::ui {
namespace {

namespace opc = platform::opc;

CVar* MakeItem(std::int32_t dataType, std::int32_t conversion, std::int32_t kind) {
    auto* item = new CVar;
    item->SetDataType(dataType);
    item->SetConversion(conversion);
    item->SetValueKind(kind);
    return item;
}

TEST(DesiredValueCheck, TypedValuesAreTakenAsAClientsWrite) {
    const struct Case {
        std::int32_t dataType, conversion, kind;
        const char* text;
        DesiredResult result;
        const char* low;
        const char* high;
        std::vector<double> stored;  // the desired number (array) when stored
    } cases[] = {
        {xtarvo::XT_BOOL, kConvDefault, kVarNumber, "-1", DesiredResult::Stored, "", "", {1}},
        {xtarvo::XT_BOOL, kConvDefault, kVarNumber, "2", DesiredResult::Stored, "", "", {1}},
        {xtarvo::XT_BOOL, kConvDefault, kVarNumber, "0", DesiredResult::Stored, "", "", {0}},
        {xtarvo::XT_BOOL, kConvDefault, kVarNumber, "true", DesiredResult::Stored, "", "", {1}},
        {xtarvo::XT_BOOL, kConvDefault, kVarNumber, "abc", DesiredResult::NotANumber, "", "", {}},
        {xtarvo::XT_UINT8,
         kConvUnsigned,
         kVarNumber,
         "300",
         DesiredResult::OutOfRange,
         "0",
         "255",
         {}},
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "255", DesiredResult::Stored, "", "", {255}},
        {xtarvo::XT_UINT8,
         kConvUnsigned,
         kVarNumber,
         "-1",
         DesiredResult::OutOfRange,
         "0",
         "255",
         {}},
        {xtarvo::XT_INT8,
         kConvSigned,
         kVarNumber,
         "-129",
         DesiredResult::OutOfRange,
         "-128",
         "127",
         {}},
        {xtarvo::XT_INT8, kConvSigned, kVarNumber, " -128 ", DesiredResult::Stored, "", "", {-128}},
        {xtarvo::XT_UINT16,
         kConvUnsigned,
         kVarNumber,
         "-1",
         DesiredResult::OutOfRange,
         "0",
         "65535",
         {}},
        {xtarvo::XT_INT16,
         kConvSigned,
         kVarNumber,
         "1e5",
         DesiredResult::OutOfRange,
         "-32768",
         "32767",
         {}},
        // Fractions round half to even into integer types.
        {xtarvo::XT_INT16, kConvSigned, kVarNumber, "3.7", DesiredResult::Stored, "", "", {4}},
        {xtarvo::XT_INT16, kConvSigned, kVarNumber, "2.5", DesiredResult::Stored, "", "", {2}},
        {xtarvo::XT_UINT32,
         kConvUnsigned,
         kVarNumber,
         "4294967296",
         DesiredResult::OutOfRange,
         "0",
         "4294967295",
         {}},
        {xtarvo::XT_FLOAT,
         kConvDefault,
         kVarNumber,
         "1e39",
         DesiredResult::OutOfRange,
         "-3.402823e+38",
         "3.402823e+38",
         {}},
        {xtarvo::XT_DOUBLE,
         kConvDefault,
         kVarNumber,
         "1e300",
         DesiredResult::Stored,
         "",
         "",
         {1e300}},
        {xtarvo::XT_UINT8, kConvUnsigned, kVarNumber, "abc", DesiredResult::NotANumber, "", "", {}},
        // Arrays: every element; an empty piece is no number (the first such element named).
        {xtarvo::XT_UINT16_ARRAY,
         kConvUnsigned,
         kVarArray,
         "1,2,70000",
         DesiredResult::OutOfRange,
         "0",
         "65535",
         {}},
        {xtarvo::XT_UINT16_ARRAY,
         kConvUnsigned,
         kVarArray,
         "1,,65535",
         DesiredResult::EmptyElement,
         "2",
         "",
         {}},
        {xtarvo::XT_BIT_ARRAY,
         kConvDefault,
         kVarArray,
         "-1,0,2",
         DesiredResult::Stored,
         "",
         "",
         {1, 0, 1}},
        {xtarvo::XT_UINT16_ARRAY,
         kConvUnsigned,
         kVarArray,
         "1,x",
         DesiredResult::ElementNotANumber,
         "2",
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataType << " '" << c.text << "'");
        CVar* item = MakeItem(c.dataType, c.conversion, c.kind);
        DesiredRange range;
        EXPECT_EQ(StoreDesiredValue(*item, c.text, range), c.result);
        EXPECT_EQ(range.low, c.low);
        EXPECT_EQ(range.high, c.high);
        const CVarValues values = item->GetValues();
        if (c.result != DesiredResult::Stored) {
            EXPECT_NE(values.desired.time.GetStatus(), xbase::CXDateTime::valid) << "stored";
        } else if (c.kind == kVarArray) {
            EXPECT_EQ(values.desired.array, c.stored);
        } else {
            EXPECT_EQ(values.desired.number, c.stored.at(0));
        }
        item->ReleaseShared();
    }
}

// A text goes to the item's write handler as a client's text does: one longer than the item's
// characters is refused there (a client hears E_RANGE) and the window names the length; an
// empty text names no element of an array item, an empty element (also the one after a
// trailing comma) is no number, and an array of another length than its item would land cut
// or change only its first elements: all are refused as well. An item whose data type has no
// value with its conversion takes none, as a client's write of it gets E_BADTYPE.
TEST(DesiredValueCheck, TextsTooLongAndArraysNotOfTheItemsLengthAreRefused) {
    const struct Case {
        std::int32_t dataType, conversion, kind, elements;
        const char* text;
        DesiredResult result;
        const char* high;
        const char* low = "";  // the element named
    } cases[] = {
        {xtarvo::XT_UINT8_ARRAY, kConvDefault, kVarText, 8, "ABCDEFGH", DesiredResult::Stored, ""},
        {xtarvo::XT_UINT8_ARRAY, kConvDefault, kVarText, 8, "ABCDEFGHI", DesiredResult::TooLong,
         "8"},
        // A character is one byte in the PLC, whatever its UTF-8 length.
        {xtarvo::XT_UINT8_ARRAY, kConvDefault, kVarText, 3, "\xc3\x84\xc3\x96\xc3\x9c",
         DesiredResult::Stored, ""},
        {xtarvo::XT_UINT8_ARRAY, kConvDefault, kVarText, 8, "", DesiredResult::Stored, ""},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, 4, "", DesiredResult::Empty, ""},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, 4, " \t", DesiredResult::Empty, ""},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, -1, "1", DesiredResult::Stored, ""},
        // An array of another length than its item: refused as a client's is, never cut.
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, 4, "1,2,3,4,5",
         DesiredResult::WrongCount, "4"},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, 4, "1,2,3", DesiredResult::WrongCount,
         "4"},
        {xtarvo::XT_UINT16_ARRAY, kConvUnsigned, kVarArray, 4, "1,2,,4",
         DesiredResult::EmptyElement, "", "3"},
        // A trailing comma leaves an empty fifth element: that is said, not five elements.
        {xtarvo::XT_UINT16_ARRAY, kConvSigned, kVarArray, 4, "1,2,3,4,",
         DesiredResult::EmptyElement, "", "5"},
        {xtarvo::XT_UINT16_ARRAY, kConvSigned, kVarArray, 4, "1,2,3,4, ",
         DesiredResult::EmptyElement, "", "5"},
        {xtarvo::XT_UINT16_ARRAY, kConvSigned, kVarArray, 4, "1,2,3,x,5",
         DesiredResult::ElementNotANumber, "", "4"},
        {xtarvo::XT_UINT16_ARRAY, kConvSigned, kVarArray, 4, " 1, 2 ,3,4 ", DesiredResult::Stored,
         ""},
        {xtarvo::XT_BIT_ARRAY, kConvDefault, kVarArray, 8, "1,0,1", DesiredResult::WrongCount, "8"},
        // Types without a value of their own: a signed array, BCD in a word array, 64 bits.
        {xtarvo::XT_INT16_ARRAY, kConvSigned, kVarArray, 4, "1,2,3,4", DesiredResult::NoValue, ""},
        {xtarvo::XT_UINT16_ARRAY, kConvBcd, kVarArray, 4, "1,2,3,4", DesiredResult::NoValue, ""},
        {xtarvo::XT_INT64, kConvSigned, kVarNumber, -1, "7", DesiredResult::NoValue, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataType << " '" << c.text << "'");
        CVar* item = MakeItem(c.dataType, c.conversion, c.kind);
        item->SetElementCount(c.elements);
        DesiredRange range;
        EXPECT_EQ(StoreDesiredValue(*item, c.text, range), c.result);
        EXPECT_EQ(range.high, c.high);
        EXPECT_EQ(range.low, c.result == DesiredResult::WrongCount ? range.low : c.low);
        EXPECT_EQ(range.why, item->NoValueReason());
        EXPECT_EQ(range.why.empty(), c.result != DesiredResult::NoValue) << range.why;
        const CVarValues values = item->GetValues();
        EXPECT_EQ(values.desired.time.GetStatus() == xbase::CXDateTime::valid,
                  c.result == DesiredResult::Stored);
        if (c.kind == kVarText) {
            if (c.result == DesiredResult::Stored) {
                EXPECT_EQ(values.desired.text, c.text);
            }
        }
        // The same text from a client: taken or refused alike, by the item's own rules.
        if (c.result != DesiredResult::Empty) {
            CVar* client = MakeItem(c.dataType, c.conversion, c.kind);
            client->SetElementCount(c.elements);
            const platform::HRESULT expected =
                c.result == DesiredResult::Stored ? platform::S_OK
                : c.result == DesiredResult::TooLong || c.result == DesiredResult::WrongCount
                    ? opc::OPC_E_RANGE
                    : opc::OPC_E_BADTYPE;
            EXPECT_EQ(client->WriteValue(opc::Value::String(c.text)), expected);
            client->ReleaseShared();
        }
        item->ReleaseShared();
    }
}

// What goes to the PLC from a value typed in the window is what a client's XML-DA write of the
// same number sends: the toolkit converts the client's value to the item's type, the item's
// handler stores it, the write pass builds the device's value from that.
TEST(DesiredValueCheck, ThePlcGetsWhatAnXmlDaWriteSends) {
    const struct Case {
        std::int32_t dataType, conversion;
        const char* typed;
        opc::Value written;  // the client's value
    } cases[] = {
        {xtarvo::XT_BOOL, kConvDefault, "-1", opc::Value::I4(-1)},
        {xtarvo::XT_BOOL, kConvDefault, "2", opc::Value::I4(2)},
        {xtarvo::XT_BOOL, kConvDefault, "0", opc::Value::I4(0)},
        {xtarvo::XT_INT16, kConvSigned, "-7.5", opc::Value::R8(-7.5)},
        {xtarvo::XT_UINT16, kConvUnsigned, "65535", opc::Value::I4(65535)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataType << " '" << c.typed << "'");
        CVar* window = MakeItem(c.dataType, c.conversion, kVarNumber);
        CVar* client = MakeItem(c.dataType, c.conversion, kVarNumber);
        DesiredRange range;
        ASSERT_EQ(StoreDesiredValue(*window, c.typed, range), DesiredResult::Stored);
        std::int32_t kind = kVarNumber;
        opc::Value converted;
        ASSERT_EQ(c.written.ChangeType(CanonicalType(c.dataType, c.conversion, kind), converted),
                  platform::S_OK);
        ASSERT_EQ(client->WriteValue(converted), platform::S_OK);
        std::int32_t typeW = 0, typeC = 0;
        xtarvo::XValue valueW{}, valueC{};
        double timeW = 0, timeC = 0;
        ASSERT_TRUE(window->FillWriteValue(typeW, valueW, timeW));
        ASSERT_TRUE(client->FillWriteValue(typeC, valueC, timeC));
        EXPECT_EQ(typeW, typeC);
        EXPECT_EQ(valueW.u16, valueC.u16);
        EXPECT_EQ(valueW.u8, valueC.u8);
        window->ReleaseShared();
        client->ReleaseShared();
    }
}

}  // namespace
}  // namespace quorvix::ui
