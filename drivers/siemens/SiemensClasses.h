#pragma once
// The nine server classes of TarvoSiemens, one per Siemens protocol or access path, and the
// program's description for the shell.

#include <cstddef>
#include <string>

#include "drivers/siemens/SiemensLink.h"

namespace driverkit {
struct ServerProgram;
}

namespace siemens {

enum SiemensClassIndex : std::size_t {
    kAS511,
    kS5H1,
    kS7MPI,
    kS7H1,
    kRK512_3964R,
    kS5TCPIP,
    kS5Lan,
    kS7Lan,
    kS7MPILite,
    kClassCount
};

// In the order of the driver key.
extern const SiemensClassInfo kClasses[kClassCount];

// The collector of a class: one per class, for the program's life.
driverkit::CXCollector& CollectorOf(SiemensClassIndex index);

// AS511 switches a connection between the PLC and simulation through the link; data block
// numbers fit one byte.
class CAS511 : public CSiemensLink {
public:
    CAS511();
    int32_t GetMaxBlockNumber(int32_t area) override;
    int IsSimulationSupported() override;
    int IsSimulationActive() override;
    int ToggleSimulation(std::string& connection) override;
};

// S5 over TCP/IP: data block numbers fit one byte.
class CS5TCPIP : public CSiemensLink {
public:
    CS5TCPIP();
    int32_t GetMaxBlockNumber(int32_t area) override;
};

template <SiemensClassIndex Index>
class CSiemensClass : public CSiemensLink {
public:
    CSiemensClass() : CSiemensLink(kClasses[Index], CollectorOf(Index)) {}
};

using CS5H1 = CSiemensClass<kS5H1>;
using CS7MPI = CSiemensClass<kS7MPI>;
using CS7H1 = CSiemensClass<kS7H1>;
using CRK512_3964R = CSiemensClass<kRK512_3964R>;
using CS5Lan = CSiemensClass<kS5Lan>;
using CS7Lan = CSiemensClass<kS7Lan>;
using CS7MPILite = CSiemensClass<kS7MPILite>;

// The program's texts: its name, the display names and captions.
void AddSiemensStrings();

// TarvoSiemens for the shell: AppID, type library, the nine classes and the version data.
const driverkit::ServerProgram& SiemensProgram();

// The Ethernet protocol libraries' tables, for the program's life: made ready before the first
// class is served; at the end every connection still open is closed hard, so that no PLC is
// left holding one.
void InitProtocolLibraries();
void ExitProtocolLibraries();

}  // namespace siemens
