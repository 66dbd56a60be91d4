#include "sim/s5tcp/S5TcpSimProcess.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

std::optional<std::vector<std::uint8_t>> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    if (hex.size() % 2)
        return std::nullopt;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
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
    Stop();
    error_.clear();
    if (!peer_.Start(Executable(), args))
        return error_ = "cannot start " + Executable(), false;
    auto ready = peer_.ReadListening(std::chrono::milliseconds(limitMs));
    if (ready) {
        address_ = ready->address;
        port_ = ready->port;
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
    if (!line || line->rfind("data ", 0) != 0)
        return std::nullopt;
    return FromHex(line->substr(5));
}

bool S5TcpSimProcess::Set(const std::string& area, int number, int start,
                          const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    auto line = peer_.Ask("set " + area + " " + std::to_string(number) + " " +
                          std::to_string(start) + " " + hex);
    return line && *line == "ok";
}

bool S5TcpSimProcess::Fault(const std::string& fault) {
    auto line = peer_.Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<std::uint8_t>> S5TcpSimProcess::Last(const std::string& kind) {
    auto line = peer_.Ask("last " + kind);
    if (!line || line->rfind("data ", 0) != 0)
        return std::nullopt;
    return FromHex(line->substr(5));
}

std::optional<std::vector<std::vector<std::uint8_t>>> S5TcpSimProcess::History() {
    auto line = peer_.Ask("history");
    if (!line || line->rfind("history ", 0) != 0)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> all;
    std::istringstream in(line->substr(8));
    std::string hex;
    while (std::getline(in, hex, ',')) {
        auto bytes = FromHex(hex);
        if (!bytes)
            return std::nullopt;
        all.push_back(*bytes);
    }
    return all;
}

int S5TcpSimProcess::Clients() {
    auto line = peer_.Ask("clients");
    if (!line || line->rfind("clients ", 0) != 0)
        return -1;
    return std::atoi(line->c_str() + 8);
}

}  // namespace sim
