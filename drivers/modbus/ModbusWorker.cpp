#include "drivers/modbus/ModbusWorker.h"

#include <algorithm>

#include "base/Format.h"
#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/ModemLines.h"
#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/log/ProgramLog.h"

namespace modbus {

QUORVIX_IMPLEMENT_SERIAL(CModbusWorker, driverkit1::CSpsWorker, 1)

using driverkit1::CSpsChannel;

namespace {

constexpr int kFrameBuffer = 1024;
constexpr int kModemFrameBuffer = 3096;
constexpr int kReplyBuffer = 255 + 2;
constexpr int32_t kLongBlock = 32767;

struct Functions {
    int read;   // 0: nothing to read
    int write;  // 0: nothing to write
    bool bits;
};

Functions FunctionsOf(int32_t area, const ModbusSettings& s) {
    switch (area) {
        case CSpsChannel::kRegisters:
            return {3, s.singleRegisters ? 6 : 16, false};
        case CSpsChannel::kInputs:
            return {1, 0, true};
        case CSpsChannel::kOutputs:
            // The write side's coils are read as the read side's: a value is good only once
            // the slave gave it.
            return {1, s.singleCoils ? 5 : 15, true};
        case CSpsChannel::kInputRegisters:
            return {4, 0, false};
        case CSpsChannel::kDiArea:
            return {2, 0, true};
        default:
            return {0, 0, false};
    }
}

}  // namespace

CModbusWorker::CModbusWorker()
    : m_pacer([](std::string_view reason) {
          platform::LogError("%.*s", static_cast<int>(reason.size()), reason.data());
      }) {
    SetBlockLimits(1024, 1024, kLongBlock);
    m_settings.pauseMs = 25;
    m_settings.timeoutS = 1;
}

CModbusWorker::~CModbusWorker() {
    CloseLines();
}

void CModbusWorker::CloseLines() {
    HangUp();
    m_tcp.reset();
}

void CModbusWorker::HangUp() {
    // The call's port goes first: closing the line ends the call under it.
    m_frame.reset();
    if (m_serial)
        m_serial->Close();
    m_serial.reset();
    if (m_line) {
        m_line->CloseLine();
        ReleaseModemLine(m_line, this);
    }
    m_line = nullptr;
    m_call = nullptr;
}

bool CModbusWorker::Dial(std::string& why) {
    CTapiConnection& tapi = TheTapiConnection();
    const LONG r =
        tapi.Startup(kModemAppName, nullptr, nullptr, nullptr, nullptr, kModemApiVersion);
    if (r != 0 && r != tapi::kLineErrNoMultipleInstance) {
        why = xbase::Format("telephony is not available (0x%08X)", static_cast<unsigned>(r));
        return false;
    }
    if (tapi.LineCount() == 0) {
        why = "there is no modem line";
        return false;
    }
    const std::string number = GetParameter();
    if (number.empty()) {
        why = "no telephone number is set";
        return false;
    }
    CTapiLine* line = tapi.FindLineNamed(m_settings.modemLine);
    if (!line)
        line = tapi.FindLineForMedia(tapi::kMediaModeDataModem);
    if (!line) {
        why = "there is no data-modem line";
        return false;
    }
    // The line objects are shared: opening one that another worker holds would answer at once
    // and its close would end the other's call.
    if (!ClaimModemLine(line, this)) {
        why = "the line \"" + line->DisplayName() + "\" is held by another device";
        return false;
    }
    m_line = line;
    const LONG opened = line->OpenLine(tapi::kCallPrivilegeNone, tapi::kMediaModeDataModem);
    if (opened != 0) {
        HangUp();
        why = xbase::Format("the line cannot be opened (0x%08X)", static_cast<unsigned>(opened));
        return false;
    }
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwMinRate = 300;
    params.dwMaxRate = 115200;
    params.dwMediaMode = tapi::kMediaModeDataModem;
    CTapiCall* call = nullptr;
    const LONG placed = line->PlaceCall(&call, number.c_str(), 0, &params);
    if (placed != 0 || !call) {
        HangUp();
        why = xbase::Format("the call was refused (0x%08X)", static_cast<unsigned>(placed));
        return false;
    }
    m_call = call;
    return true;
}

void CModbusWorker::EndCall(const char* text) {
    ShowStatus(text, true);
    HangUp();
    SetConnected(false);
}

bool CModbusWorker::WaitForCall() {
    if (!IsOnline())
        return true;
    if (!IsConnectRequested()) {
        SetPhase(kOpen);
        return false;
    }
    if (!m_call) {
        SetConnectRequested(false);
        return false;
    }
    if (m_frame)
        return true;
    switch (m_call->CurrentState()) {
        case tapi::kCallConnected: {
            std::string why = "the call handed out no port";
            const int fd = m_call->DataModemHandle();
            auto port = fd >= 0 ? platform::AdoptSerialDescriptor(fd, &why) : nullptr;
            if (!port) {
                // Without a port the call carries nothing: it counts as ended.
                platform::LogError("Modbus: modem line \"%s\": %s", m_settings.modemLine.c_str(),
                                   why.c_str());
                EndCall("Disconnected.");
                return false;
            }
            m_serial = std::make_unique<CSerialLine>();
            m_serial->Own(std::move(port));
            m_frame = std::make_unique<CModbusFrame>(
                kModemFrameBuffer,
                m_settings.protocol == 1 ? CModbusFrame::kAscii : CModbusFrame::kRtu, '\n');
            m_frame->BindSerial(m_serial.get());
            SetConnected(true);
            SetReplyFunctionCode(-1);
            ShowStatus("Connected.", false);
            return true;
        }
        case tapi::kCallIdle:
            EndCall("Idle.");
            return false;
        case tapi::kCallBusy:
            EndCall("Busy.");
            return false;
        case tapi::kCallDisconnected:
            EndCall("Disconnected.");
            return false;
        default:
            return false;  // still dialling
    }
}

bool CModbusWorker::Open(const std::string&, bool checkOnly) {
    // Only settings that say OFFLINE simulate: a worker made without its device's settings is
    // never served on simulated registers.
    const ModbusSettings* settings = SettingsAs<ModbusSettings>();
    if (!settings) {
        CloseLines();
        SetLastError(kRefusedSettings);
        SetConnected(false);
        SetOnline(true);
        SetConnectionState(kStateError);
        return false;
    }
    m_settings = *settings;
    const ModbusSettings& s = m_settings;
    // Limits beyond one standard request would make every merged block fail.
    const int32_t blocks = static_cast<int32_t>(std::min<unsigned>(s.blockSize, kLongBlock));
    SetBlockLimits(std::min(blocks, kMaxReadRegisters), std::min(blocks, kMaxWriteRegisters),
                   kLongBlock);
    SetWordOrder(s.swapped ? 1 : 0);
    SetCoilsSingly(s.singleCoils != 0);
    SetRegistersSingly(s.singleRegisters != 0);
    // A port or connection that opens says nothing of the slave: the device runs from its
    // first answer. A call's connection is the modem's answer.
    SetStateAwaitsAnswer(s.mode == kModeTcp || s.mode == kModeCom);
    // On a serial line an exchange that fails waits the reply time-out and then waits the line
    // out (at most three time-outs): a good value is at most its read rate plus both old.
    const uint32_t timeoutMs = static_cast<uint32_t>(s.timeoutS * 1000);
    if (s.mode == kModeCom || s.mode == kModeModem)
        SetValueBound(timeoutMs, timeoutMs + 3 * timeoutMs);
    else
        SetValueBound(0, 0);
    if (checkOnly) {
        // Known from the text: the special item shows simulation before the first cycle.
        SetOnline(s.mode != kModeOffline);
        return true;
    }

    SetDialUp(s.mode == kModeModem);
    CloseLines();
    switch (s.mode) {
        case kModeTcp: {
            if (!m_pacer.Due()) {
                SetConnectionState(kStateError);
                return false;
            }
            m_tcp = std::make_unique<CTcpClient>(s.ip, static_cast<int>(s.tcpPort));
            m_tcp->SetTimeout(static_cast<int>(s.timeoutS * 1000));
            const int code = m_tcp->Connect();
            if (code < 0) {
                m_tcp.reset();
                m_pacer.Failed(xbase::Format("Modbus TCP/IP %s port %u cannot be reached (%d)",
                                             s.ip.c_str(), s.tcpPort, code));
                SetConnectionState(kStateError);
                return false;
            }
            m_pacer.Succeeded();
            break;
        }
        case kModeCom: {
            if (!m_pacer.Due()) {
                SetConnectionState(kStateError);
                return false;
            }
            m_serial = std::make_unique<CSerialLine>();
            std::string why;
            if (m_serial->Open(s.port, static_cast<int>(s.baud), s.parity, 0, s.dataBits,
                               s.stopBits, &why) < 0) {
                m_serial.reset();
                m_pacer.Failed("Modbus: " + why);
                SetConnectionState(kStateError);
                return false;
            }
            m_pacer.Succeeded();
            break;
        }
        case kModeModem: {
            if (!IsConnectRequested() || !m_pacer.Due())
                return false;
            std::string why;
            if (!Dial(why)) {
                m_pacer.Failed("Modbus: modem line \"" + s.modemLine + "\" cannot dial: " + why);
                return false;
            }
            m_pacer.Succeeded();
            // A call being dialled is an open connection: a hang-up now ends it.
            SetConnected(true);
            SetReplyFunctionCode(-1);
            ShowStatus("Dialing and waiting for connection.", false);
            return true;
        }
        default:
            break;
    }
    m_frame = std::make_unique<CModbusFrame>(
        kFrameBuffer, s.protocol == 1 ? CModbusFrame::kAscii : CModbusFrame::kRtu, '\n');
    if (m_tcp)
        m_frame->BindTcp(m_tcp.get());
    else if (m_serial)
        m_frame->BindSerial(m_serial.get());
    SetConnected(true);
    SetReplyFunctionCode(-1);
    SetOnline(s.mode != kModeOffline);
    return true;
}

bool CModbusWorker::IsReady() const {
    if (IsDialUp())
        return const_cast<CModbusWorker*>(this)->WaitForCall();
    return !IsOnline() || IsConnected();
}

bool CModbusWorker::Disconnect() {
    HangUp();
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_callEnded = false;
    }
    SetConnected(false);
    return true;
}

int32_t CModbusWorker::WireAddress(int32_t start, int32_t count) const {
    const int32_t wire = m_settings.pduModel ? start : start - 1;
    if (wire < 0 || count < 0 || int64_t{wire} + count > 65536)
        return -1;
    return wire;
}

bool CModbusWorker::IsLineUp() const {
    if (m_tcp)
        return m_tcp->IsConnected();
    if (m_settings.mode == kModeCom)
        return m_serial && m_serial->IsOpen();
    return true;
}

bool CModbusWorker::EnsureLine() {
    if (IsLineUp())
        return true;
    if (!m_pacer.Due())
        return false;
    const ModbusSettings& s = m_settings;
    if (m_tcp) {
        const int code = m_tcp->Connect();
        if (code < 0) {
            m_pacer.Failed(xbase::Format("Modbus TCP/IP %s port %u cannot be reached (%d)",
                                         s.ip.c_str(), s.tcpPort, code));
            return false;
        }
        return true;
    }
    if (!m_serial)
        return false;
    std::string why;
    if (m_serial->Open(s.port, static_cast<int>(s.baud), s.parity, 0, s.dataBits, s.stopBits,
                       &why) < 0) {
        m_pacer.Failed("Modbus: " + why);
        return false;
    }
    return true;
}

void CModbusWorker::NoteLineLost(int frameResult) {
    const ModbusSettings& s = m_settings;
    // The next attempt is due 5 s later; only the first failure of a streak is logged.
    if (m_tcp && !m_tcp->IsConnected()) {
        m_pacer.Failed(xbase::Format(
            "Modbus TCP/IP %s port %u: connection lost (%s); connecting again every 5 s",
            s.ip.c_str(), s.tcpPort,
            frameResult == CModbusFrame::kMismatch ? "replies that do not answer their requests"
                                                   : "closed, or no reply in time"));
        ConnectionLost();
    } else if (s.mode == kModeCom && m_serial && m_serial->Failed()) {
        const std::string why = m_serial->FailureText();
        m_serial->Close();
        m_pacer.Failed(
            xbase::Format("Modbus: serial port %s failed (%s); opening it again every 5 s",
                          s.port.c_str(), why.c_str()));
        ConnectionLost();
    }
}

bool CModbusWorker::Exchange(int32_t unit, int function, int address, int count,
                             const uint8_t* data, int dataLength, std::vector<uint8_t>& reply) {
    m_unanswered = false;
    int slave = -1, replied = -1;
    // The frame engine's result of the reply, or kUnsent.
    constexpr int kUnsent = -100;
    auto once = [&]() {
        slave = replied = -1;
        if (m_frame->Request(unit, function, address, count, data, dataLength) < 0)
            return kUnsent;
        reply.assign(kReplyBuffer, 0);
        return m_frame->Response(slave, replied, reply.data(), kReplyBuffer,
                                 static_cast<int>(m_settings.timeoutS * 1000));
    };
    // A slave's close of a connection that sat idle can cross the request: a read is tried
    // once more on a fresh connection before it counts, a write only when none of it left.
    const bool write = function == 5 || function == 6 || function == 15 || function == 16;
    const platform::IdleWatch::Start begun =
        m_tcp ? m_tcp->BeginRequest() : platform::IdleWatch::Start{};
    int n = once();
    if (m_tcp && n < 0 && replied < 0 && m_tcp->CrossedIdleClose(begun)) {
        if (m_tcp->TryOnceMore(begun, write ? platform::IdleWatch::Effect::kWrite
                                            : platform::IdleWatch::Effect::kRead)) {
            if (m_tcp->Connect() == 0)
                n = once();
        } else {
            // The slave may have carried the write out before it closed: its fate is unknown
            // and it fails on its items. The close is the slave's habit, not a lost line: the
            // next request connects anew and the other items keep their values.
            SetReplyFunctionCode(-1);
            SetExceptionCode(0);
            SetDriverErrorCode(kNoReply);
            m_unanswered = true;
            return false;
        }
    }
    if (n == kUnsent) {
        // Over TCP part of it may have left before the connection failed; a serial line that
        // fails a write carries nothing.
        m_unanswered = m_tcp && m_tcp->SentAny();
        SetDriverErrorCode(kNotSent);
        m_deviceFailed = true;
        NoteLineLost(CModbusFrame::kFailed);
        return false;
    }
    if (n >= 0 && replied == function) {
        reply.resize(static_cast<size_t>(n));
        m_pacer.Succeeded();
        m_outOfStep = false;
        m_silentSlaves.erase(unit);
        return true;
    }
    if (m_serial && n == CModbusFrame::kFailed && replied < 0 && !m_serial->Failed() &&
        m_silentSlaves.insert(unit).second) {
        platform::LogError("Modbus: slave %d on %s gives no reply in %lu s", static_cast<int>(unit),
                           LineText().c_str(), m_settings.timeoutS);
    }
    // Only the slave's exception is its own answer: silence, a close or a reply that does not
    // answer the request (another function's exception, another slave's) leave what a request
    // that went out did unknown, and so does an exception that says the slave is still at work
    // on it.
    const bool refused = n == CModbusFrame::kFailed && replied == (function | 0x80);
    SetReplyFunctionCode(refused || replied < 0 || (replied & 0x80) == 0 ? replied : -1);
    SetExceptionCode(refused ? reply[0] : 0);
    SetDriverErrorCode(n == CModbusFrame::kFailed     ? kNoReply
                       : n == CModbusFrame::kChecksum ? kBadChecksum
                                                      : kOtherFunction);
    m_unanswered = refused ? driverkit::ModbusExceptionEnd(reply[0], write).sentAny
                           : !m_tcp || m_tcp->SentAny();
    if (refused) {
        // An exception reply: the device answers, it refused this request only.
        m_pacer.Succeeded();
        m_silentSlaves.erase(unit);
        m_outOfStep = false;
        m_deviceAnswered = true;
    } else if ((n == CModbusFrame::kMismatch || n == CModbusFrame::kChecksum) && !m_outOfStep) {
        // One reply that does not answer its request (another function, a wrong count, a
        // checksum that fails) costs that exchange only: the device's state, its other items
        // and its writes go on; a TCP stream that lost its framing is made anew at the next
        // request. A second one before any good reply is a slave out of step.
        m_outOfStep = true;
    } else {
        m_deviceFailed = true;
        NoteLineLost(n);
    }
    return false;
}

bool CModbusWorker::ReadBlock(int32_t unit, int32_t area, int32_t, int32_t start, int32_t count,
                              std::vector<uint16_t>& image) {
    SetDriverErrorCode(0);
    if (!m_frame) {
        SetDriverErrorCode(kNoConnection);
        return false;
    }
    if (count <= 0) {
        SetDriverErrorCode(kEmptyBlock);
        return false;
    }
    SetReplyFunctionCode(-1);
    if (!EnsureLine()) {
        SetDriverErrorCode(kNoConnection);
        m_deviceFailed = true;
        return false;
    }
    const Functions f = FunctionsOf(area, m_settings);
    if (f.read == 0)
        return true;
    const int32_t wire = WireAddress(start, count);
    if (wire < 0 || start < 0 || static_cast<size_t>(start) + count > image.size()) {
        SetDriverErrorCode(kNotSent);
        return false;
    }
    // Read into a copy: a failed block leaves the image as it was.
    std::vector<uint16_t> words(static_cast<size_t>(count), 0);
    const int32_t most = f.bits ? kMaxReadBits : kMaxReadRegisters;
    std::vector<uint8_t> reply;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(most, count - done);
        if (!Exchange(unit, f.read, wire + done, n, nullptr, 0, reply))
            return false;
        if (f.bits) {
            for (int32_t i = 0; i < n && static_cast<size_t>(i / 8) < reply.size(); ++i)
                words[static_cast<size_t>(done + i)] =
                    (reply[static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
        } else {
            for (int32_t i = 0; i < n && static_cast<size_t>(2 * i + 1) < reply.size(); ++i)
                words[static_cast<size_t>(done + i)] =
                    static_cast<uint16_t>((reply[static_cast<size_t>(2 * i)] << 8) |
                                          reply[static_cast<size_t>(2 * i + 1)]);
        }
        done += n;
    }
    std::copy(words.begin(), words.end(), image.begin() + start);
    return true;
}

bool CModbusWorker::WriteBlock(int32_t unit, int32_t area, int32_t, int32_t start, int32_t count,
                               const std::vector<uint16_t>& image) {
    SetDriverErrorCode(0);
    // What an exchange before this one left says nothing of this write, refused before it went.
    m_unanswered = false;
    if (!m_frame) {
        SetDriverErrorCode(kNoConnection);
        return false;
    }
    if (count <= 0) {
        SetDriverErrorCode(kEmptyBlock);
        return false;
    }
    SetReplyFunctionCode(-1);
    if (!EnsureLine()) {
        SetDriverErrorCode(kNoConnection);
        m_deviceFailed = true;
        return false;
    }
    const Functions f = FunctionsOf(area, m_settings);
    if (f.write == 0)
        return true;
    const bool single = f.write == 5 || f.write == 6;
    if (single)
        count = 1;
    const int32_t wire = WireAddress(start, count);
    if (wire < 0 || start < 0 || static_cast<size_t>(start) + count > image.size()) {
        SetDriverErrorCode(kNotSent);
        return false;
    }
    const auto word = [&](int32_t i) { return image[static_cast<size_t>(start + i)]; };
    std::vector<uint8_t> reply;
    if (f.write == 5)
        return Exchange(unit, 5, wire, word(0) != 0 ? 0xFF00 : 0x0000, nullptr, 0, reply);
    if (f.write == 6)
        return Exchange(unit, 6, wire, word(0), nullptr, 0, reply);
    const int32_t most = f.bits ? kMaxWriteBits : kMaxWriteRegisters;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(most, count - done);
        std::vector<uint8_t> data;
        if (f.bits) {
            data.assign(static_cast<size_t>((n + 7) / 8), 0);
            for (int32_t i = 0; i < n; ++i)
                if (word(done + i) != 0)
                    data[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
        } else {
            for (int32_t i = 0; i < n; ++i) {
                data.push_back(static_cast<uint8_t>(word(done + i) >> 8));
                data.push_back(static_cast<uint8_t>(word(done + i) & 0xFF));
            }
        }
        if (!Exchange(unit, f.write, wire + done, n, data.data(), static_cast<int>(data.size()),
                      reply)) {
            // The requests before this one were carried out: the slave holds part of it.
            if (done > 0)
                NoteLandedInPart();
            return false;
        }
        done += n;
    }
    return true;
}

std::string CModbusWorker::WhyWriteFate() const {
    const int32_t reply = GetReplyFunctionCode();
    const int32_t exception = reply >= 0 && (reply & 0x80) != 0 ? GetExceptionCode() : 0;
    const std::string failure =
        exception == 5                           ? "exception 5: the slave is still at work on it"
        : exception != 0                         ? xbase::Format("exception %d", exception)
        : !m_unanswered                          ? "it could not be sent"
        : GetDriverErrorCode() == kBadChecksum   ? "a reply with a wrong checksum"
        : GetDriverErrorCode() == kOtherFunction ? "a reply that does not answer it"
                                                 : "no reply";
    if (LandedInPart())
        return "landed in part: a request of it was carried out and a later one failed (" +
               failure + "); part of it may be in the slave";
    return "went out and got no answer (" + failure +
           "); whether the slave carried it out is unknown";
}

void CModbusWorker::TellWriteFate(const WriteFate& write) {
    const bool coils = write.area == CSpsChannel::kOutputs;
    const bool one = write.words == 1;
    platform::LogError(
        "Modbus: the write of %d %s at %s to slave %d on %s %s", static_cast<int>(write.words),
        coils ? (one ? "coil" : "coils") : (one ? "register" : "registers"), write.address.c_str(),
        static_cast<int>(write.unit), LineText().c_str(), write.why.c_str());
}

std::string CModbusWorker::LineText() const {
    if (m_tcp)
        return xbase::Format("%s port %u", m_settings.ip.c_str(), m_settings.tcpPort);
    return m_settings.mode == kModeModem ? "the modem line" : m_settings.port;
}

void CModbusWorker::SetStatusText(const std::string& text, bool lock) {
    if (lock)
        Lock(kInfinite, "CModbusWorker::SetStatusText");
    {
        // The cycle says "Disconnected." while the line idles: how the last call ended (busy,
        // say) stays shown until the next dial or hang-up.
        std::lock_guard<std::mutex> guard(m_statusMutex);
        if (!m_callEnded)
            m_statusText = text;
    }
    if (lock)
        Unlock();
}

void CModbusWorker::ShowStatus(const std::string& text, bool callEnded) {
    Lock(kInfinite, "CModbusWorker::ShowStatus");
    {
        std::lock_guard<std::mutex> guard(m_statusMutex);
        m_statusText = text;
        m_callEnded = callEnded;
    }
    Unlock();
}

bool CModbusWorker::GetStatusText(std::string& text) {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    text = m_statusText;
    return true;
}

bool CModbusWorker::GetParameterText(std::string& text) {
    text = GetParameter();
    return true;
}

bool CModbusWorker::ReadPlcStatus(uint16_t&) {
    return true;
}

namespace {

// Item status codes (their texts are the suite's, shown by Quorvix).
constexpr int32_t kStatusNotConnected = -16;  // "Connection is not established up to now."
constexpr int32_t kStatusNotSent = -17;       // "Failed to transmit data to device. ..."
constexpr int32_t kStatusReadTimeout = -45;   // "Timeout reading the PLC. ..."

}  // namespace

int32_t CModbusWorker::FailureOfLastTransfer(bool write) const {
    const int32_t reply = GetReplyFunctionCode();
    // The slave's exception: what it refused, as every Modbus server tells it.
    if (reply >= 0 && (reply & 0x80) != 0)
        return driverkit::ModbusExceptionEnd(GetExceptionCode(), write).reason;
    switch (GetDriverErrorCode()) {
        case kNoConnection:
            return kStatusNotConnected;
        case kNotSent:
            return kStatusNotSent;
        case kBadChecksum:
            return driverkit::ModbusForeignReplyEnd(true).reason;
        case kOtherFunction:
            return driverkit::ModbusForeignReplyEnd(false).reason;
        default:  // no reply: silence, or a connection lost during the exchange
            return 0;
    }
}

bool CModbusWorker::IsLineDown() const {
    // Nothing could go: no line, or one that failed as the request was to leave.
    const int32_t error = GetDriverErrorCode();
    return error == kNoConnection || (error == kNotSent && !IsLineUp());
}

int32_t CModbusWorker::LostStatus() const {
    return xtarvo::kGeneralReadError;
}

int32_t CModbusWorker::StaleStatus() const {
    return kStatusReadTimeout;
}

void CModbusWorker::OnCommError() {
    // Under the worker lock after a failed block: a device that gave no valid reply does not
    // run, so its items' writes are refused at once until a reply comes again.
    if (m_deviceFailed.exchange(false))
        SetConnectionState(kStateError);
    else if (m_deviceAnswered.exchange(false))
        SetConnectionState(kStateRunning);
}

void CModbusWorker::SleepBetweenJobs() {
    // A connected call that ends (the far end hung up, the carrier went) ends the connection.
    if (m_frame && m_call) {
        const DWORD state = m_call->CurrentState();
        if (state == tapi::kCallDisconnected || state == tapi::kCallIdle) {
            EndCall("Disconnected.");
            SetPhase(kWaitReady);
        }
    }
    Pause(static_cast<uint32_t>(m_settings.pauseMs));
}

}  // namespace modbus
