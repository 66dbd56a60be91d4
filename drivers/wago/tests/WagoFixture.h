#pragma once
// Test pieces for the WAGO PLC layer: a link with the server class's address limits, and a
// worker whose "PLC" is a register file per area (or, with "OFFLINE" in its connection text,
// the layer's own simulation). Workers of the test class live until the program ends, as the
// server's do, so every test takes its own connection key.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "driverkit/XShell.h"
#include "drivers/wago/SpsChannel.h"
#include "drivers/wago/SpsLink.h"
#include "drivers/wago/SpsWorker.h"
#include "testkit/TestLink.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace wago::test {

using namespace xtarvo;

// A connection key no other test uses, with the given ending ("OFFLINE", "REFUSED", ...).
std::string FreshKey(const std::string& ending);

class CTestWagoWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CTestWagoWorker)
public:
    CTestWagoWorker();
    ~CTestWagoWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool IsOnline() const override { return !m_simulation.load(); }
    bool IsReady() const override { return IsConnected(); }
    void UpdateState() override;
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    uint16_t GetAnalogOutputWords() const override { return 4; }
    uint16_t GetDigitalInputBits() const override { return 8; }
    void SleepBetweenJobs() override { Pause(1); }
    void DoYourWork() override;

    struct Transfer {
        bool write;
        int32_t area, start, count;
        bool operator==(const Transfer&) const = default;
    };
    std::vector<Transfer> Transfers();
    void ClearTransfers();
    uint16_t Register(int32_t area, int32_t address);
    void SetRegister(int32_t area, int32_t address, uint16_t value);
    // The driver error of the next failing transfers (0: they fail without one).
    // Each under the register lock, which a transfer holds while it decides whether it fails:
    // it sees the whole setting, never its area without its error.
    void FailReads(bool on, int32_t error);
    void FailWrites(bool on, int32_t error);
    // Reads of blocks that hold register `reg` of the area fail with the error (area -1: none).
    void FailReadsAt(int32_t area, int32_t reg, int32_t error);
    // Transfers over register `reg` of the area are refused as a coupler refuses with an
    // exception reply, reads and writes as asked; `untouched`: the reply says nothing of the
    // request was carried out (area -1: none).
    struct Refusal {
        int32_t area = -1, reg = -1, error = 0;
        bool reads = false, writes = false, untouched = true;
    };
    void RefuseAt(const Refusal& r);
    bool WasRefused() const override { return m_lastRefused.load(); }
    bool WasRefusedUntouched() const override { return m_lastRefused.load() && m_untouched.load(); }
    // The guard location the worker thread named during its last cycle step.
    std::string GuardSeen();
    // Called once by the next block read while it goes out (on the worker thread, without the
    // worker lock): what a client asks for then is asked for within one cycle step.
    void DuringNextRead(std::function<void()> call);
    // Called once by the next block read (dropped if it fails) once it has the registers, on
    // the worker thread without the worker lock: what the coupler's program changes between a
    // write's read and its write. One set during a read is for the read after it.
    void AfterNextRead(std::function<void()> call);
    // The coupler writes single register bits (function 22), recorded as transfers of 0
    // registers.
    void SetMaskWrites(bool on) { m_maskWrites = on; }
    bool CanWriteRegisterBits() const override { return m_maskWrites.load(); }
    BitWrite WriteRegisterBit(int32_t area, int32_t reg, int32_t bit, bool on) override;

    std::atomic<int> m_opens{0};
    static std::atomic<int> s_created;

private:
    std::mutex m_mutex;  // the register files and the record
    std::array<std::vector<uint16_t>, 6> m_registers;
    std::vector<Transfer> m_transfers;
    std::string m_guardSeen;
    std::function<void()> m_duringRead;
    std::function<void()> m_afterRead;
    std::atomic<bool> m_maskWrites{false};
    std::atomic<bool> m_simulation{false};
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_failReads{false};
    std::atomic<bool> m_failWrites{false};
    std::atomic<int32_t> m_failAtArea{-1};
    std::atomic<int32_t> m_failAtRegister{-1};
    std::atomic<int32_t> m_failError{0};
    // The error a transfer failed with, taken when it failed: a test that ends the failure
    // meanwhile does not change what the worker learns of it.
    std::atomic<int32_t> m_failedWith{0};
    std::atomic<bool> m_failed{false};
    void NoteFailure(int32_t error) {
        m_failedWith = error;
        m_failed = true;
    }
    Refusal m_refusal;  // under m_mutex
    std::atomic<bool> m_lastRefused{false};
    std::atomic<bool> m_untouched{false};
    // Under m_mutex: whether the transfer is refused, noting it for WasRefused.
    bool Refuses(bool write, int32_t area, int32_t start, int32_t count);
};

// The test class's collector: it keeps its workers, as the server class's does.
driverkit::CXCollector& TestCollector();
// The same for the coupler worker.
driverkit::CXCollector& CouplerCollector();

// The link with the WAGO class's address limits, on the test worker or the coupler worker.
class CTestWagoLink : public testkit::TestLink<CSpsLink> {
public:
    static CTestWagoLink* Create(driverkit::CXCollector* collector = &TestCollector()) {
        return new CTestWagoLink(collector);
    }
    explicit CTestWagoLink(driverkit::CXCollector* collector);

    std::string GetTypeNameText() override { return "Test WAGO"; }
    // On the coupler worker the WAGO reader, a text's "#n" ending (CouplerText) giving it a
    // worker of its own; the test worker reads its text itself.
    driverkit::DeviceSettingsPtr ReadConnection(const std::string& text,
                                                std::string& problem) override;
    bool IsAreaSupported(int32_t area) const override { return area >= 0 && area <= 5; }
    int GetMinAddress(int32_t area, int32_t sizeClass) const override;
    int GetMaxAddress(int32_t area, int32_t sizeClass) const override;

    CTestWagoWorker* Worker() { return dynamic_cast<CTestWagoWorker*>(GetWorker()); }

private:
    driverkit::CXCollector* m_collector;
};

// Stops and releases a link.
struct Released {
    void operator()(CSpsLink* link) const;
};
using LinkPtr = std::unique_ptr<CTestWagoLink, Released>;

// A link opened and started on the connection.
LinkPtr StartedLink(const std::string& connection,
                    driverkit::CXCollector* collector = &TestCollector());
using testkit::AddItem;
using testkit::OpenAndStart;
using testkit::ReadValue;
using testkit::WaitFor;
using testkit::WriteValue;

// Records the tray states the framework sets.
class TraySpy : public driverkit::IXShell {
public:
    TraySpy() { driverkit::SetShell(this); }
    ~TraySpy() override { driverkit::SetShell(nullptr); }
    void SetTrayState(int state) override { m_tray = state; }
    std::atomic<int> m_tray{-1};
};

// A coupler connection text of its own (the class keeps a worker per text until the end).
std::string CouplerText(const std::string& fields);

// Kept workers would go on connecting after the test: this one stops when the test ends.
struct WorkerStop {
    driverkit::CXWorker* worker;
    ~WorkerStop();
};

// A parsed channel of the test link (unstarted: no worker), or null.
std::unique_ptr<CSpsChannel> Parse(const std::string& text);

}  // namespace wago::test
