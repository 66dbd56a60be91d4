// The connection text of a SAIA device: the channel record's fields at their offsets and widths,
// the pause and the simulation switch, read from and written to the 36-field text.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/saia/SCOMM.h"
#include "drivers/saia/SCOMMWorker.h"
#include "platform/com/Bstr.h"

namespace saia::test {
namespace {

using Record = CSCOMMWorker::SCommChannelRecord;

// Copies sizeof(T) bytes out of the raw record, so a field can be read at its offset without
// casting the byte array to another type. T must match the field's width and sign, or neighbouring
// bytes get mixed in.
template <typename T>
T At(const Record& r, size_t offset) {
    T v;
    std::memcpy(&v, r.bytes + offset, sizeof v);
    return v;
}

// A text whose field n (from 1) is `value` and whose earlier fields are empty.
std::string WithField(int n, const std::string& value) {
    // Field n follows n - 1 commas: n = 3 with "7" gives ",,7", and n = 1 gives the value alone. n
    // must be at least 1, since 0 would turn into a huge count.
    return std::string(static_cast<size_t>(n - 1), ',') + value;
}

TEST(ConnectionText, ThreeFieldsParseAndFormatToAllThirtySix) {
    Record record;
    // With every byte set beforehand, the zero check from byte 8 on passes only if the parse
    // clears the record itself.
    std::memset(record.bytes, 0xAB, sizeof record.bytes);  // a parse starts from zero
    uint32_t pause = 0;
    bool simulation = true;
    ASSERT_TRUE(CSCOMMWorker::ParseConnectionString("1,2,3", record, pause, simulation));
    EXPECT_EQ(At<int16_t>(record, 0), 1);
    EXPECT_EQ(At<int16_t>(record, 2), 2);
    // Field 3 is a flag, so the text's 3 is stored as 1 and comes back as 1 in the formatted text
    // below.
    EXPECT_EQ(At<int32_t>(record, 4), 1);
    // The two 16-bit fields and the 32-bit flag take bytes 0 to 7; nothing else was given.
    for (size_t i = 8; i < sizeof record.bytes; ++i)
        ASSERT_EQ(record.bytes[i], 0) << "byte " << i;
    EXPECT_EQ(pause, 25u);
    EXPECT_FALSE(simulation);

    // The old content must be replaced, not appended to.
    std::string text = "old";
    ASSERT_TRUE(CSCOMMWorker::FormatConnectionString(record, pause, simulation, text));
    EXPECT_EQ(text, "1,2,1,0,0,0,0,0,0,0,0,0,0,0,,,0,0,0,0,0,,0,0,,0,,0,0,0,0,0,0,0,25,ONLINE");
}

// Shows how forgiving the parse is: 70000 in a 16-bit field becomes 70000 - 65536 = 4464, and a
// number ends at its first non-digit. ConnectionProblem refuses several of these texts, but the
// parse still fills the record from them.
TEST(ConnectionText, FieldsLandAtTheirOffsetsAndWidths) {
    struct Case {
        std::string text;
        size_t offset;
        int width;  // 2 signed, -2 unsigned 16-bit, 4 32-bit
        int64_t value;
    };
    const Case cases[] = {
        {WithField(1, "-2"), 0, 2, -2},
        {WithField(2, "70000"), 2, 2, 4464},  // 16 bits kept
        {WithField(3, "-5"), 4, 4, 0},        // flags: 1 when above 0
        {WithField(3, "  7x"), 4, 4, 1},
        {WithField(4, "4294967295"), 8, 4, 4294967295},
        {WithField(4, "99999999999"), 8, 4, 4294967295},  // saturates like strtoul
        {WithField(4, "x12"), 8, 4, 0},                   // no digits
        {WithField(9, "9"), 32, 4, 9},
        {WithField(14, "14"), 52, 4, 14},
        {WithField(26, "26"), 344, 4, 26},
        {WithField(28, "1"), 412, 4, 1},
        {WithField(29, "29"), 340, 4, 29},  // between the text of 25 and field 26
        {WithField(30, "30"), 416, 4, 30},
        {WithField(31, "31"), 420, 4, 1},
        {WithField(32, "70000"), 428, -2, 4464},
        {WithField(33, "65535"), 430, -2, 65535},
        {WithField(34, "34"), 432, 4, 34},
    };
    for (const Case& c : cases) {
        Record record;
        uint32_t pause = 0;
        bool simulation = false;
        CSCOMMWorker::ParseConnectionString(c.text, record, pause, simulation);
        // Sign matters for the 16-bit fields: 65535 in field 33 would read as -1 through int16_t.
        // The 32-bit fields are read unsigned, so 4294967295 compares as itself once widened to
        // int64_t.
        int64_t got = c.width == 2    ? int64_t{At<int16_t>(record, c.offset)}
                      : c.width == -2 ? int64_t{At<uint16_t>(record, c.offset)}
                                      : int64_t{At<uint32_t>(record, c.offset)};
        EXPECT_EQ(got, c.value) << c.text;
    }
}

TEST(ConnectionText, TextFieldsKeepSixtyFourCharacters) {
    const std::string seventy(70, 'a');
    const int textFields[] = {15, 16, 22, 25, 27};
    // Offsets of the fields in textFields, in the same order. Each text takes 64 bytes, so field
    // 15 at 56 ends exactly where field 16 starts, at 120.
    const size_t offsets[] = {56, 120, 204, 276, 348};
    for (size_t i = 0; i < 5; ++i) {
        Record record;
        uint32_t pause = 0;
        bool simulation = false;
        CSCOMMWorker::ParseConnectionString(WithField(textFields[i], seventy), record, pause,
                                            simulation);
        // The length is given explicitly because a full text has no terminating zero to stop at.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + offsets[i]), 64),
                  std::string(64, 'a'));
        // The text holds no terminating zero; the field after it stays untouched.
        EXPECT_EQ(record.bytes[offsets[i] + 64], 0) << textFields[i];
        std::string text;
        CSCOMMWorker::FormatConnectionString(record, pause, simulation, text);
        // The commas on both sides prove that formatting stops after 64 characters instead of
        // running on into the next field.
        EXPECT_NE(text.find("," + std::string(64, 'a') + ","), std::string::npos);
        EXPECT_EQ(text.find(std::string(65, 'a')), std::string::npos);
    }
}

TEST(ConnectionText, PauseAndSimulationSwitch) {
    struct Case {
        std::string text;
        uint32_t pause;
        bool simulation;
    };
    // 65561 is 65536 + 25, so its low 16 bits give 25. A written 0 stays 0, while a missing or
    // empty pause becomes 25. Only the whole word "offline", in either case, turns simulation on,
    // and fields after the 36th are ignored.
    const Case cases[] = {
        {"", 25, false},
        {"1,2,3", 25, false},
        {WithField(35, "65561"), 25, false},  // low 16 bits
        {WithField(35, "100"), 100, false},
        {WithField(35, "0"), 0, false},
        // An empty pause is the default the dialog shows (other numeric fields read 0).
        {WithField(35, ""), 25, false},
        {WithField(36, "offline"), 25, true},
        {WithField(36, "OFFLINE"), 25, true},
        {WithField(36, "OFF"), 25, false},
        {WithField(36, ""), 25, false},
        {WithField(36, "ONLINE"), 25, false},
        {WithField(36, "OFFLINE") + ",ignored,1", 25, true},
        {WithField(35, "40") + ",Offline", 40, true},
    };
    for (const Case& c : cases) {
        Record record;
        uint32_t pause = 0;
        // Starts as the opposite of the expected value, so the parse has to set the switch in
        // every case.
        bool simulation = !c.simulation;
        CSCOMMWorker::ParseConnectionString(c.text, record, pause, simulation);
        EXPECT_EQ(pause, c.pause) << c.text;
        EXPECT_EQ(simulation, c.simulation) << c.text;
        std::string text;
        CSCOMMWorker::FormatConnectionString(record, pause, simulation, text);
        // Pause and switch are the last two fields, so the end of the text shows both, and also
        // that extra input fields are not written back.
        EXPECT_TRUE(
            text.ends_with(std::to_string(c.pause) + (c.simulation ? ",OFFLINE" : ",ONLINE")))
            << text;
    }
}

// A text that does not read as the 36 fields is refused with the field that breaks; short
// texts leave the rest of the record 0.
TEST(ConnectionText, TextsThatDoNotParseAreRefused) {
    // An empty reason means the text is accepted. The check is stricter than the parse: a pause of
    // 0 or 65561 is refused here though the parse takes both. Field 4 accepts the signed and the
    // unsigned 32-bit range, so both -1 and 4294967295 pass.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", ""},
        {"1,2,3", ""},
        {WithField(36, "offline"), ""},
        {WithField(36, "ONLINE"), ""},
        {WithField(1, "-3"), ""},
        {WithField(36, "OFF"), "field 36 'OFF' is neither OFFLINE nor ONLINE"},
        {WithField(36, "OFFLINE") + ",ignored,1",
         "the text has 38 fields; a SAIA text has at most 36"},
        {WithField(2, "2x"), "field 2 '2x' is no whole number"},
        {WithField(35, "25ms"), "field 35 '25ms' is no whole number"},
        // A number the record's field cannot hold, where it would be cut to the field's width.
        {WithField(1, "-32768"), ""},
        {WithField(2, "70000"), "field 2 '70000' is outside -32768 to 32767"},
        {WithField(32, "65535"), ""},
        {WithField(32, "70000"), "field 32 '70000' is outside 0 to 65535"},
        {WithField(33, "-1"), "field 33 '-1' is outside 0 to 65535"},
        {WithField(4, "4294967295"), ""},
        {WithField(4, "-1"), ""},
        {WithField(4, "4294967296"), "field 4 '4294967296' is outside -2147483648 to 4294967295"},
        {WithField(35, "65561"), "field 35 '65561' is outside 1 to 65535"},
        {WithField(35, "0"), "field 35 '0' is outside 1 to 65535"},
        {WithField(35, "1"), ""},
        {WithField(3, "-5"), ""},
        {WithField(15, std::string(65, 'a')), "field 15 is longer than 64 characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSCOMMWorker::ConnectionProblem(c.text), c.reason) << c.text;
        CSCOMM* link = new CSCOMM;
        platform::Bstr text(c.text), device("Pcd");
        // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so Open must write the answer itself.
        platform::VARIANT_BOOL ok = 7;
        // A refused text is no failed call: Open returns S_OK either way and reports the refusal
        // through ok.
        EXPECT_EQ(link->Open(text.get(), device.get(), &ok), platform::S_OK);
        EXPECT_EQ(ok, c.reason.empty() ? platform::VARIANT_TRUE : platform::VARIANT_FALSE)
            << c.text;
        // The link keeps the same reason that the static check gives, and an empty one after an
        // accepted text.
        EXPECT_EQ(link->GetConnectionRefusal(), c.reason) << c.text;
        // The link is given back through its reference count, not with delete.
        link->Release();
    }
}

TEST(ConnectionText, AFormattedTextReadsBackToTheSameRecordAndText) {
    std::vector<std::string> fields;
    // Stops at 34 because the pause and the switch are returned beside the record, not in it.
    for (int n = 1; n <= 34; ++n) {
        bool isText = n == 15 || n == 16 || n == 22 || n == 25 || n == 27;
        // Flags are stored as 0 or 1, so only "1" survives the round trip; 1003 in field 3 would
        // come back as 1. The other numbers, 1001 to 1034, differ from each other and fit in 16
        // bits, so a swapped field shows up.
        bool isFlag = n == 3 || n == 11 || n == 12 || n == 13 || n == 20 || n == 23 || n == 24 ||
                      n == 28 || n == 31;
        fields.push_back(isText   ? "text" + std::to_string(n)
                         : isFlag ? "1"
                                  : std::to_string(1000 + n));
    }
    std::string text;
    for (const std::string& f : fields)
        text += f + ",";
    // Both values differ from the defaults, 25 and ONLINE, so a lost field cannot pass unnoticed.
    text += "250,OFFLINE";

    Record first;
    uint32_t pause = 0;
    bool simulation = false;
    CSCOMMWorker::ParseConnectionString(text, first, pause, simulation);
    std::string formatted;
    CSCOMMWorker::FormatConnectionString(first, pause, simulation, formatted);
    EXPECT_EQ(formatted, text);

    // Bytes that no field names stay zero.
    for (size_t offset : {28u, 31u, 424u, 427u, 436u, 511u})
        EXPECT_EQ(first.bytes[offset], 0) << offset;
}

}  // namespace
}  // namespace saia::test
