#pragma once
// snap7's own S7 client (from the same source as the S7 test server), as the benchmark's
// yardstick. Its headers stay in its own C++14 translation unit.

#include <cstdint>
#include <string>

class S7Snap7Client {
public:
    S7Snap7Client();
    ~S7Snap7Client();
    S7Snap7Client(const S7Snap7Client&) = delete;
    S7Snap7Client& operator=(const S7Snap7Client&) = delete;

    bool Connect(const std::string& address, int port, int rack, int slot);
    // Bytes from a data block; false on any error.
    bool DBRead(int block, int start, int size, void* data);
    // The PDU size the server granted.
    int PduLength();

private:
    std::uintptr_t m_client;
};
