#pragma once
// A small S7 peer of the tests, on 127.0.0.1 at a free port: it plays the parts that snap7's
// server cannot (an S7 LAN adapter's probe, routed connections) and the faults (refused
// confirms, segmented replies, bad lengths, closing in the middle). Each accepted connection is
// served by the test's session function on the peer's thread, one at a time. The port reaches
// the library through the registry setting, so the test needs its own data root.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/TcpConnection.h"
#include "platform/registry/Registry.h"

namespace siemens::test {

using Bytes = std::vector<uint8_t>;

// Reads one TPKT packet (header and body); false when the connection ends or sends nonsense.
inline bool ReadPacket(platform::TcpConnection& c, Bytes& packet, uint32_t limitMs = 5000) {
    packet.assign(4, 0);
    if (c.Receive(packet.data(), 4, limitMs) != 4)
        return false;
    std::size_t length = static_cast<std::size_t>(packet[2]) << 8 | packet[3];
    if (length < 4)
        return false;
    packet.resize(length);
    return c.Receive(packet.data() + 4, length - 4, limitMs) == length - 4;
}

inline void Send(platform::TcpConnection& c, const Bytes& bytes) {
    c.Send(bytes.data(), bytes.size());
}

// A connection confirm of `size` bytes (at least 7).
inline Bytes Confirm(std::size_t size = 22) {
    Bytes b(size, 0);
    b[0] = 3;
    b[2] = static_cast<uint8_t>(size >> 8);
    b[3] = static_cast<uint8_t>(size);
    b[4] = static_cast<uint8_t>(size - 5);
    b[5] = 0xD0;
    return b;
}

// A DT packet around an S7 acknowledge with the parameter and data bytes given.
inline Bytes AckData(const Bytes& parameters, const Bytes& data, uint8_t end = 0x80) {
    Bytes b = {0x03,
               0x00,
               0x00,
               0x00,
               0x02,
               0xF0,
               end,
               0x32,
               0x03,
               0x00,
               0x00,
               0x02,
               0x00,
               static_cast<uint8_t>(parameters.size() >> 8),
               static_cast<uint8_t>(parameters.size()),
               static_cast<uint8_t>(data.size() >> 8),
               static_cast<uint8_t>(data.size()),
               0x00,
               0x00};
    b.insert(b.end(), parameters.begin(), parameters.end());
    b.insert(b.end(), data.begin(), data.end());
    b[2] = static_cast<uint8_t>(b.size() >> 8);
    b[3] = static_cast<uint8_t>(b.size());
    return b;
}

// The setup acknowledged with a grant of `pdu` bytes and of `calling` and `called` jobs at once.
inline Bytes SetupAck(uint16_t pdu = 240, uint8_t calling = 1, uint8_t called = 1) {
    return AckData({0xF0, 0x00, 0x00, calling, 0x00, called, static_cast<uint8_t>(pdu >> 8),
                    static_cast<uint8_t>(pdu)},
                   {});
}

// One item of a read or write request as the peer saw it.
struct Job {
    uint8_t function = 0;  // 4 read, 5 write
    uint8_t transport = 0;
    int length = 0;
    int block = 0;
    uint8_t area = 0;
    uint32_t address = 0;
    Bytes data;  // of a write
};

inline Job ParseJob(const Bytes& p) {
    Job j;
    if (p.size() < 31)
        return j;
    j.function = p[17];
    j.transport = p[22];
    j.length = p[23] << 8 | p[24];
    j.block = p[25] << 8 | p[26];
    j.area = p[27];
    j.address = static_cast<uint32_t>(p[28] << 16 | p[29] << 8 | p[30]);
    if (j.function == 5 && p.size() > 35)
        j.data.assign(p.begin() + 35, p.end());
    return j;
}

// The answer to a job: reads return `bytes` value bytes taken from `memory` (by area and
// block) at the job's byte address, counters and timers two bytes each.
class FakeMemory {
public:
    Bytes& Area(uint8_t area, int block) { return m_areas[{area, block}]; }

    Bytes Answer(const Job& j) {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool elements = j.area == 0x1C || j.area == 0x1D;
        std::size_t start = elements ? 2 * j.address : j.address / 8;
        Bytes& mem = Area(j.area, j.area == 0x84 ? j.block : 0);
        if (j.function == 4) {
            std::size_t size = elements ? 2 * static_cast<std::size_t>(j.length)
                                        : static_cast<std::size_t>(j.length);
            if (mem.size() < start + size)
                mem.resize(start + size, 0);
            Bytes data = {0xFF, static_cast<uint8_t>(elements ? 0x09 : 0x04),
                          static_cast<uint8_t>((elements ? size : size * 8) >> 8),
                          static_cast<uint8_t>(elements ? size : size * 8)};
            data.insert(data.end(), mem.begin() + static_cast<long>(start),
                        mem.begin() + static_cast<long>(start + size));
            return AckData({0x04, 0x01}, data);
        }
        if (j.transport == 0x01) {
            std::size_t byte = j.address / 8;
            if (mem.size() <= byte)
                mem.resize(byte + 1, 0);
            uint8_t mask = static_cast<uint8_t>(1 << (j.address % 8));
            mem[byte] = j.data.empty() || !j.data[0] ? mem[byte] & ~mask : mem[byte] | mask;
        } else {
            if (mem.size() < start + j.data.size())
                mem.resize(start + j.data.size(), 0);
            std::copy(j.data.begin(), j.data.end(), mem.begin() + static_cast<long>(start));
        }
        return AckData({0x05, 0x01}, {0xFF});
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<uint8_t, int>, Bytes> m_areas;
};

// Once the connection request is read: a confirm of `confirmSize` bytes, then the setup
// acknowledged with `setupAck`. False when the client went.
inline bool ConfirmAndSetUp(platform::TcpConnection& c, std::size_t confirmSize = 22,
                            const Bytes& setupAck = SetupAck()) {
    Send(c, Confirm(confirmSize));
    Bytes p;
    if (!ReadPacket(c, p))
        return false;
    Send(c, setupAck);
    return true;
}

// The reply (one packet or several back to back) with the request's PDU reference in each S7
// header, as a PLC echoes it.
inline Bytes Echo(const Bytes& request, Bytes reply) {
    if (request.size() <= 12)
        return reply;
    for (std::size_t at = 0; at + 4 <= reply.size();) {
        std::size_t length = static_cast<std::size_t>(reply[at + 2] << 8 | reply[at + 3]);
        if (length < 4)
            break;
        if (length > 12 && at + 12 < reply.size() && reply[at + 7] == 0x32) {
            reply[at + 11] = request[11];
            reply[at + 12] = request[12];
        }
        at += length;
    }
    return reply;
}

// Answers every job from `memory` until the client closes.
inline void AnswerJobs(platform::TcpConnection& c, FakeMemory& memory) {
    Bytes p;
    while (ReadPacket(c, p))
        Send(c, Echo(p, memory.Answer(ParseJob(p))));
}

class FakeS7Peer {
public:
    using Session = std::function<void(platform::TcpConnection&)>;

    explicit FakeS7Peer(Session session, int backlog = 8) : m_session(std::move(session)) {
        m_listener.Listen("127.0.0.1", 0, backlog);
        platform::Registry::SetDword(platform::Hive::LocalMachine,
                                     "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port", Port());
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeS7Peer() {
        m_stop = true;
        {
            std::lock_guard<std::mutex> lock(m_currentMutex);
            if (m_current)
                m_current->Shutdown();
        }
        m_thread.join();
    }
    uint16_t Port() const { return m_listener.Port(); }
    int Connections() const { return m_connections.load(); }

    // A well-behaved session: confirm, setup (acknowledged with `setupAck`), then every job
    // answered by `answer` (records the jobs); ends when the client closes.
    static Session Plc(std::function<Bytes(const Job&)> answer, std::vector<Job>* jobs = nullptr,
                       std::mutex* jobsMutex = nullptr, Bytes setupAck = SetupAck()) {
        return [answer, jobs, jobsMutex, setupAck](platform::TcpConnection& c) {
            Bytes p;
            if (!ReadPacket(c, p) || !ConfirmAndSetUp(c, 22, setupAck))
                return;
            while (ReadPacket(c, p)) {
                Job j = ParseJob(p);
                if (jobs) {
                    std::lock_guard<std::mutex> lock(*jobsMutex);
                    jobs->push_back(j);
                }
                Bytes reply = answer(j);
                if (reply.empty())
                    return;
                Send(c, Echo(p, std::move(reply)));
            }
        };
    }

private:
    void Run() {
        while (!m_stop) {
            platform::TcpConnection c = m_listener.Accept(50);
            if (!c.IsOpen())
                continue;
            ++m_connections;
            {
                std::lock_guard<std::mutex> lock(m_currentMutex);
                if (m_stop)
                    return;
                m_current = &c;
            }
            m_session(c);
            std::lock_guard<std::mutex> lock(m_currentMutex);
            m_current = nullptr;
        }
    }

    platform::TcpListener m_listener;
    Session m_session;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_currentMutex;
    platform::TcpConnection* m_current = nullptr;  // the connection being served
    std::thread m_thread;
};

}  // namespace siemens::test
