#pragma once
// A running AS511Sim as tests and benchmarks use it: started with its arguments, its
// pseudo-terminal's path known, its image and faults set through command lines, ended on
// destruction.
//
//   sim::As511SimProcess plc;
//   ASSERT_TRUE(plc.Start({"--kind", "2", "--db", "5:64"}));
//   point "COM1" at plc.DevicePath(); plc.Set("DB", 5, 0, {0x12, 0x34}); plc.Fault("silent");

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/PeerProcess.h"

namespace sim {

class As511SimProcess {
public:
    static std::string Executable();

    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    void Stop() { peer_.Stop(); }

    const std::string& DevicePath() const { return path_; }
    const std::string& Error() const { return error_; }

    // AREA is "DB", "DX", "M", "E", "A", "Z" or "T"; START and SIZE count bytes.
    std::optional<std::vector<std::uint8_t>> Get(const std::string& area, int number, int start,
                                                 int size);
    bool Set(const std::string& area, int number, int start,
             const std::vector<std::uint8_t>& bytes);
    // "none", "silent", "nakstx N", "refuse CODE", "wrong" or "longdir".
    bool Fault(const std::string& fault);
    // The bytes received and the function codes started since the last call.
    std::optional<std::vector<std::uint8_t>> Received();
    std::optional<std::vector<std::uint8_t>> Functions();
    // Bytes received and sent since the last call; false when the simulator does not answer.
    bool Traffic(std::size_t& received, std::size_t& sent);

private:
    std::optional<std::string> Ask(const std::string& line);
    std::optional<std::vector<std::uint8_t>> AskData(const std::string& line);

    testkit::PeerProcess peer_;
    std::string path_;
    std::string error_;
};

}  // namespace sim
