// Writes through XML-DA as a client sees their answers, against the real Quorvix on the demo
// workbook: a reply with values never claims the value from before the write, a text longer
// than its item is refused rather than stored cut, a value is taken in the form it was read and
// in its text form, and a first write to an id outside the workbook is named as an item its
// device does not know yet.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "demo/DemoWorkbook.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/XmlDaClient.h"
#include "tests/DemoSetup.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

class XmlDaWrite : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(demosetup::SetUpDemo(q));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
        // The device runs once a write is taken.
        ASSERT_TRUE(client->AwaitWrite("Press.Scalars.Int", "xsd:short", "1", 60s));
    }

    // One Write with ReturnValuesOnReply; the reply's item.
    struct Echo {
        int status = 0;
        std::string body, value, quality, result;
    };
    Echo WriteWithValues(const std::string& item, const std::string& type,
                         const std::string& value) {
        auto r = testkit::PostSoap(
            q.Port(), testkit::Envelope("<Write xmlns=\"" + kNs +
                                        "\" ReturnValuesOnReply=\"true\"><ItemList><Items "
                                        "ItemName=\"" +
                                        item + "\"><Value xsi:type=\"" + type + "\">" + value +
                                        "</Value></Items></ItemList></Write>"));
        Echo e;
        e.status = r.status;
        e.body = r.body;
        auto items = testkit::Kids(testkit::Kid(r.Op(), "RItemList"), "Items");
        if (items.size() == 1) {
            const auto* v = testkit::Kid(items[0], "Value");
            e.value = v ? v->text : "";
            const auto* qn = testkit::Kid(items[0], "Quality");
            e.quality = qn ? testkit::AttrOf(qn, "QualityField") : "";
            if (qn && e.quality.empty())
                e.quality = "good";
            e.result = testkit::AttrOf(items[0], "ResultID");
        }
        return e;
    }

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(XmlDaWrite, AReplyWithValuesNeverAnswersTheOldValueAsGood) {
    ASSERT_TRUE(client->AwaitValue("Press.Scalars.Int", "1", 30s));
    int good = 0;
    for (int k = 2; k <= 11; ++k) {
        const std::string written = std::to_string(100 * k);
        const Echo e = WriteWithValues("Press.Scalars.Int", "xsd:short", written);
        ASSERT_EQ(e.status, 200) << e.body;
        ASSERT_EQ(e.result, "") << e.body;
        if (e.quality == "good") {
            EXPECT_EQ(e.value, written)
                << "a good value in a write reply is the written one: " << e.body;
            ++good;
        }
    }
    // The device takes a write within its cycles, well inside the reply's wait.
    EXPECT_GT(good, 0);
}

TEST_F(XmlDaWrite, ValuesTheItemCannotHoldAreRefused) {
    struct Case {
        const char* item;
        const char* type;
        const char* value;
        const char* result;
    };
    // Press.Scalars.Text is eight bytes (MB20[8]); Byte one byte.
    const Case cases[] = {
        {"Press.Scalars.Text", "xsd:string", "hello plant", "E_RANGE"},
        {"Press.Scalars.Byte", "xsd:int", "300", "E_RANGE"},
        {"Press.Scalars.Text", "xsd:string", "hello pl", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const bool taken = client->Write(c.item, c.type, c.value, &error);
        EXPECT_EQ(error, c.result) << c.item << " " << c.value;
        EXPECT_EQ(taken, std::string(c.result).empty());
    }
    EXPECT_TRUE(client->AwaitValue("Press.Scalars.Text", "hello pl", 30s))
        << "the refused text left the item as the taken one made it";
}

// Every item of a demo device, of every data type a Siemens address yields, takes back the value
// a client read, in the type and form it was read (a byte array as base64Binary, a word array
// as ArrayOfUnsignedShort, ...). An array also takes its other forms: unsigned bytes element by
// element (ArrayOfUnsignedByte), and the text its item reads ("11,12,13,14"), of its length.
TEST_F(XmlDaWrite, AValueIsTakenInTheFormItWasReadAndInItsTextForm) {
    road::ItemValue last;
    for (const demo::DemoItem& d : demo::DemoItems()) {
        const std::string item = std::string("Press.") + d.group + "." + d.name;
        SCOPED_TRACE(item);
        std::string error;
        ASSERT_TRUE(client->Write(item, d.xsdType, d.write, &error)) << error;
        ASSERT_TRUE(client->AwaitValue(item, d.write, 30s, &last)) << last.Text();
        // Back as it was read.
        const road::ItemValue read = last;
        EXPECT_TRUE(client->Write(item, read.type, read.value, &error))
            << read.type << " " << error;
    }
    const struct {
        const char* item;
        const char* type;
        const char* value;
        const char* result;  // empty: taken
        const char* reads;   // the value read then
    } cases[] = {
        {"Press.Arrays.Bytes", "ArrayOfUnsignedByte", "9,8,7,6", "", "CQgHBg=="},
        {"Press.Arrays.Words", "xsd:string", "11,12,13,14", "", "11,12,13,14"},
        {"Press.Arrays.DWords", "xsd:string", "5, 6, 7, 4000000000", "", "5,6,7,4000000000"},
        {"Press.Arrays.Bits", "xsd:string", "1,0,0,1,1,0,0,1", "",
         "true,false,false,true,true,false,false,true"},
        {"Press.Arrays.Bytes", "ArrayOfUnsignedByte", "1,2,3", "E_RANGE", "CQgHBg=="},
        {"Press.Arrays.Words", "xsd:string", "1,2,3", "E_RANGE", "11,12,13,14"},
        {"Press.Arrays.Words", "xsd:string", "1,2,,4", "E_BADTYPE", "11,12,13,14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.type + " " + c.value);
        std::string error;
        EXPECT_EQ(client->Write(c.item, c.type, c.value, &error), *c.result == '\0');
        EXPECT_EQ(error, c.result);
        EXPECT_TRUE(client->AwaitValue(c.item, c.reads, 30s, &last)) << last.Text();
    }
}

TEST_F(XmlDaWrite, AFirstWriteToAnIdOutsideTheWorkbookNamesTheItemUnknown) {
    // MW40 is an address the running device serves, but no item of the workbook.
    std::string error;
    EXPECT_FALSE(client->Write("Press.MW40", "xsd:unsignedShort", "7", &error));
    EXPECT_EQ(error, "E_UNKNOWNITEMNAME") << "not a connection error of a running device";
    // Once the device has it, it reads and takes writes.
    EXPECT_TRUE(client->AwaitWrite("Press.MW40", "xsd:unsignedShort", "7", 30s, &error)) << error;
    EXPECT_TRUE(client->AwaitValue("Press.MW40", "7", 30s));
}

}  // namespace
