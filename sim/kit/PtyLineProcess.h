#pragma once
// A running pseudo-terminal peer program (see PtyLine.h) as tests and benchmarks use it:
// started with its arguments, its pseudo-terminal's path known, its command lines asked, ended
// on destruction. Each peer's handle adds its own commands.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/Hex.h"
#include "testkit/PeerProcess.h"

namespace sim {

class PtyLineProcess {
public:
    // EXECUTABLE is the peer's program, NAME what error texts call it.
    PtyLineProcess(std::string executable, std::string name);

    const std::string& Executable() const { return executable_; }
    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    void Stop() { peer_.Stop(); }

    const std::string& DevicePath() const { return path_; }
    const std::string& Error() const { return error_; }

    // Bytes received and sent since the last call; false when the peer does not answer.
    bool Traffic(std::size_t& received, std::size_t& sent);

protected:
    std::optional<std::string> Ask(const std::string& line) { return peer_.Ask(line); }
    // A command answered "ok".
    bool AskOk(const std::string& line);
    // A command answered "data HEX".
    std::optional<Bytes> AskData(const std::string& line);

private:
    std::string executable_;
    std::string name_;
    testkit::PeerProcess peer_;
    std::string path_;
    std::string error_;
};

}  // namespace sim
