/*
 * Wraps one snap7 client handle, created and destroyed with the object, and turns snap7's zero for
 * success into true.
 */
#include "bench/S7Snap7Client.h"

#include "snap7_libmain.h"

S7Snap7Client::S7Snap7Client() : m_client(Cli_Create()) {}

S7Snap7Client::~S7Snap7Client() {
    Cli_Disconnect(m_client);
    Cli_Destroy(m_client);
}

bool S7Snap7Client::Connect(const std::string& address, int port, int rack, int slot) {
    std::uint16_t p = static_cast<std::uint16_t>(port);
    // The port has to be set before Cli_ConnectTo, which takes only address, rack and slot.
    Cli_SetParam(m_client, p_u16_RemotePort, &p);
    return Cli_ConnectTo(m_client, address.c_str(), rack, slot) == 0;
}

bool S7Snap7Client::DBRead(int block, int start, int size, void* data) {
    return Cli_DBRead(m_client, block, start, size, data) == 0;
}

int S7Snap7Client::PduLength() {
    int requested = 0, negotiated = 0;
    Cli_GetPduLength(m_client, requested, negotiated);
    return negotiated;
}
