#pragma once
// A running pymodbus slave as tests and benchmarks use it: over TCP on 127.0.0.1 at a free
// port, or in RTU or ASCII framing on one end of a socat pseudo-terminal pair (8N1: pseudo-
// terminals carry no parity), whose other end the master opens. Its registers and bits are read
// and set through its command lines; it ends on destruction.
//
//   sim::ModbusSlaveProcess slave;
//   if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Rtu, &why)) GTEST_SKIP() <<
//   why; ASSERT_TRUE(slave.Start(Framing::Rtu)) << slave.Error(); open slave.DevicePath();
//   slave.Set("hr", 0, {1, 2}); slave.Get("co", 0, 8);

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class ModbusSlaveProcess {
public:
    enum class Framing { Tcp, Rtu, Ascii };

    ModbusSlaveProcess() = default;
    ~ModbusSlaveProcess();
    ModbusSlaveProcess(const ModbusSlaveProcess&) = delete;
    ModbusSlaveProcess& operator=(const ModbusSlaveProcess&) = delete;

    // Whether /usr/bin/python3 has pymodbus (and socat exists, for the serial framings); false
    // with the reason in *why.
    static bool Available(Framing framing, std::string* why = nullptr);

    // Starts the slave (and the pseudo-terminal pair) and waits for its ready line within the
    // limit. False with Error() when it does not get ready.
    bool Start(Framing framing, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The same with `size` addresses in each of the four areas (2000 otherwise).
    bool Start(Framing framing, int size,
               std::chrono::milliseconds limit = std::chrono::seconds(30));
    void Stop();
    // Serial: the peer goes, and with it the pseudo-terminal pair and its path (as an adapter
    // unplugged); Return brings them back under the same path, with a datastore anew.
    bool Vanish();
    bool Return(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // TCP: where it listens.
    const std::string& Address() const { return address_; }
    int Port() const { return port_; }
    // Serial: the master's end of the pair.
    const std::string& DevicePath() const { return masterEnd_; }
    const std::string& Error() const { return error_; }

    // Before Start: each of these slave numbers gets a datastore of its own and other numbers
    // no answer (otherwise every number reaches one datastore).
    void SetUnits(std::vector<int> units) { units_ = std::move(units); }
    // Get and Set reach this slave's datastore from now on.
    bool SelectUnit(int unit);

    // One request the slave served: its function, slave number, wire address and number of
    // values.
    struct Served {
        int function, unit, address, count;
        bool operator==(const Served&) const = default;
    };
    // The requests served since the last call.
    std::optional<std::vector<Served>> TakeServed();

    // TCP: the next reply comes whole but does not answer its request: "function" (another
    // function code) or "length" (a byte count two more than asked). Garbled: how many so far.
    bool Garble(const std::string& kind);
    int Garbled();

    // A program of the slave that inverts the bit of a register (or a coil, bit 0) every `ms`
    // milliseconds, from now to the end; its inversions so far, and how often it found the bit
    // set back to what it held before its last one (a write that undid its change).
    bool Flip(const std::string& area, int address, int bit, int ms);
    struct Flips {
        long flips = 0, undone = 0;
    };
    std::optional<Flips> TakeFlips();

    // The values the master's writes put at one address of "co" or "hr" since the last call of
    // it, in order.
    std::optional<std::vector<int>> TakeWritten(const std::string& area, int address);

    // AREA is "co", "di", "hr" or "ir"; addresses count from 0.
    std::optional<std::vector<int>> Get(const std::string& area, int start, int count);
    bool Set(const std::string& area, int start, const std::vector<int>& values);

private:
    bool Fail(std::string text);
    // socat (serial framings) and the slave with the arguments of the last Start, until the
    // slave's ready line.
    bool StartPeers(std::chrono::steady_clock::time_point end);
    // A command line to the slave and its reply line.
    std::optional<std::string> Ask(const std::string& line);

    std::mutex askMutex_;

    testkit::PeerProcess slave_;
    testkit::PeerProcess socat_;
    std::string folder_;
    std::string masterEnd_;
    std::string address_;
    int port_ = 0;
    std::string error_;
    std::vector<int> units_;
    std::vector<std::string> args_;
};

}  // namespace sim
