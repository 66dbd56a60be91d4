#pragma once
// Test pieces for the Siemens address and worker layer: a link of each protocol family with
// the server-class methods stubbed, and a worker whose "PLC" is a word array per area, driven
// step by step by the test.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "driverkit/sps/SpsChannel.h"
#include "driverkit/sps/SpsFamilyLink.h"
#include "driverkit/sps/SpsWorker.h"

namespace driverkit::test {

// A link of one family; usable on the stack when nobody releases it. Its workers come from the
// memory worker's collector unless another is given.
class CTestSpsLink : public CSpsFamilyLink {
public:
    explicit CTestSpsLink(SpsFamily family = SpsFamily::kS7Tcp, CXCollector* collector = nullptr)
        : CSpsFamilyLink(family), m_collector(collector) {}

    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return platform::E_NOTIMPL; }
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;
    std::string GetTypeNameText() override { return "Test PLC"; }

private:
    CXCollector* m_collector;
};

// The parsed channel, or null for an invalid address.
std::unique_ptr<CSpsChannel> Parse(CSpsLink& link, const std::string& text);

// An in-memory PLC: word arrays per area (and data block), shared by the workers of a test.
struct MemoryPlc {
    std::map<std::string, std::vector<uint16_t>> areas;
    std::vector<uint16_t>& Area(int32_t area, int32_t block);
    uint16_t Word(int32_t area, int32_t block, int32_t word);
    void SetWord(int32_t area, int32_t block, int32_t word, uint16_t value);

    struct Transfer {
        bool write;
        int32_t area, block, start, count;
        bool bytes = false;  // a byte write: start and count in bytes
    };
    std::vector<Transfer> transfers;
    std::vector<uint16_t> lastMask;       // the block buffer as the last read found it
    std::atomic<int32_t> failReads{0};    // driver error code for the next reads (0: they succeed)
    std::atomic<int32_t> failWrites{0};   // the same for writes, block and bit
    std::atomic<bool> lost{false};        // a failed transfer is a lost connection
    std::atomic<bool> unanswered{false};  // a failed write went out and got no answer
    std::atomic<int32_t> refuseFrom{-1};  // reads that reach this word are refused (-4)
    std::atomic<int32_t> refuseWritesFrom{-1};  // the same for writes
    // A block write that fails (failWrites, refuseWritesFrom) lands so many of its first words
    // before, as a driver's earlier requests of a block longer than one request do.
    std::atomic<int32_t> landFirst{0};
    std::atomic<int> refuseReads{0};  // so many next reads are refused
    // Called once by the next block write while it goes out (without the worker lock).
    std::function<void()> duringWrite;
    // The PLC writes single bits (recorded as transfers of 0 words).
    std::atomic<bool> bitWrites{false};
    // The PLC writes runs of bytes (recorded as byte transfers).
    std::atomic<bool> byteWrites{false};
    std::atomic<int> opens{0}, disconnects{0};
};

// The worker over a MemoryPlc. Its connection text's last field "OFFLINE" switches it offline,
// "RANDOM" to random values; a field "MASK" switches the input mask on.
class CMemoryWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CMemoryWorker)
public:
    CMemoryWorker();

    bool Open(const std::string& connection, bool parseOnly) override;
    bool Disconnect() override;
    void UpdateState() override;
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool ReadPlcStatus(uint16_t& status) override;
    bool CanWriteBits(int32_t area) const override;
    bool WriteBit(int32_t area, int32_t block, int32_t byte, int32_t bit, bool on) override;
    bool CanWriteBytes(int32_t area) const override;
    bool WriteBytes(int32_t area, int32_t block, int32_t start, int32_t count,
                    int32_t offset) override;
    bool WasUnanswered() const override { return m_unanswered; }

    // Under the lock: the read turn's job and merge candidates as the worker finds them, and
    // as a plain walk over every channel finds them (the reference it must match).
    CSpsChannel* IndexedReadJob(CXChannelArray& ordered) { return FirstReadJob(ordered); }
    CSpsChannel* ScannedReadJob(CXChannelArray& ordered);
    // Under the lock: the first of every pending read sorted as the job list (null: none), and
    // that list in `ordered`.
    CSpsChannel* SortedReadJob(CXChannelArray& ordered);
    // Stamps the cycle tick and time as a step does, without the step's work.
    void StampCycle() { CXWorker::DoYourWork(); }

    // The PLC all new memory workers talk to (the test owns it).
    static MemoryPlc* s_plc;
    // Stepped by the test: pauses are recorded instead of slept.
    bool m_manual = false;
    std::vector<uint32_t> m_pauses;
    int32_t m_status = -1;  // the status word; -1: the status read fails

protected:
    void Pause(uint32_t ms) override;

private:
    // A write the PLC fails as told (failWrites, lost, unanswered); false when it goes through.
    bool FailsWrite();
    // A block write that failed: the words its earlier requests landed (landFirst) are in the
    // PLC. Answers false.
    bool LandFirstWords(int32_t area, int32_t block, int32_t start, int32_t count);

    int32_t m_error = 0;  // the code of the last driver call
    bool m_unanswered = false;
    std::string m_connectionText;
};

// The one collector of the memory worker class.
CXCollector& MemoryCollector();

// A memory worker whose thread does nothing: the test runs its steps. With ",NOLOG" in its
// connection text it keeps no answer log, so its links walk all their items on every pass.
class CHeldWorker : public CMemoryWorker {
    QUORVIX_DECLARE_CLASS(CHeldWorker)
public:
    CHeldWorker() { m_manual = true; }
    bool Open(const std::string& connection, bool parseOnly) override;
    void DoYourWork() override;
    void Step() { CMemoryWorker::DoYourWork(); }
};
CXCollector& HeldCollector();

}  // namespace driverkit::test
