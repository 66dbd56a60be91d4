// S7SerialSim: an MPI PC adapter or a PPI station on a pseudo-terminal of its own, in front of
// an S7 server, for tests and benchmarks. It prints "ready PATH" with the path a port opens, and
// forwards each S7 PDU it unpacks from the line to the server over ISO-on-TCP, packing the
// answers back.
//
// Usage:
//   S7SerialSim --mode mpi|ppi --server ADDRESS:PORT
//
// It ends at the end of stdin. Lines on stdin are commands, each answered by one line:
//   fault none|silent|nak N|wrongcheck|e5|extra -> "ok": answer normally; stay silent; answer
//                the next N blocks with NAK; end the next block with a wrong check byte; answer
//                every PPI request and poll with E5; ask for the extra commands at init
//   received   -> "blocks HEX,HEX,...": the blocks (MPI) or frames (PPI) since the last call
//   naks       -> "naks N": NAKs the PC answered since the last call
//   traffic    -> "traffic RECEIVED SENT": bytes each way since the last call
// Errors answer "error TEXT".
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/kit/PtyLine.h"
#include "sim/s7serial/S7Forwarder.h"
#include "sim/s7serial/S7SerialPeer.h"

namespace {

std::string Command(sim::S7SerialPeer& peer, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "fault") {
        std::string what;
        int count = 0;
        in >> what;
        if (what == "none") {
            peer.SetSilent(false);
            peer.SetE5Forever(false);
            peer.SetAskExtraCommands(false);
            peer.Nak(0);
        } else if (what == "silent") {
            peer.SetSilent(true);
        } else if (what == "nak" && (in >> count) && count >= 0) {
            peer.Nak(count);
        } else if (what == "wrongcheck") {
            peer.WrongCheck();
        } else if (what == "e5") {
            peer.SetE5Forever(true);
        } else if (what == "extra") {
            peer.SetAskExtraCommands(true);
        } else {
            return "error fault";
        }
        return "ok";
    }
    if (verb == "received") {
        std::string answer = "blocks ";
        bool first = true;
        for (const auto& b : peer.TakeReceived()) {
            answer += (first ? "" : ",") + sim::Hex(b);
            first = false;
        }
        return answer;
    }
    if (verb == "naks")
        return "naks " + std::to_string(peer.TakeNaksSeen());
    return "error " + line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, server;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--mode")
            mode = argv[i + 1];
        else if (opt == "--server")
            server = argv[i + 1];
    }
    auto colon = server.rfind(':');
    if ((mode != "mpi" && mode != "ppi") || colon == std::string::npos) {
        std::fprintf(stderr, "usage: S7SerialSim --mode mpi|ppi --server ADDRESS:PORT\n");
        return 2;
    }
    long port = std::strtol(server.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "S7SerialSim: bad server port\n");
        return 2;
    }
    sim::S7Forwarder forwarder(server.substr(0, colon), static_cast<std::uint16_t>(port));
    sim::S7SerialPeer peer(
        mode == "mpi" ? sim::S7SerialPeer::Mode::kMpi : sim::S7SerialPeer::Mode::kPpi,
        [&](const sim::Bytes& pdu) { return forwarder.Exchange(pdu); },
        [&] { return forwarder.Connect(); });

    sim::PtyLine line([&](const std::uint8_t* data, std::size_t n) { return peer.Feed(data, n); },
                      [&](const std::string& command) { return Command(peer, command); });
    return line.Run();
}
