/*
 * Reads the items in a loop while following the proxy's counts of idle closes and replies, until a
 * reply follows the second close or the time runs out, which leaves `answered` false.
 */
#include "testkit/IdleCloseWatch.h"

#include <chrono>
#include <thread>

namespace testkit {

IdleCloseWatch WatchIdleCloses(TcpProxy& proxy, road::Client& client,
                               const std::vector<std::string>& ids) {
    using Clock = std::chrono::steady_clock;
    IdleCloseWatch watch;
    int repliesAtClose = -1;
    for (const auto end = Clock::now() + std::chrono::seconds(60);
         !watch.answered && Clock::now() < end;) {
        // The reply count is kept once, when the second close is first seen. With 7 replies then,
        // `answered` needs an eighth.
        if (repliesAtClose < 0 && proxy.ClosedIdle() >= 2)
            repliesAtClose = proxy.Replies();
        watch.answered = repliesAtClose >= 0 && proxy.Replies() > repliesAtClose;
        for (const road::ItemValue& v : client.Read(ids)) {
            ++watch.reads;
            if (!v.Good() || v.value == "false")
                watch.bad.push_back(v.name + " " + v.Text());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return watch;
}

}  // namespace testkit
