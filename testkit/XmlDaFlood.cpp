/*
 * Puts HTTP POST load on a server from loopback addresses and measures how it copes. Each flood
 * thread owns one poster, and so one connection, which it keeps from post to post; the threads
 * share the request body, the stop flag, the counters and one sample reply. A timed reader goes
 * through the same poster on the caller's own thread, so its latencies can be taken while a flood
 * runs. Memory figures come from the process's status file in /proc.
 */
#include "testkit/XmlDaFlood.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "testkit/ClientStream.h"
#include "testkit/RawHttp.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// The colon joined to the name keeps a field from matching a longer one that starts alike. atol
// skips the blanks before the number and stops at the unit after it. A process that is gone or a
// field that is absent gives 0.
long StatusValue(pid_t pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(name, 0) == 0)
            return std::atol(line.c_str() + name.size());
    return 0;
}

}  // namespace

HttpPoster::HttpPoster(std::string from, std::uint16_t port, std::string userAndPassword, bool tls)
    : from_(std::move(from)),
      port_(port),
      authorization_(userAndPassword.empty() ? std::string() : BasicCredentials(userAndPassword)),
      tls_(tls) {}

// Defined here, where ClientStream is a complete type; the header only declares it, and unique_ptr
// needs the whole type to delete it.
HttpPoster::~HttpPoster() = default;

int HttpPoster::Post(const std::string& body, std::string* reply,
                     std::chrono::milliseconds timeout) {
    // The server closes a connection kept idle past its head time-out: as any HTTP client, a
    // request that found its kept connection closed, without a byte of answer, goes once more on
    // a new one.
    const bool kept = stream_ != nullptr;
    const int status = PostOnce(body, reply, timeout);
    // A connection opened for this very post gets no second try, nor does one that broke off after
    // part of an answer.
    if (status == 0 && kept && closedUnanswered_)
        return PostOnce(body, reply, timeout);
    return status;
}

int HttpPoster::PostOnce(const std::string& body, std::string* reply,
                         std::chrono::milliseconds timeout) {
    closedUnanswered_ = false;
    if (!stream_) {
        stream_ = std::make_unique<ClientStream>(from_, port_, tls_);
        if (!stream_->Ok()) {
            stream_.reset();
            return 0;
        }
        // A server that stops reading must not hold the sender past its time either.
        stream_->LimitSends(timeout);
    }
    if (!stream_->Send(PostRequest(body, authorization_))) {
        stream_.reset();
        // A failed send counts as closed unanswered, so Post may repeat it if the connection was a
        // kept one.
        closedUnanswered_ = true;
        return 0;
    }
    bool closed = false;
    const std::string got = stream_->ReadResponse(Clock::now() + timeout, &closed);
    closedUnanswered_ = closed && got.empty();
    bool close = false;
    const std::size_t whole = WholeResponse(got, &close);
    if (whole == 0) {
        // The connection goes too: the rest of a late answer would otherwise be read as the reply
        // to the next request.
        stream_.reset();
        return 0;
    }
    if (close)
        stream_.reset();
    if (reply) {
        // `whole` counts from the status line, so the head is taken off: with the blank line found
        // at 96 and `whole` 150, the body is the 50 bytes from 100.
        const std::size_t start = got.find("\r\n\r\n") + 4;
        *reply = got.substr(start, whole - start);
    }
    return HttpStatusOf(got);
}

PostFlood::PostFlood(std::uint16_t port, int addresses, int perAddress, std::string body,
                     std::string userAndPassword, int rounds, int firstHost, bool tls)
    : body_(std::move(body)), perConnection_(static_cast<std::size_t>(addresses * perAddress)) {
    for (int a = 0; a < addresses; ++a)
        for (int k = 0; k < perAddress; ++k) {
            // One counter for each connection: with 4 per address, the second connection (k = 1)
            // of the third address (a = 2) has slot 9.
            const std::size_t slot = static_cast<std::size_t>(a * perAddress + k);
            const std::string from = "127.0.0." + std::to_string(firstHost + a);
            threads_.emplace_back([this, from, port, userAndPassword, rounds, slot, tls] {
                HttpPoster poster(from, port, userAndPassword, tls);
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
                    // Raised after the totals, so once AwaitPosts sees a post here, the answered,
                    // refused or failed count already holds it.
                    ++perConnection_[slot];
                }
            });
        }
}

// The threads use this object's members, and destroying a std::thread still joinable would end the
// program.
PostFlood::~PostFlood() {
    Stop();
}

bool PostFlood::AwaitPosts(long posts, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        // The slowest connection decides, not the sum. With `rounds` set below `posts` this can't
        // come true, and the wait lasts the whole limit.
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
    // The joinable test lets Stop be called again, as the destructor does after an explicit call.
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
                     std::chrono::milliseconds duration, const std::string& from, bool tls) {
    HttpPoster poster(from, port, userAndPassword, tls);
    std::vector<double> ms;
    TimedReads out;
    // The time is checked only between reads, so the last one may end after `duration`.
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
    // Only good reads are ranked: of 200, the median is index 100 and p99 index 198. With none,
    // the times stay 0.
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
