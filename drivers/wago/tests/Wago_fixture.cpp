/*
 * Plays a WAGO coupler in memory, so that links, channels and the worker cycle can be tested
 * without a device. A link gets its worker from one of two collectors that keep their workers; the
 * test worker's block transfers move registers between its own arrays and the process buffer, and
 * are recorded. Tests steer it from outside with failures, refusals and one-shot callbacks, under
 * the mutex that the transfers take as well. A failed transfer leaves its error behind for
 * UpdateState to report. Because workers are kept per connection text, counters supply fresh
 * texts, and a listener closes the workers after each test.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "WagoFixture.h"
#include "driverkit/XWorkerThread.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoResources.h"
#include "platform/com/Bstr.h"

namespace wago::test {

namespace {

// The class keeps its workers, so their threads would go on after their test, and one that reads
// the environment races a later test that sets it (a temporary root, a time zone): the C library
// may free the variables' array under the reader. Each test's workers end with the test.
class KeptWorkersEndWithTheirTest : public ::testing::EmptyTestEventListener {
    // Called when the test body and its fixture are gone, so links held there have already been
    // released.
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::vector<driverkit::CXWorker*> workers;
        // The workers are collected first and closed after the walk, so that Close never runs
        // inside the callback while the list is being gone through.
        driverkit::CXCollector::ForEachServerWorker(
            [&](const std::string&, driverkit::CXWorker* w) { workers.push_back(w); });
        for (driverkit::CXWorker* w : workers)
            w->Close();
    }
};

// Its initialiser registers the listener before main runs, so no test has to ask for it.
// GoogleTest owns the listener from then on and deletes it.
[[maybe_unused]] const bool g_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeptWorkersEndWithTheirTest);
    return true;
}();

}  // namespace

std::string FreshKey(const std::string& ending) {
    static std::atomic<int> n{0};
    return "192.168.1." + std::to_string(++n) + ",2000,10," + ending;
}

std::atomic<int> CTestWagoWorker::s_created{0};

QUORVIX_IMPLEMENT_SERIAL(CTestWagoWorker, CSpsWorker, 1)

CTestWagoWorker::CTestWagoWorker() {
    // The destructor does not count down, so this is the number of workers ever made, not of those
    // alive.
    ++s_created;
    for (auto& r : m_registers)
        r.assign(65536, 0);
}

CTestWagoWorker::~CTestWagoWorker() = default;

bool CTestWagoWorker::Open(const std::string& connection, bool parseOnly) {
    // A text that is only to be parsed is accepted at once, without being counted as an opening or
    // changing any state.
    if (parseOnly)
        return true;
    ++m_opens;
    m_simulation = connection.find("OFFLINE") != std::string::npos;
    m_refused = connection.find("REFUSED") != std::string::npos;
    // A refused connection still opens successfully, but is never marked as connected, so the
    // worker does not become ready and UpdateState reports -1.
    if (m_refused) {
        ShowState(kStateError);
        return true;
    }
    SetConnected(true);
    ShowState(kStateRunning);
    return true;
}

// The exchange takes the failure away, so each is reported once: after a read that failed with 5,
// the first call sets 5 and the next one 0. NoteFailure stores the error before raising the flag,
// so a raised flag always has its error.
void CTestWagoWorker::UpdateState() {
    if (m_refused)
        SetLastError(-1);
    else if (m_failed.exchange(false))
        SetLastError(m_failedWith.load());
    else
        SetLastError(0);
}

void CTestWagoWorker::DoYourWork() {
    {
        // Held for this block only. The base cycle below can call the transfers, which take the
        // same mutex, and it is not recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        const char* at = driverkit::CXWorkerThread::GuardLocation();
        m_guardSeen = at ? at : "";
    }
    CSpsWorker::DoYourWork();
}

void CTestWagoWorker::DuringNextRead(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces a call still waiting; an empty function cancels it.
    m_duringRead = std::move(call);
}

void CTestWagoWorker::AfterNextRead(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterRead = std::move(call);
}

CSpsWorker::BitWrite CTestWagoWorker::WriteRegisterBit(int32_t area, int32_t reg, int32_t bit,
                                                       bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers.push_back({true, area, reg, 0});
    uint16_t& word = m_registers[static_cast<size_t>(area)][static_cast<size_t>(reg)];
    // Bit 3 gives the mask 0x0008: switching on ORs it in, switching off ANDs with its complement,
    // and the other 15 bits stay as they are. The failure and refusal settings are not consulted
    // here.
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    word = on ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
    return BitWrite::kWritten;
}

bool CTestWagoWorker::ReadBlock(int32_t area, int32_t, int32_t start, int32_t count) {
    std::function<void()> during, after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Both calls are taken out before either runs, so each runs at most once and one set by a
        // callback waits for the next read.
        during = std::exchange(m_duringRead, nullptr);
        after = std::exchange(m_afterRead, nullptr);
    }
    // Runs without the mutex, since the callback may use SetRegister or FailReads, which lock it.
    // The failure checks come afterwards, so a failure set here already hits this read.
    if (during)
        during();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_transfers.push_back({false, area, start, count});
    if (Refuses(false, area, start, count))
        return false;
    const int32_t at = m_failAtRegister.load();
    // The range is half open: a read of 4 registers from 10 covers 10 to 13, so a failure set at
    // 14 does not touch it.
    if (m_failReads || (area == m_failAtArea.load() && at >= start && at < start + count)) {
        NoteFailure(m_failError.load());
        return false;
    }
    uint8_t* b = GetProcessBuffer();
    for (int32_t i = 0; i < count; ++i) {
        uint16_t w = m_registers[static_cast<size_t>(area)][static_cast<size_t>(start + i)];
        // High byte first: 0x1234 goes into the buffer as 0x12, 0x34. WriteBlock puts words
        // together in the same order.
        b[2 * i] = static_cast<uint8_t>(w >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(w & 0xFF);
    }
    // The buffer is already filled, so what the callback changes shows only in later reads. The
    // mutex is released first because the callback may lock it.
    if (after) {
        lock.unlock();
        after();
    }
    return true;
}

bool CTestWagoWorker::WriteBlock(int32_t area, int32_t, int32_t start, int32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the checks, so refused and failing writes appear among the transfers too,
    // though they leave the registers unchanged.
    m_transfers.push_back({true, area, start, count});
    if (Refuses(true, area, start, count))
        return false;
    if (m_failWrites) {
        NoteFailure(m_failError.load());
        return false;
    }
    const uint8_t* b = GetProcessBuffer();
    for (int32_t i = 0; i < count; ++i)
        m_registers[static_cast<size_t>(area)][static_cast<size_t>(start + i)] =
            static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    return true;
}

void CTestWagoWorker::FailReads(bool on, int32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failReads = on;
    // One error value serves FailReads, FailWrites and FailReadsAt: whichever was called last sets
    // it for all of them.
    m_failError = error;
}

void CTestWagoWorker::FailWrites(bool on, int32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failWrites = on;
    m_failError = error;
}

void CTestWagoWorker::FailReadsAt(int32_t area, int32_t reg, int32_t error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAtArea = area;
    m_failAtRegister = reg;
    m_failError = error;
}

void CTestWagoWorker::RefuseAt(const Refusal& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusal = r;
}
// Expects the caller to hold the mutex. A refusal at register 12 stops a transfer of 10 to 13,
// provided its direction was asked for.
bool CTestWagoWorker::Refuses(bool write, int32_t area, int32_t start, int32_t count) {
    const Refusal& r = m_refusal;
    const bool refused =
        area == r.area && r.reg >= start && r.reg < start + count && (write ? r.writes : r.reads);
    // Rewritten by every block transfer, so WasRefused speaks of the latest one only, and a
    // transfer that goes through clears it.
    m_lastRefused = refused;
    m_untouched = r.untouched;
    if (refused) {
        NoteFailure(r.error);
    }
    return refused;
}
std::vector<CTestWagoWorker::Transfer> CTestWagoWorker::Transfers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, so the test can go through it while the worker keeps adding.
    return m_transfers;
}

void CTestWagoWorker::ClearTransfers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transfers.clear();
}

uint16_t CTestWagoWorker::Register(int32_t area, int32_t address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registers[static_cast<size_t>(area)][static_cast<size_t>(address)];
}

void CTestWagoWorker::SetRegister(int32_t area, int32_t address, uint16_t value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registers[static_cast<size_t>(area)][static_cast<size_t>(address)] = value;
}

std::string CTestWagoWorker::GuardSeen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_guardSeen;
}

driverkit::CXCollector& TestCollector() {
    // Destroyed at program end, which stops the threads of the workers it kept.
    static driverkit::CXCollector collector(QUORVIX_CLASS(CTestWagoWorker));
    // The static makes the call run once, on first use; the comma supplies the value it needs.
    static const bool keeps = (collector.SetKeepWorkers(true), true);
    (void)keeps;
    return collector;
}

driverkit::CXCollector& CouplerCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CEthernetFPCWorker));
    static const bool keeps = (collector.SetKeepWorkers(true), true);
    (void)keeps;
    return collector;
}

CTestWagoLink::CTestWagoLink(driverkit::CXCollector* collector)
    : TestLink(collector, XP_WAGO), m_collector(collector) {
    AddWagoResources();
}

namespace {

// Adds the marker to the worker key, so that equal settings with different markers get different
// workers.
struct MarkedSettings : WagoSettings {
    std::string marker;
    std::string WorkerKey() const override { return WagoSettings::WorkerKey() + marker; }
};

}  // namespace

driverkit::DeviceSettingsPtr CTestWagoLink::ReadConnection(const std::string& text,
                                                           std::string& problem) {
    // On any other collector the text is passed on whole and never refused here.
    if (m_collector != &CouplerCollector())
        return std::make_shared<driverkit::CTextSettings>(text);
    const std::size_t mark = text.find('#');
    const auto read = ReadWagoText(text.substr(0, mark), problem);
    if (!read)
        return nullptr;
    auto settings = std::make_shared<MarkedSettings>();
    // Copies only the settings part; the marker is set separately below.
    static_cast<WagoSettings&>(*settings) = *read;
    settings->marker = mark == std::string::npos ? std::string() : text.substr(mark);
    return settings;
}

int CTestWagoLink::GetMinAddress(int32_t area, int32_t) const {
    if (area == CSpsChannel::kRegisters)
        return 4096;
    // An unknown area gets 1 here and 0 as its maximum, a range that holds no address.
    return area >= 0 && area <= 5 ? 0 : 1;
}

int CTestWagoLink::GetMaxAddress(int32_t area, int32_t) const {
    switch (area) {
        case 0:
        case 1:
            return 511;
        case 2:
        case 3:
            return 2040;
        case 4:
            return 8191;
        case 5:
            return 4095;
        default:
            return 0;
    }
}

void Released::operator()(CSpsLink* link) const {
    link->Stop();
    link->Release();
}

LinkPtr StartedLink(const std::string& connection, driverkit::CXCollector* collector) {
    LinkPtr link(CTestWagoLink::Create(collector));
    // The link is returned whether or not it started, so a test that depends on the start must
    // check for it.
    OpenAndStart(link.get(), connection);
    return link;
}

std::string CouplerText(const std::string& fields) {
    static std::atomic<int> n{0};
    return fields + "#" + std::to_string(++n);
}

WorkerStop::~WorkerStop() {
    if (worker)
        worker->Close();
}

std::unique_ptr<CSpsChannel> Parse(const std::string& text) {
    // One link serves all calls, since parsing only needs something to ask for the address limits;
    // it is never released.
    static CTestWagoLink* link = CTestWagoLink::Create();  // never started
    auto channel = std::make_unique<CSpsChannel>();
    if (!channel->Parse(*link, text))
        return nullptr;
    return channel;
}

}  // namespace wago::test
