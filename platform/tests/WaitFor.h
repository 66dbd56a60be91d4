#pragma once
// Test helper: polls a condition until it holds or a generous limit runs out, so behavioural
// tests stay correct on a loaded machine without fixed sleeps. A limit is only reached by a
// failing test, so it can be long: a loaded 2-core machine needs seconds for what takes
// milliseconds when quiet.

#include <chrono>
#include <thread>

namespace platform::test {

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace platform::test
