#pragma once
// A small TCP proxy that misbehaves on request, as lines and PLCs do: it listens on 127.0.0.1
// (port 0, see Port()), forwards every connection to a target, and can duplicate, cut, delay
// or drop the next reply (the bytes the target sends back), go silent, close its connections,
// or stop listening and listen again on the same port.
//
// A reply is one frame when the test gives a frame-length function (FrameLength, for example
// LengthFieldFrames for a length field in the header), else one read of the target's side.
// The proxy knows no protocol: what a frame is comes from the test.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// The length of the first frame in `size` bytes received so far, or 0 when the bytes do not
// yet tell (they are kept until more come).
using FrameLength = std::function<std::size_t(const std::uint8_t* data, std::size_t size)>;

// Frames whose header holds their length: a big-endian field of `width` bytes (1 to 4) at
// `offset`; a frame is that value plus `add` bytes long.
FrameLength LengthFieldFrames(std::size_t offset, std::size_t width, std::size_t add);

class TcpProxy {
public:
    TcpProxy(std::string targetAddress, std::uint16_t targetPort, FrameLength frames = {});
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    // Before Start: listen on `address` in the network namespace at `netnsPath` (as
    // "/run/netns/NAME"), so that clients reach the proxy through that namespace's links (a
    // router between, say); the target is still reached from this process's namespace.
    void ListenIn(std::string netnsPath, std::string address);
    // Listens and starts forwarding; false when no port could be had.
    bool Start();
    std::uint16_t Port() const { return m_port.load(); }

    // One-shot faults for the next reply on any connection (a new call replaces one not yet
    // applied). Duplicate: the reply goes out twice, back to back. Drop: it never goes out.
    // Delay: it goes out `by` later, and the replies behind it wait for it. Cut: only its
    // first `keep` bytes go out, the rest is dropped.
    void DuplicateNextReply();
    void DropNextReply();
    void DelayNextReply(std::chrono::milliseconds by);
    void CutNextReply(std::size_t keep);
    // The next reply for which `change` answers true goes out as `change` left it: a peer that
    // refuses or garbles one chosen reply. Replies before it pass unchanged (`change` must
    // leave them as they are); a new call replaces one not yet applied.
    void ChangeNextReply(std::function<bool(std::vector<std::uint8_t>& reply)> change);
    // The next reply that `which` takes (any, when empty) never goes out, and the client's
    // connection is reset in its place: a peer that carried the request out and then ended the
    // connection before its answer.
    void ResetAtNextReply(std::function<bool(const std::vector<std::uint8_t>& reply)> which = {});
    // After the next reply that `which` takes (any, when empty) has gone out whole to the
    // client, `then` runs on the forwarding thread (it must be quick).
    void AfterNextReply(std::function<bool(const std::vector<std::uint8_t>& reply)> which,
                        std::function<void()> then);
    // While on, every reply is dropped: a peer that takes requests and never answers.
    void SetSilent(bool silent);
    // While on, every second reply is dropped: a peer that answers every other request.
    void SetAnswerEveryOther(bool on);
    // Every `everyNth` reply (0: none) goes out once more `after` later, between whole replies:
    // a reply repeated late, as a peer or a line that retransmits sends it.
    void RepeatRepliesLate(int everyNth, std::chrono::milliseconds after);
    // A connection on which nothing passed either way for `idle` (0: never) is closed on both
    // sides, the client seeing an end of stream: a device that closes idle connections.
    void SetIdleClose(std::chrono::milliseconds idle);
    // Closes every open connection on both sides; new ones are still accepted.
    void CloseConnections();
    // Stops listening and closes every connection: connecting is refused until Reopen, which
    // listens again on the same port (false when it cannot).
    void Close();
    bool Reopen();

    // Connections accepted, replies (frames or reads) forwarded and dropped, one-shot faults
    // applied, connections open.
    int Accepted() const { return m_accepted.load(); }
    int Replies() const { return m_replies.load(); }
    int Dropped() const { return m_dropped.load(); }
    int FaultsApplied() const { return m_faultsApplied.load(); }
    int OpenConnections() const { return m_open.load(); }
    // Replies sent once more late, and connections closed for being idle.
    int RepeatedLate() const { return m_repeatedLate.load(); }
    int ClosedIdle() const { return m_closedIdle.load(); }

private:
    enum class Fault { kNone, kDuplicate, kDrop, kDelay, kCut, kReset };
    struct Pair;

    bool Listen();
    void Run();
    void Wake();
    void AcceptOne();
    // Moves what the target sent into replies, faults applied, onto the client's queue.
    void TakeReplies(Pair& pair, std::vector<std::uint8_t> bytes);
    void QueueReply(Pair& pair, std::vector<std::uint8_t> reply);
    void SetFault(Fault fault, std::chrono::milliseconds delay, std::size_t keep);

    const std::string m_targetAddress;
    const std::uint16_t m_targetPort;
    const FrameLength m_frames;
    std::atomic<std::uint16_t> m_port{0};
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_mutex;  // the requests below, taken by the forwarding thread
    Fault m_fault = Fault::kNone;
    std::chrono::milliseconds m_delay{0};
    std::size_t m_keep = 0;
    std::function<bool(std::vector<std::uint8_t>&)> m_change;
    std::function<bool(const std::vector<std::uint8_t>&)> m_resetWhich;
    std::function<bool(const std::vector<std::uint8_t>&)> m_afterWhich;
    std::function<void()> m_after;
    std::string m_netns;
    std::string m_listenAddress = "127.0.0.1";
    bool m_silent = false;
    bool m_everyOther = false;
    int m_repeatEvery = 0;
    std::chrono::milliseconds m_repeatAfter{0};
    std::chrono::milliseconds m_idleClose{0};
    long m_replyCount = 0;  // replies the target sent, counted for the two above
    bool m_closeAll = false;
    bool m_listen = true;

    std::vector<std::unique_ptr<Pair>> m_pairs;  // the forwarding thread's
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_replies{0};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_faultsApplied{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_repeatedLate{0};
    std::atomic<int> m_closedIdle{0};
};

}  // namespace testkit
