// RK512Sim: a simulated S5 PLC as the partner of a 3964R line with RK512 telegrams, for tests
// and benchmarks. It opens a pseudo-terminal of its own, prints "ready PATH" with the path a
// port opens, and serves send and fetch requests there over an S5 image.
//
// Usage:
//   RK512Sim [--db N:WORDS]... [--dx N:WORDS]...
//   --db/--dx  data block or extended data block N (0 to 255) of WORDS words; without any:
//            DB1 to DB10 of 256 words each. Every CPU number has an image of these blocks.
//
// It ends at the end of stdin. Lines on stdin are commands, each answered by one line:
//   get AREA N START SIZE   -> "data HEX" (SIZE bytes from byte START)
//   set AREA N START HEX    -> "ok"
//   fault none|silent|nak|error CODE|wrongcheck|collide|stray -> "ok": answer normally, stay
//                              silent, answer the next STX with NAK, reply with error byte
//                              CODE (hex) from now on, end the next reply with a wrong check
//                              byte, answer the next STX with STX (both started at once),
//                              send an STX and one byte once the next reply was taken
//   request                 -> "ok": start a request of its own now (a fetch of DB1.DW0)
//   received                -> "data HEX": the bytes received since the last "received"
//   headers                 -> "headers HEX,HEX,...": the request headers since the last call
//   replies                 -> "data HEX": the error bytes of the replies to its own requests
//   traffic                 -> "traffic RECEIVED SENT": bytes each way since the last call
//   cpu N                   -> "ok": get and set address the image of CPU N (1 to 4) from now
//                              on; 0 (the start) the image of requests without a CPU number
// AREA is DB, DX, M, E, A, Z or T; N the block number (0 otherwise). Errors answer
// "error TEXT".
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/rk512/Rk512Partner.h"
#include "sim/s5image/SerialPlcMain.h"

namespace {

std::string Command(sim::Rk512Partner& plc, sim::SerialPlcRunner& runner, const std::string& verb,
                    std::istringstream& in) {
    if (verb == "fault") {
        std::string what, arg;
        in >> what >> arg;
        if (what == "none") {
            plc.SetSilent(false);
            plc.ReplyError(0);
        } else if (what == "silent") {
            plc.SetSilent(true);
        } else if (what == "nak") {
            plc.Nak();
        } else if (what == "error") {
            plc.ReplyError(static_cast<std::uint8_t>(std::strtol(arg.c_str(), nullptr, 16)));
        } else if (what == "wrongcheck") {
            plc.WrongCheck();
        } else if (what == "collide") {
            plc.Collide();
        } else if (what == "stray") {
            plc.StrayAfterReply();
        } else {
            return "error fault";
        }
        return "ok";
    }
    if (verb == "cpu") {
        int cpu = -1;
        in >> cpu;
        if (cpu < 0 || cpu > sim::Rk512Partner::kCpus)
            return "error cpu";
        runner.SetImage(plc.Image(cpu));
        return "ok";
    }
    if (verb == "request") {
        runner.Send(plc.Request());
        return "ok";
    }
    if (verb == "received")
        return "data " + sim::Hex(plc.TakeReceived());
    if (verb == "replies")
        return "data " + sim::Hex(plc.TakeOwnReplies());
    if (verb == "headers") {
        std::string answer = "headers ";
        bool first = true;
        for (const auto& h : plc.TakeHeaders()) {
            answer += (first ? "" : ",") + sim::Hex(h);
            first = false;
        }
        return answer;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<sim::BlockOption> blocks;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        sim::BlockOption block{};
        if (!sim::ParseBlockOption(opt, value, block)) {
            std::fprintf(stderr, "RK512Sim: unknown option %s %s\n", opt.c_str(), value.c_str());
            return 2;
        }
        blocks.push_back(block);
    }
    sim::Rk512Partner plc;
    if (blocks.empty())
        for (int n = 1; n <= 10; ++n)
            blocks.push_back({sim::S5Area::kDataBlock, n, 256});
    for (const auto& b : blocks)
        for (int cpu = 0; cpu <= sim::Rk512Partner::kCpus; ++cpu)
            if (b.number < 0 || b.number > 255 || b.words < 0 ||
                !plc.Image(cpu).AddBlock(b.area, b.number, static_cast<std::size_t>(b.words))) {
                std::fprintf(stderr, "RK512Sim: block %d of %d words refused\n", b.number, b.words);
                return 2;
            }
    sim::SerialPlcRunner runner(
        plc.Image(), [&](const std::uint8_t* data, std::size_t n) { return plc.Feed(data, n); },
        [&](const std::string& verb, std::istringstream& in) {
            return Command(plc, runner, verb, in);
        });
    return runner.Run();
}
