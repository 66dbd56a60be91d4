#pragma once
// What the serial S5 PLC simulator programs (AS511Sim, RK512Sim) share: the block options, the
// raw pseudo-terminal they serve, the image and traffic commands and the loop that feeds the
// line's bytes to the PLC and answers the command lines on stdin.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/kit/PtyLine.h"
#include "sim/s5image/S5Image.h"

namespace sim {

// One "--db N:WORDS" or "--dx N:WORDS" option; false when OPTION is neither or VALUE is no
// N:WORDS.
struct BlockOption {
    S5Area area;
    int number;
    int words;
};
bool ParseBlockOption(const std::string& option, const std::string& value, BlockOption& block);

class SerialPlcRunner {
public:
    // FEED takes the bytes the line brought and gives what the PLC sends back; COMMAND answers
    // a command line the runner does not know itself (get, set and traffic it answers).
    using Feed = std::function<Bytes(const std::uint8_t*, std::size_t)>;
    using Command = std::function<std::string(const std::string& verb, std::istringstream& in)>;

    SerialPlcRunner(S5Image& image, Feed feed, Command command);

    // Opens the raw pseudo-terminal, prints "ready PATH" and serves until stdin ends: the
    // program's exit code.
    int Run();
    // Bytes the simulator sends of its own accord (a request of its own).
    void Send(const Bytes& bytes);
    // The image that get and set address from now on.
    void SetImage(S5Image& image) { image_ = &image; }

private:
    std::string Answer(const std::string& line);

    S5Image* image_;
    Command command_;
    PtyLine line_;
};

}  // namespace sim
