/*
 * Checks how item texts turn into channels and back, without starting a connection. Parse yields a
 * channel whose fields and canonical text are compared with a table, or null for a refused text.
 * The tests for the next address and the special items go through a link that is created but not
 * started. The last two compare channels with each other, for their order as jobs and their
 * membership of one block.
 */
#include <gtest/gtest.h>

#include "WagoFixture.h"
#include "platform/com/Bstr.h"

namespace wago::test {
namespace {

// One row of the parse table. A -1 marks a property the item does not have, such as the bit of a
// whole word; in refused rows the numbers stay 0 and are not compared.
struct AddressCase {
    const char* text;
    const char* canonical = nullptr;  // null: refused
    int32_t type = 0, access = 0, area = 0, wordAddress = 0, bit = 0, byteAddress = 0, count = 0;
};

TEST(WagoAddress, ParsesCanonicalTextTypeAccessAndRegister) {
    // Analog inputs 0 to 255 keep their number and outputs start at 512, so %QW5 is 517; from 256
    // on, inputs move up by 512 (%IW256 is 768) while outputs keep their number (%QW300 is 300).
    // Flags start at 0x3000 and a double takes two words, so %MD10 is 0x3000 + 20 = 0x3014. Bit
    // items split into byte and word: %IX17 is byte 17 / 8 = 2, word 1, and bit 1 within the byte.
    const AddressCase cases[] = {
        {"%iw5", "%IW5", XT_UINT16, XA_READ, 0, 5, -1, -1, -1},
        {"%QW5,RW", "%QW5,rw", XT_UINT16, XA_READ_WRITE, 1, 517, -1, -1, -1},
        {"%QW5  ,w+", "%QW5,w+", XT_UINT16, XA_WRITE_PLUS, 1, 517, -1, -1, -1},
        {"%QW5,w", "%QW5,w", XT_UINT16, XA_WRITE, 1, 517, -1, -1, -1},
        {"%QW5,wr", "%QW5,rw", XT_UINT16, XA_READ_WRITE, 1, 517, -1, -1, -1},
        {"%QW5,r", "%QW5", XT_UINT16, XA_READ, 1, 517, -1, -1, -1},
        {"%IW256", "%IW256", XT_UINT16, XA_READ, 0, 768, -1, -1, -1},
        {"%IW255", "%IW255", XT_UINT16, XA_READ, 0, 255, -1, -1, -1},
        {"%IW511", "%IW511", XT_UINT16, XA_READ, 0, 1023, -1, -1, -1},
        {"%QW0", "%QW0", XT_UINT16, XA_READ, 1, 512, -1, -1, -1},
        {"%QW300", "%QW300", XT_UINT16, XA_READ, 1, 300, -1, -1, -1},
        {"%MD10", "%MD10", XT_UINT32, XA_READ, 5, 0x3014, -1, -1, -1},
        {"%MW10", "%MW10", XT_UINT16, XA_READ, 5, 0x300A, -1, -1, -1},
        {"%MW10.15", "%MW10.15", XT_BOOL, XA_READ, 5, 0x300A, 15, -1, -1},
        {"%IX17", "%IX17", XT_BOOL, XA_READ, 2, 1, 1, 2, -1},
        {"%I17", "%IX17", XT_BOOL, XA_READ, 2, 1, 1, 2, -1},
        {"%Q9,rw", "%QX9,rw", XT_BOOL, XA_READ_WRITE, 3, 0, 1, 1, -1},
        {"%QX2040", "%QX2040", XT_BOOL, XA_READ, 3, 127, 0, 255, -1},
        {"%IX8-4", "%IX8-4", XT_UINT8_ARRAY, XA_READ, 2, 0, 0, 1, 4},
        {"%RD4100.0", "%RD4100.0", XT_BOOL, XA_READ, 4, 4100, 0, -1, -1},
        {"%RD4100.31,rw", "%RD4100.31,rw", XT_BOOL, XA_READ_WRITE, 4, 4100, 31, -1, -1},
        {"%RW4096-100", "%RW4096-100", XT_UINT16_ARRAY, XA_READ, 4, 4096, -1, -1, 100},
        {"%RD4096-50", "%RD4096-50", XT_UINT32_ARRAY, XA_READ, 4, 4096, -1, -1, 50},
        {"%RW8191", "%RW8191", XT_UINT16, XA_READ, 4, 8191, -1, -1, -1},
        {"%IX0-200", "%IX0-200", XT_UINT8_ARRAY, XA_READ, 2, 0, 0, 0, 200},
        {"Analog Outputs", "Analog Outputs", XT_UINT16, XA_READ, -1, -1, -1, -1, -1},
        {"digital inputs", "Digital Inputs", XT_UINT16, XA_READ, -1, -1, -1, -1, -1},
        // Refused: ranges, counts, bits, suffixes, forms.
        {"%QX2041", nullptr},
        {"%RW100", nullptr},
        {"%RW4095", nullptr},
        {"%RW8192", nullptr},
        {"%IW512", nullptr},
        {"%MW4096", nullptr},
        {"%RW4096-101", nullptr},
        {"%RD4096-51", nullptr},
        {"%IX0-201", nullptr},
        {"%RW4096-0", nullptr},
        {"%IX5.3", nullptr},
        {"%MW10.16", nullptr},
        {"%MD10.32", nullptr},
        {"%MW10.1-2", nullptr},
        {"%MW10,x", nullptr},
        {"%MW", nullptr},
        {"%XW5", nullptr},
        {"", nullptr},
        {"%MW99999999999", nullptr},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto channel = Parse(c.text);
        if (!c.canonical) {
            EXPECT_EQ(channel, nullptr);
            continue;
        }
        // Ends the whole test, not just this row, since the lines below dereference the channel.
        ASSERT_NE(channel, nullptr);
        std::string text;
        channel->FormatAddress(text);
        EXPECT_EQ(text, c.canonical);
        EXPECT_EQ(channel->GetType(), c.type);
        EXPECT_EQ(channel->GetAccess(), c.access);
        EXPECT_EQ(channel->GetArea(), c.area);
        EXPECT_EQ(channel->GetWordAddress(), c.wordAddress);
        EXPECT_EQ(channel->GetBitNumber(), c.bit);
        EXPECT_EQ(channel->GetByteAddress(), c.byteAddress);
        EXPECT_EQ(channel->GetSize(), c.count);
        // The canonical text names the same item again.
        auto again = Parse(text);
        ASSERT_NE(again, nullptr);
        std::string text2;
        again->FormatAddress(text2);
        EXPECT_EQ(text2, text);
        EXPECT_EQ(again->GetWordAddress(), c.wordAddress);
    }
}

TEST(WagoAddress, NormalizeGivesTheNextAddressAndLeavesOtherTextsAlone) {
    // The empty text leads to the first special item, and the last special item to %IW0. Bits
    // carry into the next item: %MW10.15 to %MW11.0, and past a double by two registers,
    // %RD4100.31 to %RD4102.0. A byte array steps over its whole length, 8 + 4 * 8 = 40, whereas a
    // register array moves on by one register. Texts that do not parse come back as they were.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Analog Outputs"},
        {"Analog Outputs", "Analog Inputs"},
        {"Analog Inputs", "Digital Outputs"},
        {"Digital Outputs", "Digital Inputs"},
        {"Digital Inputs", "%IW0"},
        {"%QW5", "%QW6"},
        {"%QW255,rw", "%QW256,rw"},
        {"%IW255", "%IW256"},
        {"%MD10", "%MD11"},
        {"%MW10.15", "%MW11.0"},
        {"%RD4100.31", "%RD4102.0"},
        {"%IX7", "%IX8"},
        {"%IX16", "%IX17"},
        {"%IX8-4", "%IX40-4"},
        {"%RW4096-10", "%RW4097-10"},
        {"%XW5", "%XW5"},
        {"%RW100", "%RW100"},
    };
    LinkPtr link(CTestWagoLink::Create());
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        // The call gets the string's address and may put another string there; the test frees
        // whichever one b holds afterwards.
        BSTR b = platform::BstrFromUtf8(in);
        VARIANT_BOOL ok = platform::VARIANT_FALSE;
        ASSERT_EQ(link->NormalizeItemText(&b, &ok), platform::S_OK);
        EXPECT_EQ(platform::Utf8FromBstr(b), out);
        platform::SysFreeString(b);
    }
}

TEST(WagoAddress, SpecialItemsAreListedInOrder) {
    LinkPtr link(CTestWagoLink::Create());
    BSTR list = nullptr;
    ASSERT_EQ(link->GetSpecialItems(&list), platform::S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(list),
              "Analog Outputs\nAnalog Inputs\nDigital Outputs\nDigital Inputs");
    platform::SysFreeString(list);
}

// A byte item, which no text names any longer (the dotted bit of a bit address is refused),
// ordered against the others.
class ByteChannel : public CSpsChannel {
public:
    // Fills the fields by hand in place of the parser. Twice the word address is an even byte
    // address, so the item is the low byte of its register.
    explicit ByteChannel(int32_t wordAddress) {
        m_special = kProcess;
        m_area = kDigitalInputs;
        m_sizeClass = kByte;
        m_wordAddressed = 0;
        m_byteAddress = 2 * wordAddress;
        m_wordAddress = wordAddress;
        m_type = XT_UINT8;
    }
};

// Within one word the order is byte, word, bit: byte1, %IW1 and %IX16 all lie on word 1. Swapped
// operands must give the opposite sign, or a sort would have no consistent order.
TEST(WagoAddress, JobOrderIsByWordAddressThenBytesBeforeWords) {
    ByteChannel byte1(1);
    auto word1 = Parse("%IW1");
    auto word0 = Parse("%IW0");
    auto double1 = Parse("%RD4096");
    auto bit16 = Parse("%IX16");  // word 1
    ASSERT_TRUE(word1 && word0 && double1 && bit16);
    EXPECT_EQ(byte1.CompareAddress(*word1), -1);
    EXPECT_EQ(word1->CompareAddress(byte1), 1);
    EXPECT_EQ(word0->CompareAddress(*word1), -1);
    EXPECT_EQ(word1->CompareAddress(*bit16), -1);
    EXPECT_EQ(bit16->CompareAddress(*word1), 1);
    EXPECT_EQ(word1->CompareAddress(*word1), 0);
    EXPECT_EQ(double1->CompareAddress(*word1), 1);  // 4096 after 1

    // Through the job list: with both due alike, the byte item is read first.
    driverkit::CXChannelArray jobs;
    // The word goes in first, so the expected order can only come from the sort.
    jobs.Add(word1.get());
    jobs.Add(&byte1);
    jobs.SortJobs(driverkit::CXChannelArray::kByAddress);
    EXPECT_EQ(jobs.GetAt(0), &byte1);
}

// Distance does not separate these items: 4096 and 4100 share a block although three registers lie
// between them.
TEST(WagoAddress, SameBlockNeedsOneAreaAndTheSameSettledness) {
    auto a = Parse("%RW4096");
    auto b = Parse("%RW4100");
    auto m = Parse("%MW1");
    auto w = Parse("%RW4101,rw");
    EXPECT_TRUE(a->IsSameBlock(*b));
    EXPECT_FALSE(a->IsSameBlock(*m));
    // Writable but not yet read counts as unsettled, like a read-only item.
    EXPECT_TRUE(a->IsSameBlock(*w));
    // Nothing but this flag changes between the two checks, so it alone turns the answer.
    w->SetInitialReadDone(true);
    EXPECT_FALSE(a->IsSameBlock(*w));
}

}  // namespace
}  // namespace wago::test
