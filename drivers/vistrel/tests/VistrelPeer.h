#pragma once
// A Vistrel network server on 127.0.0.1, written from the protocol alone: a message is its body's
// length in six characters ("%6d") and the body; a read request "<Vistrel...><READ>names
// </READ></Vistrel>" (names joined by "<_..._NEXT_..._>") is answered with "name<_...=..._>value"
// pairs joined the same way, a write message "<Vistrel...><WRITE>pairs</WRITE></Vistrel>" sets
// its values and is not answered, and "quit" ends the connection. It serves one connection at
// a time, a new one in place of the old.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/TcpConnection.h"

namespace vistrel::test {

class VistrelPeer {
public:
    VistrelPeer() {
        if (!listener_.Listen("127.0.0.1", 0, 4))
            return;
        port_ = listener_.Port();
        thread_ = std::thread([this] { Run(); });
    }
    ~VistrelPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    VistrelPeer(const VistrelPeer&) = delete;
    VistrelPeer& operator=(const VistrelPeer&) = delete;

    bool ok() const { return port_ != 0; }
    std::uint16_t Port() const { return port_; }

    void Set(const std::string& name, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_[name] = value;
    }
    std::string Get(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_[name];
    }
    // The pairs written so far, in the order they came.
    std::vector<std::pair<std::string, std::string>> Writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    void ClearWrites() {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.clear();
    }

private:
    static constexpr const char* kNext = "<_..._NEXT_..._>";
    static constexpr const char* kPair = "<_...=..._>";

    static std::vector<std::string> Split(const std::string& text, const std::string& by) {
        std::vector<std::string> parts;
        for (std::size_t from = 0;;) {
            const std::size_t at = text.find(by, from);
            parts.push_back(text.substr(from, at == std::string::npos ? at : at - from));
            if (at == std::string::npos)
                return parts;
            from = at + by.size();
        }
    }
    // The text between `open` and `close` in `body`; false when it has none.
    static bool Between(const std::string& body, const std::string& open, const std::string& close,
                        std::string& inner) {
        const std::size_t from = body.find(open);
        const std::size_t to = from == std::string::npos ? from : body.find(close, from);
        if (to == std::string::npos)
            return false;
        inner = body.substr(from + open.size(), to - from - open.size());
        return true;
    }

    // The answer to one message body, empty when none is sent.
    std::string Answer(const std::string& body) {
        std::string inner;
        std::lock_guard<std::mutex> lock(mutex_);
        if (Between(body, "<READ>", "</READ>", inner)) {
            std::string reply;
            for (const std::string& name : Split(inner, kNext))
                reply += (reply.empty() ? "" : kNext) + name + kPair + values_[name];
            return reply;
        }
        if (Between(body, "<WRITE>", "</WRITE>", inner)) {
            for (const std::string& pair : Split(inner, kNext)) {
                const std::vector<std::string> parts = Split(pair, kPair);
                if (parts.size() == 2) {
                    values_[parts[0]] = parts[1];
                    writes_.emplace_back(parts[0], parts[1]);
                }
            }
        }
        return std::string();
    }

    // Each whole message in in_ taken; false after "quit".
    bool Serve() {
        while (in_.size() >= 6) {
            const std::size_t size = std::strtoul(in_.substr(0, 6).c_str(), nullptr, 10);
            if (in_.size() < 6 + size)
                return true;
            const std::string body = in_.substr(6, size);
            in_.erase(0, 6 + size);
            if (body == "quit")
                return false;
            const std::string reply = Answer(body);
            if (reply.empty())
                continue;
            char header[16];
            std::snprintf(header, sizeof header, "%6d", static_cast<int>(reply.size()));
            const std::string message = header + reply;
            connection_.Send(message.data(), message.size());
        }
        return true;
    }

    void Run() {
        char buffer[1024];
        while (!stop_) {
            if (platform::TcpConnection next = listener_.Accept(connection_.IsOpen() ? 0 : 10);
                next.IsOpen()) {
                connection_ = std::move(next);
                in_.clear();
            }
            if (!connection_.IsOpen())
                continue;
            const long n = connection_.ReceiveSome(buffer, sizeof buffer, 10);
            if (n == 0) {
                connection_.Close();
                continue;
            }
            if (n > 0) {
                in_.append(buffer, static_cast<std::size_t>(n));
                if (!Serve())
                    connection_.Close();
            }
        }
    }

    platform::TcpListener listener_;
    platform::TcpConnection connection_;
    std::uint16_t port_ = 0;
    std::string in_;
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
    std::vector<std::pair<std::string, std::string>> writes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vistrel::test
