/*
 * Connects a serial line to a simulated PLC and answers the text commands that arrive beside it.
 * The line object drives everything: it passes received bytes to the feed and command lines to
 * Answer, which handles get and set on the current image and leaves other verbs to the program's
 * own handler.
 */
#include "sim/s5image/SerialPlcMain.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace sim {

bool ParseBlockOption(const std::string& option, const std::string& value, BlockOption& block) {
    const auto colon = value.find(':');
    if ((option != "--db" && option != "--dx") || colon == std::string::npos)
        return false;
    // The first atoi stops at the colon, so "10:512" gives block 10 with 512 words.
    block = {option == "--db" ? S5Area::kDataBlock : S5Area::kExtDataBlock,
             std::atoi(value.c_str()), std::atoi(value.c_str() + colon + 1)};
    return true;
}

// The lambda captures this, so the runner has to stay at its address while the line can call back.
// The image is held by pointer and has to outlive its use here.
SerialPlcRunner::SerialPlcRunner(S5Image& image, Feed feed, Command command)
    : image_(&image),
      command_(std::move(command)),
      line_(std::move(feed), [this](const std::string& line) { return Answer(line); }) {}

int SerialPlcRunner::Run() {
    return line_.Run();
}

void SerialPlcRunner::Send(const Bytes& bytes) {
    line_.Send(bytes);
}

std::string SerialPlcRunner::Answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "get" || verb == "set") {
        std::string areaName, rest;
        // A line that ends early, such as "get DB 1", leaves start at -1 and is refused below.
        long number = -1, start = -1;
        in >> areaName >> number >> start >> rest;
        auto area = S5Image::AreaOfName(areaName);
        if (!area || number < 0 || start < 0)
            return "error arguments";
        if (verb == "get") {
            Bytes out;
            // The last word stays text until here because get takes a decimal size and set takes
            // hex bytes.
            long size = std::strtol(rest.c_str(), nullptr, 10);
            if (size < 0 ||
                !image_->Read(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                              static_cast<std::size_t>(size), out))
                return "error out of range";
            return "data " + Hex(out);
        }
        Bytes data;
        if (!FromHex(rest, data) ||
            !image_->Write(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                           data.data(), data.size()))
            return "error out of range";
        return "ok";
    }
    // The stream is already past the verb, so the handler reads its arguments next.
    return command_(verb, in);
}

}  // namespace sim
