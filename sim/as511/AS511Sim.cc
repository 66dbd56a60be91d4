// AS511Sim: a simulated S5 PLC on its programming port, for tests and benchmarks. It opens a
// pseudo-terminal of its own, prints "ready PATH" with the path a port opens, and serves the
// AS511 dialogue there over an S5 image.
//
// Usage:
//   AS511Sim [--kind K] [--db N:WORDS]... [--dx N:WORDS]...
//   --kind   the CPU kind its system words name, 0 to 4 (default 2)
//   --db/--dx  data block or extended data block N (0 to 255) of WORDS words; without any:
//            DB1 to DB10 of 256 words each
//
// It ends at the end of stdin. Lines on stdin are commands, each answered by one line:
//   get AREA N START SIZE   -> "data HEX" (SIZE bytes from byte START)
//   set AREA N START HEX    -> "ok"
//   fault none|silent|nakstx TIMES|refuse CODE|wrong|longdir -> "ok": answer normally, stay
//                              silent, answer the next TIMES opening STX with DLE NAK STX,
//                              refuse the next function with CODE (hex), answer the next
//                              opening STX with a wrong byte, list one block too many in the
//                              DB directory
//   received                -> "data HEX": the bytes received since the last "received"
//   functions               -> "data HEX": the function codes started since the last call
//   traffic                 -> "traffic RECEIVED SENT": bytes each way since the last call
// AREA is DB, DX, M, E, A, Z or T; N the block number (0 otherwise). Errors answer
// "error TEXT".
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/as511/As511Plc.h"
#include "sim/s5image/SerialPlcMain.h"

namespace {

std::string Command(sim::As511Plc& plc, const std::string& verb, std::istringstream& in) {
    if (verb == "fault") {
        std::string what, arg;
        in >> what >> arg;
        if (what == "none") {
            plc.SetSilent(false);
            plc.NakStx(0);
            plc.Refuse(0);
            plc.LongDirectory(false);
        } else if (what == "silent") {
            plc.SetSilent(true);
        } else if (what == "nakstx") {
            plc.NakStx(std::atoi(arg.c_str()));
        } else if (what == "refuse") {
            plc.Refuse(static_cast<std::uint8_t>(std::strtol(arg.c_str(), nullptr, 16)));
        } else if (what == "wrong") {
            plc.WrongByte();
        } else if (what == "longdir") {
            plc.LongDirectory(true);
        } else {
            return "error fault";
        }
        return "ok";
    }
    if (verb == "received")
        return "data " + sim::Hex(plc.TakeReceived());
    if (verb == "functions")
        return "data " + sim::Hex(plc.TakeFunctions());
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    int kind = 2;
    std::vector<sim::BlockOption> blocks;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        sim::BlockOption block{};
        if (opt == "--kind") {
            kind = std::atoi(value.c_str());
        } else if (sim::ParseBlockOption(opt, value, block)) {
            blocks.push_back(block);
        } else {
            std::fprintf(stderr, "AS511Sim: unknown option %s %s\n", opt.c_str(), value.c_str());
            return 2;
        }
    }
    if (kind < 0 || kind > 4) {
        std::fprintf(stderr, "AS511Sim: kind 0 to 4\n");
        return 2;
    }
    sim::As511Plc plc(kind);
    if (blocks.empty())
        for (int n = 1; n <= 10; ++n)
            blocks.push_back({sim::S5Area::kDataBlock, n, 256});
    for (const auto& b : blocks)
        if (b.words < 0 || !plc.AddBlock(b.area, b.number, static_cast<std::size_t>(b.words))) {
            std::fprintf(stderr, "AS511Sim: block %d of %d words does not fit\n", b.number,
                         b.words);
            return 2;
        }
    sim::SerialPlcRunner runner(
        plc.Image(), [&](const std::uint8_t* data, std::size_t n) { return plc.Feed(data, n); },
        [&](const std::string& verb, std::istringstream& in) { return Command(plc, verb, in); });
    return runner.Run();
}
