// The poll engine on a fake line with the driven tick: which telegram a port sends for the
// requests and writes marked on its stations, and when its timer stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"
#include "testkit/PtyPair.h"
#include "testkit/WaitFor.h"

namespace ryio::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::WaitFor;

std::string Framed(const std::string& body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", sum & 0xFFFF);
    return "\n" + body + "\x1A" + hex + "\r";
}

Bytes BFrame(Bytes t) {
    std::uint16_t c = BBusChecksum(t.data());
    t.push_back(static_cast<std::uint8_t>(c >> 8));
    t.push_back(static_cast<std::uint8_t>(c));
    t.push_back('\r');
    return t;
}

class PollTest : public RyIoTest {
protected:
    // On the fake line, or on a pseudo-terminal pair whose far end the test answers.
    void Open(int busType, bool pty = false) {
        if (pty) {
            pty_ = std::make_unique<testkit::PtyPair>();
            ASSERT_TRUE(pty_->ok()) << pty_->Error();
            SetCom(1, pty_->DevicePath());
        } else {
            line_ = platform::FakeLine::Create("poll");
            SetCom(1, "fake:poll");
        }
        Load();
        TBusInitRec rec{1, static_cast<std::int16_t>(busType)};
        ASSERT_EQ(InitBus(&rec), 1);
        Sync();
        AnswerScan();
        // The stations of the list count as identified: the tests mark their own requests.
        {
            std::lock_guard lock(Lib().lock);
            ClearRequestMarks(1);
            Lib().ports[1]->initPending = 0;
        }
        // The tick the scan's station list asked for (its answers were taken after their
        // quiet) finds nothing to do before a test begins.
        Advance(50);
        Taken();
    }
    // The A-bus start: station list, identification and name of the interface station.
    void AnswerScan() {
        Expect(Framed("!96R"), Sent());
        Bytes list(63, 0);
        list[4] = 1;
        list[62] = 1;
        std::string hex;
        for (auto b : list)
            hex += b ? "01" : "00";
        Answer(Framed("!96R" + hex), Framed(":3F00F100A0DR"));
        std::string ident = ":F1003F00A0DR";
        ident += std::string(52 - ident.size(), '0') + "GATRO  V1.0";
        ident += std::string(70 - ident.size(), ' ') + "AB Z";
        Answer(Framed(ident), Framed("<A1ER"));
        Put(Framed("<A1ERKessel\x01 1"));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            return Lib().ports[1]->interfacePresent != 0;
        }));
    }
    void Expect(const std::string& text, const Bytes& sent) {
        EXPECT_EQ(std::string(sent.begin(), sent.end()), text);
    }
    // Injects an answer and waits for the request that follows it.
    void Answer(const std::string& answer, const std::string& next) {
        Put(answer);
        std::string sent;
        ASSERT_TRUE(WaitFor([&] {
            Bytes part = Taken();
            sent.append(part.begin(), part.end());
            return sent.size() >= next.size();
        })) << sent;
        EXPECT_EQ(sent, next);
    }
    TBusDevice* Heard(int number) {
        std::lock_guard lock(Lib().lock);
        TComPort* p = Lib().ports[1];
        TBusDevice* d = GetDevice(1, StationTable(p), number, p->busType);
        d->flags = static_cast<std::uint16_t>((d->flags & ~kStationNew) | kStationPresent);
        return d;
    }
    // An A-bus port whose station 5 (of type 3, its data seen) has analog point `point` asked
    // for: it is read alone, function 4.
    TBusDevice* OpenWithPointReads(int point) {
        Open(1);
        TBusDevice* d = Heard(5);
        {
            std::lock_guard lock(Lib().lock);
            d->stationType = 3;
            d->flags |= kStationDataSeen;
        }
        std::int32_t value = 0;
        RYReadAnalog(1, 5, point, &value);
        return d;
    }
    // What the port sent once the first telegram after opening has waited out the clock hold.
    Bytes Sent() {
        bool held = false;
        {
            std::lock_guard lock(Lib().lock);
            held = TestComFlag(1, kComClockHold);
        }
        if (held)
            Advance(kClockHoldMs);
        return Taken();
    }
    // The line's far end: what the port sent, and bytes to it.
    Bytes Taken() {
        return pty_ ? testkit::ReadFully(pty_->master(), 4096, std::chrono::milliseconds(20))
                    : line_->TakeWritten();
    }
    void Put(std::string_view bytes) {
        if (pty_)
            Deliver(*pty_, bytes);
        else
            Deliver(*line_, bytes);
    }
    void Put(const Bytes& bytes) {
        Put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    bool PollTimerRunning() {
        std::lock_guard lock(Lib().lock);
        return Lib().ports[1]->pollTimer != 0;
    }

    std::shared_ptr<platform::FakeLine> line_;
    std::unique_ptr<testkit::PtyPair> pty_;
};

TEST_F(PollTest, ABusDigitalWriteOfTwoPointsInOneTelegram) {
    Open(1);
    Heard(5);
    EXPECT_EQ(RYWriteDigital(1, 5, 10, 1), -1);
    EXPECT_EQ(RYWriteDigital(1, 5, 12, 0), -1);
    Advance(50);
    std::string expected = Framed(":0500F100D01W7B0100007D000000000000000000");
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), Sent());
    // Taken, the points are read back from the station: they hold its values from then on.
    TBusDevice* d = Lib().ports[1]->stations[5];
    Deliver(*line_, Framed(":F1000500D01W"));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(d->digital[10] & kPointValid, 0);
        EXPECT_EQ(d->digital[12] & kPointValid, 0);
    }
    Advance(20);
    const std::string image = Framed("!05A");
    EXPECT_EQ(line_->TakeWritten(), Bytes(image.begin(), image.end()));
    std::string bits(2 * 165, '0');
    bits.replace(2, 2, "20");  // point 10 on, 12 off
    Deliver(*line_, Framed("!05A" + bits));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return (d->digital[12] & kPointValid) != 0;
    }));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(d->digital[10], kPointValid | kPointValue | kPointToWrite);
    EXPECT_EQ(d->digital[12], kPointValid);
}

TEST_F(PollTest, ABusDigitalPoint255IsWritten) {
    Open(1);
    Heard(5);
    EXPECT_EQ(RYWriteDigital(1, 5, 255, 1), -1);
    Advance(50);
    std::string expected = Framed(":0500F100D01W7001000000000000000000000000");
    EXPECT_EQ(Bytes(expected.begin(), expected.end()), Sent());
}

TEST_F(PollTest, BBusMirroredAnalogReadOfSixteenPoints) {
    Open(2);
    Heard(9);
    std::int32_t value = 0;
    EXPECT_EQ(RYReadAnalog(1, 9, 5, &value), 0);
    Advance(3000);
    Bytes request{0xFF, 0xFF, 0xFF, 0x0A};
    Bytes t = BFrame(Bytes{9, 0xF1, 0x01, 133, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0,    0,    0,   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    request.insert(request.end(), t.begin(), t.end());
    EXPECT_EQ(Sent(), request);
    // The answer: points 5 to 20, low byte first.
    Bytes answer{0xF1, 9, 0x01, 133, 32};
    for (int i = 5; i <= 20; ++i) {
        answer.push_back(static_cast<std::uint8_t>(i));
        answer.push_back(1);
    }
    answer = BFrame(answer);
    answer.insert(answer.begin(), '\n');
    Deliver(*line_, answer);
    ASSERT_TRUE(WaitFor([&] { return RYReadAnalog(1, 9, 20, &value) == -1; }));
    EXPECT_EQ(value, 256 + 20);
    EXPECT_EQ(RYReadAnalog(1, 9, 5, &value), -1);
    EXPECT_EQ(value, 256 + 5);
}

TEST_F(PollTest, ABusDataImagePollThenTheTimerStops) {
    Open(1);
    TBusDevice* d = Heard(5);
    std::int32_t value = 0;
    EXPECT_EQ(RYReadAnalog(1, 5, 5, &value), 0);  // no data yet: the image is asked for
    Advance(3000);
    std::string request = Framed("!05A");
    EXPECT_EQ(Sent(), Bytes(request.begin(), request.end()));
    std::string image(2 * 165, '0');
    image.replace(2 * (41 + 2 * 5), 4, "1234");
    std::string answer = Framed("!05A" + image);
    Deliver(*line_, std::string_view(answer));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return !(d->flags & kStationPoll);
    }));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(d->analog[5].value, 0x1234);
        EXPECT_TRUE(d->analog[5].flags & kPointValid);
    }
    // Nothing is left: one more round a second later, then the timer stops.
    Advance(20);
    ASSERT_TRUE(PollTimerRunning());
    Advance(999);
    ASSERT_TRUE(PollTimerRunning());
    Advance(1);
    EXPECT_FALSE(PollTimerRunning());
    EXPECT_TRUE(line_->TakeWritten().empty());
}

// An A-bus point read whose answer comes out of step: followed by a second copy, by bytes that
// are no telegram, or after the answer to another point's read. That exchange fails (the point
// takes no value), the line is drained, the read goes again once it has been quiet, and its
// answer alone is taken.
TEST_F(PollTest, AnAnswerOutOfStepFailsItsExchangeAndTheReadGoesAgain) {
    const std::string read62 = Framed(":0500F118A04R");
    const std::string answer = Framed(":F1000518A04R000A0B");
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the answer twice", answer + answer},
        {"bytes behind the answer", answer + "XYZ"},
        {"another point's answer first", Framed(":F1000519A04R000C0D") + answer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TBusDevice* d = OpenWithPointReads(62);
        Advance(3000);
        EXPECT_EQ(Sent(), Bytes(read62.begin(), read62.end()));
        Deliver(*line_, std::string_view(k.bytes));
        const auto valid = [&] {
            std::lock_guard lock(Lib().lock);
            return (d->analog[62].flags & kPointValid) != 0;
        };
        EXPECT_FALSE(valid());
        EXPECT_TRUE(line_->TakeWritten().empty());
        Advance(kQuietMs);
        EXPECT_EQ(line_->TakeWritten(), Bytes(read62.begin(), read62.end()));
        Deliver(*line_, std::string_view(answer));
        ASSERT_TRUE(WaitFor(valid));
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(d->analog[62].value, 0x0B0A);
        TearDown();
        SetUp();
    }
}

// The interface station's archive mark, coming while a point read waits for its answer or
// right behind that answer: the read keeps its exchange and takes its answer; the archive's
// first request goes out only once the line is free (the supervision's tick).
TEST_F(PollTest, AnArchiveMarkDuringAnExchangeLeavesItItsAnswer) {
    const std::string read62 = Framed(":0500F118A04R");
    const std::string answer = Framed(":F1000518A04R000A0B");
    const std::string firstBlock = Framed("<A31R");
    std::string mark("\n>\x02\x00\xFF\xFF", 6);
    unsigned sum = 0;
    for (std::size_t i = 1; i < mark.size(); ++i)
        sum += static_cast<unsigned char>(mark[i]);
    mark += static_cast<char>(sum >> 8);
    mark += static_cast<char>(sum & 0xFF);
    mark += '\r';
    const struct Case {
        const char* what;
        bool behindTheAnswer;
    } cases[] = {{"while the read waits", false}, {"behind the answer", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A project on port 1 without points: only the mark starts a fetch.
        std::filesystem::create_directories(project_ + "/Work/anlage1");
        WriteFile(project_ + "/Work/anlage1/anlage1.apr", "[Projekt]\n");
        WriteFile(project_ + "/RY-IoDll.cfg", "[Projekt]=1/Anlage1/0\n");
        TBusDevice* d = OpenWithPointReads(62);
        Advance(3000);
        EXPECT_EQ(Sent(), Bytes(read62.begin(), read62.end()));
        std::string sent;
        const auto take = [&] {
            const Bytes part = line_->TakeWritten();
            sent.append(part.begin(), part.end());
        };
        if (k.behindTheAnswer) {
            Deliver(*line_, answer + mark);
        } else {
            Deliver(*line_, mark);
            take();
            EXPECT_EQ(sent.find("<A3"), std::string::npos) << "the read's exchange was cut off";
            Deliver(*line_, answer);
        }
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            return (d->analog[62].flags & kPointValid) != 0;
        }));
        {
            std::lock_guard lock(Lib().lock);
            EXPECT_EQ(d->analog[62].value, 0x0B0A);
        }
        for (int i = 0; i < 20 && sent.find(firstBlock) == std::string::npos; ++i) {
            Advance(1000);
            take();
        }
        EXPECT_NE(sent.find(firstBlock), std::string::npos) << sent;
        TearDown();
        SetUp();
    }
}

// A write marked while a read chain runs goes out after the current answer; the chain resumes
// after it.
TEST_F(PollTest, WriteBetweenTheAnswersOfAReadChain) {
    TBusDevice* d = OpenWithPointReads(62);
    std::int32_t value = 0;
    RYReadAnalog(1, 5, 63, &value);
    Advance(3000);
    std::string read62 = Framed(":0500F118A04R");
    EXPECT_EQ(Sent(), Bytes(read62.begin(), read62.end()));
    EXPECT_EQ(RYWriteAnalog(1, 5, 70, 0x0102), -1);
    Advance(50);
    EXPECT_TRUE(line_->TakeWritten().empty());  // the read is in flight
    std::string answer = Framed(":F1000518A04R000A0B");
    Deliver(*line_, std::string_view(answer));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return (d->analog[62].flags & kPointValid) != 0;
    }));
    Advance(20);
    std::string write = Framed(":0500F100A04W2001020000");
    EXPECT_EQ(line_->TakeWritten(), Bytes(write.begin(), write.end()));
    std::string done = Framed(":F1000500A04W");
    Deliver(*line_, std::string_view(done));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return (d->analog[70].flags & kPointSendMark) == 0;
    }));
    Advance(20);
    std::string read63 = Framed(":0500F119A04R");
    EXPECT_EQ(line_->TakeWritten(), Bytes(read63.begin(), read63.end()));
    // The chain goes on to the written point: it is read back from the station.
    Deliver(*line_, Framed(":F1000519A04R000C0D"));
    Advance(20);
    std::string read70 = Framed(":0500F120A04R");
    EXPECT_EQ(line_->TakeWritten(), Bytes(read70.begin(), read70.end()));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(d->analog[70].flags & kPointValid, 0);
    }
    Deliver(*line_, Framed(":F1000520A04R000201"));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return (d->analog[70].flags & kPointValid) != 0;
    }));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(d->analog[62].value, 0x0A + 256 * 0x0B);
    EXPECT_EQ(d->analog[70].value, 0x0102);
}

// A text job of a station: one function-1 read of kind 'B', its answer awaited.
void TextJobAnswered(std::uint8_t port) {
    ABusIoTest(port);
}
void TextJob(std::uint8_t port) {
    DllABusReadWrite(TextJobAnswered, Lib().ports[port]->currentStation, 0, 'B', 1, 'R', 0);
}

// Text jobs queued one after another (a block item read again and again) neither put the
// poll tick off nor keep a marked write from going out: after a text job the write goes next.
TEST_F(PollTest, WritesTakeTheirTurnBetweenTextJobs) {
    Open(1);
    TBusDevice* d = Heard(5);
    const std::string text = Framed(":0500F100B01R"), textDone = Framed(":F1000500B01R");
    const std::string write = Framed(":0500F100A04W2001020000"),
                      writeDone = Framed(":F1000500A04W");
    {
        std::lock_guard lock(Lib().lock);
        ASSERT_EQ(QueueTextJob(1, d, TextJob, 1), 1);
    }
    EXPECT_EQ(RYWriteAnalog(1, 5, 70, 0x0102), -1);
    // Queued 40 ms after the write, a text job leaves the tick where it was.
    Advance(40);
    {
        std::lock_guard lock(Lib().lock);
        ASSERT_EQ(QueueTextJob(1, d, TextJob, 1), 2);
    }
    Advance(10);
    EXPECT_EQ(Sent(), Bytes(text.begin(), text.end()));  // text jobs go first
    Deliver(*line_, std::string_view(textDone));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return !TestComFlag(1, kComWaiting);
    }));
    // The next tick comes by itself and sends the write before the second text job.
    Advance(20);
    EXPECT_EQ(line_->TakeWritten(), Bytes(write.begin(), write.end()));
    Deliver(*line_, std::string_view(writeDone));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return (d->analog[70].flags & kPointSendMark) == 0;
    }));
    // Then one poll (the station's, reading the written point back), then the next text job.
    Advance(20);
    const std::string image = Framed("!05A");
    EXPECT_EQ(line_->TakeWritten(), Bytes(image.begin(), image.end()));
    Deliver(*line_, Framed("!05A" + std::string(2 * 165, '0')));
    Advance(20);
    EXPECT_EQ(line_->TakeWritten(), Bytes(text.begin(), text.end()));
}

// A client that keeps writing while programs are read again and again (a new value and a new
// transfer asked for while each telegram is out) leaves the polls their turn: after a text job
// one station's writes go, then one station's poll, then the next text job. (The code before
// let the writes take every turn the text jobs left, and the poll never came.)
TEST_F(PollTest, APollHasItsTurnBetweenTextJobsThoughWritesKeepComing) {
    Open(1);
    TBusDevice* d = Heard(5);
    Heard(6);
    const std::string text = Framed(":0500F100B01R"), textDone = Framed(":F1000500B01R");
    const std::string writeDone = Framed(":F1000500A04W"), image = Framed("!06A");
    const auto write = [](int value) {
        return Framed(":0500F100A04W20" + HexDigits(static_cast<std::uint32_t>(value), 4) + "0000");
    };
    int value = 0x0100;
    const auto ask = [&] {
        {
            std::lock_guard lock(Lib().lock);
            ASSERT_GT(QueueTextJob(1, d, TextJob, 1), 0);
        }
        EXPECT_EQ(RYWriteAnalog(1, 5, 70, static_cast<std::int16_t>(++value)), -1);
    };
    // The answer to what went out; what goes out next.
    const auto answer = [&](const std::string& done) {
        ask();
        Deliver(*line_, std::string_view(done));
        Bytes sent;
        for (int ms = 0; ms < 1000 && sent.empty(); ms += 10) {
            Advance(10);
            sent = line_->TakeWritten();
        }
        return std::string(sent.begin(), sent.end());
    };
    std::int32_t read = 0;
    RYReadAnalog(1, 6, 5, &read);  // station 6 has not sent data: its image is asked for
    ask();
    Advance(50);
    EXPECT_EQ(Sent(), Bytes(text.begin(), text.end()));
    // Each write goes out with the value written last.
    std::string next = answer(textDone);
    EXPECT_EQ(next, write(value));
    EXPECT_EQ(answer(writeDone), image);
    EXPECT_EQ(answer(Framed("!06A" + std::string(2 * 165, '1'))), text);
    next = answer(textDone);
    EXPECT_EQ(next, write(value));
}

// A station that stopped answering has a program read again and again (a block item asked
// every 200 ms): each transfer's telegram goes out once, and the station beside it is polled
// between the transfers, so their time-outs never keep its points from being read.
TEST_F(PollTest, AnotherStationIsPolledBetweenTheTransfersOfASilentStation) {
    Open(1);
    TBusDevice* silent = Heard(5);
    Heard(6);
    {
        std::lock_guard lock(Lib().lock);
        PollUnanswered(silent);  // its last poll went unanswered
    }
    TStrRec program{};
    program.Port = 1;
    program.Ust = 5;
    program.Nr = 1;
    program.Kind = 1;
    program.Text[3] = '/';  // read it
    ASSERT_EQ(WriteStringAC(&program), -1);
    std::int32_t value = 0;
    RYReadAnalog(1, 6, 5, &value);  // station 6 has not sent data: its image is asked for
    // What goes out next, the clock driven on till something does.
    const auto next = [&] {
        Bytes sent;
        for (int ms = 0; ms < 5000 && sent.empty(); ms += 10) {
            Advance(10);
            sent = line_->TakeWritten();
        }
        return std::string(sent.begin(), sent.end());
    };
    const std::string text = Framed(":0500F100B01R"), image = Framed("!06A");
    EXPECT_EQ(next(), text);
    // Unanswered: not repeated; asked again meanwhile, the program waits for station 6's poll.
    ASSERT_TRUE(WaitFor([&] {
        Advance(10);
        return WriteStringAC(&program) == -1;
    }));
    EXPECT_EQ(next(), image);
    Deliver(*line_, Framed("!06A" + std::string(2 * 165, '1')));
    EXPECT_EQ(next(), text);
}

// A write its station does not take (the station fell silent) is kept, not dropped: after its
// tries it waits, holding up nothing, and goes out again once the station is heard; the point
// shows no value meanwhile.
TEST_F(PollTest, AnUnansweredWriteGoesOutAgainOnceItsStationIsHeard) {
    Open(1);
    TBusDevice* d = Heard(5);
    {
        std::lock_guard lock(Lib().lock);
        d->stationType = 3;  // its analog points above 61 are read alone
    }
    std::string image(2 * 165, '0');
    std::string point10(image);
    point10.replace(2, 2, "20");
    struct Case {
        const char* what;
        bool analog;
        std::string write, answer;
        // The read-back: requests and their answers.
        std::vector<std::pair<std::string, std::string>> readBack;
    } const cases[] = {
        {"analog",
         true,
         Framed(":0500F100A04W2001020000"),
         Framed(":F1000500A04W"),
         {{Framed(":0500F120A04R"), Framed(":F1000520A04R000201")},
          {Framed("!05A"), Framed("!05A" + image)}}},
        {"digital",
         false,
         Framed(":0500F100D01W7B01000000000000000000000000"),
         Framed(":F1000500D01W"),
         {{Framed("!05A"), Framed("!05A" + point10)}}},
    };
    const auto pointFlags = [&](bool analog) {
        std::lock_guard lock(Lib().lock);
        return analog ? d->analog[70].flags : d->digital[10];
    };
    bool first = true;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.analog)
            EXPECT_EQ(RYWriteAnalog(1, 5, 70, 0x0102), -1);
        else
            EXPECT_EQ(RYWriteDigital(1, 5, 10, 1), -1);
        Advance(50);
        Bytes sent = first ? Sent() : line_->TakeWritten();
        first = false;
        EXPECT_EQ(std::string(sent.begin(), sent.end()), k.write);
        // The first try and four more, each waiting 900 ms for its answer and the line's quiet.
        std::string tries;
        for (int i = 0; i < 10; ++i) {
            Advance(1000);
            Bytes part = line_->TakeWritten();
            tries.append(part.begin(), part.end());
        }
        EXPECT_EQ(tries, k.write + k.write + k.write + k.write);
        EXPECT_TRUE(pointFlags(k.analog) & kPointSendMark);
        EXPECT_FALSE(pointFlags(k.analog) & kPointValid);
        {
            std::lock_guard lock(Lib().lock);
            EXPECT_FALSE(d->flags & kStationWrite);
        }
        Advance(3000);
        EXPECT_TRUE(line_->TakeWritten().empty());

        // The station is heard on the bus (a telegram of it to another station; an answer to
        // a request none waits for would be out of step): the point keeps the value to write.
        Deliver(*line_, Framed(":0A000500A04R"));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            return (d->flags & kStationWrite) != 0;
        }));
        EXPECT_FALSE(pointFlags(k.analog) & kPointValid);
        Advance(50);
        sent = line_->TakeWritten();
        EXPECT_EQ(std::string(sent.begin(), sent.end()), k.write);
        Deliver(*line_, std::string_view(k.answer));
        // Taken: the point is read back from the station, and holds its value from then on.
        EXPECT_FALSE(pointFlags(k.analog) & kPointValid);
        for (const auto& [request, answer] : k.readBack) {
            Advance(20);
            sent = line_->TakeWritten();
            EXPECT_EQ(std::string(sent.begin(), sent.end()), request);
            Deliver(*line_, std::string_view(answer));
        }
        ASSERT_TRUE(WaitFor([&] { return (pointFlags(k.analog) & kPointValid) != 0; }));
        EXPECT_FALSE(pointFlags(k.analog) & kPointSendMark);
        std::lock_guard lock(Lib().lock);
        if (k.analog)
            EXPECT_EQ(d->analog[70].value, 0x0102);
        else
            EXPECT_TRUE(d->digital[10] & kPointValue);
    }
}

// A B-bus station whose data telegrams stopped times out (not present, its points failing), and a
// station that only answers when asked is heard again only when asked: a read of its point asks
// it, once per poll, and a write to it waits for it. Once it answers, its point reads good and
// the write goes out. (The code before asked a timed-out station nothing and refused its writes:
// the bus never came back.)
TEST_F(PollTest, ATimedOutStationIsAskedWhenReadAndComesBack) {
    Open(2);
    TBusDevice* d = Heard(9);
    {
        std::lock_guard lock(Lib().lock);
        d->flags |= kStationIdentified | kStationDataSeen;
        d->timeout = Lib().settings.stationTimeout;
    }
    for (int tick = 0; tick < 13; ++tick)
        Advance(10000);
    ASSERT_TRUE(HasMessage("TimeOut:B9", 3));
    Taken();
    std::int32_t value = 0;
    EXPECT_EQ(RYReadAnalog(1, 9, 70, &value), 0);
    EXPECT_EQ(RYWriteAnalog(1, 9, 71, 0x0304), -1);
    Advance(3000);
    const Bytes asked = Taken();
    // FF FF FF LF, then station 9, the master, a read of group "Intern" from point 70.
    ASSERT_GE(asked.size(), 9u);
    EXPECT_EQ(asked[4], 9);
    EXPECT_EQ(asked[6], 0x01);
    // Asked once: unanswered, it is not repeated.
    for (int i = 0; i < 3; ++i)
        Advance(1000);
    EXPECT_TRUE(Taken().empty());
    EXPECT_EQ(RYReadAnalog(1, 9, 70, &value), 0);
    Advance(3000);
    const Bytes again = Taken();
    ASSERT_EQ(again, asked);
    Bytes answer{0xF1, 9, again[6], again[7], again[8]};
    answer.resize(5 + again[8], 0);
    answer[5] = 0x34;
    answer[6] = 0x12;
    answer = BFrame(answer);
    answer.insert(answer.begin(), '\n');
    Deliver(*line_, answer);
    ASSERT_TRUE(WaitFor([&] { return RYReadAnalog(1, 9, 70, &value) == -1; }));
    EXPECT_EQ(value, 0x1234);
    // Heard again: the write goes out.
    Bytes write;
    ASSERT_TRUE(WaitFor([&] {
        Advance(20);
        const Bytes part = Taken();
        write.insert(write.end(), part.begin(), part.end());
        return write.size() >= 12;
    }));
    EXPECT_EQ(write[6], 0x41);
    EXPECT_EQ(write[9], 0x04);
    EXPECT_EQ(write[10], 0x03);
}

// A write its station answers shows as the point's value only once read back from the station:
// a write's answer names no value (on the A-bus no point either), so a late answer to the point's
// earlier write, or a repeated one, looks the same as this write's. Here each station answers the
// write but still holds its old value: the point reads the old value, never the written one,
// before and after the read-back. (The code before set the point to the written value at the
// answer, as freshly read.)
TEST_F(PollTest, AWrittenValueShowsOnlyOnceReadBackFromItsStation) {
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // The B-bus answer to a request sent (FF FF FF LF, destination, source, function, address,
    // length, payload), the payload's first bytes replaced.
    const auto bAnswer = [](const Bytes& sent, const Bytes& first) {
        Bytes t{sent[5], sent[4], sent[6], sent[7], sent[8]};
        t.insert(t.end(), sent.begin() + 9, sent.begin() + 9 + sent[8]);
        std::copy(first.begin(), first.end(), t.begin() + 5);
        t = BFrame(t);
        t.insert(t.begin(), '\n');
        return t;
    };
    std::string image(2 * 165, '0');
    image.replace(2, 2, "20");  // digital point 10 on
    struct Case {
        const char* what;
        int bus;
        bool analog;
        int point;
        int held, written;
        std::function<Bytes(const Bytes&sent)> writeAnswer, readBackAnswer;
    };
    const Case cases[] = {
        {"A-bus analog", 1, true, 70, 0x0102, 0x0304,
         [&](const Bytes&) { return text(Framed(":F1000500A04W")); },
         [&](const Bytes&) { return text(Framed(":F1000520A04R000201")); }},
        {"A-bus digital", 1, false, 10, 1, 0,
         [&](const Bytes&) { return text(Framed(":F1000500D01W")); },
         [&](const Bytes&) { return text(Framed("!05A" + image)); }},
        {"B-bus analog", 2, true, 70, 0x0102, 0x0304,
         [&](const Bytes& sent) { return bAnswer(sent, {}); },
         [&](const Bytes& sent) {
             return bAnswer(sent, {0x02, 0x01});
         }},
        {"B-bus digital", 2, false, 5, 1, 0, [&](const Bytes& sent) { return bAnswer(sent, {}); },
         [&](const Bytes& sent) {
             // One point, on.
             Bytes t = BFrame(Bytes{sent[5], sent[4], sent[6], sent[7], 2, 1, 0x80});
             t.insert(t.begin(), '\n');
             return t;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Open(k.bus);
        const int number = k.bus == 1 ? 5 : 9;
        TBusDevice* d = Heard(number);
        {
            std::lock_guard lock(Lib().lock);
            d->stationType = k.bus == 1 ? 3 : 1;
            d->flags |= kStationIdentified | kStationDataSeen;
            // The point holds what the station gave a moment ago.
            if (k.analog) {
                d->analog[k.point].value = static_cast<std::int16_t>(k.held);
                d->analog[k.point].flags = kPointValid;
                d->analogRead[k.point] = ReadClock();
            } else {
                d->digital[k.point] = kPointValid | (k.held ? kPointValue : 0);
                d->digitalRead[k.point] = ReadClock();
            }
        }
        // What a read of the point gives: -1 and the value when it is valid.
        const auto read = [&] {
            std::int32_t analog = -9;
            std::int16_t digital = -9;
            const std::int16_t valid =
                k.analog ? RYReadAnalog(1, number, static_cast<std::uint16_t>(k.point), &analog)
                         : RYReadDigital(1, number, static_cast<std::uint16_t>(k.point), &digital);
            return std::make_pair(valid, k.analog ? analog : (digital ? 1 : 0));
        };
        const auto held = std::make_pair(std::int16_t{-1}, k.held);
        ASSERT_EQ(read(), held);
        EXPECT_EQ(k.analog ? RYWriteAnalog(1, number, static_cast<std::uint16_t>(k.point),
                                           static_cast<std::int16_t>(k.written))
                           : RYWriteDigital(1, number, static_cast<std::uint16_t>(k.point),
                                            static_cast<std::int16_t>(k.written)),
                  -1);
        Advance(50);
        const Bytes write = Sent();
        ASSERT_FALSE(write.empty());
        Deliver(*line_, k.writeAnswer(write));
        EXPECT_EQ(read(), held);
        // The read-back goes out next; the station's answer still holds the old value.
        Bytes readBack;
        ASSERT_TRUE(WaitFor([&] {
            Advance(20);
            const Bytes part = line_->TakeWritten();
            readBack.insert(readBack.end(), part.begin(), part.end());
            return !readBack.empty() && readBack.back() == '\r';
        }));
        EXPECT_EQ(read(), held);
        Deliver(*line_, k.readBackAnswer(readBack));
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            const std::uint16_t f = k.analog ? d->analog[k.point].flags : d->digital[k.point];
            return !(f & kPointRequested);
        }));
        EXPECT_EQ(read(), held);
        TearDown();
        SetUp();
    }
}

// Another answer comes while a write waits: a late answer to a read of the same station and
// function (A-bus 'R' for 'W'; B-bus the read's function byte for the write's), or on the B-bus
// the write answer of another point. None acknowledges the write: the point shows no written
// value, the write goes out again, and its own answer lands it.
TEST_F(PollTest, OnlyTheWritesOwnAnswerAcknowledgesIt) {
    struct Case {
        const char* what;
        int bus;
        int station;
        // The answer that is not the write's, from the write telegram sent.
        std::function<Bytes(const Bytes& sent)> other;
        std::function<Bytes(const Bytes& sent)> own;
    };
    const auto bAnswer = [](const Bytes& sent, std::uint8_t function, std::uint8_t address) {
        // sent: FF FF FF LF, then destination, source, function, address, length, payload.
        Bytes t{sent[5], sent[4], function, address, sent[8]};
        t.insert(t.end(), sent.begin() + 9, sent.begin() + 9 + sent[8]);
        t = BFrame(t);
        t.insert(t.begin(), '\n');
        return t;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {"A-bus: a read answer", 1, 5,
         [&](const Bytes&) { return text(Framed(":F1000500A04R000A0B")); },
         [&](const Bytes&) { return text(Framed(":F1000500A04W")); }},
        {"B-bus: a read answer", 2, 9,
         [&](const Bytes& sent) {
             return bAnswer(sent, static_cast<std::uint8_t>(sent[6] & ~0x40), sent[7]);
         },
         [&](const Bytes& sent) { return bAnswer(sent, sent[6], sent[7]); }},
        {"B-bus: another point's write answer", 2, 9,
         [&](const Bytes& sent) {
             return bAnswer(sent, sent[6], static_cast<std::uint8_t>(sent[7] + 1));
         },
         [&](const Bytes& sent) { return bAnswer(sent, sent[6], sent[7]); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Open(k.bus);
        TBusDevice* d = Heard(k.station);
        const auto flags = [&] {
            std::lock_guard lock(Lib().lock);
            return d->analog[70].flags;
        };
        EXPECT_EQ(RYWriteAnalog(1, k.station, 70, 0x0102), -1);
        Advance(50);
        const Bytes sent = Sent();
        ASSERT_GT(sent.size(), 9u);
        // Bus traffic of another station right behind (not to the master: an answer to it would
        // be out of step too) shows when the answer has been handled.
        const Bytes heard = k.bus == 1 ? text(Framed(":0A000700A04R")) : [] {
            Bytes t = BFrame(Bytes{0xF1, 7, 0x03, 0, 0});
            t.insert(t.begin(), '\n');
            return t;
        }();
        Bytes both = k.other(sent);
        both.insert(both.end(), heard.begin(), heard.end());
        Deliver(*line_, both);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(Lib().lock);
            TComPort* p = Lib().ports[1];
            return GetDeviceTable(p, p->busType)[7] != nullptr;
        }));
        EXPECT_TRUE(flags() & kPointSendMark) << "taken for the write's answer";
        // The write goes again (at once, or after its time-out), and its own answer lands it.
        Advance(1000);
        const Bytes again = line_->TakeWritten();
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(Bytes(again.end() - static_cast<long>(sent.size()), again.end()), sent);
        Deliver(*line_, k.own(sent));
        // Taken: the point is read back from the station, holding no written value meanwhile.
        ASSERT_TRUE(WaitFor([&] { return (flags() & kPointSendMark) == 0; }));
        EXPECT_EQ(flags() & (kPointValid | kPointRequested), kPointRequested);
        TearDown();
        SetUp();
    }
}

// A sub-station behind an A-bus station answers through its parent, which hands on what its
// sub-bus brought last: late, the answer to the sub-station's previous write (another point, or
// the point now read), or to a read of the point now written. That answer neither ends the
// exchange waiting nor shows the line in step; the request goes again and its own answer is
// taken.
TEST_F(PollTest, ASubStationsRequestTakesOnlyItsOwnAnswerThroughItsParent) {
    struct Case {
        const char* what;
        bool analog;
        int first;         // the point written first
        int second;        // then written, or read
        bool read;         // the second exchange is a read
        bool lateOfFirst;  // the late answer: the first write's, else a read's of the second point
    };
    const Case cases[] = {
        {"analog writes, the previous write's answer", true, 70, 71, false, true},
        {"digital writes, the previous write's answer", false, 5, 6, false, true},
        {"analog writes, a read's answer", true, 70, 71, false, false},
        {"a read after a write of the point, the write's answer", true, 71, 71, true, true},
    };
    // The B-bus telegram a tunnel request carries (its hex pairs after ":0500F100A12W").
    const auto inner = [](const Bytes& sent) {
        const std::string s(sent.begin(), sent.end());
        Bytes t;
        for (std::size_t i = 14; i + 1 < s.size() && s[i] != '\x1A'; i += 2)
            t.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        return t;
    };
    // The parent's answer carrying the sub-station's answer to that telegram, with a function
    // byte of its own and, for a read, the value of its first point.
    const auto answer = [](Bytes t, std::uint8_t function, int value = -1) {
        std::swap(t[0], t[1]);
        t[2] = function;
        if (value >= 0 && t.size() >= 7)
            t[5] = static_cast<std::uint8_t>(value), t[6] = static_cast<std::uint8_t>(value >> 8);
        std::string hex;
        for (std::uint8_t b : t)
            hex += HexDigits(b, 2);
        return Framed(":F1000500A12W" + hex);
    };
    constexpr int kRead = 0x0555;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Open(1, true);
        TBusDevice* parent = Heard(5);
        TBusDevice* sub = nullptr;
        {
            std::lock_guard lock(Lib().lock);
            parent->stationType = 3;
            parent->info[0] = 7;  // its sub-bus address
            sub = AddSubStation(parent, 3);
            ASSERT_NE(sub, nullptr);
            sub->flags = kStationPresent | kStationIdentified | kStationDataSeen;
            if (k.read)  // its points 41 to 136 are read alone
                sub->analogMirror = sub->digitalMirror = 0;
        }
        // Its exchange took an answer: a read's point holds a value and is neither to be sent
        // nor asked for; a write's is no longer to be sent, and is asked for (read back).
        const auto done = [&](int point, bool read) {
            std::lock_guard lock(Lib().lock);
            const std::uint16_t f = k.analog ? sub->analog[point].flags : sub->digital[point];
            return read ? (f & kPointValid) && !(f & (kPointSendMark | kPointRequested))
                        : !(f & kPointSendMark) && (f & kPointRequested);
        };
        const auto value = [&](int point) {
            std::lock_guard lock(Lib().lock);
            return sub->analog[point].value;
        };
        const auto write = [&](int point) {
            EXPECT_EQ(k.analog ? RYWriteAnalog(1, 3005, static_cast<std::uint16_t>(point),
                                               static_cast<std::int16_t>(0x100 + point))
                               : RYWriteDigital(1, 3005, static_cast<std::uint16_t>(point), 1),
                      -1);
        };
        const auto inStepSince = [] {
            std::lock_guard lock(Lib().lock);
            return InStepSince(1);
        };
        // The next telegram the port sends.
        const auto next = [&] {
            Bytes out;
            EXPECT_TRUE(WaitFor([&] {
                Advance(20);
                const Bytes part = Taken();
                out.insert(out.end(), part.begin(), part.end());
                return !out.empty() && out.back() == '\r';
            }));
            return out;
        };
        write(k.first);
        if (!k.read)
            write(k.second);
        Advance(50);
        const Bytes first = inner(Sent());
        ASSERT_GE(first.size(), 5u);
        EXPECT_EQ(first[0], 3);
        Put(answer(first, first[2]));
        ASSERT_TRUE(WaitFor([&] { return done(k.first, false); }));
        if (k.read) {
            std::lock_guard lock(Lib().lock);
            sub->analog[k.second].flags |= kPointRequested;
            sub->flags |= kStationPoll;
            SchedulePoll(1, false);
        }
        const Bytes sent = next();
        const Bytes second = inner(sent);
        ASSERT_GE(second.size(), 5u);
        const std::uint64_t since = inStepSince();
        Put(k.lateOfFirst ? answer(first, first[2])
                          : answer(second, static_cast<std::uint8_t>(second[2] & ~0x40)));
        ASSERT_FALSE(done(k.second, k.read)) << "taken for its own answer";
        EXPECT_EQ(inStepSince(), since);
        EXPECT_EQ(next(), sent);  // the request goes again
        Put(answer(second, second[2], k.read ? kRead : -1));
        ASSERT_TRUE(WaitFor([&] { return done(k.second, k.read); }));
        if (k.read) {
            EXPECT_EQ(value(k.second), kRead);
        }
        EXPECT_GT(inStepSince(), since);
        TearDown();
        SetUp();
    }
}

// A value written while the write before it is on its way (its answer not yet in) is not
// acknowledged by that write's answer: the newer one goes out next and lands with its own answer.
// Neither shows as the point's value: it is read back from the station once the newer landed.
TEST_F(PollTest, TheAnswerToAnOlderWriteLeavesTheNewerOneToGo) {
    struct Case {
        const char* what;
        int bus;
        bool analog;
        int point;
        int older, newer;
        // Whether the write telegram sent carries the value.
        std::function<bool(const Bytes& sent, int value)> carries;
    };
    const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    const Case cases[] = {
        {"A-bus analog", 1, true, 70, 0x0102, 0x0304,
         [&](const Bytes& sent, int v) {
             return text(sent).find("20" + HexDigits(static_cast<std::uint16_t>(v), 4)) !=
                    std::string::npos;
         }},
        {"B-bus analog", 2, true, 70, 0x0102, 0x0304,
         [](const Bytes& sent, int v) {
             return sent.size() > 10 && sent[6] == 0x41 && sent[9] == (v & 0xFF) &&
                    sent[10] == (v >> 8);
         }},
        {"B-bus digital", 2, false, 5, 1, 0,
         [](const Bytes& sent, int v) {
             return sent.size() > 10 && sent[6] == 0xC1 && sent[10] == (v ? 0x80 : 0);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Open(k.bus);
        TBusDevice* d = Heard(9);
        const auto write = [&](int v) {
            return k.analog ? RYWriteAnalog(1, 9, static_cast<std::uint16_t>(k.point),
                                            static_cast<std::int16_t>(v))
                            : RYWriteDigital(1, 9, static_cast<std::uint16_t>(k.point),
                                             static_cast<std::int16_t>(v));
        };
        const auto answer = [&](const Bytes& sent) {
            if (k.bus == 1) {
                const std::string a = Framed(":F1000900A04W");
                return Bytes(a.begin(), a.end());
            }
            Bytes t{sent[5], sent[4], sent[6], sent[7], sent[8]};
            t.insert(t.end(), sent.begin() + 9, sent.begin() + 9 + sent[8]);
            t = BFrame(t);
            t.insert(t.begin(), '\n');
            return t;
        };
        // Under the lock: the point's value, whether it holds one and whether it waits to go.
        const auto state = [&] {
            std::lock_guard lock(Lib().lock);
            if (k.analog)
                return std::tuple<int, bool, bool>(
                    static_cast<std::uint16_t>(d->analog[k.point].value),
                    (d->analog[k.point].flags & kPointValid) != 0,
                    (d->analog[k.point].flags & kPointSendMark) != 0);
            const std::uint16_t w = d->digital[k.point];
            return std::tuple<int, bool, bool>((w & kPointValue) ? 1 : 0, (w & kPointValid) != 0,
                                               (w & kPointSendMark) != 0);
        };
        EXPECT_EQ(write(k.older), -1);
        Advance(50);
        const Bytes first = Sent();
        ASSERT_TRUE(k.carries(first, k.older)) << text(first);
        EXPECT_EQ(write(k.newer), -1);
        Deliver(*line_, answer(first));
        // The point holds no written value: it is read back once the newer one landed.
        EXPECT_EQ(state(), std::make_tuple(0, false, true));
        Bytes second;
        ASSERT_TRUE(WaitFor([&] {
            Advance(20);
            const Bytes part = line_->TakeWritten();
            second.insert(second.end(), part.begin(), part.end());
            return !second.empty();
        }));
        EXPECT_TRUE(k.carries(second, k.newer)) << text(second);
        Deliver(*line_, answer(second));
        ASSERT_TRUE(WaitFor([&] { return !std::get<2>(state()); }));
        EXPECT_EQ(state(), std::make_tuple(0, false, false));
        {
            std::lock_guard lock(Lib().lock);
            EXPECT_TRUE((k.analog ? d->analog[k.point].flags : d->digital[k.point]) &
                        kPointRequested);
        }
        TearDown();
        SetUp();
    }
}

// A point's age counts from when its last value from the station was asked for: the request
// of a read's answer or of the station's answer to its write, on either bus, however long the
// answer waited on the line; not from a read that found nothing new, nor from the request alone.
// A data telegram the station sent on its own counts from the request of the last answer before
// it (the line keeps its order), and a point whose value is older than 3 s when read is asked of
// its station, also in the mirrored area its data telegrams carry. Points that are not read from
// a station have no age.
TEST_F(PollTest, APointsAgeCountsFromWhenItsLastValueWasAskedFor) {
    struct Case {
        const char* what;
        int bus;
        int station;
        int point;  // analog
        // The answer to the read request sent.
        std::function<Bytes(const Bytes& sent)> readAnswer;
        std::function<Bytes(const Bytes& sent)> writeAnswer;
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const auto bAnswer = [](const Bytes& sent) {
        Bytes t{sent[5], sent[4], sent[6], sent[7], sent[8]};
        t.insert(t.end(), sent.begin() + 9, sent.begin() + 9 + sent[8]);
        t = BFrame(t);
        t.insert(t.begin(), '\n');
        return t;
    };
    const Case cases[] = {
        {"A-bus data image", 1, 5, 5,
         [&](const Bytes&) { return text(Framed("!05A" + std::string(2 * 165, '1'))); },
         [&](const Bytes&) { return text(Framed(":F1000500A04W")); }},
        {"B-bus point read", 2, 9, 70, bAnswer, bAnswer},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Open(k.bus);
        TBusDevice* d = Heard(k.station);
        {
            std::lock_guard lock(Lib().lock);
            d->flags |= kStationIdentified;  // its data telegram asks for no identification
        }
        const auto age = [&](int point) { return RYPointAge(1, k.station, point, 1); };
        std::int32_t value = 0;
        EXPECT_EQ(age(k.point), INT32_MAX);  // never read
        EXPECT_EQ(RYReadAnalog(1, k.station, k.point, &value), 0);
        Advance(3000);
        const Bytes request = Sent();
        ASSERT_FALSE(request.empty());
        EXPECT_EQ(age(k.point), INT32_MAX);  // asked for, not answered
        // The answer waits 600 ms on the line (and 20 ms of quiet behind it).
        Advance(600);
        Deliver(*line_, k.readAnswer(request));
        ASSERT_TRUE(WaitFor([&] { return age(k.point) != INT32_MAX; }));
        EXPECT_EQ(age(k.point), 620);
        Advance(700);
        EXPECT_EQ(age(k.point), 1320);
        EXPECT_EQ(RYPointAge(1, k.station, 1, 1), k.bus == 1 ? 1320 : INT32_MAX);
        line_->TakeWritten();
        // The station takes a write: the point keeps its value and age until it is read back,
        // and the read-back's answer counts from when the read-back went out.
        EXPECT_EQ(RYWriteAnalog(1, k.station, k.point, 0x0102), -1);
        Advance(50);
        const Bytes write = Sent();
        ASSERT_FALSE(write.empty());
        Advance(100);
        EXPECT_EQ(age(k.point), 1470);
        Deliver(*line_, k.writeAnswer(write));
        EXPECT_EQ(age(k.point), 1490);
        Advance(20);
        const Bytes readBack = line_->TakeWritten();
        ASSERT_FALSE(readBack.empty());
        Advance(100);
        Deliver(*line_, k.readAnswer(readBack));
        ASSERT_TRUE(WaitFor([&] { return age(k.point) == 120; })) << age(k.point);
        if (k.bus == 2) {
            // A data telegram 2 s later (block 0: analog points 391 to 398): as old as the
            // answer before it.
            Advance(2000);
            Bytes data{0xF1, 9, 0x03, 0x00, 32};
            data.resize(5 + 32, 0);
            data = BFrame(data);
            data.insert(data.begin(), '\n');
            Deliver(*line_, data);
            ASSERT_TRUE(WaitFor([&] { return age(391) != INT32_MAX; }));
            EXPECT_EQ(age(391), age(k.point));
            EXPECT_GE(age(391), 2120);
            // Older than 3 s when read: asked of the station (group 4, from address 1).
            line_->TakeWritten();
            Advance(1000);
            EXPECT_EQ(RYReadAnalog(1, k.station, 391, &value), -1);
            Advance(3000);
            const Bytes asked = Sent();
            ASSERT_GE(asked.size(), 8u);
            EXPECT_EQ(asked[6], 0x31);
            EXPECT_EQ(asked[7], 1);
        }
        // No age: the failure state, the archive flag. A station never heard of has read
        // nothing yet: its first value, found by the read that follows, is too old.
        EXPECT_EQ(RYPointAge(1, k.station, 1, 0), -1);
        EXPECT_EQ(RYPointAge(1, k.station, 300, 0), -1);
        EXPECT_EQ(RYPointAge(1, 77, k.point, 1), INT32_MAX);
        TearDown();
        SetUp();
    }
}

// What a station sends on its own counts from the request of the last answer that its
// exchange's handler took as its own, never from an answer the handler refused: such an answer,
// out of step, says nothing of when what comes behind it left the station. Here the station
// (the test, at the far end of a pseudo-terminal) answers a block read, then answers it once
// more and sends its data telegram, both held on the line 12 s while it is silent; they come
// while the next block read (another address) waits. Its points are as old as the data telegram
// at least, so RYSVR (10 s) reads them bad; the answer to the next read's own request, and a
// data telegram behind it, are young again. (The code before took the refused answer's
// request: the points read 20 ms old.)
TEST_F(PollTest, DataSentOnItsOwnCountsFromTheLastAnswerAHandlerTook) {
    Open(2, true);
    TBusDevice* d = Heard(9);
    {
        std::lock_guard lock(Lib().lock);
        d->flags |= kStationIdentified;  // its data telegram asks for no identification
    }
    // A read of 2 bytes of block 3 from an address: the request (function 5 to address byte 1,
    // code 0x63, kind and length 0x62, the address, the count), and the station's answer
    // (kind 6 with 1 + 2 bytes, the address as its sequence, the bytes).
    std::uint8_t bytes[2] = {};
    const auto read = [&](std::uint8_t address) {
        EXPECT_EQ(RYReadEEProm(1, 9, 3, address, 2, bytes), 0);
        const auto waiting = [] {
            std::lock_guard lock(Lib().lock);
            return TestComFlag(1, kComWaiting);
        };
        for (int i = 0; i < 60 && !waiting(); ++i)
            Advance(100);
        const Bytes sent = Taken();
        Bytes request = BFrame({9, 0xF1, 0x05, 0x01, 4, 0x63, 0x62, address, 2});
        request.insert(request.begin(), {0xFF, 0xFF, 0xFF, '\n'});
        EXPECT_EQ(sent, request);
        return request;
    };
    const auto answer = [](std::uint8_t address) {
        Bytes t = BFrame({0xF1, 9, 0x05, 0x01, 5, 0x63, 0x63, address, 0xAA, 0xBB});
        t.insert(t.begin(), '\n');
        return t;
    };
    // Its data telegram: block 0, analog point 391 holding the value.
    const auto data = [](std::int16_t value) {
        Bytes t{0xF1, 9, 0x03, 0x00, 32};
        t.resize(5 + 32, 0);
        t[5 + 16] = static_cast<std::uint8_t>(value);
        t[5 + 17] = static_cast<std::uint8_t>(value >> 8);
        t = BFrame(t);
        t.insert(t.begin(), '\n');
        return t;
    };
    const auto age = [] { return RYPointAge(1, 9, 391, 1); };

    read(20);
    Put(answer(20));
    EXPECT_EQ(RYReadEEProm(1, 9, 3, 20, 2, bytes), -1);
    const std::uint32_t given = tick_->Peek();  // its second answer and the data telegram
    for (int i = 0; i < 12; ++i)
        Advance(1000);
    const Bytes request = read(30);
    Put(answer(20));
    EXPECT_EQ(Taken(), request);  // refused: the request goes again
    Put(data(0x1234));
    std::int32_t value = 0;
    EXPECT_EQ(RYReadAnalog(1, 9, 391, &value), -1);
    EXPECT_EQ(value, 0x1234);
    EXPECT_GE(age(), static_cast<std::int32_t>(tick_->Peek() - given));
    EXPECT_GT(age(), 10000);

    Put(answer(30));
    EXPECT_EQ(RYReadEEProm(1, 9, 3, 30, 2, bytes), -1);
    Put(data(0x1235));
    EXPECT_EQ(RYReadAnalog(1, 9, 391, &value), -1);
    EXPECT_EQ(value, 0x1235);
    EXPECT_LT(age(), 1000);
}

TEST_F(PollTest, ABusScanFindsTheInterfaceAndTheStations) {
    Open(1);
    std::lock_guard lock(Lib().lock);
    TComPort* p = Lib().ports[1];
    EXPECT_EQ(p->interfaceStation, 63);
    TBusDevice* i = p->stations[63];
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->stationType, 5);
    EXPECT_EQ(FromShort(i->typeText), "GATRO   V1.0  ");
    EXPECT_EQ(FromShort(i->name), "Kessel  1");
    EXPECT_EQ(i->reserved[0], 7);
    ASSERT_NE(p->stations[5], nullptr);
    EXPECT_TRUE(p->stations[5]->flags & kStationPresent);
    EXPECT_EQ(p->stations[4], nullptr);
    EXPECT_FALSE(p->interfaceMirrored);
    EXPECT_TRUE(HasMessage("GATRO:63", 3));
    EXPECT_TRUE(HasMessage("-AB Z", 2));
    EXPECT_TRUE(HasMessage(":Kessel  1", 2));
}

// With the master clock near its minute, a telegram to a master-clock station waits; one to
// another station goes at once.
TEST_F(PollTest, MasterClockStationsWaitNearTheMinute) {
    Open(1);
    TBusDevice* clock = Heard(7);
    TBusDevice* other = Heard(5);
    {
        std::lock_guard lock(Lib().lock);
        clock->flags |= kStationClock;
        Lib().ports[1]->masterClock = 0x58;
    }
    DllABusReadWrite(nullptr, other, 0, 'A', 1, 'R', 0);
    Sync();
    Expect(Framed(":0500F100A01R"), line_->TakeWritten());
    Advance(1000);  // its answer time-out
    DllABusReadWrite(nullptr, clock, 0, 'A', 1, 'R', 0);
    Sync();
    EXPECT_TRUE(line_->TakeWritten().empty());
    EXPECT_TRUE(HasMessage("Warten wegen MasterUhr ", 3));
    Advance(kClockHoldMs);
    EXPECT_TRUE(line_->TakeWritten().empty());  // still near the minute
    {
        std::lock_guard lock(Lib().lock);
        Lib().ports[1]->masterClock = 0;  // as after a master-clock telegram
    }
    Advance(kClockHoldMs);
    Expect(Framed(":0700F100A01R"), line_->TakeWritten());
}

// The init pass identifies a B-bus station: type query, then the name from the memory the
// version names.
TEST_F(PollTest, BBusIdentification) {
    Open(2);
    TBusDevice* d = Heard(12);
    {
        std::lock_guard lock(Lib().lock);
        d->analogMirror = d->digitalMirror = 0;
        d->flags |= kStationInit;
        Lib().ports[1]->initPending = 1;
        SchedulePoll(1, false);
    }
    Advance(50);
    Bytes type{0xFF, 0xFF, 0xFF, 0x0A};
    Bytes t = BFrame(Bytes{12, 0xF1, 0, 0, 0});
    type.insert(type.end(), t.begin(), t.end());
    EXPECT_EQ(Sent(), type);
    // Version 0xB5: mirrored, name at 121.
    Bytes answer{0xF1, 12, 0, 0, 10, 'T', 'E', 'L', 'O', '0', 'B', '0', '5', 0, 0x21};
    answer = BFrame(answer);
    answer.insert(answer.begin(), '\n');
    Deliver(*line_, answer);
    Bytes read{0xFF, 0xFF, 0xFF, 0x0A};
    t = BFrame(Bytes{12, 0xF1, 1, 121, 6, 0, 0, 0, 0, 0, 0});
    read.insert(read.end(), t.begin(), t.end());
    Bytes sent;
    ASSERT_TRUE(WaitFor([&] {
        Bytes part = line_->TakeWritten();
        sent.insert(sent.end(), part.begin(), part.end());
        return sent.size() >= read.size();
    }));
    EXPECT_EQ(sent, read);
    Bytes name = BFrame(Bytes{0xF1, 12, 1, 121, 6, 'P', 'u', 'm', 'p', 'e', '1'});
    name.insert(name.begin(), '\n');
    Deliver(*line_, name);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return d->name[0] != 0;
    }));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(FromShort(d->name), "Pumpe1");
    EXPECT_EQ(FromShort(d->typeText), "TELO0B05");
    EXPECT_EQ(d->stationType, 1);
    EXPECT_EQ(d->info[0], 0x21);
    EXPECT_EQ(d->analogMirror, 390);
    EXPECT_EQ(d->digitalMirror, 381);
    EXPECT_TRUE(d->flags & kStationMirrored);
    EXPECT_TRUE(d->flags & kStationIdentified);
}

// The identification of a TELO-M station and its sub-stations, telegram by telegram: function
// 13, function 1, the function-17 commands 20, 14 and 13; then a sub-station's data halves
// (command 3) and a B-bus telegram to it through function 18.
TEST_F(PollTest, ABusIdentificationSubStationsAndTunnel) {
    Open(1);
    TBusDevice* d = Heard(5);
    {
        std::lock_guard lock(Lib().lock);
        d->flags |= kStationInit;
        Lib().ports[1]->initPending = 1;
        SchedulePoll(1, false);
    }
    Advance(50);
    Expect(Framed(":0500F100A0DR"), Sent());
    std::string ident = ":F1000500A0DR";
    ident += std::string(52 - ident.size(), '0') + "  TELO-M V1.3";
    Answer(Framed(ident), Framed(":0500F100A01R"));
    Answer(Framed(":F1000500A01R00070040000000"), Framed(":0500F100A11W001400"));
    Answer(Framed(":F1000500A11W"), Framed(":0500F100A11W000E00"));
    Answer(Framed(":F1000500A11W  Heizung\x7F Nord "), Framed(":0500F100A11W000D00"));
    // Sub-stations 3 and 130 from the flags, 200 from the extra entries.
    std::string list(2 * 72, '0');
    list.replace(2 * 3, 2, "20");
    list.replace(2 * 2, 2, "A0");
    list.replace(2 * 64, 2, "C8");
    list.replace(2 * 68, 2, "01");
    Deliver(*line_, Framed(":F1000500A11W" + list));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return d->subMarker == 2;
    }));
    TBusDevice* sub = nullptr;
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(d->stationType, 3);
        EXPECT_EQ(FromShort(d->name), "Heizung_ Nord");
        EXPECT_EQ(d->info[0], 0x87);  // sub-bus address 7, version below 2
        EXPECT_TRUE(d->flags & kStationClock);
        ASSERT_NE(d->subTable, nullptr);
        for (int n : {3, 130, 200}) {
            ASSERT_NE(d->subTable[n], nullptr) << n;
            EXPECT_EQ(d->subTable[n]->parent, d);
            EXPECT_EQ(FromShort(d->subTable[n]->typeText), "???");
        }
        EXPECT_EQ(d->subTable[4], nullptr);
        sub = d->subTable[3];
        // The sub-stations' own initialisations are not part of this test.
        ClearRequestMarks(1);
        Lib().ports[1]->initPending = 0;
        sub->flags = kStationPresent | kStationDataSeen | kStationPoll;
        sub->analogMirror = sub->digitalMirror = 0;
        Lib().ports[1]->pollCursor = StationPosition(sub);
        SchedulePoll(1, false);
    }
    line_->TakeWritten();
    Advance(50);
    Expect(Framed(":0500F100A11W030300030"), Sent());
    // Half 1 with mask 0xF0: points 1-32, the second half follows.
    std::string block =
        "03"
        "00"
        "F0" +
        std::string(2 * 16, '0');
    for (int i = 0; i < 32; ++i)
        block += i == 4 ? "3412" : "0000";  // point 5, low byte first
    Answer(Framed(":F1000500A11W" + block), Framed(":0500F100A11W030300031"));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(sub->analog[5].value, 0x1234);
        EXPECT_EQ(sub->analog[5 + 390].value, 0x1234);
        EXPECT_EQ(sub->info[1], 0xF0);
    }
    block =
        "03"
        "01"
        "0F" +
        std::string(2 * 16 + 4 * 32, '0');
    Deliver(*line_, Framed(":F1000500A11W" + block));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        return sub->info[1] == 0xFF;
    }));
    line_->TakeWritten();
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_FALSE(sub->flags & kStationPoll);  // both halves read
        // The type query goes through the parent with its sub-bus address as the source.
        BBusIdentify(sub);
    }
    Expect(Framed(":0500F100A12W0387000000"), Sent());
    // The answer: the B-bus type telegram of station 3 as hex pairs.
    std::string type = "870300000A" + std::string("54454C4F30413035") + "0022";
    Answer(Framed(":F1000500A12W" + type), Framed(":0500F100A12W038701F806000000000000"));
    std::lock_guard lock(Lib().lock);
    EXPECT_EQ(FromShort(sub->typeText), "TELO0A05");
    EXPECT_EQ(sub->info[0], 0x22);
    EXPECT_TRUE(sub->flags & kStationIdentified);
}

}  // namespace
}  // namespace ryio::test
