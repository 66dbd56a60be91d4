// The A-bus station sequences: identification with info, kind, name and sub-station list; the
// sub-station data read through the parent; the B-bus tunnel.
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::uint8_t kSubList = 13, kSubName = 14, kSubData = 3, kSubKind = 20;
// The A-bus types that get a default name ("TELO-M" is entry 3).
constexpr const char* kDefaultNames[] = {"KVR",   "TELO", "TELO-M", nullptr,
                                         nullptr, "YUNA", "RASK-V"};

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// The station the running sequence talks to.
TBusDevice* Current(int port) {
    TComPort* p = Port(port);
    return p ? p->currentStation : nullptr;
}

void SubListAnswer(std::uint8_t port) {
    TBusDevice* d = Current(port);
    if (!d || ABusIoTest(port) != 1)
        return;
    TComPort* p = Port(port);
    d->subMarker = 2;
    // Bytes the answer did not carry count as 0.
    auto byte = [p](int i) { return i < p->answerDataLength ? p->answerData[i] : 0; };
    // A listed sub-station counts as heard, so that its initialisation follows.
    auto add = [port, d](int number) {
        if (AddSubStation(d, number))
            UseDevice(port, 2, number, d->subTable);
    };
    for (int i = 0; i <= 63; ++i)
        if (byte(i) & 0x20)
            add((byte(i) & 0x80) + i);
    for (int i = 1; i <= 4; ++i)
        if (byte(67 + i) != 0)
            add(byte(63 + i));
}

void NameAnswer(std::uint8_t port) {
    TBusDevice* d = Current(port);
    if (!d || ABusIoTest(port) != 1)
        return;
    TComPort* p = Port(port);
    std::string name;
    for (std::size_t i = 13; i < kAnswerText && name.size() < 21; ++i) {
        const std::uint8_t c = p->answerText[i];
        if (c == kEnd || c == 0)
            break;
        name += c < 32 || c > 122 ? '_' : static_cast<char>(c);
    }
    name = TrimLeft(TrimRight(name));
    ToShort(name.substr(0, 20), d->name);  // the field holds 20
    MonitorMsg(port, FromShort(d->name), 2, 1);
    if (d->stationType == 3)
        ABusSubCommand(SubListAnswer, d, 0, kSubList, 0, 0);
}

void KindAnswer(std::uint8_t port) {
    TBusDevice* d = Current(port);
    if (!d)
        return;
    if (!TakeOwnAnswer(port)) {
        Repeat(port, 2);
        return;
    }
    ABusSubCommand(NameAnswer, d, 0, kSubName, 0, 0);
}

void InfoAnswer(std::uint8_t port) {
    TBusDevice* d = Current(port);
    if (!d)
        return;
    if (!TakeOwnAnswer(port)) {
        Repeat(port, 3);
        return;
    }
    TComPort* p = Port(port);
    for (int i = 1; i <= 6; ++i)
        d->info[i - 1] = p->answerData[i];
    if (d->info[2] & 0x40)
        d->flags |= kStationClock;
    else
        d->flags &= static_cast<std::uint16_t>(~kStationClock);
    if (d->stationType == 3) {
        const std::string text = FromShort(d->typeText);
        if (text.size() > 9 && text[9] < '2')
            d->info[0] |= 0x80;
        ABusSubCommand(KindAnswer, d, 0, kSubKind, 0, 0);
    } else if (d->flags & kStationMirrored) {
        ABusSubCommand(NameAnswer, d, 0, kSubName, 0, 0);
    } else if (d->name[0] == 0 && d->stationType >= 1 && d->stationType <= 7 &&
               kDefaultNames[d->stationType - 1]) {
        ToShort(Extend(kDefaultNames[d->stationType - 1], 5, '_') + ValueText(d->number, 2, '0'),
                d->name);
    }
}

void TypeAnswer(std::uint8_t port) {
    TBusDevice* d = Current(port);
    if (!d)
        return;
    if (!TakeOwnAnswer(port)) {
        Repeat(port, 2);
        return;
    }
    DllABusReadWrite(InfoAnswer, d, 0, 'A', 1, 'R', 0);
    MonitorMsg(port, FromShort(d->typeText), 2, 1);
}

// A pending tunnelled telegram would go first; the one-telegram-at-a-time engine never leaves
// one, so the continuation runs.
void ABusContinue(int port) {
    TComPort* p = Port(port);
    if (p && p->subReadNext)
        p->subReadNext(static_cast<std::uint8_t>(port));
}

// Stores one half of a sub-station's data block; false when the answer is too short for it.
bool StoreSubBlock(TComPort* p, TBusDevice* s) {
    if (p->answerDataLength < 83)
        return false;
    const std::uint8_t* a = p->answerData;
    const int h = (a[1] & 1) ? 33 : 1;
    // What the parent gave for its sub-station when asked.
    const std::uint64_t at = AskedAt(s->port);
    StoreDigitalBits(s, 382, 508, a + 3, at);
    if (s->digitalMirror == 0)
        StoreDigitalBits(s, 1, 127, a + 3, at);
    StoreAnalogWords(s, h + 390, h + 421, a + 19, at);
    if (s->analogMirror == 0)
        StoreAnalogWords(s, h, h + 31, a + 19, at);
    s->info[1] = static_cast<std::uint8_t>(s->info[1] | (a[2] & (h == 1 ? 0xF0 : 0x0F)));
    return true;
}

void SubReadAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    TFCom* com = Com(port);
    if (!p || !com)
        return;
    if (com->flags & kComHold) {
        p->lineUp = 0;
        ClearComFlag(port, kComHold);
        SendAgain(port);
        return;
    }
    TBusDevice* s = p->transferStation;
    if (com->retries < 4 && s) {
        if (ABusIoTest(port) != 1)
            return;
        const bool stored = StoreSubBlock(p, s);
        const std::uint8_t sel = p->subReadSelector;
        const bool missing =
            !stored || p->answerData[2] == 0 || (sel != 0 && !(s->info[1] & (0x80 >> (sel / 8))));
        if (com->retries < 3 && missing) {
            SetAnswerTimeout(port, 1800);
            SetComFlag(port, kComHold);
            Resend(port);
            return;
        }
    }
    ABusContinue(port);
}

void TunnelAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // The parent's answer carries the sub-station's: whether that is its request's own the
    // completion judges (it moves the line's mark, OwnAnswer), not the parent's answer.
    if (TakeComFlag(port, kComAnswered)) {
        std::uint8_t* t = p->answerData;
        // Only a whole B-bus telegram is handed on.
        if (p->answerDataLength >= 5 && t[4] <= 32 && t[4] + 5u <= p->answerDataLength) {
            t[0] = static_cast<std::uint8_t>(p->ownAddress);
            BBusDispatch(port, t, p->currentSubTable);
            // A sub-station sends nothing on its own: its answer is its sign of life.
            TBusDevice* s = p->transferStation;
            if (s && s->parent && t[1] == s->number && TestComFlag(port, kComAnswered))
                IcmNew(s);
        }
    }
    if (p->tunnelDone)
        p->tunnelDone(port);
}

}  // namespace

void ABusIdentify(TBusDevice* d) {
    DllABusReadWrite(TypeAnswer, d, 0, 'A', 13, 'R', 0);
}

void ABusSubCommand(TPortProc handler, TBusDevice* station, std::uint8_t number,
                    std::uint8_t command, std::uint8_t third, std::size_t extraLength) {
    TComPort* p = station ? Port(station->port) : nullptr;
    if (!p)
        return;
    const std::string head = HexDigits(number, 2) + HexDigits(command, 2) + HexDigits(third, 2);
    std::memcpy(p->aSend + kABusData, head.data(), head.size());
    DllABusReadWrite(
        handler, station, 0, 'A', 17, 'W',
        static_cast<std::uint8_t>(head.size() + std::min<std::size_t>(extraLength, 20)));
}

void ABusSubRead(TPortProc continuation, TBusDevice* s, std::uint8_t selector) {
    TComPort* p = s ? Port(s->port) : nullptr;
    if (!p || !s->parent)
        return;
    p->subReadNext = continuation;
    p->transferStation = s;
    p->subReadSelector = selector;
    const std::string extra = HexDigits(s->number, 2) + (((selector - 1) & 0x20) ? "1" : "0");
    std::memcpy(p->aSend + kABusData + 6, extra.data(), extra.size());
    ABusSubCommand(SubReadAnswer, s->parent, s->number, kSubData, 0, extra.size());
}

void ABusTunnel(TPortProc completion, int port) {
    TComPort* p = Port(port);
    TBusDevice* parent = p ? p->currentStation : nullptr;
    if (!parent)
        return;
    std::uint8_t* b = p->bSend + 4;  // from the destination byte
    const std::size_t length = std::min<std::size_t>(b[4], 32) + 5;
    p->answerData[0] = static_cast<std::uint8_t>(p->ownAddress);
    p->answerData[1] = b[0];
    p->answerData[2] = b[2];
    p->answerData[3] = b[4];
    const std::uint8_t source = b[1];
    b[1] = parent->info[0];
    std::string hex;
    for (std::size_t i = 0; i < length; ++i)
        hex += HexDigits(b[i], 2);
    b[1] = source;
    std::memcpy(p->aSend + kABusData, hex.data(), hex.size());
    p->tunnelDone = completion;
    DllABusReadWrite(TunnelAnswer, parent, 0, 'A', 18, 'W', static_cast<std::uint8_t>(hex.size()));
}

}  // namespace ryio
