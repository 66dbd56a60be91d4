#pragma once
// A Modbus slave on a pseudo-terminal pair, written from the protocol alone (RTU: unit,
// function, data, CRC-16 low byte first; ASCII: ':', hex pairs, LRC, CR LF): holding registers
// read with function 3 and written with 6 and 16, or answered with an odd exception.
// On request it stalls: the requests that come meanwhile are kept, and when the stall ends each is
// answered, in order, back to back, as a slave that hung and then caught up with its input does.

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testkit/PtyPair.h"

namespace modbus::test {

class StallingSlave {
public:
    using Clock = std::chrono::steady_clock;

    StallingSlave(int unit, bool ascii) : unit_(unit), ascii_(ascii) {
        if (pty_.ok())
            thread_ = std::thread([this] { Run(); });
    }
    ~StallingSlave() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    StallingSlave(const StallingSlave&) = delete;
    StallingSlave& operator=(const StallingSlave&) = delete;

    bool ok() const { return pty_.ok(); }
    // Where the master opens its port.
    const std::string& DevicePath() const { return pty_.DevicePath(); }

    void Set(int address, std::uint16_t value) {
        std::lock_guard<std::mutex> lock(mutex_);
        registers_[address] = value;
    }
    std::uint16_t Get(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return registers_[address];
    }
    // From now on for `span`: requests are kept unanswered; then all are answered at once.
    void Stall(std::chrono::milliseconds span) {
        std::lock_guard<std::mutex> lock(mutex_);
        stallEnd_ = Clock::now() + span;
    }
    bool Stalled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return Clock::now() < stallEnd_ || !kept_.empty();
    }
    // Silent for good (true) or answering again (false).
    void SetSilent(bool on) { silent_ = on; }
    // Requests from this start address on go unanswered (true), as if lost on the line.
    void SetDeaf(int address, bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (on)
            deaf_.insert(address);
        else
            deaf_.erase(address);
    }
    // Requests at this start address are answered with an exception: one that does not answer
    // them (another function's, 0x84, or their own function's from another slave, unit + 1), or
    // their own exception 5 (taken, still at work).
    enum class OddAnswer { kNone, kOtherFunction, kOtherSlave, kStillWorking };
    void SetOddAnswer(int address, OddAnswer how) {
        std::lock_guard<std::mutex> lock(mutex_);
        odd_[address] = how;
    }
    // Requests answered after a stall.
    int AnsweredLate() const { return late_.load(); }
    int Requests() const { return requests_.load(); }

    static std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
        std::uint16_t crc = 0xFFFF;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                : static_cast<std::uint16_t>(crc >> 1);
        }
        return crc;
    }

private:
    // The frame on the wire of unit, function and data.
    std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& adu) const {
        if (!ascii_) {
            std::vector<std::uint8_t> out = adu;
            const std::uint16_t crc = Crc16(adu.data(), adu.size());
            out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            out.push_back(static_cast<std::uint8_t>(crc >> 8));
            return out;
        }
        static const char hex[] = "0123456789ABCDEF";
        std::vector<std::uint8_t> out{':'};
        std::uint8_t sum = 0;
        auto put = [&](std::uint8_t b) {
            out.push_back(static_cast<std::uint8_t>(hex[b >> 4]));
            out.push_back(static_cast<std::uint8_t>(hex[b & 15]));
        };
        for (std::uint8_t b : adu) {
            sum = static_cast<std::uint8_t>(sum + b);
            put(b);
        }
        put(static_cast<std::uint8_t>(-sum));
        out.push_back('\r');
        out.push_back('\n');
        return out;
    }

    // The next whole request taken off in_ (unit, function, data), or false when none is whole
    // yet. Bytes that do not make a request are dropped.
    bool TakeRequest(std::vector<std::uint8_t>& adu) {
        if (ascii_) {
            for (;;) {
                std::size_t colon = 0;
                while (colon < in_.size() && in_[colon] != ':')
                    ++colon;
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(colon));
                std::size_t lf = 0;
                while (lf < in_.size() && in_[lf] != '\n')
                    ++lf;
                if (lf >= in_.size())
                    return false;
                std::vector<std::uint8_t> bytes;
                bool good = true;
                for (std::size_t i = 1; i + 1 < lf && in_[i] != '\r'; i += 2) {
                    auto digit = [](std::uint8_t c) {
                        return c >= '0' && c <= '9'   ? c - '0'
                               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
                    };
                    const int hi = digit(in_[i]), lo = digit(in_[i + 1]);
                    if (hi < 0 || lo < 0)
                        good = false;
                    bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
                }
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(lf) + 1);
                std::uint8_t sum = 0;
                for (std::uint8_t b : bytes)
                    sum = static_cast<std::uint8_t>(sum + b);
                if (good && bytes.size() >= 3 && sum == 0) {
                    adu.assign(bytes.begin(), bytes.end() - 1);
                    return true;
                }
            }
        }
        while (in_.size() >= 8) {
            std::size_t size = 8;
            if (in_[1] == 16) {
                size = 9u + in_[6];
                if (in_.size() < size)
                    return false;
            }
            const std::uint16_t crc = Crc16(in_.data(), size - 2);
            if (in_[size - 2] == (crc & 0xFF) && in_[size - 1] == (crc >> 8)) {
                adu.assign(in_.begin(), in_.begin() + static_cast<long>(size) - 2);
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(size));
                return true;
            }
            in_.erase(in_.begin());
        }
        return false;
    }

    // The reply to a request (empty: none, another unit's).
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& req) {
        if (req.size() < 6 || req[0] != unit_)
            return {};
        const int function = req[1];
        const int start = req[2] << 8 | req[3];
        const int count = req[4] << 8 | req[5];
        std::lock_guard<std::mutex> lock(mutex_);
        if (const OddAnswer how = odd_[start]; how != OddAnswer::kNone) {
            const int unit = how == OddAnswer::kOtherSlave ? unit_ + 1 : unit_;
            const int replied = how == OddAnswer::kOtherFunction ? 0x84 : function | 0x80;
            return Frame({static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(replied),
                          static_cast<std::uint8_t>(how == OddAnswer::kStillWorking ? 5 : 2)});
        }
        std::vector<std::uint8_t> adu{req[0], req[1]};
        if (function == 3 && count >= 1 && count <= 125) {
            adu.push_back(static_cast<std::uint8_t>(2 * count));
            for (int i = 0; i < count; ++i) {
                const std::uint16_t v = registers_[start + i];
                adu.push_back(static_cast<std::uint8_t>(v >> 8));
                adu.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        } else if (function == 6) {
            registers_[start] = static_cast<std::uint16_t>(count);
            adu.insert(adu.end(), req.begin() + 2, req.begin() + 6);
        } else if (function == 16 && req.size() >= 7u + 2u * static_cast<std::size_t>(count)) {
            for (int i = 0; i < count; ++i)
                registers_[start + i] =
                    static_cast<std::uint16_t>(req[7 + 2 * static_cast<std::size_t>(i)] << 8 |
                                               req[8 + 2 * static_cast<std::size_t>(i)]);
            adu.insert(adu.end(), req.begin() + 2, req.begin() + 6);
        } else {
            adu[1] = static_cast<std::uint8_t>(function | 0x80);
            adu.push_back(1);
        }
        return Frame(adu);
    }

    void Run() {
        std::uint8_t buffer[512];
        while (!stop_) {
            bool stalled;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stalled = Clock::now() < stallEnd_;
            }
            if (!stalled && !kept_.empty()) {
                std::vector<std::uint8_t> out;
                for (const auto& req : kept_) {
                    const auto reply = Answer(req);
                    out.insert(out.end(), reply.begin(), reply.end());
                    ++late_;
                }
                testkit::WriteFully(pty_.master(), out.data(), out.size());
                std::lock_guard<std::mutex> lock(mutex_);
                kept_.clear();
            }
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            in_.insert(in_.end(), buffer, buffer + n);
            std::vector<std::uint8_t> req;
            while (TakeRequest(req)) {
                ++requests_;
                if (silent_)
                    continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (req.size() >= 4 && deaf_.count(req[2] << 8 | req[3]) != 0)
                        continue;
                    stalled = Clock::now() < stallEnd_;
                    if (stalled) {
                        kept_.push_back(req);
                        continue;
                    }
                }
                const auto reply = Answer(req);
                testkit::WriteFully(pty_.master(), reply.data(), reply.size());
            }
        }
    }

    testkit::PtyPair pty_;
    const int unit_;
    const bool ascii_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<int> late_{0};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<int, std::uint16_t> registers_;
    std::set<int> deaf_;
    std::map<int, OddAnswer> odd_;
    Clock::time_point stallEnd_{};
    std::vector<std::vector<std::uint8_t>> kept_;  // mutex_
    std::vector<std::uint8_t> in_;                 // the thread's
};

}  // namespace modbus::test
