#pragma once
// The way from the serial stand-in to an S7 server: one ISO-on-TCP session (PG connection to
// rack 0, slot 2) opened afresh at each connect of the PC, with a setup of PDUs of 480 bytes;
// each S7 PDU goes out and the server's answer comes back.

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/siemens/IsoTransport.h"

namespace sim {

class S7Forwarder {
public:
    using Bytes = std::vector<std::uint8_t>;

    S7Forwarder(std::string address, std::uint16_t port);

    // A fresh session; false when the server cannot be reached or refuses it.
    bool Connect();
    // The server's answer, or empty (the session is then closed).
    Bytes Exchange(const Bytes& pdu);

private:
    std::string address_;
    std::uint16_t port_;
    siemens::CIsoTransport iso_;
};

}  // namespace sim
