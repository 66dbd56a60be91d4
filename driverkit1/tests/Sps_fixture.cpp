/*
 * Simulates a register PLC in memory, so that driver tests run without a device. Block reads and
 * writes copy between a register table kept for each unit and the caller's buffer; each transfer
 * is logged first and then fails if the test has asked for it. Tables, log and injected failures
 * share one mutex, so a test can change them while a worker is transferring. A collector that
 * lives as long as the program is built on this worker class, and the test link is constructed
 * over that collector.
 */
#include <chrono>
#include <thread>
#include <utility>

#include "SpsFixture.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"
#include "testkit/XTarvoCalls.h"

namespace driverkit1::test {

std::atomic<int> FakeRegisterWorker::s_alive{0};
// Copied into m_held by the constructor, so a change here affects only workers created afterwards.
std::atomic<bool> FakeRegisterWorker::s_holdNew{false};

QUORVIX_IMPLEMENT_SERIAL(FakeRegisterWorker, CSpsWorker, 1)

FakeRegisterWorker::FakeRegisterWorker() : m_held(s_holdNew.load()) {
    ++s_alive;
    SetBlockLimits(64, 64, 512);
}

FakeRegisterWorker::~FakeRegisterWorker() {
    --s_alive;
}

// The text steers the outcome. "refused" must be the whole text and fails the call, while OFFLINE,
// DIAL and DEAD are found anywhere in it. A DEAD line still returns true and only stays
// unconnected.
bool FakeRegisterWorker::Open(const std::string& text, bool parseOnly) {
    // A worker stepped by a test was never started: it connects with the text it parsed.
    if (parseOnly)
        m_connection = text;
    const std::string connection = text.empty() ? m_connection : text;
    if (connection == "refused")
        return false;
    if (connection.find("OFFLINE") != std::string::npos)
        SetOnline(false);
    if (connection.find("DIAL") != std::string::npos)
        SetDialUp(true);
    // Parsing alone leaves the count of opens and the connected state untouched.
    if (!parseOnly) {
        ++m_opens;
        SetConnected(connection.find("DEAD") == std::string::npos);
    }
    return true;
}

void FakeRegisterWorker::OnCommError() {
    ++m_commErrors;
    // The call is counted in either case, but the injected line error is set only while the worker
    // is unconnected.
    if (m_lineError.load() != 0 && !IsConnected())
        SetLastError(m_lineError.load());
}

bool FakeRegisterWorker::Disconnect() {
    ++m_disconnects;
    SetConnected(false);
    return true;
}

// Doesn't lock: callers must already hold m_plcMutex, which can't be taken twice by one thread.
std::vector<uint16_t>& FakeRegisterWorker::Registers(int32_t unit) {
    std::vector<uint16_t>& r = m_registers[unit];
    // The first use of a unit creates its table, filled with zeros. Addresses 0 to 65537 exist;
    // at() throws beyond them.
    if (r.empty())
        r.resize(65536 + 2);
    return r;
}

// The buffer is indexed by register address, not from the block's start: start 100 with count 2
// fills buffer[100] and buffer[101]. It must therefore hold at least start + count elements, or
// at() throws.
bool FakeRegisterWorker::ReadBlock(int32_t unit, int32_t area, int32_t, int32_t start,
                                   int32_t count, std::vector<uint16_t>& buffer) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    // Logged before the failure checks, so failed reads appear in the transfers too.
    m_transfers.push_back({false, unit, area, start, count});
    if (m_failRead.error != 0) {
        SetDriverErrorCode(m_failRead.error);
        SetReplyFunctionCode(m_failRead.function);
        SetExceptionCode(m_failRead.exception);
        // Runs with m_plcMutex held, so nothing reached from here may call a method that locks it.
        if (m_failRead.lost)
            ConnectionLost();
        return false;
    }
    const int32_t refused = m_refusedReadRegister.load();
    // One refused register fails the whole block: start 10 with count 4 covers 10 to 13, so 13 is
    // refused and 14 is not.
    if (refused >= start && refused < start + count) {
        SetDriverErrorCode(-4);
        SetReplyFunctionCode(0x83);
        SetExceptionCode(2);
        return false;
    }
    const std::vector<uint16_t>& r = Registers(unit);
    for (int32_t i = 0; i < count; ++i)
        buffer.at(static_cast<size_t>(start + i)) = r.at(static_cast<size_t>(start + i));
    return true;
}

bool FakeRegisterWorker::WriteBlock(int32_t unit, int32_t area, int32_t, int32_t start,
                                    int32_t count, const std::vector<uint16_t>& buffer) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    m_transfers.push_back({true, unit, area, start, count});
    const int32_t refused = m_refusedRegister.load();
    const int32_t unanswered = m_unansweredRegister.load();
    // Reset on each write, so the flag describes the latest write only.
    m_unanswered = false;
    // A failure set for all writes wins over the single refused register. Both return before the
    // copy, so a failed write stores nothing.
    if (m_failWrite.error != 0 || (refused >= start && refused < start + count)) {
        // A refused register gets an exception reply: illegal data address, unless told.
        const Failure f = m_failWrite.error != 0
                              ? m_failWrite
                              : Failure{-6, 0x90, m_refusedException.load(), false};
        SetDriverErrorCode(f.error);
        SetReplyFunctionCode(f.function);
        SetExceptionCode(f.exception);
        m_unanswered = f.unanswered;
        return false;
    }
    // Tested after the refusals: a block that covers both registers counts as refused.
    if (unanswered >= start && unanswered < start + count) {
        SetDriverErrorCode(-4);
        SetReplyFunctionCode(-1);
        SetExceptionCode(0);
        m_unanswered = true;
        return false;
    }
    std::vector<uint16_t>& r = Registers(unit);
    for (int32_t i = 0; i < count; ++i)
        r.at(static_cast<size_t>(start + i)) = buffer.at(static_cast<size_t>(start + i));
    return true;
}

bool FakeRegisterWorker::ReadPlcStatus(uint16_t& status) {
    // A negative value stands for a status that can't be read; the caller's variable is then left
    // as it was.
    if (m_status.load() < 0)
        return false;
    status = static_cast<uint16_t>(m_status.load());
    return true;
}

void FakeRegisterWorker::SetStatusText(const std::string& text, bool) {
    m_statusText = text;
}

bool FakeRegisterWorker::GetStatusText(std::string& text) {
    text = m_statusText;
    return true;
}

void FakeRegisterWorker::DoYourWork() {
    // The flag is read on each call, so a held worker can be released later. The short sleep keeps
    // a calling loop from spinning.
    if (m_held.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
        CSpsWorker::DoYourWork();
}

void FakeRegisterWorker::Pause(uint32_t ms) {
    // Holding comes before manual mode: a held worker neither waits nor records the pause.
    if (m_held.load())
        return;
    if (m_manual.load())
        m_pauses.push_back(ms);
    else
        CSpsWorker::Pause(ms);
}

void FakeRegisterWorker::SetRegister(int32_t address, uint16_t value, int32_t unit) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    Registers(unit).at(static_cast<size_t>(address)) = value;
}

uint16_t FakeRegisterWorker::GetRegister(int32_t address, int32_t unit) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    return Registers(unit).at(static_cast<size_t>(address));
}

// Passing a Failure whose error is 0 switches the injected failure off again.
void FakeRegisterWorker::FailReads(Failure f) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    m_failRead = f;
}

void FakeRegisterWorker::FailWrites(Failure f) {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    m_failWrite = f;
}

std::vector<FakeRegisterWorker::Transfer> FakeRegisterWorker::TakeTransfers() {
    std::lock_guard<std::mutex> lock(m_plcMutex);
    // Empties the log while handing it over, so the next call returns only later transfers.
    return std::exchange(m_transfers, {});
}

driverkit::CXCollector& FakeCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(FakeRegisterWorker));
    return collector;
}

TestSpsLink::TestSpsLink() : TestLink(&FakeCollector(), xtarvo::XP_MODBUS) {}

HRESULT TestSpsLink::Open(BSTR connection, BSTR device, VARIANT_BOOL* ok) {
    const HRESULT hr = TestLink::Open(connection, device, ok);
    // The unit is set on S_OK alone, without a look at the value behind ok.
    if (hr == S_OK)
        SetUnit(1);
    return hr;
}

TestSpsLink* StartedLink(const std::string& connection) {
    TestSpsLink* link = TestSpsLink::Create();
    testkit::OpenAndStart(link, connection);
    return link;
}

XItemRef Add(CSpsLink* link, const std::string& address) {
    return testkit::AddItem(link, address);
}

ModbusTexts::ModbusTexts() {
    static const platform::StringEntry kTexts[] = {
        {2000, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {2001, "GetModemStatus"},
        {2002, "PhoneNumber"},
        {2003, "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    platform::ProgramResources().AddStrings(kTexts, std::size(kTexts));
}

}  // namespace driverkit1::test
