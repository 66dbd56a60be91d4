// Text data points: the time programs of A-bus stations (kinds 1 to 3, A-bus telegrams) and of
// B-type stations (kind 4, block telegrams), moved between station and library as a whole by
// text jobs of the poll engine and handed to the client piece by piece.
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::size_t kTextBuffer = 318;
constexpr std::uint16_t kFinished = 0xFFFF;
constexpr std::uint8_t kSlash = '/';

struct Kind {
    const char* name;
    std::uint16_t length;  // program length
    std::uint8_t piece;
    std::uint8_t numbers;
    char letter;
    std::uint8_t telegram;  // bytes per telegram
};
const Kind kKinds[] = {{"Wochenuhren", 84, 42, 16, 'B', 84},
                       {"Datumskan\xC3\xA4le", 48, 48, 16, 'C', 48},
                       {"Sonderschaltzeiten", 160, 54, 16, 'D', 10},
                       {"B-Schaltuhren", 264, 56, 24, 0, 8}};
// Kind 4: 33 segments of 8 bytes, sequences 4 to 36.
constexpr int kFirstSequence = 4, kLastSequence = 36;
// Repetitions of a piece's telegram, as many as of a station's data image.
constexpr int kPieceRepeats = 4;

const Kind* KindOf(int kind) {
    return kind >= 1 && kind <= 4 ? &kKinds[kind - 1] : nullptr;
}

// The station of each port's running text transfer (behind an A-bus station the current
// station of the port is its parent while a telegram goes through it).
TBusDevice* gText[kMaxPort + 1] = {};
std::uint8_t gSequence[kMaxPort + 1] = {};

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

struct Selection {
    TBusDevice* station = nullptr;
    int kind = 0;
    int number = 0;
};

Selection SelectTextStation(int port, const TStrRec& rec) {
    Selection s;
    TComPort* p = Port(port);
    const int kind = rec.Kind & 0x7F;
    const Kind* k = KindOf(kind);
    if (!p || !p->stations || !k)
        return s;
    int number = rec.Nr & 0xFF;
    TBusDevice* d = nullptr;
    if (kind == 4) {
        // The sub-station Nr of station Ust, else the port's station Nr.
        number = rec.Dp - 200;
        TBusDevice* parent = rec.Ust < kStations ? p->stations[rec.Ust] : nullptr;
        if (parent && rec.Nr != 0 && parent->subTable)
            d = rec.Nr < kStations ? parent->subTable[rec.Nr] : nullptr;
        else if (rec.Nr != 0)
            d = rec.Nr < kStations ? p->stations[rec.Nr] : nullptr;
        else
            return s;
    } else {
        d = rec.Ust >= 1 && rec.Ust < kStations ? p->stations[rec.Ust] : nullptr;
    }
    if (number < 1 || number > k->numbers)
        return s;
    if (!d) {
        MonitorMsg(port, "Exception SucheBusPar", 3, 0x8000);
        return s;
    }
    if (!d->textBuffer) {
        d->textBuffer = new std::uint8_t[kTextBuffer];
        std::memset(d->textBuffer, 0, kTextBuffer);
    }
    s.station = d;
    s.kind = kind;
    s.number = number;
    return s;
}

void TextWriteStep(std::uint8_t port);
void TextReadStep(std::uint8_t port);

// The common ending of the answer handlers.
void Settle(TBusDevice* d) {
    if (d->textBusy)
        return;
    d->textPosition = 1;
    if (d->textTotal != kFinished)
        d->textPiece = 0;
}

void Finish(TBusDevice* d, bool done) {
    if (done)
        d->textTotal = kFinished;
    // Nothing came from the station through all the tries of a piece: it is silent, as an
    // unanswered poll shows. While its programs are read, its polls may not get their turn.
    else if (!d->reserved[kHeardMark])
        PollUnanswered(d);
    d->textBusy = 0;
    Settle(d);
}

TBusDevice* TextStation(int port) {
    TBusDevice* d = Port(port) ? gText[port] : nullptr;
    return d && d->textBuffer && KindOf(d->textKind) ? d : nullptr;
}

// The tries of a piece start unheard: its failure tells whether the station is silent.
void NewPiece(TBusDevice* d) {
    d->reserved[kHeardMark] = 0;
}

// The answer to a piece's telegram: 1 taken, 4 repeated, 2 given up. A piece is tried as often
// as a poll is, and once only of a station known to be silent: a transfer a client asks for
// again and again must not keep the line from the other stations' polls.
int PieceAnswer(int port, const TBusDevice* d, bool block) {
    if (block ? BlockAnswerTaken(port) : TakeOwnAnswer(port))
        return 1;
    return RepeatPoll(port, d, kPieceRepeats) ? 4 : 2;
}

// Kind 4: the prepared block telegram again, for the next sequence.
void SendSegmentAgain(int port, TBusDevice* d, TPortProc handler) {
    TComPort* p = Port(port);
    NewPiece(d);
    p->bSend[9 + 2] = gSequence[port];
    p->currentStation = d;
    BBusTransmit(handler, port);
}

void TextBlockWriteAnswer(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    TComPort* p = Port(port);
    if (!d || !p)
        return;
    const int r = PieceAnswer(port, d, true);
    if (r == 4)
        return;
    if (r != 1) {
        Finish(d, false);
        return;
    }
    if (++gSequence[port] <= kLastSequence) {
        std::memcpy(p->bSend + 9 + 3, d->textBuffer + (gSequence[port] - kFirstSequence) * 8, 8);
        SendSegmentAgain(port, d, TextBlockWriteAnswer);
        return;
    }
    Finish(d, true);
}

// Takes the 8 data bytes of a kind-4 read answer into the buffer; false when it has none.
bool TakeSegment(int port, TBusDevice* d) {
    TComPort* p = Port(port);
    const std::uint8_t* a = p->bAnswer;
    if (a[4] < 11)
        return false;
    std::memcpy(d->textBuffer + (gSequence[port] - kFirstSequence) * 8, a + 5 + 3, 8);
    return true;
}

void TextBlockReadAnswer(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    if (!d)
        return;
    const int r = PieceAnswer(port, d, true);
    if (r == 4)
        return;
    if (r != 1 || !TakeSegment(port, d)) {
        Finish(d, false);
        return;
    }
    if (++gSequence[port] > kLastSequence) {
        Finish(d, true);
        return;
    }
    SendSegmentAgain(port, d, TextBlockReadAnswer);
}

void TextBlockFirstAnswer(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    if (!d)
        return;
    const int r = PieceAnswer(port, d, true);
    if (r == 4)
        return;
    if (r != 1 || !TakeSegment(port, d)) {
        Finish(d, false);
        return;
    }
    ++gSequence[port];
    TComPort* p = Port(port);
    p->bSend[9 + 2] = gSequence[port];
    // The following requests keep the 8 bytes after the sequence as they stand.
    NewPiece(d);
    BlockSend(TextBlockReadAnswer, d, static_cast<std::uint8_t>(d->textNumber - 1 + 0x60), 0x69);
}

void TextWriteAnswer(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    if (!d)
        return;
    const int r = PieceAnswer(port, d, false);
    if (r == 4)
        return;
    if (r == 1 && d->textPosition < KindOf(d->textKind)->length) {
        TextWriteStep(port);
        return;
    }
    Finish(d, r == 1);
}

// Kind 3: the telegram counter comes back in the answer's characters 3 and 4.
int AnswerCounter(const TComPort* p) {
    return HexDigitValue(static_cast<char>(p->answerText[3])) * 16 +
           HexDigitValue(static_cast<char>(p->answerText[4]));
}

void TextReadAnswer(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    TComPort* p = Port(port);
    if (!d || !p)
        return;
    // Kind 3: an answer with another telegram counter is not this piece's; the transfer fails.
    if (d->textKind == 3 && TestComFlag(port, kComAnswered) && AnswerCounter(p) != d->textPiece) {
        ClearComFlag(port, kComAnswered);
        Finish(d, false);
        return;
    }
    const int r = PieceAnswer(port, d, false);
    if (r == 4)
        return;
    if (r != 1) {
        Finish(d, false);
        return;
    }
    const Kind& k = *KindOf(d->textKind);
    // Only into the room left in the program.
    const int room = k.length - d->textPosition;
    const int count = std::min<int>(p->answerDataLength, room);
    if (count <= 0) {
        Finish(d, false);
        return;
    }
    std::memcpy(d->textBuffer + d->textPosition, p->answerData, static_cast<std::size_t>(count));
    d->textPosition = static_cast<std::uint16_t>(d->textPosition + count);
    if (d->textPosition < k.length)
        TextReadStep(port);
    else
        Finish(d, true);
}

// Function letter, number and sub-address of the next telegram of a station's transfer.
void NextTelegram(TBusDevice* d, int& function, int& sub) {
    function = d->textNumber;
    sub = 0;
    if (d->textKind == 3) {
        ++d->textPiece;
        function = d->textNumber + 1;
        sub = d->textPiece;
    }
}

void TextWriteStep(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    TComPort* p = Port(port);
    if (!d || !p)
        return;
    NewPiece(d);
    const Kind& k = *KindOf(d->textKind);
    if (d->textKind == 4) {
        gSequence[port] = kFirstSequence;
        p->bSend[9 + 2] = kFirstSequence;
        std::memcpy(p->bSend + 9 + 3, d->textBuffer, 8);
        BlockSend(TextBlockWriteAnswer, d, static_cast<std::uint8_t>(d->textNumber - 1), 0x69);
        return;
    }
    int function = 0, sub = 0;
    NextTelegram(d, function, sub);
    const int bytes = std::min<int>(k.telegram, k.length - d->textPosition);
    std::string hex;
    for (int i = 0; i < bytes; ++i)
        hex += HexDigits(d->textBuffer[d->textPosition + i], 2);
    std::memcpy(p->aSend + kABusData, hex.data(), hex.size());
    if (MonitorWants(port, 512))
        MonitorMsg(port,
                   std::string(k.name) + " Schreiben:" + std::to_string(d->number) + "/" +
                       std::to_string(d->textPiece) + "/" + std::to_string(d->textNumber) + ":" +
                       hex,
                   3, 512);
    d->textPosition = static_cast<std::uint16_t>(d->textPosition + bytes);
    DllABusReadWrite(TextWriteAnswer, d, static_cast<std::uint16_t>(sub),
                     static_cast<std::uint8_t>(k.letter), static_cast<std::uint8_t>(function), 'W',
                     static_cast<std::uint8_t>(hex.size()));
}

void TextReadStep(std::uint8_t port) {
    TBusDevice* d = TextStation(port);
    if (!d)
        return;
    NewPiece(d);
    const Kind& k = *KindOf(d->textKind);
    if (d->textKind == 4) {
        gSequence[port] = kFirstSequence;
        Port(port)->bSend[9 + 2] = kFirstSequence;
        BlockSend(TextBlockFirstAnswer, d, static_cast<std::uint8_t>(d->textNumber - 1 + 0x60),
                  0x61);
        return;
    }
    int function = 0, sub = 0;
    NextTelegram(d, function, sub);
    if (MonitorWants(port, 512))
        MonitorMsg(port,
                   std::string(k.name) + " Lesen:" + std::to_string(d->number) + "/" +
                       std::to_string(d->textPiece) + "/" + std::to_string(d->textNumber),
                   3, 256);
    DllABusReadWrite(TextReadAnswer, d, static_cast<std::uint16_t>(sub),
                     static_cast<std::uint8_t>(k.letter), static_cast<std::uint8_t>(function), 'R',
                     0);
}

// The text jobs: the poll engine has made the queued station the current one.
void TextWriteJob(std::uint8_t port) {
    gText[port] = Port(port)->currentStation;
    TextWriteStep(port);
}

void TextReadJob(std::uint8_t port) {
    gText[port] = Port(port)->currentStation;
    TextReadStep(port);
}

}  // namespace

void ForgetTextStations(int port) {
    if (port >= 1 && port <= kMaxPort)
        gText[port] = nullptr;
}

}  // namespace ryio

using namespace ryio;

std::int16_t WriteStringAC(TStrRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    if (!PortReady(port))
        return 0;
    const Selection s = SelectTextStation(port, *rec);
    TBusDevice* d = s.station;
    if (!d)
        return 0;
    // While a transfer runs, a new request would be dropped: refused, so the caller asks again
    // rather than taking it as done.
    if (d->textBusy)
        return 0;
    const Kind& k = *KindOf(s.kind);
    d->textPosition = 0;
    d->textPiece = 0;
    d->textNumber = static_cast<std::uint8_t>(s.number);
    d->textKind = static_cast<std::uint8_t>(s.kind);
    d->textTotal = k.length;
    const bool present = (d->flags & kStationPresent) != 0;
    auto queue = [&](TPortProc step) {
        d->textBusy = 1;
        if (QueueTextJob(port, d, step, 1) < 0) {
            d->textBusy = 0;  // all four slots taken: the station is not left blocked
            return false;
        }
        return true;
    };
    if (rec->Text[3] == kSlash)
        return !present || queue(TextReadJob) ? -1 : 0;
    if (rec->Text[4] == kSlash) {
        d->textKind = 0;
        return -1;
    }
    const int position = rec->Text[3];
    const int n = std::min<int>(rec->Text[4], k.piece);
    // A piece must lie within the program.
    if (position < 1 || position - 1 + n > k.length)
        return 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t c = rec->Text[5 + i];
        d->textBuffer[position - 1 + i] = c == kSlash ? 0 : c;
    }
    // The last piece sends the program; a station not heard is sent nothing, and the write
    // says so.
    if (position + n >= k.length && (!present || !queue(TextWriteJob)))
        return 0;
    return -1;
}

std::int16_t ReadStringAC(TStrRec* rec) {
    if (!rec)
        return 0;
    std::lock_guard lock(Lib().lock);
    const int port = rec->Port & 0xFF;
    if (!PortReady(port))
        return 0;
    std::uint8_t* t = rec->Text;
    std::memset(t, 0, sizeof rec->Text);
    t[2] = 255;
    const Selection s = SelectTextStation(port, *rec);
    if (TBusDevice* d = s.station) {
        const Kind& k = *KindOf(s.kind);
        t[0] = static_cast<std::uint8_t>(s.kind);
        t[1] = static_cast<std::uint8_t>(s.number);
        // A station not there, or silent through its last poll or transfer: its caller need
        // not wait out a transfer that cannot come.
        const bool answers = (d->flags & kStationPresent) && !d->reserved[kUnansweredMark];
        t[2] = static_cast<std::uint8_t>(d->number | (answers ? 0 : 0x80));
        if (!d->textBusy && d->textKind == s.kind && d->textNumber == s.number &&
            d->textPosition != 0) {
            if (d->textTotal == kFinished) {
                d->textTotal = k.length;
                d->textPiece = k.piece;
            }
            if (d->textPosition >= d->textTotal)
                d->textPosition = 1;
            const int piece = std::min<int>(d->textPiece, k.length - d->textPosition + 1);
            t[3] = static_cast<std::uint8_t>(d->textPosition);
            t[4] = static_cast<std::uint8_t>(piece);
            std::memcpy(t + 5, d->textBuffer + d->textPosition - 1,
                        static_cast<std::size_t>(std::clamp(piece, 0, 58)));
            d->textPosition = static_cast<std::uint16_t>(d->textPosition + d->textPiece);
        } else {
            t[5] = d->textKind;
            t[6] = d->textNumber;
            t[7] = d->textBusy;
        }
        MonitorMsg(port,
                   "ReadStr:" + std::to_string(d->textPiece) + "/" +
                       std::to_string(d->textPosition) + "/" + std::to_string(s.kind) + "/" +
                       std::to_string(s.number) + "/" + std::to_string(t[2]),
                   3, 0x8100);
    }
    for (int i = 0; i <= 62; ++i)
        if (t[i] == 0)
            t[i] = kSlash;
    return -1;
}
