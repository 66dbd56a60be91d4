#pragma once
// A PLC of the tests written from the two protocols on RFC 1006, S7 jobs and S5 fetch/write
// telegrams, over the bytes of one data block: on 127.0.0.1 at a port of its own it serves one
// connection at a time, and strikes the pieces of the next long write (the requests a driver
// cuts it into) as told: it refuses the first or the second, or ends the connection after the
// first and takes no new one. It makes its own socket calls, so that the answer that ends a
// connection goes out with the close in one segment: the driver sees the close before it sends
// its next piece, as a driver does when the two come together on the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/siemens/tests/FakeS7Peer.h"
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
    void Listen() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_port.load());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            CloseListener();
            return;
        }
        m_port = ntohs(a.sin_port);
        m_listening = true;
    }
    void CloseListener() {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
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
                if (m_listener < 0)
                    Listen();
                m_reopenAsked = false;
            }
            pollfd p{m_listener, POLLIN, 0};
            if (m_listener < 0 || ::poll(&p, 1, 20) <= 0) {
                if (m_listener < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Serve(fd);
            ::close(fd);
        }
    }

    // n bytes; false when the connection ends, or the PLC is asked to end or stop.
    bool ReadAll(int fd, std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            if (m_stop || Ending())
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t got = ::recv(fd, data, n, 0);
            if (got <= 0)
                return false;
            data += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    bool ReadTpkt(int fd, Bytes& packet) {
        packet.assign(4, 0);
        if (!ReadAll(fd, packet.data(), 4))
            return false;
        const std::size_t length = static_cast<std::size_t>(packet[2] << 8 | packet[3]);
        if (length < 7)
            return false;
        packet.resize(length);
        return ReadAll(fd, packet.data() + 4, length - 4);
    }
    static void SendAll(int fd, const Bytes& b) {
        for (std::size_t sent = 0; sent < b.size();) {
            const ssize_t n = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void Serve(int fd) {
        Bytes p;
        if (!ReadTpkt(fd, p) || (p[5] & 0xF0) != 0xE0)
            return;
        SendAll(fd, Confirm());
        if (m_s7) {
            if (!ReadTpkt(fd, p))
                return;
            SendAll(fd, Echo(p, SetupAck()));
        }
        while (ReadTpkt(fd, p)) {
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
                // The answer waits for the close and goes out with it.
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
                SendAll(fd, reply);
                ::shutdown(fd, SHUT_WR);
                return;
            }
            SendAll(fd, reply);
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
    int m_listener = -1;  // the thread's, once it runs
    std::atomic<std::uint16_t> m_port{0};
    std::mutex m_mutex;  // the memory and the fault
    Bytes m_memory;
    Fault m_fault = Fault::kNone;
    int m_pieces = 0;  // write requests since the fault was set
};

}  // namespace siemens::test
