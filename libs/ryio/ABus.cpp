#include <algorithm>
#include <cstring>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::uint8_t kLf = 10;

struct TypeEntry {
    const char* name;
    bool mirrored;
};
// Entry 3 holds entry 2: searched from the back, the longer name wins.
constexpr TypeEntry kABusTypes[] = {{"KVR", false},   {"TELO", false},  {"TELO-M", true},
                                    {"NUVA9", false}, {"GATRO", false}, {"YUNA", true},
                                    {"RASK-V", false}};

bool IsHex(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// count hex digits; false when one is not a hex digit.
bool HexValue(const std::uint8_t* at, int count, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (!IsHex(at[i]))
            return false;
        value = value * 16 + HexDigitValue(static_cast<char>(at[i]));
    }
    return true;
}

std::uint8_t HexByte(const std::uint8_t* at) {
    std::uint32_t v = 0;
    HexValue(at, 2, v);
    return static_cast<std::uint8_t>(v);
}

void PutHex(std::uint8_t* at, std::uint32_t value, std::size_t digits) {
    std::string h = HexDigits(value, digits);
    std::memcpy(at, h.data(), digits);
}

std::size_t NextLf(const std::uint8_t* b, std::size_t from, std::size_t count) {
    while (from < count && b[from] != kLf)
        ++from;
    return from;
}

std::size_t SkipCr(const std::uint8_t* b, std::size_t at, std::size_t count) {
    return at < count && b[at] == '\r' ? at + 1 : at;
}

bool AllHex(const std::uint8_t* at, std::size_t count) {
    return std::all_of(at, at + count, IsHex);
}

bool Capital(std::uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

// Whether an answer to a request of `function` carries its data as hex pairs: all but the texts
// of an identification (function 13) and of a station name (function 17, command 14), and the
// station kind (command 20), whose data is not used.
bool HexData(const TComPort* p, std::uint32_t function) {
    if (function == 13)
        return false;
    std::uint32_t command = 0;
    return function != 17 || !HexValue(p->aSend + kABusData + 2, 2, command) ||
           (command != 14 && command != 20);
}

// The sum adds the characters whatever their order: a character lost beside a doubled one (or
// two swapped) keeps it, and digits shift. An answer to the master is taken only in its form,
// where a shift that crosses a field shows: hex digits where numbers stand (station, master,
// sub-address, function, and the data of every answer but a text), its kind a capital letter,
// 'R', 'W' or 'F' at position 12, an even count of data digits, a data image's clock seconds in
// BCD. A shift within a run of data digits keeps the form too, and is not seen.
bool StationAnswerInForm(const TComPort* p, const std::uint8_t* t, std::size_t e) {
    std::uint32_t function = 0;
    if (e < 13 || !AllHex(t + 1, 8) || !Capital(t[9]) || !HexValue(t + 10, 2, function) ||
        (t[12] != 'R' && t[12] != 'W' && t[12] != 'F'))
        return false;
    return !HexData(p, function) || ((e - 13) % 2 == 0 && AllHex(t + 13, e - 13));
}

bool ShortAnswerInForm(const std::uint8_t* t, std::size_t e) {
    if (e < 4 || !AllHex(t + 1, 2) || !Capital(t[3]) || (e - 4) % 2 != 0 || !AllHex(t + 4, e - 4))
        return false;
    // A data image: the clock seconds of byte 34 are two decimal digits.
    constexpr std::size_t kSeconds = 4 + 2 * 34;
    return t[3] != 'A' || e < kSeconds + 2 ||
           (t[kSeconds] >= '0' && t[kSeconds] <= '9' && t[kSeconds + 1] >= '0' &&
            t[kSeconds + 1] <= '9');
}

void HandleIdentification(TBusDevice* d, const std::uint8_t* t, std::size_t chars) {
    d->flags |= kStationIdentified;
    d->flags = static_cast<std::uint16_t>((d->flags & ~0x0300) | ((HexByte(t + 3) & 3) << 8));
    std::size_t i = 52;
    while (i < chars && t[i] == ' ')
        ++i;
    std::string text;
    for (std::size_t n = 0; n < 7 && i < chars; ++n, ++i)
        text += static_cast<char>(t[i]);
    text = Extend(text, 8, ' ');
    while (i < chars && t[i] != 'V')
        ++i;
    while (i < chars && t[i] != ' ')
        text += static_cast<char>(t[i++]);
    d->stationType = static_cast<std::uint8_t>(ABusStationType(text));
    if (d->stationType && kABusTypes[d->stationType - 1].mirrored)
        d->flags |= kStationMirrored;
    ToShort(Extend(text.substr(0, 14), 14, ' '), d->typeText);
}

// A ':' or '%' telegram from another station; t is its first character, e the 0x1A.
void HandleStationTelegram(int port, TComPort* p, const std::uint8_t* t, std::size_t e) {
    std::uint32_t dst = 0, src = 0, fn = 0;
    if (!HexValue(t + 1, 2, dst) || !HexValue(t + 5, 2, src) || !HexValue(t + 10, 2, fn))
        return;
    const char kind = static_cast<char>(t[9]);
    TFCom* com = Com(port);
    // A broadcast takes the answer of every station.
    bool fromTarget = src == p->destination || p->destination == 255;
    const bool toMaster = dst == (p->ownAddress & 0xFF);
    // An answer to the master is taken only while its own request waits and fits it: station,
    // function, kind, sub-address (a point read's point) and 'R' or 'W' (or 'F', a refusal).
    // Any other, or a second one, shows the line out of step and is not used. A broadcast
    // collects answers, and a wait for a sub-station (hold) takes them as they come.
    if (toMaster && p->destination != 255 && com && com->parserIdle == 0 &&
        !(com->flags & kComHold)) {
        const bool fits = fn == p->functionCode && src == p->destination &&
                          kind == static_cast<char>(p->aSend[10]) && p->aSend[1] == ':' &&
                          t[7] == p->aSend[8] && t[8] == p->aSend[9] &&
                          (t[12] == 'F' || t[12] == p->aSend[13]);
        if (!fits || !(com->flags & kComWaiting) || (com->flags & kComAnswered)) {
            LoseStep(port);
            return;
        }
    }
    if (toMaster && fn == p->functionCode && fromTarget &&
        kind == static_cast<char>(p->aSend[10]) && com && (com->flags & kComWaiting) &&
        t[12] != 'F' && e + 1 <= kAnswerText) {
        std::memset(p->answerText, 0, kAnswerText + 1);
        std::memcpy(p->answerText, t, e + 1);
        std::size_t n = e >= 13 ? (e - 13) / 2 : 0;
        n = std::min(n, kAnswerData);
        for (std::size_t i = 0; i < n; ++i)
            p->answerData[i] = HexByte(t + 13 + 2 * i);
        p->answerDataLength = static_cast<std::uint16_t>(n);
        SetAnswerTimeout(port, 900);
        if (!(com->flags & kComHold)) {
            if (p->destination == 255)
                StartAnswerTimer(port, 300);
            else
                com->flags |= kComAnswered;
        }
    }
    if (src >= 192)
        return;
    TBusDevice* d = UseDevice(port, 1, static_cast<int>(src), nullptr);
    if (d)
        StationHeard(d);
    if (!d || kind != 'A')
        return;
    if (fn == 2 && t[12] == 'W' && dst == 255) {
        d->flags |= kStationClock;
        std::string data(reinterpret_cast<const char*>(t + 13), std::min<std::size_t>(16, e - 13));
        MonitorMsg(port,
                   data + " Masteruhr " + ValueText(static_cast<int>(src), 2, '0') + ":" +
                       FromShort(d->name),
                   3, 0x8001);
        p->masterClock = 0;
    } else if (fn == 13 && e > 52) {
        HandleIdentification(d, t, e);
    }
}

void HandleBang(int port, TComPort* p, const std::uint8_t* t, std::size_t e) {
    std::uint32_t station = 0;
    if (!HexValue(t + 1, 2, station) || e < 4)
        return;
    std::size_t n = (e - 4) / 2;
    if (n == 0)
        return;
    // The answer to a short request: taken only while that request waits (its station and
    // letter), once; a data image is stored by its poll once the line stayed quiet behind it.
    TFCom* com = Com(port);
    const bool fits =
        p->aSend[1] == '!' && t[1] == p->aSend[2] && t[2] == p->aSend[3] && t[3] == p->aSend[4];
    if (com && com->parserIdle == 0 &&
        (!fits || !(com->flags & kComWaiting) || (com->flags & kComAnswered))) {
        LoseStep(port);
        return;
    }
    SetComFlag(port, kComAnswered);
    if (t[3] == 'A') {
        n = std::min(n, kAnswerData);
        for (std::size_t i = 0; i < n; ++i)
            p->answerData[i] = HexByte(t + 4 + 2 * i);
        p->answerDataLength = static_cast<std::uint16_t>(n);
        return;
    }
    n = std::min<std::size_t>(n, 63);
    p->interfaceStation =
        static_cast<std::uint8_t>(station == kInterfaceListStation ? 63 : station);
    if (TBusDevice* d =
            GetDevice(port, StationTable(p), p->interfaceStation, p->busType ? p->busType : 1))
        d->timeout = 2;
    for (std::size_t i = 0; i < n; ++i)
        p->answerData[i] = HexByte(t + 4 + 2 * i);
    p->answerDataLength = static_cast<std::uint16_t>(n);
}

}  // namespace

std::uint16_t Sum16(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < count; ++i)
        s += bytes[i];
    return static_cast<std::uint16_t>(s);
}

int ABusStationType(const std::string& text) {
    for (int i = static_cast<int>(std::size(kABusTypes)); i >= 1; --i)
        if (text.find(kABusTypes[i - 1].name) != std::string::npos)
            return i;
    return 0;
}

std::size_t ABusBuildRequest(TComPort* p, std::uint8_t destination, std::uint8_t sub, char kind,
                             std::uint8_t function, char rw, std::size_t dataLength) {
    dataLength = std::min<std::size_t>(dataLength, 300);
    std::uint8_t* b = p->aSend;
    b[0] = kLf;
    std::uint8_t* t = b + 1;
    t[0] = ':';
    PutHex(t + 1, destination, 2);
    t[3] = t[4] = '0';
    PutHex(t + 5, p->ownAddress & 0xFF, 2);
    PutHex(t + 7, sub, 2);
    t[9] = static_cast<std::uint8_t>(kind);
    PutHex(t + 10, function, 2);
    t[12] = static_cast<std::uint8_t>(rw);
    std::size_t end = 13 + dataLength;
    t[end] = kEnd;
    PutHex(t + end + 1, Sum16(t, end), 4);
    t[end + 5] = '\r';
    return dataLength + 20;
}

std::size_t ABusBuildShort(TComPort* p, std::uint8_t station, char letter) {
    std::uint8_t* t = p->aSend + 1;
    p->aSend[0] = kLf;
    t[0] = '!';
    PutHex(t + 1, station, 2);
    t[3] = static_cast<std::uint8_t>(letter);
    t[4] = kEnd;
    PutHex(t + 5, Sum16(t, 4), 4);
    t[9] = '\r';
    return 11;
}

std::size_t ABusBuildText(TComPort* p, std::uint8_t station, const std::string& command) {
    std::string c = command.substr(0, 300);
    std::uint8_t* t = p->aSend + 1;
    p->aSend[0] = kLf;
    t[0] = '<';
    t[1] = 'A';
    PutHex(t + 2, station, 2);
    std::memcpy(t + 4, c.data(), c.size());
    std::size_t end = 4 + c.size();
    t[end] = kEnd;
    PutHex(t + end + 1, Sum16(t, end), 4);
    t[end + 5] = '\r';
    return end + 7;
}

void ABusSendShort(int port, std::uint8_t station, char letter, TPortProc handler) {
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    p->destination = station;
    p->answerHandler = handler;
    SendTelegram(port, handler, p->aSend,
                 static_cast<std::uint32_t>(ABusBuildShort(p, station, letter)));
}

void ABusSendText(int port, std::uint8_t station, const std::string& command, TPortProc handler) {
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    p->destination = station;
    p->answerHandler = handler;
    SendTelegram(port, handler, p->aSend,
                 static_cast<std::uint32_t>(ABusBuildText(p, station, command)));
}

std::int16_t ABusReceive(std::uint8_t port, std::uint8_t* b, std::int32_t count32, std::uint32_t) {
    TComPort* p = Lib().ports[port];
    std::size_t count = count32 > 0 ? static_cast<std::size_t>(count32) : 0;
    if (!p)
        return static_cast<std::int16_t>(count);
    std::size_t k = 0;
    std::size_t done = 0;
    // Short telegrams (a binary one without entries has 7 bytes) are taken at the end of a
    // read too: the drain after a time-out would drop them while they wait for the next read.
    while (k < count) {
        if (b[k] != kLf) {
            const std::size_t lf = NextLf(b, k, count);
            StrayBytes(port, b + k, lf - k);
            k = lf;
            done = k;
            continue;
        }
        const std::uint8_t* t = b + k + 1;
        std::size_t avail = count - k - 1;  // bytes after the LF
        if (avail < 2)
            return static_cast<std::int16_t>(k);
        const std::uint8_t c = t[0];
        if (c == ':' || c == '%' || c == '!' || c == '<') {
            const void* endMark = std::memchr(t + 1, kEnd, avail - 1);
            if (!endMark || avail - (static_cast<const std::uint8_t*>(endMark) - t) - 1 < 4)
                return static_cast<std::int16_t>(k);
            std::size_t e = static_cast<std::size_t>(static_cast<const std::uint8_t*>(endMark) - t);
            std::uint32_t sum = 0;
            std::uint32_t to = 0;
            const bool toMaster = (c == ':' || c == '%') && e >= 13 && HexValue(t + 1, 2, to) &&
                                  to == (p->ownAddress & 0xFF);
            // An answer to the master ends with its CR too: it is waited for.
            if ((toMaster || c == '!') && avail - e - 1 < 5)
                return static_cast<std::int16_t>(k);
            const bool inForm = c == '!'   ? ShortAnswerInForm(t, e) && t[e + 5] == '\r'
                                : toMaster ? StationAnswerInForm(p, t, e) && t[e + 5] == '\r'
                                           : true;
            if (!HexValue(t + e + 1, 4, sum) || sum != Sum16(t, e) || !inForm) {
                const std::size_t lf = NextLf(b, k + 1, count);
                StrayBytes(port, b + k + 1, lf - k - 1);
                k = lf;
                done = k;
                continue;
            }
            if (c == '!') {
                HandleBang(port, p, t, e);
            } else if (c == '<') {
                TFCom* com = Com(port);
                if (com && com->parserIdle == 0 &&
                    (!(com->flags & kComWaiting) || (com->flags & kComAnswered) ||
                     p->aSend[1] != '<')) {
                    LoseStep(port);
                } else if (e + 1 <= kAnswerText) {
                    std::memset(p->answerText, 0, kAnswerText);
                    std::memcpy(p->answerText, t, e + 1);
                    p->answerText[0] = static_cast<std::uint8_t>(e + 1);
                    SetComFlag(port, kComAnswered);
                }
            } else if (e >= 13) {
                std::uint32_t src = 0;
                if (HexValue(t + 5, 2, src) && src != (p->ownAddress & 0xFF)) {
                    try {
                        HandleStationTelegram(port, p, t, e);
                    } catch (...) {
                    }
                }
            }
            p = Lib().ports[port];
            if (!p)
                return static_cast<std::int16_t>(count);
            k = SkipCr(b, k + 1 + e + 5, count);
            done = k;
            continue;
        }
        if (c == '#') {
            std::size_t n = t[1];
            if (avail < n + 7)
                return static_cast<std::int16_t>(k);
            std::uint16_t sum = static_cast<std::uint16_t>(t[n + 5] << 8 | t[n + 6]);
            if (sum == Sum16(t, n + 5)) {
                // Sent on its own: it counts from the request of the last answer taken as its
                // exchange's own.
                StoreDataImage(port, t[3], t + 5, n, InStepSince(port));
                if (TBusDevice* d = GetDevice(port, GetDeviceTable(p, 1), t[3], 1))
                    IcmNew(d);
            }
            k = SkipCr(b, k + 1 + n + 7, count);
            done = k;
            continue;
        }
        if (c == '>') {
            std::size_t n = t[1];
            if (avail < n + 5)
                return static_cast<std::int16_t>(k);
            std::uint16_t sum = static_cast<std::uint16_t>(t[n + 3] << 8 | t[n + 4]);
            if (sum != Sum16(t, n + 3)) {
                k = NextLf(b, k + 1, count);
                done = k;
                continue;
            }
            bool archiveMark = n == 2 && t[3] == 0xFF && t[4] == 0xFF;
            if (archiveMark) {
                StartArchiveFetch(port);
                p = Lib().ports[port];
                if (!p)
                    return static_cast<std::int16_t>(count);
            } else if (TestComFlag(port, kComWaiting) && p->aSend[1] == '<' && p->aSend[2] == 'A') {
                std::memset(p->answerText, 0, kAnswerText);
                std::memcpy(p->answerText, t + 1, std::min(n + 5, avail - 1));
                SetComFlag(port, kComAnswered);
            }
            k = SkipCr(b, k + 1 + n + 5, count);
            done = k;
            continue;
        }
        const std::size_t lf = NextLf(b, k + 1, count);
        StrayBytes(port, b + k, lf - k);
        k = lf;
        done = k;
    }
    return static_cast<std::int16_t>(std::min(done, count));
}

}  // namespace ryio

std::int16_t ABusIoTest(std::uint8_t port) {
    std::lock_guard lock(ryio::Lib().lock);
    if (ryio::TakeOwnAnswer(port))
        return 1;
    return static_cast<std::int16_t>(ryio::RetryOrFail(port));
}

void DllABusReadWrite(TPortProc handler, TBusDevice* station, std::uint16_t subOrPort,
                      std::uint8_t kind, std::uint8_t function, std::uint8_t rw,
                      std::uint8_t dataLength) {
    using namespace ryio;
    std::lock_guard lock(Lib().lock);
    int port = station ? station->port : subOrPort;
    if (port < 1 || port > kMaxPort)
        return;
    TComPort* p = Lib().ports[port];
    if (!p)
        return;
    std::uint8_t destination = 255;
    std::uint8_t sub = 0;
    if (station) {
        destination = station->number;
        sub = static_cast<std::uint8_t>(subOrPort);
        p->currentSubTable = station->subTable;
    }
    p->destination = destination;
    p->currentStation = station;
    p->answerHandler = handler;
    p->functionCode = function;
    std::size_t length = ABusBuildRequest(p, destination, sub, static_cast<char>(kind), function,
                                          static_cast<char>(rw), dataLength);
    SetAnswerTimeout(port, kind == 'A' && function == 18 ? 1600 : 900);
    if (p->masterClock >= 0x58 && (!station || (station->flags & kStationClock))) {
        MonitorMsg(port, "Warten wegen MasterUhr ", 3, 1);
        SetComFlag(port, kComClockHold);
    }
    SendTelegram(port, handler, p->aSend, static_cast<std::uint32_t>(length));
}
