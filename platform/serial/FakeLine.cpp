/*
 * Simulates a serial line in memory, with both ends sharing one FakeLine object guarded by its
 * mutex_. A test creates the line under a name and queues bytes, silences and faults in incoming_;
 * OpenFakePort looks the name up and wraps the line in a FakePort, whose Read and InputPending
 * work through that queue from the front. What the port does in return is recorded in the line,
 * and the test reads it back as copies. A line must be created before it can be opened, and one
 * port at a time may hold it.
 */
#include "platform/serial/FakeLine.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/serial/SerialSleep.h"
#include "platform/time/Tick.h"

namespace platform {

namespace {

// Guards the table only. What a line holds is under its own mutex_, and the two locks are never
// held together here.
std::mutex linesMutex;
// An entry stays until Create replaces it, so a line outlives its port and the test's own pointer.
// The transparent std::less<> lets Find search by string_view without building a string.
std::map<std::string, std::shared_ptr<FakeLine>, std::less<>> lines;

// How long a read waiting on the fake line pauses between looks: short, so bytes injected by
// another thread arrive promptly.
constexpr std::uint32_t kPollMs = 2;

}  // namespace

std::shared_ptr<FakeLine> FakeLine::Create(const std::string& name) {
    auto line = std::make_shared<FakeLine>();
    std::lock_guard lock(linesMutex);
    // A port still open on a replaced line keeps the old object through its own shared_ptr, while
    // later opens reach the new one.
    lines[name] = line;
    return line;
}

std::shared_ptr<FakeLine> FakeLine::Find(std::string_view name) {
    std::lock_guard lock(linesMutex);
    auto it = lines.find(name);
    return it == lines.end() ? nullptr : it->second;
}

std::vector<LineSettings> FakeLine::Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}
std::vector<PurgeQueue> FakeLine::Purges() const {
    std::lock_guard lock(mutex_);
    return purges_;
}
std::vector<std::uint32_t> FakeLine::Breaks() const {
    std::lock_guard lock(mutex_);
    return breaks_;
}
std::vector<FakeLine::LineChange> FakeLine::LineChanges() const {
    std::lock_guard lock(mutex_);
    return changes_;
}
bool FakeLine::Line(ModemLine line) const {
    std::lock_guard lock(mutex_);
    return line == ModemLine::Dtr ? dtr_ : rts_;
}
std::vector<std::uint8_t> FakeLine::TakeWritten() {
    std::lock_guard lock(mutex_);
    return std::exchange(written_, {});
}
int FakeLine::Opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}
bool FakeLine::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}
int FakeLine::Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}
int FakeLine::ErrorClears() const {
    std::lock_guard lock(mutex_);
    return clears_;
}
int FakeLine::Drains() const {
    std::lock_guard lock(mutex_);
    return drains_;
}

void FakeLine::Inject(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (char c : bytes)
        incoming_.push_back({Event::Byte, static_cast<std::uint8_t>(c)});
}
void FakeLine::Inject(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for (auto b : bytes)
        incoming_.push_back({Event::Byte, b});
}
void FakeLine::InjectSilence(std::uint32_t ms) {
    std::lock_guard lock(mutex_);
    // The silence does not start to run here but when Read or InputPending first meets it at the
    // front of the queue.
    incoming_.push_back({Event::Silence, ms});
}
void FakeLine::InjectError(Error error) {
    std::lock_guard lock(mutex_);
    incoming_.push_back({Event::Fault, static_cast<std::uint32_t>(error)});
}
void FakeLine::SetInputLines(const InputLines& lines) {
    std::lock_guard lock(mutex_);
    input_ = lines;
}

// The port end. It keeps the line alive while open.
class FakePort final : public SerialPort {
public:
    explicit FakePort(std::shared_ptr<FakeLine> line) : line_(std::move(line)) {}
    // Closing only frees the line for the next open; the records and the unread queue stay.
    ~FakePort() override {
        std::lock_guard lock(line_->mutex_);
        line_->open_ = false;
    }

    bool GetSettings(LineSettings& settings) override {
        std::lock_guard lock(line_->mutex_);
        if (line_->settings_.empty())
            return Fail("the line has no settings yet");
        settings = line_->settings_.back();
        return true;
    }

    // Alternates a look at the queue under the lock with a short pause, until count bytes are
    // there, a fault ends the read or a limit runs out. The limits are checked after the look, so
    // with all of them 0 the read still takes what is ready and returns without a pause.
    int Read(std::uint8_t* buffer, std::size_t count, const ReadTimeouts& t) override {
        FakeLine& l = *line_;
        std::uint32_t start = TickCount(), last = start;
        std::size_t got = 0;
        {
            std::lock_guard lock(l.mutex_);
            ++l.reads_;
        }
        for (;;) {
            {
                std::lock_guard lock(l.mutex_);
                while (got < count && !l.incoming_.empty()) {
                    auto& e = l.incoming_.front();
                    std::uint32_t now = TickCount();
                    if (e.kind == FakeLine::Event::Byte) {
                        buffer[got++] = static_cast<std::uint8_t>(e.value);
                        last = now;
                        l.incoming_.pop_front();
                    } else if (e.kind == FakeLine::Event::Fault) {
                        auto kind = static_cast<FakeLine::Error>(e.value);
                        l.errors_.parity |= kind == FakeLine::Error::Parity;
                        l.errors_.framing |= kind == FakeLine::Error::Framing;
                        l.errors_.overrun |= kind == FakeLine::Error::Overrun;
                        l.incoming_.pop_front();
                        // Bytes taken before the fault are returned as a normal result. The fault
                        // has already left the queue, so the next read goes on behind it and only
                        // the flags in errors_ still tell of it.
                        if (got > 0)
                            return static_cast<int>(got);
                        Fail("receive error on the line");
                        return -1;
                    } else {
                        // The start is kept in the line, not in the read, so a silence runs on
                        // across reads. With intervalMs 20 and a silence of 50 behind a byte, the
                        // read returns that byte after about 20 ms, and a read that follows at
                        // once has about 30 ms of silence left.
                        if (!l.silenceStarted_)
                            l.silenceStarted_ = true, l.silenceStart_ = now;
                        if (TickElapsed(l.silenceStart_, now) < e.value)
                            break;
                        l.silenceStarted_ = false;
                        l.incoming_.pop_front();
                    }
                }
            }
            if (got == count)
                return static_cast<int>(got);
            std::uint32_t now = TickCount();
            // Before the first byte the wait counts from the start of the read, afterwards from
            // the last byte taken.
            std::uint32_t left =
                got == 0 ? Left(t.firstByteMs, start, now) : Left(t.intervalMs, last, now);
            // A total of 0 means no limit and must not reach Left, which would answer 0 and end
            // the read. With intervalMs 20, totalMs 110 and a first byte at 95 ms, the interval
            // leaves 20 ms and the total cuts that to 15.
            if (t.totalMs != 0)
                left = std::min(left, Left(t.totalMs, start, now));
            if (left == 0)
                return static_cast<int>(got);
            // The lock is released by now, so another thread can inject during the pause.
            SerialSleep(std::min(left, kPollMs));
        }
    }

    bool WriteAll(const std::uint8_t* data, std::size_t count, std::uint32_t) override {
        std::lock_guard lock(line_->mutex_);
        line_->written_.insert(line_->written_.end(), data, data + count);
        return true;
    }
    bool Drain() override {
        std::lock_guard lock(line_->mutex_);
        ++line_->drains_;
        return true;
    }
    bool Purge(PurgeQueue queue) override {
        std::lock_guard lock(line_->mutex_);
        line_->purges_.push_back(queue);
        if (queue != PurgeQueue::Output) {
            line_->incoming_.clear();
            // The silence being timed went with the queue. A start left standing would be counted
            // for the next silence injected, which could then pass too early.
            line_->silenceStarted_ = false;
        }
        return true;
    }
    LineErrors ClearErrors() override {
        std::lock_guard lock(line_->mutex_);
        ++line_->clears_;
        return std::exchange(line_->errors_, {});
    }
    int InputPending() override {
        std::lock_guard lock(line_->mutex_);
        FakeLine& l = *line_;
        // Bytes behind a silence or an error have not arrived yet. A silence with nothing before
        // it runs from when it is first met, by a read or by this look, and passes once it lasted.
        int n = 0;
        // Byte, byte, silence, byte counts 2. Silence of 50, then a byte, counts 0 until the 50 ms
        // have passed, then 1. A fault at the front keeps the count at 0 until a Read takes it.
        for (auto it = l.incoming_.begin(); it != l.incoming_.end();) {
            if (it->kind == FakeLine::Event::Byte) {
                ++n;
                ++it;
                continue;
            }
            if (it->kind != FakeLine::Event::Silence || n > 0)
                break;
            const std::uint32_t now = TickCount();
            if (!l.silenceStarted_)
                l.silenceStarted_ = true, l.silenceStart_ = now;
            if (TickElapsed(l.silenceStart_, now) < it->value)
                break;
            l.silenceStarted_ = false;
            it = l.incoming_.erase(it);
        }
        return n;
    }
    bool SetBreak(bool on) override {
        std::lock_guard lock(line_->mutex_);
        FakeLine& l = *line_;
        // Only a change of state counts: a repeated "on" keeps the first start, and an "off"
        // without a break records nothing.
        if (on && !l.breakOn_)
            l.breakStart_ = TickCount();
        else if (!on && l.breakOn_)
            l.breaks_.push_back(TickElapsed(l.breakStart_, TickCount()));
        l.breakOn_ = on;
        return true;
    }
    bool SetLine(ModemLine line, bool on) override {
        std::lock_guard lock(line_->mutex_);
        (line == ModemLine::Dtr ? line_->dtr_ : line_->rts_) = on;
        line_->changes_.push_back({line, on});
        return true;
    }
    std::optional<InputLines> GetInputLines() override {
        std::lock_guard lock(line_->mutex_);
        return line_->input_;
    }

protected:
    bool DoConfigure(const LineSettings& settings) override {
        std::lock_guard lock(line_->mutex_);
        line_->settings_.push_back(settings);
        return true;
    }

private:
    // Milliseconds left of a limit that started at `from`; 0 when it has run out (or is 0).
    static std::uint32_t Left(std::uint32_t limit, std::uint32_t from, std::uint32_t now) {
        // Comparing first keeps the unsigned subtraction from wrapping: a limit of 20 with 25
        // spent gives 0.
        std::uint32_t spent = TickElapsed(from, now);
        return spent >= limit ? 0 : limit - spent;
    }

    std::shared_ptr<FakeLine> line_;
};

std::unique_ptr<SerialPort> OpenFakePort(std::string_view name, std::string* error) {
    auto line = FakeLine::Find(name);
    if (!line) {
        if (error)
            *error = "no fake line \"" + std::string(name) + "\"";
        return nullptr;
    }
    {
        std::lock_guard lock(line->mutex_);
        // The check and the marking share one lock, so of two threads opening the same line just
        // one gets it.
        if (line->open_) {
            if (error)
                *error = "the fake line \"" + std::string(name) + "\" is in use";
            return nullptr;
        }
        line->open_ = true;
        ++line->opens_;
    }
    return std::make_unique<FakePort>(std::move(line));
}

}  // namespace platform
