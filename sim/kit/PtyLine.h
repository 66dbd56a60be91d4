#pragma once
// A serial peer on a raw pseudo-terminal of its own, run as a program: it prints "ready PATH"
// with the path a port opens, feeds the line's bytes to the peer and writes back its answer,
// and answers the command lines on stdin, one line each, until stdin ends. "traffic" it answers
// itself: "traffic RECEIVED SENT", the bytes each way since the last call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/kit/Hex.h"

namespace sim {

class PtyLine {
public:
    // FEED takes the bytes the line brought and gives what the peer sends back; COMMAND answers
    // a command line ("" for one it does not know: "error LINE").
    using Feed = std::function<Bytes(const std::uint8_t*, std::size_t)>;
    using Command = std::function<std::string(const std::string& line)>;

    PtyLine(Feed feed, Command command);

    // Opens the pseudo-terminal, prints "ready PATH" and serves until stdin ends: the program's
    // exit code.
    int Run();
    // Bytes the peer sends of its own accord.
    void Send(const Bytes& bytes);

private:
    std::string Answer(const std::string& line);

    Feed feed_;
    Command command_;
    int master_ = -1;
    std::size_t received_ = 0, sent_ = 0;
};

}  // namespace sim
