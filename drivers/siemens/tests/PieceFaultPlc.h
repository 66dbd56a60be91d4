#pragma once
// A PLC of the tests written from the two protocols on RFC 1006, S7 jobs and S5 fetch/write
// telegrams, over the bytes of one data block: on 127.0.0.1 at a port of its own it serves one
// connection at a time, and strikes the pieces of the next long write (the requests a driver
// cuts it into) as told: it refuses the first or the second, or ends the connection after the
// first and takes no new one. The answer that ends a connection goes out with the end in one
// segment: the driver sees the end before it sends its next piece, as a driver does when the two
// come together on the wire.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/siemens/tests/FakeS7Peer.h"
#include "platform/net/TcpConnection.h"
#include "testkit/WaitFor.h"

namespace siemens::test {

class PieceFaultPlc {
public:
    enum class Fault { kNone, kRefuseFirst, kRefuseSecond, kEndAfterFirst };

    // `s7`: S7 jobs, else S5 fetch/write; the data block holds `bytes` bytes of `fill`.
    PieceFaultPlc(bool s7, std::size_t bytes, std::uint8_t fill) : m_s7(s7), m_memory(bytes, fill) {
        Listen();
        m_thread = std::thread([this] { Run(); });
    }
    ~PieceFaultPlc() {
        m_stop = true;
        m_thread.join();
        CloseListener();
    }
    std::uint16_t Port() const { return m_port.load(); }
    bool Listening() const { return m_listening.load(); }

    // The fault strikes the pieces of the next write.
    void Strike(Fault fault) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = fault;
        m_pieces = 0;
    }
    // Ends the connection and takes no new one, until Reopen.
    bool End() {
        m_endAsked = true;
        return testkit::WaitFor([&] { return !m_endAsked.load(); });
    }
    bool Reopen() {
        if (m_listening.load())
            return true;
        m_reopenAsked = true;
        return testkit::WaitFor([&] { return !m_reopenAsked.load() && m_listening.load(); });
    }
    Bytes Memory() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_memory;
    }

private:
    // On the port it had, once it had one.
    void Listen() {
        if (!m_listener.Listen("127.0.0.1", m_port.load(), 4))
            return;
        m_port = m_listener.Port();
        m_listening = true;
    }
    void CloseListener() {
        m_listener.Close();
        m_listening = false;
    }
    // Asked to end: the listener first, so that a driver that sees the close connects in vain.
    bool Ending() {
        if (!m_endAsked.load())
            return false;
        CloseListener();
        return true;
    }

    void Run() {
        while (!m_stop) {
            if (Ending())
                m_endAsked = false;
            if (m_reopenAsked.load()) {
                if (!m_listening.load())
                    Listen();
                m_reopenAsked = false;
            }
            if (!m_listening.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            platform::TcpConnection c = m_listener.Accept(20);
            if (!c.IsOpen())
                continue;
            Serve(c);
            c.Close();
        }
    }

    // n bytes; false when the connection ends, or the PLC is asked to end or stop.
    bool ReadAll(platform::TcpConnection& c, std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (m_stop || Ending())
                return false;
            const long got = c.ReceiveSome(data, n, 20);
            if (got < 0 && c.LastError() == platform::TcpConnection::kTimedOut) {
                c.ClearError();
                continue;
            }
            if (got <= 0)
                return false;
            data += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool ReadTpkt(platform::TcpConnection& c, Bytes& packet) {
        packet.assign(4, 0);
        if (!ReadAll(c, packet.data(), 4))
            return false;
        const std::size_t length = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
        if (length < 7)
            return false;
        packet.resize(length);
        return ReadAll(c, packet.data() + 4, length - 4);
    }

    void Serve(platform::TcpConnection& c) {
        Bytes p;
        if (!ReadTpkt(c, p) || (p[5] & 0xF0) != 0xE0)
            return;
        Send(c, Confirm());
        if (m_s7) {
            if (!ReadTpkt(c, p))
                return;
            Send(c, Echo(p, SetupAck()));
        }
        while (ReadTpkt(c, p)) {
            bool write = false, refuse = false, end = false;
            Bytes reply = m_s7 ? AnswerS7(p, write) : AnswerS5(p, write);
            if (write) {
                std::lock_guard<std::mutex> lock(m_mutex);
                const int piece = ++m_pieces;
                refuse = (m_fault == Fault::kRefuseFirst && piece == 1) ||
                         (m_fault == Fault::kRefuseSecond && piece == 2);
                end = m_fault == Fault::kEndAfterFirst && piece == 1;
            }
            if (refuse) {
                reply = m_s7 ? Echo(p, AckData({0x05, 0x01}, {0x0A})) : S5Acknowledge(0x0A, {});
            } else if (write) {
                Store(p);
            }
            if (end) {
                CloseListener();
                c.SendAndEnd(reply.data(), reply.size());
                return;
            }
            Send(c, reply);
        }
    }

    // Where a request's bytes lie in the data block; false when outside it.
    bool Span(const Bytes& p, std::size_t& at, std::size_t& n) const {
        if (m_s7) {
            const Job j = ParseJob(p);
            at = j.address / 8;
            n = static_cast<std::size_t>(j.length);
        } else {
            at = 2 * static_cast<std::size_t>(p[17] << 8 | p[18]);
            n = 2 * static_cast<std::size_t>(p[19] << 8 | p[20]);
        }
        return at + n <= m_memory.size();
    }
    void Store(const Bytes& p) {
        std::size_t at = 0, n = 0;
        const std::size_t data = m_s7 ? 35 : 23;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Span(p, at, n) && p.size() == data + n)
            std::copy(p.begin() + static_cast<long>(data), p.end(),
                      m_memory.begin() + static_cast<long>(at));
    }
    Bytes Read(const Bytes& p) {
        std::size_t at = 0, n = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Span(p, at, n))
            return {};
        return Bytes(m_memory.begin() + static_cast<long>(at),
                     m_memory.begin() + static_cast<long>(at + n));
    }

    // S7: a read variable job answered with its bytes, a write variable job acknowledged.
    Bytes AnswerS7(const Bytes& p, bool& write) {
        const Job j = ParseJob(p);
        write = j.function == 0x05;
        if (write)
            return Echo(p, AckData({0x05, 0x01}, {0xFF}));
        Bytes data = Read(p);
        const std::size_t bits = 8 * data.size();
        Bytes item = {0xFF, 0x04, static_cast<std::uint8_t>(bits >> 8),
                      static_cast<std::uint8_t>(bits)};
        item.insert(item.end(), data.begin(), data.end());
        return Echo(p, AckData({0x04, 0x01}, item));
    }

    // S5: the 16-byte acknowledge header behind the transport bytes, its byte 8 the error
    // number, then a fetch's data.
    static Bytes S5Acknowledge(std::uint8_t error, const Bytes& data) {
        Bytes b = {0x03, 0x00, 0x00, 0x00,  0x02, 0xF0, 0x80, 0x53, 0x35, 0x10, 0x01, 0x03,
                   0x04, 0x0F, 0x03, error, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00};
        b.insert(b.end(), data.begin(), data.end());
        b[2] = static_cast<std::uint8_t>(b.size() >> 8);
        b[3] = static_cast<std::uint8_t>(b.size());
        return b;
    }
    Bytes AnswerS5(const Bytes& p, bool& write) {
        write = p.size() > 12 && p[12] == 0x03;
        if (p.size() < 23)
            return S5Acknowledge(0x0A, {});
        if (write)
            return S5Acknowledge(0, {});
        Bytes data = Read(p);
        return data.empty() ? S5Acknowledge(0x0A, {}) : S5Acknowledge(0, data);
    }

    const bool m_s7;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_endAsked{false};
    std::atomic<bool> m_reopenAsked{false};
    std::atomic<bool> m_listening{false};
    platform::TcpListener m_listener;  // the thread's, once it runs
    std::atomic<std::uint16_t> m_port{0};
    std::mutex m_mutex;  // the memory and the fault
    Bytes m_memory;
    Fault m_fault = Fault::kNone;
    int m_pieces = 0;  // write requests since the fault was set
};

}  // namespace siemens::test
