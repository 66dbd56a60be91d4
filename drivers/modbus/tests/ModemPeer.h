#pragma once
// The peer of the modem tests: pymodbus's slave in RTU framing behind the fake modem program,
// which answers on a pseudo-terminal that the test's registry store lists as the modem line
// "Fake modem". Numbers: 4711 connects (to the slave), 4712 is busy, 4713 gives NO CARRIER,
// 4714 stays silent.

#include <chrono>
#include <string>

#include "drivers/modbus/ModbusConnection.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"

namespace modbus::test {

class ModemPeer {
public:
    static constexpr const char* kLineName = "Fake modem";
    static constexpr const char* kTelephony = "SOFTWARE\\Quorvix\\Telephony";

    // Whether the slave can run here; false with the reason.
    static bool Available(std::string* why) {
        return sim::ModbusSlaveProcess::Available(sim::ModbusSlaveProcess::Framing::Rtu, why);
    }

    // False with Error() when one of the peers does not start.
    bool Start() {
        using platform::Hive;
        using platform::Registry;
        if (!slave.Start(sim::ModbusSlaveProcess::Framing::Rtu))
            return Fail(slave.Error());
        if (!pty.ok())
            return Fail(pty.Error());
        if (!modem.Start(FAKE_MODEM,
                         {"4711=connect", "4712=busy", "4713=nocarrier", "4714=silent", "--relay",
                          slave.DevicePath()},
                         pty.master()))
            return Fail("the fake modem does not start");
        if (modem.ReadLine(std::chrono::seconds(30)) != "ready")
            return Fail("the fake modem is not ready");
        pty.CloseMaster();
        Registry::SetString(Hive::LocalMachine, kTelephony, "Library", TAPI32_PATH);
        const std::string line = std::string(kTelephony) + "\\Lines\\0";
        Registry::SetString(Hive::LocalMachine, line, "Name", kLineName);
        Registry::SetString(Hive::LocalMachine, line, "Port", pty.DevicePath());
        return true;
    }
    const std::string& Error() const { return error_; }

    // Reads the fake modem's report lines until `want`; false at the deadline.
    bool Saw(const std::string& want, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto line = modem.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()));
            if (!line)
                return false;
            if (*line == want)
                return true;
        }
        return false;
    }
    // The report line of a command the fake modem received ("cmd" and its bytes in hex).
    static std::string Command(const std::string& text) {
        std::string line = "cmd ";
        static const char* digits = "0123456789abcdef";
        for (unsigned char c : text + "\r") {
            line += digits[c >> 4];
            line += digits[c & 15];
        }
        return line;
    }

    // A MODEM connection text on the fake modem's line (empty name: the first data-modem line).
    static ModbusSettings Settings(const std::string& line) {
        ModbusSettings s;
        s.slave = 1;
        s.mode = kModeModem;
        s.modemLine = line;
        s.pauseMs = 5;
        s.timeoutS = 5;
        return s;
    }

    sim::ModbusSlaveProcess slave;
    testkit::PtyPair pty;
    testkit::PeerProcess modem;

private:
    bool Fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    std::string error_;
};

}  // namespace modbus::test
