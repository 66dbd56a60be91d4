// The A-bus start: the station list of the interface station, its identification and name.
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

// Runs the A-bus start as a chain of telegrams in which each answer handler sends the next one.
// ABusScan asks for the station list, then identification and name follow, and ScanEnd closes the
// chain by settling interfacePresent and restoring the receive parser. ABusPciTimeout starts a
// second, keep-alive chain that closes in ScanEnd too. Handlers get just the port number, so what
// they share lives in the port's record and its interface station. The two start functions reset
// the station records before they scan.
constexpr std::uint8_t kNameStation = 0x1E;

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// The interface station and the stations of its list live in the port's own table.
TBusDevice* Interface(TComPort* p, int port) {
    // A busType of 0 counts as 1, the A-bus.
    return GetDevice(port, StationTable(p), p->interfaceStation, p->busType ? p->busType : 1);
}

// Result 1 means the interface station is there; the other codes passed in, 2 and 7, both leave
// interfacePresent at 0.
void ScanEnd(int port, int result) {
    TComPort* p = Port(port);
    if (!p)
        return;
    p->interfacePresent = result == 1;
    if (result == 1) {
        if (TBusDevice* i = Interface(p, port)) {
            std::string text = FromShort(i->typeText);
            std::size_t at = text.find("JOV");
            // "JOV" is rewritten before the test below, so such a station counts as mirrored as
            // well. Cutting and padding to 14 keeps the text within its 15-byte field.
            if (at != std::string::npos) {
                text.replace(at, 3, "WEQ");
                ToShort(Extend(text.substr(0, 14), 14, ' '), i->typeText);
            }
            p->interfaceMirrored = text.find("WEQ") != std::string::npos;
        }
    }
    // Over a modem call the modem's parser stays: it watches the carrier.
    SetReceiveParser(port, p->modemPort && p->connected
                               ? ModemReceive
                               : Lib().cfg[p->busType == 2 ? 2 : 1].line.receive);
}

constexpr std::uint8_t kSecondInterface = 127;

void KeepAliveBroadcastAnswer(std::uint8_t port) {
    TFCom* com = Com(port);
    // Resends while retries is below 2, then ends with result 1 whether or not an answer came.
    if (com && com->retries < 2 && com->line) {
        Resend(port);
        return;
    }
    ScanEnd(port, 1);
}

void KeepAliveSend(int port, std::uint8_t station);

void KeepAliveAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // Once Repeat gives up, the chain still moves on to the next telegram.
    if (!TakeOwnAnswer(port) && Repeat(port, 3))
        return;
    // With 127 already addressed, the chain goes to its closing read; otherwise 127 gets the same
    // telegram first. Without the destination test it would be sent to 127 over and over.
    if (p->interfaceStation == kSecondInterface || p->destination == kSecondInterface)
        DllABusReadWrite(KeepAliveBroadcastAnswer, nullptr, port, 'A', 13, 'R', 0);
    else
        KeepAliveSend(port, kSecondInterface);
}

// W function 1 to a station with the interface station, "0000" and "03".
void KeepAliveSend(int port, std::uint8_t station) {
    TComPort* p = Port(port);
    TBusDevice* d = GetDevice(port, StationTable(p), station, p->busType ? p->busType : 1);
    if (!d)
        return;
    // Interface station 5 gives "05000003", 8 characters.
    const std::string data = HexDigits(p->interfaceStation, 2) + "0000" + "03";
    std::memcpy(p->aSend + kABusData, data.data(), data.size());
    DllABusReadWrite(KeepAliveAnswer, d, 0, 'A', 1, 'W', static_cast<std::uint8_t>(data.size()));
}

void NameAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (!TakeOwnAnswer(port)) {
        if (!Repeat(port, 3))
            ScanEnd(port, 2);
        return;
    }
    std::string name;
    // The name starts at index 5 and stops at 20 characters, the capacity of the name field.
    for (std::size_t i = 5; i < kAnswerText && name.size() < 20; ++i) {
        const std::uint8_t c = p->answerText[i];
        if (c == kEnd || c == 0)
            break;
        name += c < 32 || c > 122 ? ' ' : static_cast<char>(c);
    }
    if (name.find_first_not_of(' ') == std::string::npos)
        name = "noname";
    if (TBusDevice* i = Interface(p, port))
        ToShort(name, i->name);
    MonitorMsg(port, ":" + name, 2, 1);
    ScanEnd(port, 1);
}

void IdentAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (!TakeOwnAnswer(port)) {
        if (!Repeat(port, 3))
            ScanEnd(port, 7);
        return;
    }
    std::string marks(reinterpret_cast<const char*>(p->answerText) + 70, 4);
    // The cast keeps bytes above 127 from comparing as negative; only a control character in the
    // fourth place is dropped.
    if (static_cast<std::uint8_t>(marks[3]) < ' ')
        marks.resize(3);
    // One bit per letter found, in whatever order: "AB" gives 3, "ABZ" gives 7.
    std::uint8_t set = 0;
    if (marks.find('A') != std::string::npos)
        set |= 1;
    if (marks.find('B') != std::string::npos)
        set |= 2;
    if (marks.find('Z') != std::string::npos)
        set |= 4;
    if (TBusDevice* i = Interface(p, port))
        i->reserved[0] = set;  // the interface station's bus set
    MonitorMsg(port, "-" + marks, 2, 1);
    ABusSendText(port, kNameStation, "R", NameAnswer);
}

void ListAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (!TakeOwnAnswer(port)) {
        if (!Repeat(port, 7))
            ScanEnd(port, 7);
        return;
    }
    MonitorMsg(port, "GATRO:" + std::to_string(p->interfaceStation), 3, 1);
    // Byte i - 1 stands for station i, so a nonzero answerData[4] enters station 5. The length
    // bound keeps bytes beyond this answer out.
    for (int i = 1; i <= 63 && i <= p->answerDataLength; ++i)
        if (p->answerData[i - 1] != 0)
            UseDevice(port, p->busType ? p->busType : 1, i, StationTable(p));
    DllABusReadWrite(IdentAnswer, Interface(p, port), 0, 'A', 13, 'R', 0);
}

}  // namespace

void ABusScan(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // Cleared first, so a scan that fails leaves the interface absent and not mirrored.
    p->interfacePresent = 0;
    p->interfaceMirrored = 0;
    // During a modem call the time-out and the parser stay as they are, because the modem's parser
    // watches the carrier.
    if (!p->connected) {
        SetAnswerTimeout(port, 500);
        SetReceiveParser(port, ABusReceive);
    }
    p->functionCode = 0;
    ABusSendShort(port, kInterfaceListStation, 'R', ListAnswer);
}

void ABusPciTimeout(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    MonitorMsg(port, "TimeOut:GATRO:" + std::to_string(p->interfaceStation), 3, 0x8000);
    if (TBusDevice* i = Interface(p, port))
        i->timeout = 2;
    if (p->busType == 2)
        return;
    if (!p->connected) {
        SetAnswerTimeout(port, 500);
        SetReceiveParser(port, ABusReceive);
    }
    KeepAliveSend(port, p->interfaceStation);
}

void BBusStart(std::uint8_t port) {
    // CreatePort must come first: Port gives null while the port has no record.
    CreatePort(port);
    TComPort* p = Port(port);
    if (!p)
        return;
    if (TBusDevice** table = GetDeviceTable(p, 2))
        for (int i = 0; i < kStations; ++i)
            if (TBusDevice* d = table[i])
                ResetDevice(d);
    ABusScan(port);
}

void ABusStart(std::uint8_t port) {
    CreatePort(port);
    TComPort* p = Port(port);
    if (!p)
        return;
    if (p->stations)
        for (int i = 0; i < kStations; ++i)
            if (TBusDevice* d = p->stations[i])
                ResetDevice(d);
    // SubReadAnswer sets this flag while a resend waits; it is dropped before the scan sends its
    // first telegram.
    ClearComFlag(port, kComHold);
    ABusScan(port);
}

void ResetDevice(TBusDevice* d) {
    // Sub-stations are reset too, by recursion through their parent's table.
    if (d->subTable)
        for (int i = 0; i < kStations; ++i)
            if (d->subTable[i])
                ResetDevice(d->subTable[i]);
    const TBusCfg& cfg = Lib().cfg[d->busType];
    // These are the distances between the two copies in StoreSubBlock: analog 1 and 391, digital 1
    // and 382. A mirror of 0 makes it fill the low points as well.
    d->analogMirror = d->busType == 2 ? 390 : 0;
    d->digitalMirror = d->busType == 2 ? 381 : 0;
    if (d->lists[1])
        d->lists[1]->clear();
    if (d->lists[2])
        d->lists[2]->clear();
    // Only value and flags are cleared; toWrite, threshold and reference survive a reset. The
    // arrays must hold at least the point counts configured for the station's bus type.
    for (int i = 0; i < cfg.analogPoints; ++i) {
        d->analog[i].value = 0;
        d->analog[i].flags = 0;
    }
    std::memset(d->digital, 0, sizeof(std::uint16_t) * cfg.digitalPoints);
    // A time of 0 means not read since the reset, so old values cannot pass as fresh.
    if (d->analogRead)
        std::memset(d->analogRead, 0, sizeof(std::uint64_t) * cfg.analogPoints);
    if (d->digitalRead)
        std::memset(d->digitalRead, 0, sizeof(std::uint64_t) * cfg.digitalPoints);
    // Assigned, not or-ed: present, mirrored and data-seen all go.
    d->flags = kStationNew;
    d->stationType = 0;
    std::memset(d->info, 0, sizeof d->info);
    std::memset(d->reserved, 0, sizeof d->reserved);
    d->counter = -4;
    d->typeText[0] = 0;
    // An empty name lets InfoAnswer give the station its default name again.
    d->name[0] = 0;
}

}  // namespace ryio
