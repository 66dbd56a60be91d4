#pragma once
// The RY bus benchmarks' stations: 100 analog points on four A-bus stations (9 to 12, 25 each)
// of a simulator, point i holding 1000 + i.

#include <string>

#include "sim/rybus/RyBusProcess.h"

namespace bench {

constexpr int kRyPoints = 100;

inline int RyStation(int i) {
    return 9 + i / 25;
}
inline int RyPoint(int i) {
    return i % 25;
}

// False when the simulator refused a command.
inline bool PopulateRyStations(sim::RyBusProcess& bus) {
    bool ok = bus.Command("interface Kessel 1") == "ok";
    for (int s = 0; s < 4; ++s)
        ok = ok && bus.Command("astation " + std::to_string(9 + s) + " TELO 2.0") == "ok";
    for (int i = 0; i < kRyPoints && ok; ++i)
        ok = bus.Command("analog " + std::to_string(RyStation(i)) + " " +
                         std::to_string(RyPoint(i)) + " " + std::to_string(1000 + i)) == "ok";
    return ok;
}

// Has every station send its data image.
inline void SendRyImages(sim::RyBusProcess& bus) {
    for (int s = 0; s < 4; ++s)
        bus.Command("adata " + std::to_string(9 + s));
}

}  // namespace bench
