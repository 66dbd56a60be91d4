#pragma once
// Test pieces for the ISYGLT driver: a link that opens and starts on a collector of ISYGLT
// workers (the COM class's part), a bus simulator on a pseudo-terminal pair with a COM port
// mapped to it, and a worker opened on that port whose turns the test drives itself.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "drivers/isyglt/SpsChannel.h"
#include "drivers/isyglt/SpsLink.h"
#include "drivers/isyglt/SpsWorker.h"
#include "sim/isyglt/IsygltBus.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"
#include "testkit/TestLink.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace isyglt::test {

using namespace xtarvo;
using Bytes = std::vector<uint8_t>;

// Points "COMn" (n = index + 1) at a device path.
void MapPort(int index, const std::string& path);

// The collector of ISYGLT workers; a worker ends with its last link.
driverkit::CXCollector& Collector();

class CTestLink : public testkit::TestLink<CSpsLink> {
public:
    CTestLink() : TestLink(&Collector(), XP_ISYGLT) {}
    std::string GetTypeNameText() override { return "Test ISYGLT"; }
};

struct Released {
    void operator()(CTestLink* link) const;
};
using LinkPtr = std::unique_ptr<CTestLink, Released>;

// A link opened on the connection and started: null when Start answered false.
LinkPtr StartedLink(const std::string& connection);
using testkit::AddItem;
using testkit::OpenAndStart;
using testkit::ReadValue;
using testkit::WriteValue;

// The bytes "$$$ORDER_" followed by these.
Bytes Order(const Bytes& rest);

// A bus on a pseudo-terminal pair mapped as COM7, and a worker opened on it with pause 1. The
// bus runs on a thread of the test program: on a loaded machine it may answer a second late or
// more, so the worker waits 10 s for each acknowledgement and value; a test that waits for a
// time-out to pass asks for the usual ones.
class BusTest : public ::testing::Test {
protected:
    static constexpr int kPort = 6;
    void SetUp() override;
    void TearDown() override;
    // The time-outs of the connection text's defaults (500 ms and 2000 ms).
    void ShortTimeOuts();

    // A channel of the worker (the worker owns it).
    CSpsChannel* Item(const std::string& text);
    // Asks for reads of the channels, due now.
    void AskRead(const std::vector<CSpsChannel*>& items);
    void AskWrite(CSpsChannel* item, int32_t type, XValue value);
    XValue Get(CSpsChannel* item);
    // The orders the bus received since the last call.
    std::vector<Bytes> TakeOrders();
    // The observer records since the last call: direction, meaning, count and data text.
    struct Record {
        int direction;
        std::string meaning;
        long count;
        std::string data;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> TakeRecords();

    testkit::TempRoot root_;
    testkit::PtyPair pty_;
    std::unique_ptr<sim::IsygltBus> bus_;
    std::unique_ptr<CSpsWorker> worker_;
};

}  // namespace isyglt::test
