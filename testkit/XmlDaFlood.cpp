#include "testkit/XmlDaFlood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

bool SendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

long StatusValue(pid_t pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(name, 0) == 0)
            return std::atol(line.c_str() + name.size());
    return 0;
}

// The value of a header in a response head (lines after the status line), or empty.
std::string HeaderValue(const std::string& head, const char* name) {
    const std::size_t length = std::char_traits<char>::length(name);
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;
         at = head.find("\r\n", at + 2)) {
        const std::size_t line = at + 2;
        if (head.size() > line + length && ::strncasecmp(head.c_str() + line, name, length) == 0 &&
            head[line + length] == ':') {
            const std::size_t begin = head.find_first_not_of(' ', line + length + 1);
            const std::size_t end = head.find("\r\n", line);
            return begin == std::string::npos ? std::string() : head.substr(begin, end - begin);
        }
    }
    return {};
}

}  // namespace

std::string BasicAuthorization(const std::string& userAndPassword) {
    if (userAndPassword.empty())
        return {};
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : userAndPassword) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6)
            out += k[(bits >> (count -= 6)) & 63];
    }
    if (count > 0)
        out += k[(bits << (6 - count)) & 63];
    while (out.size() % 4)
        out += '=';
    return "Authorization: Basic " + out + "\r\n";
}

HttpPoster::HttpPoster(std::string from, std::uint16_t port, std::string userAndPassword)
    : from_(std::move(from)), port_(port), authorization_(BasicAuthorization(userAndPassword)) {}

HttpPoster::~HttpPoster() {
    Close();
}

void HttpPoster::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int HttpPoster::Post(const std::string& body, std::string* reply,
                     std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{}, dst{};
        src.sin_family = dst.sin_family = AF_INET;
        ::inet_pton(AF_INET, from_.c_str(), &src.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        dst.sin_port = htons(port_);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server that stops reading must not hold the sender past its time either.
        const auto ms = timeout.count();
        const timeval limit{static_cast<time_t>(ms / 1000),
                            static_cast<suseconds_t>(ms % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
            Close();
            return 0;
        }
    }
    const std::string head =
        "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: text/xml; charset=utf-8\r\n" +
        authorization_ + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!SendAll(fd_, head) || !SendAll(fd_, body)) {
        Close();
        return 0;
    }
    const auto giveUp = Clock::now() + timeout;
    std::string got;
    std::size_t headEnd = std::string::npos, whole = std::string::npos;
    char buf[65536];
    while (whole == std::string::npos || got.size() < whole) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            Close();
            return 0;
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            Close();
            return 0;
        }
        got.append(buf, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos && (headEnd = got.find("\r\n\r\n")) != std::string::npos)
            whole = headEnd + 4 +
                    static_cast<std::size_t>(std::atol(HeaderValue(got, "Content-Length").c_str()));
    }
    const int status = got.rfind("HTTP/1.", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
    if (::strcasecmp(HeaderValue(got.substr(0, headEnd), "Connection").c_str(), "close") == 0)
        Close();
    if (reply)
        *reply = got.substr(headEnd + 4, whole - headEnd - 4);
    return status;
}

PostFlood::PostFlood(std::uint16_t port, int addresses, int perAddress, std::string body,
                     std::string userAndPassword, int rounds, int firstHost)
    : body_(std::move(body)), perConnection_(static_cast<std::size_t>(addresses * perAddress)) {
    for (int a = 0; a < addresses; ++a)
        for (int k = 0; k < perAddress; ++k) {
            const std::size_t slot = static_cast<std::size_t>(a * perAddress + k);
            const std::string from = "127.0.0." + std::to_string(firstHost + a);
            threads_.emplace_back([this, from, port, userAndPassword, rounds, slot] {
                HttpPoster poster(from, port, userAndPassword);
                for (int r = 0; !stop_ && (rounds == 0 || r < rounds); ++r) {
                    std::string reply;
                    const int status = poster.Post(body_, &reply);
                    if (status == 200) {
                        std::lock_guard lock(sampleMutex_);
                        if (sample_.empty())
                            sample_ = std::move(reply);
                    }
                    if (status == 200)
                        ++answered_;
                    else if (status == 0)
                        ++failed_;
                    else
                        ++refused_;
                    ++perConnection_[slot];
                }
            });
        }
}

PostFlood::~PostFlood() {
    Stop();
}

bool PostFlood::AwaitPosts(long posts, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        const bool all = std::all_of(perConnection_.begin(), perConnection_.end(),
                                     [posts](const std::atomic<long>& n) { return n >= posts; });
        if (all)
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PostFlood::Stop() {
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

std::string PostFlood::SampleReply() const {
    std::lock_guard lock(sampleMutex_);
    return sample_;
}

TimedReads TimeReads(std::uint16_t port, const std::string& body,
                     const std::string& userAndPassword, const std::string& expect,
                     std::chrono::milliseconds duration, const std::string& from) {
    HttpPoster poster(from, port, userAndPassword);
    std::vector<double> ms;
    TimedReads out;
    for (const auto end = Clock::now() + duration; Clock::now() < end;) {
        const auto t0 = Clock::now();
        std::string reply;
        const int status = poster.Post(body, &reply, std::chrono::seconds(60));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (status == 200 && reply.find(expect) != std::string::npos)
            ms.push_back(took);
        else
            ++out.failed;
    }
    std::sort(ms.begin(), ms.end());
    out.reads = static_cast<int>(ms.size());
    if (!ms.empty()) {
        out.p50Ms = ms[ms.size() / 2];
        out.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        out.slowestMs = ms.back();
    }
    return out;
}

long ResidentKiB(pid_t pid) {
    return StatusValue(pid, "VmRSS");
}

long PeakResidentKiB(pid_t pid) {
    return StatusValue(pid, "VmHWM");
}

}  // namespace testkit
