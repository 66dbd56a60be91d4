#pragma once
// The libmodbus slave process of the Modbus benchmarks (register i holds i), libmodbus's own
// client on it, and the Modbus frame engine's read of the same registers.

#include <benchmark/benchmark.h>
#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "drivers/modbus/ModbusFrame.h"
#include "testkit/PeerProcess.h"

namespace bench {

class LibmodbusSlave {
public:
    LibmodbusSlave() = default;
    ~LibmodbusSlave() {
        if (client_) {
            modbus_close(client_);
            modbus_free(client_);
        }
    }
    LibmodbusSlave(const LibmodbusSlave&) = delete;
    LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

    // Starts the slave and waits for the address and port it listens on; false with the reason
    // in `error`.
    bool Start(std::string& error) {
        if (!process_.Start(LIBMODBUS_SERVER, {"0"})) {
            error = std::string("cannot start ") + LIBMODBUS_SERVER;
            return false;
        }
        auto ready = process_.ReadListening(std::chrono::seconds(15));
        if (!ready) {
            error = "the libmodbus slave did not get ready";
            return false;
        }
        address_ = ready->address;
        port_ = ready->port;
        return true;
    }

    const std::string& Address() const { return address_; }
    int Port() const { return port_; }

    // Connects libmodbus's client to unit 1 of the slave.
    bool ConnectClient() {
        client_ = modbus_new_tcp(address_.c_str(), port_);
        if (!client_ || modbus_connect(client_) != 0)
            return false;
        modbus_set_slave(client_, 1);
        return true;
    }

    // `registers` registers in blocks of `block` through modbus_read_registers, each block
    // checked; marks the run failed when one is not what the slave holds.
    bool ClientRound(benchmark::State& state, int registers, int block) {
        std::uint16_t values[kMaxBlock];
        for (int start = 0; start < registers; start += block) {
            if (modbus_read_registers(client_, start, block, values) != block ||
                values[block - 1] != start + block - 1) {
                state.SkipWithError("modbus_read_registers failed");
                return false;
            }
        }
        return true;
    }

    static constexpr int kMaxBlock = 125;

private:
    testkit::PeerProcess process_;
    std::string address_;
    int port_ = 0;
    modbus_t* client_ = nullptr;
};

// `registers` registers of unit 1 in blocks of `block` (at most 125) through the frame engine,
// each block checked against what the slave holds.
inline bool EngineReadsRegisters(modbus::CModbusFrame& engine, int registers, int block) {
    std::uint8_t buffer[2 * LibmodbusSlave::kMaxBlock + 2];
    for (int start = 0; start < registers; start += block) {
        int unit, function;
        if (engine.Request(1, 3, start, block) != 0 ||
            engine.Response(unit, function, buffer, sizeof buffer, 10000) != 2 * block ||
            (buffer[2 * block - 2] << 8 | buffer[2 * block - 1]) != start + block - 1)
            return false;
    }
    return true;
}

}  // namespace bench
