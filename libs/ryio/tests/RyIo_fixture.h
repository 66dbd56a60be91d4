#pragma once
// The tests' ground for the library: a data root of its own, a name prefix of its own for the
// status block, a project folder, a driven tick, and the library loaded on demand with every
// monitor message collected.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ryio/Library.h"
#include "platform/serial/FakeLine.h"
#include "testkit/FakeTick.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace ryio::test {

struct Message {
    int port;
    std::string text;
    int kind;
    int categories;
};

class RyIoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the library with the files and settings made so far.
    void Load(const std::string& exeFolder = {});
    // Points "COMn" at a device path or fake line name.
    void SetCom(int port, const std::string& path);
    void WriteFile(const std::string& path, const std::string& text);

    std::vector<Message> Messages();
    bool HasMessage(const std::string& text, int kind = -100);
    // Runs a no-op on the owner thread: every timer the tick made due has run after it.
    void Sync();
    // Advances the driven tick and lets the owner thread catch up.
    void Advance(std::uint32_t ms);
    // Runs the driven tick until the condition holds (under the library lock). While a
    // telegram of the port is in flight the tick stands for up to a second of real time, so
    // the peer's answer decides; then its time-out runs.
    bool Drive(const std::function<bool()>& done, int port = 1,
               std::chrono::seconds limit = std::chrono::seconds(90));
    // Injects bytes on a fake line and waits until the library has taken them; an answer among
    // them is taken once the line stayed quiet behind it, so that quiet passes on the tick.
    void Deliver(platform::FakeLine& line, std::string_view bytes, int port = 1);
    void Deliver(platform::FakeLine& line, const std::vector<std::uint8_t>& bytes, int port = 1);
    // The same through the master of a pseudo-terminal pair whose slave the port opened.
    void Deliver(testkit::PtyPair& pty, std::string_view bytes, int port = 1);

    // Puts the bytes on the line (put) and waits until the library has taken them.
    void Delivered(const std::function<void()>& put, std::size_t count, int port);

    std::string project_;
    std::string exeFolder_;
    std::unique_ptr<testkit::TempRoot> root_;
    std::unique_ptr<testkit::FakeTick> tick_;
    bool loaded_ = false;
    std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace ryio::test
