/*
 * Runs the library under test on a temporary data root and a hand-driven tick. SetUp writes the
 * registry settings before Load starts the library and hooks its message tap. Sync is the base of
 * all tick movement: Advance moves the tick and then syncs, while Drive and Delivered call
 * Advance. Port state is read under Lib().lock, the collected messages under mutex_.
 */
#include "libs/ryio/tests/RyIo_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "libs/ryio/Com.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/Registry.h"
#include "testkit/WaitFor.h"

namespace ryio::test {

using platform::Hive;
using platform::Registry;

void RyIoTest::SetUp() {
    static std::atomic<int> counter{0};
    root_ = std::make_unique<testkit::TempRoot>();
    tick_ = std::make_unique<testkit::FakeTick>(100000);
    project_ = (root_->path() / "project").string();
    exeFolder_ = (root_->path() / "bin").string();
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(exeFolder_);
    // The process id separates test processes running side by side, the counter the tests within
    // one: the second SetUp in process 4711 gives "ryt4711-2-".
    std::string prefix = "ryt" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
    Registry::SetString(Hive::LocalMachine, kSettingsKey, "NamePrefix", prefix);
    Registry::SetString(Hive::LocalMachine, kSettingsKey, "ProjectFolder", project_);
}

void RyIoTest::TearDown() {
    // The library goes first, while the tick, the data root and this fixture, which the tap
    // captures, still exist. Clearing loaded_ lets a repeated TearDown skip the unload.
    if (loaded_)
        LibraryUnload();
    loaded_ = false;
    tick_.reset();
    root_.reset();
}

void RyIoTest::Load(const std::string& exeFolder) {
    SetExeFolder(exeFolder.empty() ? exeFolder_ : exeFolder);
    LibraryLoad();
    loaded_ = true;
    // The tap is set only after LibraryLoad returns, so messages sent during loading are not
    // collected.
    std::lock_guard lock(Lib().lock);
    Lib().tap = [this](int port, const std::string& text, int kind, int categories) {
        std::lock_guard l(mutex_);
        messages_.push_back({port, text, kind, categories});
    };
}

void RyIoTest::SetCom(int port, const std::string& path) {
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial",
                        "COM" + std::to_string(port), path);
}

void RyIoTest::WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before a
    // following Load.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<Message> RyIoTest::Messages() {
    std::lock_guard l(mutex_);
    return messages_;
}

bool RyIoTest::HasMessage(const std::string& text, int kind) {
    for (auto& m : Messages())
        if (m.text == text && (kind == -100 || m.kind == kind))
            return true;
    return false;
}

void RyIoTest::Sync() {
    {
        std::lock_guard lock(Lib().lock);
        EnsureOwnerThread();
    }
    // Sent with the lock released, so that owner-thread work needing it can finish first.
    Lib().loop.Send([] {});
}

void RyIoTest::Advance(std::uint32_t ms) {
    tick_->Advance(ms);
    Sync();
}

bool RyIoTest::Drive(const std::function<bool()>& done, int port, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    auto since = Clock::now();
    while (Clock::now() < end) {
        bool waiting = false;
        {
            std::lock_guard lock(Lib().lock);
            if (done())
                return true;
            waiting = TestComFlag(port, kComWaiting);
        }
        if (!waiting) {
            // 20 ms of tick for at least 1 ms of sleep; the idle pass also restarts the one-second
            // wait.
            Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            since = Clock::now();
        } else if (Clock::now() - since > std::chrono::seconds(1)) {
            Advance(2000);
            since = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // A last look, since the final pass may have met the condition just as the limit ran out.
    std::lock_guard lock(Lib().lock);
    return done();
}

void RyIoTest::Deliver(platform::FakeLine& line, std::string_view bytes, int port) {
    Delivered([&] { line.Inject(bytes); }, bytes.size(), port);
}

void RyIoTest::Deliver(testkit::PtyPair& pty, std::string_view bytes, int port) {
    Delivered([&] { ASSERT_TRUE(pty.WriteMaster(std::string(bytes))); }, bytes.size(), port);
}

void RyIoTest::Delivered(const std::function<void()>& put, std::size_t count, int port) {
    // Taken before the put, as bytes may be counted at once: with 40 received and 12 put, the wait
    // ends at 52.
    std::uint64_t before = 0;
    {
        std::lock_guard lock(Lib().lock);
        if (TFCom* com = Com(port))
            before = com->received;
    }
    put();
    ASSERT_TRUE(testkit::WaitFor([&] {
        std::lock_guard lock(Lib().lock);
        TFCom* com = Com(port);
        return com && com->received >= before + count;
    }));
    bool settling = false;
    std::uint32_t settle = 0;
    {
        std::lock_guard lock(Lib().lock);
        settling = Com(port)->settling;
        settle = Com(port)->step.SettleMs();
    }
    // Called outside the lock, because Sync takes it itself.
    if (settling)
        Advance(settle);
}

void RyIoTest::Deliver(platform::FakeLine& line, const std::vector<std::uint8_t>& bytes, int port) {
    Deliver(line, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            port);
}

}  // namespace ryio::test
