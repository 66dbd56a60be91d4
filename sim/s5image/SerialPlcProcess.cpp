/*
 * Turns each call into one command line for the simulator, using AskData where bytes come back and
 * AskOk where only success matters.
 */
#include "sim/s5image/SerialPlcProcess.h"

namespace sim {

std::optional<std::vector<std::uint8_t>> SerialPlcProcess::Get(const std::string& area, int number,
                                                               int start, int size) {
    // The order has to match what SerialPlcRunner::Answer extracts: "get DB 10 4 2" asks for 2
    // bytes from byte 4 of DB 10.
    return AskData("get " + area + " " + std::to_string(number) + " " + std::to_string(start) +
                   " " + std::to_string(size));
}

bool SerialPlcProcess::Set(const std::string& area, int number, int start,
                           const std::vector<std::uint8_t>& bytes) {
    return AskOk("set " + area + " " + std::to_string(number) + " " + std::to_string(start) + " " +
                 Hex(bytes));
}

bool SerialPlcProcess::Fault(const std::string& fault) {
    return AskOk("fault " + fault);
}

std::optional<std::vector<std::uint8_t>> SerialPlcProcess::Received() {
    return AskData("received");
}

}  // namespace sim
