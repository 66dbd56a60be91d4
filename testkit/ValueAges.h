#pragma once
// Which value each watched item holds and when the peer replaced each one before it, so the
// tests that cut a peer's connection can tell a good read carrying a value from before the cut:
// a lost connection must never leave an old value served as good.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "testkit/RoadClient.h"

namespace testkit {

class ValueAges {
public:
    using Clock = std::chrono::steady_clock;

    // `item` holds `value` from now on; the value it held before was replaced now.
    void Set(const std::string& item, int value);
    // The value `item` holds (0 before its first Set).
    int Current(const std::string& item) const;

    // Reads the items (in the order of their first Set): counts the good reads in `good`, and in
    // `old` those whose value was replaced more than `bound` before the read was asked; a
    // message for each of those.
    std::vector<std::string> Read(road::Client& client, Clock::duration bound, int& good,
                                  int& old) const;
    // Every item reads good with the value it holds, each within `limit`.
    bool AllHeld(road::Client& client, std::chrono::milliseconds limit) const;

private:
    std::vector<std::string> items_;
    std::map<std::string, int> current_;
    std::map<std::string, std::map<int, Clock::time_point>> replaced_;
};

}  // namespace testkit
