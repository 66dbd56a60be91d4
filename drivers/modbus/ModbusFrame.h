#pragma once
// The master side of one Modbus exchange: a request wrapped into a frame and sent, the slave's
// reply read and checked. Three framings of one engine, chosen by the mode and the transport:
//   RTU    over a serial line: unit, function, data, CRC-16 (low byte first);
//   ASCII  over a serial line: ':', every byte as two hex digits, LRC, CR LF;
//   TCP    over a TCP connection: a 6-byte header (transaction, protocol 0, length), unit,
//          function, data, no checksum.
// Modbus ASCII over TCP has no framing here: Write and Response refuse it.
//
// A reply counts only when it answers the request just sent: its function (or the function
// + 0x80 with an exception code), on a serial line its slave, and the size the request asked
// for. Over TCP each request carries its own transaction number, and a whole reply carrying
// another (one repeated late, one to a request given up) is read and dropped: it is never
// taken for this request's. A serial line has no transaction number: it keeps step by the one
// line discipline (platform/serial/LineStep.h): a reply is taken only while its own request
// waits and only with the line's settle time of quiet behind it; a reply that did not come in
// time or did not answer, bytes that wait before a request goes out, and bytes right behind a
// complete reply lose the step (that exchange fails: kMismatch), and the line is waited out
// (what comes is dropped until it has been quiet for the reply time-out, at most three times
// that). A read reply must also carry the byte count its request asks for. A TCP connection stays
// after a reply that does not answer when the reply came whole (its length field kept the stream in
// step), and when none came at all (a unit behind a gateway that is silent: its late reply would
// carry its own transaction), so a silent unit costs the units beside it on the link its own
// time-out only; it is closed when a reply broke the framing. A connection the slave closed while
// it sat idle is made anew before the request goes out.

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/net/RequestNumber.h"
#include "platform/serial/LineStep.h"

namespace modbus {

class CSerialLine;
class CTcpClient;

class CModbusFrame {
public:
    static constexpr int kRtu = 1;
    static constexpr int kAscii = 2;

    // Results of Write and Response.
    static constexpr int kFailed = -1;    // not sent; time-out, lost line, exception reply
    static constexpr int kChecksum = -2;  // CRC or LRC of the reply wrong
    static constexpr int kMismatch = -3;  // a reply that does not answer the request

    // bufferLength is raised to 256 when smaller; endChar LF ends ASCII frames with CR LF,
    // anything else with CR only.
    CModbusFrame(int bufferLength, int mode, std::uint8_t endChar);

    void BindTcp(CTcpClient* client);
    void BindSerial(CSerialLine* line);

    // Sends one frame with the PDU function + data. 0 sent, -1 refused (slave outside 0..255,
    // unknown mode, no transport, frame larger than the buffer) or not sent.
    int Write(int slave, int function, const std::uint8_t* data, int length);
    // Sends start and count (16 bits each, high byte first) and, with data, its length as one
    // byte and the data. Functions 5 and 6 take the value to write as the count.
    int Request(int slave, int function, int start, int count, const std::uint8_t* data = nullptr,
                int dataLength = 0);
    // Reads the reply to the last request: its data part into buffer (bufferSize bytes at
    // most), slave and function as they came (-1 when they did not). The number of data bytes,
    // or kFailed, kChecksum, kMismatch. An exception reply gives kFailed with the function
    // + 0x80 and the exception code in buffer[0].
    int Response(int& slave, int& function, std::uint8_t* buffer, int bufferSize, int timeoutMs);

    static std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);
    static std::uint8_t Lrc(const std::uint8_t* data, std::size_t size);

    struct Framing;

private:
    friend struct Framing;
    const Framing* CurrentFraming() const;
    void BringInStep(int code);

    std::vector<std::uint8_t> buffer_;  // the outgoing frame; the received ASCII line
    std::vector<std::uint8_t> adu_;     // the reply as bytes: unit, function, data (+ trailer)
    std::vector<std::uint8_t> line_;    // TCP and ASCII: the reply's bytes as they came
    std::size_t linePos_ = 0;           // of line_, moved to adu_ so far
    platform::RequestNumber numbers_;   // TCP: the transaction of each request
    int mode_;
    std::uint8_t endChar_;
    CTcpClient* tcp_ = nullptr;
    CSerialLine* serial_ = nullptr;
    // Serial: the line's step; the reply time-out of the last request.
    platform::LineStep step_{1000};
    int timeoutMs_ = 1000;
    // TCP: when the last request went out, and when the last whole reply (any transaction) came.
    std::chrono::steady_clock::time_point sentAt_{}, repliedAt_{};

    // What the last request asks of its reply.
    struct Expect {
        int slave = -1;
        int function = -1;
        int count = -1;                  // data bytes of a read function; -1 unknown
        std::vector<std::uint8_t> echo;  // the 4 bytes a write function echoes; empty unknown
    } expect_;
};

}  // namespace modbus
