#include "testkit/TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace testkit {

using Clock = std::chrono::steady_clock;

namespace {

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

sockaddr_in Loopback(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

// A connected, non-blocking socket to the target, or -1.
int ConnectTo(const std::string& address, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = Loopback(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, 2000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
            err != 0) {
            ::close(fd);
            return -1;
        }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends what the socket takes now; false when the peer is gone.
bool SendSome(int fd, std::vector<std::uint8_t>& bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        bytes.erase(bytes.begin(), bytes.begin() + n);
    }
    return true;
}

}  // namespace

FrameLength LengthFieldFrames(std::size_t offset, std::size_t width, std::size_t add) {
    return [offset, width, add](const std::uint8_t* data, std::size_t size) -> std::size_t {
        if (size < offset + width)
            return 0;
        std::size_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | data[offset + i];
        return value + add;
    };
}

struct TcpProxy::Pair {
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        Clock::time_point due;
        bool started = false;          // partly sent: nothing may go out before its rest
        std::function<void()> then{};  // runs once it is out whole
    };
    int client = -1;
    int target = -1;
    std::vector<std::uint8_t> fromTarget;  // not yet a whole frame
    std::vector<std::uint8_t> toTarget;
    std::deque<Chunk> toClient;
    std::deque<Chunk> late;  // replies to repeat, each at its time, between whole replies
    Clock::time_point lastTraffic = Clock::now();
    bool targetGone = false;  // close the client once its queue is out
    bool reset = false;       // reset the client's connection now

    ~Pair() {
        CloseFd(client);
        CloseFd(target);
    }
};

TcpProxy::TcpProxy(std::string targetAddress, std::uint16_t targetPort, FrameLength frames)
    : m_targetAddress(std::move(targetAddress)),
      m_targetPort(targetPort),
      m_frames(std::move(frames)) {}

TcpProxy::~TcpProxy() {
    m_stop.store(true);
    Wake();
    if (m_thread.joinable())
        m_thread.join();
    m_pairs.clear();
    CloseFd(m_listener);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void TcpProxy::ListenIn(std::string netnsPath, std::string address) {
    m_netns = std::move(netnsPath);
    m_listenAddress = std::move(address);
}

bool TcpProxy::Listen() {
    int fd = -1;
    if (m_netns.empty()) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    } else {
        // A socket belongs to the namespace of the thread that makes it: a thread of its own
        // enters the namespace, makes it and ends.
        std::thread([&] {
            const int ns = ::open(m_netns.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (ns >= 0)
                ::close(ns);
        }).join();
    }
    if (fd < 0)
        return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(m_listenAddress, m_port.load());
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_port.store(ntohs(a.sin_port));
    m_listener = fd;
    return true;
}

bool TcpProxy::Start() {
    if (m_thread.joinable())
        return true;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0 || !Listen())
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void TcpProxy::Wake() {
    if (m_wake[1] >= 0) {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
}

void TcpProxy::ChangeNextReply(std::function<bool(std::vector<std::uint8_t>&)> change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_change = std::move(change);
}

void TcpProxy::SetFault(Fault fault, std::chrono::milliseconds delay, std::size_t keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = fault;
    m_delay = delay;
    m_keep = keep;
}

void TcpProxy::DuplicateNextReply() {
    SetFault(Fault::kDuplicate, {}, 0);
}
void TcpProxy::DropNextReply() {
    SetFault(Fault::kDrop, {}, 0);
}
void TcpProxy::DelayNextReply(std::chrono::milliseconds by) {
    SetFault(Fault::kDelay, by, 0);
}
void TcpProxy::CutNextReply(std::size_t keep) {
    SetFault(Fault::kCut, {}, keep);
}

void TcpProxy::ResetAtNextReply(std::function<bool(const std::vector<std::uint8_t>&)> which) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fault = Fault::kReset;
    m_resetWhich = std::move(which);
}

void TcpProxy::AfterNextReply(std::function<bool(const std::vector<std::uint8_t>&)> which,
                              std::function<void()> then) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterWhich = std::move(which);
    m_after = std::move(then);
}

void TcpProxy::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void TcpProxy::SetAnswerEveryOther(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_everyOther = on;
}

void TcpProxy::RepeatRepliesLate(int everyNth, std::chrono::milliseconds after) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repeatEvery = std::max(0, everyNth);
    m_repeatAfter = after;
}

void TcpProxy::SetIdleClose(std::chrono::milliseconds idle) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idleClose = idle;
    }
    Wake();
}

void TcpProxy::CloseConnections() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closeAll = true;
    }
    Wake();
    // Done once the forwarding thread has taken the request.
    while (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_closeAll)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TcpProxy::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listen = false;
    }
    CloseConnections();
}

bool TcpProxy::Reopen() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listen = true;
        m_closeAll = false;
    }
    Wake();
    // The listener is back (or could not be had) once the thread has looked.
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_listener >= 0)
                return true;
            if (!m_listen)
                return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void TcpProxy::AcceptOne() {
    int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;
    m_accepted.fetch_add(1);
    int target = ConnectTo(m_targetAddress, m_targetPort);
    if (target < 0) {
        // No target: the client sees its peer go at once.
        ::close(client);
        return;
    }
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto pair = std::make_unique<Pair>();
    pair->client = client;
    pair->target = target;
    m_pairs.push_back(std::move(pair));
}

void TcpProxy::QueueReply(Pair& pair, std::vector<std::uint8_t> reply) {
    Fault fault = Fault::kNone;
    std::chrono::milliseconds delay{0};
    std::size_t keep = 0;
    bool repeat = false;
    std::chrono::milliseconds repeatAfter{0};
    std::function<void()> then;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_replyCount;
        if (m_silent || (m_everyOther && m_replyCount % 2 == 0)) {
            m_dropped.fetch_add(1);
            return;
        }
        if (m_change && m_change(reply)) {
            m_change = nullptr;
            m_faultsApplied.fetch_add(1);
        }
        // A reset waits for the reply it names.
        if (m_fault != Fault::kReset || !m_resetWhich || m_resetWhich(reply))
            std::swap(fault, m_fault);
        delay = m_delay;
        keep = m_keep;
        repeat = m_repeatEvery > 0 && m_replyCount % m_repeatEvery == 0;
        repeatAfter = m_repeatAfter;
        if (m_after && (!m_afterWhich || m_afterWhich(reply))) {
            then = std::move(m_after);
            m_after = nullptr;
        }
    }
    if (fault != Fault::kNone)
        m_faultsApplied.fetch_add(1);
    const Clock::time_point now = Clock::now();
    switch (fault) {
        case Fault::kDrop:
            m_dropped.fetch_add(1);
            return;
        case Fault::kReset:
            m_dropped.fetch_add(1);
            pair.reset = true;
            return;
        case Fault::kDuplicate:
            pair.toClient.push_back({reply, now});
            break;
        case Fault::kCut:
            reply.resize(std::min(keep, reply.size()));
            break;
        default:
            break;
    }
    if (repeat)
        pair.late.push_back({reply, now + repeatAfter});
    pair.toClient.push_back(
        {std::move(reply), fault == Fault::kDelay ? now + delay : now, false, std::move(then)});
    m_replies.fetch_add(1);
}

void TcpProxy::TakeReplies(Pair& pair, std::vector<std::uint8_t> bytes) {
    if (!m_frames) {
        QueueReply(pair, std::move(bytes));
        return;
    }
    pair.fromTarget.insert(pair.fromTarget.end(), bytes.begin(), bytes.end());
    for (;;) {
        const std::size_t n = m_frames(pair.fromTarget.data(), pair.fromTarget.size());
        if (n == 0 || n > pair.fromTarget.size())
            return;
        std::vector<std::uint8_t> frame(pair.fromTarget.begin(),
                                        pair.fromTarget.begin() + static_cast<long>(n));
        pair.fromTarget.erase(pair.fromTarget.begin(),
                              pair.fromTarget.begin() + static_cast<long>(n));
        QueueReply(pair, std::move(frame));
    }
}

void TcpProxy::Run() {
    std::vector<std::uint8_t> scratch(65536);
    while (!m_stop.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closeAll) {
                m_pairs.clear();
                m_closeAll = false;
            }
            if (!m_listen && m_listener >= 0)
                CloseFd(m_listener);
            if (m_listen && m_listener < 0 && !Listen())
                m_listen = false;  // Reopen answers false
        }
        std::chrono::milliseconds idleClose;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idleClose = m_idleClose;
        }
        m_open.store(static_cast<int>(m_pairs.size()));

        // Send what is due; a delayed reply holds back the ones behind it.
        const Clock::time_point now = Clock::now();
        int timeoutMs = 200;
        auto waitUntil = [&](Clock::time_point due) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            timeoutMs = std::min<int>(timeoutMs, static_cast<int>(wait.count()) + 1);
        };
        for (auto& p : m_pairs) {
            if (p->reset) {
                linger l{1, 0};
                ::setsockopt(p->client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                CloseFd(p->client);
                CloseFd(p->target);
                continue;
            }
            if (idleClose.count() > 0 && p->toClient.empty() && p->toTarget.empty()) {
                if (now - p->lastTraffic >= idleClose) {
                    m_closedIdle.fetch_add(1);
                    CloseFd(p->client);
                    CloseFd(p->target);
                    continue;
                }
                waitUntil(p->lastTraffic + idleClose);
            }
            // A late repeat goes out between whole replies, ahead of those not yet started.
            while (!p->late.empty() && p->late.front().due <= now &&
                   (p->toClient.empty() || !p->toClient.front().started)) {
                p->toClient.push_front({std::move(p->late.front().bytes), now});
                p->late.pop_front();
                m_repeatedLate.fetch_add(1);
            }
            if (!p->late.empty())
                waitUntil(p->late.front().due);
            while (p->client >= 0 && !p->toClient.empty()) {
                auto& head = p->toClient.front();
                if (head.due > now) {
                    auto wait =
                        std::chrono::duration_cast<std::chrono::milliseconds>(head.due - now);
                    timeoutMs = std::min<int>(timeoutMs, static_cast<int>(wait.count()) + 1);
                    break;
                }
                const std::size_t before = head.bytes.size();
                if (!SendSome(p->client, head.bytes)) {
                    CloseFd(p->client);
                    break;
                }
                if (head.bytes.size() != before)
                    p->lastTraffic = now;
                if (!head.bytes.empty()) {
                    head.started = true;
                    timeoutMs = std::min(timeoutMs, 5);
                    break;
                }
                if (head.then)
                    head.then();
                p->toClient.pop_front();
            }
            if (p->target >= 0 && !SendSome(p->target, p->toTarget))
                CloseFd(p->target);
            if (!p->toTarget.empty())
                timeoutMs = std::min(timeoutMs, 5);
            if (p->targetGone && p->toClient.empty())
                CloseFd(p->client);
        }
        std::erase_if(m_pairs, [](const std::unique_ptr<Pair>& p) {
            return p->client < 0 || (p->target < 0 && !p->targetGone);
        });

        std::vector<pollfd> fds;
        fds.push_back({m_wake[0], POLLIN, 0});
        if (m_listener >= 0)
            fds.push_back({m_listener, POLLIN, 0});
        const std::size_t first = fds.size();
        for (auto& p : m_pairs) {
            fds.push_back({p->client, POLLIN, 0});
            fds.push_back({p->target, static_cast<short>(p->target >= 0 ? POLLIN : 0), 0});
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        for (std::size_t i = 0; i < m_pairs.size(); ++i) {
            Pair& p = *m_pairs[i];
            const pollfd& c = fds[first + 2 * i];
            const pollfd& t = fds[first + 2 * i + 1];
            if (c.revents) {
                ssize_t n = ::recv(p.client, scratch.data(), scratch.size(), 0);
                if (n > 0) {
                    p.lastTraffic = Clock::now();
                    p.toTarget.insert(p.toTarget.end(), scratch.begin(), scratch.begin() + n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The client went: so does its connection to the target.
                    CloseFd(p.client);
                    CloseFd(p.target);
                }
            }
            if (p.target >= 0 && t.revents) {
                ssize_t n = ::recv(p.target, scratch.data(), scratch.size(), 0);
                if (n > 0) {
                    p.lastTraffic = Clock::now();
                    TakeReplies(p, std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    CloseFd(p.target);
                    p.targetGone = true;
                }
            }
        }
        if (m_listener >= 0 && fds.size() > 1 && fds[1].fd == m_listener && fds[1].revents)
            AcceptOne();
    }
}

}  // namespace testkit
