#pragma once
// A Vistrel worker, without its thread, connected to the network server simulator; the test
// builds its items and runs read and write steps itself.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/VistrelWorker.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/TempRoot.h"

namespace vistrel::test {

// Pauses end at once, so a step after a failure does not wait 2 s.
class QuickWorker : public CVistrelWorker {
public:
    std::vector<uint32_t> pauses;

protected:
    void Pause(uint32_t ms) override { pauses.push_back(ms); }
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Connection(const std::string& application = "") const;
    // Adds an item (shared like a link does) and answers its channel.
    CSpsChannel* Add(const std::string& address);
    void Release(CSpsChannel* channel);
    void RequestRead(CSpsChannel* channel, uint32_t delay);
    void RequestWrite(CSpsChannel* channel, const std::string& text);
    // Under the worker lock.
    std::string ReadText(CSpsChannel* channel);
    int32_t Status(CSpsChannel* channel);
    bool ReadPending(CSpsChannel* channel);
    bool WritePending(CSpsChannel* channel);
    int32_t WriteError(CSpsChannel* channel);

    testkit::TempRoot root;
    sim::VistrelSimProcess server;
    std::unique_ptr<QuickWorker> worker;
    std::vector<CSpsChannel*> channels;
};

}  // namespace vistrel::test
