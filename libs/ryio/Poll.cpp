// The poll engine: what a port sends next when no telegram is in flight, and the answer
// handlers that chain its requests.
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::uint32_t kBusyMs = 20;
constexpr std::uint32_t kRoundMs = 1000;
// TComPort::writeTurn after a text job: the writes go next, then one poll.
constexpr std::uint8_t kWritesTurn = 1, kPollTurn = 2;

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

void StartPollTimer(int port, TComPort* p, std::uint32_t ms) {
    Library& lib = Lib();
    if (p->pollTimer)
        lib.loop.KillTimer(p->pollTimer);
    p->pollTimer = lib.loop.SetTimer(ms, [port] {
        std::lock_guard lock(Lib().lock);
        PollTick(port);
    });
    p->pollInterval = ms;
}

void StopPollTimer(TComPort* p) {
    if (p->pollTimer)
        Lib().loop.KillTimer(p->pollTimer);
    p->pollTimer = 0;
    p->pollInterval = 0;
}

bool PassPending(const TComPort* p) {
    return p->initPending || p->writePending || p->eepromPending;
}

struct Group {
    int number = 0;  // 1-based
    int start = 0;
    int end = 0;  // last point
};

Group FindGroup(int busType, int point, bool analog) {
    const TBusCfg& cfg = Lib().cfg[busType];
    const TPointGroup* table = analog ? cfg.analogGroups : cfg.digitalGroups;
    const int count = analog ? cfg.analogGroupCount : cfg.digitalGroupCount;
    Group g;
    int start = 0;
    for (int i = 0; i < count; ++i) {
        if (point < start + table[i].points)
            return Group{i + 1, start, start + table[i].points - 1};
        start += table[i].points;
    }
    return g;
}

std::uint8_t AddressByte(const Group& g, int point, bool analog) {
    if (g.number != 1)
        return static_cast<std::uint8_t>(point - g.start + 1);
    if (analog)
        return static_cast<std::uint8_t>(point <= 40 ? point + 128 : point - 32);
    return static_cast<std::uint8_t>(point);
}

bool NextWrite(int port, int from);
void ReadPoints(int port, int from);

// The value of the point write in flight, by port (a digital one 0 or 1).
std::uint16_t gWriteSent[kMaxPort + 1];

// The station took the write. Its point shows the written value only once read back from the
// station: a write's answer names neither point nor value (on the A-bus not even the point), so a
// late answer to the point's earlier write, or a repetition of one, looks the same as this
// write's, and the value held until the read-back is the last one the station gave. A newer
// value written while this one was on its way keeps the send mark and goes next.
void ReadBackWritten(TBusDevice* d, int point, bool analog, bool newer) {
    if (newer)
        return;
    std::uint16_t& flags = analog ? d->analog[point].flags : d->digital[point];
    flags = static_cast<std::uint16_t>((flags & ~kPointSendMark) | kPointRequested);
    RequestPoint(d);
}

void WriteDone(int port) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    const int point = p->currentPoint;
    const std::uint16_t sent = gWriteSent[port];
    if (p->analogPhase)
        ReadBackWritten(d, point, true, d->analog[point].toWrite != sent);
    else
        ReadBackWritten(d, point, false, ((d->digital[point] & kPointToWrite) != 0) != (sent != 0));
    NextWrite(port, point + 1);
}

// Only the write's own answer acknowledges it, never a late one to another request of the
// station: an A-bus station's carries 'W' (a read of the same function 'R'); a B-bus station's,
// on a B-bus port or through its parent, the write's function byte (a read's lacks the write
// bit) and address byte (another point's write has another).
bool WriteTaken(int port, const TComPort* p) {
    const TBusDevice* d = p->polledStation;
    if (d && d->busType == 2)
        return TakeOwnAnswer(port, BBusAnswered(port) && p->bAnswer[2] == p->bSend[6]);
    return TakeOwnAnswer(port, p->answerText[12] == 'W');
}

void WriteAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p || !p->polledStation)
        return;
    if (WriteTaken(port, p)) {
        WriteDone(port);
        return;
    }
    if (Repeat(port, 4))
        return;
    // Not taken: the write is kept for when the station answers again, never dropped; the
    // point holds no value till then.
    TBusDevice* d = p->polledStation;
    const std::uint16_t clear = static_cast<std::uint16_t>(~kPointValid);
    if (p->analogPhase)
        d->analog[p->currentPoint].flags &= clear;
    else
        d->digital[p->currentPoint] &= clear;
    DeferWrites(d);
}

// The points of the A-bus digital write in flight, by port: bit k for point currentPoint + k.
std::uint8_t gDigitalSent[kMaxPort + 1];

// Taken: the points are read back from the station, unless a newer write waits to go out. Not
// taken: they are sent again once the station answers, and hold no value till then.
void DigitalWriteAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p || !p->polledStation)
        return;
    const bool taken = WriteTaken(port, p);
    if (!taken && Repeat(port, 4))
        return;
    TBusDevice* d = p->polledStation;
    for (int k = 0; k < 6; ++k) {
        if (!(gDigitalSent[port] & (1u << k)))
            continue;
        std::uint16_t& w = d->digital[p->currentPoint + k];
        if (!taken)
            w = static_cast<std::uint16_t>((w & ~kPointValid) | kPointSendMark);
        else if (!(w & kPointSendMark))
            ReadBackWritten(d, p->currentPoint + k, false, false);
    }
    if (!taken)
        DeferWrites(d);
}

// Six digital points from point in one telegram: groups of "ppS" + value, "0000" for points
// without send mark, and one "0000" group after them. The write pass goes on once the station
// took it.
void ABusDigitalWrite(int port, TComPort* p, TBusDevice* d, int point) {
    std::uint8_t* data = p->aSend + 14;
    std::memset(data, '0', 28);
    const int last = std::min(point + 5, 255);
    gDigitalSent[port] = 0;
    for (int q = point; q <= last; ++q) {
        std::uint16_t& w = d->digital[q];
        if (!(w & kPointSendMark))
            continue;
        const bool on = (w & kPointToWrite) != 0;
        std::string group =
            HexDigits(static_cast<std::uint8_t>(q + 113), 2) + "0" + (on ? "1" : "0");
        std::memcpy(data + 4 * (q - point), group.data(), 4);
        w &= static_cast<std::uint16_t>(~kPointSendMark);
        gDigitalSent[port] = static_cast<std::uint8_t>(gDigitalSent[port] | 1u << (q - point));
    }
    DllABusReadWrite(DigitalWriteAnswer, d, 0, 'D', 1, 'W', 28);
}

void WritePoint(int port, int point) {
    TComPort* p = Port(port);
    TBusDevice* d = p->polledStation;
    const bool analog = p->analogPhase != 0;
    p->currentPoint = static_cast<std::uint16_t>(point);
    p->currentPointFlags = analog ? &d->analog[point].flags : &d->digital[point];
    gWriteSent[port] =
        analog ? d->analog[point].toWrite : ((d->digital[point] & kPointToWrite) ? 1 : 0);
    if (d->busType == 1) {
        if (!analog) {
            ABusDigitalWrite(port, p, d, point);
            return;
        }
        std::string data = HexDigits(static_cast<std::uint8_t>(point - 38), 2) +
                           HexDigits(gWriteSent[port], 4) + "0000";
        std::memcpy(p->aSend + 14, data.data(), data.size());
        DllABusReadWrite(WriteAnswer, d, 0, 'A', 4, 'W', 10);
        return;
    }
    if (d->analogMirror == 0 && !(analog && point >= 41 && point <= 136)) {
        WriteDone(port);
        return;
    }
    const Group g = FindGroup(2, point, analog);
    if (analog) {
        const std::uint16_t v = gWriteSent[port];
        p->bSend[9] = static_cast<std::uint8_t>(v);
        p->bSend[10] = static_cast<std::uint8_t>(v >> 8);
        BBusSend(WriteAnswer, d, static_cast<std::uint8_t>(0x41 + (g.number - 1) * 16),
                 AddressByte(g, point, true), 2);
    } else {
        p->bSend[9] = 1;
        p->bSend[10] = gWriteSent[port] ? 0x80 : 0;
        BBusSend(WriteAnswer, d, static_cast<std::uint8_t>(0xC1 + (g.number - 1) * 16),
                 AddressByte(g, point, false), 2);
    }
}

bool NextWrite(int port, int from) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return false;
    const TBusCfg& cfg = Lib().cfg[d->busType];
    if (!p->analogPhase) {
        for (int i = std::max(from, 0); i < cfg.digitalPoints; ++i) {
            if (d->digital[i] & kPointSendMark) {
                WritePoint(port, i);
                return true;
            }
        }
        p->analogPhase = 1;
        from = 1;
    }
    for (int i = std::max(from, 0); i < cfg.analogPoints; ++i) {
        if (d->analog[i].flags & kPointSendMark) {
            WritePoint(port, i);
            return true;
        }
    }
    return false;
}

void AReadAnswer(std::uint8_t port);
void AReadDone(std::uint8_t port);

void ABusReadRequested(int port, int from) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    for (int i = from; i <= 144; ++i) {
        if (!(d->analog[i].flags & kPointRequested))
            continue;
        if (d->stationType == 3) {
            p->currentPoint = static_cast<std::uint16_t>(i);
            DllABusReadWrite(AReadAnswer, d, static_cast<std::uint16_t>(i - 38), 'A', 4, 'R', 0);
            return;
        }
        d->analog[i].flags &= static_cast<std::uint16_t>(~kPointRequested);
    }
    for (int i = 0; i <= 255; ++i)
        d->digital[i] &= static_cast<std::uint16_t>(~kPointRequested);
    for (int i = 0; i <= 144; ++i)
        d->analog[i].flags &= static_cast<std::uint16_t>(~kPointRequested);
    p->currentStation = d;
    p->functionCode = 0;
    SetAnswerTimeout(port, 900);
    ABusSendShort(port, d->number, 'A', AReadDone);
}

void AReadAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    TAnalogPoint& a = d->analog[p->currentPoint];
    a.flags &= static_cast<std::uint16_t>(~kPointRequested);
    if (TakeOwnAnswer(port)) {
        a.flags |= kPointValid;
        a.value = static_cast<std::int16_t>(p->answerData[1] + 256 * p->answerData[2]);
        NoteAnalogRead(d, p->currentPoint, AskedAt(port));
        d->reserved[kUnansweredMark] = 0;
        if (!PassPending(p))
            ABusReadRequested(port, p->currentPoint + 1);
        return;
    }
    if (RepeatPoll(port, d, 3))
        return;
    d->flags &= static_cast<std::uint16_t>(~kStationPoll);
    PollUnanswered(d);
}

void AReadDone(std::uint8_t port) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    const bool answered = TakeOwnAnswer(port);
    if (!answered && RepeatPoll(port, d, 4))
        return;
    d->flags &= static_cast<std::uint16_t>(~kStationPoll);
    if (!answered)
        PollUnanswered(d);
    else
        StoreDataImage(port, d->number, p->answerData, p->answerDataLength, AskedAt(port));
}

void ReadAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    if (TakeOwnAnswer(port, BBusAnswered(port))) {
        const std::uint8_t* t = p->bAnswer;
        const int first = p->currentPoint;
        int last = first - 1;
        if (p->analogPhase) {
            const int words = std::min<int>(t[4], 32) / 2;
            last = first + words - 1;
            StoreAnalogWords(d, first, last, t + 5, AskedAt(port));
            if (d->digitalMirror == 0)
                StoreAnalogWords(d, first + 390, last + 390, t + 5, AskedAt(port));
        } else {
            const int bits = std::min<int>(t[5], 8 * (std::min<int>(t[4], 32) - 1));
            last = first + bits - 1;
            StoreDigitalBits(d, first, last, t + 6, AskedAt(port));
        }
        if (!PassPending(p))
            ReadPoints(port, last + 1);
        return;
    }
    if (RepeatPoll(port, d, 3))
        return;
    d->flags &= static_cast<std::uint16_t>(~kStationPoll);
    PollUnanswered(d);
}

void ReadPoints(int port, int from) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->polledStation : nullptr;
    if (!d)
        return;
    const TBusCfg& cfg = Lib().cfg[2];
    int point = -1;
    if (!p->analogPhase) {
        for (int i = std::max(from, 0); i < cfg.digitalPoints && point < 0; ++i)
            if (d->digital[i] & kPointRequested)
                point = i;
        if (point < 0) {
            p->analogPhase = 1;
            from = 1;
        }
    }
    if (p->analogPhase) {
        const int end = d->digitalMirror ? cfg.analogPoints : 136;
        for (int i = std::max(from, 0); i < end && point < 0; ++i)
            if (d->analog[i].flags & kPointRequested)
                point = i;
    }
    if (point < 0) {
        d->flags &= static_cast<std::uint16_t>(~kStationPoll);
        return;
    }
    const bool analog = p->analogPhase != 0;
    const Group g = FindGroup(2, point, analog);
    p->currentPoint = static_cast<std::uint16_t>(point);
    const int n = std::min(16, g.end - point + 1);
    if (analog) {
        std::memset(p->bSend + 9, 0, static_cast<std::size_t>(2 * n));
        BBusSend(ReadAnswer, d, static_cast<std::uint8_t>(0x01 + (g.number - 1) * 16),
                 AddressByte(g, point, true), static_cast<std::uint8_t>(2 * n));
    } else {
        p->bSend[9] = static_cast<std::uint8_t>(n);
        BBusSend(ReadAnswer, d, static_cast<std::uint8_t>(0x81 + (g.number - 1) * 16),
                 AddressByte(g, point, false), 1);
    }
}

// After one half of a sub-station's data: the second half, or the end of its poll.
void SubPollAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    TBusDevice* d = p ? p->transferStation : nullptr;
    if (!d)
        return;
    // The half character stands after number, command, third and the sub-station number.
    if (p->aSend[kABusData + 8] == '1') {
        d->flags &= static_cast<std::uint16_t>(~kStationPoll);
        return;
    }
    if (p->pollTimer)
        ABusSubRead(SubPollAnswer, d, 33);
}

bool PollDevice(int port, TBusDevice* d) {
    if (!d || !(d->flags & kStationPoll))
        return false;
    TComPort* p = Port(port);
    p->pollCursor = StationPosition(d);
    MonitorMsg(
        port,
        "Abf:" + std::to_string(p->pollCursor >> 8) + "/" + std::to_string(p->pollCursor & 0xFF), 3,
        1);
    p->polledStation = d;
    if (d->busType == 1) {
        ABusReadRequested(port, 62);
    } else if (d->digitalMirror) {
        ReadPoints(port, 1);
    } else {
        int first = -1;
        for (int i = 41; i <= 136 && first < 0; ++i)
            if (d->analog[i].flags & kPointRequested)
                first = i;
        if (first >= 0) {
            p->analogPhase = 1;
            ReadPoints(port, first);
        } else if (d->parent && (d->parent->flags & kStationPresent)) {
            ABusSubRead(SubPollAnswer, d, 1);
        } else {
            d->flags &= static_cast<std::uint16_t>(~kStationPoll);
        }
    }
    return true;
}

bool InitStation(int port, TBusDevice* d) {
    if (!d || !(d->flags & kStationInit))
        return false;
    d->flags &= static_cast<std::uint16_t>(~kStationInit);
    TComPort* p = Port(port);
    const TBusCfg& cfg = Lib().cfg[d->busType];
    if (!cfg.identify || (d->number == p->interfaceStation && d->busType == p->busType))
        return false;
    MonitorMsg(port, "Init" + FromShort(cfg.name) + std::to_string(d->number), 3, 1);
    cfg.identify(d);
    return true;
}

// The passes of one tick; true when one started a telegram.
bool RunPasses(int port, TComPort* p) {
    TBusDevice** table = p->stations;
    while (p->initPending && table) {
        for (int s = 0; s < kStations; ++s) {
            TBusDevice* d = table[s];
            if (!d)
                continue;
            if (InitStation(port, d))
                return true;
            if (d->subTable)
                for (int j = 0; j < kStations; ++j)
                    if (InitStation(port, d->subTable[j]))
                        return true;
        }
        p->initPending = 0;
    }
    auto runTextJob = [&] {
        if (!p->textPending)
            return false;
        for (TWriteJob* slot : p->textJobs) {
            if (slot->mark && slot->proc) {
                slot->mark = 0;
                p->currentStation = slot->station;
                p->destination = slot->station ? slot->station->number : 0;
                p->writeTurn = kWritesTurn;
                slot->proc(static_cast<std::uint8_t>(port));
                return true;
            }
        }
        p->textPending = 0;
        return false;
    };
    // answering: only stations that are not known to be silent.
    auto runPolls = [&](bool answering) {
        if (!table)
            return false;
        auto poll = [&](TBusDevice* d) {
            return (!answering || !d || !d->reserved[kUnansweredMark]) && PollDevice(port, d);
        };
        int s = p->pollCursor & 0xFF;
        const int j = p->pollCursor >> 8;
        if (j != 0 && s > 0 && table[s]) {
            if (table[s]->subTable)
                for (int k = j; k < kStations; ++k)
                    if (poll(table[s]->subTable[k]))
                        return true;
            ++s;
        }
        for (; s < kStations; ++s) {
            TBusDevice* d = table[s];
            if (!d)
                continue;
            if (d->subTable)
                for (int k = 1; k < kStations; ++k)
                    if (poll(d->subTable[k]))
                        return true;
            if (poll(d))
                return true;
        }
        return false;
    };
    // One station's writes, else an EEPROM job; true when one started.
    auto runWrites = [&] {
        while (p->writePending && table) {
            auto writeOne = [&](TBusDevice* d) {
                if (!d || !(d->flags & kStationWrite))
                    return false;
                p->polledStation = d;
                // Each station starts with its digital points.
                p->analogPhase = 0;
                if (NextWrite(port, 1))
                    return true;
                d->flags &= static_cast<std::uint16_t>(~kStationWrite);
                return false;
            };
            for (int s = 1; s <= 254; ++s) {
                TBusDevice* d = table[s];
                if (!d)
                    continue;
                if (writeOne(d))
                    return true;
                if (d->subTable)
                    for (int j = 1; j <= 254; ++j)
                        if (writeOne(d->subTable[j]))
                            return true;
            }
            p->writePending = 0;
        }
        p->analogPhase = 0;
        return NextEEPromJob(port);
    };
    // Text jobs go first, but never twice in a row while writes or polls wait: a block read
    // every few hundred ms (and of a silent station each takes its time-out) would keep the
    // writes from going out and the other stations' points from being read. After a text job
    // one station's writes go, then one station's poll, each once: writes that keep coming
    // must not keep the polls from their turn either.
    const std::uint8_t turn = p->writeTurn;
    p->writeTurn = 0;
    if (turn == 0 && runTextJob())
        return true;
    if (turn != kPollTurn && runWrites()) {
        if (turn == kWritesTurn)
            p->writeTurn = kPollTurn;
        return true;
    }
    p->analogPhase = 0;
    if (turn == 0)
        return runPolls(false);
    // Between text jobs the polls go round: from the station after the one polled last (which a
    // read asks again meanwhile), then from the first, so that every station gets its turn; a
    // station known to be silent only when no other waits (a text job asks it anyway).
    const int s = p->pollCursor & 0xFF, j = p->pollCursor >> 8;
    const auto after = static_cast<std::uint16_t>(j != 0 && j + 1 < kStations ? (j + 1) << 8 | s
                                                  : s + 1 < kStations         ? s + 1
                                                                              : 1);
    for (const bool answering : {true, false}) {
        p->pollCursor = after;
        if (runPolls(answering))
            return true;
        p->pollCursor = 1;
        if (runPolls(answering))
            return true;
    }
    // No poll waits: the next text job, else the writes that waited for the poll's turn.
    return runTextJob() || (turn == kPollTurn && runWrites());
}

}  // namespace

void SchedulePoll(int port, bool slow) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // Hurrying a timer that is due as soon would put its tick off: a request queued every
    // 50 ms or faster would keep it from ever coming.
    if (!slow) {
        if (!p->pollTimer || p->pollInterval > 50)
            StartPollTimer(port, p, 50);
    } else if (!p->pollTimer) {
        StartPollTimer(port, p, 3000);
    }
}

void PollTick(int port) {
    TComPort* p = Port(port);
    TFCom* com = Com(port);
    if (!p || !com)
        return;
    Library& lib = Lib();
    if (lib.block)
        lib.block->Set16(StatusBlock::Port(port) + sh::kFlags, com->flags);
    if (com->flags & kComClosing) {
        StopPollTimer(p);
        return;
    }
    if ((com->flags & (kComWaiting | kComBusy)) || LineUnsettled(port)) {
        StartPollTimer(port, p, kBusyMs);
        return;
    }
    StopPollTimer(p);
    if (RunPasses(port, p)) {
        // Also after a text job: the tick waits out its transfer, then the passes go on, so
        // the writes marked meanwhile need no other request to be sent.
        p = Port(port);
        if (p)
            StartPollTimer(port, p, kBusyMs);
        return;
    }
    if (PassPending(p))
        return;
    p->eepromCursor = p->eepromCursor > 0 ? 0 : -1;
    p->pollCursor = p->pollCursor > 1 ? 1 : 0;
    if (p->eepromCursor == -1 && p->pollCursor == 0)
        return;
    StartPollTimer(port, p, kRoundMs);
}

}  // namespace ryio
