// The data-point exports of both buses: single reads and writes, the list read and the digital
// runs, the special points, the read pause, the status check and the clock synchronisation.
#include <chrono>
#include <cstring>
#include <thread>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr int kCategoryRead = 128, kCategoryWrite = 64;

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

std::string BcdPair(int value) {
    return ValueText(value % 100, 2, '0');
}

// 0 = Sunday.
int Weekday(int year, int month, int day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3)
        --year;
    return (year + year / 4 - year / 100 + year / 400 + offsets[(month + 11) % 12] + day) % 7;
}

}  // namespace

bool PortReady(int port) {
    TComPort* p = Port(port);
    TFCom* com = Com(port);
    return p && p->stations && com && com->line;
}

// Every (limit + 1)-th read call of a port sleeps for the pause.
void ReadPause(int port) {
    Library& lib = Lib();
    if (!lib.block || port < 1 || port > kMaxPort)
        return;
    const std::size_t at = StatusBlock::Port(port);
    const std::uint16_t limit = lib.block->Get16(at + sh::kReadMaxCount);
    const std::uint16_t pause = lib.block->Get16(at + sh::kReadPause);
    if (limit == 0 || pause == 0)
        return;
    std::uint16_t count = static_cast<std::uint16_t>(lib.block->Get16(at + sh::kReadCounter) + 1);
    if (count > limit) {
        count = 0;
        Unlocked unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    lib.block->Set16(at + sh::kReadCounter, count);
}

// A read passes with a valid point, or, with "[NoTimeOutError]", from a station that is new.
bool StatusCheck(int port, const TBusDevice* d, bool valid) {
    const bool fresh = (d->flags & kStationNew) != 0;
    const bool keep = Lib().settings.noTimeoutError;
    if (valid || (keep && fresh))
        return true;
    if (MonitorWants(port, kCategoryRead))
        MonitorMsg(port,
                   "Status:" + ValueText(d->number, 2, '0') + "/" + (keep ? "J" : "N") +
                       (fresh ? "T" : "?"),
                   3, kCategoryRead);
    return false;
}

// All stations of the port set their clocks: hour, minute, second, day, month in BCD, the
// weekday, century and year in BCD, to every station.
void ClockSync(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    const platform::LocalTime t = Lib().localNow ? Lib().localNow() : platform::LocalNow();
    const std::string data =
        BcdPair(t.hour) + BcdPair(t.minute) + BcdPair(t.second) + BcdPair(t.day) +
        BcdPair(t.month) +
        HexDigits(static_cast<std::uint32_t>(Weekday(t.year, t.month, t.day)), 2) +
        BcdPair(t.year / 100) + BcdPair(t.year);
    std::memcpy(p->aSend + kABusData, data.data(), data.size());
    DllABusReadWrite(nullptr, nullptr, static_cast<std::uint16_t>(port), 'A', 2, 'W',
                     static_cast<std::uint8_t>(data.size()));
}

// The B-bus form: a broadcast with minute, hour, weekday, day, month and year; no seconds.
void BBusClockSync(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    const platform::LocalTime t = Lib().localNow ? Lib().localNow() : platform::LocalNow();
    const std::uint8_t payload[10] = {0x8F,
                                      0x68,
                                      0x00,
                                      0x01,
                                      static_cast<std::uint8_t>(t.minute),
                                      static_cast<std::uint8_t>(t.hour),
                                      static_cast<std::uint8_t>(Weekday(t.year, t.month, t.day)),
                                      static_cast<std::uint8_t>(t.day),
                                      static_cast<std::uint8_t>(t.month),
                                      static_cast<std::uint8_t>(t.year % 100)};
    std::uint8_t* b = p->bSend + 4;
    b[0] = 255;
    b[2] = 0x45;
    b[3] = 1;
    b[4] = sizeof payload;
    std::memcpy(b + 5, payload, sizeof payload);
    p->currentStation = nullptr;
    BBusTransmit(nullptr, port);
}

namespace {

// The analog reads of both buses once the port is ready: station 0 of a modem port is its
// connection time; trace makes the monitor text.
template <class Trace>
std::int16_t ReadAnalogRecord(int port, std::uint16_t ust, std::uint16_t address, std::uint16_t& dp,
                              std::int16_t& value, Trace trace) {
    TComPort* p = Lib().ports[port];
    if (ust == 0 && p->modemPort) {
        value = static_cast<std::int16_t>(p->connectionTime * 10);
        return -1;
    }
    if (MonitorWants(port, kCategoryRead))
        MonitorMsg(port, trace(), 3, kCategoryRead);
    FoundDevice f = FindDataPoint(port, address, dp, true);
    // A point answers only with a value read from its station: an unknown station is
    // registered for the poll engine and its point is not there yet.
    if (!f.station) {
        InitDevice(static_cast<std::uint8_t>(port), address);
        return 0;
    }
    if (f.point < 0) {
        StatusCheck(port, f.station, false);
        return 0;
    }
    dp = static_cast<std::uint16_t>(f.point);
    if (!StatusCheck(port, f.station, f.valid || p->modemPort)) {
        AskSilent(f.station, f.point, true);
        return 0;
    }
    // The read asks the bus for a stale point; one never read is not there yet.
    const std::int16_t v = ReadAnalogPoint(f.station, f.point);
    if (!AnalogPointValid(f.station, f.point))
        return 0;
    value = v;
    return -1;
}

// The digital reads of both buses. The A-bus record answers 1 for on and skips the points 201
// to 224 of B-bus stations only; the B-bus record answers -1 and skips them always.
std::int16_t ReadDigitalRecord(int port, std::uint16_t address, std::uint16_t& dp,
                               std::int16_t& value, const char* trace, bool bRecord) {
    TComPort* p = Port(port);
    if (!p)
        return 0;
    ReadPause(port);
    const std::int16_t on = bRecord ? -1 : 1;
    if (dp == 300) {
        value = ArchiveReadOpen(port) ? on : 0;
        return -1;
    }
    if (MonitorWants(port, kCategoryRead))
        MonitorMsg(port, trace + std::to_string(address) + "/" + std::to_string(dp), 3,
                   kCategoryRead);
    const bool notRead = dp % 1000 >= 201 && dp % 1000 <= 224;
    FoundDevice f = FindDataPoint(port, address, dp, false);
    if (!f.station) {
        // Registered for the poll engine; it has sent nothing, so point 1 says it failed and
        // its other points are not there yet.
        InitDevice(static_cast<std::uint8_t>(port), address);
        if (dp != 1)
            return 0;
        value = on;
        return -1;
    }
    if (f.point >= 0)
        dp = static_cast<std::uint16_t>(f.point);
    if (f.point == 1) {
        value = (f.station->flags & kStationDataSeen) ? 0 : on;
        return -1;
    }
    if (notRead && (bRecord || f.station->busType == 2))
        return -1;
    if (f.point < 0 || !StatusCheck(port, f.station, f.valid || p->modemPort)) {
        AskSilent(f.station, f.point, false);
        return 0;
    }
    const bool bit = ReadDigitalPoint(f.station, f.point);
    if (!DigitalPointValid(f.station, f.point))
        return 0;
    value = bit ? on : 0;
    return -1;
}

// The digital writes of both buses: point 0 sets the stations' clocks, point 1 dials or hangs
// up the call of dial job ust.
template <class Trace>
std::int16_t WriteDigitalRecord(int port, std::uint16_t ust, std::uint16_t address,
                                std::uint16_t dp, std::int16_t value, void (*clockSync)(int),
                                Trace trace) {
    if (!PortReady(port))
        return 0;
    if (dp == 0) {
        clockSync(port);
        return -1;
    }
    if (dp == 1) {
        DialOrHangUp(port, ust, value != 0);
        return -1;
    }
    if (MonitorWants(port, kCategoryWrite))
        MonitorMsg(port, trace(), 3, kCategoryWrite);
    return RYWriteDigital(static_cast<std::uint8_t>(port), address, dp, value);
}

// The analog writes of both buses: station 0 of a modem port sets its connection time.
template <class Trace>
std::int16_t WriteAnalogRecord(int port, std::uint16_t ust, std::uint16_t address, std::uint16_t dp,
                               std::int16_t value, Trace trace) {
    if (!PortReady(port))
        return 0;
    if (MonitorWants(port, kCategoryWrite))
        MonitorMsg(port, trace(), 3, kCategoryWrite);
    TComPort* p = Lib().ports[port];
    if (ust == 0 && p->modemPort) {
        p->connectionTime = static_cast<std::int16_t>(value / 10 + 1);
        return -1;
    }
    return RYWriteAnalog(static_cast<std::uint8_t>(port), address, dp, value);
}

// count digital points from a station's point on, as 16-bit booleans.
void ReadDigitalRun(const FoundDevice& f, int count, std::int16_t* data) {
    const int points = Lib().cfg[f.station->busType].digitalPoints;
    for (int k = 0; k < count; ++k)
        data[k] = f.point + k < points && ReadDigitalPoint(f.station, f.point + k) ? -1 : 0;
}

}  // namespace

}  // namespace ryio

using namespace ryio;

std::int16_t ReadAnA(TDpARec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    ReadPause(port);
    if (!PortReady(port))
        return 0;
    const auto address = static_cast<std::uint16_t>(rec->Ust + 1000 * rec->SubUst);
    return ReadAnalogRecord(port, rec->Ust, address, rec->Dp, rec->Value, [rec] {
        return "Read AnaA:" + std::to_string(rec->Ust) + "/" + std::to_string(rec->SubUst) + "/" +
               std::to_string(rec->Dp);
    });
}

std::int16_t WriteAnA(TDpARec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const auto address = static_cast<std::uint16_t>(rec->Ust + 1000 * rec->SubUst);
    return WriteAnalogRecord(rec->Port & 0xFF, rec->Ust, address, rec->Dp, rec->Value, [rec] {
        return "Write AnaA:" + std::to_string(rec->Dp) + "/" + std::to_string(rec->Value);
    });
}

std::int16_t ReadAnAn(void* rec) {
    if (!rec)
        return 0;
    std::int16_t port = 0;
    std::memcpy(&port, rec, sizeof port);
    std::lock_guard lock(Lib().lock);
    {
        Unlocked unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return PortReady(port & 0xFF) ? -1 : 0;
}

std::int16_t ReadAnArr(TDpArrRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    if (!PortReady(port))
        return 0;
    ReadPause(port);
    if (rec->Count > 256)
        return 0;  // the record holds 256 entries
    const bool bBus = Lib().ports[port]->busType == 2;
    for (int i = 0; i < rec->Count; ++i) {
        const bool analog = !(rec->Dp[i] & 0x8000);
        int point = rec->Dp[i] & 0x7FFF;
        int address = rec->Ust[i];
        if (bBus) {
            address = rec->SubUst[i];
            if (point < 1000)
                point += 3000;
        } else if (rec->SubUst[i] > 0) {
            address += 1000 * rec->SubUst[i];
        }
        FoundDevice f = FindDataPoint(port, address, point, analog);
        if (f.station && f.point >= 0)
            rec->Result[i] = analog
                                 ? ReadAnalogPoint(f.station, f.point)
                                 : static_cast<std::int16_t>(ReadDigitalPoint(f.station, f.point));
        // A point never read from its station is not valid.
        if (!f.valid || !(analog ? AnalogPointValid(f.station, f.point)
                                 : DigitalPointValid(f.station, f.point)))
            return 0;
    }
    return -1;
}

std::int16_t ReadDigA(TDpARec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const auto address = static_cast<std::uint16_t>(rec->Ust + 1000 * rec->SubUst);
    return ReadDigitalRecord(rec->Port & 0xFF, address, rec->Dp, rec->Value, "Read DigA:", false);
}

std::int16_t WriteDigA(TDpARec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const auto address = static_cast<std::uint16_t>(rec->Ust + 1000 * rec->SubUst);
    return WriteDigitalRecord(
        rec->Port & 0xFF, rec->Ust, address, rec->Dp, rec->Value, ClockSync, [rec] {
            return "Write DigA:" + std::to_string(rec->Ust) + std::to_string(rec->SubUst) + "/" +
                   std::to_string(rec->Dp) + "/" + (rec->Value ? "True" : "False");
        });
}

std::int16_t ReadDigAn(TDpnRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    ReadPause(port);
    int address = rec->Ust;
    if (rec->SubUst > 0)
        address += 1000 * rec->SubUst;
    FoundDevice f = FindDataPoint(port, address, rec->Dp, false);
    if (!f.station) {
        InitDevice(static_cast<std::uint8_t>(port), static_cast<std::uint16_t>(address));
        return 0;
    }
    if (rec->Count <= 0 || !rec->Data || f.point < 0)
        return 0;
    rec->Dp = static_cast<std::uint16_t>(f.point);
    ReadDigitalRun(f, rec->Count, rec->Data);
    return -1;
}

std::int16_t ReadAnB(TDpBRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    if (!PortReady(port))
        return 0;
    ReadPause(port);
    return ReadAnalogRecord(port, rec->Ust, rec->Ust, rec->Dp, rec->Value, [rec] {
        return "Read AnaB:" + std::to_string(rec->Ust) + "/" + std::to_string(rec->Dp);
    });
}

std::int16_t WriteAnB(TDpBRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    return WriteAnalogRecord(rec->Port & 0xFF, rec->Ust, rec->Ust, rec->Dp, rec->Value, [rec] {
        return "Write AnaB:" + std::to_string(rec->Ust) + "/" + std::to_string(rec->Dp);
    });
}

std::int16_t ReadDigB(TDpBRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    return ReadDigitalRecord(rec->Port & 0xFF, rec->Ust, rec->Dp, rec->Value, "Read DigB:", true);
}

std::int16_t WriteDigB(TDpBRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    return WriteDigitalRecord(rec->Port & 0xFF, rec->Ust, rec->Ust, rec->Dp, rec->Value,
                              BBusClockSync, [rec] {
                                  return "Write DigB:" + std::to_string(rec->Ust) + "/" +
                                         std::to_string(rec->Dp) + ":" + (rec->Value ? "1" : "0");
                              });
}

std::int16_t ReadDigBn(TDpnBRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    if (!PortReady(port))
        return 0;
    ReadPause(port);
    FoundDevice f = FindDataPoint(port, rec->Ust, rec->Dp, false);
    if (!f.station) {
        InitDevice(static_cast<std::uint8_t>(port), rec->Ust);
        return 0;
    }
    if (!f.valid) {
        AskSilent(f.station, f.point, false);
        return 0;
    }
    rec->Dp = static_cast<std::uint16_t>(f.point);
    if (rec->Count > 0 && rec->Data)
        ReadDigitalRun(f, rec->Count, rec->Data);
    return -1;
}
