/*
 * Runs the ISYGLT worker or a test link against a simulated bus on a pseudo-terminal, found
 * through the registry's COM port mapping. BusTest maps the port and puts the bus on the master
 * end before the worker opens it. Tests then request reads and writes under the worker's lock and
 * check both sides: item values and debug records from the worker, received orders from the bus.
 */
#include <gtest/gtest.h>

#include <functional>

#include "IsygltFixture.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/Item.h"
#include "drivers/isyglt/IsygltSettings.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"

namespace isyglt::test {

// The index counts from zero but the port name from one: index 6 writes the path under COM7, the
// port BusTest opens. A failed assertion leaves only this function, so the caller runs on.
void MapPort(int index, const std::string& path) {
    ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine,
                                              "SOFTWARE\\Quorvix\\Serial",
                                              "COM" + std::to_string(index + 1), path));
}

driverkit::CXCollector& Collector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CSpsWorker));
    return collector;
}

// Release may end the link's life, so Stop has to come first.
void Released::operator()(CTestLink* link) const {
    link->Stop();
    link->Release();
}

LinkPtr StartedLink(const std::string& connection) {
    LinkPtr link(new CTestLink());
    if (!OpenAndStart(link.get(), connection))
        return nullptr;
    return link;
}

Bytes Order(const Bytes& rest) {
    Bytes b{'$', '$', '$', 'O', 'R', 'D', 'E', 'R', '_'};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

void BusTest::SetUp() {
    ASSERT_TRUE(pty_.ok()) << pty_.Error();
    MapPort(kPort, pty_.DevicePath());
    bus_ = std::make_unique<sim::IsygltBus>(pty_.master());
    worker_ = std::make_unique<CSpsWorker>();
    ASSERT_TRUE(
        testkit::OpenText(*worker_, isyglt::ReadIsygltText, "COM7,19200,1,1,10000,10000", false))
        << worker_->Port().GetLastErrorText();
}

// Opens the worker again with the acknowledgement time-out (field 5) cut from 10000 to 500 and the
// value time-out (field 6) from 10000 to 2000.
void BusTest::ShortTimeOuts() {
    ASSERT_TRUE(
        testkit::OpenText(*worker_, isyglt::ReadIsygltText, "COM7,19200,1,1,500,2000", true));
}

void BusTest::TearDown() {
    if (worker_)
        worker_->Close();
    worker_.reset();
    bus_.reset();
}

CSpsChannel* BusTest::Item(const std::string& text) {
    auto* c = new CSpsChannel();
    if (!c->ParseAddress(text)) {
        delete c;
        ADD_FAILURE() << "no item address: " << text;
        return nullptr;
    }
    return static_cast<CSpsChannel*>(worker_->ShareChannel(c));
}

void BusTest::AskRead(const std::vector<CSpsChannel*>& items) {
    // One lock spans the loop, so a thread that takes it sees none of these requests or all of
    // them.
    worker_->Lock(xbase::CLockAble::kInfinite, "test");
    for (CSpsChannel* c : items)
        c->RequestRead(0, 0);
    worker_->Unlock();
}

void BusTest::AskWrite(CSpsChannel* item, int32_t type, XValue value) {
    worker_->Lock(xbase::CLockAble::kInfinite, "test");
    item->SetWriteValue(type, value, 45000.0);
    item->RequestWrite();
    worker_->Unlock();
}

XValue BusTest::Get(CSpsChannel* item) {
    int32_t type = 0;
    XValue v{};
    platform::DATE t = 0;
    item->GetValue(type, v, t);
    return v;
}

std::vector<Bytes> BusTest::TakeOrders() {
    std::vector<Bytes> orders = bus_->Orders();
    bus_->ClearOrders();
    return orders;
}

std::vector<BusTest::Record> BusTest::TakeRecords() {
    driverkit::CDebugInfo sink;
    sink.AddNewItems(*worker_->GetDebugInfo());
    std::vector<Record> out;
    sink.Lock(xbase::CLockAble::kInfinite, "test");
    for (const auto& r : sink.Records())
        out.push_back({r->m_direction, r->m_address, r->m_count, r->m_data});
    sink.Unlock();
    return out;
}

}  // namespace isyglt::test
