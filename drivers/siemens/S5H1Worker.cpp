/*
 * Runs S5 reads and writes as jobs of an H1 library loaded at run time. Open sets up two blocks,
 * one for reading and one for writing; ReadBlock and WriteBlock choose the library function for
 * the area, and RunJob starts it and waits. The library's callback ends that wait through an event
 * both blocks share, after which UpdateState turns the blocks' status into the last error and the
 * connection state. When the connection is lost, SleepBetweenJobs closes both blocks so that they
 * are opened anew.
 */
#include "drivers/siemens/S5H1Worker.h"

#include <filesystem>

#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/WorkerErrors.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CS5H1Worker, driverkit::CSpsWorker, 1)

namespace {

constexpr int kErrorNoDriver = -14;
constexpr int kErrorH1Partner = -15;
constexpr int kJobDone = 1;
constexpr int kJobFailed = -4;
constexpr int kJobLost = -1;

}  // namespace

// A library that can't be loaded leaves its reason in m_libraryError and does not stop
// construction; an Open that goes beyond parsing then fails with -14.
CS5H1Worker::CS5H1Worker() {
    SetBlockLimits(kMaxBlock, kMaxBlock, kMaxBlock);
    LoadLibrary();
}

CS5H1Worker::~CS5H1Worker() {
    // The library's job threads write into the blocks until they are closed.
    CloseBlocks();
}

std::optional<std::string> CS5H1Worker::LibraryPath(std::string* problem) {
    return platform::LibraryFromSetting(platform::settings::kH1Library, kH1DefaultLibrary, problem);
}

void CS5H1Worker::LoadLibrary() {
    const std::optional<std::string> found = LibraryPath(&m_libraryError);
    if (!found)
        return;
    const std::string& path = *found;
    void* library = platform::LoadSharedLibrary(path, &m_libraryError);
    if (!library)
        return;
    // The functions are gathered in a local table and taken over only when all 16 were found, so
    // m_fn never holds a partly filled set.
    Functions fn;
    bool all = true;
    auto find = [&](auto& slot, const char* name) {
        // After the first missing name the others are skipped, so the error text keeps naming that
        // one.
        if (!all)
            return;
        std::string why;
        void* address = platform::FindSymbol(library, name, &why);
        if (!address) {
            m_libraryError = path + ": " + name + ": " + why;
            all = false;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    find(fn.init, "H1Init");
    find(fn.exit, "H1Exit");
    find(fn.rdDB, "H1RdDB");
    find(fn.rdDX, "H1RdDX");
    find(fn.rdMW, "H1RdMW");
    find(fn.rdEW, "H1RdEW");
    find(fn.rdAW, "H1RdAW");
    find(fn.rdZW, "H1RdZW");
    find(fn.rdTW, "H1RdTW");
    find(fn.wrDB, "H1WrDB");
    find(fn.wrDX, "H1WrDX");
    find(fn.wrMW, "H1WrMW");
    find(fn.wrEW, "H1WrEW");
    find(fn.wrAW, "H1WrAW");
    find(fn.wrZW, "H1WrZW");
    find(fn.wrTW, "H1WrTW");
    if (all) {
        m_fn = fn;
        m_libraryError.clear();
    }
}

// The library passes just the block, so the worker is found through the pointer that Open stored
// in it. Any status other than the three end values leaves the waiting side asleep.
void CS5H1Worker::H1JobCallback(std::uint8_t* block) {
    if (!block)
        return;
    auto* worker = h1::Get<CS5H1Worker*>(block, h1::kWorkerAt);
    int32_t status = h1::Get<int32_t>(block, h1::kJobStatusAt);
    if (worker && (status == kJobDone || status == kJobFailed || status == kJobLost))
        worker->m_jobEnded.Set();
}

bool CS5H1Worker::Open(const std::string&, bool parseOnly) {
    // Closing comes before the zeroing: an open block still belongs to the library's job threads,
    // and clearing it would also wipe the callback and the worker pointer under them.
    CloseBlocks();
    m_readBlock.fill(0);
    m_writeBlock.fill(0);
    m_openError = 0;
    auto fail = [&](int code) {
        m_openError = code;
        return FailConnection(code);
    };
    const S5H1Settings* settings = SettingsAs<S5H1Settings>();
    if (!settings)
        return fail(kErrorText);
    const S5H1Settings& s = *settings;
    // The time-out and the way back to the worker are in place before anything is asked.
    for (Block* b : {&m_readBlock, &m_writeBlock}) {
        h1::Put<uint16_t>(b->data(), h1::kTimeoutAt, S5H1TimeoutUnits(s.timeout));
        h1::Put<h1::Callback>(b->data(), h1::kCallbackAt, &CS5H1Worker::H1JobCallback);
        h1::Put<CS5H1Worker*>(b->data(), h1::kWorkerAt, this);
    }
    m_interval = s.interval;
    m_settings = s;
    // A parse-only call ends before the library is needed, so a text can be checked on a machine
    // without it. The blocks, the interval and the settings have been filled by then.
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later.
        SetOnline(!s.offline);
        return true;
    }
    if (!HasLibrary())
        return fail(kErrorNoDriver);
    m_jobEnded.Reset();
    std::array<char, 8> receiveOwn = S5H1Tsap(s.receiveOwn);
    std::array<char, 8> receivePartner = S5H1Tsap(s.receivePartner);
    std::array<char, 8> fetchOwn = S5H1Tsap(s.fetchOwn);
    std::array<char, 8> fetchPartner = S5H1Tsap(s.fetchPartner);
    // The read block uses the FETCH TSAPs and the write block the RECEIVE TSAPs, named from the
    // partner's side. If the second init fails, the read block stays open and marked so, and the
    // next Open or Disconnect closes it.
    m_readOpen = m_fn.init(m_readBlock.data(), s.addressBytes.data(), fetchOwn.data(),
                           fetchPartner.data()) != 0;
    if (m_readOpen)
        m_writeOpen = m_fn.init(m_writeBlock.data(), s.addressBytes.data(), receiveOwn.data(),
                                receivePartner.data()) != 0;
    bool connected = m_readOpen && m_writeOpen;
    SetConnected(connected);
    if (connected) {
        SetConnectionState(kStateRunning);
    } else {
        UpdateState();
        // A rating that found nothing wrong must not leave a failed open without a code.
        if (GetLastError() == 0)
            fail(kErrorGeneral);
    }
    return connected;
}

// Can be called repeatedly, since each block is given back only while its flag is set. The flags
// are cleared even when an exit fails, so it is not tried again and RunJob refuses further jobs.
bool CS5H1Worker::CloseBlocks() {
    bool ok = true;
    if (m_readOpen)
        ok = m_fn.exit(m_readBlock.data()) != 0;
    // The call stands left of the && so that the write block is closed even when closing the read
    // block failed.
    if (m_writeOpen)
        ok = m_fn.exit(m_writeBlock.data()) != 0 && ok;
    m_readOpen = m_writeOpen = false;
    return ok;
}

bool CS5H1Worker::Disconnect() {
    bool ok = CloseBlocks();
    SetConnected(false);
    return ok;
}

// Maps a block's status to a driver error code and true only for status 0. A zero from the read
// block clears the errors; one from the write block changes nothing, because UpdateState asks it
// second. Codes without a state of their own set just the last error.
bool CS5H1Worker::RateStatus(int32_t status, bool readBlock) {
    int code;
    int state = -1;  // unchanged
    switch (status) {
        case 0:
            if (readBlock) {
                SetLastError(0);
                SetSocketError(0);
                SetConnectionState(kStateRunning);
            }
            return true;
        case 1:
            code = -19;
            break;
        case 2:
            code = -20;
            break;
        case 3:
            code = -21;
            break;
        // This code is what SleepBetweenJobs looks for to close the blocks and start over.
        case -1:
            code = -1, state = kStateError;
            break;
        case -2:
            code = -14, state = kStateError;
            break;
        // The resulting -15 is kErrorH1Partner, which earns the longer pause in WaitForH1Job.
        case -4:
            code = -15, state = kStateError;
            break;
        case -5:
            code = -16, state = kStateStandby;
            break;
        case -6:
            code = -17;
            break;
        case -7:
            code = -18;
            break;
        default:
            code = kErrorGeneral;
            break;
    }
    SetLastError(code);
    if (state == kStateError) {
        SetState(state);
        driverkit::Shell().SetTrayState(driverkit::kTrayError);
    } else if (state == kStateStandby) {
        SetState(state);
        driverkit::Shell().SetTrayState(driverkit::kTrayStandby);
    }
    return false;
}

void CS5H1Worker::UpdateState() {
    // A stored open error goes first. After a refused text the blocks are all zero, and their
    // status of 0 would otherwise rate as running and clear the error.
    if (int code = m_openError.load()) {
        SetLastError(code);
        SetConnectionState(kStateError);
        return;
    }
    if (RateStatus(h1::Get<int32_t>(m_readBlock.data(), h1::kStatusAt), true))
        RateStatus(h1::Get<int32_t>(m_writeBlock.data(), h1::kStatusAt), false);
}

bool CS5H1Worker::WaitJobEnd(uint32_t ms) {
    return m_jobEnded.Wait(ms);
}

// True only when the job ended in time, neither block is busy and the rating found no error. A
// wait that runs out returns at once and leaves the last error as it was.
bool CS5H1Worker::WaitForH1Job() {
    if (!WaitJobEnd(kJobWaitMs))
        return false;
    // The event does not say which block it came from, so both are checked for a job still
    // running.
    if (h1::Get<int32_t>(m_readBlock.data(), h1::kBusyAt) != 0 ||
        h1::Get<int32_t>(m_writeBlock.data(), h1::kBusyAt) != 0)
        return false;
    UpdateState();
    int32_t error = GetLastError();
    if (error == 0)
        return true;
    Pause(error == kErrorH1Partner ? 500 : 50);
    return false;
}

// Takes either a block job, which gets the block number, or an area job, which does not. Both
// blocks must be open even for a read. Data passes through the worker's block buffer, so a write
// needs its words there beforehand.
bool CS5H1Worker::RunJob(Block& block, h1::BlockJobFn blockJob, h1::AreaJobFn areaJob,
                         int32_t number, int32_t start, int32_t count) {
    if ((!blockJob && !areaJob) || !m_readOpen || !m_writeOpen)
        return false;
    // Each wait ends with its own job, not with an earlier one's signal.
    m_jobEnded.Reset();
    uint16_t* buffer = GetBlockBuffer();
    // The event has to be reset before the start: a job that ends at once would otherwise lose its
    // signal, and the wait would run to its limit.
    int32_t started = blockJob ? blockJob(block.data(), number, start, count, buffer)
                               : areaJob(block.data(), start, count, buffer);
    return started != 0 && WaitForH1Job();
}

// Only data blocks carry a block number; the other areas pass 0, which RunJob does not hand on. An
// unknown area returns false without starting a job or setting an error.
bool CS5H1Worker::ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    if (!HasLibrary())
        return false;
    switch (area) {
        case CSpsChannel::kFlags:
            return RunJob(m_readBlock, nullptr, m_fn.rdMW, 0, start, count);
        case CSpsChannel::kInputs:
            return RunJob(m_readBlock, nullptr, m_fn.rdEW, 0, start, count);
        case CSpsChannel::kOutputs:
            return RunJob(m_readBlock, nullptr, m_fn.rdAW, 0, start, count);
        case CSpsChannel::kDataBlock:
            return RunJob(m_readBlock, m_fn.rdDB, nullptr, block, start, count);
        case CSpsChannel::kExtDataBlock:
            return RunJob(m_readBlock, m_fn.rdDX, nullptr, block, start, count);
        case CSpsChannel::kCounters:
            return RunJob(m_readBlock, nullptr, m_fn.rdZW, 0, start, count);
        case CSpsChannel::kTimers:
            return RunJob(m_readBlock, nullptr, m_fn.rdTW, 0, start, count);
        default:
            return false;
    }
}

bool CS5H1Worker::WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    if (!HasLibrary())
        return false;
    switch (area) {
        case CSpsChannel::kFlags:
            return RunJob(m_writeBlock, nullptr, m_fn.wrMW, 0, start, count);
        case CSpsChannel::kOutputs:
            return RunJob(m_writeBlock, nullptr, m_fn.wrAW, 0, start, count);
        case CSpsChannel::kDataBlock:
            return RunJob(m_writeBlock, m_fn.wrDB, nullptr, block, start, count);
        case CSpsChannel::kExtDataBlock:
            return RunJob(m_writeBlock, m_fn.wrDX, nullptr, block, start, count);
        case CSpsChannel::kCounters:
            return RunJob(m_writeBlock, nullptr, m_fn.wrZW, 0, start, count);
        case CSpsChannel::kTimers:
            return RunJob(m_writeBlock, nullptr, m_fn.wrTW, 0, start, count);
        default:
            return false;  // inputs are never written
    }
}

bool CS5H1Worker::ReadPlcStatus(uint16_t& status) {
    // The H1 jobs carry no status word.
    status = 0;
    return true;
}

void CS5H1Worker::SleepBetweenJobs() {
    if (GetLastError() == -1) {
        // The connection is gone: both blocks are opened again by the next cycle.
        Pause(1000);
        CloseBlocks();
        // Clearing the error keeps the next call from pausing and closing again for the same loss.
        SetLastError(0);
        SetSocketError(0);
        SetConnected(false);
        SetPhase(0);
    }
    // The configured interval applies after each job, also on top of the one-second pause for a
    // lost connection.
    PaceNextJob(static_cast<uint32_t>(m_interval.load()));
}

}  // namespace siemens
