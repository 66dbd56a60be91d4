/*
 * Keeps a ledger of the values a test gave its items and judges a server's reads against it. Set
 * moves the previous value into the replaced times, Read looks up there what the server returned,
 * and AllHeld waits for the current values. Past values are found by number alone, so each Set of
 * an item needs a number it has not held before.
 */
#include "testkit/ValueAges.h"

#include <sstream>

namespace testkit {

void ValueAges::Set(const std::string& item, int value) {
    const auto now = Clock::now();
    if (auto it = current_.find(item); it != current_.end())
        replaced_[item][it->second] = now;
    else
        items_.push_back(item);
    current_[item] = value;
}

int ValueAges::Current(const std::string& item) const {
    const auto it = current_.find(item);
    return it == current_.end() ? 0 : it->second;
}

std::vector<std::string> ValueAges::Read(road::Client& client, Clock::duration bound, int& good,
                                         int& old) const {
    // The answer is no older than the question: a value replaced more than `bound` before the
    // read was asked was that old when the server answered, however long the answer took.
    const auto now = Clock::now();
    const auto values = client.Read(items_);
    std::vector<std::string> messages;
    for (const road::ItemValue& v : values) {
        if (!v.Good())
            continue;
        // Both counters are added to and not reset, so a caller can sum over many reads.
        ++good;
        const int value = std::stoi(v.value);
        const auto item = replaced_.find(v.name);
        if (item == replaced_.end())
            continue;
        const auto it = item->second.find(value);
        // With a bound of 2 s, a value replaced 2.5 s before the question is old and one replaced
        // 1.5 s before is not.
        if (it != item->second.end() && now - it->second > bound) {
            ++old;
            std::ostringstream message;
            message
                << v.name << " read good with " << v.value << ", replaced "
                << std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count()
                << " ms before";
            messages.push_back(message.str());
        }
    }
    return messages;
}

// The limit applies to each item in turn, so three items may take three times `limit`; the first
// miss ends the check.
bool ValueAges::AllHeld(road::Client& client, std::chrono::milliseconds limit) const {
    road::ItemValue last;
    for (const std::string& item : items_)
        if (!client.AwaitValue(item, std::to_string(Current(item)), limit, &last))
            return false;
    return true;
}

}  // namespace testkit
