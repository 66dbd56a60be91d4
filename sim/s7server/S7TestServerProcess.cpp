#include "sim/s7server/S7TestServerProcess.h"

#include <chrono>
#include <sstream>

#include "sim/kit/Hex.h"

namespace sim {

S7TestServerProcess::~S7TestServerProcess() {
    Stop();
}

bool S7TestServerProcess::Available() {
    return !Executable().empty();
}

std::string S7TestServerProcess::Executable() {
    return S7_TEST_SERVER;
}

bool S7TestServerProcess::Start(const std::vector<std::string>& args, int limitMs) {
    Stop();
    error_.clear();
    if (!Available()) {
        error_ = "S7TestServer is not built (no snap7 source)";
        return false;
    }
    if (!peer_.Start(Executable(), args)) {
        error_ = "cannot start " + Executable();
        return false;
    }
    auto ready = peer_.ReadListening(std::chrono::milliseconds(limitMs));
    if (!ready) {
        error_ = "S7TestServer did not get ready (see its stderr)";
        Stop();
        return false;
    }
    address_ = ready->address;
    port_ = ready->port;
    return true;
}

void S7TestServerProcess::Stop() {
    peer_.Stop();
}

bool S7TestServerProcess::Send(const std::string& line) {
    return peer_.WriteLine(line);
}

std::optional<std::string> S7TestServerProcess::ReadLine(int limitMs) {
    return peer_.ReadLine(std::chrono::milliseconds(limitMs));
}

std::optional<std::vector<std::uint8_t>> S7TestServerProcess::Get(const std::string& area,
                                                                  int index, int start, int size) {
    if (!Send("get " + area + " " + std::to_string(index) + " " + std::to_string(start) + " " +
              std::to_string(size)))
        return std::nullopt;
    auto line = ReadLine(15000);
    if (!line || line->rfind("data ", 0) != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (!FromHex(line->substr(5), bytes))
        return std::nullopt;
    return bytes;
}

bool S7TestServerProcess::Set(const std::string& area, int index, int start,
                              const std::vector<std::uint8_t>& bytes) {
    if (!Send("set " + area + " " + std::to_string(index) + " " + std::to_string(start) + " " +
              Hex(bytes)))
        return false;
    auto line = ReadLine(15000);
    return line && *line == "ok";
}

int S7TestServerProcess::Clients() {
    if (!Send("clients"))
        return -1;
    auto line = ReadLine(15000);
    if (!line || line->rfind("clients ", 0) != 0)
        return -1;
    return std::atoi(line->c_str() + 8);
}

}  // namespace sim
