// Modbus devices on a dialled modem line, in this process so the tray can be watched: the tray's
// modem pictures while a call is dialled and connected, and one device at a time on a line: a
// second device naming the line the first took as its first data-modem line cannot dial while
// the first holds it, and dials once the first has hung up; a call that the far end ends ends
// the connection.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModbusFixture.h"
#include "ModemPeer.h"
#include "driverkit/XShell.h"
#include "drivers/modbus/TapiEntries.h"
#include "platform/log/ProgramLog.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

class TrayRecorder : public driverkit::IXShell {
public:
    TrayRecorder() { driverkit::SetShell(this); }
    ~TrayRecorder() override { driverkit::SetShell(nullptr); }
    void SetTrayState(int state) override {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
    }
    // Whether the states came in this order (others between them).
    bool Showed(const std::vector<int>& order) {
        std::lock_guard lock(m_mutex);
        size_t next = 0;
        for (int s : m_states)
            if (next < order.size() && s == order[next])
                ++next;
        return next == order.size();
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_states;
};

bool Logged(const std::string& text) {
    std::ifstream in(platform::LogFilePath());
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

struct ModemDevice {
    Device link;
    XItemRef status{}, phone{}, connect{}, rw{};
};

ModemDevice StartModemDevice(const std::string& line) {
    ModemDevice d;
    d.link = StartDevice(FormatModbusConnection(ModemPeer::Settings(line)));
    if (!d.link)
        return d;
    d.status = AddItem(d.link.get(), "GetModemStatus");
    d.phone = AddItem(d.link.get(), "PhoneNumber");
    d.connect = AddItem(d.link.get(), "SetModemMode (0=Disconnect, 1=Connect)");
    d.rw = AddItem(d.link.get(), "%RW5,RW");
    return d;
}

TEST(ModbusModem, OneDeviceAtATimeDialsALineAndTheTrayShowsTheModemStates) {
    if (std::string why; !ModemPeer::Available(&why))
        GTEST_SKIP() << why;
    testkit::TempRoot root;
    AddModbusStrings();
    ModemPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.Error();
    ResetTapiBindingForTest();
    TrayRecorder tray;
    ASSERT_TRUE(peer.slave.Set("hr", 5, {77}));

    ModemDevice first = StartModemDevice("");  // the first data-modem line
    ModemDevice second = StartModemDevice(ModemPeer::kLineName);
    ASSERT_TRUE(first.link && second.link);
    ASSERT_TRUE(first.rw.handle && second.rw.handle);
    std::string last;

    ASSERT_EQ(WriteText(first.link.get(), first.phone.handle, "4711"), 0);
    ASSERT_EQ(WriteScalar(first.link.get(), first.connect.handle, XT_BOOL, 1), 0);
    EXPECT_TRUE(WaitForText(first.link.get(), first.status.handle, "Connected.", &last)) << last;
    int32_t status = 1;
    EXPECT_EQ(ReadScalar(first.link.get(), first.rw.handle, &status), 77u);
    EXPECT_EQ(status, 0);
    // Connecting and communicating in their dial-up pictures.
    EXPECT_TRUE(tray.Showed({5, 1}));

    ASSERT_EQ(WriteText(second.link.get(), second.phone.handle, "4711"), 0);
    ASSERT_EQ(WriteScalar(second.link.get(), second.connect.handle, XT_BOOL, 1), 0);
    EXPECT_TRUE(testkit::WaitFor([] { return Logged("is held by another device"); }));
    // The first goes on over its call.
    EXPECT_EQ(WriteScalar(first.link.get(), first.rw.handle, XT_UINT16, 88), 0);
    EXPECT_EQ(peer.slave.Get("hr", 5, 1), std::vector<int>{88});
    EXPECT_TRUE(WaitForText(first.link.get(), first.status.handle, "Connected.", &last)) << last;
    EXPECT_TRUE(WaitForText(second.link.get(), second.status.handle, "Disconnected.", &last))
        << last;

    // Once the first hangs up, the second dials on its next attempt.
    ASSERT_EQ(WriteScalar(first.link.get(), first.connect.handle, XT_BOOL, 0), 0);
    EXPECT_TRUE(peer.Saw("ended"));
    EXPECT_TRUE(WaitForText(second.link.get(), second.status.handle, "Connected.", &last)) << last;
    EXPECT_EQ(ReadScalar(second.link.get(), second.rw.handle, &status), 88u);
    EXPECT_EQ(status, 0);

    // The far end goes while connected: the call ends, and so does the request.
    ASSERT_TRUE(peer.modem.WriteLine("drop"));
    EXPECT_TRUE(peer.Saw("dropped"));
    EXPECT_TRUE(WaitForText(second.link.get(), second.status.handle, "Disconnected.", &last))
        << last;
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return ReadScalar(second.link.get(), second.connect.handle) == 0; }));
    int32_t state = 0;
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return second.link->GetState(&state) == S_OK && state == XS_STANDBY; }));
    EXPECT_TRUE(tray.Showed({5, 1, 3}));
}

}  // namespace
}  // namespace modbus::test
