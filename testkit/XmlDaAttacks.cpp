/*
 * Loads a server under test on loopback with slow uploads and with long polls, using one thread
 * per connection. The constructors start the threads, which open a stream, use it until it fails
 * or is finished, pause and open the next. Tests follow progress through shared atomic counters,
 * with AwaitSent or AwaitWaiting to block on them. Stop sets the flag the loops check and joins
 * the threads, and the destructors call it so that no thread outlives its object.
 */
#include "testkit/XmlDaAttacks.h"

#include <time.h>

#include <memory>

#include "testkit/ClientStream.h"
#include "testkit/RawHttp.h"
#include "testkit/XmlDaClient.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

// A stream is given up this long after the server stopped answering or closed it, before the
// next is opened: no tight loop against a server that refuses.
constexpr auto kReopenPause = std::chrono::milliseconds(100);

std::string Host(int firstHost, int k) {
    return "127.0.0." + std::to_string(firstHost + k);
}

// Waits `span`, or less once `stop` is set.
void Pause(const std::atomic<bool>& stop, std::chrono::milliseconds span) {
    // Sleeps at most 20 ms at a time, so a 900 ms pause ends soon after a stop instead of holding
    // up the join.
    for (const auto end = Clock::now() + span; !stop && Clock::now() < end;)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
}

// One response on the stream, read in slices so that a stop ends the wait.
std::string Answer(ClientStream& s, const std::atomic<bool>& stop, std::chrono::seconds limit) {
    std::string got;
    bool closed = false;
    // Each slice waits up to 200 ms and adds to what came before. A stop, a close or the limit can
    // end the loop early, and then the text comes back incomplete.
    for (const auto end = Clock::now() + limit;
         !stop && !closed && WholeResponse(got) == 0 && Clock::now() < end;)
        got += s.ReadResponse(Clock::now() + std::chrono::milliseconds(200), &closed);
    return got;
}

}  // namespace

BodyTrickle::BodyTrickle(std::uint16_t port, bool tls, const std::string& userAndPassword,
                         Form form) {
    const std::string head =
        "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
        (userAndPassword.empty() ? std::string() : BasicCredentials(userAndPassword)) +
        "Content-Length: " + std::to_string(form.declared) + "\r\n\r\n";
    for (int k = 0; k < form.connections; ++k)
        threads_.emplace_back([this, port, tls, head, form, k] {
            const std::string from = Host(form.firstHost, form.oneAddress ? 0 : k);
            const std::string piece(form.piece, ' ');
            while (!stop_) {
                ClientStream s(from, port, tls);
                s.LimitSends(std::chrono::seconds(5));
                bool alive = s.Ok() && s.Send(head);
                // The loop ends one piece short of the declared length: with 4 MiB declared and
                // pieces of 64 KiB, 63 of the 64 go out, about 57 s at one per 900 ms. The server
                // is still owed body bytes when the stream closes.
                for (std::size_t sent = 0; alive && !stop_ && sent + piece.size() < form.declared;
                     sent += piece.size()) {
                    alive = s.Send(piece);
                    if (alive)
                        sent_ += static_cast<long>(piece.size());
                    Pause(stop_, form.every);
                }
                // Counts streams ended before a stop, whether the server cut them, they never
                // opened or their pieces ran out.
                if (!stop_)
                    ++reopened_;
                Pause(stop_, kReopenPause);
            }
        });
}

BodyTrickle::~BodyTrickle() {
    Stop();
}

void BodyTrickle::Stop() {
    stop_ = true;
    // A joined thread is no longer joinable, so the destructor's Stop after an explicit one does
    // nothing.
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

bool BodyTrickle::AwaitSent(std::size_t bytes) {
    while (!stop_ && sent_ < static_cast<long>(bytes))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
}

std::string PaddedRefresh(const std::string& handle, std::chrono::seconds hold, std::size_t padTo) {
    // The hold time is an absolute UTC time taken from this machine's clock, so a body must be
    // built afresh for each request.
    const time_t at = ::time(nullptr) + hold.count();
    tm utc{};
    ::gmtime_r(&at, &utc);
    char holdTime[32];
    std::strftime(holdTime, sizeof holdTime, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string op = "<SubscriptionPolledRefresh xmlns=\"" + std::string(kDaNs) + "\" HoldTime=\"" +
                     holdTime + "\"><ServerSubHandles>" + handle + "</ServerSubHandles>";
    std::string body = Envelope(op + "</SubscriptionPolledRefresh>");
    // Built once to learn its size, then again with the shortfall as blanks inside the operation:
    // a 600-byte body and a `padTo` of 1000 give 400 blanks. A body already that long is left
    // alone.
    if (body.size() < padTo)
        body =
            Envelope(op + std::string(padTo - body.size(), ' ') + "</SubscriptionPolledRefresh>");
    return body;
}

WaitingRefreshes::WaitingRefreshes(std::uint16_t port, bool tls, const std::string& userAndPassword,
                                   const std::string& itemId, int count, std::size_t padTo,
                                   std::chrono::seconds hold, int firstHost)
    : count_(count) {
    const std::string credentials =
        userAndPassword.empty() ? std::string() : BasicCredentials(userAndPassword);
    const std::string subscribe =
        Envelope("<Subscribe xmlns=\"" + std::string(kDaNs) +
                 "\" SubscriptionPingRate=\"600000\"><ItemList><Items ItemName=\"" + itemId +
                 "\"/></ItemList></Subscribe>");
    for (int k = 0; k < count; ++k)
        threads_.emplace_back([=, this] {
            // Kept across reconnects, so a thread subscribes once and its later streams go on
            // polling the same subscription.
            std::string handle;
            bool counted = false;
            while (!stop_) {
                ClientStream s(Host(firstHost, k), port, tls);
                s.LimitSends(std::chrono::seconds(30));
                if (handle.empty() && s.Ok() && s.Send(PostRequest(subscribe, credentials))) {
                    const std::string got = Answer(s, stop_, std::chrono::seconds(60));
                    const auto at = got.find("ServerSubHandle=\"");
                    if (at != std::string::npos) {
                        // 17 is the length of the text searched for, quote included; the handle
                        // runs from there to the next quote.
                        handle = got.substr(at + 17, got.find('"', at + 17) - at - 17);
                        ++subscribed_;
                    }
                }
                while (!handle.empty() && !stop_ && s.Ok() &&
                       s.Send(PostRequest(PaddedRefresh(handle, hold, padTo), credentials))) {
                    // Only a thread's first refresh counts, so posted_ reaches count_ when each
                    // thread has sent one.
                    if (!counted)
                        ++posted_, counted = true;
                    // The answer may take the whole hold time, so the limit is that plus 60 s.
                    // Without a whole answer the stream is dropped and a new one opened.
                    if (WholeResponse(Answer(s, stop_, hold + std::chrono::seconds(60))) == 0)
                        break;
                }
                Pause(stop_, kReopenPause);
            }
        });
}

WaitingRefreshes::~WaitingRefreshes() {
    Stop();
}

void WaitingRefreshes::Stop() {
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

bool WaitingRefreshes::AwaitWaiting() {
    while (!stop_ && posted_ < count_)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !stop_;
}

}  // namespace testkit
