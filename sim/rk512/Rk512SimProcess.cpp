#include "sim/rk512/Rk512SimProcess.h"

#include <chrono>
#include <cstdio>

namespace sim {

std::string Rk512SimProcess::Executable() {
    return RK512_SIM;
}

bool Rk512SimProcess::Start(const std::vector<std::string>& args, int limitMs) {
    Stop();
    error_.clear();
    if (!peer_.Start(Executable(), args))
        return error_ = "cannot start " + Executable(), false;
    auto line = peer_.ReadLine(std::chrono::milliseconds(limitMs));
    if (!line || line->rfind("ready ", 0) != 0) {
        Stop();
        return error_ = "RK512Sim did not get ready (see its stderr)", false;
    }
    path_ = line->substr(6);
    return true;
}

std::optional<std::string> Rk512SimProcess::Ask(const std::string& line) {
    if (!peer_.WriteLine(line))
        return std::nullopt;
    return peer_.ReadLine(std::chrono::seconds(15));
}

std::optional<std::vector<std::uint8_t>> Rk512SimProcess::AskData(const std::string& line) {
    auto answer = Ask(line);
    if (!answer || answer->rfind("data ", 0) != 0)
        return std::nullopt;
    std::string hex = answer->substr(5);
    if (hex.size() % 2)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::optional<std::vector<std::uint8_t>> Rk512SimProcess::Get(const std::string& area, int number,
                                                              int start, int size) {
    return AskData("get " + area + " " + std::to_string(number) + " " + std::to_string(start) +
                   " " + std::to_string(size));
}

bool Rk512SimProcess::Set(const std::string& area, int number, int start,
                          const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    auto line =
        Ask("set " + area + " " + std::to_string(number) + " " + std::to_string(start) + " " + hex);
    return line && *line == "ok";
}

bool Rk512SimProcess::Fault(const std::string& fault) {
    auto line = Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<std::uint8_t>> Rk512SimProcess::Received() {
    return AskData("received");
}

std::optional<std::vector<std::uint8_t>> Rk512SimProcess::Replies() {
    return AskData("replies");
}

bool Rk512SimProcess::Request() {
    auto line = Ask("request");
    return line && *line == "ok";
}

bool Rk512SimProcess::Traffic(std::size_t& received, std::size_t& sent) {
    auto line = Ask("traffic");
    unsigned long long r = 0, s = 0;
    if (!line || std::sscanf(line->c_str(), "traffic %llu %llu", &r, &s) != 2)
        return false;
    received = static_cast<std::size_t>(r);
    sent = static_cast<std::size_t>(s);
    return true;
}

}  // namespace sim
