// Reading 1,000 holding registers from one libmodbus slave over Modbus/TCP two ways: through
// TarvoModbus, created by class id as Quorvix creates it (eight items of 125 registers, a fresh
// read of all eight each round, pause between jobs 1 ms), and with the Modbus frame engine
// alone reading the same eight blocks. Several turns run both sides in alternation; the ratio
// of each turn is printed with their range.
//
// TarvoModbus's worker alternates a read step and a write step, with the pause after each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/FreshRead.h"
#include "bench/LibmodbusSlave.h"
#include "bench/TarvoDevice.h"
#include "bench/TurnBench.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/com/Bstr.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;

namespace {

constexpr int kRegisters = 1000;
constexpr int kBlock = 125;
constexpr int kTurns = 5;

struct Peers {
    testkit::TempRoot root;
    bench::LibmodbusSlave slave;
    bench::TarvoDevice device;
    std::vector<XItemRef> items;
    std::unique_ptr<modbus::CTcpClient> client;
    std::unique_ptr<modbus::CModbusFrame> engine;

    bool Start(std::string& error) {
        if (!slave.Start(error))
            return false;
        const std::string& address = slave.Address();
        const int port = slave.Port();
        modbus::ModbusSettings s;
        s.slave = 1;
        s.mode = modbus::kModeTcp;
        s.ip = address;
        s.tcpPort = static_cast<unsigned>(port);
        s.pauseMs = 1;
        s.blockSize = kBlock;
        if (!device.Start(TARVO_MODBUS, modbus::kModbusClassId, modbus::FormatModbusConnection(s),
                          "bench", error))
            return false;
        for (int start = 0; start < kRegisters; start += kBlock) {
            XItemRef ref = testkit::AddItem(
                device.get(), "%RW" + std::to_string(start) + "-" + std::to_string(kBlock));
            if (ref.handle == 0 || ref.count != kBlock) {
                error = "an item was refused";
                return false;
            }
            items.push_back(ref);
        }
        client = std::make_unique<modbus::CTcpClient>(address, port);
        client->SetTimeout(10000);
        engine = std::make_unique<modbus::CModbusFrame>(1024, modbus::CModbusFrame::kRtu, '\n');
        engine->BindTcp(client.get());
        if (client->Connect() != 0) {
            error = "the engine cannot connect";
            return false;
        }
        if (!ReadThroughTarvo(true) || !ReadBare()) {
            error = "a first read failed or gave other registers than the slave holds";
            return false;
        }
        return true;
    }

    // One fresh read of every item; with check, the registers must be what the slave holds
    // (register i holds i).
    bool ReadThroughTarvo(bool check = false) {
        return bench::ReadFresh(device.get(), items, [&](std::size_t k, const XItemValue& v) {
            const XArray& a = v.value.array;
            for (int j = 0; check && j < a.count; ++j)
                if (static_cast<const std::uint16_t*>(a.elements)[j] !=
                    static_cast<std::uint16_t>(k * kBlock + j))
                    return false;
            return true;
        });
    }

    bool ReadBare() { return bench::EngineReadsRegisters(*engine, kRegisters, kBlock); }
};

Peers* g_peers = nullptr;

void BM_Turn(benchmark::State& state) {
    bench::TimeKeptTurn(
        state, "tarvo", [] { return g_peers->ReadThroughTarvo(); },
        "read through TarvoModbus failed", "engine", [] { return g_peers->ReadBare(); },
        "the engine's read failed");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Peers peers;
    return bench::RunPeerTurns("TarvoModbusRead_bench", peers, g_peers, kTurns, BM_Turn,
                               "TarvoModbus / frame engine, time to read 1,000 registers");
}
