#include "drivers/modbus/ModbusWorker.h"

#include <algorithm>

#include "base/Format.h"
#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusFrame.h"
#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TcpClient.h"
#include "platform/log/ProgramLog.h"

namespace modbus {

QUORVIX_IMPLEMENT_SERIAL(CModbusWorker, driverkit1::CSpsWorker, 1)

using driverkit1::CSpsChannel;

namespace {

constexpr int kFrameBuffer = 1024;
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
            return {0, s.singleCoils ? 5 : 15, true};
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
    m_frame.reset();
    if (m_serial)
        m_serial->Close();
    m_serial.reset();
    m_tcp.reset();
}

bool CModbusWorker::Open(const std::string& connection, bool checkOnly) {
    ParseModbusConnection(connection, m_settings);
    const ModbusSettings& s = m_settings;
    // Limits beyond one standard request would make every merged block fail.
    const int32_t blocks = static_cast<int32_t>(std::min<unsigned>(s.blockSize, kLongBlock));
    SetBlockLimits(std::min(blocks, kMaxReadRegisters), std::min(blocks, kMaxWriteRegisters),
                   kLongBlock);
    SetWordOrder(s.swapped ? 1 : 0);
    SetCoilsSingly(s.singleCoils != 0);
    SetRegistersSingly(s.singleRegisters != 0);
    if (checkOnly) {
        // Known from the text: the special item shows simulation before the first cycle.
        SetOnline(s.mode != kModeOffline);
        return true;
    }

    SetDialUp(s.mode == kModeModem);
    CloseLines();
    switch (s.mode) {
        case kModeTcp: {
            if (!m_pacer.Due())
                return false;
            m_tcp = std::make_unique<CTcpClient>(s.ip, static_cast<int>(s.tcpPort));
            m_tcp->SetTimeout(static_cast<int>(s.timeoutS * 1000));
            const int code = m_tcp->Connect();
            if (code < 0) {
                m_tcp.reset();
                m_pacer.Failed(xbase::Format("Modbus TCP/IP %s port %u cannot be reached (%d)",
                                             s.ip.c_str(), s.tcpPort, code));
                return false;
            }
            m_pacer.Succeeded();
            break;
        }
        case kModeCom: {
            if (!m_pacer.Due())
                return false;
            m_serial = std::make_unique<CSerialLine>();
            std::string why;
            if (m_serial->Open(s.port, static_cast<int>(s.baud), s.parity, 0, s.dataBits,
                               s.stopBits, &why) < 0) {
                m_serial.reset();
                m_pacer.Failed("Modbus: " + why);
                return false;
            }
            m_pacer.Succeeded();
            break;
        }
        case kModeModem:
            if (!IsConnectRequested())
                return false;
            if (m_pacer.Due())
                m_pacer.Failed("Modbus: dialling modem line \"" + s.modemLine +
                               "\" is not available");
            return false;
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
    return !IsOnline() || IsConnected();
}

bool CModbusWorker::Disconnect() {
    m_frame.reset();
    if (m_serial)
        m_serial->Close();
    m_serial.reset();
    SetConnected(false);
    return true;
}

int32_t CModbusWorker::WireAddress(int32_t start, int32_t count) const {
    const int32_t wire = m_settings.pduModel ? start : start - 1;
    if (wire < 0 || count < 0 || int64_t{wire} + count > 65536)
        return -1;
    return wire;
}

bool CModbusWorker::Exchange(int32_t unit, int function, int address, int count,
                             const uint8_t* data, int dataLength, std::vector<uint8_t>& reply) {
    if (m_frame->Request(unit, function, address, count, data, dataLength) < 0) {
        SetDriverErrorCode(kNotSent);
        return false;
    }
    reply.assign(kReplyBuffer, 0);
    int slave = -1, replied = -1;
    const int n = m_frame->Response(slave, replied, reply.data(), kReplyBuffer,
                                    static_cast<int>(m_settings.timeoutS * 1000));
    if (n >= 0 && replied == function) {
        reply.resize(static_cast<size_t>(n));
        return true;
    }
    SetReplyFunctionCode(replied);
    SetExceptionCode(replied >= 0 && (replied & 0x80) != 0 ? reply[0] : 0);
    SetDriverErrorCode(n == CModbusFrame::kFailed     ? kNoReply
                       : n == CModbusFrame::kChecksum ? kBadChecksum
                                                      : kOtherFunction);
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
    if (!m_frame) {
        SetDriverErrorCode(kNoConnection);
        return false;
    }
    if (count <= 0) {
        SetDriverErrorCode(kEmptyBlock);
        return false;
    }
    const Functions f = FunctionsOf(area, m_settings);
    if (f.write == 0)
        return true;
    SetReplyFunctionCode(-1);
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
                      reply))
            return false;
        done += n;
    }
    return true;
}

void CModbusWorker::SetStatusText(const std::string& text, bool) {
    // A lock of its own: the PLC layer asks for the text under the worker lock and sets it with
    // or without that lock held.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_statusText = text;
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

void CModbusWorker::OnCommError() {}

void CModbusWorker::SleepBetweenJobs() {
    Pause(static_cast<uint32_t>(m_settings.pauseMs));
}

}  // namespace modbus
