#pragma once
// A Modbus/TCP slave on 127.0.0.1, written from the protocol alone (MBAP header: transaction,
// protocol 0, length, unit; then function and data): holding registers read with function 3 and
// written with 6 and 16, for every unit. On request it refuses the requests at one start address
// with its own exception, leaves them unanswered, or answers one and goes at once: it stops
// listening and its answer comes together with the end of the connection, as a slave switched off
// right after it carried the request out.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/TcpConnection.h"

namespace modbus::test {

class GoingTcpSlave {
public:
    GoingTcpSlave() {
        if (!listener_.Listen("127.0.0.1", 0, 4))
            return;
        port_ = listener_.Port();
        thread_ = std::thread([this] { Run(); });
    }
    ~GoingTcpSlave() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    GoingTcpSlave(const GoingTcpSlave&) = delete;
    GoingTcpSlave& operator=(const GoingTcpSlave&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }

    std::uint16_t Get(int address) {
        std::lock_guard<std::mutex> lock(mutex_);
        return registers_[address];
    }
    // Write requests at this start address: refused with their own function's exception (1 to
    // 11), carried out and left unanswered (kSilent), or answered, after which the slave goes
    // (kGoAfter).
    static constexpr int kSilent = -1;
    static constexpr int kGoAfter = -2;
    void At(int address, int how) {
        std::lock_guard<std::mutex> lock(mutex_);
        at_[address] = how;
    }
    // Requests for this unit are taken and never answered: a unit behind a gateway that is off.
    void Silence(int unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        silentUnits_[unit] = true;
    }
    // The requests of a unit taken so far.
    int Requests(int unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_[unit];
    }
    // The slave goes now: no listener, the connection ended.
    void Go() { goNow_ = true; }
    bool Gone() const { return gone_.load(); }

private:
    // The answer's PDU (function and data) to a request's, and what the slave does then.
    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& pdu, bool& silent, bool& go) {
        const int function = pdu[0];
        const int start = pdu.size() >= 3 ? pdu[1] << 8 | pdu[2] : -1;
        const int count = pdu.size() >= 5 ? pdu[3] << 8 | pdu[4] : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = function == 3 ? at_.end() : at_.find(start);
        const int how = it == at_.end() ? 0 : it->second;
        silent = how == kSilent;
        go = how == kGoAfter;
        if (how > 0)
            return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(how)};
        std::vector<std::uint8_t> out{pdu[0]};
        if (function == 3 && count >= 1 && count <= 125) {
            out.push_back(static_cast<std::uint8_t>(2 * count));
            for (int i = 0; i < count; ++i) {
                const std::uint16_t v = registers_[start + i];
                out.push_back(static_cast<std::uint8_t>(v >> 8));
                out.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        } else if (function == 6 && pdu.size() == 5) {
            registers_[start] = static_cast<std::uint16_t>(count);
            out.insert(out.end(), pdu.begin() + 1, pdu.end());
        } else if (function == 16 && count >= 1 && count <= 123 && pdu.size() >= 6 &&
                   pdu[5] == 2 * count && pdu.size() == 6u + 2u * static_cast<unsigned>(count)) {
            for (int i = 0; i < count; ++i)
                registers_[start + i] = static_cast<std::uint16_t>(
                    pdu[6 + 2 * static_cast<size_t>(i)] << 8 | pdu[7 + 2 * static_cast<size_t>(i)]);
            out.insert(out.end(), pdu.begin() + 1, pdu.begin() + 5);
        } else {
            return {static_cast<std::uint8_t>(function | 0x80), 1};
        }
        return out;
    }

    void Leave() {
        listener_.Close();
        connection_.Close();
        gone_ = true;
    }

    // Each whole request in in_ answered; false once the slave went.
    bool Serve() {
        while (in_.size() >= 8) {
            const size_t size = 6u + (in_[4] << 8 | in_[5]);
            if (size < 8) {
                in_.clear();
                return true;
            }
            if (in_.size() < size)
                return true;
            const std::vector<std::uint8_t> pdu(in_.begin() + 7, in_.begin() + size);
            bool silent = false, go = false;
            const std::vector<std::uint8_t> answer = Answer(pdu, silent, go);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++requests_[in_[6]];
                silent = silent || silentUnits_[in_[6]];
            }
            std::vector<std::uint8_t> frame{
                in_[0], in_[1], 0, 0, 0, static_cast<std::uint8_t>(answer.size() + 1), in_[6]};
            frame.insert(frame.end(), answer.begin(), answer.end());
            in_.erase(in_.begin(), in_.begin() + static_cast<long>(size));
            if (silent)
                continue;
            if (go) {
                // Nobody listens any more, and the answer and the end of the connection leave
                // as one segment: the master sees both before it can send again.
                listener_.Close();
                connection_.SendAndEnd(frame.data(), frame.size());
                Leave();
                return false;
            }
            connection_.Send(frame.data(), frame.size());
        }
        return true;
    }

    void Run() {
        std::uint8_t buffer[1024];
        while (!stop_ && !gone_) {
            if (goNow_) {
                Leave();
                return;
            }
            if (platform::TcpConnection next = listener_.Accept(connection_.IsOpen() ? 0 : 10);
                next.IsOpen()) {
                // A master that connects anew leaves its old connection.
                connection_ = std::move(next);
                in_.clear();
                continue;
            }
            if (!connection_.IsOpen())
                continue;
            const long n = connection_.ReceiveSome(buffer, sizeof buffer, 10);
            if (n < 0 && connection_.LastError() == platform::TcpConnection::kTimedOut) {
                connection_.ClearError();
                continue;
            }
            if (n <= 0) {
                connection_.Close();
                continue;
            }
            in_.insert(in_.end(), buffer, buffer + n);
            if (!Serve())
                return;
        }
    }

    platform::TcpListener listener_;
    platform::TcpConnection connection_;  // the thread's
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> goNow_{false};
    std::atomic<bool> gone_{false};
    std::mutex mutex_;
    std::map<int, std::uint16_t> registers_;
    std::map<int, int> at_;
    std::map<int, bool> silentUnits_;
    std::map<int, int> requests_;
    std::vector<std::uint8_t> in_;  // the thread's
};

}  // namespace modbus::test
