/*
 * Drives a simulator run as a child process through a line protocol: each request is one text line
 * passed to peer_.Ask, and a reply counts only when it begins with the expected word. Start
 * launches the program and waits for the line that gives its address and port, so it comes before
 * the requests. A missing or unexpected reply becomes false, nullopt or -1.
 */
#include "sim/vistrel/VistrelSimProcess.h"

#include <cstdlib>
#include <sstream>

#include "sim/kit/Hex.h"

namespace sim {

VistrelSimProcess::~VistrelSimProcess() {
    Stop();
}

std::string VistrelSimProcess::Executable() {
    return VISTREL_SIM;
}

bool VistrelSimProcess::Start(const std::vector<std::string>& args, int limitMs) {
    // Ends an earlier run, so one object can be started again. Address and port change only when
    // the new start succeeds.
    Stop();
    error_.clear();
    if (!peer_.Start(Executable(), args))
        return error_ = "cannot start " + Executable(), false;
    auto ready = peer_.ReadListening(std::chrono::milliseconds(limitMs));
    if (!ready) {
        Stop();
        return error_ = "VistrelSim did not get ready (see its stderr)", false;
    }
    address_ = ready->address;
    port_ = ready->port;
    return true;
}

void VistrelSimProcess::Stop() {
    peer_.Stop();
}

bool VistrelSimProcess::Set(const std::string& name, const std::string& value) {
    auto line = peer_.Ask("set " + name + " " + value);
    return line && *line == "ok";
}

std::optional<std::string> VistrelSimProcess::Get(const std::string& name) {
    auto line = peer_.Ask("get " + name);
    if (!line || line->rfind("value ", 0) != 0)
        return std::nullopt;
    // Skips the 6 characters of "value ": "value 42" gives "42", and an empty value gives an empty
    // string, not nullopt.
    return line->substr(6);
}

bool VistrelSimProcess::Fault(const std::string& fault) {
    auto line = peer_.Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<int>> VistrelSimProcess::History() {
    auto line = peer_.Ask("history");
    if (!line || line->rfind("history ", 0) != 0)
        return std::nullopt;
    // "history 3,1" gives {3, 1}; nothing after the space gives an empty list, which differs from
    // nullopt.
    std::vector<int> all;
    std::istringstream in(line->substr(8));
    std::string n;
    while (std::getline(in, n, ','))
        all.push_back(std::atoi(n.c_str()));
    return all;
}

std::optional<std::string> VistrelSimProcess::Last() {
    auto line = peer_.Ask("last");
    if (!line || line->rfind("last ", 0) != 0)
        return std::nullopt;
    Bytes bytes;
    if (!FromHex(line->substr(5), bytes))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

int VistrelSimProcess::Count(const std::string& word) {
    auto line = peer_.Ask(word);
    if (!line || line->rfind(word + " ", 0) != 0)
        return -1;
    // The number starts one past the word: for "accepts 3" that is offset 8. A failed request
    // gives -1, which no count of 0 can be mistaken for.
    return std::atoi(line->c_str() + word.size() + 1);
}

int VistrelSimProcess::Accepts() {
    return Count("accepts");
}

int VistrelSimProcess::Quits() {
    return Count("quits");
}

int VistrelSimProcess::Writes() {
    return Count("writes");
}

}  // namespace sim
