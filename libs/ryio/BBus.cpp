/*
 * Builds and sends the B-bus telegrams and takes the received ones apart. A request is laid out in
 * the port's bSend, completed with its checksum, and sent directly or, on an A-bus port, through
 * the parent station. BBusReceive cuts the input into telegrams, and BBusDispatch compares each
 * with the request still in bSend, copies a fitting answer to bAnswer and updates the sending
 * station. The request must therefore stay in bSend until its answer has been judged. Identifying
 * a station is a chain of two exchanges, in which the handler of the type answer sends the request
 * for the name.
 */
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::uint8_t kLf = 10;
// 5 header bytes and up to 32 payload bytes; the line feed, checksum and carriage return are not
// included.
constexpr std::size_t kMaxTelegram = 37;  // header and payload

struct TypeEntry {
    const char* name;
    bool versions;
};
// An entry's position plus 1 is the station type, so reordering the table would renumber the
// types. versions says whether TypeIdentAnswer reads a version from the type text.
constexpr TypeEntry kBBusTypes[] = {{"TELO", true}, {"FENN", false}, {"YUNA", true}};

void TypeAnswer(TBusDevice* d, const std::uint8_t* t) {
    // The byte taken into info below is the tenth of the payload, so shorter answers are ignored.
    if (t[4] < 10)
        return;
    std::string text(reinterpret_cast<const char*>(t + 5), 8);
    d->stationType = static_cast<std::uint8_t>(BBusStationType(text));
    ToShort(text, d->typeText);
    d->info[0] = t[5 + 9];
    d->flags |= kStationIdentified;
}

// Sent on its own, it answers no request: its points count from the request of the last answer
// taken as its exchange's own.
void DataTelegram(int port, TBusDevice* d, const std::uint8_t* t) {
    IcmNew(d);
    const std::uint64_t at = InStepSince(port);
    const int source = t[1];
    // The number of points before this block, a multiple of 8. With t[2] = 0x13 and t[3] = 0x08 it
    // is 1 * 8 + 8 = 16, and the block starts at point 17.
    const int a = (t[2] >> 4) * 8 + (t[3] & 0x38);
    const std::uint8_t* payload = t + 5;
    const int length = t[4];
    int first, last;
    const std::uint8_t* words;
    // Such a telegram holds 16 analog words and no digital bits, so it marks two groups of 8 in
    // info. The other form holds 16 bytes of digital bits and then 8 words, and marks one. Both
    // need 32 bytes.
    if (a != 0 && source >= 128) {
        if (length < 32)
            return;
        d->info[1] = static_cast<std::uint8_t>(d->info[1] | (3 << (a / 8)));
        first = a + 1, last = a + 16, words = payload;
    } else {
        if (length < 32)
            return;
        d->info[1] = static_cast<std::uint8_t>(d->info[1] | (1 << (a / 8)));
        StoreDigitalBits(d, 382, 508, payload, at);
        if (d->digitalMirror == 0)
            StoreDigitalBits(d, 1, 127, payload, at);
        first = a + 1, last = a + 8, words = payload + 16;
    }
    if (last > d->highestAnalog)
        d->highestAnalog = static_cast<std::uint16_t>(last);
    // Values are always stored in the upper range, and in the lower one too if the station has no
    // mirror: points 17 to 24 go to 407 to 414 and also to 17 to 24.
    StoreAnalogWords(d, first + 390, last + 390, words, at);
    if (d->analogMirror == 0)
        StoreAnalogWords(d, first, last, words, at);
}

}  // namespace

// Returns the table position plus 1, or 0 for an unknown text. A leading B decides for type 1
// before the names are looked at, and among several matching names the later entry wins.
int BBusStationType(const std::string& text) {
    if (!text.empty() && text[0] == 'B')
        return 1;
    for (int i = static_cast<int>(std::size(kBBusTypes)); i >= 1; --i)
        if (text.find(kBBusTypes[i - 1].name) != std::string::npos)
            return i;
    return 0;
}

// Runs over the 5 header bytes and the payload. The low byte is a running sum; the high byte is
// rotated right by one bit and combined with the data byte. The bytes 1 and 2 give 0x0101 and then
// 0x8203.
std::uint16_t BBusChecksum(const std::uint8_t* t) {
    std::uint16_t s = 0;
    const std::size_t n = (t[4] & 0x3Fu) + 5;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = t[i];
        s = static_cast<std::uint16_t>(s + b);
        std::uint8_t h = static_cast<std::uint8_t>(s >> 8);
        h = static_cast<std::uint8_t>((h >> 1) | (h << 7));
        s = static_cast<std::uint16_t>(((b ^ h) << 8) | (s & 0xFF));
    }
    return s;
}

// Expects the receiver, function, address, length and payload in bSend already. The result is the
// whole length to send: 6 payload bytes make 18.
std::size_t BBusComplete(TComPort* p) {
    std::uint8_t* b = p->bSend;
    b[0] = b[1] = b[2] = 0xFF;
    b[3] = kLf;
    b[5] = static_cast<std::uint8_t>(p->ownAddress);
    // Limited before the checksum and the end are placed, since both positions depend on it.
    if (b[8] > 32)
        b[8] = 32;
    const std::size_t l = b[8];
    const std::uint16_t check = BBusChecksum(b + 4);
    b[9 + l] = static_cast<std::uint8_t>(check >> 8);
    b[10 + l] = static_cast<std::uint8_t>(check);
    b[11 + l] = '\r';
    return l + 12;
}

void BBusTransmit(TPortProc handler, int port) {
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    if (p->currentStation)
        MonitorMsg(port, "B-BusOut:" + std::to_string(p->currentStation->number), 3, 32);
    p->bAnswer[0] = 0;
    if (p->busType == 1) {
        // A sub-station behind an A-bus station: through its parent.
        TBusDevice* s = p->currentStation;
        if (!s || !s->parent)
            return;
        // currentStation becomes the parent for the A-bus exchange, so the station really meant
        // has to be remembered first.
        p->transferStation = s;
        p->currentStation = s->parent;
        ABusTunnel(handler, port);
        return;
    }
    p->answerHandler = handler;
    p->destination = p->bSend[4];
    p->functionCode = p->bSend[6] & 0x0F;
    SendTelegram(port, handler, p->bSend, static_cast<std::uint32_t>(BBusComplete(p)));
}

void BBusSend(TPortProc handler, TBusDevice* station, std::uint8_t functionByte,
              std::uint8_t addressByte, std::uint8_t length) {
    // Without a station the telegram goes to address 255, and the low seven bits of addressByte
    // name the port. Only its top bit is then sent.
    int port = station ? station->port : (addressByte & 0x7F);
    if (port < 1 || port > kMaxPort)
        return;
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    p->currentStation = station;
    p->bSend[4] = station ? station->number : 255;
    p->bSend[6] = functionByte;
    p->bSend[7] = station ? addressByte : static_cast<std::uint8_t>(addressByte & 0x80);
    p->bSend[8] = length;
    BBusTransmit(handler, port);
}

// The answer's address byte must match the request's as well. bAnswer starts at the telegram and
// bSend 4 bytes before it, so indexes 3 and 7 are the same field.
int BBusAnswered(int port) {
    TComPort* p = Lib().ports[port];
    if (!p)
        return 0;
    return TestComFlag(port, kComAnswered) && p->bAnswer[3] == p->bSend[7] ? 1 : 0;
}

void BBusDispatch(int port, const std::uint8_t* t, TBusDevice** table) {
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    const int f = t[2] & 0x0F;
    const int source = t[1];
    const std::uint8_t* request = p->bSend + 4;
    const bool broadcast = request[0] == 255;
    // A broadcast takes the answer of every station.
    bool answers = t[0] == static_cast<std::uint8_t>(p->ownAddress) && f == (request[2] & 0x0F) &&
                   (source == request[0] || broadcast || (request[2] == 1 && source == request[5]));
    // An answer fits its request only with a point read's or write's whole function byte (the
    // group and the write bit) and address byte, on a B-bus port and through a parent alike: a
    // late answer to another point, or to a read of a written point, is not its own.
    const bool fits = answers && (f != 1 || (t[2] == request[2] && t[3] == request[3]));
    TFCom* com = Com(port);
    // What the receive parser hands on a B-bus port: an answer (anything to the master but a
    // data telegram, which a station sends on its own) is taken only while its own request
    // waits and fits it. Any other answer, or a second one, shows the line out of step and is
    // not used. Through a parent the A-bus answer kept step; the B-bus one it carries is just
    // not the request's.
    if (p->busType == 2 && com && com->parserIdle == 0 &&
        t[0] == static_cast<std::uint8_t>(p->ownAddress) && f != 3 && !broadcast) {
        if (!fits || !(com->flags & kComWaiting) || (com->flags & kComAnswered)) {
            LoseStep(port);
            return;
        }
    }
    if (fits) {
        std::memcpy(p->bAnswer, t, std::min<std::size_t>(t[4] + 5u, kMaxTelegram));
        // The answered flag stays clear after a broadcast; the timer is started anew with each
        // answer, so more stations can still reply.
        if (broadcast)
            StartAnswerTimer(port, 400);
        else if (!TestComFlag(port, kComHold)) {
            MonitorMsg(port, "B-BusIn:" + std::to_string(source), 3, 32);
            SetComFlag(port, kComAnswered);
        }
    }
    // These sources get no device entry, though their answer has already been copied above.
    if (source >= 192)
        return;
    TBusDevice* d = UseDevice(port, 2, source, table);
    if (!d)
        return;
    StationHeard(d);
    if (f == 0)
        TypeAnswer(d, t);
    else if (f == 3)
        DataTelegram(port, d, t);
    else if (f == 5 && fits)
        BlockAnswerCheck(port);
}

// Returns how many bytes are used up. The rest begins with a telegram that is still incomplete and
// must be passed in again with the bytes that follow.
std::int16_t BBusReceive(std::uint8_t port, std::uint8_t* b, std::int32_t count32, std::uint32_t) {
    std::size_t count = count32 > 0 ? static_cast<std::size_t>(count32) : 0;
    TComPort* p = Lib().ports[port];
    if (!p)
        return static_cast<std::int16_t>(count);
    std::size_t k = 0;
    while (k + 7 < count) {
        if (b[k] != kLf) {
            StrayBytes(port, b + k, 1);
            ++k;
            continue;
        }
        const std::size_t t = k + 1;
        const std::size_t l = b[t + 4];
        // With t = 1 and a length of 2, the payload is at 6 and 7, the checksum at 8 and 9 and the
        // carriage return at 10.
        const std::size_t cr = t + l + 7;
        const bool possible = l + 5 <= kMaxTelegram;
        if (possible && cr < count && b[t] != '>' && b[cr] == '\r') {
            const std::uint16_t check =
                static_cast<std::uint16_t>(b[t + 5 + l] << 8 | b[t + 6 + l]);
            if (check == BBusChecksum(b + t)) {
                BBusDispatch(port, b + t, GetDeviceTable(p, 2));
                // Fetched again because the port may have gone while the telegram was handled.
                p = Lib().ports[port];
                if (!p)
                    return static_cast<std::int16_t>(count);
                k = cr + 1;
                continue;
            }
        }
        if (b[t] == '<' || b[t] == '>') {
            // Text and binary answers of the interface station: the A-bus parser takes them.
            std::size_t end = 0;  // one past the telegram
            if (b[t] == '>') {
                end = t + b[t + 1] + 5;
            } else {
                const void* mark = std::memchr(b + t, kEnd, count - t);
                if (mark)
                    end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - b) + 6;
            }
            // Stops at the line feed, so the whole text is parsed again once its end has arrived.
            if (end == 0 || end > count)
                return static_cast<std::int16_t>(k);
            ABusReceive(port, b + k, static_cast<std::int32_t>(end - k), 0);
            p = Lib().ports[port];
            if (!p)
                return static_cast<std::int16_t>(count);
            k = end;
            continue;
        }
        if (possible && cr >= count)
            return static_cast<std::int16_t>(k);
        // Only the line feed is given up, not the supposed telegram, so a real start among the
        // following bytes is still found.
        StrayBytes(port, b + k, 1);
        ++k;
    }
    return static_cast<std::int16_t>(k);
}

namespace {

TBusDevice* RequestedStation(int port) {
    TComPort* p = Lib().ports[port];
    TBusDevice** table = p ? GetDeviceTable(p, 2) : nullptr;
    return table && p->bSend[4] < kStations ? table[p->bSend[4]] : nullptr;
}

void NameAnswer(std::uint8_t port) {
    TBusDevice* d = RequestedStation(port);
    if (!d)
        return;
    if (!TakeOwnAnswer(port, BBusAnswered(port))) {
        Repeat(port, 3);
        return;
    }
    const std::uint8_t* t = Lib().ports[port]->bAnswer;
    // At most 6 characters are taken, and fewer if the answer's payload is shorter.
    const std::string name(reinterpret_cast<const char*>(t + 5), std::min<std::size_t>(t[4], 6));
    ToShort(name, d->name);
    MonitorMsg(port, name, 3, 1);
}

void TypeIdentAnswer(std::uint8_t port) {
    TBusDevice* d = RequestedStation(port);
    if (!d)
        return;
    if (!TakeOwnAnswer(port)) {
        Repeat(port, 2);
        return;
    }
    const std::string text = FromShort(d->typeText);
    MonitorMsg(port, text, 2, 1);
    // Type 0 has no table entry and must be stopped before the index. The two digits below need a
    // text of at least 8 characters.
    if (d->stationType < 1 || !kBBusTypes[d->stationType - 1].versions || text.size() < 8)
        return;
    // The version is made of two hex digits with a character between them: 7 and B give 7 * 16 +
    // 11 = 123. A leading B adds 256, which puts the station in the mirrored group.
    int v = HexDigitValue(text[5]) * 16 + HexDigitValue(text[7]);
    if (text[0] == 'B')
        v += 256;
    if (v < 96)
        return;
    if (v < 176) {
        d->analogMirror = d->digitalMirror = 0;
        d->flags &= static_cast<std::uint16_t>(~kStationMirrored);
        d->highestAnalog = 64;
    } else {
        // The offsets match the upper ranges in DataTelegram: analog point 1 lies at 391 and
        // digital point 1 at 382. Being nonzero, they also stop it from writing the lower ranges.
        d->analogMirror = 390;
        d->digitalMirror = 381;
        d->flags |= kStationMirrored;
        // A higher value already noted from data telegrams is kept.
        if (d->highestAnalog == 0)
            d->highestAnalog = 64;
    }
    // BBusSend leaves the payload as it is, so the 6 bytes must be cleared first or remains of an
    // earlier request would go out.
    std::memset(Lib().ports[port]->bSend + 9, 0, 6);
    BBusSend(NameAnswer, d, 1, v <= 170 ? 248 : 121, 6);
}

}  // namespace

void BBusIdentify(TBusDevice* d) {
    BBusSend(TypeIdentAnswer, d, 0, 0, 0);
}

}  // namespace ryio
