// A stand-in for the H1 library: each job runs on a thread of its own over an S5 image and
// ends through the block's callback. Test controls steer the statuses and the timing. A test
// peer only, never installed.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/siemens/H1Block.h"
#include "sim/s5image/S5Image.h"

using namespace siemens::h1;
using sim::S5Area;

namespace {

// Data blocks and extended data blocks 1 to 16 of 256 words each, so that a process that loads
// the library (TarvoSiemens in the tests across processes) finds blocks to serve.
sim::S5Image StartImage() {
    sim::S5Image image;
    for (int n = 1; n <= 16; ++n) {
        image.AddBlock(S5Area::kDataBlock, n, 256);
        image.AddBlock(S5Area::kExtDataBlock, n, 256);
    }
    return image;
}

// The mutex guards all members and the fields the job threads write into the blocks. A job status
// of 1 lets the image decide the outcome; threads are keyed by block so that JoinJobs can wait for
// one block alone.
struct State {
    std::mutex mutex;
    sim::S5Image image = StartImage();
    std::int32_t connectionStatus = 0;
    std::int32_t jobStatus = 1;
    std::int32_t delayMs = 0;
    bool hang = false;
    int inits = 0;
    int exits = 0;
    int jobs = 0;
    std::multimap<std::uint8_t*, std::thread> threads;
};

State& S() {
    static State* s = new State;  // outlives every job thread
    return *s;
}

// The threads are moved out under the lock and joined without it, because a job needs the same
// mutex to finish and would otherwise block forever. It must not be called from a job's callback
// for the same block: that runs on the job thread, which would wait for itself.
void JoinJobs(std::uint8_t* block) {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(S().mutex);
        auto [from, to] = S().threads.equal_range(block);
        for (auto it = from; it != to; ++it)
            done.push_back(std::move(it->second));
        S().threads.erase(from, to);
    }
    for (std::thread& t : done)
        t.join();
}

// Returns 1 once the job has started and 0 for arguments it refuses; how the transfer went shows
// later in the block. The thread keeps the two pointers, not copies of what they point to, so
// block and buffer must live until the job has ended.
std::int32_t StartJob(std::uint8_t* block, S5Area area, int number, std::int32_t start,
                      std::int32_t count, std::uint16_t* buffer, bool write) {
    if (!block || !buffer || start < 0 || count < 1)
        return 0;
    // The block's earlier job has ended by now: its thread is not kept until the block closes.
    JoinJobs(block);
    State& s = S();
    std::lock_guard lock(s.mutex);
    ++s.jobs;
    // Set before the thread exists, so the job's own clearing of the field comes later and is not
    // overwritten.
    Put<std::int32_t>(block, kBusyAt, 1);
    // A hanging job is counted and leaves the block busy, but has no thread, so H1Exit does not
    // wait for it.
    if (s.hang)
        return 1;
    // Copied now, so a later H1TestSetDelay leaves this job's timing alone.
    const std::int32_t delay = s.delayMs;
    s.threads.emplace(block, std::thread([=, &s] {
                          if (delay > 0)
                              std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                          std::int32_t status;
                          {
                              std::lock_guard lock(s.mutex);
                              // start and count are in words, the image works in bytes: start 10
                              // and count 2 cover bytes 20 to 23.
                              std::size_t offset = static_cast<std::size_t>(start) * 2;
                              std::size_t size = static_cast<std::size_t>(count) * 2;
                              bool ok;
                              if (write) {
                                  std::vector<std::uint8_t> bytes(size);
                                  for (std::int32_t i = 0; i < count; ++i) {
                                      // The image holds words high byte first: 0x1234 is stored as
                                      // 12 34, whatever the host's byte order.
                                      bytes[2 * i] = static_cast<std::uint8_t>(buffer[i] >> 8);
                                      bytes[2 * i + 1] = static_cast<std::uint8_t>(buffer[i]);
                                  }
                                  ok = s.image.Write(area, number, offset, bytes.data(), size);
                              } else {
                                  std::vector<std::uint8_t> bytes;
                                  ok = s.image.Read(area, number, offset, size, bytes);
                                  if (ok)
                                      for (std::int32_t i = 0; i < count; ++i)
                                          buffer[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 |
                                                                                 bytes[2 * i + 1]);
                              }
                              // A status set by the test replaces the result but not the transfer:
                              // with it at 5, a write still changes the image. Left at 1, the job
                              // ends with 1, or -4 if the image refused the range.
                              status = s.jobStatus != 1 ? s.jobStatus : (ok ? 1 : -4);
                              Put<std::int32_t>(block, kStatusAt, s.connectionStatus);
                              Put<std::int32_t>(block, kJobStatusAt, status);
                              // Cleared after the statuses are in, so a block no longer busy has
                              // its final values.
                              Put<std::int32_t>(block, kBusyAt, 0);
                          }
                          // Called outside the lock, so that the callback can use the test
                          // controls, which take the same mutex.
                          if (auto callback = Get<Callback>(block, kCallbackAt))
                              callback(block);
                      }));
    return 1;
}

}  // namespace

extern "C" {

std::int32_t H1Init(std::uint8_t* block, const std::uint8_t* address, const char* plcTsap,
                    const char* pcTsap) {
    if (!block || !address || !plcTsap || !pcTsap)
        return 0;
    // The address and TSAPs are checked for null and otherwise unused. An Init that fails through
    // the set connection status is counted too.
    std::lock_guard lock(S().mutex);
    ++S().inits;
    Put<std::int32_t>(block, kStatusAt, S().connectionStatus);
    return S().connectionStatus == 0 ? 1 : 0;
}

std::int32_t H1Exit(std::uint8_t* block) {
    if (!block)
        return 0;
    // Waits for the block's job and its callback, so neither touches the block after this returns.
    JoinJobs(block);
    std::lock_guard lock(S().mutex);
    ++S().exits;
    return 1;
}

#define H1_BLOCK_JOB(name, area, write)                                                \
    std::int32_t name(std::uint8_t* b, std::int32_t n, std::int32_t s, std::int32_t c, \
                      std::uint16_t* buf) {                                            \
        return StartJob(b, area, n, s, c, buf, write);                                 \
    }
// These areas have no block number, so 0 is passed on.
#define H1_AREA_JOB(name, area, write)                                                       \
    std::int32_t name(std::uint8_t* b, std::int32_t s, std::int32_t c, std::uint16_t* buf) { \
        return StartJob(b, area, 0, s, c, buf, write);                                       \
    }

H1_BLOCK_JOB(H1RdDB, S5Area::kDataBlock, false)
H1_BLOCK_JOB(H1RdDX, S5Area::kExtDataBlock, false)
H1_AREA_JOB(H1RdMW, S5Area::kFlags, false)
H1_AREA_JOB(H1RdEW, S5Area::kInputs, false)
H1_AREA_JOB(H1RdAW, S5Area::kOutputs, false)
H1_AREA_JOB(H1RdZW, S5Area::kCounters, false)
H1_AREA_JOB(H1RdTW, S5Area::kTimers, false)
H1_BLOCK_JOB(H1WrDB, S5Area::kDataBlock, true)
H1_BLOCK_JOB(H1WrDX, S5Area::kExtDataBlock, true)
H1_AREA_JOB(H1WrMW, S5Area::kFlags, true)
H1_AREA_JOB(H1WrEW, S5Area::kInputs, true)
H1_AREA_JOB(H1WrAW, S5Area::kOutputs, true)
H1_AREA_JOB(H1WrZW, S5Area::kCounters, true)
#ifndef H1_WITHOUT_WRTW
H1_AREA_JOB(H1WrTW, S5Area::kTimers, true)
#endif

// Test controls.
void H1TestReset() {
    std::lock_guard lock(S().mutex);
    // Jobs still running are not waited for: one that is in its delay then works on this new image
    // with the reset statuses.
    S().image = StartImage();
    S().connectionStatus = 0;
    S().jobStatus = 1;
    S().delayMs = 0;
    S().hang = false;
    S().inits = S().exits = S().jobs = 0;
}
// The status the blocks report (0 good) and the status a job ends with (1 good).
void H1TestSetStatus(std::int32_t connection, std::int32_t job) {
    std::lock_guard lock(S().mutex);
    // Both are read as a job ends, so a change also reaches jobs already started.
    S().connectionStatus = connection;
    S().jobStatus = job;
}
void H1TestSetDelay(std::int32_t ms) {
    std::lock_guard lock(S().mutex);
    S().delayMs = ms;
}
// Jobs started from now on never end.
void H1TestSetHang(std::int32_t hang) {
    std::lock_guard lock(S().mutex);
    S().hang = hang != 0;
}
void H1TestCounts(std::int32_t* inits, std::int32_t* exits, std::int32_t* jobs) {
    std::lock_guard lock(S().mutex);
    *inits = S().inits;
    *exits = S().exits;
    *jobs = S().jobs;
}
std::int32_t H1TestAddBlock(std::int32_t dx, std::int32_t number, std::int32_t words) {
    std::lock_guard lock(S().mutex);
    return S().image.AddBlock(dx ? S5Area::kExtDataBlock : S5Area::kDataBlock, number,
                              static_cast<std::size_t>(words));
}
// Bytes of an area ("DB", "DX", "M", "E", "A", "Z", "T") in PLC order.
std::int32_t H1TestPoke(const char* area, std::int32_t number, std::int32_t offset,
                        const std::uint8_t* data, std::int32_t size) {
    auto a = sim::S5Image::AreaOfName(area ? area : "");
    std::lock_guard lock(S().mutex);
    // Gives 0 for an unknown area name or a range the image refuses.
    return a && S().image.Write(*a, number, static_cast<std::size_t>(offset), data,
                                static_cast<std::size_t>(size));
}
std::int32_t H1TestPeek(const char* area, std::int32_t number, std::int32_t offset,
                        std::uint8_t* data, std::int32_t size) {
    auto a = sim::S5Image::AreaOfName(area ? area : "");
    std::vector<std::uint8_t> bytes;
    std::lock_guard lock(S().mutex);
    // data must have room for size bytes; on failure it is left unwritten.
    if (!a || !S().image.Read(*a, number, static_cast<std::size_t>(offset),
                              static_cast<std::size_t>(size), bytes))
        return 0;
    std::copy(bytes.begin(), bytes.end(), data);
    return 1;
}

}  // extern "C"
