// The real Quorvix with users: 1,000 signed-in subscription clients (10 reader users, one per
// address, 100 clients each) poll their subscriptions, and an operator (a writer) reads every
// 10 ms on a kept-alive connection; with state.range(1), beside a flood of bad logins (64 clients
// on addresses of their own, made-up names, wrong passwords) that keeps the waiting places of
// logins taken. At a moment of the run comes state.range(0): 0 nothing (the anchors), 1 an
// unrelated user added, 2 a restart of the service. Over the 30 s from then: how many
// subscription clients were answered 503 (or 401) at least once, how many were serving at the
// end, and the operator's Reads answered (p50, p99; a Read unanswered after 10 s failed).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"
#include "platform/opc/Value.h"
#include "server/ServerMain.h"
#include "testkit/LoginFlood.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RawHttp.h"
#include "testkit/XmlDaClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSubscribers = 1000;
constexpr int kReaderUsers = 10;
constexpr int kFloodClients = 64;
constexpr auto kWindow = 30s;

const std::string kNs = "http://opcfoundation.org/webservices/XMLDA/1.0/";

// Wraps the client number onto the ten users, so clients 7, 17 and 997 all sign in as reader7.
std::string ReaderName(int k) {
    return "reader" + std::to_string(k % kReaderUsers);
}

// 1,000 subscription clients on one thread: each subscribes, then polls its subscription
// (HoldTime 500 ms, WaitTime 1 s) on a kept-alive connection with its credentials. A refused
// request closes its connection; the client tries again after a second, subscribing again when
// its subscription is gone. What each client met is counted from Mark() on.
class Subscribers {
public:
    // The vector gets its full size here and is not resized later, because Run() keeps pointers
    // into it. Its thread starts only once each client has its address and credentials.
    explicit Subscribers(std::uint16_t port) : port_(port), clients_(kSubscribers) {
        for (int k = 0; k < kSubscribers; ++k) {
            clients_[k].from = "127.0.2." + std::to_string(1 + k % kReaderUsers);
            clients_[k].credentials = testkit::BasicCredentials(ReaderName(k) + ":r-secret");
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Subscribers() {
        // The order matters: the thread is the one that uses the descriptors, so they are closed
        // only after it has ended. Its poll times out after 20 ms, which bounds how long an idle
        // loop takes to see the flag.
        stop_ = true;
        thread_.join();
        for (Client& c : clients_)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    // Clients whose subscription is serving (its last poll answered).
    int Serving() const { return serving_; }
    // Nothing needs resetting here, since the 503 and 401 counts and their per-client flags stay
    // untouched until mark_ is set.
    void Mark() { mark_ = true; }
    int With503() const { return with503_; }
    int With401() const { return with401_; }

private:
    // The fields together tell where a client stands. A negative fd is no connection, an empty out
    // is no request under way, sent below the size of out is a request still going out, and sent
    // equal to it is waiting for the answer. The default nextAt lies in the past, so a new client
    // starts on the first pass.
    struct Client {
        std::string from, credentials, handle, out, in;
        int fd = -1;
        std::size_t sent = 0;
        bool connecting = false, serving = false, saw503 = false, saw401 = false;
        Clock::time_point nextAt;
    };

    // The handle decides the request: without one the client subscribes, with one it polls.
    // HoldTime is a point in time and not a duration, so the text has to be built afresh for each
    // poll. The server may hold such a poll for about 1.5 s, 500 ms up to the hold time and 1,000
    // ms of waiting after it.
    std::string RequestOf(const Client& c) const {
        std::string body;
        if (c.handle.empty())
            body =
                testkit::Envelope("<Subscribe xmlns=\"" + kNs +
                                  "\" ReturnValuesOnReply=\"true\" SubscriptionPingRate=\"20000\">"
                                  "<ItemList><Items ItemName=\"Plc1.Line.Temp\" "
                                  "RequestedSamplingRate=\"1000\"/></ItemList></Subscribe>");
        else
            body = testkit::Envelope(
                "<SubscriptionPolledRefresh xmlns=\"" + kNs + "\" HoldTime=\"" +
                platform::opc::FormatDateTime(std::chrono::system_clock::now() + 500ms) +
                "\" WaitTime=\"1000\"><ServerSubHandles>" + c.handle +
                "</ServerSubHandles></SubscriptionPolledRefresh>");
        return testkit::PostRequest(body, c.credentials);
    }

    // Forgets the connection and the request under way but keeps the handle, so a client that
    // reconnects goes on polling the subscription it had. Emptying out is what makes Run() see the
    // client as idle and begin again once nextAt has come.
    void Drop(Client& c, bool retryLater) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        c.in.clear();
        c.out.clear();
        c.connecting = false;
        SetServing(c, false);
        c.nextAt = Clock::now() + (retryLater ? 1s : 0s);
    }

    // Keeps serving_ equal to the number of clients whose flag is set, by counting changes only. A
    // client answered ten times in a row adds one, and dropping one that was not serving takes
    // nothing off.
    void SetServing(Client& c, bool serving) {
        if (c.serving != serving)
            serving_ += serving ? 1 : -1;
        c.serving = serving;
    }

    // Starts the next request, on the open connection if there is one. When connecting fails, fd
    // stays negative and nextAt moves a second on; Run() checks fd after the call for that reason.
    void Begin(Client& c) {
        if (c.fd < 0) {
            c.fd = testkit::ConnectFrom(c.from, port_, false);
            if (c.fd < 0) {
                Drop(c, true);
                return;
            }
            c.connecting = true;
        }
        c.out = RequestOf(c);
        c.sent = 0;
        c.in.clear();
    }

    // Takes one complete answer and decides what the client does next: poll again at once,
    // reconnect at once, or wait a second.
    void Answered(Client& c, int status, const std::string& body, bool close) {
        if (mark_) {
            // The flag makes this a count of clients and not of answers: a client refused five
            // times after Mark() adds one.
            if (status == 503 && !c.saw503) {
                c.saw503 = true;
                ++with503_;
            }
            if (status == 401 && !c.saw401) {
                c.saw401 = true;
                ++with401_;
            }
        }
        if (status == 200 && c.handle.empty()) {
            // The searched text is 17 characters long, so the handle runs from at + 17 to the next
            // quote.
            const auto at = body.find("ServerSubHandle=\"");
            if (at != std::string::npos)
                c.handle = body.substr(at + 17, body.find('"', at + 17) - at - 17);
        }
        // The body is searched whatever the status, since a lost subscription can be reported
        // inside a 200. In that case the connection stays open and the cleared handle turns the
        // next request into a Subscribe.
        const bool gone = body.find("InvalidServerSubHandles") != std::string::npos ||
                          body.find("E_NOSUBSCRIPTION") != std::string::npos;
        if (gone)
            c.handle.clear();
        // A 200 to the Subscribe itself counts as serving as soon as it has brought a handle.
        SetServing(c, status == 200 && !gone && !c.handle.empty());
        // A 200 that closes the connection leads to an immediate reconnect, any other status to a
        // pause of a second. Either way the client is out of Serving() until its next good answer.
        if (close || status != 200) {
            Drop(c, status != 200);
            return;
        }
        c.out.clear();
        c.in.clear();
        c.nextAt = Clock::now();
    }

    // One pass starts the requests that are due, waits for the sockets and moves each ready client
    // one step on. The two lists are rebuilt each time and run in parallel: owners[k] is the
    // client behind fds[k].
    void Run() {
        std::vector<pollfd> fds;
        std::vector<Client*> owners;
        while (!stop_) {
            const auto now = Clock::now();
            fds.clear();
            owners.clear();
            for (Client& c : clients_) {
                if (c.fd < 0 || c.out.empty()) {
                    if (c.nextAt > now)
                        continue;
                    Begin(c);
                    if (c.fd < 0)
                        continue;
                }
                // A connection being set up also waits for POLLOUT, because a socket turns
                // writable when its connect has finished.
                const bool sending = c.connecting || c.sent < c.out.size();
                fds.push_back({c.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
                owners.push_back(&c);
            }
            // The timeout also drives the retries: with no socket ready, or none open at all, the
            // loop still comes round every 20 ms to look at nextAt and stop_.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                Client& c = *owners[k];
                if (!fds[k].revents)
                    continue;
                // A hang-up with data still to read goes on to recv, so that an answer sent just
                // before the close is not lost.
                if (fds[k].revents & (POLLERR | POLLHUP) && !(fds[k].revents & POLLIN)) {
                    Drop(c, true);
                    continue;
                }
                if (c.connecting || c.sent < c.out.size()) {
                    c.connecting = false;
                    // MSG_NOSIGNAL turns a write to a closed connection into an error return;
                    // without it SIGPIPE would end the whole benchmark process. A partial send
                    // moves sent on, and the rest goes out on a later pass.
                    const ssize_t n =
                        ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                    if (n <= 0) {
                        Drop(c, true);
                        continue;
                    }
                    c.sent += static_cast<std::size_t>(n);
                    continue;
                }
                char buf[8192];
                // One read per pass is enough: poll reports the socket again while data is left,
                // so an answer larger than the buffer gathers in c.in over several passes.
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    Drop(c, false);  // closed while idle or answering: again at once
                    continue;
                }
                c.in.append(buf, static_cast<std::size_t>(n));
                bool close = false;
                if (const std::size_t whole = testkit::WholeResponse(c.in, &close)) {
                    // The body is handed over as a copy made by substr, which matters because
                    // Answered() empties c.in.
                    const std::size_t body = c.in.find("\r\n\r\n") + 4;
                    Answered(c, testkit::HttpStatusOf(c.in), c.in.substr(body, whole - body),
                             close);
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<Client> clients_;
    // These are shared with the benchmark's thread and therefore atomic; the clients themselves
    // belong to the polling thread until it is joined.
    std::atomic<bool> stop_{false}, mark_{false};
    std::atomic<int> serving_{0}, with503_{0}, with401_{0};
    std::thread thread_;
};

// The operator: a writer reading every 10 ms on a kept-alive connection from 127.0.0.1 (another
// one when it is closed or a Read goes 10 s unanswered). Counts the Reads answered from Mark().
class Operator {
public:
    explicit Operator(std::uint16_t port) : port_(port) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Operator() {
        stop_ = true;
        thread_.join();
    }
    void Mark() {
        std::lock_guard lock(mutex_);
        ms_.clear();
        failed_ = 0;
    }
    // The Reads answered since Mark(), p50 and p99 of their times, and those given up.
    void Figures(long& reads, double& p50, double& p99, long& failed) {
        std::lock_guard lock(mutex_);
        // Sorts a copy, so the lock is needed only against Run() adding to the vector. With 200
        // Reads p50 is element 100 and p99 element 198; with none both are 0, which has to be read
        // together with the count.
        std::vector<double> ms = ms_;
        std::sort(ms.begin(), ms.end());
        reads = static_cast<long>(ms.size());
        p50 = ms.empty() ? 0 : ms[ms.size() / 2];
        p99 = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        failed = failed_;
    }

private:
    // Sends one prepared request over and over. A failed connect, a failed send, a status other
    // than 200 and an incomplete answer each add one to failed_, so while the service is down the
    // count rises with each attempt.
    void Run() {
        const std::string read = testkit::PostRequest(
            testkit::Envelope(
                "<Read xmlns=\"" + kNs +
                "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/></ItemList></Read>"),
            testkit::BasicCredentials("op:op-secret"));
        int fd = -1;
        while (!stop_) {
            if (fd < 0)
                fd = testkit::ConnectFrom("127.0.0.1", port_);
            bool answered = false;
            // Taken after connecting, so the times cover the request and its answer but not the
            // setting up of a new connection.
            const auto t0 = Clock::now();
            if (fd >= 0 && testkit::SendAll(fd, read)) {
                const std::string got = testkit::ReadResponse(fd, t0 + 10s);
                answered = testkit::HttpStatusOf(got) == 200 && testkit::WholeResponse(got) > 0;
            }
            {
                // Held for the bookkeeping alone; holding it during the Read could block Mark()
                // and Figures() for up to 10 s.
                std::lock_guard lock(mutex_);
                if (answered)
                    ms_.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                else
                    ++failed_;
            }
            // The connection is given up along with the Read, as a late answer on it would be
            // taken for the answer to the next one.
            if (!answered) {
                if (fd >= 0)
                    ::close(fd);
                fd = -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (fd >= 0)
            ::close(fd);
    }

    std::uint16_t port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> ms_;
    long failed_ = 0;
    std::thread thread_;
};

void BM_SubscribersBesideALoginFlood(benchmark::State& state) {
    for (auto _ : state) {
        testkit::QuorvixProcess q;
        const std::uint16_t port = q.UseFreePort();
        q.ServiceFile(q.FakeWorkbook());
        std::string error;
        bool stored = platform::opc::StoreUser(quorvix::kXmlDaKey, "op", "op-secret",
                                               platform::opc::Right::Write, error);
        // After a failure the && skips the remaining users, so error still holds the message of
        // the one that failed.
        for (int k = 0; k < kReaderUsers; ++k)
            stored =
                stored && platform::opc::StoreUser(quorvix::kXmlDaKey, ReaderName(k), "r-secret",
                                                   platform::opc::Right::Read, error);
        if (!stored || !q.StartService()) {
            state.SkipWithError(("no service: " + error + q.ErrFile()).c_str());
            return;
        }
        Subscribers subscribers(port);
        // Waits up to two minutes for all clients and then goes on regardless; the counter
        // "subscribed" shows how many there were.
        for (const auto until = Clock::now() + 120s;
             subscribers.Serving() < kSubscribers && Clock::now() < until;)
            std::this_thread::sleep_for(100ms);
        const int subscribed = subscribers.Serving();
        // Without a flood the object is still made, with 0 clients, so the code below needs no
        // second case.
        testkit::LoginFlood flood(port, state.range(1) ? kFloodClients : 0, 600s);
        Operator op(port);
        if (state.range(1))
            flood.AwaitBusy(100);
        std::this_thread::sleep_for(3s);
        // Both are marked before the event, so that refusals and slow Reads it causes from its
        // first moment are counted.
        subscribers.Mark();
        op.Mark();
        const auto t0 = Clock::now();
        if (state.range(0) == 1) {
            platform::opc::StoreUser(quorvix::kXmlDaKey, "newcomer", "n-secret",
                                     platform::opc::Right::Read, error);
        } else if (state.range(0) == 2) {
            q.StopService();
            q.StartService();
        }
        // Measured from t0, so the time spent adding the user or restarting the service is part of
        // the 30 s.
        std::this_thread::sleep_until(t0 + kWindow);
        state.counters["subscribed"] = subscribed;
        state.counters["clients_503"] = subscribers.With503();
        state.counters["clients_401"] = subscribers.With401();
        // Read while the service still runs; stopping it first would make the clients drop out of
        // this count.
        state.counters["serving_at_end"] = subscribers.Serving();
        long reads = 0, failed = 0;
        double p50 = 0, p99 = 0;
        op.Figures(reads, p50, p99, failed);
        state.counters["operator_reads"] = static_cast<double>(reads);
        state.counters["operator_failed"] = static_cast<double>(failed);
        state.counters["operator_p50_ms"] = p50;
        state.counters["operator_p99_ms"] = p99;
        state.counters["flood_503"] = static_cast<double>(flood.Busy());
        flood.Stop();
        q.StopService();
    }
}
// The first pair runs without a flood, the second with it. The second is also the one to compare
// the added user and the restart with, as both of those run beside the flood.
BENCHMARK(BM_SubscribersBesideALoginFlood)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
