#pragma once
// CSpsFamilyLink: the address limits that the Siemens server classes share by protocol
// family. A server class derives from it with its family:
//   kS5     AS511, S5 H1, S5 TCP/IP, S5 LAN (word-addressed data blocks, DX, left/right bytes)
//   kRk512  3964R/RK512 (as S5, but data blocks and their numbers up to 255)
//   kS7Tcp  S7 TCP/IP (byte-addressed data blocks, arrays up to 65535, timers in double units)
//   kS7Lan  S7 LAN (as S7 TCP/IP, every area byte-addressed)
//   kS7Mpi  S7 MPI and MPI Lite (as S7 LAN, arrays as long as two blocks)

#include "driverkit/sps/SpsLink.h"

namespace driverkit {

enum class SpsFamily { kS5, kRk512, kS7Tcp, kS7Lan, kS7Mpi };

class CSpsFamilyLink : public CSpsLink {
public:
    explicit CSpsFamilyLink(SpsFamily family) : m_family(family) {}

    SpsFamily GetFamily() const { return m_family; }

    bool IsAreaSupported(int32_t area) override;
    int32_t GetMaxArrayLength() override;
    int32_t GetMinAddress(int32_t area, int32_t sizeClass) override;
    int32_t GetMinBlockNumber(int32_t area) override;
    int32_t GetMaxAddress(int32_t area, int32_t sizeClass) override;
    int32_t GetMaxBlockNumber(int32_t area) override;
    int32_t GetAddressUnit(int32_t area) override;

private:
    bool IsS7() const { return m_family >= SpsFamily::kS7Tcp; }

    SpsFamily m_family;
};

}  // namespace driverkit
