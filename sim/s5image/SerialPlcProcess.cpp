#include "sim/s5image/SerialPlcProcess.h"

#include <chrono>
#include <cstdio>

namespace sim {

SerialPlcProcess::SerialPlcProcess(std::string executable, std::string name)
    : executable_(std::move(executable)), name_(std::move(name)) {}

bool SerialPlcProcess::Start(const std::vector<std::string>& args, int limitMs) {
    Stop();
    error_.clear();
    if (!peer_.Start(executable_, args))
        return error_ = "cannot start " + executable_, false;
    auto line = peer_.ReadLine(std::chrono::milliseconds(limitMs));
    if (!line || line->rfind("ready ", 0) != 0) {
        Stop();
        return error_ = name_ + " did not get ready (see its stderr)", false;
    }
    path_ = line->substr(6);
    return true;
}

std::optional<std::string> SerialPlcProcess::Ask(const std::string& line) {
    return peer_.Ask(line);
}

bool SerialPlcProcess::AskOk(const std::string& line) {
    auto answer = Ask(line);
    return answer && *answer == "ok";
}

std::optional<std::vector<std::uint8_t>> SerialPlcProcess::AskData(const std::string& line) {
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

std::optional<std::vector<std::uint8_t>> SerialPlcProcess::Get(const std::string& area, int number,
                                                               int start, int size) {
    return AskData("get " + area + " " + std::to_string(number) + " " + std::to_string(start) +
                   " " + std::to_string(size));
}

bool SerialPlcProcess::Set(const std::string& area, int number, int start,
                           const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return AskOk("set " + area + " " + std::to_string(number) + " " + std::to_string(start) + " " +
                 hex);
}

bool SerialPlcProcess::Fault(const std::string& fault) {
    return AskOk("fault " + fault);
}

std::optional<std::vector<std::uint8_t>> SerialPlcProcess::Received() {
    return AskData("received");
}

bool SerialPlcProcess::Traffic(std::size_t& received, std::size_t& sent) {
    auto line = Ask("traffic");
    unsigned long long r = 0, s = 0;
    if (!line || std::sscanf(line->c_str(), "traffic %llu %llu", &r, &s) != 2)
        return false;
    received = static_cast<std::size_t>(r);
    sent = static_cast<std::size_t>(s);
    return true;
}

}  // namespace sim
