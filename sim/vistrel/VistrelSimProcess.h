#pragma once
// A running VistrelSim as tests and benchmarks use it: started, ready when it listens, its
// values and faults set through its command lines, ended on destruction.
//
//   sim::VistrelSimProcess server;
//   ASSERT_TRUE(server.Start());
//   server.Set("Level", "42");
//   connect to server.Address():server.Port()

#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class VistrelSimProcess {
public:
    VistrelSimProcess() = default;
    ~VistrelSimProcess();
    VistrelSimProcess(const VistrelSimProcess&) = delete;
    VistrelSimProcess& operator=(const VistrelSimProcess&) = delete;

    static std::string Executable();

    bool Start(const std::vector<std::string>& args = {}, int limitMs = 15000);
    void Stop();

    const std::string& Address() const { return address_; }
    int Port() const { return port_; }
    const std::string& Error() const { return error_; }

    bool Set(const std::string& name, const std::string& value);
    std::optional<std::string> Get(const std::string& name);
    // "none", "pieces", "late MS", "silent", "badheader" or "reset" (once).
    bool Fault(const std::string& fault);
    // The number of names of each READ since the last call.
    std::optional<std::vector<int>> History();
    // The last message body received.
    std::optional<std::string> Last();
    int Accepts();
    int Quits();
    int Writes();

private:
    int Count(const std::string& word);

    testkit::PeerProcess peer_;
    std::string address_;
    int port_ = 0;
    std::string error_;
};

}  // namespace sim
