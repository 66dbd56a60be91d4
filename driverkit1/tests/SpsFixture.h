#pragma once
// A register link with the limits of a Modbus-like device and the special item texts of the
// Modbus server, loaded as the program's string resources.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit1/SpsChannel.h"
#include "driverkit1/SpsLink.h"
#include "driverkit1/SpsWorker.h"
#include "platform/com/Bstr.h"

namespace driverkit1::test {

using namespace xtarvo;
using namespace platform;

// A worker over an in-memory register file of one device: every cycle it reads what is due
// and writes what is pending. A connection text "refused" is no valid connection.
class FakeRegisterWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(FakeRegisterWorker)
public:
    FakeRegisterWorker();
    ~FakeRegisterWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override { return true; }
    void DoYourWork() override;

    // Register access under the worker lock.
    void SetRegister(int32_t address, uint16_t value);
    uint16_t GetRegister(int32_t address);
    int ChannelCount();
    using CSpsWorker::SetMaxLongBlock;
    using CSpsWorker::SetWordOrder;

    static std::atomic<int> s_alive;

private:
    std::array<uint16_t, 65536 + 2> m_registers{};
};

// The collector of the test class.
driverkit::CXCollector& FakeCollector();

// A link with the limits of a Modbus-like device (registers 0 to 65535), started on the fake
// worker keyed by the connection text.
class TestSpsLink : public CSpsLink {
public:
    static TestSpsLink* Create() { return new TestSpsLink; }

    std::string GetTypeNameText() override { return "Test Register PLC"; }

    bool IsAreaSupported(int32_t area) const override { return area >= 0 && area <= 4; }
    int GetMinAddress(int32_t, int32_t) const override { return 0; }
    int GetMaxAddress(int32_t, int32_t sizeClass) const override {
        return sizeClass == CSpsChannel::kDouble ? 65534 : 65535;
    }

    HRESULT Open(BSTR, BSTR, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL* changed) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;
};

// A new link (one reference) opened and started on the connection; unit 1.
TestSpsLink* StartedLink(const std::string& connection);
XItemRef Add(CSpsLink* link, const std::string& address);

// The base link: no area is supported.
class BareSpsLink : public CSpsLink {
public:
    HRESULT Open(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetTypeName(BSTR*) override { return E_NOTIMPL; }
    HRESULT Start(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetProtocolCode(std::int32_t*) override { return E_NOTIMPL; }
};

// Adds the Modbus server's special item texts to the program's string table.
class ModbusTexts {
public:
    ModbusTexts();
};

}  // namespace driverkit1::test
