// Two clients read a station's archive with ReadAnBn while the owner thread runs the archive
// timer and stores keep the archive thread busy: the archive flags and the read request meet
// under the port's archive lock, the projects and stations under the library lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/serial/FakeLine.h"

namespace ryio::test {
namespace {

using Clock = std::chrono::steady_clock;

class ArchiveRace : public RyIoTest {};

// A failed ASSERT leaves only this function; the calling test goes on.
void Write(const std::string& path, const std::vector<ArchiveRecord>& records) {
    const int fd = OpenArchiveFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_TRUE(WriteRecords(fd, records.data(), records.size()));
    ::close(fd);
}

// Station 5 and point 3 are the pair named in the .lzc line and used for the device below.
ArchiveRecord Rec(std::uint32_t time, int value) {
    ArchiveRecord r{};
    r.station = 5;
    r.point = 3;
    r.time = time;
    r.value = static_cast<std::int16_t>(value);
    return r;
}

// One whole read: the first call until the records are there, the header, the data.
bool ReadOnce(std::vector<std::uint16_t>& buffer, const Clock::time_point& end) {
    TKdaRec rec{1, 5, 0, 3003, 0, buffer.data()};
    do {
        // Built anew for each call, because ReadAnBn can change the record: Count is read back
        // from it further down.
        rec = TKdaRec{1, 5, 0, 3003, 0, buffer.data()};
        if (ReadAnBn(&rec) != -1)
            return false;
        if (buffer[0] == 1)
            break;
        std::this_thread::yield();
    } while (Clock::now() < end);
    // The loop also ends when the time is up, without records.
    if (buffer[0] != 1)
        return false;
    rec = TKdaRec{1, 5, 3, 3003, 9, buffer.data()};
    ReadAnBn(&rec);
    // Offsets run 3003, 3053, 3103 and so on. Even after 1000 rounds the offset is 53003, which
    // still fits 16 bits, so a transfer that does not end is given up before it wraps.
    std::uint16_t ofs = 3003;
    for (int i = 0; i < 1000; ++i) {
        rec = TKdaRec{1, 5, 3, ofs, 50, buffer.data()};
        ReadAnBn(&rec);
        if (buffer[0] == 0 && rec.Count == 50)
            return false;  // the other client's transfer
        ofs = static_cast<std::uint16_t>(ofs + 50);
        // A piece shorter than asked for is the last one.
        if (rec.Count < 50)
            return true;
    }
    return false;
}

TEST_F(ArchiveRace, ReadsTimerAndArchiveThreadMeet) {
    const std::string folder = project_ + "/Work/anlage1";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/anlage1.apr", "[Projekt]\n");
    WriteFile(folder + "/anlage1.lzc", "[LZDat]/1/0/0\n/0/5/3/0/0/0/0/0/0/0/0/0/0/0/0/0/Kessel\n");
    std::vector<ArchiveRecord> day, fetch;
    // One record per second, from 8:00:00 to 8:04:59.
    for (int i = 0; i < 300; ++i)
        day.push_back(Rec(PackTime({2026, 12, 14, 8, i / 60, i % 60}), i));
    Write(folder + "/20261214.lzb", day);
    fetch.push_back(Rec(0, 0));
    // Newest first: 9:59 with value 1059 down to 9:00 with value 1000.
    for (int i = 59; i >= 0; --i)
        fetch.push_back(Rec(PackTime({2026, 12, 14, 9, i, 0}), 1000 + i));
    Write(folder + "/anlage1.lzp", fetch);
    // The project files, this configuration and the port setting are all in place before Load and
    // InitBus run.
    WriteFile(project_ + "/RY-IoDll.cfg", "[Projekt]=1/Anlage1/0\n");
    auto line = platform::FakeLine::Create("arace");
    SetCom(1, "fake:arace");
    Load();
    TBusInitRec init{1, 1};
    ASSERT_EQ(InitBus(&init), 1);
    const std::uint32_t newest = PackTime({2026, 12, 14, 9, 59, 0});
    {
        // The block gives the lock back before the threads start; held on, it would stop them all
        // and the joins would not return.
        std::lock_guard lock(Lib().lock);
        TComPort* p = Lib().ports[1];
        TBusDevice* d = GetDevice(1, StationTable(p), 5, 1);
        ASSERT_NE(d, nullptr);
        d->archiveProject = 1;
        // The upper half holds the newest time and the lower half starts at 0. The clients below
        // watch for the lower half reaching the newest time.
        d->archiveAnalog[3] = static_cast<std::uint64_t>(newest) << 32;
        ArchiveProjectAt(1)->fetchPath = folder + "/anlage1.lzp";
    }
    const auto end = Clock::now() + std::chrono::seconds(4);
    std::atomic<int> reads{0}, stores{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            // Each client has its own buffer, so the two meet only inside the library.
            std::vector<std::uint16_t> buffer(60);
            while (Clock::now() < end) {
                if (ReadOnce(buffer, end))
                    ++reads;
                std::lock_guard lock(Lib().lock);
                TBusDevice* d = Lib().ports[1]->stations[5];
                // Once the lower half has caught up with the newest time it is set back to 0, the
                // starting state, so that later rounds read the same records again rather than
                // finding them done.
                if (d && static_cast<std::uint32_t>(d->archiveAnalog[3]) == newest)
                    d->archiveAnalog[3] = static_cast<std::uint64_t>(newest) << 32;
            }
        });
    threads.emplace_back([&] {
        while (Clock::now() < end) {
            Lib().loop.Send([] {
                // Locked inside the sent function, so that the thread which runs the ticks owns
                // the lock. Holding it around Send could leave both threads waiting for each
                // other.
                std::lock_guard lock(Lib().lock);
                ArchiveTimerTick();
                SupervisionTick();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        while (Clock::now() < end) {
            {
                std::lock_guard lock(Lib().lock);
                TComPort* p = Lib().ports[1];
                TLZThread* t = ArchiveThread(1);
                // The library lock is taken first and the archive thread's mutex second; code that
                // needs both must keep one order, or two threads can block each other.
                std::lock_guard own(t->mutex);
                // A new store is asked for only when none is waiting. The project, the flags and
                // the wake-up are set under the mutex, so the archive thread cannot see half a
                // request.
                if (!(p->archiveFlags & kArchiveStoreWaiting)) {
                    p->projectStoring = 1;
                    p->archiveFlags |= kArchiveStoreWaiting;
                    p->archiveTransfer = 1;
                    t->wake.notify_all();
                    // Counts the requests made, not the stores completed.
                    ++stores;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The threads use locals of this test by reference, so they must end before it returns.
    for (auto& t : threads)
        t.join();
    // A read that gives up is no error, since the clients disturb each other; one whole read among
    // all the rounds is enough.
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(stores.load(), 0);
}

}  // namespace
}  // namespace ryio::test
