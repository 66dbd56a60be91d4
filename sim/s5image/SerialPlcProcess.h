#pragma once
// A running serial S5 PLC simulator (AS511Sim, RK512Sim) as tests and benchmarks use it:
// started with its arguments, its pseudo-terminal's path known, its image and faults set
// through command lines, ended on destruction. Each simulator's handle adds its own commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class SerialPlcProcess {
public:
    // EXECUTABLE is the simulator's program, NAME what error texts call it.
    SerialPlcProcess(std::string executable, std::string name);

    const std::string& Executable() const { return executable_; }
    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    void Stop() { peer_.Stop(); }

    const std::string& DevicePath() const { return path_; }
    const std::string& Error() const { return error_; }

    // AREA is "DB", "DX", "M", "E", "A", "Z" or "T"; START and SIZE count bytes.
    std::optional<std::vector<std::uint8_t>> Get(const std::string& area, int number, int start,
                                                 int size);
    bool Set(const std::string& area, int number, int start,
             const std::vector<std::uint8_t>& bytes);
    // One of the simulator's fault commands.
    bool Fault(const std::string& fault);
    // The bytes received since the last call.
    std::optional<std::vector<std::uint8_t>> Received();
    // Bytes received and sent since the last call; false when the simulator does not answer.
    bool Traffic(std::size_t& received, std::size_t& sent);

protected:
    std::optional<std::string> Ask(const std::string& line);
    // A command answered "ok".
    bool AskOk(const std::string& line);
    // A command answered "data HEX".
    std::optional<std::vector<std::uint8_t>> AskData(const std::string& line);

private:
    std::string executable_;
    std::string name_;
    testkit::PeerProcess peer_;
    std::string path_;
    std::string error_;
};

}  // namespace sim
