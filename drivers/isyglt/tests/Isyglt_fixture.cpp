#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "IsygltFixture.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/Item.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"

namespace isyglt::test {

using Clock = std::chrono::steady_clock;

void MapPort(int index, const std::string& path) {
    ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine,
                                              "SOFTWARE\\Quorvix\\Serial",
                                              "COM" + std::to_string(index + 1), path));
}

driverkit::CXCollector& Collector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CSpsWorker));
    return collector;
}

HRESULT CTestLink::Open(BSTR connection, BSTR, VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    const std::string c = platform::Utf8FromBstr(connection);
    SetConnection(c);
    SetWorkerKey(c);
    *ok = platform::VARIANT_TRUE;
    return platform::S_OK;
}

HRESULT CTestLink::ConfigConnection(BSTR*, VARIANT_BOOL* changed) {
    if (!changed)
        return platform::E_POINTER;
    *changed = platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CTestLink::GetTypeName(BSTR* name) {
    if (!name)
        return platform::E_POINTER;
    *name = platform::BstrFromUtf8(GetTypeNameText());
    return platform::S_OK;
}

HRESULT CTestLink::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    *ok = CSpsLink::Open(&Collector(), GetConnection(), GetWorkerKey()) ? platform::VARIANT_TRUE
                                                                        : platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CTestLink::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return platform::E_POINTER;
    *code = XP_ISYGLT;
    return platform::S_OK;
}

void Released::operator()(CTestLink* link) const {
    link->Stop();
    link->Release();
}

LinkPtr StartedLink(const std::string& connection) {
    LinkPtr link(new CTestLink());
    platform::Bstr c(connection);
    VARIANT_BOOL ok = platform::VARIANT_FALSE;
    link->Open(c.get(), nullptr, &ok);
    link->Start(&ok);
    if (ok != platform::VARIANT_TRUE)
        return nullptr;
    return link;
}

XItemRef Add(CSpsLink* link, const std::string& address) {
    platform::Bstr a(address);
    XItemRef ref{};
    link->AddItem(a.get(), &ref);
    return ref;
}

bool ReadValue(CSpsLink* link, int32_t handle, XItemValue& out) {
    XReadRequest r{handle, 0, 1, 0};
    int32_t* errors = nullptr;
    link->QueryRead(1, &r, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int32_t count = 0;
        XItemValue* values = nullptr;
        link->Read(&count, &values);
        bool got = false;
        for (int32_t i = 0; i < count; ++i) {
            if (values[i].handle == handle) {
                out = values[i];
                values[i].type = 0;
                got = true;
            }
        }
        FreeXItemValues(values, count);
        if (got)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool WriteValue(CSpsLink* link, int32_t handle, int32_t type, XValue value, int32_t* status) {
    XWriteRequest w{};
    w.handle = handle;
    w.type = type;
    w.value = value;
    w.time = 45000.0;
    int32_t* errors = nullptr;
    link->Write(1, &w, &errors);
    const bool asked = errors && errors[0] == 0;
    platform::CoTaskMemFree(errors);
    if (!asked)
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int32_t count = 0;
        XItemValue* results = nullptr;
        link->WriteReady(&count, &results);
        bool done = false;
        for (int32_t i = 0; i < count; ++i) {
            if (results[i].handle == handle) {
                done = true;
                if (status)
                    *status = results[i].status;
            }
        }
        FreeXItemValues(results, count);
        if (done)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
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
    ASSERT_TRUE(worker_->Open("COM7,19200,0", false)) << worker_->Port().GetLastErrorText();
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
