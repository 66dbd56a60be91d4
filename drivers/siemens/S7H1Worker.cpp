#include "drivers/siemens/S7H1Worker.h"

#include <vector>

#include "base/Format.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S7Tcp.h"
#include "drivers/siemens/WorkerErrors.h"
#include "platform/log/ProgramLog.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CS7H1Worker, driverkit::CSpsWorker, 1)

namespace {

// Driver error codes of the library results.
constexpr int kErrorRefused = -4;        // "Selected data block does not exist."
constexpr int kErrorBlockTooSmall = -6;  // "Selected data block is too small in PLC."
constexpr int kErrorType = -33;          // "Selected datatype not supported."
constexpr int kErrorNoSlot = -31;
constexpr int kErrorHandle = -32;
constexpr int kErrorParameter = -33;
constexpr int kErrorRackSlot = -34;
constexpr int kErrorMemory = -1;

// The largest mask block cleared: what one data block holds.
constexpr uint32_t kMaxMaskBytes = 65534;

void LogLostConnection(std::string_view why) {
    platform::LogError("TarvoSiemens: %.*s", static_cast<int>(why.size()), why.data());
}

// What a result of the library says of the connection.
const char* LossText(int result) {
    switch (result) {
        case kS7Lost:
            return "closed by the peer";
        case kS7NoConfirm:
            return "no connection confirm or setup reply";
        case kS7SocketError:
            return "socket error";
        default:
            return nullptr;
    }
}

}  // namespace

CS7H1Worker::CS7H1Worker() : m_streak(LogLostConnection, 0) {
    SetBlockLimits(S7H1Settings::kDefaultBlock, S7H1Settings::kDefaultBlock, kMaxBlock);
}

CS7H1Worker::~CS7H1Worker() {
    if (m_handle.load() >= 0)
        S7Disconnect(m_handle.exchange(-1));
}

bool CS7H1Worker::Open(const std::string&, bool parseOnly) {
    // A connection of an earlier open is not kept: its slot would be lost.
    if (m_handle.load() >= 0)
        S7Disconnect(m_handle.exchange(-1));
    m_lastResult = 0;
    const S7H1Settings* settings = SettingsAs<S7H1Settings>();
    if (!settings)
        return FailConnection(kS7TextEmpty);
    const S7H1Settings& s = *settings;
    m_settings = s;
    using Mode = S7H1Settings::Mode;
    if (parseOnly && s.modeGiven) {
        // Only the first reading decides the mode: a client may switch it later, and a
        // reconnect must not undo that.
        SetOnline(s.mode != Mode::kOffline && s.mode != Mode::kRandom);
        SetRandomValues(s.mode == Mode::kRandom);
    }
    m_inputMapping = s.mode == Mode::kOnlineSimulation;
    m_inputBlock = static_cast<uint16_t>(s.inputBlock);
    m_maskOn = s.maskOn;
    m_inputMaskBlock = static_cast<uint16_t>(s.maskBlock);
    m_blockSize = static_cast<uint16_t>(std::min<uint32_t>(s.maskSize, kMaxMaskBytes));
    if (s.readBlock != GetReadMergeLimit() || s.writeBlock != GetWriteMergeLimit())
        SetBlockLimits(s.readBlock, s.writeBlock, kMaxBlock);
    if (parseOnly)
        return true;

    if (IsOnline()) {
        int mode = S7LibraryMode(s.connectionMode);
        auto connect = GetRecentVariantCode() == kLanVariant ? &S7LanConnect : &S7Connect;
        m_handle = connect(s.ip, s.rack, s.slot, s.subnetId, static_cast<int>(s.destMpi), mode,
                           s.receiveTimeout, s.sendTimeout, s.connectTimeout);
    }
    if (m_handle.load() < 0) {
        m_lastResult = m_handle.load();
        UpdateState();
        return false;
    }
    SetConnected(true);
    if (IsInputMaskOn())
        ClearMask();
    SetConnectionState(kStateConnecting);
    return true;
}

bool CS7H1Worker::Disconnect() {
    if (m_handle.load() >= 0)
        S7Disconnect(m_handle.exchange(-1));
    SetConnected(false);
    return true;
}

void CS7H1Worker::UpdateState() {
    int code;
    switch (m_lastResult.load()) {
        case kS7Ok:
            SetLastError(0);
            SetSocketError(0);
            SetConnectionState(kStateRunning);
            return;
        case kS7Refused:
        case kS7Malformed:
            // The PLC refused this job and keeps the connection: the items of the job carry
            // the error, the device and its other items go on.
            SetLastError(m_lastResult.load() == kS7Refused ? m_refusalError.load() : kErrorRefused);
            return;
        case kS7Lost:
            code = kErrorLost;
            break;
        case kS7NoSlot:
            code = kErrorNoSlot;
            break;
        case -3:
            code = kErrorHandle;
            break;
        case kS7NoMemory:
            code = kErrorMemory;
            break;
        case kS7NoConfirm:
            code = kErrorRackSlot;
            break;
        case kS7SocketError: {
            code = kErrorSocket;
            long socketError = S7GetSocketError(m_handle.load());
            SetSocketError(socketError > 0 ? static_cast<uint32_t>(socketError) : 0);
            break;
        }
        case kS7BadArgument:
            code = kErrorParameter;
            break;
        case kS7BadHandle:
            code = kErrorHandle;
            break;
        default:
            return;  // -8, -9: the block failed, the connection's state stands
    }
    SetLastError(code);
    SetConnectionState(kStateError);
}

void CS7H1Worker::ClearMask() {
    if (m_maskCleared || m_blockSize == 0)
        return;
    std::vector<uint16_t> zeros(m_blockSize / 2, 0);
    if (zeros.empty())
        return;
    int r = S7Write(m_handle.load(), 'D', m_inputMaskBlock, 0, static_cast<int>(zeros.size()),
                    zeros.data());
    // Cleared only once it worked; else the next marking tries again.
    if (r == kS7Ok)
        m_maskCleared = true;
}

void CS7H1Worker::MarkMask(int32_t start, int32_t count) {
    ClearMask();
    const uint16_t* buffer = GetBlockBuffer();
    for (int32_t i = 0; i < count; ++i) {
        for (int j = 0; j < 16; ++j) {
            if (!(buffer[i] >> j & 1))
                continue;
            uint32_t key = static_cast<uint32_t>(start + i) * 100 + static_cast<uint32_t>(j);
            if (m_marked.count(key))
                continue;
            int byte = (start + i) * 2 + (j < 8 ? 1 : 0);
            int r = S7SetBit(m_handle.load(), 'D', m_inputMaskBlock, byte, j % 8);
            m_lastResult = r;
            // A bit that could not be marked is tried again with the next block.
            if (r == kS7Ok)
                m_marked.insert(key);
        }
    }
}

bool CS7H1Worker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                int32_t count) {
    int h = m_handle.load();
    m_unanswered = false;
    uint16_t* buffer = GetBlockBuffer();
    auto words = [&](char letter, int db) {
        return write ? S7Write(h, letter, db, start, count, buffer)
                     : S7Read(h, letter, db, start, count, buffer);
    };
    int r;
    switch (area) {
        case CSpsChannel::kFlags:
            r = words('M', 0);
            break;
        case CSpsChannel::kOutputs:
            r = words('A', 0);
            break;
        case CSpsChannel::kDataBlock:
            r = words('D', block);
            break;
        case CSpsChannel::kCounters:
            r = words('Z', 0);
            break;
        case CSpsChannel::kInputs:
            if (IsInputMapping()) {
                if (IsInputMaskOn() && count > 0)
                    MarkMask(start, count);
                r = words('D', m_inputBlock);
            } else {
                r = words('E', 0);
            }
            break;
        case CSpsChannel::kTimers: {
            // Timer n fills words 2n (low half) and 2n + 1 (high half) of the block with its
            // milliseconds, as the double-word timer items read them.
            // A block that does not cover whole timers (word-form timer items) has no
            // mapping: refused without traffic.
            if (start % 2 != 0 || count % 2 != 0 || count < 2) {
                r = kS7BadArgument;
                break;
            }
            int timers = count / 2;
            std::vector<uint32_t> ms(static_cast<std::size_t>(timers > 0 ? timers : 0));
            if (write) {
                for (int i = 0; i < timers; ++i)
                    ms[static_cast<std::size_t>(i)] = static_cast<uint32_t>(buffer[2 * i]) |
                                                      static_cast<uint32_t>(buffer[2 * i + 1])
                                                          << 16;
                r = S7WriteDWords(h, 'T', 0, start / 2, timers, ms.data());
            } else {
                r = S7ReadDWords(h, 'T', 0, start / 2, timers, ms.data());
                if (r == kS7Ok) {
                    for (int i = 0; i < timers; ++i) {
                        buffer[2 * i] = static_cast<uint16_t>(ms[static_cast<std::size_t>(i)]);
                        buffer[2 * i + 1] =
                            static_cast<uint16_t>(ms[static_cast<std::size_t>(i)] >> 16);
                    }
                }
            }
            break;
        }
        default:
            // No request: the result of the previous job counts.
            return m_lastResult.load() == kS7Ok;
    }
    m_lastResult = r;
    m_unanswered = write && r != kS7Ok && S7Unanswered(h);
    const bool landedInPart = write && r != kS7Ok && S7LandedInPart(h);
    if (landedInPart)
        NoteLandedInPart();
    NoteResult(r, write, landedInPart);
    if (r == kS7Refused)
        NoteRefusal(write, area, block);
    return r == kS7Ok;
}

bool CS7H1Worker::CanWriteBits(int32_t area) const {
    // The protocol's bit transport; inputs mapped to a data block keep their word writes.
    return area == CSpsChannel::kFlags || area == CSpsChannel::kOutputs ||
           area == CSpsChannel::kDataBlock || (area == CSpsChannel::kInputs && !IsInputMapping());
}

bool CS7H1Worker::WriteBit(int32_t area, int32_t block, int32_t byte, int32_t bit, bool on) {
    char letter = 'E';
    if (area == CSpsChannel::kFlags)
        letter = 'M';
    else if (area == CSpsChannel::kOutputs)
        letter = 'A';
    else if (area == CSpsChannel::kDataBlock)
        letter = 'D';
    const int h = m_handle.load();
    const int r = S7WriteBit(h, letter, block, byte, bit, on ? 1 : 0);
    m_lastResult = r;
    m_unanswered = r != kS7Ok && S7Unanswered(h);
    NoteResult(r, true, false);
    return r == kS7Ok;
}

bool CS7H1Worker::WriteBytes(int32_t area, int32_t block, int32_t start, int32_t count,
                             int32_t offset) {
    const char letter = area == CSpsChannel::kFlags       ? 'M'
                        : area == CSpsChannel::kOutputs   ? 'A'
                        : area == CSpsChannel::kDataBlock ? 'D'
                                                          : 'E';
    // The block buffer's words hold the lower byte in their high half.
    const uint16_t* buffer = GetBlockBuffer();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = offset + i;
        bytes[static_cast<size_t>(i)] =
            static_cast<uint8_t>(at % 2 == 0 ? buffer[at / 2] >> 8 : buffer[at / 2]);
    }
    const int h = m_handle.load();
    m_unanswered = false;
    const int r = S7WriteBytes(h, letter, block, start, count, bytes.data());
    m_lastResult = r;
    m_unanswered = r != kS7Ok && S7Unanswered(h);
    const bool landedInPart = r != kS7Ok && S7LandedInPart(h);
    if (landedInPart)
        NoteLandedInPart();
    NoteResult(r, true, landedInPart);
    if (r == kS7Refused)
        NoteRefusal(true, area, block);
    return r == kS7Ok;
}

void CS7H1Worker::NoteRefusal(bool write, int32_t area, int32_t block) {
    const std::string reason = S7RefusalText(m_handle.load());
    // The item's error names what the PLC said as near as the error texts go.
    int error = kErrorRefused;
    if (reason.find("return code 0x05") != std::string::npos)
        error = kErrorBlockTooSmall;
    else if (reason.find("return code 0x06") != std::string::npos ||
             reason.find("return code 0x07") != std::string::npos)
        error = kErrorType;
    m_refusalError = error;
    const char* letter = "";
    switch (area) {
        case CSpsChannel::kFlags:
            letter = "M";
            break;
        case CSpsChannel::kOutputs:
            letter = "A";
            break;
        case CSpsChannel::kInputs:
            letter = "E";
            break;
        case CSpsChannel::kCounters:
            letter = "Z";
            break;
        case CSpsChannel::kTimers:
            letter = "T";
            break;
        default:
            break;
    }
    const std::string where = area == CSpsChannel::kDataBlock ? xbase::Format("DB%d", block)
                                                              : std::string("area ") + letter;
    // Once per area or data block, direction and reason: a client asking for many places of
    // a missing block must not fill the log.
    if (!m_refusalsLogged
             .insert(xbase::Format("%d.%d %c ", static_cast<int>(area), static_cast<int>(block),
                                   write ? 'w' : 'r') +
                     reason)
             .second)
        return;
    platform::LogError("S7 TCP/IP %s: the PLC refuses to %s %s: %s", m_settings.ip.c_str(),
                       write ? "write" : "read", where.c_str(),
                       reason.empty() ? "no reason given" : reason.c_str());
}

void CS7H1Worker::NoteResult(int result, bool write, bool landedInPart) {
    if (result == kS7Ok) {
        m_streak.Succeeded();
        return;
    }
    // A read may be asked again item by item. A write only when none of it can have landed:
    // the PLC refused its first job; a malformed reply may follow a write it carried out.
    if (write ? result == kS7Refused && !landedInPart
              : result == kS7Refused || result == kS7Malformed)
        NoteJobRefused();
    const char* why = LossText(result);
    if (!why)
        return;
    NoteConnectionLost();
    long socketError = S7GetSocketError(m_handle.load());
    m_streak.Failed(
        xbase::Format("S7 TCP/IP %s: connection lost (%s, error %ld); "
                      "connecting again with the next request",
                      m_settings.ip.c_str(), why, socketError));
}

bool CS7H1Worker::ReadPlcStatus(uint16_t& status) {
    // The S7 connection carries no status word.
    status = 0;
    return true;
}

void CS7H1Worker::SleepBetweenJobs() {
    int32_t error = GetLastError();
    if (error == kErrorMemory || error == kErrorRackSlot)
        Pause(2000);
    else if (error < 0)
        Pause(200);
    PaceNextJob(m_settings.interval);
}

}  // namespace siemens
