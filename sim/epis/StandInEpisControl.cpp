// A stand-in for the EPIS EMD control: the control's entries over an in-memory word memory
// shared by every instance of the process, raising its events from a thread of its own after a
// completion delay. A test peer only: it reaches no controller and is never installed.
//
// Ports 1 to 4 open (handle = port - 1); others are refused with -1. Modes, from the
// environment at the first creation or from EpisStandInSetMode: 0 normal, 1 transfers never
// complete, 2 the control never reports ready.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/epis/EpisControlAbi.h"

using epis::EpisEventSink;
using epis::EpisVariant;

namespace {

// Transfers take a signed 16-bit start, so they reach word 32767 + 1023 = 33790 at most; the words
// above are open to Poke and Peek alone.
constexpr std::size_t kWords = 65536;

struct Shared {
    std::mutex mutex;
    std::vector<std::uint16_t> memory = std::vector<std::uint16_t>(kWords);
    int delayMs = -1;  // -1: not yet read from the environment
    int mode = 0;
    std::vector<std::string> calls;
    std::uint64_t reads = 0;
};

Shared& State() {
    static Shared* shared = new Shared;  // outlives every control and the exit handlers
    return *shared;
}

// The caller holds the mutex. A delay of 0 or more means the settings are already made, so values
// from EpisStandInSetMode before the first creation win over the environment.
void ReadEnvironment(Shared& s) {
    if (s.delayMs >= 0)
        return;
    const char* delay = std::getenv("EPIS_STANDIN_DELAY_MS");
    const char* mode = std::getenv("EPIS_STANDIN_MODE");
    s.delayMs = delay ? std::atoi(delay) : 2;
    // A negative delay would pass for "not yet read" and have the environment read again.
    if (s.delayMs < 0)
        s.delayMs = 0;
    s.mode = mode ? std::atoi(mode) : 0;
}

// One control with its own thread: Raise queues an event with its due time, and Run hands it to
// the sink once that time has come.
class Control {
public:
    Control(EpisEventSink sink, void* context) : m_sink(sink), m_context(context) {
        // Started in the body and declared last, so the mutex, queue and flag exist before Run
        // touches them.
        m_thread = std::thread([this] { Run(); });
    }
    // Events still queued are dropped, and join waits for a sink call in progress. It must not run
    // from inside the sink, where the thread would join itself.
    ~Control() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // The two mutexes are taken one after the other, never nested, so they need no order. The
    // delay is fixed here, and a later EpisStandInSetMode leaves queued events as they are.
    void Raise(int event) {
        Shared& s = State();
        int delay = 0;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            delay = s.delayMs;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(
                {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), event});
        }
        m_wake.notify_all();
    }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        int event;
    };
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            // Each wait is followed by a fresh look at the flag and the queue, which covers early
            // wake-ups and a destructor that runs meanwhile.
            if (m_events.empty()) {
                m_wake.wait(lock);
                continue;
            }
            // The front event holds back those behind it: with 50 ms for the first and 2 ms for
            // the second, raised together, both come after 50 ms, in order.
            Pending next = m_events.front();
            if (std::chrono::steady_clock::now() < next.due) {
                m_wake.wait_until(lock, next.due);
                continue;
            }
            m_events.pop_front();
            // Unlocked during the call, so that a sink may start the next transfer, whose Raise
            // needs this mutex.
            lock.unlock();
            if (m_sink)
                m_sink(m_context, next.event);
            lock.lock();
        }
    }

    EpisEventSink m_sink;
    void* m_context;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Pending> m_events;
    bool m_quit = false;
    std::thread m_thread;
};

void Note(const std::string& call) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(call);
    // Keeps the latest 1000 calls; the oldest goes first.
    if (s.calls.size() > 1000)
        s.calls.erase(s.calls.begin());
}

int Mode() {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.mode;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* EpisCreate(EpisEventSink sink, void* context) {
    {
        Shared& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        ReadEnvironment(s);
    }
    return new Control(sink, context);
}

__attribute__((visibility("default"))) void EpisDestroy(void* control) {
    delete static_cast<Control*>(control);
}

__attribute__((visibility("default"))) void EpisStart(void* control) {
    Note("Start");
    // Mode 1 still reports ready, as it holds back transfer events alone.
    if (Mode() != 2)
        static_cast<Control*>(control)->Raise(epis::kEventReady);
}

__attribute__((visibility("default"))) void EpisStop(void* control) {
    Note("Stop");
    static_cast<Control*>(control)->Raise(epis::kEventStopped);
}

__attribute__((visibility("default"))) int EpisClosePort(void*, std::int32_t handle) {
    Note("ClosePort(" + std::to_string(handle) + ")");
    // The answer rests on the range of the handle; whether it was opened is not tracked.
    return handle >= 0 && handle <= 3 ? 1 : 0;
}

__attribute__((visibility("default"))) std::int32_t EpisOpenPort(void*, const char* text,
                                                                 std::int16_t port) {
    Note(std::string("OpenPort(") + (text ? text : "") + "," + std::to_string(port) + ")");
    return port >= 1 && port <= 4 ? port - 1 : -1;
}

__attribute__((visibility("default"))) void EpisReadData(void* control, EpisVariant* buffer,
                                                         std::int16_t kind, std::int16_t start,
                                                         std::int16_t bytes) {
    Note("ReadData(" + std::to_string(kind) + "," + std::to_string(start) + "," +
         std::to_string(bytes) + ")");
    Shared& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.reads;
        // Whole words: 10 bytes from start 100 fill elements 0 to 4 with words 100 to 104. A null
        // buffer, a negative start or fewer than 2 bytes moves nothing, yet the event still
        // follows; 1024 words is the limit.
        for (int i = 0; buffer && start >= 0 && i < bytes / 2 && i < 1024; ++i) {
            const std::size_t at = static_cast<std::size_t>(start) + static_cast<std::size_t>(i);
            buffer[i].vt = epis::kVtI2;
            buffer[i].iVal = static_cast<std::int16_t>(at < kWords ? s.memory[at] : 0);
        }
    }
    // The buffer is filled during the call, so it holds the memory as it was then, not when the
    // event comes.
    if (Mode() != 1)
        static_cast<Control*>(control)->Raise(epis::kEventReadDone);
}

__attribute__((visibility("default"))) void EpisWriteData(void* control, EpisVariant* buffer,
                                                          std::int16_t kind, std::int16_t start,
                                                          std::int16_t bytes) {
    Note("WriteData(" + std::to_string(kind) + "," + std::to_string(start) + "," +
         std::to_string(bytes) + ")");
    Shared& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (int i = 0; buffer && start >= 0 && i < bytes / 2 && i < 1024; ++i) {
            const std::size_t at = static_cast<std::size_t>(start) + static_cast<std::size_t>(i);
            // Elements of another type are skipped and leave their word as it was.
            if (at < kWords && buffer[i].vt == epis::kVtI2)
                s.memory[at] = static_cast<std::uint16_t>(buffer[i].iVal);
        }
    }
    if (Mode() != 1)
        static_cast<Control*>(control)->Raise(epis::kEventWriteDone);
}

// Test entries.
__attribute__((visibility("default"))) void EpisStandInSetMode(int delayMs, int mode) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.delayMs = delayMs < 0 ? 0 : delayMs;
    s.mode = mode;
}

__attribute__((visibility("default"))) void EpisStandInPoke(int start, const std::uint16_t* words,
                                                            int count) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int i = 0; i < count; ++i)
        if (start + i >= 0 && static_cast<std::size_t>(start + i) < kWords)
            s.memory[static_cast<std::size_t>(start + i)] = words[i];
}

__attribute__((visibility("default"))) void EpisStandInPeek(int start, std::uint16_t* words,
                                                            int count) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Words outside the memory read as 0; Poke skips them.
    for (int i = 0; i < count; ++i)
        words[i] = start + i >= 0 && static_cast<std::size_t>(start + i) < kWords
                       ? s.memory[static_cast<std::size_t>(start + i)]
                       : 0;
}

// The calls so far, one a line; emptied by a call with room for them (the size alone
// without).
__attribute__((visibility("default"))) int EpisStandInTakeCalls(char* out, int size) {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string text;
    for (const std::string& c : s.calls)
        text += c + "\n";
    // The length leaves out the closing null, so a buffer needs one byte more. A call with a
    // buffer empties the list even when the text is cut to fit.
    if (!out || size <= 0)
        return static_cast<int>(text.size());
    s.calls.clear();
    std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
}

}  // extern "C"
