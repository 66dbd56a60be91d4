#pragma once
// A running S5TcpSim as tests and benchmarks use it: started with its arguments, ready when it
// listens, its image read and written and its faults set through its command lines, ended on
// destruction.
//
//   sim::S5TcpSimProcess plc;
//   ASSERT_TRUE(plc.Start({"--address", "127.0.0.9", "--db", "5:64"}));
//   connect to plc.Address():plc.Port() (fetch/write) or plc.LanPort() (S5 LAN);
//   plc.Set("DB", 5, 20, {0x12, 0x34}); plc.Fault("error 3");

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class S5TcpSimProcess {
public:
    S5TcpSimProcess() = default;
    ~S5TcpSimProcess();
    S5TcpSimProcess(const S5TcpSimProcess&) = delete;
    S5TcpSimProcess& operator=(const S5TcpSimProcess&) = delete;

    static std::string Executable();

    // Starts the simulator with `args` (see S5TcpSim.cc) and waits for its ready line.
    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    // Closes its stdin and waits for the end (killed after a generous limit).
    void Stop();

    const std::string& Address() const { return address_; }
    int Port() const { return port_; }
    int LanPort() const { return lanPort_; }
    const std::string& Error() const { return error_; }

    // AREA is "DB", "DX", "M", "E", "A", "Z" or "T"; START and SIZE count bytes.
    std::optional<std::vector<std::uint8_t>> Get(const std::string& area, int number, int start,
                                                 int size);
    bool Set(const std::string& area, int number, int start,
             const std::vector<std::uint8_t>& bytes);
    // "none", "close", "silent", "error CODE" or "short".
    bool Fault(const std::string& fault);
    // The last request packet of a kind: "fetch", "lan" or "cr".
    std::optional<std::vector<std::uint8_t>> Last(const std::string& kind);
    // The 23-byte headers of the fetch/write requests since the last call.
    std::optional<std::vector<std::vector<std::uint8_t>>> History();
    int Clients();

private:
    testkit::PeerProcess peer_;
    std::string address_;
    int port_ = 0;
    int lanPort_ = 0;
    std::string error_;
};

}  // namespace sim
