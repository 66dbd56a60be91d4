/*
 * Keeps the state of each station in step with what the bus answers: whether it is present,
 * identified, heard from or silent, and which of its points hold a valid value. A data image
 * enters at StoreDataImage, which marks the station as present and heard and then fills its points
 * through the two store functions. PollUnanswered is the counterpart: it takes the validity of the
 * points back until they are read anew. Writes held back by DeferWrites wait for StationHeard. The
 * functions share the flag word and the marks in the reserved bytes of the station.
 */
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/time/Tick.h"

namespace ryio {

// The port's own table serves its own bus type and a port whose type is still 0. A request for the
// other bus type gets the currently selected sub-station table instead, so the result depends on
// which one was selected last.
TBusDevice** GetDeviceTable(TComPort* p, int busType) {
    if (!p)
        return nullptr;
    if (p->busType == 0 || p->busType == busType)
        return StationTable(p);
    return p->currentSubTable;
}

// Returns the station and, if it was not yet present, marks it so. The placeholder type text and
// the identification request belong to that change alone; later calls return early and leave both
// untouched.
TBusDevice* UseDevice(int port, int busType, int number, TBusDevice** table) {
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    if (!p)
        return nullptr;
    if (!table)
        table = GetDeviceTable(p, busType);
    TBusDevice* d = GetDevice(port, table, number, busType);
    if (!d || (d->flags & kStationPresent))
        return d;
    // The flag has to be set before RequestIcm, which ignores a station that is not present.
    d->flags |= kStationPresent;
    if (!(d->flags & kStationIdentified)) {
        ToShort("???", d->typeText);
        RequestIcm(d);
    }
    return d;
}

// Sub-stations are entered with bus type 2 in a table that the parent gets with its first one.
// Number 0 is refused, so that slot is not filled here.
TBusDevice* AddSubStation(TBusDevice* parent, int number) {
    if (!parent || number < 1 || number >= kStations)
        return nullptr;
    if (!parent->subTable) {
        parent->subTable = new TBusDevice*[kStations];
        // A null entry means no station, and ClearRequestMarks tests each entry for it, so the
        // fresh table must start zeroed.
        std::memset(static_cast<void*>(parent->subTable), 0, sizeof(TBusDevice*) * kStations);
    }
    TBusDevice* s = GetDevice(parent->port, parent->subTable, number, 2);
    if (s) {
        s->parent = parent;
        // The first byte is the length of the text; a type already known is kept.
        if (s->typeText[0] == 0)
            ToShort("???", s->typeText);
    }
    return s;
}

// Withdraws the identification marks of the port's stations and of their direct sub-stations. The
// request counters stay as they are.
void ClearRequestMarks(std::uint8_t port) {
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    if (!p || !p->stations)
        return;
    for (int i = 0; i < kStations; ++i) {
        TBusDevice* d = p->stations[i];
        if (!d)
            continue;
        d->flags &= static_cast<std::uint16_t>(~kStationInit);
        if (d->subTable)
            for (int j = 0; j < kStations; ++j)
                if (d->subTable[j])
                    d->subTable[j]->flags &= static_cast<std::uint16_t>(~kStationInit);
    }
}

// Asks for the identification of a present station with a number from 1 to 191. Each accepted
// request raises the counter by which IcmNew limits its repeats.
void RequestIcm(TBusDevice* d) {
    if (!d || !(d->flags & kStationPresent) || d->number < 1 || d->number > 191)
        return;
    TComPort* p = d->port >= 1 && d->port <= kMaxPort ? Lib().ports[d->port] : nullptr;
    if (!p)
        return;
    // This is an assignment, so a modem port without a connection also loses an earlier pending
    // state, and the station is neither marked nor counted.
    p->initPending = !p->modemPort || p->connected;
    if (p->initPending) {
        d->flags |= kStationInit;
        ++d->counter;
        SchedulePoll(d->port, false);
    }
}

// Notes a sign of life from a station. If it stays unidentified, requests go out until the counter
// reaches 10; the next 90 calls only count up to 100, where it returns to 0 and ten more requests
// become possible.
void IcmNew(TBusDevice* d) {
    TComPort* p = d->port >= 1 && d->port <= kMaxPort ? Lib().ports[d->port] : nullptr;
    // The interface station's time is set to 2 whichever station is reported. If it is the
    // reported station itself, the last line of the function replaces the 2.
    if (p && p->interfaceStation && p->stations) {
        TBusDevice* i = p->stations[p->interfaceStation];
        if (i && (i->flags & kStationPresent))
            i->timeout = 2;
    }
    if (d->counter < 10 && !(d->flags & kStationIdentified)) {
        RequestIcm(d);
    } else if (++d->counter >= 100) {
        d->counter = 0;
    }
    d->flags |= kStationDataSeen;
    // Reported once only; PollUnanswered sets the flag again, so a station that comes back is
    // reported anew.
    if (d->flags & kStationNew) {
        MonitorMsg(
            d->port,
            std::string("IcmNeu:") + (d->busType == 1 ? 'A' : 'B') + std::to_string(d->number), 3,
            1);
        d->flags &= static_cast<std::uint16_t>(~kStationNew);
    }
    d->timeout = Lib().settings.stationTimeout > 0 ? Lib().settings.stationTimeout : 12;
}

void PollUnanswered(TBusDevice* d) {
    TComPort* p = d->port >= 1 && d->port <= kMaxPort ? Lib().ports[d->port] : nullptr;
    // A modem port shows its stations' last values between calls.
    if (!p || p->modemPort)
        return;
    // Its points no longer hold what the station has: each answers again once read anew. The
    // station stays present, so the next read asks it again.
    const TBusCfg& cfg = Lib().cfg[d->busType];
    for (int i = 0; d->analog && i < cfg.analogPoints; ++i)
        d->analog[i].flags &= static_cast<std::uint16_t>(~kPointValid);
    for (int i = 0; d->digital && i < cfg.digitalPoints; ++i)
        d->digital[i] &= static_cast<std::uint16_t>(~kPointValid);
    // Without kStationDataSeen, a digital read of point 1 answers that the station failed.
    d->flags = static_cast<std::uint16_t>((d->flags & ~kStationDataSeen) | kStationNew);
    // Only the first miss of a series is reported; the points above lose their validity each time.
    if (d->reserved[kUnansweredMark])
        return;
    d->reserved[kUnansweredMark] = 1;
    MonitorMsg(d->port,
               std::string("TimeOut:") + (d->busType == 1 ? 'A' : 'B') + std::to_string(d->number),
               3, 1);
}

// A station already marked as unanswered gets no repeats, so Repeat is not even called for it.
// Without a station, Repeat alone decides.
bool RepeatPoll(int port, const TBusDevice* d, int limit) {
    return !(d && d->reserved[kUnansweredMark]) && Repeat(port, limit);
}

// Ends the unanswered state and hands writes held back by DeferWrites to MarkWrite again.
void StationHeard(TBusDevice* d) {
    d->reserved[kHeardMark] = 1;
    d->reserved[kUnansweredMark] = 0;
    if (!d->reserved[kWritesDeferredMark])
        return;
    d->reserved[kWritesDeferredMark] = 0;
    MarkWrite(d);
}

// Takes the station out of writing without touching the send marks of its points, so the values
// are still there when StationHeard resumes. The message appears once per deferral.
void DeferWrites(TBusDevice* d) {
    d->flags &= static_cast<std::uint16_t>(~kStationWrite);
    if (d->reserved[kWritesDeferredMark])
        return;
    d->reserved[kWritesDeferredMark] = 1;
    MonitorMsg(
        d->port,
        std::string("WriteWait:") + (d->busType == 1 ? 'A' : 'B') + std::to_string(d->number), 3,
        1);
}

std::uint64_t ReadClock() {
    // The clock of the line discipline's times (AskedAt, InStepSince).
    return platform::TickCount64();
}

void NoteAnalogRead(TBusDevice* d, int point, std::uint64_t at) {
    if (d && d->analogRead && point >= 0 && point < Lib().cfg[d->busType].analogPoints)
        d->analogRead[point] = at;
}

void NoteDigitalRead(TBusDevice* d, int point, std::uint64_t at) {
    if (d && d->digitalRead && point >= 0 && point < Lib().cfg[d->busType].digitalPoints)
        d->digitalRead[point] = at;
}

// Takes two bytes per point, beginning with point first, and limits last to the points of the bus
// type. Bus type 1 sends the high byte first: 01 2C is 300, which the other type sends as 2C 01.
void StoreAnalogWords(TBusDevice* d, int first, int last, const std::uint8_t* words,
                      std::uint64_t at) {
    if (!d || !d->analog || first < 0)
        return;
    d->reserved[kUnansweredMark] = 0;
    last = std::min(last, static_cast<int>(Lib().cfg[d->busType].analogPoints) - 1);
    // The source advances in the loop header, so a skipped point does not shift the values after
    // it.
    for (int i = first; i <= last; ++i, words += 2) {
        TAnalogPoint& a = d->analog[i];
        // A value still to be sent is what the point will hold: the older one read with it
        // must not show meanwhile.
        if (a.flags & kPointSendMark) {
            a.flags &= static_cast<std::uint16_t>(~kPointRequested);
            continue;
        }
        a.flags = static_cast<std::uint16_t>((a.flags & ~kPointRequested) | kPointValid);
        a.value = static_cast<std::int16_t>(d->busType == 1 ? words[0] << 8 | words[1]
                                                            : words[1] << 8 | words[0]);
        NoteAnalogRead(d, i, at);
    }
}

// The bits run from the top of each byte and count from first, not from point 0. With first at 16,
// point 25 is bit 9, mask 0x40 of the second byte.
void StoreDigitalBits(TBusDevice* d, int first, int last, const std::uint8_t* bytes,
                      std::uint64_t at) {
    if (!d || !d->digital || first < 0)
        return;
    d->reserved[kUnansweredMark] = 0;
    last = std::min(last, static_cast<int>(Lib().cfg[d->busType].digitalPoints) - 1);
    for (int i = first, bit = 0; i <= last; ++i, ++bit) {
        bool on = (bytes[bit / 8] & (0x80 >> (bit % 8))) != 0;
        std::uint16_t& w = d->digital[i];
        if (w & kPointSendMark) {
            w &= static_cast<std::uint16_t>(~kPointRequested);
            continue;
        }
        w = static_cast<std::uint16_t>((w & ~(kPointRequested | kPointValue)) | kPointValid |
                                       (on ? kPointValue : 0));
        NoteDigitalRead(d, i, at);
    }
}

// Bytes 0 to 31 hold the 256 digital points, byte 34 the clock state, and the analog words start
// at byte 41. A count of 165 gives (165 - 41) / 2 - 1 = 61 as the last analog point; a count of 43
// fills point 0 alone.
void StoreDataImage(int port, int station, const std::uint8_t* data, std::size_t count,
                    std::uint64_t at) {
    TBusDevice* d = UseDevice(port, 1, station, nullptr);
    TComPort* p = Lib().ports[port];
    if (!d || !p)
        return;
    StationHeard(d);
    if (count > 34)
        p->masterClock = data[34];
    d->flags &= static_cast<std::uint16_t>(~kStationPoll);
    // A short image fills only the points it holds.
    if (count >= 32)
        StoreDigitalBits(d, 0, 255, data, at);
    if (count >= 43)
        StoreAnalogWords(d, 0, std::min<int>(61, static_cast<int>(count - 41) / 2 - 1), data + 41,
                         at);
}

}  // namespace ryio
