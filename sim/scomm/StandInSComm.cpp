// A stand-in for the S-Comm communication library: the sixteen functions over an in-memory PCD
// (registers, timers and counters of 32 bits; inputs, outputs and flags as characters '0' and
// '1'; texts; data blocks), results scripted per function, and a log of every call. A test peer
// only: it reaches no PCD and is never installed.
//
// Its own results besides the scripted ones: kResultNotOpen for a channel that is not open,
// kResultOutside for an address, count or buffer outside the PCD; a call that answers either
// did nothing. A scripted result stands for the rest (a port gone, a PCD that says no, one that
// stays silent) and does nothing either.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/saia/SComm.h"

using saia::scomm::SCommChannelRecord;
using saia::scomm::WindowId;

namespace {

constexpr std::size_t kAddresses = 65536;
constexpr std::uint32_t kDefaultBlockItems = 8000;
constexpr std::int32_t kNotOpen = saia::scomm::kResultNotOpen;
constexpr std::int32_t kOutside = saia::scomm::kResultOutside;

struct Pcd {
    std::vector<std::uint32_t> rtc[3] = {std::vector<std::uint32_t>(kAddresses),
                                         std::vector<std::uint32_t>(kAddresses),
                                         std::vector<std::uint32_t>(kAddresses)};
    std::vector<char> iof[3] = {std::vector<char>(kAddresses, '0'),
                                std::vector<char>(kAddresses, '0'),
                                std::vector<char>(kAddresses, '0')};
    std::map<std::uint16_t, std::string> texts;
    std::map<std::uint16_t, std::vector<std::uint32_t>> blocks;
};

struct State {
    std::mutex mutex;
    Pcd pcd;
    std::map<std::string, std::deque<std::int32_t>> script;
    std::vector<std::string> log;
    std::uint32_t nextChannel = 1;
    std::uint32_t openChannel = 0;
    SCommChannelRecord lastRecord{};
    bool logging = true;
    bool holdConnect = false;
    std::condition_variable connectGate;
};

State& S() {
    static State* s = new State;  // lives as long as the process: the library is never freed
    return *s;
}

int RtcIndex(char medium) {
    return medium == 'R' ? 0 : medium == 'T' ? 1 : medium == 'C' ? 2 : -1;
}
int IofIndex(char medium) {
    return medium == 'I' ? 0 : medium == 'O' ? 1 : medium == 'F' ? 2 : -1;
}

std::string Values(const std::uint32_t* values, std::uint32_t count) {
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i)
        out += (i ? " " : "") + std::to_string(values[i]);
    return out;
}

// Logs the call (its arguments made only then) and answers its scripted result, when one is
// queued (-1: none).
template <typename Arguments>
std::int32_t Call(State& s, const char* name, Arguments arguments) {
    if (s.logging)
        s.log.push_back(std::string(name) + "(" + arguments() + ")");
    auto it = s.script.find(name);
    if (it == s.script.end() || it->second.empty())
        return -1;
    std::int32_t r = it->second.front();
    it->second.pop_front();
    return r;
}

std::string Args(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}
std::string N(std::uint64_t n) {
    return std::to_string(n);
}
std::string C(char c) {
    return std::string(1, c);
}

bool InRange(std::uint32_t first, std::uint32_t count, std::size_t size) {
    return std::uint64_t{first} + count <= size;
}

// A call on a channel: logged, its scripted result when one is queued, 2 when the channel is
// not open, else what `serve` does on the PCD.
template <typename Arguments, typename Serve>
std::int32_t OnChannel(const char* name, std::uint32_t channel, Arguments arguments, Serve serve) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    std::int32_t r = Call(s, name, arguments);
    if (r >= 0)
        return r;
    if (channel == 0 || channel != s.openChannel)
        return kNotOpen;
    return serve(s);
}

std::vector<std::uint32_t>& Block(State& s, std::uint16_t number) {
    auto it = s.pcd.blocks.find(number);
    if (it == s.pcd.blocks.end())
        it = s.pcd.blocks.emplace(number, std::vector<std::uint32_t>(kDefaultBlockItems)).first;
    return it->second;
}

}  // namespace

extern "C" {

std::int32_t PcdInitInterface() {
    std::lock_guard lock(S().mutex);
    std::int32_t r = Call(S(), "PcdInitInterface", [&] { return std::string(""); });
    return r < 0 ? 0 : r;
}

std::int32_t PcdExitInterface() {
    std::lock_guard lock(S().mutex);
    std::int32_t r = Call(S(), "PcdExitInterface", [&] { return std::string(""); });
    return r < 0 ? 0 : r;
}

std::int32_t PcdConnectChannel(std::uint32_t* channel, SCommChannelRecord* record,
                               std::int32_t mode, WindowId window) {
    State& s = S();
    std::unique_lock lock(s.mutex);
    s.connectGate.wait(lock, [&] { return !s.holdConnect; });
    std::int32_t r = Call(s, "PcdConnectChannel", [&] {
        return std::string(Args({N(mode), N(window)}));
    });
    if (!channel || !record)
        return kOutside;
    s.lastRecord = *record;
    if (r >= 0)
        return r;
    s.openChannel = s.nextChannel++;
    *channel = s.openChannel;
    return 0;
}

std::int32_t PcdDisconnectChannel(std::uint32_t channel, std::int32_t mode, WindowId window) {
    return OnChannel(
        "PcdDisconnectChannel", channel,
        [&] {
            return Args({N(channel), N(mode), N(window)});
        },
        [&](State& s) {
            s.openChannel = 0;
            return 0;
        });
}

std::int32_t PcdRdRTC(std::uint32_t channel, char medium, std::uint16_t address,
                      std::uint16_t count, std::uint32_t* values) {
    return OnChannel(
        "PcdRdRTC", channel,
        [&] {
            return Args({N(channel), C(medium), N(address), N(count)});
        },
        [&](State& s) {
            int m = RtcIndex(medium);
            if (m < 0 || !values || !InRange(address, count, kAddresses))
                return kOutside;
            std::memcpy(values, &s.pcd.rtc[m][address], count * sizeof(std::uint32_t));
            return 0;
        });
}

std::int32_t PcdWrRTC(std::uint32_t channel, char medium, std::uint16_t address,
                      std::uint16_t count, std::uint32_t* values) {
    return OnChannel(
        "PcdWrRTC", channel,
        [&] {
            return Args(
                {N(channel), C(medium), N(address), N(count), values ? Values(values, count) : ""});
        },
        [&](State& s) {
            int m = RtcIndex(medium);
            if (m < 0 || !values || !InRange(address, count, kAddresses))
                return kOutside;
            std::memcpy(&s.pcd.rtc[m][address], values, count * sizeof(std::uint32_t));
            return 0;
        });
}

std::int32_t PcdRdIOF(std::uint32_t channel, char medium, std::uint16_t address,
                      std::uint16_t count, char* buffer) {
    return OnChannel(
        "PcdRdIOF", channel,
        [&] {
            return Args({N(channel), C(medium), N(address), N(count)});
        },
        [&](State& s) {
            int m = IofIndex(medium);
            if (m < 0 || !buffer || !InRange(address, count, kAddresses))
                return kOutside;
            std::memcpy(buffer, &s.pcd.iof[m][address], count);
            return 0;
        });
}

std::int32_t PcdWrOF(std::uint32_t channel, char medium, std::uint16_t address, std::uint16_t count,
                     char* buffer) {
    std::string chars = buffer ? std::string(buffer, ::strnlen(buffer, count + 1u)) : "";
    return OnChannel(
        "PcdWrOF", channel,
        [&] {
            return Args({N(channel), C(medium), N(address), N(count), "\"" + chars + "\""});
        },
        [&](State& s) {
            int m = IofIndex(medium);
            if (m < 1 || !buffer || !InRange(address, count, kAddresses))
                return kOutside;
            for (std::uint16_t i = 0; i < count; ++i)
                s.pcd.iof[m][address + i] = buffer[i] == '1' ? '1' : '0';
            return 0;
        });
}

std::int32_t PcdRdBlockSize(std::uint32_t channel, char type, std::uint16_t number,
                            std::int32_t one, std::uint32_t* size) {
    return OnChannel(
        "PcdRdBlockSize", channel,
        [&] {
            return Args({N(channel), C(type), N(number), N(one)});
        },
        [&](State& s) {
            if (type != 'E' || !size)
                return kOutside;
            auto it = s.pcd.texts.find(number);
            *size = it == s.pcd.texts.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
            return 0;
        });
}

std::int32_t PcdRdText(std::uint32_t channel, std::uint16_t number, std::uint32_t* length,
                       char* buffer) {
    return OnChannel(
        "PcdRdText", channel,
        [&] {
            return Args({N(channel), N(number), length ? N(*length) : "null"});
        },
        [&](State& s) {
            if (!length || !buffer)
                return kOutside;
            auto it = s.pcd.texts.find(number);
            std::string text = it == s.pcd.texts.end() ? "" : it->second;
            std::uint32_t n =
                std::min<std::uint32_t>(*length, static_cast<std::uint32_t>(text.size()));
            std::memcpy(buffer, text.data(), n);
            *length = n;
            return 0;
        });
}

std::int32_t PcdWrText(std::uint32_t channel, std::uint16_t number, std::uint32_t count,
                       char* buffer) {
    std::string chars = buffer ? std::string(buffer, count) : "";
    return OnChannel(
        "PcdWrText", channel,
        [&] {
            return Args({N(channel), N(number), N(count), "\"" + chars + "\""});
        },
        [&](State& s) {
            if (!buffer)
                return kOutside;
            s.pcd.texts[number] = chars;
            return 0;
        });
}

std::int32_t PcdRdDBItem(std::uint32_t channel, std::uint16_t block, std::uint16_t first,
                         std::uint32_t* count, std::uint32_t* values) {
    return OnChannel(
        "PcdRdDBItem", channel,
        [&] {
            return Args({N(channel), N(block), N(first), count ? N(*count) : "null"});
        },
        [&](State& s) {
            if (!count || !values)
                return kOutside;
            std::vector<std::uint32_t>& items = Block(s, block);
            if (first >= items.size())
                return kOutside;
            std::uint32_t n =
                std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(items.size() - first));
            std::memcpy(values, &items[first], n * sizeof(std::uint32_t));
            *count = n;
            return 0;
        });
}

std::int32_t PcdWrDBItem(std::uint32_t channel, std::uint16_t block, std::uint16_t first,
                         std::uint32_t count, std::uint32_t* values) {
    return OnChannel(
        "PcdWrDBItem", channel,
        [&] {
            return Args(
                {N(channel), N(block), N(first), N(count), values ? Values(values, count) : ""});
        },
        [&](State& s) {
            std::vector<std::uint32_t>& items = Block(s, block);
            if (!values || !InRange(first, count, items.size()))
                return kOutside;
            std::memcpy(&items[first], values, count * sizeof(std::uint32_t));
            return 0;
        });
}

// Never called by the server; present because its bind requires them.
std::int32_t PcdRdDB() {
    std::lock_guard lock(S().mutex);
    Call(S(), "PcdRdDB", [&] { return std::string(""); });
    return kOutside;
}
std::int32_t PcdWrDB() {
    std::lock_guard lock(S().mutex);
    Call(S(), "PcdWrDB", [&] { return std::string(""); });
    return kOutside;
}
#ifndef SCOMM_WITHOUT_UNLOAD
std::int32_t PcdComUnloadDrv() {
    std::lock_guard lock(S().mutex);
    Call(S(), "PcdComUnloadDrv", [&] { return std::string(""); });
    return 0;
}
#endif

// Test controls.

// A fresh PCD (all zero, no texts, data blocks of 8000 items made on first use), no script,
// an empty log; channel numbers start at 1 again.
void SCommTestReset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.pcd = Pcd{};
    s.script.clear();
    s.log.clear();
    s.nextChannel = 1;
    s.openChannel = 0;
    s.lastRecord = SCommChannelRecord{};
    s.logging = true;
    s.holdConnect = false;
    s.connectGate.notify_all();
}

// Switches the call log off (0) or on; a long benchmark keeps it off.
void SCommTestSetLogging(std::int32_t on) {
    std::lock_guard lock(S().mutex);
    S().logging = on != 0;
}

// While held, PcdConnectChannel waits before it answers.
void SCommTestHoldConnect(std::int32_t hold) {
    std::lock_guard lock(S().mutex);
    S().holdConnect = hold != 0;
    S().connectGate.notify_all();
}

// The function's next call answers `result` and does nothing else.
void SCommTestScript(const char* function, std::int32_t result) {
    if (!function)
        return;
    std::lock_guard lock(S().mutex);
    S().script[function].push_back(result);
}

// The calls since the last reset or clear, one a line; answers the text's length and copies as
// much as fits (with a terminating zero) into out.
std::int32_t SCommTestLog(char* out, std::int32_t size) {
    std::lock_guard lock(S().mutex);
    std::string text;
    for (const std::string& line : S().log)
        text += line + "\n";
    if (out && size > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    return static_cast<std::int32_t>(text.size());
}

void SCommTestClearLog() {
    std::lock_guard lock(S().mutex);
    S().log.clear();
}

// The record of the last PcdConnectChannel.
void SCommTestLastRecord(SCommChannelRecord* out) {
    std::lock_guard lock(S().mutex);
    if (out)
        *out = S().lastRecord;
}

// Registers, timers and counters ('R', 'T', 'C').
std::int32_t SCommTestSetValue(char medium, std::uint32_t address, std::uint32_t value) {
    int m = RtcIndex(medium);
    std::lock_guard lock(S().mutex);
    if (m < 0 || address >= kAddresses)
        return 0;
    S().pcd.rtc[m][address] = value;
    return 1;
}
std::uint32_t SCommTestGetValue(char medium, std::uint32_t address) {
    int m = RtcIndex(medium);
    std::lock_guard lock(S().mutex);
    return m < 0 || address >= kAddresses ? 0 : S().pcd.rtc[m][address];
}

// Inputs, outputs and flags ('I', 'O', 'F') as the characters a read delivers.
std::int32_t SCommTestSetChars(char medium, std::uint32_t address, const char* chars) {
    int m = IofIndex(medium);
    std::lock_guard lock(S().mutex);
    if (m < 0 || !chars ||
        !InRange(address, static_cast<std::uint32_t>(std::strlen(chars)), kAddresses))
        return 0;
    std::memcpy(&S().pcd.iof[m][address], chars, std::strlen(chars));
    return 1;
}
std::int32_t SCommTestGetChars(char medium, std::uint32_t address, std::uint32_t count, char* out) {
    int m = IofIndex(medium);
    std::lock_guard lock(S().mutex);
    if (m < 0 || !out || !InRange(address, count, kAddresses))
        return 0;
    std::memcpy(out, &S().pcd.iof[m][address], count);
    out[count] = 0;
    return 1;
}

void SCommTestSetText(std::uint16_t number, const char* text) {
    std::lock_guard lock(S().mutex);
    S().pcd.texts[number] = text ? text : "";
}
// The text's length; copies as much as fits (with a terminating zero) into out.
std::int32_t SCommTestGetText(std::uint16_t number, char* out, std::int32_t size) {
    std::lock_guard lock(S().mutex);
    auto it = S().pcd.texts.find(number);
    std::string text = it == S().pcd.texts.end() ? "" : it->second;
    if (out && size > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(out, text.data(), n);
        out[n] = 0;
    }
    return static_cast<std::int32_t>(text.size());
}

// A data block of `items` items, all zero.
void SCommTestSetBlockSize(std::uint16_t block, std::uint32_t items) {
    std::lock_guard lock(S().mutex);
    S().pcd.blocks[block].assign(std::min<std::uint32_t>(items, kAddresses), 0);
}
std::int32_t SCommTestSetItem(std::uint16_t block, std::uint32_t item, std::uint32_t value) {
    std::lock_guard lock(S().mutex);
    std::vector<std::uint32_t>& items = Block(S(), block);
    if (item >= items.size())
        return 0;
    items[item] = value;
    return 1;
}
// A data block of `items` items (all 0 beyond the old length).
void SCommTestSetBlockLength(std::uint16_t block, std::uint32_t items) {
    std::lock_guard lock(S().mutex);
    Block(S(), block).resize(std::min<std::uint32_t>(items, kDefaultBlockItems), 0);
}
std::uint32_t SCommTestGetItem(std::uint16_t block, std::uint32_t item) {
    std::lock_guard lock(S().mutex);
    std::vector<std::uint32_t>& items = Block(S(), block);
    return item < items.size() ? items[item] : 0;
}

}  // extern "C"
