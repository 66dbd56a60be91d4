// Two workers on one serial line, each on its own thread, as two devices of one port: two 3964R
// workers with their own CPU numbers behind one partner, two AS511 workers on one programming
// port. They take turns with whole exchanges: every read is good and holds its own words.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/AS511Worker.h"
#include "drivers/siemens/RK512_3964RWorker.h"
#include "drivers/siemens/SerialSettings.h"
#include "sim/as511/As511SimProcess.h"
#include "sim/rk512/Rk512SimProcess.h"
#include "testkit/DeviceText.h"
#include "testkit/SerialPorts.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CSpsWorker;

namespace {

// Four workers on two simulated devices read one word of DB5 over and over, two of them on each
// COM port. Every case has its own thread, worker and expected value, so a reply that reaches the
// wrong worker shows up as a wrong word and a broken exchange as a failed read. The devices are
// filled and all workers connected before the first thread starts, and the workers are
// disconnected after the last join. The empty Pause takes the workers' waits out of the run.
template <class Worker>
class QuickWorker : public Worker {
protected:
    void Pause(std::uint32_t) override {}
};

// High byte first: 0x1100 becomes 0x11, 0x00.
std::vector<std::uint8_t> Word(std::uint16_t w) {
    return {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
}

TEST(SharedLineRace, TwoWorkersOnOnePortTakeTurns) {
    testkit::TempRoot root;
    sim::Rk512SimProcess rk512;
    sim::As511SimProcess as511;
    ASSERT_TRUE(rk512.Start({"--db", "5:16"})) << rk512.Error();
    ASSERT_TRUE(as511.Start({"--kind", "2", "--db", "5:16"})) << as511.Error();
    ASSERT_TRUE(testkit::MapSerialPort("COM1", rk512.DevicePath()));
    ASSERT_TRUE(testkit::MapSerialPort("COM2", as511.DevicePath()));
    for (int cpu : {1, 2}) {
        // Set writes to the CPU selected last, so the selection has to come first: CPU 1 gets
        // 0x1100 and CPU 2 gets 0x2200 at the same address.
        ASSERT_TRUE(rk512.SelectCpu(cpu));
        ASSERT_TRUE(rk512.Set("DB", 5, 0, Word(static_cast<std::uint16_t>(0x1100 * cpu))));
    }
    ASSERT_TRUE(as511.Set("DB", 5, 0, Word(0x3300)));
    // The offset counts bytes while ReadBlock counts words: offset 4 is the word 2 that the second
    // AS511 case reads.
    ASSERT_TRUE(as511.Set("DB", 5, 4, Word(0x4400)));

    struct Case {
        std::string text;
        std::uint16_t word;  // the word of DB5 it reads
        std::uint16_t value;
        std::unique_ptr<CSpsWorker> worker;
        driverkit::DeviceSettingsPtr settings;
    };
    std::vector<Case> cases;
    const auto rk = [](const std::string& text) {
        return testkit::TextSettings(ReadRK512_3964RText, text);
    };
    const auto as511Text = [](const std::string& text) {
        return testkit::TextSettings(ReadAS511Text, text);
    };
    cases.push_back({"COM1:,19200,1", 0, 0x1100,
                     std::make_unique<QuickWorker<CRK512_3964RWorker>>(), rk("COM1:,19200,1")});
    cases.push_back({"COM1:,19200,2", 0, 0x2200,
                     std::make_unique<QuickWorker<CRK512_3964RWorker>>(), rk("COM1:,19200,2")});
    cases.push_back(
        {"COM2:", 0, 0x3300, std::make_unique<QuickWorker<CAS511Worker>>(), as511Text("COM2:")});
    cases.push_back({"COM2:,ONLINE", 2, 0x4400, std::make_unique<QuickWorker<CAS511Worker>>(),
                     as511Text("COM2:,ONLINE")});
    for (Case& c : cases) {
        c.worker->SetDeviceSettings(c.settings);
        ASSERT_TRUE(c.worker->Open(c.text, true)) << c.text;
        ASSERT_TRUE(c.worker->Open(c.text, false)) << c.text;
        ASSERT_TRUE(c.worker->IsConnected()) << c.text;
    }
    std::atomic<int> failed{0}, wrong{0};
    std::vector<std::thread> threads;
    // The threads keep references into cases, so the vector must not grow from here until the
    // joins.
    for (Case& c : cases)
        threads.emplace_back([&c, &failed, &wrong] {
            for (int i = 0; i < 20; ++i) {
                // Cleared before each read, so that the word of the round before cannot pass for a
                // fresh answer.
                c.worker->GetBlockBuffer()[0] = 0;
                if (!c.worker->ReadBlock(CSpsChannel::kDataBlock, 5, c.word, 1))
                    ++failed;
                else if (c.worker->GetBlockBuffer()[0] != c.value)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    for (Case& c : cases)
        c.worker->Disconnect();
}

}  // namespace
