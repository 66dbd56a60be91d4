// The telegrams of both buses: built requests against hand-summed frames, the check word, and
// the receive parsers fed with whole, cut, doubled and spoiled telegrams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/tests/RyIo_fixture.h"

namespace ryio::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// LF, the characters, 0x1A, their plain sum in four hex digits, CR.
std::string AsciiFramed(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", sum & 0xFFFF);
    return "\n" + body + "\x1A" + hex + "\r";
}

std::string Hex(const Bytes& data) {
    std::string s;
    char h[3];
    for (auto b : data) {
        std::snprintf(h, sizeof h, "%02X", b);
        s += h;
    }
    return s;
}

// 0xFF 0xFF 0xFF are left out: the parser finds a telegram by its LF.
Bytes BFrame(std::uint8_t dst, std::uint8_t src, std::uint8_t fn, std::uint8_t addr,
             const Bytes& payload) {
    Bytes t{dst, src, fn, addr, static_cast<std::uint8_t>(payload.size())};
    t.insert(t.end(), payload.begin(), payload.end());
    std::uint16_t c = BBusChecksum(t.data());
    t.push_back(static_cast<std::uint8_t>(c >> 8));
    t.push_back(static_cast<std::uint8_t>(c));
    t.push_back('\r');
    t.insert(t.begin(), '\n');
    return t;
}

class TelegramTest : public RyIoTest {
protected:
    void SetUp() override {
        RyIoTest::SetUp();
        Load();
        Sync();
        std::lock_guard lock(Lib().lock);
        CreatePort(1);
        p_ = Lib().ports[1];
        p_->busType = 1;
        CreateComObject(1);
    }

    int ParseA(Bytes bytes) {
        std::lock_guard lock(Lib().lock);
        return ABusReceive(1, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    }
    int ParseB(Bytes bytes) {
        std::lock_guard lock(Lib().lock);
        return BBusReceive(1, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
    }
    TBusDevice* Station(int n, int busType = 1) {
        TBusDevice** table = GetDeviceTable(p_, busType);
        return table ? table[n] : nullptr;
    }
    // A request to station that awaits its answer.
    void Await(std::uint8_t station, std::uint8_t function, char kind = 'A') {
        std::lock_guard lock(Lib().lock);
        p_->destination = station;
        p_->functionCode = function;
        ABusBuildRequest(p_, station, 0, kind, function, 'R', 0);
        SetComFlag(1, kComWaiting);
        ClearComFlag(1, kComAnswered);
    }

    TComPort* p_ = nullptr;
};

TEST_F(TelegramTest, GoldenABusRequests) {
    std::lock_guard lock(Lib().lock);
    struct Case {
        std::size_t length;
        std::string expected;
    };
    std::memcpy(p_->aSend + 14, "0300000003", 10);
    const Case cases[] = {
        {ABusBuildRequest(p_, 5, 0, 'A', 13, 'R', 0),
         "\n:0500F100A0DR\x1A"
         "02DD\r"},
        {ABusBuildShort(p_, 0x96, 'R'),
         "\n!96R\x1A"
         "00E2\r"},
        {ABusBuildText(p_, 0x1E, "R"),
         "\n<A1ER\x1A"
         "0145\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.substr(1, 6));
        EXPECT_EQ(c.length, c.expected.size());
    }
    // Each build overwrote the buffer: build again and compare in turn.
    ABusBuildRequest(p_, 5, 0, 'A', 13, 'R', 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_->aSend), 20), cases[0].expected);
    ABusBuildShort(p_, 0x96, 'R');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_->aSend), 11), cases[1].expected);
    ABusBuildText(p_, 0x1E, "R");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_->aSend), 12), cases[2].expected);
    // Data characters placed before the build are summed with the rest: n + 20 bytes.
    std::memcpy(p_->aSend + 14, "3F00000003", 10);
    EXPECT_EQ(ABusBuildRequest(p_, 63, 0, 'A', 1, 'W', 10), 30u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_->aSend), 30),
              AsciiFramed(":3F00F100A01W3F00000003"));
}

TEST_F(TelegramTest, CheckWordAndBBusFrame) {
    const std::uint8_t header[] = {1, 2, 3, 4, 0, 9, 9, 9};
    EXPECT_EQ(BBusChecksum(header), 0x920A);  // L = 0: the five header bytes only
    const std::uint8_t ones[] = {0xFF, 0, 0, 0, 0};
    EXPECT_EQ(BBusChecksum(ones), 0xFFFF);
    // Only the low 6 bits of the length count: 0x40 is a length of 0.
    const std::uint8_t high[] = {1, 2, 3, 4, 0x40};
    const std::uint8_t low[] = {1, 2, 3, 4, 0x00};
    EXPECT_NE(BBusChecksum(high), BBusChecksum(low));  // the byte enters, its count does not
    std::lock_guard lock(Lib().lock);
    p_->busType = 2;
    p_->bSend[8] = 0;
    TBusDevice* d = GetDevice(1, StationTable(p_), 5, 2);
    BBusSend(nullptr, d, 1, 0xF8, 0);
    const Bytes expected{0xFF, 0xFF, 0xFF, 0x0A, 0x05, 0xF1, 0x01, 0xF8, 0x00, 0x12, 0xEF, 0x0D};
    EXPECT_EQ(Bytes(p_->bSend, p_->bSend + 12), expected);
}

TEST_F(TelegramTest, ABusDataImagesTwoInOneReadAndWrongSums) {
    Bytes image(165, 0);
    image[0] = 0x80;   // digital point 0
    image[1] = 0x01;   // point 15
    image[34] = 0x42;  // master clock seconds
    image[41] = 0x12;  // analog point 0, high byte first
    image[42] = 0x34;
    image[163] = 0xFF;  // analog point 61
    image[164] = 0xFE;
    std::string good3 = AsciiFramed("!03A" + Hex(image));
    std::string good4 = AsciiFramed("!04A" + Hex(image));
    std::string bad5 = AsciiFramed("!05A" + Hex(image));
    bad5[bad5.size() - 2] ^= 1;  // a spoiled sum digit
    Bytes all = B(good3 + bad5 + good4);
    EXPECT_EQ(ParseA(all), static_cast<int>(all.size()));
    std::lock_guard lock(Lib().lock);
    // The parser decodes the image into the answer data; its poll stores it once the answer is
    // taken (never from the parse itself, so an answer out of step stores nothing).
    EXPECT_TRUE(TestComFlag(1, kComAnswered));
    ASSERT_EQ(p_->answerDataLength, image.size());
    EXPECT_EQ(Station(3), nullptr);
    EXPECT_EQ(Station(5), nullptr);
    StoreDataImage(1, 4, p_->answerData, p_->answerDataLength, ReadClock());
    TBusDevice* d = Station(4);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->flags & kStationPresent);
    EXPECT_EQ(d->digital[0], kPointValid | kPointValue);
    EXPECT_EQ(d->digital[1], kPointValid);
    EXPECT_EQ(d->digital[15], kPointValid | kPointValue);
    EXPECT_EQ(d->analog[0].value, 0x1234);
    EXPECT_EQ(d->analog[61].value, -2);
    EXPECT_FALSE(d->analog[62].flags & kPointValid);
    EXPECT_EQ(p_->masterClock, 0x42);
}

TEST_F(TelegramTest, ABusCutTelegramStaysBuffered) {
    std::string t = AsciiFramed("!03A0102");
    // Up to the third sum digit: without all four the telegram waits.
    for (std::size_t cut : {std::size_t{3}, std::size_t{8}, t.size() - 2}) {
        SCOPED_TRACE(cut);
        std::string bytes = AsciiFramed("!04A00") + t.substr(0, cut);
        EXPECT_EQ(ParseA(B(bytes)), static_cast<int>(bytes.size() - cut));
    }
}

TEST_F(TelegramTest, StationListFromTheInterface) {
    Bytes list(63, 0);
    list[4] = 1;   // station 5
    list[62] = 1;  // station 63, the interface
    std::string answer = AsciiFramed("!96R" + Hex(list));
    EXPECT_EQ(ParseA(B(answer)), static_cast<int>(answer.size()));
    std::lock_guard lock(Lib().lock);
    EXPECT_TRUE(TestComFlag(1, kComAnswered));
    EXPECT_EQ(p_->interfaceStation, 63);
    EXPECT_EQ(p_->answerDataLength, 63);
    EXPECT_EQ(p_->answerData[4], 1);
    ASSERT_NE(Station(63), nullptr);
    EXPECT_EQ(Station(63)->timeout, 2);
}

TEST_F(TelegramTest, StationAnswerMatching) {
    // From station 5 to us (F1): function 1, kind 'A'.
    struct Case {
        const char* name;
        std::string body;
        bool answered;
    };
    const Case cases[] = {
        {"answer", ":F10005F1A01R0A0B", true},
        {"refusal", ":F10005F1A01F", false},
        {"other function", ":F10005F1A02R0A0B", false},
        {"other station", ":F10006F1A01R0A0B", false},
        {"other kind", ":F10005F1D01R0A0B", false},
        {"to another master", ":F20005F2A01R0A0B", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Await(5, 1);
        {
            std::lock_guard lock(Lib().lock);
            std::memset(p_->answerText, 0, kAnswerText);
            p_->answerDataLength = 0;
        }
        ParseA(B(AsciiFramed(c.body)));
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(TestComFlag(1, kComAnswered), c.answered);
        EXPECT_EQ(p_->answerText[0] != 0, c.answered);
        if (c.answered) {
            EXPECT_EQ(p_->answerDataLength, 2);
            EXPECT_EQ(p_->answerData[0], 0x0A);
            EXPECT_EQ(p_->answerData[1], 0x0B);
        }
        // The answering station is recorded in any case.
        std::uint32_t src = std::stoul(c.body.substr(5, 2), nullptr, 16);
        ASSERT_NE(Station(static_cast<int>(src)), nullptr);
        EXPECT_TRUE(Station(static_cast<int>(src))->flags & kStationPresent);
    }
    // The library's own echo is no station.
    Await(5, 1);
    ParseA(B(AsciiFramed(":0500F100A01R")));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(Station(0xF1), nullptr);
    EXPECT_FALSE(TestComFlag(1, kComAnswered));
}

// The sum adds the characters in any order, so an answer spoiled on the line can keep it: then
// its form decides. An answer is taken only with hex digits where numbers stand, an even count
// of data digits, a data image's clock seconds in decimal digits and the CR behind the sum. A
// character lost and the same one doubled within the data digits keeps every one of these (the
// digits between them shift): that answer is taken, a limit of the protocol. (The code before
// took every one of these answers whose sum held.)
TEST_F(TelegramTest, AnAnswerIsTakenOnlyInItsForm) {
    Bytes image(165, 0);
    image[34] = 0x42;
    std::string seconds = Hex(image);
    seconds[2 * 34 + 1] = 'A';  // 0x4A: no decimal seconds
    struct Case {
        const char* what;
        bool image;
        std::string telegram;
        bool taken;
    };
    const Case cases[] = {
        {"a point's answer", false, AsciiFramed(":F1000518A04R000A0B"), true},
        {"a non-digit among its data", false, AsciiFramed(":F1000518A04R00:A0B"), false},
        {"an odd count of data digits", false, AsciiFramed(":F1000518A04R000A0"), false},
        {"no CR behind its sum", false, AsciiFramed(":F1000518A04R000A0B").substr(0, 25) + "\n",
         false},
        {"the same digit lost and doubled within its data", false,
         AsciiFramed(":F1000518A04R00A00B"), true},
        {"a data image", true, AsciiFramed("!05A" + Hex(image)), true},
        {"a data image whose clock seconds are no decimal digits", true,
         AsciiFramed("!05A" + seconds), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.image) {
            std::lock_guard lock(Lib().lock);
            ABusBuildShort(p_, 5, 'A');
            p_->destination = 5;
            SetComFlag(1, kComWaiting);
            ClearComFlag(1, kComAnswered);
        } else {
            Await(5, 4);
            std::lock_guard lock(Lib().lock);
            ABusBuildRequest(p_, 5, 0x18, 'A', 4, 'R', 0);
        }
        {
            std::lock_guard lock(Lib().lock);
            Com(1)->parserIdle = 0;  // as the receive parser runs
        }
        ParseA(B(c.telegram));
        std::lock_guard lock(Lib().lock);
        Com(1)->parserIdle = 1;
        EXPECT_EQ(TestComFlag(1, kComAnswered), c.taken);
    }
}

TEST_F(TelegramTest, OverlongAnswersAreDropped) {
    Await(5, 1);
    std::string data(2 * 160, '1');  // 13 + 320 characters: beyond the answer text
    ParseA(B(AsciiFramed(":F10005F1A01R" + data)));
    std::lock_guard lock(Lib().lock);
    EXPECT_FALSE(TestComFlag(1, kComAnswered));
    EXPECT_NE(Station(5), nullptr);
}

TEST_F(TelegramTest, IdentificationGivesTypeAndMirror) {
    struct Case {
        std::string text;
        int type;
        bool mirrored;
        const char* typeText;
    };
    const Case cases[] = {
        {"  TELO-M V1.23 more", 3, true, "TELO-M  V1.23 "},
        {" TELO   V2.0", 2, false, "TELO    V2.0  "},
        {"RASK-V V3", 7, false, "RASK-V  V3    "},
        {"unknown", 0, false, "unknown       "},
    };
    int station = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 52 characters up to the type name; byte 3-4 carries two flag bits.
        std::string body = ":F100" + HexDigits(station, 2) + "F1A0DR";
        body += std::string(52 - body.size(), '0') + c.text;
        ParseA(B(AsciiFramed(body)));
        std::lock_guard lock(Lib().lock);
        TBusDevice* d = Station(station);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->stationType, c.type);
        EXPECT_EQ((d->flags & kStationMirrored) != 0, c.mirrored);
        EXPECT_TRUE(d->flags & kStationIdentified);
        EXPECT_EQ(FromShort(d->typeText), c.typeText);
        ++station;
    }
    // The low two bits of the byte at 3-4 become flag bits 8 and 9.
    std::string body = ":F103" + HexDigits(20, 2) + "F1A0DR";
    body += std::string(52 - body.size(), '0') + "TELO V1";
    ParseA(B(AsciiFramed(body)));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(Station(20)->flags & 0x300, 0x300);
    EXPECT_EQ(Station(20)->stationType, 2);
}

TEST_F(TelegramTest, MasterClockTelegram) {
    {
        std::lock_guard lock(Lib().lock);
        p_->masterClock = 0x30;
    }
    ParseA(B(AsciiFramed(":FF0007F1A02W1412141530450000")));
    std::lock_guard lock(Lib().lock);
    ASSERT_NE(Station(7), nullptr);
    EXPECT_TRUE(Station(7)->flags & kStationClock);
    EXPECT_EQ(p_->masterClock, 0);
    EXPECT_TRUE(HasMessage("1412141530450000 Masteruhr 07:", 3));
}

TEST_F(TelegramTest, BinaryImageAndTextAnswers) {
    // '#', N = 33, byte, station 9, byte, 33 data bytes, the sum high byte first
    Bytes hash = {'\n', '#', 33, 0, 9, 0, 0xA0};
    hash.resize(6 + 33, 0x01);
    std::uint16_t sum = 0;
    for (std::size_t i = 1; i < hash.size(); ++i)
        sum = static_cast<std::uint16_t>(sum + hash[i]);
    hash.push_back(static_cast<std::uint8_t>(sum >> 8));
    hash.push_back(static_cast<std::uint8_t>(sum));
    // A length reaching past the bytes waits for more.
    EXPECT_EQ(ParseA(Bytes(hash.begin(), hash.end() - 1)), 0);
    EXPECT_EQ(ParseA(hash), static_cast<int>(hash.size()));
    {
        std::lock_guard lock(Lib().lock);
        ASSERT_NE(Station(9), nullptr);
        EXPECT_EQ(Station(9)->digital[0], kPointValid | kPointValue);
        EXPECT_TRUE(Station(9)->flags & kStationDataSeen);
        EXPECT_EQ(Station(9)->digital[255], kPointValid | kPointValue);
        EXPECT_FALSE(Station(9)->analog[0].flags & kPointValid);  // 33 bytes hold no analog
    }
    // A text answer: its length into the first byte.
    std::string text = AsciiFramed("<A1Egatro");
    EXPECT_EQ(ParseA(B(text)), static_cast<int>(text.size()));
    std::lock_guard lock(Lib().lock);
    EXPECT_TRUE(TestComFlag(1, kComAnswered));
    EXPECT_EQ(p_->answerText[0], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p_->answerText) + 1, 8), "A1Egatro");
}

TEST_F(TelegramTest, BBusTwoInOneReadCutAndSpoiled) {
    {
        std::lock_guard lock(Lib().lock);
        p_->busType = 2;
    }
    Bytes payload(8, 0);
    std::memcpy(payload.data(), "TELO1234", 8);
    payload.push_back(0);
    payload.push_back(0x21);  // sub-bus address
    Bytes a = BFrame(0xF1, 12, 0, 0, payload);
    Bytes b = BFrame(0xF1, 13, 0, 0, payload);
    Bytes spoiled = BFrame(0xF1, 14, 0, 0, payload);
    spoiled[spoiled.size() - 2] ^= 1;
    Bytes cut(b.begin(), b.begin() + 6);  // LF and the header up to the length byte
    Bytes all = a + spoiled + b + cut;
    int used = ParseB(all);
    EXPECT_EQ(used, static_cast<int>(all.size() - cut.size()));
    // The rest of the cut telegram completes it.
    Bytes rest = BFrame(0xF1, 15, 0, 0, payload);
    Bytes joined = Bytes(rest.begin(), rest.begin() + 6) + Bytes(rest.begin() + 6, rest.end());
    EXPECT_EQ(ParseB(Bytes(rest.begin(), rest.begin() + 6)), 0);
    ParseB(joined);
    std::lock_guard lock(Lib().lock);
    for (int n : {12, 13, 15}) {
        SCOPED_TRACE(n);
        ASSERT_NE(Station(n, 2), nullptr);
        EXPECT_EQ(Station(n, 2)->stationType, 1);
        EXPECT_EQ(Station(n, 2)->info[0], 0x21);
        EXPECT_EQ(FromShort(Station(n, 2)->typeText), "TELO1234");
    }
    EXPECT_EQ(Station(14, 2), nullptr);
}

TEST_F(TelegramTest, BBusTypeTable) {
    EXPECT_EQ(BBusStationType("B0000000"), 1);
    EXPECT_EQ(BBusStationType("xTELOxxx"), 1);
    EXPECT_EQ(BBusStationType("FENN0001"), 2);
    EXPECT_EQ(BBusStationType("YUNA0001"), 3);
    EXPECT_EQ(BBusStationType("other"), 0);
}

TEST_F(TelegramTest, BBusAnswerOfTheStationNamedInTheMemoryRead) {
    {
        std::lock_guard lock(Lib().lock);
        p_->busType = 2;
    }
    struct Case {
        std::uint8_t function;
        std::uint8_t source;
        bool answered;
    };
    const Case cases[] = {
        {1, 9, true},      // the destination
        {1, 7, true},      // the station in the first payload byte
        {1, 8, false},     // neither
        {0x11, 7, false},  // a qualified function 1 takes only its destination
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.source));
        {
            std::lock_guard lock(Lib().lock);
            p_->bSend[4] = 9;
            p_->bSend[6] = c.function;
            p_->bSend[7] = 121;
            p_->bSend[9] = 7;
            ClearComFlag(1, kComAnswered);
        }
        ParseB(BFrame(0xF1, c.source, c.function, 121, {1, 2, 3, 4, 5, 6}));
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(TestComFlag(1, kComAnswered), c.answered);
        EXPECT_EQ(BBusAnswered(1), c.answered ? 1 : 0);
    }
}

TEST_F(TelegramTest, BBusDataTelegramBlock8FromStation130) {
    {
        std::lock_guard lock(Lib().lock);
        p_->busType = 2;
    }
    Bytes payload;
    for (int i = 0; i < 16; ++i) {
        payload.push_back(static_cast<std::uint8_t>(i + 1));  // low byte first
        payload.push_back(0);
    }
    {
        std::lock_guard lock(Lib().lock);
        TBusDevice* plain = GetDevice(1, StationTable(p_), 131, 2);
        plain->analogMirror = 0;
    }
    ParseB(BFrame(0xFF, 130, 0x03, 0x08, payload));
    ParseB(BFrame(0xFF, 131, 0x03, 0x08, payload));
    std::lock_guard lock(Lib().lock);
    for (int n : {130, 131}) {
        SCOPED_TRACE(n);
        TBusDevice* d = Station(n, 2);
        ASSERT_NE(d, nullptr);
        const bool copy = n == 131;  // only without analog mirror offset
        for (int p = 9; p <= 24; ++p) {
            EXPECT_EQ(d->analog[p + 390].value, p - 8);
            EXPECT_TRUE(d->analog[p + 390].flags & kPointValid);
            EXPECT_EQ((d->analog[p].flags & kPointValid) != 0, copy);
        }
        EXPECT_FALSE(d->analog[8 + 390].flags & kPointValid);
        EXPECT_FALSE(d->analog[25 + 390].flags & kPointValid);
        for (int p = 0; p < 509; ++p)
            EXPECT_FALSE(d->digital[p] & kPointValid) << p;
        EXPECT_EQ(d->info[1], 3 << 1);
        EXPECT_EQ(d->highestAnalog, 64);
    }
}

}  // namespace
}  // namespace ryio::test

namespace ryio::test {
namespace {

std::atomic<int> gHandled{0};
void CountHandler(std::uint8_t) {
    ++gHandled;
}

// A broadcast gathers answers until the silence after the last one has lasted its time.
TEST_F(TelegramTest, BroadcastsCollectUntilSilence) {
    struct Case {
        int bus;
        std::uint32_t silence;
    };
    for (const Case c : {Case{1, 300}, Case{2, 400}}) {
        SCOPED_TRACE(c.bus);
        gHandled = 0;
        {
            std::lock_guard lock(Lib().lock);
            p_->busType = static_cast<std::uint8_t>(c.bus);
            p_->destination = 255;
            p_->functionCode = c.bus == 1 ? 13 : 0;
            ABusBuildRequest(p_, 255, 0, 'A', 13, 'R', 0);
            p_->bSend[4] = 255;
            p_->bSend[6] = 0;
            Com(1)->handler = CountHandler;
            StartAnswerTimer(1, 900);
        }
        for (int station : {3, 4}) {
            if (c.bus == 1) {
                std::string body = ":F100" + HexDigits(station, 2) + "F1A0DR";
                ParseA(B(AsciiFramed(body)));
            } else {
                Bytes payload(10, '0');
                ParseB(BFrame(0xF1, static_cast<std::uint8_t>(station), 0, 0, payload));
            }
            Advance(c.silence - 1);
            EXPECT_EQ(gHandled, 0);
        }
        Advance(1);
        EXPECT_EQ(gHandled, 1);
        Advance(2000);
        EXPECT_EQ(gHandled, 1);
        std::lock_guard lock(Lib().lock);
        EXPECT_NE(Station(3, c.bus), nullptr);
        EXPECT_NE(Station(4, c.bus), nullptr);
    }
}

}  // namespace
}  // namespace ryio::test
