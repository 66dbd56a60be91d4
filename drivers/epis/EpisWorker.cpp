/*
 * Runs the cycle of one EPIS connection: open the port, then serve read and write jobs in turn.
 * CEpisSpsWorker steps through the phases, joins channels into word blocks and hands results back,
 * while CEMD_ActiveXWorker supplies the transfer through its control site on the main thread. Data
 * crosses in m_words, and a failure travels from m_transferError through UpdateState to the last
 * error and on to the channels. The worker's lock covers looks at the channels but not a transfer,
 * so channels can change meanwhile and are looked up again afterwards.
 */
#include "drivers/epis/EpisWorker.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/Format.h"
#include "base/LockScope.h"
#include "base/StringHelpers.h"
#include "driverkit/ConnectionFields.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/HeldWrites.h"
#include "drivers/epis/EpisChannel.h"
#include "drivers/epis/EpisHost.h"
#include "platform/DataRoot.h"
#include "platform/log/LogFile.h"
#include "platform/log/ProgramLog.h"
#include "xtarvo/DeviceLog.h"
#include "xtarvo/Outcome.h"
#include "xtarvo/XTarvo.h"

namespace epis {

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using xtarvo::XA_READ_WRITE;

QUORVIX_IMPLEMENT_SERIAL(CEpisSpsWorker, driverkit::CXWorker, 1)
QUORVIX_IMPLEMENT_SERIAL(CEMD_ActiveXWorker, CEpisSpsWorker, 1)

namespace {

CEpisChannel* AsEpis(CXChannel* c) {
    return static_cast<CEpisChannel*>(c);
}

// Reads due within this many ms start a block; one due this late ends it.
constexpr int32_t kReadSoon = 20;
constexpr int32_t kReadLater = 50;

}  // namespace

CEpisSpsWorker::CEpisSpsWorker() {
    SetCycleGuard("CXWorkerThread::InitInstance");
    SetFirstGenerationTray(true);
    SetWaitsWhenIdle(true);
}

CEpisSpsWorker::~CEpisSpsWorker() = default;

bool CEpisSpsWorker::ReadWords(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool CEpisSpsWorker::WriteWords(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
void CEpisSpsWorker::UpdateState() {}
void CEpisSpsWorker::SleepBetweenJobs() {
    Pause(10);
}
void CEpisSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Drops a state outside 0 to 3 and a repeat of the current one, so it can be called after each
// transfer without setting the same state again.
void CEpisSpsWorker::ShowState(int state) {
    if (state < 0 || state > 3 || GetState() == state)
        return;
    SetConnectionState(state);
}

// Takes one step per call. Phase 0 opens, phase 1 checks readiness and falls back to 0 when there
// is none, and phases 2 and 3 alternate between a read and a write. Phase 4 disconnects and leads
// to -1, where the switch does nothing until another phase is set.
void CEpisSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();
    switch (GetPhase()) {
        case 0:
            ShowState(kStateConnecting);
            if (!IsConnected())
                Open(GetConnection(), false);
            SetPhase(1);
            break;
        case 1: {
            xbase::CLockScope lock(*this, "CEpisSpsWorker::DoYourWork");
            if (IsReady()) {
                SetConnected(true);
                SetPhase(2);
            } else {
                UpdateState();
                if (const int32_t error = GetLastError()) {
                    for (CXChannel* c : m_channels) {
                        c->SetErrorCode(error);
                        c->CompleteRead();
                    }
                }
                SetPhase(0);
            }
            break;
        }
        case 2:
            // Set before the job, so a phase that is set while the transfer runs is not
            // overwritten.
            SetPhase(3);
            DoRead();
            break;
        case 3:
            SetPhase(2);
            DoWrite();
            break;
        case 4:
            if (IsConnected()) {
                Disconnect();
                SetConnected(false);
            }
            ShowState(kStateStandby);
            SetPhase(-1);
            break;
        default:
            break;
    }
    if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

// Widens the head's block by later jobs. The caller has sorted the array and checked the head, so
// the first channel that is not pending, or is due in 50 ms or more, ends the scan, while one that
// is unparsed or of another block is only passed over.
void CEpisSpsWorker::FormReadBlock(int32_t& first, int32_t& last) {
    CEpisChannel* head = AsEpis(m_channels.GetAt(0));
    first = head->GetFirstWord();
    last = head->GetLastWord();
    const int32_t limit = kBufferWords;
    for (int i = 1; i < m_channels.GetSize(); ++i) {
        CEpisChannel* c = AsEpis(m_channels.GetAt(i));
        if (!c->IsReadPending() || c->GetTimeToDue(1) >= kReadLater)
            break;
        if (!c->IsParsed() || !head->IsSameBlock(*c))
            continue;
        // The first test limits growth downwards, the second upwards. A block of words 10 to 19
        // and a channel at 25 to 26 give 19 - 25 = -6 and 26 - 10 = 16; if the limit is above 16
        // the block becomes 10 to 26, and the gap is read along with it.
        if (last - c->GetFirstWord() < limit && c->GetLastWord() - first < limit) {
            first = std::min(first, c->GetFirstWord());
            last = std::max(last, c->GetLastWord());
        }
    }
}

// Collects the spans of due, writable channels behind the head and grows the head's span over
// those that touch it. With a head of 10 to 11 and spans 12 to 13 and 15, the run is 10 to 13;
// word 14 is a gap, so 15 waits for a later pass.
void CEpisSpsWorker::FormWriteBlock(int32_t& first, int32_t& last) {
    CEpisChannel* head = AsEpis(m_channels.GetAt(0));
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int i = 1; i < m_channels.GetSize(); ++i) {
        CEpisChannel* c = AsEpis(m_channels.GetAt(i));
        if (!c->IsWritePending() || c->GetTimeToDue(0) > 0)
            break;
        if (c->IsParsed() && c->GetAccess() >= XA_READ_WRITE)
            spans.emplace_back(c->GetFirstWord(), c->GetLastWord());
    }
    // Only neighbours join: words in a gap would be written back with what was read just
    // before, losing what the controller changed meanwhile.
    const auto run = driverkit::GrowTouchingRun(
        {head->GetFirstWord(), head->GetLastWord()}, spans,
        [](int32_t from, int32_t to) { return to - from + 1 <= kBufferWords; }, [](size_t) {});
    first = run.first;
    last = run.second;
}

void CEpisSpsWorker::DoRead() {
    ServeJob(true);
}

void CEpisSpsWorker::DoWrite() {
    ServeJob(false);
}

// Serves at most one block per call: chosen under the lock, transferred without it. The decision
// rests on the head alone, so it relies on SortJobs placing the most urgent job at index 0.
void CEpisSpsWorker::ServeJob(bool reads) {
    int32_t first = 0, last = 0;
    std::string jobs;
    // Writes the job list on each way out, early returns included. It is declared outside the
    // locked block, so the lock is already released when the file is written, and after jobs,
    // which it refers to.
    struct Written {
        CEpisSpsWorker* worker;
        std::string& jobs;
        ~Written() { worker->WriteJobList(jobs); }
    } written{this, jobs};
    {
        xbase::CLockScope lock(*this, reads ? "CEpisSpsWorker::DoRead" : "CEpisSpsWorker::DoWrite");
        m_channels.SortJobs(reads ? CXChannelArray::kReadJobs : CXChannelArray::kWriteJobs);
        if (reads ? IsReadJobLogOn() : IsWriteJobLogOn())
            jobs = JobList(reads);
        if (m_channels.empty())
            return;
        CEpisChannel* head = AsEpis(m_channels.GetAt(0));
        if (!head->IsParsed())
            return;
        // A head with access above XA_READ_WRITE starts a block only until its initial read is
        // done. A head due in 20 ms or more waits for a later call.
        if (reads && ((head->GetAccess() > XA_READ_WRITE && head->IsInitialReadDone()) ||
                      !head->IsReadPending() || head->GetTimeToDue(1) >= kReadSoon))
            return;
        if (!reads && (head->GetAccess() < XA_READ_WRITE || !head->IsWritePending()))
            return;
        if (reads)
            FormReadBlock(first, last);
        else
            FormWriteBlock(first, last);
    }
    if (reads)
        ReadFromSPS(0, 0, first, last);
    else
        WriteToSPS(0, 0, first, last);
}

std::string CEpisSpsWorker::JobList(bool reads) {
    std::string text =
        xbase::Format("<table border=1><tr><th>%s</th></tr>\r\n", reads ? "Readjobs" : "Writejobs");
    unsigned index = 0;
    for (CXChannel* c : m_channels) {
        if (!(reads ? c->IsReadPending() : c->IsWritePending()))
            continue;
        std::string address;
        c->FormatAddress(address);
        text += xbase::Format("<tr><td>%u</td><td>%s</td><td>%ld</td></tr>\r\n", index++,
                              xtarvo::CDeviceLog::Escape(address).c_str(),
                              static_cast<long>(c->GetTimeToDue(reads ? 1 : 0)));
    }
    text.append("</table>\r\n");
    return text;
}

std::filesystem::path CEpisSpsWorker::JobListPath() const {
    // The title names the file: no ":", "." as "_", and nothing that leaves the log folder.
    std::string name;
    for (char c : GetTitle()) {
        if (c == ':')
            continue;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there,
        // count as below 0x20 and turn into "_". A title of "EMD:COM1.a" gives "EMDCOM1_a.html".
        name.push_back(
            c == '.' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ? '_' : c);
    }
    if (name.empty())
        name.push_back('_');
    return platform::DataRoot() / "log" / (name + ".html");
}

void CEpisSpsWorker::WriteJobList(const std::string& jobs) {
    if (jobs.empty())
        return;
    std::error_code ec;
    const std::filesystem::path path = JobListPath();
    std::filesystem::create_directories(path.parent_path(), ec);
    platform::AppendToLogFile(path, {}, jobs);
}

// Picks parsed channels that lie wholly inside the range, pending or not, so neighbours profit
// from a transfer. The caller must hold the lock; a pointer kept after its release has to be
// checked with Contains before use.
std::vector<CEpisChannel*> CEpisSpsWorker::ChannelsIn(int32_t first, int32_t last) {
    std::vector<CEpisChannel*> in;
    for (CXChannel* c : m_channels) {
        CEpisChannel* e = AsEpis(c);
        if (e->IsParsed() && e->GetFirstWord() >= first && e->GetLastWord() <= last)
            in.push_back(e);
    }
    return in;
}

std::string CEpisSpsWorker::DataText(int32_t count) const {
    std::string text;
    for (int i = 0; i < std::min<int>(count, kLoggedWords); ++i) {
        xbase::AppendHex(text, m_words[static_cast<size_t>(i)], 4);
        text += ' ';
    }
    return text;
}

bool CEpisSpsWorker::ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last) {
    const int32_t count = last - first + 1;
    // ReadWords copies only elements tagged as words; without this, one left out would keep the
    // value of the previous block.
    m_words.fill(0);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok =
        first >= 0 && count >= 1 && count <= kBufferWords && ReadWords(area, block, first, count);
    const long ms = WholeTransferMs(t0);
    {
        xbase::CLockScope lock(*this, "CEpisSpsWorker::ReadFromSPS");
        if (ok) {
            ShowState(kStateRunning);
            SetLastError(0);
        } else {
            UpdateState();
        }
        const int32_t error = GetLastError();
        const xbase::CXDateTime now = GetCycleTime();
        for (CEpisChannel* c : ChannelsIn(first, last)) {
            // A failure may come with last error 0, for instance when the range test refused the
            // block; the channels then get kErrorReadTimeout and not a false success.
            if (!ok || error != 0) {
                c->SetErrorCode(error != 0 ? error : CEMD_ActiveXWorker::kErrorReadTimeout);
            } else {
                c->SetErrorCode(0);
                // Offsets count from the block's start: in a block from word 10, a channel at word
                // 14 takes its value from m_words[4].
                c->SetValueFromWords(m_words.data() + (c->GetFirstWord() - first), now);
                c->SetInitialReadDone(true);
                c->SetReadDueTick(GetCycleTick());
            }
            c->CompleteRead();
        }
    }
    LogTransfer(1, GetCycleTime(), xbase::Format("MW%d", first), std::min(count, kLoggedWords),
                DataText(count), std::string(), ok ? ms : -1);
    return ok;
}

bool CEpisSpsWorker::WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last) {
    const int32_t count = last - first + 1;
    // The read first keeps the words around the values and the neighbours of a bit.
    if (!ReadFromSPS(area, block, first, last)) {
        xbase::CLockScope lock(*this, "CEpisSpsWorker::WriteToSPS");
        const int32_t error = GetLastError();
        // The new values never went out, so pending writes end as NotSent, unlike the Refused
        // outcome of a transfer that was tried.
        for (CEpisChannel* c : ChannelsIn(first, last)) {
            if (c->GetAccess() >= XA_READ_WRITE && c->IsWritePending())
                c->EndWrite(xtarvo::Outcome::NotSent(
                    error != 0 ? error : CEMD_ActiveXWorker::kErrorReadTimeout));
        }
        return false;
    }
    // The channels written, with the request whose value goes out: one asked for during the
    // transfer stays pending.
    std::vector<std::pair<CEpisChannel*, uint32_t>> written;
    {
        xbase::CLockScope lock(*this, "CEpisSpsWorker::WriteToSPS");
        const xbase::CXDateTime now = GetCycleTime();
        // Looks at the channels anew: a write asked for while the read ran is included if it lies
        // in the range.
        for (CEpisChannel* c : ChannelsIn(first, last)) {
            if (c->GetAccess() < XA_READ_WRITE || !c->IsWritePending())
                continue;
            c->PutValueIntoWords(m_words.data() + (c->GetFirstWord() - first), now);
            written.emplace_back(c, c->GetWriteRequest());
        }
    }
    const std::string data = DataText(count);
    const auto t0 = std::chrono::steady_clock::now();
    // Runs without the lock, because the wait for the control can last until the timeout and would
    // block others who need the channels.
    const bool ok = WriteWords(area, block, first, count);
    const long ms = WholeTransferMs(t0);
    {
        xbase::CLockScope lock(*this, "CEpisSpsWorker::WriteToSPS");
        if (ok) {
            ShowState(kStateRunning);
            SetLastError(0);
        } else {
            UpdateState();
        }
        // The control answers a write as done or failed; what became of a failed one it does
        // not say.
        const int32_t error = GetLastError();
        const xtarvo::Outcome outcome =
            ok ? xtarvo::Outcome::Landed()
               : xtarvo::Outcome::Refused(error != 0 ? error
                                                     : CEMD_ActiveXWorker::kErrorWriteTimeout);
        for (auto [c, number] : written) {
            // The channel may have left the array while the lock was free, so the pointer is
            // compared before it is used.
            if (m_channels.Contains(c))
                c->EndWrite(outcome, number);
        }
        // A failed write leaves the items their values: the words never became the
        // controller's.
        if (ok) {
            const xbase::CXDateTime now = GetCycleTime();
            // The block now equals what was written, so unwritten neighbours also get their
            // values, taken from the read before.
            for (CEpisChannel* c : ChannelsIn(first, last)) {
                c->SetErrorCode(0);
                c->SetValueFromWords(m_words.data() + (c->GetFirstWord() - first), now);
                c->SetInitialReadDone(true);
                c->CompleteRead();
            }
        }
    }
    LogTransfer(0, GetCycleTime(), xbase::Format("MW%d", first), std::min(count, kLoggedWords),
                data, std::string(), ok ? ms : -1);
    return ok;
}

// ---------------------------------------------------------------------------------------------

CEMD_ActiveXWorker::CEMD_ActiveXWorker()
    : m_site(std::make_shared<CControlSite>()), m_pacer([](std::string_view reason) {
          platform::LogError("%.*s", static_cast<int>(reason.size()), reason.data());
      }) {
    // The port is opened inside Start: a link's Start fails when it cannot be.
    SetStartNeedsValidConnection(true);
}

// Order matters: the port is closed while the control still exists, then the control is destroyed.
// Neither hand-over passes m_closing as its abandon flag, since it is set here and would cancel
// them.
CEMD_ActiveXWorker::~CEMD_ActiveXWorker() {
    m_closing.store(true);
    ClosePort();
    std::shared_ptr<CControlSite> site = m_site;
    // The control goes on the main thread too (the closing thread waits for it there).
    if (CMainDialog* host = Host())
        host->RunOnMain([site] { site->Destroy(); });
}

// Lenient about the pause: one outside the allowed range keeps the default here, and
// ConnectionProblem is the place that reports it. "COM3," loses its empty last field, and index 2
// gives port 3.
int32_t CEMD_ActiveXWorker::ParseConnection(const std::string& connection, int& port, int& pause) {
    port = 0;
    pause = kDefaultPause;
    std::vector<std::string> fields = driverkit::TrimmedFields(connection);
    if (!fields.empty() && fields.back().empty())
        fields.pop_back();
    if (fields.empty())
        return kErrorNoPort;
    const int index = driverkit::CXLink::GetComPortIndex(fields[0]);
    if (index < 0)
        return kErrorInterface;
    port = index + 1;
    if (fields.size() >= 2) {
        const long value = driverkit::WholeNumber(fields[1]);
        if (value >= kMinPause && value <= kMaxPause)
            pause = static_cast<int>(value);
    }
    return 0;
}

std::string CEMD_ActiveXWorker::ConnectionProblem(const std::string& connection) {
    int port = 0, pause = kDefaultPause;
    const std::vector<std::string> fields = driverkit::TrimmedFields(connection);
    if (fields.empty())
        return "the text is empty; it names the port (COM1 to COM99)";
    if (ParseConnection(connection, port, pause) != 0)
        return "field 1 (port) '" + fields[0] + "' names no port COM1 to COM99";
    if (fields.size() > 2)
        return "the text has more than 2 fields (port, pause)";
    if (fields.size() == 2 && fields[1].find_first_not_of("0123456789") != std::string::npos)
        return "field 2 (pause) '" + fields[1] + "' is no whole number of ms";
    // A pause the worker would not keep is named, not run as the default.
    using R = driverkit::FieldRule;
    static const R kRanges[] = {{"port", R::kText}, {"pause", R::kNumber, kMinPause, kMaxPause}};
    return driverkit::FieldsProblem(fields, kRanges, std::size(kRanges), {});
}

std::shared_ptr<const EpisSettings> ReadEpisText(const std::string& text, std::string& problem) {
    return driverkit::ReadChecked<EpisSettings>(
        text, problem, CEMD_ActiveXWorker::ConnectionProblem,
        [](const std::string& t, EpisSettings& s) {
            CEMD_ActiveXWorker::ParseConnection(t, s.port, s.pause);
        });
}

// Built from the parsed values, so a text without a pause and one that spells out the default
// pause share a key.
std::string EpisSettings::WorkerKey() const {
    return xbase::Format("COM%d,%d", port, pause);
}

driverkit::PortClaim EpisSettings::Claim() const {
    return {driverkit::PortClaim::kSerialPort,
            xbase::Format("COM%d", port),
            {xbase::Format("field 2 (pause) %d ms", pause)}};
}

bool CEMD_ActiveXWorker::Open(const std::string&, bool parseOnly) {
    m_portText.clear();
    m_status.store(-1);
    m_handle.store(-1);
    m_transferError.store(0);
    const EpisSettings* settings = SettingsAs<EpisSettings>();
    if (!settings) {
        ShowState(kStateError);
        SetLastError(kErrorNoPort);
        m_transferError.store(kErrorNoPort);
        return false;
    }
    const int port = settings->port;
    const int pause = settings->pause;
    m_port.store(port);
    m_pause.store(pause);
    m_portText = xbase::Format("COM%d", port);
    SetConnected(false);
    m_status.store(0);
    // Inside Start the port is tried at once; the cycle tries it again 5 s after a failure.
    const bool atStart = parseOnly;
    // When it is too soon for another try, m_transferError must carry the error too, because
    // UpdateState copies it over the last error while the status is 0.
    if (!atStart && !m_pacer.Due()) {
        SetLastError(kErrorNoPort);
        m_transferError.store(kErrorNoPort);
        return false;
    }
    CMainDialog* host = Host();
    int32_t handle = -1;
    std::shared_ptr<CControlSite> site = m_site;
    if (host) {
        // The task writes to a local by reference; that holds because RunOnMain returns only after
        // the task ran or once it can no longer start.
        host->RunOnMain(
            [site, port, &handle] {
                if (!site->Create())
                    return;
                handle = site->OpenControlPort("Dummy", static_cast<int16_t>(port));
                if (handle >= 0)
                    site->StartControl();
            },
            &m_closing);
    }
    if (handle < 0) {
        ShowState(kStateError);
        SetLastError(kErrorNoPort);
        // The cycle's next look gives every item this error.
        m_transferError.store(kErrorNoPort);
        std::string why = !host                          ? std::string("no control host")
                          : CAx_com::LoadError().empty() ? "the control refused the port"
                                                         : CAx_com::LoadError();
        m_pacer.Failed(
            xbase::Format("EPIS EMD: %s cannot be opened: %s", m_portText.c_str(), why.c_str()));
        return atStart;
    }
    m_pacer.Succeeded();
    m_handle.store(handle);
    SetConnected(true);
    xbase::CLockScope lock(*this, "CEMD_ActiveXWorker::Open");
    UpdateState();
    return m_status.load() == 0;
}

void CEMD_ActiveXWorker::ClosePort() {
    // The exchange makes the close happen once per opened handle, though both Close and the
    // destructor call this.
    const int32_t handle = m_handle.exchange(-1);
    CMainDialog* host = Host();
    if (!host || handle < 0)
        return;
    std::shared_ptr<CControlSite> site = m_site;
    // The wait for the stop runs on the main thread, as the control's own close does.
    host->RunOnMain([site, handle] {
        // A control that is not ready is closed without a stop. Otherwise the main thread waits up
        // to 5 s for the stopped event or event 12; the close comes last because it clears those
        // flags.
        if (site->IsReady()) {
            site->StopControl();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!site->IsStopped() && !site->Event12() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        site->CloseControlPort(handle);
    });
}

// Leaves the port open; ClosePort is called from Close and the destructor.
bool CEMD_ActiveXWorker::Disconnect() {
    return true;
}

bool CEMD_ActiveXWorker::Close() {
    // A hand-over the worker thread waits for is given up: the main thread may be the one
    // closing.
    m_closing.store(true);
    const bool ok = CXWorker::Close();
    // Reset after the base has closed, so that a later Open can hand over tasks again.
    m_closing.store(false);
    ClosePort();
    return ok;
}

bool CEMD_ActiveXWorker::WaitFor(bool read) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompletionTimeoutMs);
    // The flag is tested before the deadline, so a completion during the last sleep still counts.
    while (!(read ? m_site->IsReadDone() : m_site->IsWriteDone())) {
        if (std::chrono::steady_clock::now() >= until || m_closing.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool CEMD_ActiveXWorker::ReadWords(int32_t area, int32_t, int32_t start, int32_t count) {
    CMainDialog* host = Host();
    if (!host || m_handle.load() < 0 || !m_site->IsReady()) {
        m_transferError.store(kErrorNoPort);
        return false;
    }
    // For another area nothing is transferred and the answer is just whether the status is 0.
    // ServeJob passes 0.
    if (area != 0)
        return m_status.load() == 0;
    std::shared_ptr<CControlSite> site = m_site;
    const auto s = static_cast<int16_t>(start), bytes = static_cast<int16_t>(count * 2);
    // OnReadMessage clears the done flag before RunOnMain returns, so WaitFor cannot take the mark
    // left by an earlier transfer for this one.
    if (!host->RunOnMain([site, s, bytes] { site->OnReadMessage(s, bytes); }, &m_closing) ||
        !WaitFor(true)) {
        m_transferError.store(kErrorReadTimeout);
        return false;
    }
    auto& buffer = m_site->Buffer();
    // Signed and unsigned share the bits: an iVal of -1 becomes 65535. Elements with another tag
    // are skipped and stay 0 from the clearing in ReadFromSPS.
    for (int32_t i = 0; i < count && i < kBufferWords; ++i)
        if (buffer[static_cast<size_t>(i)].vt == kVtI2)
            Words()[static_cast<size_t>(i)] =
                static_cast<uint16_t>(buffer[static_cast<size_t>(i)].iVal);
    m_transferError.store(0);
    return true;
}

bool CEMD_ActiveXWorker::WriteWords(int32_t area, int32_t, int32_t start, int32_t count) {
    CMainDialog* host = Host();
    if (!host || m_handle.load() < 0 || !m_site->IsReady()) {
        m_transferError.store(kErrorNoPort);
        return false;
    }
    if (area != 0)
        return m_status.load() == 0;
    auto& buffer = m_site->Buffer();
    // The buffer must be filled before the hand-over, since the control gets its address there.
    // 65535 goes out as -1, the same 16 bits.
    for (int32_t i = 0; i < count && i < kBufferWords; ++i)
        buffer[static_cast<size_t>(i)] = {kVtI2,
                                          static_cast<int16_t>(Words()[static_cast<size_t>(i)])};
    std::shared_ptr<CControlSite> site = m_site;
    const auto s = static_cast<int16_t>(start), bytes = static_cast<int16_t>(count * 2);
    if (!host->RunOnMain([site, s, bytes] { site->OnWriteMessage(s, bytes); }, &m_closing) ||
        !WaitFor(false)) {
        m_transferError.store(kErrorWriteTimeout);
        return false;
    }
    m_transferError.store(0);
    return true;
}

void CEMD_ActiveXWorker::UpdateState() {
    struct Mapping {
        int status;
        int32_t error;
        bool fatal;
    };
    // Fatal rows also switch the shown state: status 4 sets error -39 and the error state, status
    // 8 sets -43 alone. A status without a row, such as -1, leaves the last error as it was.
    static const Mapping kMap[] = {{1, -3, false},
                                   {2, -8, true},
                                   {3, -38, true},
                                   {4, -39, true},
                                   {5, -40, true},
                                   {6, xtarvo::kGeneralWriteError, false},
                                   {7, xtarvo::kGeneralReadError, false},
                                   {8, -43, false},
                                   {9, -45, false},
                                   {10, -44, false},
                                   {11, -38, false},
                                   {12, -19, false}};
    const int status = m_status.load();
    if (status == 0) {
        // A failed transfer leaves its own error: zeros must never reach the items as values.
        SetLastError(m_transferError.load());
        return;
    }
    for (const Mapping& m : kMap) {
        if (m.status == status) {
            SetLastError(m.error);
            if (m.fatal)
                ShowState(kStateError);
            return;
        }
    }
}

void CEMD_ActiveXWorker::SleepBetweenJobs() {
    // Error -1 forces a new connection after a second. The phase set in DoYourWork is overridden
    // here, the connected mark must go because phase 0 opens only without it, and clearing the
    // error keeps this from repeating.
    if (GetLastError() == -1) {
        Pause(1000);
        SetPhase(0);
        SetLastError(0);
        SetConnected(false);
    }
    Pause(static_cast<uint32_t>(m_pause.load()));
}

}  // namespace epis
