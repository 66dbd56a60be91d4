// The parameter exports: 16-bit and 32-bit unsigned parameters in a station's memory blocks,
// written by queued EEPROM jobs and read from the job cache.
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr int kEEPromJobs = 1000;
// A cache entry with kJobValid or kJobWrite set has a value to hand out; one with kJobRead alone
// is still waiting for the station.
constexpr std::uint8_t kJobValid = 1, kJobRead = 2, kJobWrite = 4;
constexpr int kCategoryWrite = 64, kCategoryRead = 1024;

// An address of 16 or more whose last byte stays within the block's 8-bit addresses.
bool GoodRange(int addr, int length) {
    // With length 4 the last good address is 252, whose bytes end at 255; 253 would reach 256 and
    // is refused.
    return addr >= 16 && length >= 1 && length <= 8 && addr + length - 1 <= 255;
}

// True means that the job is queued, not that the station has the value. Address 0 or 1, block 0
// and a station that is not found are refused before anything is queued.
bool QueueSubIntWrite(int port, int address, int block, int addr, std::uint32_t value, int length) {
    if (!PortReady(port) || address <= 1 || block == 0)
        return false;
    FoundDevice f = FindDevice(port, address);
    if (!f.valid || !GoodRange(addr, length))
        return false;
    // The low byte goes first: 0x1234 becomes 34 12 00 00, and with length 2 only the first two
    // are part of the job. The buffer holds four bytes, so length must not exceed 4 although
    // GoodRange accepts up to 8.
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    QueueEEPromJob(f.station, block, addr, length, bytes, kJobWrite);
    return true;
}

// Answers from the job cache and does not wait for the station. The first read of a value
// therefore gives false and queues a job; the client asks again until the entry is filled.
bool ReadSubInt(int port, int address, int block, int addr, int length, std::uint32_t& value) {
    if (!PortReady(port) || address <= 1 || block == 0)
        return false;
    ReadPause(port);
    FoundDevice f = FindDevice(port, address);
    TComPort* p = Lib().ports[port];
    // Puts the value together low byte first, the reverse of the split in QueueSubIntWrite. Length
    // must not exceed 4, or the shift would leave the 32 bits.
    auto take = [&](const TEEPromJob& j) {
        value = 0;
        for (int i = 0; i < length; ++i)
            value |= static_cast<std::uint32_t>(j.data[i]) << (8 * i);
    };
    // The length belongs to the key: a 16-bit and a 32-bit value at the same address are separate
    // entries.
    auto same = [&](const TEEPromJob& j) {
        return j.station == f.station && j.kind == block && j.address == addr && j.length == length;
    };
    // Without a valid device or a good range, only a modem port with a present station can still
    // answer, and only from a matching entry; no read is queued on this path.
    if (!f.valid || !GoodRange(addr, length)) {
        if (!p->modemPort || !f.station || !(f.station->flags & kStationPresent))
            return false;
        for (int i = 0; i < kEEPromJobs; ++i)
            if (same(p->eepromJobs[i])) {
                take(p->eepromJobs[i]);
                return true;
            }
        return false;
    }
    // The block must be present: its digital point 485 + block is on.
    const int present = 485 + block;
    // The bound is tested first, so that a point past the bus type's digital points is not asked
    // for. Block 3, for example, depends on point 488.
    if (present >= Lib().cfg[f.station->busType].digitalPoints ||
        !ReadDigitalPoint(f.station, present))
        return false;
    for (int i = 0; i < kEEPromJobs; ++i) {
        TEEPromJob& j = p->eepromJobs[i];
        if (!same(j) || !(j.flags & (kJobWrite | kJobValid)))
            continue;
        take(j);
        // Each entry serves a limited number of reads. With readsLeft at 2, the first read leaves
        // 1, and the second leaves 0 and queues a fresh read while still returning the old value.
        // Reads at 0 keep asking for the refresh.
        if (j.readsLeft > 0)
            --j.readsLeft;
        if (j.readsLeft == 0)
            QueueEEPromJob(f.station, block, addr, length, nullptr, kJobRead);
        return true;
    }
    // No entry has a value yet, so the read is asked for and this call fails.
    QueueEEPromJob(f.station, block, addr, length, nullptr, kJobRead);
    return false;
}

std::string Two(int value) {
    std::uint8_t text[256];
    AdrToStr(value, text);
    return FromShort(text);
}

void Message(int port, int category, const std::string& text) {
    if (MonitorWants(port, category))
        MonitorMsg(port, text, 3, category);
}

std::string Tail(int addr, std::uint32_t value) {
    return ":" + std::to_string(addr) + "<-" + std::to_string(value);
}

// The station address of a record: station + 1000 * sub-station on the A-bus.
template <class Rec>
int StationAddress(const Rec& r) {
    // Decided at compile time by whether the record has a SubUst field: Ust 5 with SubUst 2 gives
    // 2005, a record without the field gives plain Ust.
    if constexpr (requires { r.SubUst; })
        return r.Ust + 1000 * r.SubUst;
    else
        return r.Ust;
}

// The SubInt exports: a write queues width bytes, a read takes them; head makes the start of
// the monitor text.
template <class Rec, class Head>
std::int16_t SubIntWrite(Rec* rec, int width, Head head) {
    if (!rec)
        return 0;
    // Held to the end, so that the station found and the job table stay consistent through the
    // whole call.
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    // Sent before the write is tried, so the monitor also shows requests that are then refused.
    Message(port, kCategoryWrite, head(*rec) + Tail(rec->Addr, rec->Value));
    return QueueSubIntWrite(port, StationAddress(*rec), rec->Block & 0xFF, rec->Addr, rec->Value,
                            width)
               ? -1
               : 0;
}

template <class Rec, class Head>
std::int16_t SubIntRead(Rec* rec, int width, Head head) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    std::uint32_t value = 0;
    const bool ok =
        ReadSubInt(port, StationAddress(*rec), rec->Block & 0xFF, rec->Addr, width, value);
    // On failure the caller's Value stays as it was, and the monitor text below then shows that
    // old value.
    if (ok)
        rec->Value = static_cast<decltype(rec->Value)>(value);
    Message(port, kCategoryRead, head(*rec) + Tail(rec->Addr, rec->Value));
    // Success is -1 and failure 0, as in the other exports here.
    return ok ? -1 : 0;
}

std::string APlace(const auto& r) {
    return Two(r.Ust) + "/" + Two(r.SubUst) + "/" + Two(r.Block & 0xFF);
}

}  // namespace

}  // namespace ryio

using namespace ryio;

std::int16_t WriteASubInt16_U(TSubIntA16Rec* rec) {
    return SubIntWrite(rec, 2, [](const auto& r) { return "aC-Write:" + APlace(r); });
}

std::int16_t WriteASubInt32_U(TSubIntA32Rec* rec) {
    return SubIntWrite(rec, 4, [](const auto& r) { return "aC-LWrite:" + APlace(r); });
}

std::int16_t ReadASubInt16_U(TSubIntA16Rec* rec) {
    return SubIntRead(rec, 2, [](const auto& r) { return "aC-Read:" + APlace(r); });
}

std::int16_t ReadASubInt32_U(TSubIntA32Rec* rec) {
    return SubIntRead(rec, 4, [](const auto& r) { return "aC-LRead:" + APlace(r); });
}

std::int16_t WriteBSubInt16_U(TSubIntB16Rec* rec) {
    // Such an address could not pass GoodRange, which ends at 255, so it is answered here with -1,
    // whether or not the port is ready.
    if (rec && rec->Addr > 3000) {
        // The end of an archive read: nothing to queue.
        std::lock_guard lock(Lib().lock);
        Message(rec->Port & 0xFF, kCategoryWrite,
                "Kda-Quit:" + Two(rec->Ust) + "/" + Two(rec->Block & 0xFF) +
                    Tail(rec->Addr, rec->Value));
        return -1;
    }
    return SubIntWrite(
        rec, 2, [](const auto& r) { return "C-Out:" + Two(r.Ust) + "/" + Two(r.Block & 0xFF); });
}

std::int16_t WriteBSubInt32_U(TSubIntB32Rec* rec) {
    return SubIntWrite(rec, 4, [](const auto& r) {
        return "C-LWrite:" + Two(r.Ust) + "/" + Two(r.Block & 0xFF) + "/";
    });
}

std::int16_t ReadBSubInt16_U(TSubIntB16Rec* rec) {
    return SubIntRead(rec, 2, [](const auto& r) {
        return "C-Read:" + Two(r.Ust) + "/" + ValueText(r.Block & 0xFF, 5, '0');
    });
}

std::int16_t ReadBSubInt32_U(TSubIntB32Rec* rec) {
    return SubIntRead(rec, 4, [](const auto& r) {
        return "C-LRead:" + Two(r.Ust) + "/" + Two(r.Block & 0xFF) + "/";
    });
}
