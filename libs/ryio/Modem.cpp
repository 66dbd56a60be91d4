/*
 * Drives a port's modem as a chain of commands: a command is sent with the handler for its answer,
 * and that handler picks the next step. ModemReceive cuts the bytes into lines, ModemLineIn
 * compares them with the configured texts and sets kComAnswered, and a handler that finds the flag
 * unset resends, hangs up or goes on waiting. A call runs from StartDial through reset, dialling,
 * identification and login until the bus's own parser takes over. HangUp starts a second chain,
 * ending in HangUpDone, which also decides on a redial. The state between steps lives in TComPort,
 * under the library lock.
 */
#include "libs/ryio/Modem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

// The values index settings.modemTexts, so their order must match the order of the configured
// texts. ModemLineIn also walks kOk to kErr in this order, and the first text found in a line
// wins.
enum Key {
    kReset,
    kInit,
    kEsc,
    kBaud,
    kDial,
    kAnswer,
    kHangUp,
    kOk,
    kCon,
    kRing,
    kNoCarrier,
    kBusy,
    kErr
};
// Address of the interface station: DialAnswer accepts an identification from this station and
// from no other.
constexpr int kInterface = 30;
// Bytes collected without a CR before ModemReceive passes them on as a line anyway.
constexpr std::size_t kLineLimit = 311;
constexpr int kCategoryDial = 4, kCategoryModem = 8;
// Without a configured connect wait, the dial waits this many 2-second steps (60 s).
constexpr int kDefaultConnectWait = 30;

// Port numbers start at 1. Null stands for a number out of range or an empty entry, which is why
// the handlers test the result before they touch the port.
TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// A text missing from the settings comes back empty. ModemLineIn skips empty texts, since an empty
// string would be found in every line.
std::string Text(int key) {
    const auto& t = Lib().settings.modemTexts;
    return key < static_cast<int>(t.size()) ? t[static_cast<std::size_t>(key)] : std::string();
}

std::string Message(int n) {
    const auto& m = Lib().settings.modemMessages;
    return n < static_cast<int>(m.size()) ? m[static_cast<std::size_t>(n)] : std::string();
}

// Cuts the text to max characters first, so max has to fit the field together with its length
// byte.
void Put(std::uint8_t* field, const std::string& text, std::size_t max) {
    ToShort(std::string_view(text).substr(0, max), field);
}

// The address 30 is hex 1E, so the text is <A followed by those two digits, the start of the
// interface station's answer.
std::string IdentText() {
    return "<A" + HexDigits(kInterface, 2);
}

// The text is cut to 300 characters, so with the CR at most 301 bytes go into aSend. Both
// connectionTime and answerLine are overwritten here: a caller that needs another connectionTime
// must set it after this call, as DialNumber does.
void SendModemCommand(int port, TPortProc handler, const std::string& text, bool cr = true) {
    TComPort* p = Port(port);
    if (!p)
        return;
    std::string t = text.substr(0, 300) + (cr ? "\r" : "");
    std::memcpy(p->aSend, t.data(), t.size());
    p->connectionTime = 30;
    p->answerLine[0] = 0;
    SendTelegram(port, handler, p->aSend, static_cast<std::uint32_t>(t.size()));
}

// A text request to a station of the remote installation. The access code never reaches the
// monitor.
void SendStationCommand(int port, int address, const std::string& text, TPortProc handler) {
    TComPort* p = Port(port);
    if (!p)
        return;
    std::string command = "<A" + HexDigits(static_cast<std::uint32_t>(address), 2) + text;
    // Kept so that ModemLineIn can recognise the echo of this command and drop it.
    Put(p->lastCommand, command, 255);
    // While the call is set up, the installation answers as its interface station: the
    // expected answer stays the identification text.
    std::string shown = command;
    // Station 6 receives the login. With the text W1234 the command is <A06W1234; its first five
    // characters stay and the other four become stars, so <A06W**** is shown.
    if (address == 6 && text.size() > 1 && text[0] == 'W')
        shown = command.substr(0, 5) + std::string(text.size() - 1, '*');
    MonitorMsg(port, ">GATRO:" + shown, 3, kCategoryModem);
    p->answerLine[0] = 0;
    ABusSendText(port, static_cast<std::uint8_t>(address), text, handler);
}

bool Answered(int port) {
    return TestComFlag(port, kComAnswered);
}

// Common way out for a handler without an answer: the same telegram again while the retry counter
// is below 3, then the hang-up chain.
void RetryOrHangUp(int port) {
    TFCom* com = Com(port);
    if (com && com->retries < 3)
        Resend(port);
    else
        HangUp(static_cast<std::uint8_t>(port));
}

// The time-out is stored in the port's modemLine, so it also holds when HangUp applies these
// parameters again later. The port is not tested here; callers have done so.
void ModemLine(int port, std::uint16_t timeout) {
    TComPort* p = Port(port);
    p->modemLine.timeout = timeout;
    SetLineParams(port, p->modemLine);
}

// Called from several places, so a timer that already runs is left alone and keeps its rhythm.
void StartSupervision() {
    Library& lib = Lib();
    if (!lib.supervision.Running())
        lib.supervision.Start(10000, SupervisionTick);
}

void InitAnswer(std::uint8_t port) {
    if (Answered(port))
        MonitorMsg(port, Message(2), 3, kCategoryDial);
    else
        RetryOrHangUp(port);
}

void DialAnswer(std::uint8_t port);

void DialNumber(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // Reached with the answer to the plain AT that ResetAnswer sent; without one the modem is not
    // ready to take the number.
    if (!Answered(port)) {
        RetryOrHangUp(port);
        return;
    }
    // From here on a line with the interface station's identification counts as the expected
    // answer, no longer the OK text.
    Put(p->expectedAnswer, IdentText(), 255);
    p->stationName[0] = 0;
    // An empty access code falls back to the default code that StartDialJob stored, so the login
    // has something to send.
    if (p->accessCode[0] == 0)
        std::memcpy(p->accessCode, p->defaultCode, sizeof p->accessCode);
    // Marks that dialling has begun. While this is 0, a reset that fails in HangUpDone leads to
    // another full hang-up instead of giving the modem up.
    p->notDialling = 0;
    const std::string phone = FromShort(p->phone);
    SendModemCommand(port, DialAnswer, Text(kDial) + phone);
    // The wait for a connection counts up towards 0 in steps of 2 seconds.
    const Settings& s = Lib().settings;
    // Must follow SendModemCommand, which sets connectionTime to 30. With no configured wait the
    // counter becomes -30, and DialAnswer needs 30 steps to bring it to 0. The limit of 32767
    // keeps the negated value within 16 bits.
    int wait = s.connectWait != 0 ? s.connectWait : kDefaultConnectWait;
    p->connectionTime = static_cast<std::int16_t>(-std::min(wait, 32767));
    // Number of the current attempt for the monitor: with callCount 3 and 3 attempts left it is 1,
    // with 2 left it is 2.
    int attempt = s.callCount - p->attemptsLeft + 1;
    MonitorMsg(port, std::to_string(attempt) + "." + Message(3) + ":" + phone, 3, kCategoryDial);
}

void ResetAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (!Answered(port)) {
        RetryOrHangUp(port);
        return;
    }
    Put(p->expectedAnswer, IdentText(), 255);
    // A requested call goes on with AT and DialNumber. Without a request the chain ends here, with
    // the modem reset and no call expected.
    if (p->dialRequest)
        SendModemCommand(port, DialNumber, "AT");
    else
        p->incoming = 0;
}

void HangUpCommand(std::uint8_t port);
void CallBackDone(std::uint8_t port);

void CallBackAnswer(std::uint8_t port) {
    if (Answered(port))
        SendStationCommand(port, 1, "W*VJS", CallBackDone);
    else
        RetryOrHangUp(port);
}

// Hangs up whether or not the station confirmed. LoginAnswer has cleared dialRequest by then, so
// HangUpDone does not redial, while incoming stays set for the expected ring.
void CallBackDone(std::uint8_t port) {
    HangUp(port);
    MonitorMsg(port, Message(10), 3, kCategoryDial);
}

void LoginAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (!Answered(port)) {
        RetryOrHangUp(port);
        return;
    }
    const std::string line = FromShort(p->answerLine);
    // The fifth character, behind <A and the two address digits, must be O for the login to go on.
    if (line.size() < 5 || line[4] != 'O')
        return;
    Library& lib = Lib();
    // With a call-back number the installation is told to ring back. Setting incoming lets
    // ModemLineIn answer that ring, and clearing dialRequest sends the login of the returned call
    // past this branch, so no second call-back is ordered.
    if (p->dialRequest && p->callBack[0] != 0) {
        p->incoming = 1;
        p->dialRequest = 0;
        MonitorMsg(port, Message(13), 3, kCategoryDial);
        SendStationCommand(port, 1, "W*VJ" + FromShort(p->callBack) + "*1", CallBackAnswer);
        return;
    }
    ModemLine(port, 2500);
    // From now on ModemReceive hands the bytes to the bus's parser instead of cutting modem lines.
    p->connected = 1;
    const std::string name = FromShort(p->stationName);
    MonitorMsg(port, Message(6) + ":" + name, 3, kCategoryDial);
    // The bus's parser takes the bytes from now on; the modem's answer time-out stays.
    if (p->firstStationName[0] != 0) {
        ABusScan(port);
    } else {
        Put(p->firstStationName, name, 20);
        if (p->busType == 1 || p->busType == 2) {
            if (TPortProc start = lib.cfg[p->busType].line.start)
                start(port);
        }
    }
    // The port is looked up afresh, as the scan or start procedure has run in between.
    p = Port(port);
    if (!p)
        return;
    p->incoming = 0;
    StartSupervision();
    p->dialRequest = 0;
    p->attemptsLeft = 0;
    // A positive value is the time the connection may last; when it has run out,
    // ConnectionTimeOver ends the connection.
    p->connectionTime = p->archiveCall ? lib.settings.archiveConnect : lib.settings.connectTime;
}

// Runs in three situations: an identification has come in, there is a carrier but no
// identification yet, or the modem is still waiting for a connection. The handler stays in place
// over all of them, so the order of the tests decides.
void DialAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (Answered(port)) {
        // The flag is cleared so that this identification is not taken for the answer to the login
        // sent below.
        ClearComFlag(port, kComAnswered);
        const std::string line = FromShort(p->answerLine);
        // Stays 0xFFFF, which no two hex digits can give, when the characters behind <A are not
        // hex digits. For 1E the sum is 1 * 16 + 14 = 30.
        std::uint32_t address = 0xFFFF;
        if (line.size() >= 4 && std::isxdigit(static_cast<unsigned char>(line[2])) &&
            std::isxdigit(static_cast<unsigned char>(line[3])))
            address =
                static_cast<std::uint32_t>(HexDigitValue(line[2]) * 16 + HexDigitValue(line[3]));
        if (address != kInterface)
            return;
        // The name starts at the sixth character and ends before an @, or else before a 0x1A among
        // its first 20 characters. Werk@7 gives Werk. With neither mark, npos is cut down to 20 by
        // the min below.
        std::string name = line.size() > 5 ? line.substr(5) : std::string();
        std::size_t at = name.find('@');
        if (at == std::string::npos)
            at = name.substr(0, 20).find('\x1A');
        name = name.substr(0, std::min<std::size_t>(at, 20));
        Put(p->stationName, name, 20);
        if (p->archiveProject == 0)
            ChooseArchiveProject(port, name);
        const std::string code = FromShort(p->accessCode);
        // The login takes exactly four characters; with another length the call is ended rather
        // than sending a partial code.
        if (code.size() == 4) {
            SendStationCommand(port, 6, "W" + code, LoginAnswer);
        } else {
            MonitorMsg(port, "Anlage:" + name + " ?!", 3, kCategoryDial);
            HangUp(port);
        }
        return;
    }
    if (p->carrier) {
        // The installation did not name itself: ask once per connection.
        if (!p->identAsked) {
            p->identAsked = 1;
            SendStationCommand(port, kInterface, "R", DialAnswer);
        } else {
            HangUp(port);
        }
        return;
    }
    // One step per time-out. From -30, the 29th call leaves -1 and starts another 2 seconds, and
    // the 30th reaches 0 and hangs up. After an answered ring the counter is 30, not negative, so
    // a time-out without a carrier hangs up straight away.
    if (p->connectionTime < 0)
        ++p->connectionTime;
    if (p->connectionTime < 0)
        StartAnswerTimer(port, 2000);
    else
        HangUp(port);
}

// End of the hang-up chain, reached with the answer to the reset. It schedules the next attempt,
// closes the call, or handles a modem that does not answer.
void HangUpDone(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    const Settings& s = Lib().settings;
    if (Answered(port)) {
        p->carrier = 0;
        p->interfaceMirrored = 0;
        ChangeArchiveFlags(port, 0, kArchiveFetchStarted);
        MonitorMsg(port, Message(2), 3, kCategoryDial);
        // With callCount 3, the first failure waits 1 and leaves 2 attempts, the second waits
        // callWait and leaves 1, and the third clears dialRequest: three calls in total. When the
        // wait is over, ConnectionTimeOver calls StartDial.
        if (p->attemptsLeft >= 2 && p->dialRequest) {
            p->connectionTime =
                p->attemptsLeft == s.callCount ? std::int16_t{1} : std::int16_t{s.callWait};
            // The wait must be above 0, since the redial is triggered by the counter reaching 0.
            if (p->connectionTime <= 0)
                p->connectionTime = 1;
            --p->attemptsLeft;
        } else {
            p->dialRequest = 0;
        }
        return;
    }
    TFCom* com = Com(port);
    if (com && com->retries < 1) {
        Resend(port);
        return;
    }
    if (p->notDialling) {
        // The modem is given up: the port falls back to its bus's line.
        SetLineParams(port, Lib().cfg[p->busType == 2 ? 2 : 1].line);
        ResetModemState(port);
    } else {
        // Ends after one more round: HangUp sets notDialling, so a second failure takes the branch
        // above.
        HangUp(port);
    }
}

// Runs twice, with the retry counter telling the passes apart. The first drops DTR, sets retries
// to 1 and enters itself as handler again; the timer brings the second pass, which raises DTR and
// sends the reset.
void DtrToggle(std::uint8_t port) {
    TFCom* com = Com(port);
    if (!com)
        return;
    if (com->retries == 0) {
        if (com->line)
            com->line->SetLine(platform::ModemLine::Dtr, false);
        com->retries = 1;
        com->handler = DtrToggle;
        StartAnswerTimer(port, 200);
        return;
    }
    if (com->line)
        com->line->SetLine(platform::ModemLine::Dtr, true);
    SendModemCommand(port, HangUpDone, Text(kReset));
}

// DtrToggle does not look at kComAnswered, so the line is dropped through DTR even when the modem
// ignores the hang-up command.
void HangUpCommand(std::uint8_t port) {
    SendModemCommand(port, DtrToggle, Text(kHangUp));
}

void RingAnswer(int port) {
    TComPort* p = Port(port);
    p->incoming = 1;
    MonitorMsg(port, Message(11), 3, kCategoryDial);
    SendModemCommand(port, DialAnswer, Text(kAnswer));
}

// One modem answer line (with its CR, when it has one).
void ModemLineIn(int port, const std::string& line) {
    TComPort* p = Port(port);
    if (!p || line.size() <= 2)
        return;
    // The last six characters are not part of the comparison or of the stored answer. A line
    // shorter than six gives an empty body.
    const std::string body = line.size() >= 6 ? line.substr(0, line.size() - 6) : std::string();
    // The echo of a station command is no answer.
    const std::string last = FromShort(p->lastCommand);
    if (!last.empty() && (line == last || body == last))
        return;
    const std::string expected = FromShort(p->expectedAnswer);
    // The step after kErr stands for the expected answer. It comes last, so a line that also
    // contains one of the modem texts is treated as that modem message.
    for (int key = kOk; key <= kErr + 1; ++key) {
        const std::string k = key <= kErr ? Text(key) : expected;
        if (k.empty() || line.find(k) == std::string::npos)
            continue;
        std::string shown = line;
        while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n'))
            shown.pop_back();
        MonitorMsg(port, "Modem:" + shown, 3, kCategoryModem);
        switch (key) {
            case kOk:
                SetComFlag(port, kComAnswered);
                break;
            case kCon:
                p->carrier = 1;
                // A new connection may be asked for its name once more. DialAnswer is still the
                // handler, so if the installation stays silent for these 12 seconds, the time-out
                // leads to that question.
                p->identAsked = 0;
                Put(p->expectedAnswer, IdentText(), 255);
                StartAnswerTimer(port, 12000);
                break;
            case kRing:
                // A ring is taken when a call-back is expected or the port is set to answer calls;
                // otherwise it is just shown on the monitor.
                if (p->incoming || p->answerCalls)
                    RingAnswer(port);
                break;
            case kNoCarrier:
            case kBusy:
            case kErr:
                HangUpCommand(static_cast<std::uint8_t>(port));
                break;
            default:
                Put(p->answerLine, body, 255);
                // Four characters are merely <A and the address. Such a line is stored but does
                // not wake the handler as an answer.
                if (body.size() > 4)
                    SetComFlag(port, kComAnswered);
                break;
        }
        return;
    }
}

}  // namespace

bool IsDialText(const std::string& text) {
    if (text.size() > 30)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) {
                           // strchr also finds the terminating zero of its list, so a zero byte
                           // would pass here; the search after all_of rejects it. An empty text
                           // passes, which callers rely on for a missing call-back number.
                           return (c >= '0' && c <= '9') || std::strchr(" *#,+PTW", c) != nullptr;
                       }) &&
           text.find('\0') == std::string::npos;
}

// Returns how many bytes were used up. Bytes of an unfinished line are not counted, so the caller
// has to present them again with the next ones.
std::int16_t ModemReceive(std::uint8_t port, std::uint8_t* b, std::int32_t count32,
                          std::uint32_t modemStatus) {
    TComPort* p = Port(port);
    std::size_t count = count32 > 0 ? static_cast<std::size_t>(count32) : 0;
    if (!p)
        return static_cast<std::int16_t>(count);
    if (p->connected) {
        // While connected, a cleared bit 0x80 in the modem status is taken as the end of the
        // connection.
        if (modemStatus & 0x80) {
            TReceiveParser parser = Lib().cfg[p->busType == 2 ? 2 : 1].line.receive;
            return parser ? parser(port, b, count32, modemStatus)
                          : static_cast<std::int16_t>(count);
        }
        // The name goes with the hang-up: take it first.
        const std::string name = FromShort(p->stationName);
        HangUp(port);
        MonitorMsg(port, "Disconnect:" + name, 3, kCategoryDial);
        // Follows HangUp so that dialRequest is already 0 when the chain reaches HangUpDone: a
        // lost connection is not redialled from there.
        ResetModemState(port);
        return static_cast<std::int16_t>(count);
    }
    std::size_t done = 0;
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(b[i]);
        // A line feed discards what was collected, so the LF after a CR does not become the start
        // of the next line.
        if (c == '\n') {
            line.clear();
        } else {
            line.push_back(c);
        }
        // For the seven bytes OK, CR, LF, CON, the CR at index 2 sets done to 3. The LF and CON
        // are still unfinished, so 3 is returned.
        if (c == '\r' || i + 1 - done >= kLineLimit) {
            done = i + 1;
            std::string l;
            l.swap(line);
            ModemLineIn(port, l);
            p = Port(port);
            // Once the port is connected, the remaining bytes belong to the bus's parser and are
            // left uncounted.
            if (!p || p->connected)
                return static_cast<std::int16_t>(done);
        }
    }
    return static_cast<std::int16_t>(done);
}

// Also used without a dial request, from ConnectionTimeOver; the chain then stops after the reset.
// Because notDialling is 1 until DialNumber, a modem that stays silent here is given up in
// HangUpDone.
void StartDial(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    Put(p->expectedAnswer, Text(kOk), 255);
    ModemLine(port, 2000);
    p->notDialling = 1;
    p->incoming = 0;
    SendModemCommand(port, ResetAnswer, Text(kReset));
    StartSupervision();
}

void HangUp(std::uint8_t port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    if (p->connected && p->pollTimer) {
        // No bus telegram may reach the modem as a command.
        Lib().loop.KillTimer(p->pollTimer);
        p->pollTimer = 0;
    }
    // This block and those around it test connected, so they must run before it is cleared below.
    if (p->connected)
        p->initPending = 0;
    if (p->connected && p->stations) {
        // Stations and sub-stations count as new and without data, so the values of this
        // connection are not taken for those of the next one.
        auto silence = [](TBusDevice* d) {
            d->flags = static_cast<std::uint16_t>((d->flags & ~kStationDataSeen) | kStationNew);
        };
        for (int n = 1; n < kStations; ++n) {
            TBusDevice* d = p->stations[n];
            if (!d)
                continue;
            silence(d);
            if (d->subTable)
                for (int s = 1; s < kStations; ++s)
                    if (d->subTable[s])
                        silence(d->subTable[s]);
        }
    }
    // dialRequest, incoming and attemptsLeft are left alone on purpose: HangUpDone needs them for
    // a redial, and a call-back needs incoming.
    p->notDialling = 1;
    p->stationName[0] = 0;
    p->connected = 0;
    p->carrier = 0;
    p->archiveProject = 0;
    p->archiveTransfer = 0;
    p->interfacePresent = 0;
    SetLineParams(port, p->modemLine);
    const std::string esc = Text(kEsc);
    // Stored as the last command so that its echo is dropped in ModemLineIn.
    Put(p->lastCommand, esc, 255);
    // The escape text goes out without a CR. HangUpCommand then runs on an answer and on a
    // time-out alike.
    SendModemCommand(port, HangUpCommand, esc, false);
}

void HangUpAndCancel(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    // Cleared before HangUp, since HangUpDone redials as long as dialRequest is set.
    p->dialRequest = 0;
    p->incoming = 0;
    HangUp(static_cast<std::uint8_t>(port));
}

// Changes the port's fields and sends nothing to the modem; a connection that is still up needs
// HangUp first.
void ResetModemState(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    p->dialRequest = 0;
    p->incoming = 0;
    p->connected = 0;
    p->archiveProject = 0;
    p->archiveTransfer = 0;
    p->archiveFolder[0] = 0;
    p->interfacePresent = 0;
    ClearArchiveFlags(port);
}

namespace {

// Takes a call's texts and starts it; a connected port hangs up first.
void StartCall(int port, bool archiveCall) {
    TComPort* p = Port(port);
    const Settings& s = Lib().settings;
    p->carrier = 0;
    // Set before HangUp may run: the end of its chain reads dialRequest and attemptsLeft to decide
    // on the next dial. Callers have tested the port.
    p->dialRequest = 1;
    p->attemptsLeft = s.callCount;
    p->archiveCall = archiveCall ? 1 : 0;
    if (p->connected)
        HangUp(static_cast<std::uint8_t>(port));
    else
        StartDial(port);
}

}  // namespace

void StartDialJob(int port, int project, bool archiveCall) {
    TComPort* p = Port(port);
    const ArchiveProjectInfo* a = ArchiveProjectAt(project);
    if (!p || !a)
        return;
    Put(p->defaultCode, a->code, 4);
    // The project's code goes into both fields, so DialNumber finds it as the default even if the
    // access code is empty.
    Put(p->accessCode, a->code, 4);
    Put(p->phone, a->phone, 30);
    Put(p->callBack, a->callBack, 30);
    MonitorMsg(port,
               "Wahlauftrag :" + std::to_string(a->dialJob) + "=" + a->phone + "/" + a->callBack, 3,
               kCategoryDial);
    StartCall(port, archiveCall);
}

// False means that nothing was started: a call is requested or expected, the job is unknown, or
// its numbers cannot be dialled. Archive projects come before the configured job lines.
bool DialJob(int port, int job) {
    TComPort* p = Port(port);
    if (!p || p->dialRequest || p->incoming)
        return false;
    if (int project = ArchiveProjectOfDialJob(job); project > 0) {
        StartDialJob(port, project, false);
        return true;
    }
    const std::string key = "[Rufnum" + std::to_string(job) + "]";
    for (const std::string& line : Lib().settings.dialJobs) {
        if (line.find(key) == std::string::npos)
            continue;
        // Behind the first slash follow phone number, call-back number and access code. The first
        // line with the job's key decides; a bad number there ends the search.
        std::size_t slash = line.find('/');
        std::string fields = slash == std::string::npos ? std::string() : line.substr(slash);
        std::string phone = NextField(fields, 255);
        std::string callBack = NextField(fields, 255);
        std::string code = NextField(fields, 4);
        if (phone.empty() || !IsDialText(phone) || !IsDialText(callBack)) {
            MonitorMsg(port, "GLT-Wahlauftrag :" + std::to_string(job) + " ?!", 3, kCategoryDial);
            return false;
        }
        Put(p->phone, phone, 30);
        Put(p->callBack, callBack, 30);
        Put(p->accessCode, code, 4);
        MonitorMsg(port, "GLT-Wahlauftrag :" + std::to_string(job) + "=" + phone + "/" + callBack,
                   3, kCategoryDial);
        StartCall(port, false);
        return true;
    }
    return false;
}

// While connected, the bus's stop procedure, if there is one, gets to end the traffic; otherwise
// the port hangs up. When not connected, the counter was the pause before the next attempt.
void ConnectionTimeOver(int port) {
    TComPort* p = Port(port);
    if (!p || !p->modemPort)
        return;
    if (p->connected) {
        TFCom* com = Com(port);
        if (com && com->params.stop)
            com->params.stop(static_cast<std::uint8_t>(port));
        else
            HangUp(static_cast<std::uint8_t>(port));
    } else {
        StartDial(port);
    }
}

void DialOrHangUp(int port, int job, bool dial) {
    TComPort* p = Port(port);
    if (!p || !p->modemPort)
        return;
    if (dial)
        DialJob(port, job);
    else
        HangUpAndCancel(port);
}

// Does nothing while a call is requested, expected or up, so repeated station lookups do not start
// a second one. The request is set before OpenComPort, because opening runs ModemInit.
void DialOnDemand(int port) {
    TComPort* p = Port(port);
    if (!p || !p->modemPort || p->dialRequest || p->connected || p->passive || p->incoming)
        return;
    p->dialRequest = 1;
    SetLineParams(port, p->modemLine);
    TFCom* com = Com(port);
    if (com && com->line)
        StartDial(port);
    else
        OpenComPort(port);
}

}  // namespace ryio

using namespace ryio;

void ModemInit(std::uint8_t port) {
    std::lock_guard lock(Lib().lock);
    TComPort* p = Port(port);
    if (!p)
        return;
    p->connectionTime = 30;
    TFCom* com = Com(port);
    if (!com || !com->line) {
        // On failure connectionTime stays at 30 and the supervision runs, so the port is not
        // forgotten.
        if (OpenComPort(port) < 0) {
            StartSupervision();
            return;
        }
        // The open ran this procedure already.
        return;
    }
    Put(p->expectedAnswer, Text(kOk), 255);
    ModemLine(port, 2000);
    p->notDialling = 1;
    p->incoming = 0;
    // Filled just when empty, so a call in progress keeps its remaining attempts.
    if (p->attemptsLeft == 0)
        p->attemptsLeft = Lib().settings.callCount;
    MonitorMsg(port, Message(1), 3, kCategoryDial);
    SendModemCommand(port, InitAnswer, FromShort(p->initString));
    StartSupervision();
}

// Returns -1 when the call was started and 0 when it was refused. The code must have exactly four
// characters and the phone number may not be empty, while a null or empty call-back means none.
std::int32_t ModemAnwahl(std::uint8_t port, const std::uint8_t* code, const std::uint8_t* phone,
                         const std::uint8_t* callBack) {
    if (!code || !phone)
        return 0;
    std::lock_guard lock(Lib().lock);
    TComPort* p = Port(port);
    const std::string c = FromShort(code);
    const std::string number = FromShort(phone);
    const std::string back = callBack ? FromShort(callBack) : std::string();
    if (!p || !p->modemPort || c.size() != 4 || number.empty() || !IsDialText(number) ||
        !IsDialText(back))
        return 0;
    Put(p->phone, number, 30);
    Put(p->callBack, back, 30);
    Put(p->accessCode, c, 4);
    StartCall(port, false);
    return -1;
}

void StartDll(void* rec) {
    if (!rec)
        return;
    TDialRec r;
    // Copied into a local record, so the caller's memory needs no particular alignment. The low
    // byte of Port selects the port.
    std::memcpy(&r, rec, sizeof r);
    std::lock_guard lock(Lib().lock);
    TComPort* p = Port(r.Port & 0xFF);
    if (!p || !p->modemPort || r.Skip != 0)
        return;
    try {
        if (r.Dial == 1)
            DialJob(r.Port & 0xFF, r.Job);
        else
            HangUpAndCancel(r.Port & 0xFF);
    } catch (...) {
    }
}
