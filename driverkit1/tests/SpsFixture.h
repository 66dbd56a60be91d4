#pragma once
// A register link with the limits of a Modbus-like device and the special item texts of the
// Modbus server, loaded as the program's string resources.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "driverkit1/SpsChannel.h"
#include "driverkit1/SpsLink.h"
#include "driverkit1/SpsWorker.h"
#include "platform/com/Bstr.h"
#include "testkit/TestLink.h"

namespace driverkit1::test {

using namespace xtarvo;
using namespace platform;

// A protocol worker over in-memory registers, one file per unit shared by all areas. The
// connection text names its options: "refused" is no valid connection; a text holding
// "OFFLINE" runs in simulation, one holding "DIAL" is a dialled line, one holding "DEAD"
// opens a line that never gets ready. Failures and exception
// replies are injected per direction. Stepped by a test (m_manual), pauses are recorded
// instead of slept.
class FakeRegisterWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(FakeRegisterWorker)
public:
    struct Transfer {
        bool write;
        int32_t unit, area, start, count;
        bool operator==(const Transfer&) const = default;
    };
    // What the next transfers of a direction answer: ok, or the driver error code with the
    // reply function code (negative: no reply) and the exception code.
    struct Failure {
        int32_t error = 0;  // 0: the transfer succeeds
        int32_t function = -1;
        int32_t exception = 0;
        bool lost = false;        // the connection is lost with it
        bool unanswered = false;  // a write that went out and got no answer of its own
    };

    FakeRegisterWorker();
    ~FakeRegisterWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    // A held worker's own thread only idles: the test runs the cycle with Cycle().
    void DoYourWork() override;
    void Cycle() { CSpsWorker::DoYourWork(); }
    void OnCommError() override;
    bool ReadBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                   std::vector<uint16_t>& buffer) override;
    bool WriteBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                    const std::vector<uint16_t>& buffer) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool WasUnanswered() const override { return m_unanswered.load(); }
    void SetStatusText(const std::string& text, bool lock) override;
    bool GetStatusText(std::string& text) override;

    // The device's registers.
    void SetRegister(int32_t address, uint16_t value, int32_t unit = 1);
    uint16_t GetRegister(int32_t address, int32_t unit = 1);
    void FailReads(Failure f);
    void FailWrites(Failure f);
    std::vector<Transfer> TakeTransfers();
    int ChannelCount() { return GetChannelCount(); }

    using CSpsWorker::Channels;
    using CSpsWorker::SetBlockLimits;
    using CSpsWorker::SetCoilsSingly;
    using CSpsWorker::SetDialUp;
    using CSpsWorker::SetMaxLongBlock;
    using CSpsWorker::SetRegistersSingly;
    using CSpsWorker::SetStateAwaitsAnswer;
    using CSpsWorker::SetValueBound;
    using CSpsWorker::SetWordOrder;

    static std::atomic<int> s_alive;
    // Workers made while it is set are held, and never pause.
    static std::atomic<bool> s_holdNew;
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_manual{false};
    std::vector<uint32_t> m_pauses;  // manual only
    std::atomic<int> m_opens{0}, m_disconnects{0}, m_commErrors{0};
    std::atomic<int32_t> m_status{-1};    // the status word; -1: the driver cannot read it
    std::atomic<int32_t> m_lineError{0};  // set as the last error while the line is not ready
    std::atomic<int32_t> m_refusedRegister{-1};  // no write block covering it goes through
    std::atomic<int32_t> m_refusedException{2};  // the exception code of that refusal
    // A read block covering it gets an exception reply (illegal data address).
    std::atomic<int32_t> m_refusedReadRegister{-1};
    // A write block covering it that is not refused goes out and gets no reply.
    std::atomic<int32_t> m_unansweredRegister{-1};
    std::string m_statusText;  // manual only

protected:
    void Pause(uint32_t ms) override;

private:
    std::vector<uint16_t>& Registers(int32_t unit);

    std::mutex m_plcMutex;  // the registers, failures and transfers
    std::map<int32_t, std::vector<uint16_t>> m_registers;
    Failure m_failRead, m_failWrite;
    std::vector<Transfer> m_transfers;
    std::string m_connection;               // as parsed
    std::atomic<bool> m_unanswered{false};  // of the last write
};

// The collector of the test class.
driverkit::CXCollector& FakeCollector();

// A link with the limits of a Modbus-like device (registers 0 to 65535), started on the fake
// worker keyed by the connection text.
class TestSpsLink : public testkit::TestLink<CSpsLink> {
public:
    TestSpsLink();
    static TestSpsLink* Create() { return new TestSpsLink; }

    std::string GetTypeNameText() override { return "Test Register PLC"; }

    bool IsAreaSupported(int32_t area) const override { return area >= 0 && area <= 4; }
    int GetMinAddress(int32_t, int32_t) const override { return 0; }
    int GetMaxAddress(int32_t, int32_t sizeClass) const override {
        return sizeClass == CSpsChannel::kDouble ? 65534 : 65535;
    }

    // Unit 1.
    HRESULT Open(BSTR connection, BSTR device, VARIANT_BOOL* ok) override;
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
