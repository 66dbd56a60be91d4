// Item addresses against the limits of the Siemens families: validity, what a text parses to,
// its canonical text (which reads back to itself) and the address after it.

#include <gtest/gtest.h>

#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"
#include "xtarvo/XTarvo.h"

using namespace driverkit;
using namespace driverkit::test;

namespace {

// Each row of the case table gets its own link: the text is parsed into a channel, the channel's
// format, type, access, word and count are compared, the canonical text is parsed again, and the
// link then steps the original text to the next address. The remaining tests use the same links
// and parser for what a text table cannot show: the listing of the built-in items, the limits each
// family reports, the order and block grouping of two channels, and the words a value covers.
// Addresses are kept as word numbers, so byte 10 of the flags appears here as word 5.
constexpr SpsFamily S5 = SpsFamily::kS5;
constexpr SpsFamily RK = SpsFamily::kRk512;
constexpr SpsFamily S7 = SpsFamily::kS7Tcp;
constexpr SpsFamily MPI = SpsFamily::kS7Mpi;
// A column with this value is not compared. It cannot be -1, because -1 is the size expected of an
// item that is no array.
constexpr int kAny = -99;

// The columns after the canonical text have defaults, so a row can stop where its interest ends;
// an invalid text that is still to be stepped has to fill them with kAny to reach the last one.
struct Case {
    SpsFamily family;
    const char* text;
    const char* canonical;  // null: invalid
    int type = kAny;
    int access = kAny;
    // The word the value starts in, not the number in the text. MW10 and MW11 both start in word
    // 5, S7 timer 5 in word 10 (two words each), and DB5.DW10 of an S5 in word 10, since its
    // blocks count words.
    int word = kAny;
    // The element count of an array, or -1 for a single value: "MW10,5" gives 5, "MW10" gives -1.
    int count = kAny;
    const char* next = nullptr;  // the next-item text; null: not checked
};

// The next address lies one whole item further: MW10[5] covers bytes 10 to 19 and steps to
// MW20[5], and MW11 keeps its odd start and gives MW13. In S5, DB5.DL5[3] covers bytes 10 to 12,
// so the next start is byte 13, the right half of word 6: DB5.DR6[3]. Past the last address the
// step wraps to 0, in data blocks with the next block, and from the last S5 block to DB0. After a
// built-in item comes the next built-in item.
const Case kCases[] = {
    // Case and blanks do not matter; empty is invalid.
    {S7, "mw10", "MW10", XT_UINT16, XA_READ, 5, -1, "MW12"},
    {S7, "MW 10", "MW10", XT_UINT16, XA_READ, 5, -1, "MW12"},
    {S7, "", nullptr, kAny, kAny, kAny, kAny, ""},
    {S7, "  ", nullptr},
    // Data blocks need a row of the block table, a bit where the row names no width.
    {S7, "DB5", nullptr, kAny, kAny, kAny, kAny, "DB5"},
    {S7, "DB5.DBX3", nullptr},
    {S7, "DB5.DBX3.8", nullptr},
    {S7, "DB5.DBX3.7", "DB5.DBx3.7", XT_BOOL, XA_READ, 1, -1, "DB5.DBx4.0"},
    {S7, "DB3.DBX2.1", "DB3.DBx2.1", XT_BOOL},
    {S7, "DB5.DBB3", "DB5.DBB3", XT_UINT8, XA_READ, 1},
    {S7, "DB5.B3", "DB5.DBB3", XT_UINT8},
    {S7, "DB5.DB3", "DB5.DBB3", XT_UINT8},
    {S7, "DB5.W4", "DB5.DBW4", XT_UINT16, XA_READ, 2},
    {S7, "DB5.DD4", "DB5.DBD4", XT_UINT32},
    {S7, "DB5,DBW4", "DB5.DBW4", XT_UINT16},
    {S7, "DB5.DQ0", "DB5.DQ0", XT_INT64, XA_READ, 0, -1, "DB5.DQ8"},
    {S7, "DB0.DBW0", "DB0.DBW0", XT_UINT16},
    {S7, "DB1.DBB65535", "DB1.DBB65535", XT_UINT8, kAny, kAny, kAny, "DB2.DBB0"},
    {S7, "DB5.DW10,RW", "DB5.DBW10,rw", XT_UINT16, XA_READ_WRITE, 5},
    {S7, "DB5.DL5", nullptr},   // left and right bytes are S5 forms
    {S7, "DX1.DBW0", nullptr},  // no extended blocks in S7
    // Word-addressed data blocks (S5).
    {S5, "DB5.D3.15", "DB5.DBW3.15", XT_BOOL, XA_READ, 3, -1, "DB5.DBW4.0"},
    {S5, "DB5.D3", nullptr},
    {S5, "DB5.DBX3.1", nullptr},  // no byte access inside S5 blocks
    {S5, "DB5.DBB3", nullptr},
    {S5, "DB5.DW10,RW", "DB5.DBW10,rw", XT_UINT16, XA_READ_WRITE, 10},
    {S5, "DB5.DL5", "DB5.DL5", XT_UINT8, XA_READ, 5, -1, "DB5.DR5"},
    {S5, "DB5.DR5", "DB5.DR5", XT_UINT8, XA_READ, 5, -1, "DB5.DL6"},
    {S5, "DB5.DL5,3", "DB5.DL5[3]", XT_UINT8_ARRAY, XA_READ, 5, 3, "DB5.DR6[3]"},
    {S5, "DB5.DL5.7", "DB5.DL5.7", XT_BOOL, kAny, kAny, kAny, "DB5.DR5.0"},
    {S5, "DB5.DD4", "DB5.DBD4", XT_UINT32, XA_READ, 4, -1, "DB5.DBD6"},
    {S5, "DX1.DBW0", "DX1.DBW0", XT_UINT16},
    {S5, "DB256.DW0", "DB256.DBW0", XT_UINT16},
    {S5, "DB65535.DW65535", "DB65535.DBW65535", XT_UINT16, kAny, kAny, kAny, "DB0.DBW0"},
    {RK, "DB256.DW0", nullptr},
    {RK, "DB5.DW256", nullptr},
    {RK, "DB255.DW255", "DB255.DBW255", XT_UINT16},
    // Array counts.
    {S7, "MW10,5", "MW10[5]", XT_UINT16_ARRAY, XA_READ, 5, 5, "MW20[5]"},
    {S7, "MW10-4,W", "MW10[4],w", XT_UINT16_ARRAY, XA_WRITE, 5, 4, "MW18[4],w"},
    {S7, "MW10[4],W+", "MW10[4],w+", XT_UINT16_ARRAY, XA_WRITE_PLUS, 5, 4},
    {S7, "MW10[4", nullptr},
    {S7, "MW0[0]", nullptr},
    {S7, "MW0[600]", "MW0[600]", XT_UINT16_ARRAY, XA_READ, 0, 600},
    {S7, "MW0[99999999999]", nullptr},
    {MPI, "MW0[600]", nullptr},
    {MPI, "MW0[510]", "MW0[510]", XT_UINT16_ARRAY},
    {S5, "MW0[511]", nullptr},
    {S7, "MD0[3],REAL", "MD0[3]", XT_FLOAT_ARRAY, XA_READ, 0, 3, "MD12[3]"},
    {S7, "MD0[3],INT", "MD0[3]", XT_INT32_ARRAY},
    {S7, "MB0[3],CHAR", "MB0[3]", XT_INT8_ARRAY},
    {S7, "MW0[3],INT", "MW0[3]", XT_INT16_ARRAY},
    {S7, "MQ0[4]", "MQ0[4]", XT_UINT8_ARRAY, kAny, kAny, 4, "MQ4[4]"},
    {S7, "M0.3[10]", "M0.3[10]", XT_BIT_ARRAY, XA_READ, 0, 10},
    // Type and access suffixes.
    {S7, "MW10,RW", "MW10,rw", XT_UINT16, XA_READ_WRITE, 5, -1, "MW12,rw"},
    {S7, "MW10,WR", "MW10,rw", XT_UINT16, XA_READ_WRITE},
    {S7, "MW10,W", "MW10,w", XT_UINT16, XA_WRITE},
    {S7, "MW10,R", "MW10", XT_UINT16, XA_READ},
    {S7, "MW10,X", nullptr, kAny, kAny, kAny, kAny, "MW10,X"},
    {S7, "MW10,RWX", "MW10,rw", XT_UINT16, XA_READ_WRITE},
    {S7, "MW10,INT", "MW10", XT_INT16},
    {S7, "MW10,INTEGER", nullptr},
    {S7, "MD0,REAL", "MD0", XT_FLOAT, XA_READ, 0, -1, "MD4"},
    {S7, "MD0,FLOAT", "MD0", XT_FLOAT},
    {S7, "MD0,INT,REAL", "MD0", XT_INT32, XA_READ},
    {S7, "MD0,UINT", "MD0", XT_UINT32},
    {S7, "MB0,CHAR", "MB0", XT_INT8},
    {S7, "MB0,INT", "MB0", XT_INT8},
    {S7, "MW0,CHAR", "MW0", XT_UINT16},  // the signed-byte flag is for bytes only
    {S7, "MB0,REAL", "MB0", XT_UINT8},   // and the float flag for double words
    // Areas and their other names.
    {S7, "QW4", "AW4", XT_UINT16},
    {S7, "I0.7", "E0.7", XT_BOOL, XA_READ, 0, -1, "E1.0"},
    {S7, "IB3", "EB3", XT_UINT8},
    {S7, "ED0", "ED0", XT_UINT32},
    {S7, "E1.3", "E1.3", XT_BOOL},
    {S7, "M10.7", "M10.7", XT_BOOL, kAny, kAny, kAny, "M11.0"},
    {S7, "MW11", "MW11", XT_UINT16, XA_READ, 5, -1, "MW13"},
    {S7, "MW-1", nullptr},
    {S7, "X10", nullptr},
    {S7, "MW99999999999999999999", nullptr},
    {S7, "MQ0", "MQ0", XT_INT64},
    {S7, "MQ0.63", "MQ0.63", XT_BOOL, kAny, kAny, kAny, "MQ8.0"},
    {S7, "MQ0.64", nullptr},
    {S7, "MB65535", "MB65535", XT_UINT8, kAny, kAny, kAny, "MB0"},
    {S7, "TD5", "TD5", XT_UINT32, XA_READ, 10, -1, "TD6"},
    {S7, "ZW5", "ZW5", XT_UINT16, XA_READ, 5},
    {S5, "ZW5", "ZW5", XT_UINT16, XA_READ, 5, -1, "ZW6"},
    {S5, "TW5.3", "TW5.3", XT_BOOL, XA_READ, 5, -1, "TW5.4"},
    // The S5 limits: the last start at which the value still fits in 256 bytes.
    {S5, "MB255", "MB255", XT_UINT8, kAny, kAny, kAny, "MB0"},
    {S5, "MB256", nullptr},
    {S5, "MW254", "MW254", XT_UINT16, kAny, kAny, kAny, "MW0"},
    {S5, "MW255", nullptr},
    {S5, "MD252", "MD252", XT_UINT32},
    {S5, "MD253", nullptr},
    {S5, "MQ248", "MQ248", XT_INT64},
    {S5, "MQ249", nullptr},
    {RK, "MB255", "MB255", XT_UINT8},
    // Built-in items: blanks, commas and case do not matter.
    {S7, "PLC-Status", "PLC-Status", XT_BOOL, XA_READ, kAny, kAny, "PLC-Info"},
    {S7, "plc - status", "PLC-Status", XT_BOOL, XA_READ},
    {S7, "PLC-Status,RW", nullptr, kAny, kAny, kAny, kAny, "PLC-Status,RW"},
    {S7, "PLC-Info", "PLC-Info", XT_BOOL, XA_READ, kAny, kAny, "SetMode (0=Offline, 1=Online)"},
    {S7, "SETMODE(0=OFFLINE1=ONLINE)", "SetMode (0=Offline, 1=Online)", XT_BOOL, XA_WRITE, kAny,
     kAny, "LogWriteJobs (0=NO, 1=YES)"},
    {S5, "LogLowLevelAPI (0=NO, 1=YES)", "LogLowLevelAPI (0=NO, 1=YES)", XT_BOOL, XA_WRITE, kAny,
     kAny, "MB0"},
};

// Only labels the failure trace. The default branch stands for MPI, the one other family the table
// uses.
std::string Name(SpsFamily f) {
    switch (f) {
        case S5:
            return "S5";
        case RK:
            return "RK512";
        case S7:
            return "S7";
        default:
            return "MPI";
    }
}

class SpsAddress : public ::testing::Test {
protected:
    // Runs before each test, so any test can be run by itself; the call is therefore repeated
    // within one test process.
    void SetUp() override { AddSpsResources(); }
};

}  // namespace

// Stops at the first row whose validity is wrong, but goes on after a wrong property, so one run
// can report several wrong columns.
TEST_F(SpsAddress, TextsParseFormatAndStepAgainstTheFamilyLimits) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Name(c.family) + " \"" + c.text + "\"");
        // A new link for each row keeps whatever a link remembers of one address out of the next
        // row.
        CTestSpsLink link(c.family);
        auto channel = Parse(link, c.text);
        // Compares validity only, null against null. It has to hold before the block below, which
        // hands the canonical text to a comparison and would otherwise do so with a null pointer.
        ASSERT_EQ(channel != nullptr, c.canonical != nullptr);
        if (channel) {
            std::string text;
            channel->FormatAddress(text);
            EXPECT_EQ(text, c.canonical);
            if (c.type != kAny) {
                EXPECT_EQ(channel->GetType(), c.type);
            }
            if (c.access != kAny) {
                EXPECT_EQ(channel->GetAccess(), c.access);
            }
            if (c.word != kAny) {
                EXPECT_EQ(channel->GetWordAddress(), c.word);
            }
            if (c.count != kAny) {
                EXPECT_EQ(channel->GetSize(), c.count);
            }
            // The canonical text reads back to itself.
            auto again = Parse(link, text);
            // Ends the test here because the channel is dereferenced two lines further down.
            ASSERT_NE(again, nullptr);
            std::string text2;
            again->FormatAddress(text2);
            // Only the texts are compared, not the types: "MD0,REAL" is formatted as "MD0", and
            // that text alone reads as an unsigned double word.
            EXPECT_EQ(text2, text);
        }
        // Stands outside the check for a channel on purpose: an invalid text is stepped too and
        // must come back unchanged, as "DB5" and "MW10,X" do.
        if (c.next) {
            std::string next = c.text;
            // Replaces the text in place, hence the copy of the table's text.
            link.FormatItemText(next);
            EXPECT_EQ(next, c.next);
        }
    }
}

TEST_F(SpsAddress, BuiltInItemsAreListedInIdOrderWithoutATrailingLineBreak) {
    CTestSpsLink link;
    std::string list;
    link.LoadSpecialItems(list);
    EXPECT_EQ(list,
              "PLC-Status\nPLC-Info\nSetMode (0=Offline, 1=Online)\nLogWriteJobs (0=NO, 1=YES)\n"
              "LogReadJobs (0=NO, 1=YES)\nLogCommunication (0=NO, 1=YES)\n"
              "LogLowLevelAPI (0=NO, 1=YES)");
    // Every listed name adds as its built-in item.
    int kind = 1;
    size_t start = 0;
    // The loop is left through the break at the last name. Were there a line break at the end of
    // the list, start would equal the size, the name would be empty and the parse below would
    // fail.
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        // Without a further line break the length is npos, which substr takes as everything up to
        // the end.
        std::string name = list.substr(start, end == std::string::npos ? end : end - start);
        auto channel = Parse(link, name);
        ASSERT_NE(channel, nullptr) << name;
        // The ids start at 1 and follow the order of the list, so the position in the list is
        // enough to know the id.
        EXPECT_EQ(channel->GetSpecial(), kind++);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // One more than the last id: seven names were read, and none was lost by an early end of the
    // loop.
    EXPECT_EQ(kind, 8);
}

TEST_F(SpsAddress, NextOfAnEmptyTextStaysEmpty) {
    CTestSpsLink link;
    std::string text;
    link.FormatItemText(text);
    EXPECT_EQ(text, "");
}

// Asks the limit functions directly, so a wrong limit shows here by name and not only as a refused
// address in the table above.
TEST_F(SpsAddress, FamilyLimits) {
    CTestSpsLink s5(S5), rk(RK), s7(S7), lan(SpsFamily::kS7Lan), mpi(MPI);
    for (CSpsLink* l : {static_cast<CSpsLink*>(&s5), static_cast<CSpsLink*>(&rk)}) {
        EXPECT_TRUE(l->IsAreaSupported(CSpsChannel::kExtDataBlock));
        EXPECT_TRUE(l->IsAreaSupported(CSpsChannel::kLeftByte));
        EXPECT_TRUE(l->IsAreaSupported(CSpsChannel::kRightByte));
        EXPECT_FALSE(l->IsAreaSupported(CSpsChannel::kByteInBlock));
        EXPECT_EQ(l->GetMaxArrayLength(), 510);
        // Unit 1 means that the number in the address counts words, unit 0 that it counts bytes:
        // DW10 is word 10 in an S5 block but word 5 in an S7 block. Flags count bytes in both.
        EXPECT_EQ(l->GetAddressUnit(CSpsChannel::kDataBlock), 1);
        EXPECT_EQ(l->GetAddressUnit(CSpsChannel::kFlags), 0);
    }
    for (CSpsLink* l : {static_cast<CSpsLink*>(&s7), static_cast<CSpsLink*>(&lan),
                        static_cast<CSpsLink*>(&mpi)}) {
        EXPECT_FALSE(l->IsAreaSupported(CSpsChannel::kExtDataBlock));
        EXPECT_FALSE(l->IsAreaSupported(CSpsChannel::kLeftByte));
        EXPECT_FALSE(l->IsAreaSupported(CSpsChannel::kRightByte));
        EXPECT_TRUE(l->IsAreaSupported(CSpsChannel::kByteInBlock));
        // An area the family lacks still gets an answer: a smallest address of 1 and a highest
        // block number of 0.
        EXPECT_EQ(l->GetMinAddress(CSpsChannel::kExtDataBlock, 2), 1);
        EXPECT_EQ(l->GetMaxBlockNumber(CSpsChannel::kExtDataBlock), 0);
        EXPECT_EQ(l->GetAddressUnit(CSpsChannel::kDataBlock), 0);
    }
    EXPECT_EQ(s7.GetMaxArrayLength(), 65535);
    EXPECT_EQ(lan.GetMaxArrayLength(), 65535);
    EXPECT_EQ(mpi.GetMaxArrayLength(), 510);
    // Unit 2 means two words for each timer, which puts TD5 at words 10 and 11. The two S7 network
    // families differ here.
    EXPECT_EQ(s7.GetAddressUnit(CSpsChannel::kTimers), 2);
    EXPECT_EQ(lan.GetAddressUnit(CSpsChannel::kTimers), 0);
    // A word number, since these blocks count words: DB255.DW255 is valid and DB5.DW256 is not.
    EXPECT_EQ(rk.GetMaxAddress(CSpsChannel::kDataBlock, 2), 255);
    EXPECT_EQ(s5.GetMaxAddress(CSpsChannel::kCounters, 1), 255);
    // The second argument is a size code and not a number of bytes: code 3 is the double word,
    // whose last start is 65532, as its four bytes then end at 65535.
    EXPECT_EQ(s7.GetMaxAddress(CSpsChannel::kFlags, 3), 65532);
    EXPECT_EQ(s5.GetMinBlockNumber(CSpsChannel::kFlags), 1);
}

TEST_F(SpsAddress, TheBaseLinkRefusesEveryAddressThatNeedsALimit) {
    // Derives from the test link to have its stubs, then calls each limit function with the
    // CSpsLink qualifier, which bypasses the overrides of the family link in between.
    struct BaseLink : CTestSpsLink {
        // The CSpsLink defaults, not the family's.
        bool IsAreaSupported(int32_t a) override { return CSpsLink::IsAreaSupported(a); }
        int32_t GetMinAddress(int32_t a, int32_t s) override {
            return CSpsLink::GetMinAddress(a, s);
        }
        int32_t GetMaxAddress(int32_t a, int32_t s) override {
            return CSpsLink::GetMaxAddress(a, s);
        }
        int32_t GetMinBlockNumber(int32_t a) override { return CSpsLink::GetMinBlockNumber(a); }
        int32_t GetMaxBlockNumber(int32_t a) override { return CSpsLink::GetMaxBlockNumber(a); }
        int32_t GetAddressUnit(int32_t a) override { return CSpsLink::GetAddressUnit(a); }
        int32_t GetMaxArrayLength() override { return CSpsLink::GetMaxArrayLength(); }
    } link;
    EXPECT_EQ(link.GetMaxArrayLength(), 510);
    EXPECT_EQ(Parse(link, "MW0"), nullptr);
    EXPECT_EQ(Parse(link, "DB1.DBW0"), nullptr);
    // A built-in item has no area, block or address to check, so it parses even where the limits
    // admit no address.
    EXPECT_NE(Parse(link, "PLC-Status"), nullptr);
}

TEST_F(SpsAddress, OrderByAreaBlockWordThenWidthThenOddStart) {
    CTestSpsLink link;
    // The first four all start in word 5. Width decides before the odd start, so MW11 comes before
    // MD10 although it begins one byte later; MB12 is in word 6 and follows them all.
    const char* sorted[] = {"MB10",     "MW10",     "MW11",     "MD10", "MB12", "EB0",
                            "DB1.DBW0", "DB1.DBW2", "DB2.DBB0", "ZW0",  "TW0"};
    for (size_t i = 0; i < std::size(sorted); ++i) {
        // Runs over all 121 pairs, both ways round and each text against itself, so the order is
        // also checked to be symmetric and to give 0 for equal addresses.
        for (size_t j = 0; j < std::size(sorted); ++j) {
            auto a = Parse(link, sorted[i]);
            auto b = Parse(link, sorted[j]);
            // The result has to be exactly -1, 0 or 1; the right sign alone is not enough.
            int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(a->CompareAddress(*b), expected) << sorted[i] << " vs " << sorted[j];
        }
    }
}

TEST_F(SpsAddress, SameBlockNeedsAreaBlockAndTheSameWriteOnlyReadState) {
    CTestSpsLink link;
    auto a = Parse(link, "DB1.DBW0");
    auto b = Parse(link, "DB1.DBW200");
    auto c = Parse(link, "DB2.DBW0");
    auto w = Parse(link, "DB1.DBW4,W");
    // The distance does not matter: these two start in words 0 and 100 of the same block.
    EXPECT_TRUE(a->IsSameBlock(*b));
    EXPECT_FALSE(a->IsSameBlock(*c));
    EXPECT_TRUE(a->IsSameBlock(*w));  // its initial read is not done yet
    // From here on the write-only channel no longer needs to be read, which takes it out of the
    // group of the channel that does.
    w->SetInitialReadDone(true);
    EXPECT_FALSE(a->IsSameBlock(*w));
}

TEST_F(SpsAddress, LastWordOfEveryShape) {
    CTestSpsLink s7(S7), s5(S5);
    // The first and last word are both inclusive and counted from the start of the area or block.
    // MW11[3] covers bytes 11 to 16, thus words 5 to 8. M11.3[6] runs to bit 8 counted from byte
    // 11, which is in byte 12, so it needs word 6 as well, while M10.3[6] ends in byte 11 and
    // stays in word 5. MD10.0[33] needs one bit of a second double word and is given all of it.
    struct Span {
        CSpsLink* link;
        const char* text;
        int first, last;
    } spans[] = {
        {&s7, "MB10", 5, 5},       {&s7, "MB11", 5, 5},     {&s7, "MW10", 5, 5},
        {&s7, "MW11", 5, 6},       {&s7, "MD10", 5, 6},     {&s7, "MD11", 5, 7},
        {&s7, "MQ10", 5, 8},       {&s7, "MW10[4]", 5, 8},  {&s7, "MW11[3]", 5, 8},
        {&s7, "MD10[2]", 5, 8},    {&s7, "MB10[3]", 5, 6},  {&s7, "MB11[1]", 5, 5},
        {&s7, "MB11[2]", 5, 6},    {&s7, "MB11[3]", 5, 6},  {&s7, "M10.3[5]", 5, 5},
        {&s7, "M10.3[6]", 5, 5},   {&s7, "M11.3[6]", 5, 6}, {&s7, "MW10.3[20]", 5, 6},
        {&s7, "MD10.0[33]", 5, 8}, {&s7, "TD5", 10, 11},    {&s5, "DB1.DL5", 5, 5},
        {&s5, "DB1.DR5[2]", 5, 6}, {&s5, "DB1.DD5", 5, 6},
    };
    for (const Span& s : spans) {
        auto c = Parse(*s.link, s.text);
        ASSERT_NE(c, nullptr) << s.text;
        EXPECT_EQ(c->GetWordAddress(), s.first) << s.text;
        EXPECT_EQ(c->GetLastWord(), s.last) << s.text;
    }
}

// An element count an item cannot hold is refused and named, never cut.
TEST_F(SpsAddress, ACountOver15BitsIsRefusedAndNamed) {
    CTestSpsLink link;
    // 40000 bytes would fit into the S7 area and into the array length of 65535 this family
    // allows, so it is the item's own count that refuses the text.
    EXPECT_EQ(Parse(link, "MB0[40000]"), nullptr);
    EXPECT_EQ(link.AddressProblem("MB0[40000]"),
              "element count 40000 is more than an item holds (32767)");
    // The largest count accepted, 2 to the power of 15 less 1; it must come through whole and not
    // turn negative.
    auto most = Parse(link, "DB1.DBB0[32767]");
    ASSERT_NE(most, nullptr);
    EXPECT_EQ(most->GetSize(), 32767);
}
