#include "drivers/siemens/S5TCPIPWorker.h"

#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S5Tcp.h"
#include "drivers/siemens/WorkerErrors.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CS5TCPIPWorker, driverkit::CSpsWorker, 1)

namespace {

// The library's receive and send time-outs.
constexpr uint32_t kExchangeMs = 10000;

}  // namespace

CS5TCPIPWorker::CS5TCPIPWorker() {
    SetBlockLimits(kMaxBlock, kMaxBlock, kMaxBlock);
}

CS5TCPIPWorker::~CS5TCPIPWorker() {
    CloseHandles();
}

void CS5TCPIPWorker::CloseHandles() {
    if (m_readHandle.load() >= 0)
        S5TcpDisconnect(m_readHandle.exchange(-1));
    if (m_writeHandle.load() >= 0)
        S5TcpDisconnect(m_writeHandle.exchange(-1));
}

bool CS5TCPIPWorker::Open(const std::string&, bool parseOnly) {
    // Connections of an earlier open are not kept: their slots would be lost.
    CloseHandles();
    const S5TCPIPSettings* settings = SettingsAs<S5TCPIPSettings>();
    if (!settings)
        return FailConnection(kErrorText);
    S5TCPIPSettings s = *settings;
    // An S5 LAN module speaks without TSAPs.
    if (s.moduleKind != 1) {
        s.ownTsap.clear();
        s.partnerTsap.clear();
        s.writeOwnTsap.clear();
        s.writePartnerTsap.clear();
    }
    m_settings = s;
    if (s.swapGiven)
        SetByteOrder(s.swap);
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later, and a reconnect
        // must not undo that.
        SetOnline(!s.offline);
        return true;
    }

    m_transferred = false;
    m_lastResult = 0;
    uint32_t connectMs = static_cast<uint32_t>(s.timeout) * 1000;
    m_readHandle =
        S5TcpConnect(s.ip, s.ownTsap, s.partnerTsap, kExchangeMs, kExchangeMs, connectMs);
    if (s.moduleKind == 1 && !s.writeOwnTsap.empty() && !s.writePartnerTsap.empty() &&
        m_readHandle.load() >= 0) {
        // A write connection that cannot be had leaves the writes to the read connection.
        int h = S5TcpConnect(s.ip, s.writeOwnTsap, s.writePartnerTsap, kExchangeMs, kExchangeMs,
                             connectMs);
        m_writeHandle = h >= 0 ? h : -1;
    }
    if (m_readHandle.load() < 0) {
        m_lastResult = m_readHandle.load();
        m_readHandle = -1;
        UpdateState();
        return false;
    }
    SetConnected(true);
    SetConnectionState(kStateConnecting);
    return true;
}

bool CS5TCPIPWorker::Disconnect() {
    bool ok = true;
    if (m_readHandle.load() >= 0)
        ok = S5TcpDisconnect(m_readHandle.exchange(-1)) >= 0;
    if (m_writeHandle.load() >= 0)
        ok = S5TcpDisconnect(m_writeHandle.exchange(-1)) >= 0 && ok;
    m_transferred = false;
    SetConnected(false);
    return ok;
}

void CS5TCPIPWorker::UpdateState() {
    int code;
    switch (m_lastResult.load()) {
        case kS5Ok:
            if (m_transferred.load()) {
                SetLastError(0);
                SetSocketError(0);
                SetConnectionState(kStateRunning);
            }
            return;
        case kS5Lost:
            code = kErrorLost;
            break;
        case kS5NoConfirm:
            code = kErrorNoConfirm;
            break;
        case kS5SocketError:
            code = kErrorSocket;
            break;
        default:
            // Refused by the PLC (or by the library): the connection's state stands.
            m_transferred = false;
            SetLastError(kErrorGeneral);
            return;
    }
    m_transferred = false;
    SetLastError(code);
    SetConnectionState(kStateError);
}

bool CS5TCPIPWorker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                   int32_t count) {
    char letter = CSpsChannel::AreaLetter(area);
    int r = m_lastResult.load();
    bool unanswered = false;
    if (letter != 0) {
        // Flags, inputs and outputs are addressed by byte.
        bool bytes = area == CSpsChannel::kFlags || area == CSpsChannel::kInputs ||
                     area == CSpsChannel::kOutputs;
        int at = bytes ? 2 * start : start;
        uint16_t* buffer = GetBlockBuffer();
        if (write) {
            int h = m_writeHandle.load() >= 0 ? m_writeHandle.load() : m_readHandle.load();
            r = S5TcpWrite(h, letter, block, at, count, buffer);
            unanswered = r != kS5Ok && S5TcpUnanswered(h);
            if (r != kS5Ok && S5TcpLandedInPart(h))
                NoteLandedInPart();
        } else {
            r = S5TcpFetch(m_readHandle.load(), letter, block, at, count, buffer);
        }
    }
    m_lastResult = r;
    m_unanswered = unanswered;
    if (r == kS5Ok)
        m_transferred = true;
    // The connection is gone: every item waits for a read over the next one, and a write none
    // of which left waits for it.
    if (r == kS5Lost || r == kS5NoConfirm || r == kS5SocketError)
        NoteConnectionLost();
    return r == kS5Ok;
}

bool CS5TCPIPWorker::ReadPlcStatus(uint16_t& status) {
    // Fetch/write carries no status word.
    status = 0;
    return true;
}

void CS5TCPIPWorker::SleepBetweenJobs() {
    // A lost connection is tried again after a second, not at the job rate.
    if (m_lastResult.load() == kS5Lost)
        Pause(1000);
    PaceNextJob(static_cast<uint32_t>(m_settings.interval));
}

}  // namespace siemens
