/*
 * Controls a simulator running as a child process by exchanging one command line for one answer
 * line. Start launches it and learns its address and two ports from the ready line; the query
 * methods need that to have succeeded. Answers are recognised by their leading word, and a missing
 * or different answer becomes an empty optional, false or -1.
 */
#include "sim/s5tcp/S5TcpSimProcess.h"

#include <cstdlib>
#include <sstream>
#include <utility>

#include "sim/kit/Hex.h"

namespace sim {

namespace {

// The bytes of an answer "data HEX".
std::optional<Bytes> Data(const std::optional<std::string>& line) {
    Bytes bytes;
    // With position 0, rfind tests only the prefix. An "error" answer therefore yields no value,
    // just like a missing line or bad hex.
    if (!line || line->rfind("data ", 0) != 0 || !FromHex(line->substr(5), bytes))
        return std::nullopt;
    return bytes;
}

}  // namespace

S5TcpSimProcess::~S5TcpSimProcess() {
    Stop();
}

std::string S5TcpSimProcess::Executable() {
    return S5_TCP_SIM;
}

bool S5TcpSimProcess::Start(const std::vector<std::string>& args, int limitMs) {
    // Ending an earlier process first lets the same object be started again.
    Stop();
    error_.clear();
    // The assignment binds tighter than the comma, so this stores the text and returns false.
    if (!peer_.Start(Executable(), args))
        return error_ = "cannot start " + Executable(), false;
    auto ready = peer_.ReadListening(std::chrono::milliseconds(limitMs));
    if (ready) {
        address_ = ready->address;
        port_ = ready->port;
        // Text without a number gives 0, which the check below treats as not ready.
        lanPort_ = std::atoi(ready->more.c_str());
    }
    if (!ready || lanPort_ <= 0) {
        Stop();
        return error_ = "S5TcpSim did not get ready (see its stderr)", false;
    }
    return true;
}

void S5TcpSimProcess::Stop() {
    peer_.Stop();
}

std::optional<std::vector<std::uint8_t>> S5TcpSimProcess::Get(const std::string& area, int number,
                                                              int start, int size) {
    auto line = peer_.Ask("get " + area + " " + std::to_string(number) + " " +
                          std::to_string(start) + " " + std::to_string(size));
    return Data(line);
}

bool S5TcpSimProcess::Set(const std::string& area, int number, int start,
                          const std::vector<std::uint8_t>& bytes) {
    auto line = peer_.Ask("set " + area + " " + std::to_string(number) + " " +
                          std::to_string(start) + " " + Hex(bytes));
    return line && *line == "ok";
}

// The simulator keeps a fault for all later requests until Fault("none") clears it.
bool S5TcpSimProcess::Fault(const std::string& fault) {
    auto line = peer_.Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<std::uint8_t>> S5TcpSimProcess::Last(const std::string& kind) {
    auto line = peer_.Ask("last " + kind);
    return Data(line);
}

// Asking also clears the simulator's list, so each header is reported once. Nothing after the
// prefix gives an empty list, which differs from the empty optional of a failed exchange.
std::optional<std::vector<std::vector<std::uint8_t>>> S5TcpSimProcess::History() {
    auto line = peer_.Ask("history");
    if (!line || line->rfind("history ", 0) != 0)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> all;
    std::istringstream in(line->substr(8));
    std::string hex;
    while (std::getline(in, hex, ',')) {
        Bytes bytes;
        if (!FromHex(hex, bytes))
            return std::nullopt;
        all.push_back(std::move(bytes));
    }
    return all;
}

// Counts the running sessions of both ports together; -1 keeps a failed exchange apart from zero
// clients.
int S5TcpSimProcess::Clients() {
    auto line = peer_.Ask("clients");
    if (!line || line->rfind("clients ", 0) != 0)
        return -1;
    return std::atoi(line->c_str() + 8);
}

}  // namespace sim
