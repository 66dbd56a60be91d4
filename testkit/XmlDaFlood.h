#pragma once
// Floods of XML-DA requests as a hostile client sends them, beside a client whose Reads are
// timed: raw HTTP/1.1 (or HTTPS) on kept-alive connections from loopback addresses of their own
// (127.0.0.10, 127.0.0.11, ...), each with Basic credentials, so the server sees many clients
// of one user. Also the resident memory of a process, read from /proc.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class ClientStream;

// One kept-alive connection from a loopback address to 127.0.0.1:port, over TLS when asked;
// after a failure the next post opens a new one.
class HttpPoster {
public:
    HttpPoster(std::string from, std::uint16_t port, std::string userAndPassword = {},
               bool tls = false);
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    // Posts the body to /DA: the HTTP status, 0 when no whole answer came within `timeout`. A
    // kept connection the server closed before answering is opened again for the request.
    // `reply` (when given) takes the answer's body.
    int Post(const std::string& body, std::string* reply = nullptr,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    int PostOnce(const std::string& body, std::string* reply, std::chrono::milliseconds timeout);

    std::string from_;
    std::uint16_t port_;
    std::string authorization_;
    bool tls_;
    std::unique_ptr<ClientStream> stream_;
    bool closedUnanswered_ = false;  // the last try's connection closed before any answer
};

// `addresses` loopback addresses from 127.0.0.<firstHost> on, `perAddress` connections each,
// every one posting `body` over and over until stopped (or `rounds` times when not 0).
class PostFlood {
public:
    PostFlood(std::uint16_t port, int addresses, int perAddress, std::string body,
              std::string userAndPassword, int rounds = 0, int firstHost = 10, bool tls = false);
    ~PostFlood();
    PostFlood(const PostFlood&) = delete;
    PostFlood& operator=(const PostFlood&) = delete;

    // Until every connection has posted `posts` times (answered or not), or `limit` has
    // passed: whether they had.
    bool AwaitPosts(long posts, std::chrono::milliseconds limit);
    // Asks for no more posts (it returns at once; floods side by side end together).
    void StopPosting() { stop_ = true; }
    // Ends the posting; the posts under way end with their answers.
    void Stop();
    long Answered() const { return answered_; }  // status 200
    long Refused() const { return refused_; }    // another status (a SOAP fault, 503, ...)
    long Failed() const { return failed_; }      // no answer
    // A body of an answer with status 200, for the test to look at.
    std::string SampleReply() const;

private:
    std::string body_;
    std::atomic<bool> stop_{false};
    std::atomic<long> answered_{0}, refused_{0}, failed_{0};
    std::vector<std::atomic<long>> perConnection_;
    mutable std::mutex sampleMutex_;
    std::string sample_;
    std::vector<std::thread> threads_;
};

// A client's Reads, one after the other on one connection, for `duration`: how many were
// answered (status 200 and a body holding `expect`), how many not, and their p50 and p99.
struct TimedReads {
    int reads = 0;
    int failed = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double slowestMs = 0;
};
TimedReads TimeReads(std::uint16_t port, const std::string& body,
                     const std::string& userAndPassword, const std::string& expect,
                     std::chrono::milliseconds duration, const std::string& from = "127.0.0.1",
                     bool tls = false);

// A process's resident memory now (VmRSS) and its high-water mark (VmHWM), KiB; 0 when unknown.
long ResidentKiB(pid_t pid);
long PeakResidentKiB(pid_t pid);

}  // namespace testkit
