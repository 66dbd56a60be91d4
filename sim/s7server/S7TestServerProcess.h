#pragma once
// A running S7TestServer as tests and benchmarks use it: started with its arguments, ready when
// it listens, its areas read and written through its command lines, ended on destruction.
//
//   sim::S7TestServerProcess server;
//   if (!sim::S7TestServerProcess::Available()) GTEST_SKIP() << "no snap7";
//   ASSERT_TRUE(server.Start({"--address", "127.0.0.7", "--port", "0", "--db", "1:2048"}));
//   connect to server.Address():server.Port(); server.Get("DB", 1, 0, 4); server.Set("MK", 0, 0,
//   {0x12});

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class S7TestServerProcess {
public:
    S7TestServerProcess() = default;
    ~S7TestServerProcess();
    S7TestServerProcess(const S7TestServerProcess&) = delete;
    S7TestServerProcess& operator=(const S7TestServerProcess&) = delete;

    // Whether the build has the server (it needs the snap7 source the setup script fetches).
    static bool Available();
    static std::string Executable();

    // Starts the server with `args` (see S7TestServer.cc) and waits for its ready line.
    // False when it does not start or does not listen within the limit; Error() says why.
    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    // Closes its stdin and waits for the end (killed after a generous limit).
    void Stop();

    const std::string& Address() const { return address_; }
    int Port() const { return port_; }
    int Pid() const { return peer_.Pid(); }
    const std::string& Error() const { return error_; }

    // AREA is "DB", "PE", "PA", "MK", "CT" or "TM"; `index` is the DB number (0 otherwise).
    std::optional<std::vector<std::uint8_t>> Get(const std::string& area, int index, int start,
                                                 int size);
    bool Set(const std::string& area, int index, int start, const std::vector<std::uint8_t>& bytes);
    // Connected clients, -1 on failure.
    int Clients();

    // A write the server carried out: area, DB number, first byte and bytes.
    struct Write {
        std::string area;
        int index = 0, start = 0, size = 0;
    };
    // The writes carried out since the last call.
    std::optional<std::vector<Write>> TakeWrites();
    // A PLC program that inverts the bit every `ms` milliseconds, from now to the end.
    bool Flip(const std::string& area, int index, int byte, int bit, int ms);
    // Its inversions so far, and how often it found the bit set back to what it held before
    // its last one (a write that undid the program's change).
    struct Flips {
        long flips = 0, undone = 0;
    };
    std::optional<Flips> TakeFlips();

private:
    bool Send(const std::string& line);
    std::optional<std::string> ReadLine(int limitMs);

    testkit::PeerProcess peer_;
    std::string address_;
    int port_ = 0;
    std::string error_;
};

}  // namespace sim
