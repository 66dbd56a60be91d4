#pragma once
// An ISYGLT bus on a pseudo-terminal pair, written from the protocol alone: an order is
// "$$$ORDER_", a length byte L, L bytes (the command and its data) and the 16-bit sum of those L
// bytes, high byte first; a reply is "$$$", a code, two data bytes and the 8-bit sum of those
// three. REQUEST DATA (7: a count, then area and byte address per address) is acknowledged
// (code 28) and answered with one data reply per address (code = area, byte address, value);
// SET BIT (1: area, byte address, 0xFF set or 0x00 clear, mask) and SET BYTE(S) (5: a count, then
// area, byte address and value per byte) are carried out and acknowledged. An order whose bytes
// pause longer than the frame time is dropped with a FrameTimeErr notice (34). It logs every
// byte it carries out, and counts the write orders that name each byte, carried out or not.
//
// On request it misbehaves as a bus or its line may: it falls silent, takes no write of one byte
// (neither carries it out nor answers), answers every order late, or repeats every answer a
// while after it.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/PtyPair.h"

namespace isyglt::test {

class IsygltPeer {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;
    static constexpr auto kFrameTime = std::chrono::milliseconds(300);

    struct Mode {
        bool silent = false;
        int deafTo = -1;  // a bus address whose writes are neither carried out nor answered
        std::chrono::milliseconds late{0};     // every answer this late
        std::chrono::milliseconds repeat{-1};  // every answer sent again this long after it
        std::chrono::milliseconds spacing{0};  // between the bytes of an answer
    };
    struct Carried {
        std::uint16_t address;
        std::uint8_t value;
        Clock::time_point at;
    };

    IsygltPeer() {
        if (pty_.ok())
            thread_ = std::thread([this] { Run(); });
    }
    ~IsygltPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    IsygltPeer(const IsygltPeer&) = delete;
    IsygltPeer& operator=(const IsygltPeer&) = delete;

    bool ok() const { return pty_.ok(); }
    // Where the server (or a line between) opens its port.
    const std::string& DevicePath() const { return pty_.DevicePath(); }

    void SetMode(const Mode& mode) {
        std::lock_guard<std::mutex> lock(mutex_);
        mode_ = mode;
    }
    void Set(std::uint16_t address, std::uint8_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_[address] = value;
    }
    // A word at two bus addresses, high byte first, changed at once.
    void SetWord(std::uint16_t address, std::uint16_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_[address] = static_cast<std::uint8_t>(value >> 8);
        memory_[static_cast<std::uint16_t>(address + 1)] = static_cast<std::uint8_t>(value);
    }
    std::uint8_t Get(std::uint16_t address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return memory_[address];
    }
    // Every byte a write order carried out, in order.
    std::vector<Carried> Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    int Orders() const { return orders_.load(); }
    // The whole SET BIT and SET BYTE(S) orders that named the bus address.
    int WriteOrders(std::uint16_t address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return writeOrders_[address];
    }

    static Bytes Reply(std::uint8_t code, std::uint8_t a, std::uint8_t b) {
        return {'$', '$', '$', code, a, b, static_cast<std::uint8_t>(code + a + b)};
    }

private:
    static constexpr char kStart[] = "$$$ORDER_";
    static constexpr std::size_t kStartSize = sizeof kStart - 1;

    void Run() {
        Bytes order;
        Clock::time_point last{};
        while (!stop_) {
            int wait = 20;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!out_.empty()) {
                    const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         out_.begin()->first - Clock::now())
                                         .count();
                    wait = static_cast<int>(std::clamp<long long>(due, 0, 20));
                }
            }
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
                std::uint8_t buf[256];
                const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
                const auto now = Clock::now();
                if (!order.empty() && now - last > kFrameTime) {
                    order.clear();
                    Answer(Reply(34, 0, 0));
                }
                last = now;
                for (ssize_t i = 0; i < n; ++i)
                    Take(order, buf[i]);
            }
            SendDue();
        }
    }

    // One byte of the line into the order being gathered.
    void Take(Bytes& order, std::uint8_t b) {
        order.push_back(b);
        // Until the start text stands whole, what cannot begin it is dropped.
        while (!order.empty() && order.size() <= kStartSize &&
               !std::equal(order.begin(), order.end(), kStart)) {
            order.erase(order.begin());
        }
        if (order.size() < kStartSize + 1)
            return;
        const std::size_t length = order[kStartSize];
        if (order.size() < kStartSize + 1 + length + 2)
            return;
        const std::uint8_t* body = order.data() + kStartSize + 1;
        unsigned sum = 0;
        for (std::size_t i = 0; i < length; ++i)
            sum += body[i];
        const unsigned said = body[length] << 8 | body[length + 1];
        if (length > 0 && (sum & 0xFFFF) == said)
            Carry(Bytes(body, body + length));
        order.clear();
    }

    void Carry(const Bytes& order) {
        ++orders_;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto addressAt = [&](std::size_t i) {
            return static_cast<std::uint16_t>(order[i] << 8 | order[i + 1]);
        };
        const std::uint8_t command = order[0];
        if (command == 1 && order.size() == 5)
            ++writeOrders_[addressAt(1)];
        if (command == 5 && order.size() >= 2 && order.size() == 2 + 3u * order[1])
            for (std::size_t i = 2; i < order.size(); i += 3)
                ++writeOrders_[addressAt(i)];
        if (mode_.silent)
            return;
        Bytes answer;
        if (command == 7 && order.size() >= 2 && order.size() == 2 + 2u * order[1]) {
            answer = Reply(28, 0, 0);
            for (std::size_t i = 2; i < order.size(); i += 2) {
                const std::uint16_t a = addressAt(i);
                const Bytes r = Reply(order[i], order[i + 1], memory_[a]);
                answer.insert(answer.end(), r.begin(), r.end());
            }
        } else if (command == 1 && order.size() == 5) {
            const std::uint16_t a = addressAt(1);
            if (a == mode_.deafTo)
                return;
            const std::uint8_t mask = order[4];
            std::uint8_t& v = memory_[a];
            v = static_cast<std::uint8_t>(order[3] == 0xFF ? (v | mask) : (v & ~mask));
            log_.push_back({a, v, Clock::now()});
            answer = Reply(28, 0, 0);
        } else if (command == 5 && order.size() >= 2 && order.size() == 2 + 3u * order[1]) {
            for (std::size_t i = 2; i < order.size(); i += 3)
                if (addressAt(i) == mode_.deafTo)
                    return;
            for (std::size_t i = 2; i < order.size(); i += 3) {
                const std::uint16_t a = addressAt(i);
                memory_[a] = order[i + 2];
                log_.push_back({a, order[i + 2], Clock::now()});
            }
            answer = Reply(28, 0, 0);
        } else {
            return;  // no order this bus knows
        }
        const auto at = Clock::now() + mode_.late;
        Schedule(at, answer);
        if (mode_.repeat.count() >= 0)
            Schedule(at + mode_.repeat, answer);
    }

    // Under the lock.
    void Schedule(Clock::time_point at, const Bytes& answer) {
        if (mode_.spacing.count() == 0) {
            out_.insert({at, answer});
            return;
        }
        for (std::size_t i = 0; i < answer.size(); ++i)
            out_.insert({at + static_cast<int>(i) * mode_.spacing, Bytes{answer[i]}});
    }

    void Answer(Bytes reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.insert({Clock::now(), std::move(reply)});
    }

    void SendDue() {
        std::vector<Bytes> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = Clock::now();
            while (!out_.empty() && out_.begin()->first <= now) {
                due.push_back(std::move(out_.begin()->second));
                out_.erase(out_.begin());
            }
        }
        for (const Bytes& b : due)
            testkit::WriteFully(pty_.master(), b.data(), b.size());
    }

    testkit::PtyPair pty_;
    std::mutex mutex_;
    Mode mode_;
    std::map<std::uint16_t, std::uint8_t> memory_;
    std::multimap<Clock::time_point, Bytes> out_;
    std::vector<Carried> log_;
    std::map<std::uint16_t, int> writeOrders_;
    std::atomic<int> orders_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace isyglt::test
