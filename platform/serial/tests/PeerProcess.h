#pragma once
// Test helper: starts the serial peer program, optionally handing it a descriptor as its
// descriptor 3, and ends it when the test does.

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "testkit/Paths.h"

namespace platform::test {

class PeerProcess {
public:
    PeerProcess(std::vector<std::string> args, int fd3 = -1) {
        ChildOptions options;
        options.program = SERIAL_PEER;
        options.arguments = std::move(args);
        if (fd3 >= 0)
            options.descriptors.emplace_back(fd3, 3);
        child_.Start(options);
    }

    bool started() const { return child_.Started(); }
    // The exit code, or -2 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        if (!child_.Started())
            return -1;
        if (!child_.Wait(limit))
            return -2;
        return child_.Status() < 1000 ? child_.Status() : -1;
    }

private:
    ChildProcess child_;  // killed when the test ends first
};

}  // namespace platform::test
