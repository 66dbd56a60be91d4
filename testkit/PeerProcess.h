#pragma once
// A test peer run as a program (a simulated PLC, a protocol tool, the serial peer): started
// with its standard input and output as pipes, talked to line by line, ended when dropped. Its
// standard error stays the test's, so its complaints show in the test's output.
//
//   testkit::PeerProcess peer;
//   ASSERT_TRUE(peer.Start("/path/to/peer", {"--port", "0"}));
//   auto ready = peer.ReadLine(std::chrono::seconds(15));  // nullopt at the deadline or its end
//   peer.WriteLine("get hr 0 4");

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace testkit {

class PeerProcess {
public:
    PeerProcess() = default;
    // Stop() with the default grace.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts `exe` with `args`, handing it `fd3` as its descriptor 3 when given; false when it
    // could not be started.
    bool Start(const std::string& exe, const std::vector<std::string>& args, int fd3 = -1);
    // Closes its standard input and waits up to `grace` for its end, then kills it.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Waits up to `limit` for its end: the exit code, -1 when a signal ended it, -2 when it did
    // not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(15));

    // Writes a line to its standard input; false when it is gone.
    bool WriteLine(const std::string& line);
    // The next line of its standard output (without the newline); nullopt when none came
    // within `limit` or the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
    // Writes a command line and reads its answer line (within `limit`).
    std::optional<std::string> Ask(const std::string& line,
                                   std::chrono::milliseconds limit = std::chrono::seconds(15));

    // The first line of a peer that listens: "ready ADDRESS PORT [MORE]".
    struct Listening {
        std::string address;
        int port = 0;
        std::string more;  // the rest of the line after the port
    };
    // That line, read within `limit`; nullopt when another line came, or none.
    std::optional<Listening> ReadListening(std::chrono::milliseconds limit);

    int Pid() const { return live_ ? child_.Pid() : -1; }
    bool Running() { return live_ && child_.Running(); }

private:
    platform::ChildProcess child_;
    bool live_ = false;  // started and not stopped
    std::string pending_;
};

}  // namespace testkit
