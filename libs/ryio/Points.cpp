// Data-point access on the station images: addressing, the request rules, the exports, the
// EEPROM job cache and the text-job slots.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

// Size of a port's EEPROM job table; the searches below run over this many entries.
constexpr int kEEPromJobs = 1000;
// A read is served from a job that carries kJobValid or kJobWrite. kJobRead marks one whose data
// is to be fetched.
constexpr std::uint8_t kJobValid = 1, kJobRead = 2, kJobWrite = 4;

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// New and not heard: reset, or registered and never heard. A station the interface listed is
// heard, though it may never have sent data of its own; it is polled. So is a station gone
// silent (timed out, or its poll unanswered): it is asked once per poll until it answers again.
bool Unheard(const TBusDevice* d) {
    return (d->flags & kStationNew) != 0 && (d->flags & kStationPresent) == 0 &&
           !d->reserved[kUnansweredMark];
}

}  // namespace

// The address holds the sub-station in its thousands: 2005 is sub-station 2 of station 5. The
// station may be returned with valid false, when it is known but not present; callers use this for
// silent stations. Without a station table a modem port is made to dial, and this lookup finds
// nothing.
FoundDevice FindDevice(int port, int address) {
    FoundDevice f;
    TComPort* p = Port(port);
    if (!p || !p->busType)
        return f;
    if (!p->stations) {
        DialOnDemand(port);
        return f;
    }
    const int number = address % 1000;
    const int sub = address / 1000;
    TBusDevice* d = number > 0 && number < kStations ? p->stations[number] : nullptr;
    if (d && sub != 0)
        d = d->subTable && sub < kStations ? d->subTable[sub] : nullptr;
    f.station = d;
    f.valid = d && (d->flags & kStationPresent);
    return f;
}

// Returns the index into the station's point arrays, or -1. On bus type 2 the thousands select a
// group: if groups 0 and 1 hold 100 and 50 points, 2003 becomes 2 + 100 + 50 = 152. Group 0 uses
// the number itself as index.
int TranslatePoint(const TBusDevice* d, int point, bool analog) {
    if (!d)
        return -1;
    const TBusCfg& cfg = Lib().cfg[d->busType];
    int index = point;
    if (d->busType == 2) {
        const int group = point / 1000;
        const int number = point % 1000;
        const int groups = analog ? cfg.analogGroupCount : cfg.digitalGroupCount;
        const TPointGroup* table = analog ? cfg.analogGroups : cfg.digitalGroups;
        if (number == 0 || group >= groups)
            return -1;
        if (group > 0) {
            index = number - 1;
            for (int g = 0; g < group; ++g)
                index += table[g].points;
        }
    }
    if (index < 0 || index >= (analog ? cfg.analogPoints : cfg.digitalPoints))
        return -1;
    return index;
}

FoundDevice FindDataPoint(int port, int address, int point, bool analog) {
    FoundDevice f = FindDevice(port, address);
    TComPort* p = Port(port);
    if (p && p->initWait != 0) {
        // The count is lowered under the lock, then the thread sleeps half a second with the lock
        // released so that other threads can go on. The lock is taken again before the point is
        // translated.
        --p->initWait;
        Unlocked unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    f.point = TranslatePoint(f.station, point, analog);
    f.valid = f.valid && f.point >= 0;
    return f;
}

// Sub-station 2 of station 5 gives 2 * 256 + 5 = 517, and station 5 itself gives 5. No station has
// number 0 in the table, so a cursor of 0 can mean that none is set.
std::uint16_t StationPosition(const TBusDevice* d) {
    if (d->parent)
        return static_cast<std::uint16_t>(d->number << 8 | d->parent->number);
    return d->number;
}

// Only marks the station and schedules a poll; the value arrives later. A cursor that is already
// set stays, so a running round is not diverted.
void RequestPoint(TBusDevice* d) {
    TComPort* p = Port(d->port);
    if (!p || Unheard(d) || (p->modemPort && !p->connected))
        return;
    d->flags |= kStationPoll;
    SchedulePoll(d->port, true);
    if (p->pollCursor == 0)
        p->pollCursor = StationPosition(d);
}

namespace {

// A value older than this when read is asked of its station again: a value a station sent
// on its own counts only from the line's last answer, which a line that carries nothing else
// leaves behind.
constexpr std::uint64_t kAskAgainMs = 3000;

bool Aged(const TBusDevice* d, int point, bool analog) {
    const TComPort* p = Port(d->port);
    const std::uint64_t* at = analog ? d->analogRead : d->digitalRead;
    // A port with a modem keeps its stations' values between calls: they have no age.
    if (!p || p->modemPort || !at || point < 0)
        return false;
    // A time of 0 means never read and counts as aged. Otherwise a value turns old after more than
    // 3000 ms.
    return at[point] == 0 || ReadClock() - at[point] > kAskAgainMs;
}

}  // namespace

// Decides whether reading a point should also poll its station. Points that arrive on their own
// are asked for just while there is no data yet; the others, and aged values, are asked for on
// reading.
void CheckIcmRequest(TBusDevice* d, int point, bool analog) {
    if (Unheard(d))
        return;
    const bool noData = !(d->flags & kStationDataSeen);
    bool request = false;
    if (d->busType == 1) {
        request = (noData && point >= 0 && point <= (analog ? 61 : 255)) ||
                  (d->stationType == 3 && analog && point > 61);
    } else {
        // Limits of the mirrored points. With analogMirror 200 and highestAnalog 0, the analog
        // range is 200 to 264. Inside it, a request needs a sub-station with bit 2 of info[0];
        // outside it, an existing analog mirror is enough.
        const int low = analog ? d->analogMirror : 381;
        const int high =
            analog ? d->analogMirror + (d->highestAnalog ? d->highestAnalog : 64) : 508;
        const bool inMirror = point >= low && point <= high;
        const bool noAnalogMirror = d->analogMirror == 0;
        request = (inMirror && d->parent && (d->info[0] & 2)) || (!inMirror && !noAnalogMirror) ||
                  (analog && noAnalogMirror && point >= 65 && point <= 136) ||
                  (noData && (d->digitalMirror != 0 ||
                              (analog && noAnalogMirror && point >= 41 && point <= 136)));
    }
    request = request || Aged(d, point, analog);
    if (!request)
        return;
    MonitorMsg(d->port,
               "IcmAbf:" + ValueText(d->number, 2, '0') + "/" + (analog ? "aDp" : "dDp") +
                   ValueText(point, 3, '0'),
               3, 0x8080);
    RequestPoint(d);
}

// Without a digital mirror, points from 390 on share the entries from 0 on: 431 uses entry 41.
int AnalogIndex(const TBusDevice* d, int point) {
    return d->digitalMirror == 0 && point > 389 ? point - 390 : point;
}

// Expects the point before AnalogIndex, as ReadAnalogPoint does. An index that was already
// converted could be shifted a second time.
bool AnalogPointValid(const TBusDevice* d, int point) {
    return (d->analog[AnalogIndex(d, point)].flags & kPointValid) != 0;
}

bool DigitalPointValid(const TBusDevice* d, int point) {
    return (d->digital[point] & kPointValid) != 0;
}

// Lets a read that fails still ask a silent station for its value, so that it can be heard again.
// The value read here is dropped.
void AskSilent(TBusDevice* d, int point, bool analog) {
    if (!d || point < 0 || !d->reserved[kUnansweredMark])
        return;
    if (analog)
        ReadAnalogPoint(d, point);
    else
        ReadDigitalPoint(d, point);
}

// Returns the stored value at once, even when the check has just requested a newer one.
// AnalogPointValid tells whether it counts.
std::int16_t ReadAnalogPoint(TBusDevice* d, int point) {
    point = AnalogIndex(d, point);
    CheckIcmRequest(d, point, true);
    d->analog[point].flags |= kPointRequested;
    return d->analog[point].value;
}

bool ReadDigitalPoint(TBusDevice* d, int point) {
    CheckIcmRequest(d, point, false);
    d->digital[point] |= kPointRequested;
    return (d->digital[point] & kPointValue) != 0;
}

void MarkWrite(TBusDevice* d) {
    // A station that has stopped answering (its writes already wait, or its poll went
    // unanswered) takes the write once it is heard again: sent now, its repetitions would hold
    // up the line for every other station.
    if (d->reserved[kWritesDeferredMark] || d->reserved[kUnansweredMark]) {
        d->reserved[kWritesDeferredMark] = 1;
        return;
    }
    d->flags |= kStationWrite;
    if (TComPort* p = Port(d->port))
        p->writePending = 1;
    SchedulePoll(d->port, false);
}

// Returns the table index of the job, or -1 without a port. For a write, data must hold length
// bytes and length must fit the job's data field; the exports limit it to 8.
int QueueEEPromJob(TBusDevice* d, int kind, int address, int length, const std::uint8_t* data,
                   std::uint8_t flags) {
    TComPort* p = Port(d->port);
    if (!p)
        return -1;
    TEEPromJob* jobs = p->eepromJobs;
    int found = -1;
    for (int i = 0; i < kEEPromJobs && found < 0; ++i) {
        const TEEPromJob& j = jobs[i];
        // The search stops at the first free entry or the same job, so repeated requests for one
        // EEPROM range share an entry.
        if (!j.station ||
            (j.station == d && j.kind == kind && j.address == address && j.length == length))
            found = i;
    }
    TEEPromJob* job;
    if (found >= 0) {
        job = &jobs[found];
        ++job->requeue;
    } else {
        // With the table full, the job with the highest requeue count gives way, the lowest index
        // winning a tie. It is zeroed so that the new job inherits neither flags nor data.
        found = 0;
        for (int i = 1; i < kEEPromJobs; ++i)
            if (jobs[i].requeue > jobs[found].requeue)
                found = i;
        job = &jobs[found];
        std::memset(static_cast<void*>(job), 0, sizeof *job);
    }
    job->station = d;
    job->kind = static_cast<std::uint8_t>(kind);
    job->address = static_cast<std::uint8_t>(address);
    job->length = static_cast<std::uint8_t>(length);
    // Drops a waiting read and adds the new flags. A valid or write mark already there survives,
    // so the data can still be served while a fresh read is pending.
    job->flags = static_cast<std::uint8_t>((job->flags & ~kJobRead) | flags);
    if (flags & kJobWrite) {
        std::memcpy(job->data, data, static_cast<std::size_t>(length));
        p->eepromPending = 1;
    } else {
        // Number of reads served from this entry before RYReadEEProm asks the station again.
        job->readsLeft = 20;
    }
    // A negative cursor means that no job is being worked on; otherwise the current position is
    // kept.
    if (p->eepromCursor < 0)
        p->eepromCursor = found;
    SchedulePoll(d->port, !(flags & kJobWrite));
    return found;
}

// Returns the slot number from 1 to 4, or -3 when the port is missing or its slots are taken. A
// mark of 0 means free, so callers must pass another value to hold the slot.
int QueueTextJob(int port, TBusDevice* station, TPortProc proc, std::uint16_t mark) {
    TComPort* p = Port(port);
    if (!p)
        return -3;
    for (int i = 0; i < 4; ++i) {
        TWriteJob* slot = p->textJobs[i];
        if (slot->mark != 0)
            continue;
        slot->station = station;
        slot->proc = proc;
        slot->mark = mark;
        // Allocated on first use and kept for later jobs, which find the previous contents in it.
        if (!slot->buffer) {
            slot->buffer = new std::uint8_t[321];
            std::memset(slot->buffer, 0, 321);
        }
        p->textPending = 1;
        SchedulePoll(port, false);
        return i + 1;
    }
    return -3;
}

}  // namespace ryio

using namespace ryio;

namespace {

// A write to a valid point of a station gone silent is taken: it waits until the station is
// heard again (MarkWrite), as one to a station whose poll went unanswered.
bool WritesWait(const FoundDevice& f) {
    return f.station && f.point >= 0 && f.station->reserved[kUnansweredMark];
}

}  // namespace

// RYWriteAnalog and RYWriteDigital call this while they hold the lock, so the lock must allow the
// same thread to take it again.
std::int16_t InitDevice(std::uint8_t port, std::uint16_t address) {
    std::lock_guard lock(Lib().lock);
    TComPort* p = Lib().ports[port <= kMaxPort ? port : 0];
    if (!p)
        return 0;
    const int number = address % 1000;
    const int sub = address / 1000;
    if (number == 0)
        return 1;
    const int busType = p->busType ? p->busType : 1;
    TBusDevice* d = GetDevice(port, StationTable(p), number, busType);
    // Sub-stations are added only below a station of type 3.
    if (d && sub != 0 && d->stationType == 3)
        AddSubStation(d, sub);
    return 1;
}

std::int16_t RYReadAnalog(std::uint8_t port, std::uint16_t address, std::uint16_t point,
                          std::int32_t* out) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDataPoint(port, address, point, true);
    if (!f.valid || !out) {
        // Also runs when out is null; it has an effect only for a station marked as unanswered.
        AskSilent(f.station, f.point, true);
        return 0;
    }
    *out = ReadAnalogPoint(f.station, f.point);
    // The value has been stored in out even when 0 is returned here; -1 says that it is valid.
    return AnalogPointValid(f.station, f.point) ? -1 : 0;
}

std::int16_t RYWriteAnalog(std::uint8_t port, std::uint16_t address, std::uint16_t point,
                           std::int16_t value) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDataPoint(port, address, point, true);
    if (!f.station) {
        // An unknown station is registered by the first write, but that write is not kept: the 0
        // tells the caller to repeat it.
        InitDevice(port, address);
        return 0;
    }
    if (!f.valid && !WritesWait(f))
        return 0;
    TBusDevice* d = f.station;
    int index = f.point;
    if (d->busType == 2 && d->analogMirror == 0) {
        // Brings 431 to 41. The value 390 itself stays and fails the range test below, as does
        // everything outside 41 to 136.
        if (index > 390)
            index -= 390;
        if (index < 41 || index > 136)
            return 0;
    }
    // The new value goes into toWrite, while reads keep returning the last value from the station.
    d->analog[index].toWrite = static_cast<std::uint16_t>(value);
    d->analog[index].flags |= kPointSendMark;
    MarkWrite(d);
    return -1;
}

std::int16_t RYReadDigital(std::uint8_t port, std::uint16_t address, std::uint16_t point,
                           std::int16_t* out) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDataPoint(port, address, point, false);
    if (!f.valid || !out) {
        AskSilent(f.station, f.point, false);
        return 0;
    }
    *out = ReadDigitalPoint(f.station, f.point) ? -1 : 0;
    return DigitalPointValid(f.station, f.point) ? -1 : 0;
}

std::int16_t RYWriteDigital(std::uint8_t port, std::uint16_t address, std::uint16_t point,
                            std::int16_t value) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDataPoint(port, address, point, false);
    if (!f.station) {
        InitDevice(port, address);
        return 0;
    }
    if (!f.valid && !WritesWait(f))
        return 0;
    TBusDevice* d = f.station;
    if (d->busType == 2 && d->digitalMirror == 0)
        return 0;
    std::uint16_t& w = d->digital[f.point];
    // Clears the previous target bit, then sets the send mark and the new target, leaving the
    // remaining flags alone. A value of 7 sets the target bit, 0 leaves it cleared.
    w = static_cast<std::uint16_t>((w & ~kPointToWrite) | kPointSendMark |
                                   (value != 0 ? kPointToWrite : 0));
    MarkWrite(d);
    return -1;
}

// Gives the age of a stored value in milliseconds. -1 means that the point has no age, INT32_MAX
// that it was never read or is too old for the result type.
std::int32_t RYPointAge(std::uint8_t port, std::uint16_t address, std::uint16_t point,
                        std::int16_t analog) {
    std::lock_guard lock(Lib().lock);
    // Looked up as the data-point reads look it up, without their requests or pause.
    TComPort* p = Port(port);
    FoundDevice f = FindDevice(port, address);
    if (!p || p->modemPort || (!analog && point == 300))
        return -1;
    // A station not heard of yet has read nothing: the value a read finds right after this
    // (its first telegram came in between) tells no age of its own.
    if (!f.station)
        return INT32_MAX;
    TBusDevice* d = f.station;
    int index = TranslatePoint(d, point, analog != 0);
    if (index < 0 || (!analog && index == 1))
        return -1;
    std::uint64_t at = 0;
    if (analog) {
        index = AnalogIndex(d, index);
        at = d->analogRead ? d->analogRead[index] : 0;
    } else {
        at = d->digitalRead ? d->digitalRead[index] : 0;
    }
    if (at == 0)
        return INT32_MAX;
    // The subtraction is unsigned, so a read time later than the clock would give a huge number
    // and end up as INT32_MAX.
    const std::uint64_t age = ReadClock() - at;
    return age > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(age);
}

// Serves from the job table: the first call for a range queues the read and returns 0, and later
// calls return -1 with the data once it is there. Addresses below 16 and lengths outside 1 to 8
// are refused.
std::int16_t RYReadEEProm(std::uint8_t port, std::uint16_t address, std::uint8_t kind,
                          std::uint8_t eeAddress, std::uint8_t length, std::uint8_t* buffer) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDevice(port, address);
    if (!f.valid || eeAddress < 16 || length < 1 || length > 8 || !buffer)
        return 0;
    TEEPromJob* jobs = Lib().ports[port]->eepromJobs;
    for (int i = 0; i < kEEPromJobs; ++i) {
        TEEPromJob& j = jobs[i];
        if (j.station != f.station || j.kind != kind || j.address != eeAddress ||
            j.length != length || !(j.flags & (kJobValid | kJobWrite)))
            continue;
        std::memcpy(buffer, j.data, length);
        if (j.readsLeft > 0)
            --j.readsLeft;
        // The 20th read brings readsLeft from 1 to 0 and queues a refresh, which sets it back to
        // 20. This call still returns the stored data.
        if (j.readsLeft == 0)
            QueueEEPromJob(f.station, kind, eeAddress, length, nullptr, kJobRead);
        return -1;
    }
    QueueEEPromJob(f.station, kind, eeAddress, length, nullptr, kJobRead);
    return 0;
}

// The -1 means that the write was queued, not that the station has carried it out. A read of the
// same range returns the new data straight away.
std::int16_t RYWriteEEProm(std::uint8_t port, std::uint16_t address, std::uint8_t kind,
                           std::uint8_t eeAddress, std::uint8_t length,
                           const std::uint8_t* buffer) {
    std::lock_guard lock(Lib().lock);
    FoundDevice f = FindDevice(port, address);
    if (!f.valid || eeAddress < 16 || length < 1 || length > 8 || !buffer)
        return 0;
    QueueEEPromJob(f.station, kind, eeAddress, length, buffer, kJobWrite);
    return -1;
}
