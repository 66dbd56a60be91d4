#pragma once
// An RY bus line on a pseudo-terminal pair, written from the protocol alone: the interface
// station that answers the bus start in A-bus text telegrams (station list, identification,
// name), and one station with analog and digital points.
// On a B-bus it answers its type query, the memory read of its name, and the point reads and
// writes of the poll engine (function byte: bit 7 digital, bit 6 write, bits 4-5 the point group;
// address byte as the group addressing gives it). Telegrams: LF, destination, source, function
// byte, address byte, length, payload, check word (high byte first), CR.
// On an A-bus it is a station of type "TELO": it answers its identification (function 13, the
// type text from position 52), its info read (function 1), its data image ('!', station, 'A':
// digital points 0 to 255, station bytes, analog points 0 to 61 high byte first) and the point
// writes (function 4 'W': point - 38, the value; kind 'D' function 1: groups of point + 113, '0'
// and the value). Telegrams: LF, the text, 0x1A, the 16-bit sum of the text in hex, CR.
//
// On request the station misbehaves as a real one may: it falls silent, answers point reads
// late, ignores writes (no answer, nothing stored), replays the answer before each answer
// right behind it or in front of it, sends each answer twice, follows each answer with bytes
// that are no telegram, or answers over a noisy line that loses and changes bytes. It keeps when
// each point took each value and when an answer that reached the line whole last carried each
// value of a point, so a test can tell a value the station never held, or sent longer ago than a
// bound, from one it gives.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testkit/PtyPair.h"

namespace rybus::test {

class RyStation {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    struct Mode {
        bool silent = false;         // answers nothing
        int lateMs = 0;              // point reads answered this late
        bool ignoreWrites = false;   // point writes: no answer, not stored
        bool replay = false;         // the answer before each answer follows right behind it
        int noisePercent = 0;        // of the bytes it sends, as many lost and as many changed
        bool twice = false;          // each answer goes out twice, back to back
        bool strayTail = false;      // bytes that are no telegram follow each answer
        bool previousFirst = false;  // each request gets the answer to the one before it first
        int lineDelayMs = 0;         // every answer reaches the line this late (a relay holds it)
        int hearsOneIn = 0;          // of the point reads it receives, only every n-th reaches it
    };

    enum class Bus { A, B };
    explicit RyStation(int number, Bus bus = Bus::B) : number_(number), bus_(bus) {
        if (pty_.ok())
            thread_ = std::thread([this] { Run(); });
    }
    ~RyStation() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    RyStation(const RyStation&) = delete;
    RyStation& operator=(const RyStation&) = delete;

    bool ok() const { return pty_.ok(); }
    const std::string& DevicePath() const { return pty_.DevicePath(); }

    void SetMode(const Mode& mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        noise_ = mode.noisePercent;
    }

    // The station's own memory, by point index (group 1 "Intern" numbers its points directly).
    void SetAnalog(int index, std::int16_t value) {
        std::lock_guard lock(mutex_);
        Store(analog_, index, value);
    }
    std::int16_t Analog(int index) {
        std::lock_guard lock(mutex_);
        return analog_[index].value;
    }
    void SetDigital(int index, bool on) {
        std::lock_guard lock(mutex_);
        Store(digital_, index, on ? 1 : 0);
    }
    bool Digital(int index) {
        std::lock_guard lock(mutex_);
        return digital_[index].value != 0;
    }
    // When the point last took `value`, and when it gave it up (Clock::time_point::max() while it
    // still holds it); false when it never held it.
    bool Held(bool analog, int index, int value, Clock::time_point& from, Clock::time_point& to) {
        std::lock_guard lock(mutex_);
        const Point& p = (analog ? analog_ : digital_)[index];
        for (auto it = p.history.rbegin(); it != p.history.rend(); ++it) {
            if (it->value != value)
                continue;
            from = it->from;
            to = it->to;
            return true;
        }
        return false;
    }

    // When an answer carrying `value` of the point last reached the line whole (one held back
    // counts from when it went on the line, one the line spoiled not at all); false when none
    // did.
    bool LastSent(bool analog, int index, int value, Clock::time_point& at) {
        std::lock_guard lock(sentMutex_);
        const auto it = sent_.find({analog, index, value});
        if (it == sent_.end())
            return false;
        at = it->second;
        return true;
    }

    // When an answer of the station last reached the B-bus whole (the epoch while none has).
    Clock::time_point LastAnswer() const {
        return Clock::time_point(Clock::duration(lastAnswer_.load()));
    }
    int Reads() const { return reads_.load(); }
    int Writes() const { return writes_.load(); }
    int Replays() const { return replays_.load(); }

    // The B-bus check word over the header and payload (from the destination byte).
    static std::uint16_t CheckWord(const std::uint8_t* t) {
        std::uint16_t s = 0;
        const int n = (t[4] & 0x3F) + 5;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = t[i];
            s = static_cast<std::uint16_t>(s + b);
            const std::uint8_t high = static_cast<std::uint8_t>(s >> 8);
            const std::uint8_t rotated = static_cast<std::uint8_t>((high >> 1) | (high << 7));
            s = static_cast<std::uint16_t>((static_cast<std::uint8_t>(b ^ rotated) << 8) |
                                           (s & 0xFF));
        }
        return s;
    }

private:
    // The point values an answer carries: analog or not, index, value.
    using Carried = std::tuple<bool, int, int>;
    using Carry = std::vector<Carried>;
    struct Held_ {
        int value;
        Clock::time_point from, to;
    };
    struct Point {
        int value = 0;
        std::vector<Held_> history{{0, Clock::time_point{}, Clock::time_point::max()}};
    };
    using Memory = std::map<int, Point>;

    static void Store(Memory& memory, int index, int value) {
        Point& p = memory[index];
        if (p.value == value)
            return;
        const auto now = Clock::now();
        p.history.back().to = now;
        p.history.push_back({value, now, Clock::time_point::max()});
        p.value = value;
    }

    // The A-bus text frame: LF, the text, 0x1A, the 16-bit sum in 4 hex digits, CR.
    static std::string TextFrame(const std::string& body) {
        unsigned sum = 0;
        for (unsigned char c : body)
            sum += c;
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", sum & 0xFFFF);
        return "\n" + body + "\x1A" + hex + "\r";
    }

    Bytes BFrame(std::uint8_t to, std::uint8_t function, std::uint8_t address,
                 const Bytes& payload) const {
        Bytes t{to, static_cast<std::uint8_t>(number_), function, address,
                static_cast<std::uint8_t>(payload.size())};
        t.insert(t.end(), payload.begin(), payload.end());
        const std::uint16_t c = CheckWord(t.data());
        t.push_back(static_cast<std::uint8_t>(c >> 8));
        t.push_back(static_cast<std::uint8_t>(c));
        t.push_back('\r');
        t.insert(t.begin(), '\n');
        return t;
    }

    // Point groups of the B-bus: analog 137, 127, 127, 255 points; digital 128, 127, 127, 127.
    static int Index(bool analog, int group, int address) {
        static const int analogSizes[] = {137, 127, 127, 255};
        static const int digitalSizes[] = {128, 127, 127, 127};
        const int* sizes = analog ? analogSizes : digitalSizes;
        int start = 0;
        for (int g = 1; g < group; ++g)
            start += sizes[g - 1];
        if (group != 1)
            return start + address - 1;
        if (!analog)
            return address;
        // Analog points 0 to 40 go by address + 128, those above 40 by address - 32.
        return address >= 128 ? address - 128 : address + 32;
    }

    void Send(const Bytes& bytes) {
        testkit::WriteFully(pty_.master(), bytes.data(), bytes.size());
    }
    void NoteSent(const Carry& carry) {
        std::lock_guard lock(sentMutex_);
        for (const Carried& c : carry)
            sent_[c] = Clock::now();
    }
    void SendAnswer(const Bytes& bytes, const Carry& carry) {
        Bytes sent = bytes;
        if (const int noise = noise_.load(); noise > 0) {
            // A noisy line: a byte lost, or one bit of it changed.
            sent.clear();
            for (std::uint8_t b : bytes) {
                random_ = random_ * 1103515245u + 12345u;
                const unsigned roll = (random_ >> 16) % 100;
                if (roll < static_cast<unsigned>(noise))
                    continue;
                if (roll < static_cast<unsigned>(2 * noise))
                    b = static_cast<std::uint8_t>(b ^ (1u << ((random_ >> 8) % 8)));
                sent.push_back(b);
            }
        }
        // Only an answer that reaches the line whole can be heard, and bring its values.
        if (sent == bytes) {
            NoteSent(carry);
            lastAnswer_ = Clock::now().time_since_epoch().count();
        }
        Send(sent);
    }
    void Send(const std::string& text) {
        testkit::WriteFully(pty_.master(), reinterpret_cast<const std::uint8_t*>(text.data()),
                            text.size());
    }

    static std::string Hex(int value, int digits) {
        char text[9];
        std::snprintf(text, sizeof text, "%0*X", digits, value & ((1 << 4 * digits) - 1));
        return text;
    }
    static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // The A-bus station's answer to a request of it (':' telegrams), under the lock.
    void ABusRequest(const std::string& body, const Mode& mode) {
        if (body.size() < 13)
            return;
        const int function = std::stoi(body.substr(10, 2), nullptr, 16);
        const char kind = body[9], rw = body[12];
        const std::string head = ":" + body.substr(5, 2) + "00" + Hex(number_, 2) +
                                 body.substr(7, 2) + std::string(1, kind) + body.substr(10, 3);
        const std::string data = body.substr(13);
        if (function == 13 && rw == 'R') {
            std::string ident = head;
            ident += std::string(52 - ident.size(), '0') + "TELO    V2.0";
            Answer(Text(TextFrame(ident)), false, mode);
        } else if (function == 1 && rw == 'R' && kind == 'A') {
            Answer(Text(TextFrame(head + "00000000000000")), false, mode);
        } else if (function == 4 && rw == 'W' && data.size() >= 6) {
            if (mode.ignoreWrites)
                return;
            ++writes_;
            const int point = (std::stoi(data.substr(0, 2), nullptr, 16) + 38) & 0xFF;
            Store(analog_, point,
                  static_cast<std::int16_t>(std::stoi(data.substr(2, 4), nullptr, 16)));
            Answer(Text(TextFrame(head)), false, mode, {{true, point, analog_[point].value}});
        } else if (function == 1 && rw == 'W' && kind == 'D') {
            if (mode.ignoreWrites)
                return;
            ++writes_;
            Carry carry;
            for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
                const int point = std::stoi(data.substr(i, 2), nullptr, 16) - 113;
                if (data.compare(i, 4, "0000") == 0 || point < 0)
                    continue;
                Store(digital_, point, data[i + 3] == '1' ? 1 : 0);
                carry.emplace_back(false, point, digital_[point].value);
            }
            Answer(Text(TextFrame(head)), false, mode, carry);
        }
    }

    // The A-bus station's data image, under the lock.
    void DataImage(const Mode& mode) {
        if (mode.hearsOneIn > 1 && ++lostReads_ % mode.hearsOneIn != 0)
            return;
        ++reads_;
        Bytes image(165, 0);
        Carry carry;
        for (int p = 0; p < 256; ++p) {
            if (digital_[p].value)
                image[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
            carry.emplace_back(false, p, digital_[p].value);
        }
        for (int p = 0; p < 62; ++p) {
            const auto v = static_cast<std::uint16_t>(analog_[p].value);
            image[41 + 2 * p] = static_cast<std::uint8_t>(v >> 8);
            image[42 + 2 * p] = static_cast<std::uint8_t>(v);
            carry.emplace_back(true, p, analog_[p].value);
        }
        std::string text = "!" + Hex(number_, 2) + "A";
        for (std::uint8_t b : image)
            text += Hex(b, 2);
        Answer(Text(TextFrame(text)), true, mode, carry);
    }

    // The interface station's part of the bus start (A-bus text telegrams), and the A-bus
    // station's telegrams.
    void TextTelegram(const std::string& body) {
        if (bus_ == Bus::A) {
            Mode mode;
            {
                std::lock_guard lock(mutex_);
                mode = mode_;
            }
            const std::string station = Hex(number_, 2);
            if (mode.silent && body.compare(0, 4, "!96R") != 0)
                return;
            std::lock_guard lock(mutex_);
            if (body == "!" + station + "A") {
                DataImage(mode);
                return;
            }
            if (body.size() >= 13 && body[0] == ':' && body.compare(1, 2, station) == 0) {
                ABusRequest(body, mode);
                return;
            }
            if (body.size() >= 13 && body[0] == ':' && body.compare(1, 2, "3F") == 0 &&
                body.compare(10, 3, "01W") == 0) {
                // The interface's keep-alive.
                Send(TextFrame(":" + body.substr(5, 2) + "003F00A01W"));
                return;
            }
        }
        if (body.compare(0, 4, "!96R") == 0) {
            std::string list;
            for (int i = 1; i <= 63; ++i)
                list += i == number_ ? "01" : "00";
            Send(TextFrame("!96R" + list));
        } else if (body.size() >= 13 && body[0] == ':' && body.compare(10, 3, "0DR") == 0) {
            // Identification: answering station at 5-6, the master at 1-2; the type from
            // position 52, the bus set from 70.
            std::string ident =
                ":" + body.substr(5, 2) + "00" + body.substr(1, 2) + body.substr(7, 6);
            ident += std::string(52 - ident.size(), '0') + "GATRO  V1.0";
            ident += std::string(70 - ident.size(), ' ') + "B   ";
            Send(TextFrame(ident));
        } else if (body.compare(0, 5, "<A1ER") == 0) {
            Send(TextFrame("<A1ERPeer"));
        }
    }

    void Answer(Bytes answer, bool read, const Mode& mode, Carry carry = {}) {
        const Bytes own = answer;
        const Carry ownCarry = carry;
        if (mode.replay && !previous_.empty()) {
            answer.insert(answer.end(), previous_.begin(), previous_.end());
            carry.insert(carry.end(), previousCarry_.begin(), previousCarry_.end());
            ++replays_;
        } else if (mode.previousFirst && !previous_.empty()) {
            answer.insert(answer.begin(), previous_.begin(), previous_.end());
            carry.insert(carry.end(), previousCarry_.begin(), previousCarry_.end());
            ++replays_;
        } else if (mode.twice) {
            answer.insert(answer.end(), own.begin(), own.end());
            ++replays_;
        } else if (mode.strayTail) {
            answer.insert(answer.end(), {0x55, 0xAA, 0x13, 0x07});
            ++replays_;
        }
        previous_ = own;
        previousCarry_ = ownCarry;
        if (mode.lineDelayMs > 0) {
            // Given now, on the line later: its values are sent once they are there.
            late_.push_back(
                {Clock::now() + std::chrono::milliseconds(mode.lineDelayMs), answer, carry});
        } else if (read && mode.lateMs > 0) {
            late_.push_back({Clock::now() + std::chrono::milliseconds(mode.lateMs), answer, carry});
        } else {
            SendAnswer(answer, carry);
        }
    }

    void BTelegram(const std::uint8_t* t) {
        if (t[0] != number_)
            return;
        Mode mode;
        {
            std::lock_guard lock(mutex_);
            mode = mode_;
        }
        if (mode.silent)
            return;
        const std::uint8_t source = t[1], function = t[2], address = t[3], length = t[4];
        const std::uint8_t* payload = t + 5;
        if ((function & 0x0F) == 0) {
            // Type text (version B5: mirrored areas), spare byte, sub-bus address.
            Bytes type{'T', 'E', 'L', 'O', '0', 'B', '0', '5', 0, 0};
            Answer(BFrame(source, function, address, type), false, mode);
            return;
        }
        if ((function & 0x0F) != 1)
            return;
        if (function == 0x01 && (address == 121 || address == 248)) {
            Answer(BFrame(source, function, address, Bytes{'P', 'E', 'E', 'R', ' ', ' '}), false,
                   mode);
            return;
        }
        const bool digital = (function & 0x80) != 0;
        const bool write = (function & 0x40) != 0;
        const int group = ((function >> 4) & 3) + 1;
        const int first = Index(!digital, group, address);
        std::lock_guard lock(mutex_);
        if (write) {
            if (mode.ignoreWrites)
                return;
            ++writes_;
            Carry carry;
            if (digital && length >= 2) {
                Store(digital_, first, (payload[1] & 0x80) ? 1 : 0);
                carry.emplace_back(false, first, digital_[first].value);
            } else if (!digital && length >= 2) {
                Store(analog_, first, static_cast<std::int16_t>(payload[0] | payload[1] << 8));
                carry.emplace_back(true, first, analog_[first].value);
            }
            Answer(BFrame(source, function, address, Bytes(payload, payload + length)), false, mode,
                   carry);
            return;
        }
        if (mode.hearsOneIn > 1 && ++lostReads_ % mode.hearsOneIn != 0)
            return;
        ++reads_;
        Bytes data;
        Carry carry;
        if (digital) {
            const int n = length >= 1 ? std::min<int>(payload[0], 8 * 31) : 0;
            data.assign(1 + (n + 7) / 8, 0);
            data[0] = static_cast<std::uint8_t>(n);
            for (int i = 0; i < n; ++i) {
                if (digital_[first + i].value)
                    data[1 + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
                carry.emplace_back(false, first + i, digital_[first + i].value);
            }
        } else {
            for (int i = 0; i < length / 2; ++i) {
                const auto v = static_cast<std::uint16_t>(analog_[first + i].value);
                data.push_back(static_cast<std::uint8_t>(v));
                data.push_back(static_cast<std::uint8_t>(v >> 8));
                carry.emplace_back(true, first + i, analog_[first + i].value);
            }
        }
        Answer(BFrame(source, function, address, data), true, mode, carry);
    }

    // Takes the complete telegrams from the front of the input; false when one is incomplete.
    bool Take() {
        const auto lf = std::find(in_.begin(), in_.end(), '\n');
        in_.erase(in_.begin(), lf);
        if (in_.size() < 6)
            return false;
        const std::uint8_t first = in_[1];
        if (first == '!' || first == ':' || first == '<') {
            const auto end = std::find(in_.begin() + 1, in_.end(), 0x1A);
            if (end == in_.end() || in_.end() - end < 6)
                return false;
            std::string body(in_.begin() + 1, end);
            unsigned sum = 0;
            for (unsigned char c : body)
                sum += c;
            char hex[5];
            std::snprintf(hex, sizeof hex, "%04X", sum & 0xFFFF);
            const bool good = std::string(end + 1, end + 5) == hex && end[5] == '\r';
            in_.erase(in_.begin(), good ? end + 6 : in_.begin() + 1);
            if (good)
                TextTelegram(body);
            return true;
        }
        const int length = in_[5];
        if (length > 32) {
            in_.erase(in_.begin());
            return true;
        }
        const std::size_t whole = 1 + 5 + static_cast<std::size_t>(length) + 3;
        if (in_.size() < whole)
            return false;
        const std::uint8_t* t = in_.data() + 1;
        const std::uint16_t check = CheckWord(t);
        const bool good = t[5 + length] == (check >> 8) && t[6 + length] == (check & 0xFF) &&
                          t[7 + length] == '\r';
        if (good) {
            const Bytes telegram(t, t + 5 + length);
            in_.erase(in_.begin(), in_.begin() + static_cast<long>(whole));
            BTelegram(telegram.data());
        } else {
            in_.erase(in_.begin());
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            while (!late_.empty() && late_.front().due <= Clock::now()) {
                SendAnswer(late_.front().bytes, late_.front().carry);
                late_.pop_front();
            }
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            std::uint8_t buffer[512];
            const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            in_.insert(in_.end(), buffer, buffer + n);
            while (Take()) {
            }
        }
    }

    const int number_;
    const Bus bus_;
    testkit::PtyPair pty_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Mode mode_;
    Memory analog_;
    Memory digital_;
    // The peer thread's.
    Bytes in_;
    Bytes previous_;  // the last answer sent
    int lostReads_ = 0;
    Carry previousCarry_;
    std::uint32_t random_ = 12345;
    std::atomic<int> noise_{0};  // the mode's, for the sending that runs under the lock
    struct Late {
        Clock::time_point due;
        Bytes bytes;
        Carry carry;
    };
    std::deque<Late> late_;
    std::mutex sentMutex_;
    std::map<Carried, Clock::time_point> sent_;  // under sentMutex_
    std::atomic<int> reads_{0}, writes_{0}, replays_{0};
    std::atomic<Clock::rep> lastAnswer_{0};
};

}  // namespace rybus::test
