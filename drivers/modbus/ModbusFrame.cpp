#include "drivers/modbus/ModbusFrame.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "drivers/modbus/SerialLine.h"
#include "drivers/modbus/TcpClient.h"

namespace modbus {

namespace {

// CRC-16 of the Modbus serial line: reflected polynomial 0xA001, initial value 0xFFFF, no final
// inversion; one byte at a time through a table made at compile time.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

const char kHex[] = "0123456789ABCDEF";

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The data part of a reply behind its function code.
struct Shape {
    int countBytes;  // 1 or 2: a count of that many bytes (high byte first), then that many bytes
    int fixed;       // without a count: this many bytes; -1 for a function we do not know
};

Shape ShapeOf(int function) {
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 12:
        case 17:
        case 20:
        case 21:
        case 23:
            return {1, 0};
        case 5:
        case 6:
        case 11:
        case 15:
        case 16:
            return {0, 4};
        case 7:
            return {0, 1};
        case 22:
            return {0, 6};
        case 24:
            return {2, 0};
        default:
            return {0, -1};
    }
}

}  // namespace

// One framing: how a request is wrapped and sent, and how the bytes of a reply (unit, function,
// data) are read and their trailer checked. Each step answers 0 or a result code.
struct CModbusFrame::Framing {
    // The frame of unit, function and data in buffer_: its size, -1 when it does not fit.
    int (*wrap)(CModbusFrame&, const std::vector<std::uint8_t>& adu);
    int (*send)(CModbusFrame&, int size);
    // What comes before the reply's bytes: the TCP header and body, the ASCII line.
    int (*begin)(CModbusFrame&, int timeoutMs);
    // Appends the next n bytes of the reply to adu_.
    int (*more)(CModbusFrame&, int n, int timeoutMs);
    // Checks what follows the data: checksum, or that nothing follows.
    int (*finish)(CModbusFrame&, int timeoutMs);
    bool checksSlave;

    // --- RTU on a serial line ---
    static int RtuWrap(CModbusFrame& f, const std::vector<std::uint8_t>& adu) {
        if (adu.size() + 2 > f.buffer_.size())
            return -1;
        std::memcpy(f.buffer_.data(), adu.data(), adu.size());
        std::uint16_t crc = Crc16(adu.data(), adu.size());
        f.buffer_[adu.size()] = static_cast<std::uint8_t>(crc & 0xFF);
        f.buffer_[adu.size() + 1] = static_cast<std::uint8_t>(crc >> 8);
        return static_cast<int>(adu.size() + 2);
    }
    static int SerialSend(CModbusFrame& f, int size) {
        // Bytes nobody asked for (a reply repeated, one that came late) came while no request
        // waited: the line lost step and is waited out, and this request's reply must show
        // it is its own.
        if (platform::SerialPort* port = f.serial_->Port())
            f.step_.Prepare(*port);
        f.step_.Asked(true);
        return f.serial_->WriteBlock(f.buffer_.data(), size) == size ? 0 : kFailed;
    }
    static int NoBegin(CModbusFrame&, int) { return 0; }
    static int RtuMore(CModbusFrame& f, int n, int timeoutMs) {
        if (f.adu_.size() + static_cast<std::size_t>(n) > f.buffer_.size())
            return kMismatch;
        std::size_t want = f.adu_.size() + static_cast<std::size_t>(n);
        while (f.adu_.size() < want) {
            std::uint8_t chunk[256];
            std::size_t ask = want - f.adu_.size();
            if (ask > sizeof chunk)
                ask = sizeof chunk;
            f.serial_->SetTimeouts(timeoutMs);
            int got = f.serial_->ReadBlock(chunk, static_cast<int>(ask));
            if (got <= 0)
                return kFailed;  // silence: the reply stopped or never came
            f.adu_.insert(f.adu_.end(), chunk, chunk + got);
        }
        return 0;
    }
    static int RtuFinish(CModbusFrame& f, int timeoutMs) {
        std::size_t body = f.adu_.size();
        if (int r = RtuMore(f, 2, timeoutMs))
            return r;
        std::uint16_t crc = Crc16(f.adu_.data(), body);
        return f.adu_[body] == (crc & 0xFF) && f.adu_[body + 1] == (crc >> 8) ? 0 : kChecksum;
    }

    // --- ASCII on a serial line ---
    static int AsciiWrap(CModbusFrame& f, const std::vector<std::uint8_t>& adu) {
        std::size_t size = 1 + 2 * (adu.size() + 1) + (f.endChar_ == '\n' ? 2 : 1);
        if (size > f.buffer_.size())
            return -1;
        std::uint8_t* p = f.buffer_.data();
        *p++ = ':';
        auto put = [&p](std::uint8_t b) {
            *p++ = static_cast<std::uint8_t>(kHex[b >> 4]);
            *p++ = static_cast<std::uint8_t>(kHex[b & 15]);
        };
        for (std::uint8_t b : adu)
            put(b);
        put(Lrc(adu.data(), adu.size()));
        *p++ = '\r';
        if (f.endChar_ == '\n')
            *p++ = '\n';
        return static_cast<int>(size);
    }
    // Reads the line up to its end character and decodes the hex pairs behind ':' into line_.
    static int AsciiBegin(CModbusFrame& f, int timeoutMs) {
        const std::uint8_t end = f.endChar_ == '\n' ? '\n' : '\r';
        std::size_t length = 0;
        while (length < f.buffer_.size()) {
            f.serial_->SetTimeouts(timeoutMs);
            int c = f.serial_->ReadChar();
            if (c < 0)
                return kFailed;
            f.buffer_[length++] = static_cast<std::uint8_t>(c);
            if (c == end)
                break;
        }
        const std::uint8_t* line = f.buffer_.data();
        if (length == 0 || line[0] != ':')
            return length > 0 ? kMismatch : kFailed;  // bytes out of step before the frame
        std::size_t i = 1;
        f.line_.clear();
        for (; i + 1 < length; i += 2) {
            if (line[i] == '\r' || line[i] == '\n')
                break;
            int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return kFailed;
            f.line_.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
        f.linePos_ = 0;
        return 0;
    }
    // TCP and ASCII: the reply's bytes are in line_ already.
    static int LineMore(CModbusFrame& f, int n, int) {
        if (f.linePos_ + static_cast<std::size_t>(n) > f.line_.size())
            return f.tcp_ ? kMismatch : kFailed;
        f.adu_.insert(f.adu_.end(), f.line_.begin() + static_cast<long>(f.linePos_),
                      f.line_.begin() + static_cast<long>(f.linePos_) + n);
        f.linePos_ += static_cast<std::size_t>(n);
        return 0;
    }
    static int AsciiFinish(CModbusFrame& f, int timeoutMs) {
        std::size_t body = f.adu_.size();
        if (int r = LineMore(f, 1, timeoutMs))
            return r;
        if (Lrc(f.adu_.data(), body) != f.adu_[body])
            return kChecksum;
        return f.linePos_ == f.line_.size() ? 0 : kMismatch;
    }

    // --- Modbus/TCP ---
    static int TcpWrap(CModbusFrame& f, const std::vector<std::uint8_t>& adu) {
        if (adu.size() + 6 > f.buffer_.size())
            return -1;
        std::uint8_t* p = f.buffer_.data();
        const std::uint16_t transaction = f.numbers_.Next();
        p[0] = static_cast<std::uint8_t>(transaction >> 8);
        p[1] = static_cast<std::uint8_t>(transaction & 0xFF);
        p[2] = p[3] = 0;  // protocol
        p[4] = static_cast<std::uint8_t>(adu.size() >> 8);
        p[5] = static_cast<std::uint8_t>(adu.size() & 0xFF);
        std::memcpy(p + 6, adu.data(), adu.size());
        return static_cast<int>(adu.size() + 6);
    }
    static int TcpSend(CModbusFrame& f, int size) {
        // A slave that closed the connection while it sat idle would lose this request: the
        // close is seen now and the connection made anew. Replies waiting unread (one repeated
        // late) carry older transactions and are dropped when the reply is read.
        if (f.tcp_->IsConnected() && f.tcp_->ClosedByPeer()) {
            const bool idleClose = f.tcp_->HasAnswered();
            f.tcp_->Disconnect();
            // Closed before any answer: the slave turns the master away.
            if (!idleClose)
                return kFailed;
        }
        if (!f.tcp_->IsConnected())
            f.tcp_->Connect();
        if (!f.tcp_->IsConnected())
            return kFailed;
        return f.tcp_->Write(f.buffer_.data(), size) == size ? 0 : kFailed;
    }
    // The header, then as many bytes as its length field says; a whole reply to another
    // transaction is dropped and the next one read, all within the time-out.
    static int TcpBegin(CModbusFrame& f, int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            const int wait = left > 0 ? static_cast<int>(left) : 0;
            std::uint8_t header[6];
            if (f.tcp_->Read(header, 6, wait) != 6)
                return kFailed;
            const int transaction = header[0] << 8 | header[1];
            const int protocol = header[2] << 8 | header[3];
            const int length = header[4] << 8 | header[5];
            if (protocol != 0 || length < 2 || static_cast<std::size_t>(length) > f.buffer_.size())
                return kMismatch;
            f.line_.resize(static_cast<std::size_t>(length));
            f.linePos_ = 0;
            if (f.tcp_->Read(f.line_.data(), length, wait > 0 ? wait : 1) != length)
                return kFailed;
            f.repliedAt_ = Clock::now();
            if (f.numbers_.Answers(static_cast<std::uint16_t>(transaction)))
                return 0;
            if (left <= 0)
                return kFailed;
        }
    }
    static int TcpFinish(CModbusFrame& f, int) {
        return f.linePos_ == f.line_.size() ? 0 : kMismatch;
    }
};

namespace {

const CModbusFrame::Framing kRtuFraming{
    CModbusFrame::Framing::RtuWrap,   CModbusFrame::Framing::SerialSend,
    CModbusFrame::Framing::NoBegin,   CModbusFrame::Framing::RtuMore,
    CModbusFrame::Framing::RtuFinish, true};
const CModbusFrame::Framing kAsciiFraming{
    CModbusFrame::Framing::AsciiWrap,   CModbusFrame::Framing::SerialSend,
    CModbusFrame::Framing::AsciiBegin,  CModbusFrame::Framing::LineMore,
    CModbusFrame::Framing::AsciiFinish, true};
// The unit of a TCP reply is not checked: gateways answer with their own.
const CModbusFrame::Framing kTcpFraming{
    CModbusFrame::Framing::TcpWrap,   CModbusFrame::Framing::TcpSend,
    CModbusFrame::Framing::TcpBegin,  CModbusFrame::Framing::LineMore,
    CModbusFrame::Framing::TcpFinish, false};

}  // namespace

CModbusFrame::CModbusFrame(int bufferLength, int mode, std::uint8_t endChar)
    : buffer_(static_cast<std::size_t>(bufferLength < 256 ? 256 : bufferLength)),
      mode_(mode),
      endChar_(endChar) {}

void CModbusFrame::BindTcp(CTcpClient* client) {
    tcp_ = client;
    serial_ = nullptr;
}

void CModbusFrame::BindSerial(CSerialLine* line) {
    serial_ = line;
    tcp_ = nullptr;
}

const CModbusFrame::Framing* CModbusFrame::CurrentFraming() const {
    if (serial_)
        return mode_ == kRtu ? &kRtuFraming : mode_ == kAscii ? &kAsciiFraming : nullptr;
    if (tcp_)
        return mode_ == kRtu ? &kTcpFraming : nullptr;
    return nullptr;
}

std::uint16_t CModbusFrame::Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

std::uint8_t CModbusFrame::Lrc(const std::uint8_t* data, std::size_t size) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum = static_cast<std::uint8_t>(sum + data[i]);
    return static_cast<std::uint8_t>(-sum);
}

int CModbusFrame::Write(int slave, int function, const std::uint8_t* data, int length) {
    expect_ = {};
    const Framing* framing = CurrentFraming();
    if (slave < 0 || slave > 255 || function < 0 || function > 255 || !framing || length < 0 ||
        (length > 0 && !data))
        return kFailed;
    std::vector<std::uint8_t> adu{static_cast<std::uint8_t>(slave),
                                  static_cast<std::uint8_t>(function)};
    adu.insert(adu.end(), data, data + length);
    int size = framing->wrap(*this, adu);
    if (size < 0 || framing->send(*this, size) != 0)
        return kFailed;
    expect_.slave = slave;
    expect_.function = function;
    return 0;
}

int CModbusFrame::Request(int slave, int function, int start, int count, const std::uint8_t* data,
                          int dataLength) {
    // The byte count travels as one byte.
    if (dataLength < 0 || dataLength > 255)
        return kFailed;
    std::vector<std::uint8_t> pdu{
        static_cast<std::uint8_t>((start >> 8) & 0xFF), static_cast<std::uint8_t>(start & 0xFF),
        static_cast<std::uint8_t>((count >> 8) & 0xFF), static_cast<std::uint8_t>(count & 0xFF)};
    if (data) {
        pdu.push_back(static_cast<std::uint8_t>(dataLength));
        pdu.insert(pdu.end(), data, data + dataLength);
    }
    int result = Write(slave, function, pdu.data(), static_cast<int>(pdu.size()));
    if (result != 0)
        return result;
    sentAt_ = std::chrono::steady_clock::now();
    int quantity = count & 0xFFFF;
    switch (function) {
        case 1:
        case 2:
            expect_.count = (quantity + 7) / 8;
            break;
        case 3:
        case 4:
            expect_.count = 2 * quantity;
            break;
        case 5:
        case 6:
        case 15:
        case 16:
            expect_.echo.assign(pdu.begin(), pdu.begin() + 4);
            break;
        default:
            break;
    }
    return 0;
}

void CModbusFrame::BringInStep(int code) {
    // A TCP reply that did not come at all leaves the stream in step (a late one carries its own
    // transaction and is dropped when read): a unit that is silent costs its own request only.
    // One that broke the framing leaves no way to find the next reply but a new connection.
    // Only while the link shows life, though: with no reply at all since a reply time-out before
    // the request went out, the peer or the cable is gone, and the requests after it would go
    // into it unanswered (and land, each of unknown fate, once it is back) where they can wait.
    if (tcp_) {
        const bool alive = repliedAt_.time_since_epoch().count() != 0 &&
                           sentAt_ - repliedAt_ <= std::chrono::milliseconds(timeoutMs_);
        if (code != kFailed || !alive)
            tcp_->Disconnect();
    } else if (serial_) {
        step_.Lose();
        if (platform::SerialPort* port = serial_->Port())
            step_.Drain(*port);
    }
}

int CModbusFrame::Response(int& slave, int& function, std::uint8_t* buffer, int bufferSize,
                           int timeoutMs) {
    slave = function = -1;
    const Framing* framing = CurrentFraming();
    if (!framing || expect_.function < 0)
        return kFailed;
    adu_.clear();
    line_.clear();
    linePos_ = 0;
    timeoutMs_ = timeoutMs > 0 ? timeoutMs : 1;
    // What comes late comes within the reply time-out: the line is waited out that long.
    step_.SetQuiet(static_cast<std::uint32_t>(timeoutMs_));
    // A TCP reply read whole leaves the stream in step, whatever it says.
    bool whole = false;
    auto fail = [this, &whole](int code) {
        if (!whole)
            BringInStep(code);
        else if (serial_)
            step_.Lose();
        return code;
    };
    // A serial reply counts only with quiet behind it (the line's settle time).
    auto settled = [this, &fail]() {
        if (!serial_)
            return 0;
        platform::SerialPort* port = serial_->Port();
        if (port && !step_.Settle(*port))
            return fail(kMismatch);
        step_.Own();
        return 0;
    };
    if (int r = framing->begin(*this, timeoutMs))
        return fail(r);
    whole = tcp_ != nullptr;
    if (int r = framing->more(*this, 2, timeoutMs))
        return fail(r);
    slave = adu_[0];
    function = adu_[1];
    if (framing->checksSlave && slave != expect_.slave)
        return fail(kMismatch);

    if (function == (expect_.function | 0x80)) {
        if (int r = framing->more(*this, 1, timeoutMs))
            return fail(r);
        if (int r = framing->finish(*this, timeoutMs))
            return fail(r);
        if (int r = settled())
            return r;
        if (buffer && bufferSize > 0)
            buffer[0] = adu_[2];
        return kFailed;
    }
    if (function != expect_.function)
        return fail(kMismatch);
    Shape shape = ShapeOf(function);
    if (shape.fixed < 0)
        return fail(kFailed);
    int n = shape.fixed;
    if (shape.countBytes > 0) {
        if (int r = framing->more(*this, shape.countBytes, timeoutMs))
            return fail(r);
        n = shape.countBytes == 1 ? adu_[2] : (adu_[2] << 8 | adu_[3]);
    }
    // The count is checked before a data byte is read, so a peer's count never sizes a copy.
    if ((expect_.count >= 0 && n != expect_.count) || n > bufferSize || (n > 0 && !buffer))
        return fail(kMismatch);
    std::size_t dataAt = adu_.size();
    if (int r = framing->more(*this, n, timeoutMs))
        return fail(r);
    if (int r = framing->finish(*this, timeoutMs))
        return fail(r);
    if (!expect_.echo.empty() &&
        std::memcmp(adu_.data() + dataAt, expect_.echo.data(), expect_.echo.size()) != 0)
        return fail(kMismatch);
    if (int r = settled())
        return r;
    if (n > 0)
        std::memcpy(buffer, adu_.data() + dataAt, static_cast<std::size_t>(n));
    return n;
}

}  // namespace modbus
