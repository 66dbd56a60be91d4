/*
 * Wraps S7 PDUs in ISO-on-TCP headers and strips them from the server's answers. Connect comes
 * first: it drops the old session, opens a new one and sends the setup PDU through the same
 * Exchange that later carries the PC's PDUs. A failed exchange closes the session, so later ones
 * return empty until the next Connect.
 */
#include "sim/s7serial/S7Forwarder.h"

#include <utility>

#include "drivers/siemens/S7Tcp.h"

namespace sim {

namespace {
const S7Forwarder::Bytes kSetup = {0x32, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                   0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0};
}  // namespace

S7Forwarder::S7Forwarder(std::string address, std::uint16_t port)
    : address_(std::move(address)), port_(port) {
    iso_.Configure(address_, port_, 5000, 5000, 5000);
    iso_.SetConnectRequest(siemens::s7::BuildConnectRequest(siemens::kS7ModePg, 0, 2, 0, 0));
}

bool S7Forwarder::Connect() {
    iso_.CloseConnection(true);
    if (!iso_.OpenSocket() || !iso_.ConnectSocket() || !iso_.SendConnectRequest(5))
        return false;
    // Set before the setup goes out, since Exchange returns empty at once on an unconnected
    // session.
    iso_.SetConnected(true);
    return !Exchange(kSetup).empty();
}

S7Forwarder::Bytes S7Forwarder::Exchange(const Bytes& pdu) {
    if (!iso_.IsConnected())
        return {};
    // The length field counts the header too: with its seven bytes, the 18-byte setup gives 25,
    // sent as 00 19.
    std::size_t total = pdu.size() + siemens::CIsoTransport::kHeader;
    Bytes packet{
        0x03, 0x00, static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total), 0x02,
        0xF0, 0x80};
    packet.insert(packet.end(), pdu.begin(), pdu.end());
    int length = iso_.Exchange(packet.data(), packet.size());
    if (length <= static_cast<int>(siemens::CIsoTransport::kHeader)) {
        iso_.CloseConnection(true);
        return {};
    }
    const std::uint8_t* reply = iso_.Reply();
    return Bytes(reply + siemens::CIsoTransport::kHeader, reply + length);
}

}  // namespace sim
