#pragma once
// The station data file of a port ("03Busdat.bin" in the work folder): the station images from
// one run to the next.

#include <string>

namespace ryio {

std::string BusDataPath(int port);
// Writes the file whole (a temporary file renamed over the old one, mode 0600).
void SaveBusData(int port);
// Takes complete blocks only: a cut file leaves the rest as the reset left it.
void LoadBusData(int port);

}  // namespace ryio
