#pragma once
// A peer behind the proxy that closes idle connections: the items are read until the peer has
// closed the idle connection twice and answered a request after the second close, which went
// out on a new connection. Every read on the way must be good and not "false" (STATUS).

#include <string>
#include <vector>

#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"

namespace testkit {

struct IdleCloseWatch {
    bool answered = false;  // a reply came after the second idle close
    int reads = 0;
    std::vector<std::string> bad;  // each read that was bad, or "false": its item and text
};

// Reads `ids` every 250 ms, 60 s at most.
IdleCloseWatch WatchIdleCloses(TcpProxy& proxy, road::Client& client,
                               const std::vector<std::string>& ids);

}  // namespace testkit
