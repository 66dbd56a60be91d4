// The 3964R/RK512 library and worker against the simulated partner, run in process on the fake
// line: every pause of the line moves a driven tick on and hands the partner what was written,
// so silent partners and retries pass at once. The line settings are the fake line's records.

#include "drivers/siemens/Rk512.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/RK512_3964RDlgLogic.h"
#include "drivers/siemens/RK512_3964RWorker.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/SerialSleep.h"
#include "sim/rk512/Rk512Partner.h"
#include "testkit/DrivenSleep.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;
using platform::FakeLine;
using Bytes = std::vector<std::uint8_t>;

using siemens::test::OpenText;

namespace {

// The partner on the far end of the fake line behind COM1.
class PartnerOnLine : public platform::SerialSleeper {
public:
    PartnerOnLine() : tick(1000) {
        EXPECT_TRUE(testkit::MapSerialPort("COM1", "fake:rk512"));
        line = FakeLine::Create("rk512");
        for (int cpu = 0; cpu <= sim::Rk512Partner::kCpus; ++cpu)
            partner.Image(cpu).AddBlock(sim::S5Area::kDataBlock, 5, 256);
        platform::SetSerialSleeper(this);
    }
    ~PartnerOnLine() override { platform::SetSerialSleeper(nullptr); }
    void Sleep(std::uint32_t ms) override {
        Pump();
        tick.Advance(ms);
    }
    void Pump() {
        Bytes written = line->TakeWritten();
        Bytes out = partner.Feed(written.data(), written.size());
        if (!out.empty())
            line->Inject(out);
    }

    testkit::FakeTick tick;
    sim::Rk512Partner partner;
    std::shared_ptr<FakeLine> line;
};

using Rk512TestWorker = siemens::test::PausedWorker<CRK512_3964RWorker>;
using siemens::test::LogLines;

class RK512Test : public ::testing::Test {
protected:
    testkit::TempRoot root;
};

TEST_F(RK512Test, TextsOpenTheLineOrNameTheirFault) {
    struct Case {
        std::string text;
        int error;
        std::uint32_t baud;
        std::uint8_t cpu;
        std::uint32_t pause;
    } cases[] = {
        {"COM1:", 0, 19200, 0xFF, 25},
        {"COM1:,9600,2,40", 0, 9600, 0x2F, 40},
        {"com1:,38400,4", 0, 38400, 0x4F, 25},
        {"COM1: , 19200 , 0 , 100", 0, 19200, 0xFF, 100},
        // Texts the class refuses: a worker without settings shows that it has no usable text.
        {"", -9, 0, 0, 25},
        {"<none>", -9, 0, 0, 25},
        {"COM1:,4800", -9, 0, 0, 25},
        {"COM1:,19200,5", -9, 0, 0, 25},
        {"COM1:,19200,x", -9, 0, 0, 25},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        PartnerOnLine p;
        Rk512TestWorker w;
        EXPECT_EQ(OpenText(w, k.text, true), k.error == 0);
        EXPECT_EQ(w.GetLastError(), k.error);
        EXPECT_EQ(w.PauseMs(), k.pause);
        if (k.error != 0) {
            EXPECT_EQ(w.GetState(), CXWorker::kStateError);
            continue;
        }
        ASSERT_TRUE(OpenText(w, k.text, false));
        EXPECT_TRUE(w.IsConnected());
        // An open port is no answer: the device runs from its first transfer done.
        EXPECT_EQ(w.GetState(), CXWorker::kStateConnecting);
        w.UpdateState();
        EXPECT_EQ(w.GetState(), CXWorker::kStateConnecting);
        EXPECT_EQ(w.Context().cpu, k.cpu);
        EXPECT_EQ(w.Context().coordination, 0xFF);
        EXPECT_EQ(w.Context().replyTimeout, 90u);
        ASSERT_EQ(p.line->Settings().size(), 1u);
        platform::LineSettings line{k.baud, 8, platform::Parity::Even, platform::StopBits::One,
                                    platform::FlowControl::None};
        EXPECT_EQ(p.line->Settings()[0], line);
        const auto from = std::chrono::steady_clock::now();
        w.SleepBetweenJobs();
        EXPECT_TRUE(w.pauses.empty());
        ExpectIntervalOwed(w, from, k.pause);
        EXPECT_TRUE(w.Disconnect());
        EXPECT_FALSE(p.line->IsOpen());
    }
    // The library's own limits: a second open of a context, a close of a closed one, a port
    // beyond its table.
    PartnerOnLine p;
    T3964Context c;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 0));
    EXPECT_EQ(c.replyTimeout, 36u);
    EXPECT_FALSE(T3964Open(c, 0, 19200, 0));
    EXPECT_EQ(c.status, k3964AlreadyOpen);
    EXPECT_TRUE(T3964Close(c));
    EXPECT_FALSE(T3964Close(c));
    EXPECT_EQ(c.status, k3964NotOpen);
    T3964Context far;
    EXPECT_FALSE(T3964Open(far, 16, 9600, 0));
    EXPECT_EQ(far.status, k3964PortFailed);
    EXPECT_EQ(far.replyTimeout, 54u);
    EXPECT_FALSE(T3964Close(far));
    EXPECT_EQ(far.status, k3964ReleaseFailed);
}

TEST_F(RK512Test, TransfersGoAsTelegramsOf64Words) {
    PartnerOnLine p;
    Rk512TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:", true));
    ASSERT_TRUE(OpenText(w, "COM1:", false));
    Bytes image(400);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    ASSERT_TRUE(p.partner.Image().Write(sim::S5Area::kDataBlock, 5, 20, image.data(), 400));
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 10, 200));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(w.GetBlockBuffer()[i], image[2 * i] << 8 | image[2 * i + 1]) << i;
    const Bytes next = {0xFF, 0x00, 'E', 'D'};
    EXPECT_EQ(
        p.partner.TakeHeaders(),
        (std::vector<Bytes>{{0x00, 0x00, 'E', 'D', 5, 10, 0, 200, 0xFF, 0xFF}, next, next, next}));

    // Flag words 10 to 13 are asked for as flag bytes 20 to 27.
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kFlags, 0, 10, 4));
    EXPECT_EQ(p.partner.TakeHeaders(),
              (std::vector<Bytes>{{0x00, 0x00, 'E', 'M', 0, 20, 0, 8, 0xFF, 0xFF}}));

    // Every area both ways.
    for (int32_t area : {CSpsChannel::kFlags, CSpsChannel::kInputs, CSpsChannel::kOutputs,
                         CSpsChannel::kDataBlock, CSpsChannel::kCounters, CSpsChannel::kTimers}) {
        SCOPED_TRACE(area);
        w.GetBlockBuffer()[0] = 0x1234;
        w.GetBlockBuffer()[1] = static_cast<std::uint16_t>(0xAB00 | area);
        ASSERT_TRUE(w.WriteBlock(area, 5, 3, 2));
        w.GetBlockBuffer()[0] = w.GetBlockBuffer()[1] = 0;
        ASSERT_TRUE(w.ReadBlock(area, 5, 3, 2));
        EXPECT_EQ(w.GetBlockBuffer()[0], 0x1234);
        EXPECT_EQ(w.GetBlockBuffer()[1], 0xAB00 | area);
    }
    Bytes flags;
    ASSERT_TRUE(p.partner.Image().Read(sim::S5Area::kFlags, 0, 6, 4, flags));
    EXPECT_EQ(flags, (Bytes{0x12, 0x34, 0xAB, 0x00}));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kLeftByte, 5, 0, 1));
    w.Disconnect();
}

TEST_F(RK512Test, ASendTelegramByteForByte) {
    PartnerOnLine p;
    T3964Context c;
    c.cpu = 0x1F;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
    c.cpu = 0x1F;
    const std::uint16_t words[2] = {0x1010, 0x0310};
    ASSERT_TRUE(T3964SendDB(c, 5, 2, 2, words));
    p.Pump();
    Bytes body = {0x00, 0x00, 'A',  'D',  0x05, 0x02, 0x00, 0x02, 0xFF, 0x1F,
                  0x10, 0x10, 0x10, 0x10, 0x03, 0x10, 0x10, 0x10, 0x03};
    std::uint8_t check = 0;
    for (auto b : body)
        check ^= b;
    Bytes expected = {0x02};
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back(check);
    // The partner's reply: its STX answered, its end acknowledged.
    expected.push_back(0x10);
    expected.push_back(0x10);
    EXPECT_EQ(p.partner.TakeReceived(), expected);
    // The words land in CPU 1's memory only.
    Bytes data;
    ASSERT_TRUE(p.partner.Image(1).Read(sim::S5Area::kDataBlock, 5, 4, 4, data));
    EXPECT_EQ(data, (Bytes{0x10, 0x10, 0x03, 0x10}));
    ASSERT_TRUE(p.partner.Image().Read(sim::S5Area::kDataBlock, 5, 4, 4, data));
    EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));

    // Start 256 of a data block, counters or timers: refused before a byte is sent.
    std::uint16_t buffer[1];
    EXPECT_FALSE(T3964FetchDB(c, 5, 256, 1, buffer));
    EXPECT_EQ(c.status, k3964StartTooHigh);
    EXPECT_FALSE(T3964SendTimers(c, 300, 1, buffer));
    EXPECT_EQ(c.status, k3964StartTooHigh);
    EXPECT_TRUE(p.line->TakeWritten().empty());
    EXPECT_TRUE(T3964Close(c));
}

// A fetch reply holds exactly the words asked for: one byte more or less (a NUL doubled on the
// line keeps the check byte right) is refused, never stored shifted; the next fetch reads right.
TEST_F(RK512Test, AFetchReplyOfAnotherLengthIsRefused) {
    struct Case {
        const char* what;
        void (sim::Rk512Partner::*fault)();
    } cases[] = {
        {"one byte more", &sim::Rk512Partner::LongReply},
        {"one byte less", &sim::Rk512Partner::ShortReply},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PartnerOnLine p;
        const Bytes image = {0x13, 0x57, 0x24, 0x68};
        ASSERT_TRUE(p.partner.Image().Write(sim::S5Area::kDataBlock, 5, 0, image.data(), 4));
        T3964Context c;
        ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
        std::uint16_t words[2] = {};
        (p.partner.*k.fault)();
        EXPECT_FALSE(T3964FetchDB(c, 5, 0, 2, words));
        EXPECT_EQ(c.status, k3964WrongByte);
        EXPECT_TRUE(T3964FetchDB(c, 5, 0, 2, words)) << c.status;
        EXPECT_EQ(words[0], 0x1357);
        EXPECT_EQ(words[1], 0x2468);
        T3964Close(c);
    }
}

// A partner that answers each telegram with the reply the test gives: a reply names no job, so
// its shape must fit the job in flight. A send answered with data (a fetch's late reply) and a
// reply that echoes another telegram's first byte are refused, and the next job reads right.
class ScriptedPartner : public platform::SerialSleeper {
public:
    ScriptedPartner() : tick(1000) {
        EXPECT_TRUE(testkit::MapSerialPort("COM1", "fake:rk512"));
        line = FakeLine::Create("rk512");
        platform::SetSerialSleeper(this);
    }
    ~ScriptedPartner() override { platform::SetSerialSleeper(nullptr); }
    void Sleep(std::uint32_t ms) override {
        for (std::uint8_t b : line->TakeWritten())
            Take(b);
        tick.Advance(ms);
    }
    void Take(std::uint8_t b) {
        constexpr std::uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10, NAK = 0x15;
        switch (mode) {
            case 0:  // idle
                if (b == STX && takes != 0) {
                    if (takes > 0)
                        --takes;
                    ++telegrams;
                    line->Inject(Bytes{DLE});
                    mode = 1;
                    dle = etx = false;
                }
                break;
            case 1:  // the telegram, up to its check byte
                if (etx && nak) {
                    line->Inject(Bytes{NAK});
                    mode = 0;
                } else if (etx && !replies) {
                    line->Inject(Bytes{DLE});
                    mode = 0;
                } else if (etx) {
                    line->Inject(Bytes{DLE, STX});
                    mode = 2;
                } else if (dle) {
                    etx = b == ETX;
                    dle = false;
                } else {
                    dle = b == DLE;
                }
                break;
            case 2: {  // the reply's STX was answered
                Bytes frame;
                std::uint8_t check = DLE ^ ETX;
                for (std::uint8_t r : telegrams > 1 && !laterReply.empty() ? laterReply : reply) {
                    frame.push_back(r);
                    check ^= r;
                }
                frame.insert(frame.end(), {DLE, ETX, check});
                line->Inject(frame);
                mode = 3;
                break;
            }
            default:  // the reply's end acknowledged
                mode = 0;
                break;
        }
    }

    testkit::FakeTick tick;
    std::shared_ptr<FakeLine> line;
    Bytes reply;
    // The reply to the telegrams after the first (empty: `reply`).
    Bytes laterReply;
    // A telegram is NAKed; or taken and never answered.
    bool nak = false, replies = true;
    // Telegrams whose STX it answers before it falls silent (-1: every one), and those it took.
    int takes = -1, telegrams = 0;
    int mode = 0;
    bool dle = false, etx = false;
};

TEST_F(RK512Test, AReplyIsTakenOnlyWhenItsShapeFitsTheJobInFlight) {
    struct Case {
        const char* what;
        bool send;
        Bytes reply;
    } cases[] = {
        {"a send answered with data", true, {0x00, 0x00, 0x00, 0x00, 0x11, 0x11}},
        {"a reply that echoes a continuation", false, {0xFF, 0x00, 0x00, 0x00, 0x11, 0x11}},
        {"a reply whose second byte is not 0", false, {0x00, 0x05, 0x00, 0x00, 0x11, 0x11}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedPartner p;
        T3964Context c;
        ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
        std::uint16_t word = 0x2222;
        p.reply = k.reply;
        EXPECT_FALSE(k.send ? T3964SendDB(c, 5, 0, 1, &word) : T3964FetchDB(c, 5, 0, 1, &word));
        EXPECT_EQ(c.status, k3964WrongByte);
        p.reply = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34};
        EXPECT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
        EXPECT_EQ(word, 0x1234);
        T3964Close(c);
    }
}

// A send the partner took on the line (its DLE behind the telegram) and never answered as its
// own may have been carried out: the item's write fails as one whose fate is unknown, named in
// the log. A telegram the partner NAKs is repeated by the line procedure and never taken, and
// the partner's refusal is an answer: both keep their own errors.
TEST_F(RK512Test, ASendThePartnerTookButNeverAnsweredIsOfUnknownFate) {
    struct Case {
        const char* what;
        bool nak, replies;
        Bytes reply;
        std::int32_t error;
    } cases[] = {
        {"taken and never answered", false, false, {}, -65},
        {"answered with data, a fetch's reply",
         false,
         true,
         {0x00, 0x00, 0x00, 0x00, 0x11, 0x11},
         -65},
        {"refused with its error byte", false, true, {0x00, 0x00, 0x00, 0x05}, -13},
        {"NAKed each time", true, true, {}, -58},
    };
    int unknown = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedPartner p;
        p.nak = k.nak;
        p.replies = k.replies;
        p.reply = k.reply;
        Rk512TestWorker w;
        ASSERT_TRUE(OpenText(w, "COM1:", true));
        ASSERT_TRUE(OpenText(w, "COM1:", false));
        EXPECT_EQ(
            siemens::test::WriteWordItem(w, driverkit::SpsFamily::kRk512, "DB5.DW0,RW", 0x2222),
            k.error);
        unknown += k.error == -65;
        EXPECT_EQ(LogLines("the write of 1 word at DB5.DW0 went out and got no answer; whether "
                           "the PLC carried it out is unknown"),
                  unknown);
        w.Disconnect();
    }
}

// A send longer than one telegram (64 words) goes on in continuation telegrams. When one of
// them fails after the first landed, refused or never taken on the line, the partner holds part
// of the send: the item fails as of unknown fate, named in the log. A first telegram refused
// keeps its error.
TEST_F(RK512Test, ASendCutShortAfterItsFirstTelegramLandedIsOfUnknownFate) {
    struct Case {
        const char* what;
        Bytes reply, laterReply;
        int takes;
        std::int32_t error;
    } cases[] = {
        {"the continuation never taken", {0x00, 0x00, 0x00, 0x00}, {}, 1, -66},
        {"the continuation refused", {0x00, 0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00, 0x05}, -1, -66},
        {"the first telegram refused", {0x00, 0x00, 0x00, 0x05}, {}, -1, -13},
    };
    int unknown = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedPartner p;
        p.reply = k.reply;
        p.laterReply = k.laterReply;
        p.takes = k.takes;
        Rk512TestWorker w;
        ASSERT_TRUE(OpenText(w, "COM1:", true));
        ASSERT_TRUE(OpenText(w, "COM1:", false));
        EXPECT_EQ(siemens::test::WriteWordsItem(w, driverkit::SpsFamily::kRk512, "DB5.DW0[100],RW",
                                                std::vector<std::uint16_t>(100, 0x2222)),
                  k.error);
        unknown += k.error == -66;
        EXPECT_EQ(LogLines("the write of 100 words at DB5.DW0 failed after part of it landed; what "
                           "the PLC holds of it is unknown"),
                  unknown);
        w.Disconnect();
    }
}

// A stray STX from the partner that no telegram follows is dropped within one character time:
// the line is not held waiting for a repeat, and the fetch behind it reads right.
TEST_F(RK512Test, AStrayStxIsDroppedWithinOneCharacterTime) {
    PartnerOnLine p;
    const Bytes image = {0x13, 0x57};
    ASSERT_TRUE(p.partner.Image().Write(sim::S5Area::kDataBlock, 5, 0, image.data(), 2));
    T3964Context c;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
    std::uint16_t word = 0;
    ASSERT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
    const std::uint32_t plain = p.tick.Peek();
    ASSERT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
    const std::uint32_t exchange = p.tick.Peek() - plain;
    p.line->Inject(Bytes{0x02});
    const std::uint32_t before = p.tick.Peek();
    word = 0;
    EXPECT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
    EXPECT_EQ(word, 0x1357);
    EXPECT_LE(p.tick.Peek() - before, exchange + 2 * 4 * kTickMs);
    T3964Close(c);
}

TEST_F(RK512Test, NoPartnerFailsTheSetUpTwiceAfter36Ticks) {
    PartnerOnLine p;
    p.partner.SetSilent(true);
    T3964Context c;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
    p.partner.TakeReceived();
    std::uint32_t before = p.tick.Peek();
    std::uint16_t words[2];
    EXPECT_FALSE(T3964FetchDB(c, 5, 0, 2, words));
    EXPECT_EQ(c.status, k3964NoDle);
    std::uint32_t spent = p.tick.Peek() - before;
    EXPECT_GE(spent, 2u * 36 * kTickMs);
    EXPECT_LT(spent, 2u * 37 * kTickMs);
    p.Pump();
    EXPECT_EQ(p.partner.TakeReceived(), (Bytes{0x02, 0x15, 0x02, 0x15}));
    T3964Close(c);
}

TEST_F(RK512Test, PartnerRequestsAreServedFirstAndRefused) {
    PartnerOnLine p;
    T3964Context c;
    ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
    std::uint16_t words[2];
    // Both sides start at once: the partner's request goes first.
    p.partner.Collide();
    EXPECT_TRUE(T3964FetchDB(c, 5, 0, 2, words));
    EXPECT_EQ(c.status, k3964Ok);
    EXPECT_EQ(p.partner.TakeOwnReplies(), Bytes{kRk512Refused});
    // A request the partner starts between two transfers.
    p.line->Inject(p.partner.Request());
    EXPECT_TRUE(T3964FetchDB(c, 5, 0, 2, words));
    EXPECT_EQ(p.partner.TakeOwnReplies(), Bytes{kRk512Refused});
    // The data the partner asked for never left.
    EXPECT_EQ(p.partner.TakeHeaders().size(), 2u);
    T3964Close(c);
}

TEST_F(RK512Test, AnExchangeTheLibraryGaveUpDoesNotHoldThePartner) {
    // What the line lost between the two (a port purged or opened anew, a library that timed
    // out): the partner is left in the middle of an exchange. Once its character or
    // acknowledgement time has passed, the library's next try is answered again.
    auto telegram = [](const Bytes& body) {
        Bytes t = {0x02};
        std::uint8_t check = 0x10 ^ 0x03;
        for (auto b : body)
            check ^= b;
        t.insert(t.end(), body.begin(), body.end());
        t.insert(t.end(), {0x10, 0x03, check});
        return t;
    };
    const Bytes fetch = telegram({0x00, 0x00, 'E', 'D', 5, 0, 0, 1, 0xFF, 0xFF});
    struct Case {
        const char* what;
        Bytes lost;  // the library's side of the lost exchange, the partner's answers dropped
    } cases[] = {
        {"a telegram cut off in its header", Bytes(fetch.begin(), fetch.begin() + 5)},
        {"a send telegram cut off in its data",
         {0x02, 0x00, 0x00, 'A', 'D', 5, 0, 0, 2, 0xFF, 0xFF, 0x12, 0x34, 0x10, 0x10}},
        {"a telegram cut off before its check byte", Bytes(fetch.begin(), fetch.end() - 1)},
        {"a reply whose STX was never answered", fetch},
        {"a reply whose end was never acknowledged",
         [&] {
             Bytes b = fetch;
             b.push_back(0x10);
             return b;
         }()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PartnerOnLine p;
        const Bytes image = {0x12, 0x34};
        ASSERT_TRUE(p.partner.Image().Write(sim::S5Area::kDataBlock, 5, 0, image.data(), 2));
        T3964Context c;
        ASSERT_TRUE(T3964Open(c, 0, 19200, 90));
        p.partner.Feed(k.lost.data(), k.lost.size());
        std::uint16_t word = 0;
        EXPECT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
        EXPECT_EQ(word, 0x1234);
        EXPECT_TRUE(T3964FetchDB(c, 5, 0, 1, &word)) << c.status;
        T3964Close(c);
    }
}

// The library's status to the worker's code and state, each status made by the partner.
TEST_F(RK512Test, UpdateStateTable) {
    struct Case {
        const char* name;
        void (*fault)(sim::Rk512Partner&);
        int32_t start;
        int code;
        bool errorState;
        std::vector<uint32_t> pauses;  // the interval of 25 ms is owed, not paused
    } cases[] = {
        {"good", [](sim::Rk512Partner&) {}, 0, 0, false, {}},
        {"NAK once", [](sim::Rk512Partner& p) { p.Nak(); }, 0, 0, false, {}},
        {"error byte", [](sim::Rk512Partner& p) { p.ReplyError(5); }, 0, -13, false, {}},
        {"no block", [](sim::Rk512Partner&) {}, 250, -13, false, {}},
        {"wrong check byte", [](sim::Rk512Partner& p) { p.WrongCheck(); }, 0, -45, true, {}},
        {"silent", [](sim::Rk512Partner& p) { p.SetSilent(true); }, 0, -1, true, {1000}},
        {"start 256", [](sim::Rk512Partner&) {}, 256, -19, false, {}},
        // A reply shorter than its chunk: the bytes missing are not taken from the buffer.
        {"short reply", [](sim::Rk512Partner& p) { p.ShortReply(); }, 0, -3, false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PartnerOnLine p;
        Rk512TestWorker w;
        ASSERT_TRUE(OpenText(w, "COM1:", true));
        ASSERT_TRUE(OpenText(w, "COM1:", false));
        k.fault(p.partner);
        EXPECT_EQ(w.ReadBlock(CSpsChannel::kDataBlock, 5, k.start, 10), k.code == 0);
        w.SetState(CXWorker::kStateRunning);
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), k.code);
        EXPECT_EQ(w.GetState(), k.errorState ? CXWorker::kStateError : CXWorker::kStateRunning);
        const auto from = std::chrono::steady_clock::now();
        w.SleepBetweenJobs();
        EXPECT_EQ(w.pauses, k.pauses);
        ExpectIntervalOwed(w, from, 25);
        w.Disconnect();
    }
}

TEST_F(RK512Test, AnOfflineTextSwitchedOnlineTalksToThePartner) {
    PartnerOnLine p;
    ASSERT_TRUE(
        p.partner.Image().Write(sim::S5Area::kDataBlock, 5, 0, Bytes{0x12, 0x34}.data(), 2));
    Rk512TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:,19200,0,25,OFFLINE", true));
    EXPECT_FALSE(w.IsOnline());
    // The mode item switched online: the cycle's connect keeps the client's choice.
    w.SetOnline(true);
    ASSERT_TRUE(OpenText(w, "COM1:,19200,0,25,OFFLINE", false));
    EXPECT_TRUE(w.IsOnline());
    EXPECT_TRUE(w.IsConnected());
    EXPECT_TRUE(p.line->IsOpen());
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    EXPECT_EQ(w.GetBlockBuffer()[0], 0x1234);
    w.Disconnect();
    EXPECT_FALSE(p.line->IsOpen());
}

TEST_F(RK512Test, AMissingPortIsOpenedByTheRetry) {
    Rk512TestWorker w;
    siemens::test::ExpectTheRetryOpensAMissingPort(w, "COM1:", "rk512-later");
}

TEST_F(RK512Test, TheClassesAddressLimits) {
    CRK512_3964R link;
    struct Case {
        const char* address;
        bool ok;
    } cases[] = {{"DB10.DW255", true}, {"DB10.DBW300", false}, {"DB10.DW256", false},
                 {"DB10.DL5", true},   {"DB10.DR5", true},     {"DB10.DBB5", false},
                 {"DB255.DW0", true},  {"DB256.DW0", false},   {"MW254", true}};
    for (const auto& k : cases) {
        CSpsChannel channel;
        EXPECT_EQ(channel.ParseAddress(link, k.address), k.ok) << k.address;
    }
}

TEST(RK512Dlg, StartsFromTheTextAndWritesIt) {
    struct Case {
        std::string text;
        std::string port;
        int baud, cpu;
        std::string interval;
        bool offline;
        bool checks;
        std::string ok;
    } cases[] = {
        // A device on its PLC needs a port: OK refuses it as the server would.
        {"", "<none>", 1, 0, "25", false, true, ""},
        {"<none>,19200,0,25,OFFLINE", "<none>", 1, 0, "25", true, true,
         "<none>,19200,0,25,OFFLINE"},
        {"COM2:", "COM2:", 1, 0, "25", false, true, "COM2:,19200"},
        {"COM1:,9600", "COM1:", 0, 0, "25", false, true, "COM1:,9600"},
        {"COM1:,4800,3", "COM1:", 1, 3, "25", false, true, "COM1:,19200,3"},
        {"COM1:,38400,0,40", "COM1:", 2, 0, "40", false, true, "COM1:,38400,0,40"},
        {"COM3:,19200,9,25,offline", "COM3:", 1, 0, "25", true, true, "COM3:,19200,0,25,OFFLINE"},
        {"COM1:,19200,0,2000", "COM1:", 1, 0, "2000", false, false, ""},
        {"COM1:,19200,0,0", "COM1:", 1, 0, "0", false, false, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        CRK512_3964RDlgLogic logic(k.text);
        const auto& v = logic.Values();
        EXPECT_EQ(v.port, k.port);
        EXPECT_EQ(v.baud, k.baud);
        EXPECT_EQ(v.cpu, k.cpu);
        EXPECT_EQ(v.interval, k.interval);
        EXPECT_EQ(v.offline, k.offline);
        RK512_3964RDlgProblem problem;
        EXPECT_EQ(logic.Check(problem), k.checks);
        std::string text = "unchanged";
        EXPECT_EQ(logic.Ok(text, problem), !k.ok.empty());
        if (!k.ok.empty()) {
            EXPECT_EQ(text, k.ok);
        } else {
            EXPECT_EQ(problem.control,
                      k.checks ? RK512_3964RDlgControl::kPort : RK512_3964RDlgControl::kInterval);
            EXPECT_EQ(text, "unchanged");
        }
    }
    EXPECT_EQ(CRK512_3964RDlgLogic::Caption(), "Settings -  Siemens 3964R protocl");
    EXPECT_EQ(CRK512_3964RDlgLogic::BaudChoices(),
              (std::vector<std::string>{"9.600 Baud", "19.200 Baud", "38.400 Baud"}));
    EXPECT_EQ(CRK512_3964RDlgLogic::CpuChoices(),
              (std::vector<std::string>{"<none>", "1", "2", "3", "4"}));
    CRK512_3964RDlgLogic logic("COM1:");
    EXPECT_EQ(logic.PortChoices().size(), 17u);
    EXPECT_EQ(logic.PortChoices()[16], "COM16:");
}

}  // namespace
