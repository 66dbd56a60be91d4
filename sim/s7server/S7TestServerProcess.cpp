/*
 * Drives a server child process by text lines: a command goes out as one line, and the next line
 * read back is taken as its answer, so requests must not overlap. Start launches the process and
 * stores the address and port it reports; the queries then share one path of sending, waiting up
 * to 15 seconds for a line, checking it and parsing it. A failed send, a timeout or an unexpected
 * answer comes back as nullopt, false or -1 and leaves Error() unchanged.
 */
#include "sim/s7server/S7TestServerProcess.h"

#include <chrono>
#include <cstdio>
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
    // Ends a server left from an earlier Start, so one object runs at most one process.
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
    // Taken from the ready line, not from `args`: with "--port 0" the real port is known only now.
    // Both values outlast Stop().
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
    // Even a refusal is read here, otherwise it would be taken as the answer to the next command.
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

std::optional<std::vector<S7TestServerProcess::Write>> S7TestServerProcess::TakeWrites() {
    if (!Send("writes"))
        return std::nullopt;
    auto line = ReadLine(15000);
    // No blank after the word: a bare "writes" passes and gives an empty list, distinct from the
    // nullopt of a failure.
    if (!line || line->rfind("writes", 0) != 0)
        return std::nullopt;
    std::vector<Write> writes;
    std::istringstream in(line->substr(6));
    for (std::string one; in >> one;) {
        Write w;
        char area[3] = {};
        // "DB:3:14:2" gives area DB, index 3, start 14, size 2. One malformed entry discards the
        // whole answer.
        if (std::sscanf(one.c_str(), "%2[A-Z]:%d:%d:%d", area, &w.index, &w.start, &w.size) != 4)
            return std::nullopt;
        w.area = area;
        writes.push_back(w);
    }
    return writes;
}

bool S7TestServerProcess::Flip(const std::string& area, int index, int byte, int bit, int ms) {
    if (!Send("flip " + area + " " + std::to_string(index) + " " + std::to_string(byte) + " " +
              std::to_string(bit) + " " + std::to_string(ms)))
        return false;
    auto line = ReadLine(15000);
    return line && *line == "ok";
}

std::optional<S7TestServerProcess::Flips> S7TestServerProcess::TakeFlips() {
    if (!Send("flips"))
        return std::nullopt;
    auto line = ReadLine(15000);
    Flips f;
    if (!line || std::sscanf(line->c_str(), "flips %ld %ld", &f.flips, &f.undone) != 2)
        return std::nullopt;
    return f;
}

}  // namespace sim
