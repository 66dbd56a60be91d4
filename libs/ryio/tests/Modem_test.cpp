// Dialling over the fake AT modem on a fake serial line, whose calls reach the RY bus
// simulator over a loopback TCP connection: the dial chain, the login, the bus through the
// call, the carrier loss and hang-up with its DTR drop, the redial, the call-back, the dial
// jobs and the refusals. Timers run on the driven tick; the modem answers in real time.
#include "libs/ryio/Modem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/StatusBlock.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"
#include "sim/modem/FakeModemLine.h"
#include "sim/rybus/RyBusProcess.h"

namespace ryio::test {
namespace {

using Clock = std::chrono::steady_clock;
using Answer = sim::FakeModem::Answer;

const char* const kModemKeys =
    "[Reset]=ATZ\n[Init]=AT&F\n[Esc]=+++\n[Baud]=9600\n[Wahl]=ATD\n[Abh]=ATA\n[Aufl]=ATH\n"
    "[Ok]=OK\n[Con]=CONNECT\n[Ring]=RING\n[NoCarr.]=NO CARRIER\n[Busy]=BUSY\n[Err]=ERROR\n";

std::string Short(const std::string& text) {
    std::string s(1, static_cast<char>(text.size()));
    return s + text;
}

const std::uint8_t* U(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

class ModemTest : public RyIoTest {
protected:
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& m : Messages())
                std::printf("  %d: %s\n", m.kind, m.text.c_str());
            for (const auto& c : modem_->Commands())
                std::printf("  cmd %s\n", c.c_str());
            std::printf("  sim received %s\n", bus_.Command("received").c_str());
        }
        runner_.reset();
        RyIoTest::TearDown();
        bus_.Stop();
    }

    // The modem on port 1, the simulator behind it as installation "NORD-12" with code 1234.
    void Start(const std::string& extra, const std::string& modemPort = "1/0301234/+//") {
        ASSERT_TRUE(bus_.Start());
        for (const char* c : {"interface NORD-12", "login 4711", "astation 9 TELO 2.0"})
            ASSERT_EQ(bus_.Command(c), "ok") << c;
        const int tcp = std::stoi(bus_.Command("listen"));
        ASSERT_GT(tcp, 0);
        WriteFile(project_ + "/RY-IoDll.cfg", std::string(kModemKeys) + "[ModemPort]=" + modemPort +
                                                  "\n[ConnectTime]=1\n" + extra);
        // The texts as a Windows installation writes them, with CR LF.
        WriteFile(exeFolder_ + "/modemtxt.cfg",
                  "m0\r\nModem init\r\nModem ready\r\nWahl\r\nm4\r\nm5\r\nVerbunden\r\nm7\r\n"
                  "m8\r\nm9\r\nRueckruf bestellt\r\nAnruf\r\nm12\r\nRueckruf\r\n");
        line_ = platform::FakeLine::Create("modem1");
        modem_ = std::make_unique<sim::FakeModem>();
        modem_->SetAnswer("0301234", Answer::Connect);
        modem_->SetAnswer("0305555", Answer::Busy);
        modem_->SetAnswer("0306666", Answer::NoCarrier);
        runner_ = std::make_unique<sim::FakeModemLine>(line_, *modem_);
        runner_->RelayTo(static_cast<std::uint16_t>(tcp));
        SetCom(1, "fake:modem1");
        Load();
        TBusInitRec rec{1, 1};
        ASSERT_EQ(InitBus(&rec), 1);
        ASSERT_TRUE(Drive([&] { return Count("AT&F\r") == 1 && !Waiting(); }));
    }

    bool Waiting() { return TestComFlag(1, kComWaiting); }
    TComPort* Port() { return Lib().ports[1]; }
    int Count(const std::string& command) {
        int n = 0;
        for (const auto& c : modem_->Commands())
            n += c == command;
        return n;
    }

    // Steps the tick by 1 ms until the condition holds; the tick it held at, or 0.
    std::uint32_t Step(const std::function<bool()>& done, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            {
                std::lock_guard lock(Lib().lock);
                if (done())
                    return tick_->Peek();
            }
            Advance(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return 0;
    }

    bool Dial(const std::string& number, const std::string& code = "4711",
              const std::string& callBack = "") {
        std::string c = Short(code), n = Short(number), b = Short(callBack);
        return ModemAnwahl(1, U(c), U(n), U(b)) == -1;
    }

    bool Connected() { return Port()->connected != 0; }

    sim::RyBusProcess bus_;
    std::unique_ptr<sim::FakeModem> modem_;
    std::shared_ptr<platform::FakeLine> line_;
    std::unique_ptr<sim::FakeModemLine> runner_;
};

TEST_F(ModemTest, CallWalksDialLoginBusCarrierLossAndHangUpWithDtrDrop) {
    Start("");
    ASSERT_TRUE(Dial("0301234"));
    ASSERT_TRUE(Drive([&] { return Connected(); }));
    // Reset, AT and the dial command with the number, in this order.
    auto commands = modem_->Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
              (std::vector<std::string>{"ATZ\r", "AT\r", "ATD0301234\r"}));
    EXPECT_TRUE(HasMessage("1.Wahl:0301234"));
    EXPECT_TRUE(HasMessage("Modem:CONNECT 9600"));
    EXPECT_TRUE(HasMessage("Verbunden:NORD-12"));
    EXPECT_TRUE(HasMessage(">GATRO:<A06W****"));
    // The bus runs through the call: the station is identified and its image comes.
    auto station = [&] { return Port()->stations ? Port()->stations[9] : nullptr; };
    ASSERT_TRUE(Drive([&] { return station() && station()->name[0]; }));
    ASSERT_EQ(bus_.Command("adata 9"), "ok");
    ASSERT_TRUE(Drive([&] { return (station()->flags & kStationDataSeen) != 0; }));
    {
        // The connection time as data point of station 0.
        TDpARec rec{1, 0, 0, 0, 120};
        EXPECT_EQ(WriteAnA(&rec), -1);
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->connectionTime, 13);
    }
    {
        TDpARec rec{1, 0, 0, 0, 0};
        EXPECT_EQ(ReadAnA(&rec), -1);
        EXPECT_EQ(rec.Value, 130);
    }
    // The far end hangs up.
    runner_->DropCarrier();
    ASSERT_TRUE(Drive([&] { return HasMessage("Disconnect:NORD-12"); }));
    // The escape goes to a modem that is no longer online; the hang-up command follows.
    ASSERT_TRUE(Drive([&] { return Count("+++ATH\r") + Count("ATH\r") == 1; }));
    const std::uint32_t low = Step([&] { return !line_->Line(platform::ModemLine::Dtr); });
    ASSERT_NE(low, 0u);
    const std::uint32_t high = Step([&] { return line_->Line(platform::ModemLine::Dtr); });
    ASSERT_NE(high, 0u);
    EXPECT_GE(high - low, 199u);
    EXPECT_LE(high - low, 201u);
    ASSERT_TRUE(Drive([&] { return HasMessage("Modem ready") && !Waiting(); }));
    commands = modem_->Commands();
    // After the escape: the hang-up command, then the reset.
    EXPECT_EQ(commands.back(), "ATZ\r");
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_FALSE(Connected());
        EXPECT_EQ(Port()->dialRequest, 0);
    }
    for (const auto& m : Messages())
        EXPECT_EQ(m.text.find("4711"), std::string::npos) << m.text;
}

struct Redial {
    const char* number;
    int callCount;
    int dials;
    int wait;  // supervision ticks between the first and second dial at least
};

TEST_F(ModemTest, BusyAndNoCarrierHangUpAtOnceAndRedialAsConfigured) {
    for (const Redial& r :
         {Redial{"0305555", 1, 1, 0}, Redial{"0306666", 2, 2, 1}, Redial{"0305555", 3, 3, 3}}) {
        SCOPED_TRACE(r.number + std::string(" CallCnt ") + std::to_string(r.callCount));
        TearDown();
        SetUp();
        Start("[CallCnt]=" + std::to_string(r.callCount) + "\n[CallWait]=30\n");
        const std::string dial = std::string("ATD") + r.number + "\r";
        ASSERT_TRUE(Dial(r.number));
        ASSERT_TRUE(Drive([&] { return Count(dial) == 1 && Count("ATH\r") == 1; }));
        // No wait for a connection: the answer hangs up at once.
        std::uint32_t first = tick_->Peek();
        ASSERT_TRUE(Drive(
            [&] { return Count("ATH\r") == r.dials && Port()->dialRequest == 0 && !Waiting(); }));
        EXPECT_EQ(Count(dial), r.dials);
        if (r.dials > 1) {
            EXPECT_GE(tick_->Peek() - first, static_cast<std::uint32_t>(r.wait) * 10000u);
        }
        // Nothing more follows.
        Drive([] { return false; }, 1, std::chrono::seconds(2));
        EXPECT_EQ(Count(dial), r.dials);
    }
}

TEST_F(ModemTest, CallBackRequestHangsUpAndTheNextRingIsAnswered) {
    Start("");
    ASSERT_TRUE(Dial("0301234", "4711", "0401111"));
    ASSERT_TRUE(Drive([&] { return HasMessage("Rueckruf bestellt") && Count("ATZ\r") >= 2; }));
    ASSERT_TRUE(Drive([&] { return HasMessage("Modem ready") && !Waiting(); }));
    EXPECT_TRUE(HasMessage(">GATRO:<A01W*VJ0401111*1"));
    EXPECT_TRUE(HasMessage(">GATRO:<A01W*VJS"));
    EXPECT_FALSE(Connected());
    EXPECT_EQ(Count("ATA\r"), 0);
    line_->Inject("\r\nRING\r\n");
    ASSERT_TRUE(Drive([&] { return Count("ATA\r") == 1; }));
    EXPECT_TRUE(HasMessage("Anruf"));
}

TEST_F(ModemTest, RingWithoutAnswerFlagIsIgnored) {
    Start("", "1/0301234///");
    line_->Inject("\r\nRING\r\n");
    ASSERT_TRUE(Drive([&] { return HasMessage("Modem:RING"); }));
    Drive([] { return false; }, 1, std::chrono::seconds(1));
    EXPECT_EQ(Count("ATA\r"), 0);
}

TEST_F(ModemTest, RefusedCallsAndJobsChangeNothing) {
    Start("[Rufnum7]=/0301234//4711\n[Rufnum8]=/030\r1234//1234\n");
    struct Case {
        const char* what;
        std::function<bool()> call;
    };
    const Case cases[] = {
        {"code of three", [&] { return Dial("0301234", "123"); }},
        {"number with CR", [&] { return Dial("030\rATH", "1234"); }},
        {"empty number", [&] { return Dial("", "1234"); }},
        {"number of 31", [&] { return Dial(std::string(31, '1'), "1234"); }},
        {"call-back with letters", [&] { return Dial("0301234", "1234", "0401;ATZ"); }},
        {"job without line or project",
         [&] {
             std::lock_guard lock(Lib().lock);
             return DialJob(1, 9);
         }},
        {"job with CR in its number",
         [&] {
             std::lock_guard lock(Lib().lock);
             return DialJob(1, 8);
         }},
        {"StartDll with skip",
         [&] {
             TDialRec r{1, 0, 7, 1, 1};
             StartDll(&r);
             std::lock_guard lock(Lib().lock);
             return Port()->dialRequest != 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.call());
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->dialRequest, 0);
    }
    Drive([] { return false; }, 1, std::chrono::seconds(1));
    EXPECT_EQ(Count("ATZ\r"), 0);
    // The accepted dial job dials its number.
    TDialRec r{1, 0, 7, 1, 0};
    StartDll(&r);
    EXPECT_TRUE(HasMessage("GLT-Wahlauftrag :7=0301234/"));
    ASSERT_TRUE(Drive([&] { return Connected(); }));
}

TEST_F(ModemTest, DialJobOnConnectedPortHangsUpFirstAndDialsAfterTheCountdown) {
    Start("[Rufnum3]=x/0301234//4711\n[CallCnt]=2\n");
    ASSERT_TRUE(Dial("0301234"));
    ASSERT_TRUE(Drive([&] { return Connected(); }));
    ASSERT_TRUE(Drive([&] { return Port()->stations && Port()->stations[9]; }));
    TDpARec rec{1, 3, 0, 1, 1};
    EXPECT_EQ(WriteDigA(&rec), -1);
    ASSERT_TRUE(Drive([&] { return Count("ATD0301234\r") == 2; }));
    // The first call was hung up before: DTR went low once.
    int drops = 0;
    for (const auto& c : line_->LineChanges())
        drops += c.line == platform::ModemLine::Dtr && !c.on;
    EXPECT_EQ(drops, 1);
    ASSERT_TRUE(Drive([&] { return Connected(); }));
}

// An archive project with a dial job calls its installation when its countdown runs out; the
// installation's name makes it the port's archive project at the login, its archive comes
// through the call into the day files, and the call ends after "[LZConnect]".
TEST_F(ModemTest, ArchiveCallFetchesTheInstallationsArchive) {
    const std::string folder = project_ + "/Work/nord-12";
    std::filesystem::create_directories(folder);
    const std::string code = CodeScramble("4711");
    ASSERT_EQ(code.find_first_of("/\r\n"), std::string::npos);
    WriteFile(folder + "/nord-12.apr", "[Projekt]\n[TelNr] = 1234/" + code + "///030\n");
    WriteFile(folder + "/nord-12.lzc", "[LZDat]/1/0/0\n/0/9/3/0/0/0/0/0/0/0/0/0/0/0/0/0/Kessel\n");
    Start("[Projekt]=1/NORD-12/5\n[LZConnect]=30\n", "1/0309999/+//");
    for (const char* c : {"archive 9 3 20261214120000 7", "archive 9 3 20261214130000 8"})
        ASSERT_EQ(bus_.Command(c), "ok") << c;
    {
        std::lock_guard lock(Lib().lock);
        ASSERT_NE(ArchiveProjectAt(1), nullptr);
        EXPECT_EQ(ArchiveProjectAt(1)->dialJob, 5);
        EXPECT_EQ(ArchiveProjectAt(1)->phone, "0301234");
    }
    // A port counts as ready once it has its station table, as a host sees it.
    ASSERT_NE(GetComBusParP(1), nullptr);
    // The countdown of one minute dials the project's number with the prefix.
    ASSERT_TRUE(Drive([&] { return Count("ATD0301234\r") == 1; }));
    EXPECT_TRUE(HasMessage("Wahlauftrag :5=0301234/"));
    ASSERT_TRUE(Drive([&] { return Connected(); }));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(Port()->archiveProject, 1);
        EXPECT_EQ(Port()->archiveCall, 1);
    }
    ASSERT_TRUE(Drive([&] { return HasMessage("nord-12 Langzeitdaten Stop Datens\xE4tze:2"); }));
    std::vector<ArchiveRecord> day;
    const int fd = OpenArchiveFile(folder + "/20261214.lzb", O_RDONLY);
    ASSERT_GE(fd, 0);
    ReadRecords(fd, 0, RecordCount(fd), day);
    ::close(fd);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].value, 7);
    EXPECT_EQ(day[1].value, 8);
    // The archive call's connection time runs out: the modem hangs up.
    ASSERT_TRUE(Drive([&] { return !Connected() && Count("ATH\r") >= 1; }));
    for (const auto& m : Messages())
        EXPECT_EQ(m.text.find("4711"), std::string::npos) << m.text;
}

}  // namespace
}  // namespace ryio::test
