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
constexpr std::uint8_t kJobValid = 1, kJobRead = 2, kJobWrite = 4;
constexpr int kCategoryWrite = 64, kCategoryRead = 1024;

// An address of 16 or more whose last byte stays within the block's 8-bit addresses.
bool GoodRange(int addr, int length) {
    return addr >= 16 && length >= 1 && length <= 8 && addr + length - 1 <= 255;
}

bool QueueSubIntWrite(int port, int address, int block, int addr, std::uint32_t value, int length) {
    if (!PortReady(port) || address <= 1 || block == 0)
        return false;
    FoundDevice f = FindDevice(port, address);
    if (!f.valid || !GoodRange(addr, length))
        return false;
    std::uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    QueueEEPromJob(f.station, block, addr, length, bytes, kJobWrite);
    return true;
}

bool ReadSubInt(int port, int address, int block, int addr, int length, std::uint32_t& value) {
    if (!PortReady(port) || address <= 1 || block == 0)
        return false;
    ReadPause(port);
    FoundDevice f = FindDevice(port, address);
    TComPort* p = Lib().ports[port];
    auto take = [&](const TEEPromJob& j) {
        value = 0;
        for (int i = 0; i < length; ++i)
            value |= static_cast<std::uint32_t>(j.data[i]) << (8 * i);
    };
    auto same = [&](const TEEPromJob& j) {
        return j.station == f.station && j.kind == block && j.address == addr && j.length == length;
    };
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
    if (present >= Lib().cfg[f.station->busType].digitalPoints ||
        !ReadDigitalPoint(f.station, present))
        return false;
    for (int i = 0; i < kEEPromJobs; ++i) {
        TEEPromJob& j = p->eepromJobs[i];
        if (!same(j) || !(j.flags & (kJobWrite | kJobValid)))
            continue;
        take(j);
        if (j.readsLeft > 0)
            --j.readsLeft;
        if (j.readsLeft == 0)
            QueueEEPromJob(f.station, block, addr, length, nullptr, kJobRead);
        return true;
    }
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

}  // namespace

}  // namespace ryio

using namespace ryio;

std::int16_t WriteASubInt16_U(TSubIntA16Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    Message(port, kCategoryWrite,
            "aC-Write:" + Two(rec->Ust) + "/" + Two(rec->SubUst) + "/" + Two(rec->Block & 0xFF) +
                Tail(rec->Addr, rec->Value));
    return QueueSubIntWrite(port, rec->Ust + 1000 * rec->SubUst, rec->Block & 0xFF, rec->Addr,
                            rec->Value, 2)
               ? -1
               : 0;
}

std::int16_t WriteASubInt32_U(TSubIntA32Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    Message(port, kCategoryWrite,
            "aC-LWrite:" + Two(rec->Ust) + "/" + Two(rec->SubUst) + "/" + Two(rec->Block & 0xFF) +
                Tail(rec->Addr, rec->Value));
    return QueueSubIntWrite(port, rec->Ust + 1000 * rec->SubUst, rec->Block & 0xFF, rec->Addr,
                            rec->Value, 4)
               ? -1
               : 0;
}

std::int16_t ReadASubInt16_U(TSubIntA16Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    std::uint32_t value = 0;
    const bool ok =
        ReadSubInt(port, rec->Ust + 1000 * rec->SubUst, rec->Block & 0xFF, rec->Addr, 2, value);
    if (ok)
        rec->Value = static_cast<std::uint16_t>(value);
    Message(port, kCategoryRead,
            "aC-Read:" + Two(rec->Ust) + "/" + Two(rec->SubUst) + "/" + Two(rec->Block & 0xFF) +
                Tail(rec->Addr, rec->Value));
    return ok ? -1 : 0;
}

std::int16_t ReadASubInt32_U(TSubIntA32Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    std::uint32_t value = 0;
    const bool ok =
        ReadSubInt(port, rec->Ust + 1000 * rec->SubUst, rec->Block & 0xFF, rec->Addr, 4, value);
    if (ok)
        rec->Value = value;
    Message(port, kCategoryRead,
            "aC-LRead:" + Two(rec->Ust) + "/" + Two(rec->SubUst) + "/" + Two(rec->Block & 0xFF) +
                Tail(rec->Addr, rec->Value));
    return ok ? -1 : 0;
}

std::int16_t WriteBSubInt16_U(TSubIntB16Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    const bool quit = rec->Addr > 3000;
    Message(port, kCategoryWrite,
            std::string(quit ? "Kda-Quit:" : "C-Out:") + Two(rec->Ust) + "/" +
                Two(rec->Block & 0xFF) + Tail(rec->Addr, rec->Value));
    if (quit)
        return -1;
    return QueueSubIntWrite(port, rec->Ust, rec->Block & 0xFF, rec->Addr, rec->Value, 2) ? -1 : 0;
}

std::int16_t WriteBSubInt32_U(TSubIntB32Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    Message(port, kCategoryWrite,
            "C-LWrite:" + Two(rec->Ust) + "/" + Two(rec->Block & 0xFF) + "/" +
                Tail(rec->Addr, rec->Value));
    return QueueSubIntWrite(port, rec->Ust, rec->Block & 0xFF, rec->Addr, rec->Value, 4) ? -1 : 0;
}

std::int16_t ReadBSubInt16_U(TSubIntB16Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    std::uint32_t value = 0;
    const bool ok = ReadSubInt(port, rec->Ust, rec->Block & 0xFF, rec->Addr, 2, value);
    if (ok)
        rec->Value = static_cast<std::uint16_t>(value);
    Message(port, kCategoryRead,
            "C-Read:" + Two(rec->Ust) + "/" + ValueText(rec->Block & 0xFF, 5, '0') +
                Tail(rec->Addr, rec->Value));
    return ok ? -1 : 0;
}

std::int16_t ReadBSubInt32_U(TSubIntB32Rec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    std::uint32_t value = 0;
    const bool ok = ReadSubInt(port, rec->Ust, rec->Block & 0xFF, rec->Addr, 4, value);
    if (ok)
        rec->Value = value;
    Message(port, kCategoryRead,
            "C-LRead:" + Two(rec->Ust) + "/" + Two(rec->Block & 0xFF) + "/" +
                Tail(rec->Addr, rec->Value));
    return ok ? -1 : 0;
}
