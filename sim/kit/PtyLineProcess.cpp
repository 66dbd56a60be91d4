/*
 * Starts a peer program, takes the terminal path from its first line of output and turns its text
 * answers into values. Start has to succeed before the path or the commands are of use.
 */
#include "sim/kit/PtyLineProcess.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace sim {

PtyLineProcess::PtyLineProcess(std::string executable, std::string name)
    : executable_(std::move(executable)), name_(std::move(name)) {}

bool PtyLineProcess::Start(const std::vector<std::string>& args, int limitMs) {
    // Ends an earlier run first, so the same object can be started again.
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

bool PtyLineProcess::Traffic(std::size_t& received, std::size_t& sent) {
    auto line = Ask("traffic");
    unsigned long long r = 0, s = 0;
    // Both numbers must parse before either output is written, so a failure leaves the caller's
    // values alone.
    if (!line || std::sscanf(line->c_str(), "traffic %llu %llu", &r, &s) != 2)
        return false;
    received = static_cast<std::size_t>(r);
    sent = static_cast<std::size_t>(s);
    return true;
}

bool PtyLineProcess::AskOk(const std::string& line) {
    auto answer = Ask(line);
    return answer && *answer == "ok";
}

std::optional<Bytes> PtyLineProcess::AskData(const std::string& line) {
    auto answer = Ask(line);
    Bytes bytes;
    // "data 0A1F" gives 10 and 31; "data " with nothing after it gives an empty result, not a
    // failure.
    if (!answer || answer->rfind("data ", 0) != 0 || !FromHex(answer->substr(5), bytes))
        return std::nullopt;
    return bytes;
}

}  // namespace sim
