#include "libs/ryio/Com.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "libs/ryio/Bus.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/time/Tick.h"

namespace ryio {

namespace {
constexpr std::size_t kReadSlice = 512;

StatusBlock* Block() {
    return Lib().block.get();
}

void Count16(int port, std::size_t field) {
    if (StatusBlock* b = Block()) {
        std::size_t at = StatusBlock::Port(port) + field;
        b->Set16(at, static_cast<std::uint16_t>(b->Get16(at) + 1));
    }
}

void Put32(int port, std::size_t field, std::uint32_t value) {
    if (StatusBlock* b = Block())
        b->Set32(StatusBlock::Port(port) + field, value);
}

// The Windows modem status word of the input lines.
std::uint32_t ModemStatus(platform::SerialPort& line) {
    auto lines = line.GetInputLines();
    if (!lines)
        return 0;
    return (lines->cts ? 0x10u : 0) | (lines->dsr ? 0x20u : 0) | (lines->ri ? 0x40u : 0) |
           (lines->dcd ? 0x80u : 0);
}

void Transmit(int port);
void StartDrain(int port, bool failExchange);

// A modem's dialogue (commands, result lines, the call's telegrams) keeps no bus step.
bool KeepsStep(int port) {
    const TComPort* p = Lib().ports[port];
    return !(p && p->modemPort);
}

bool BroadcastWaits(int port) {
    const TComPort* p = Lib().ports[port];
    return p && p->destination == 255;
}

// The handler of the exchange, once: with the answered bit as the exchange left it.
void CallHandler(TFCom* com, int port) {
    if (com->handler)
        com->handler(static_cast<std::uint8_t>(port));
}

void LineTimerTick(int port) {
    TFCom* com = Com(port);
    if (!com)
        return;
    com->lineTimer.Stop();
    if (com->settling) {
        // An incomplete telegram behind the answer that stopped coming is a stray tail.
        if (com->buffered > 0) {
            StartDrain(port, true);
            return;
        }
        com->settling = false;
        CallHandler(com, port);
    } else if (com->draining) {
        com->draining = false;
        if (com->failPending) {
            com->failPending = false;
            com->flags &= static_cast<std::uint16_t>(~kComAnswered);
            CallHandler(com, port);
        }
    }
    com = Com(port);
    if (com && com->heldTransmit && !com->settling && !com->draining)
        Transmit(port);
}

// Drops what the line holds and what still comes until it has been quiet; a failed exchange
// gets its handler (no answer) then, which repeats it or gives up.
void StartDrain(int port, bool failExchange) {
    TFCom* com = Com(port);
    if (!com)
        return;
    if (failExchange) {
        com->failPending = true;
        com->answerTimer.Stop();
        com->flags &= static_cast<std::uint16_t>(~(kComWaiting | kComAnswered));
    }
    if (!com->draining)
        com->step.Lose();
    com->settling = false;
    com->buffered = 0;
    if (com->line)
        com->line->Purge(platform::PurgeQueue::Input);
    if (!com->draining) {
        com->draining = true;
        com->lineSince = platform::TickCount();
    }
    com->lineTimer.Start(com->step.QuietMs(), [port] { LineTimerTick(port); });
}

void ComTimerTick(int port) {
    TFCom* com = Com(port);
    if (!com)
        return;
    com->answerTimer.Stop();
    if (com->flags & kComWaiting) {
        if (com->flags & kComClockHold) {
            TComPort* p = Lib().ports[port];
            if (p && p->masterClock >= 87)  // decimal: the counter counts BCD seconds up to 0x59
                StartAnswerTimer(port, kClockHoldMs);
            else
                Transmit(port);
            return;
        }
        // No answer in time: one may still come late. A broadcast ends by its silence, and a
        // wait for a sub-station (hold) repeats by its own rule.
        if (com->line && !(com->flags & kComHold) && !BroadcastWaits(port) && KeepsStep(port)) {
            StartDrain(port, true);
            return;
        }
        com->flags &= static_cast<std::uint16_t>(~kComWaiting);
        CallHandler(com, port);
        return;
    }
    com->flags &= static_cast<std::uint16_t>(~kComHold);
}

void Transmit(int port) {
    TFCom* com = Com(port);
    if (!com)
        return;
    com->flags &=
        static_cast<std::uint16_t>(~(kComWaiting | kComAnswered | kComBit3 | kComClockHold));
    // Nothing goes out while an answer settles or the line is drained: it goes once in step.
    if (com->line && (com->settling || com->draining)) {
        com->heldTransmit = true;
        return;
    }
    com->heldTransmit = false;
    if (!com->line) {
        // A closed line never blocks the bus logic: the handler finds no answer.
        if (com->handler)
            com->handler(static_cast<std::uint8_t>(port));
        return;
    }
    com->flags |= kComWaiting;
    com->answerTimer.Stop();
    com->line->ClearErrors();
    int queued = com->line->InputPending();
    StartAnswerTimer(port, com->params.timeout + 2 * com->telegramLength);
    Count16(port, sh::kWrites);
    Put32(port, sh::kLastWrite, com->telegramLength);
    com->step.Asked(com->newExchange);
    com->newExchange = false;
    if (com->telegram && com->telegramLength)
        com->line->WriteAll(com->telegram, com->telegramLength, 2000);
    if (queued > static_cast<int>(kReadSlice))
        com->buffered = 0;
}
}  // namespace

TRxThread::TRxThread(int port, platform::SerialPort* line) : port_(port), line_(line) {
    std::promise<std::uint32_t> id;
    auto idFuture = id.get_future();
    thread_ = std::thread([this, &id] {
        id.set_value(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        Run();
    });
    numericId_ = idFuture.get();
    // The configured priority as a step of the thread's nice value; raising it may be refused.
    if (int priority = Lib().settings.priority; priority != 0) {
        auto tid = static_cast<id_t>(numericId_);
        ::setpriority(PRIO_PROCESS, tid, ::getpriority(PRIO_PROCESS, tid) - priority);
    }
}

TRxThread::~TRxThread() {
    terminate_ = true;
    if (thread_.joinable())
        thread_.join();
}

void TRxThread::Run() {
    std::uint8_t buf[kReadSlice];
    Library& lib = Lib();
    // The reads take what the driver holds, in slices of at most 512 bytes, and look again
    // after a short pause when nothing came: a waiting read would hang on a line whose clock
    // a test holds still, and the thread must end at the close.
    while (!terminate_) {
        // The line is used under the library lock, like every other use of it: the reads
        // take only what is there, so the lock is never held while waiting.
        int queued = 0, n = 0;
        {
            std::lock_guard lock(lib.lock);
            queued = line_->InputPending();
            if (queued > 0) {
                std::size_t want =
                    static_cast<std::size_t>(std::min(queued, static_cast<int>(kReadSlice)));
                n = line_->Read(buf, want, {0, 0, 0});
                Count16(port_, sh::kReads);
                Put32(port_, sh::kLastRead, n > 0 ? static_cast<std::uint32_t>(n) : 0);
                TFCom* com = Com(port_);
                if (StatusBlock* b = Block(); b && com)
                    b->Set16(StatusBlock::Port(port_) + sh::kBuffered, com->buffered);
            }
        }
        if (queued < 0)
            break;  // a line that is gone ends the thread; the handle stays until the close
        if (queued == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;  // a receive error is retried
        }
        if (n == 0 || terminate_)
            continue;
        std::vector<std::uint8_t> bytes(buf, buf + n);
        int port = port_;
        lib.loop.Send([port, bytes = std::move(bytes)] {
            std::lock_guard lock(Lib().lock);
            ReceiveBytes(port, bytes.data(), bytes.size());
        });
    }
    finished_ = true;
}

TFCom* Com(int port) {
    if (port < 1 || port > kMaxPort)
        return nullptr;
    return Lib().coms[port];
}

TFCom* CreateComObject(int port) {
    if (port < 1 || port > kMaxPort)
        return nullptr;
    TFCom*& com = Lib().coms[port];
    if (!com) {
        com = new TFCom;
        com->port = static_cast<std::uint8_t>(port);
    }
    return com;
}

void SetLineParams(int port, const TLineParams& params) {
    if (TFCom* com = CreateComObject(port))
        com->params = params;
}

int OpenComPort(int port) {
    if (port < 1 || port > kMaxPort)
        return -1;
    TFCom* com = CreateComObject(port);
    com->status = "-";
    com->step.Reset();
    if (!com->params.receive) {
        com->line.reset();
        return -1;
    }
    com->status += " O";
    std::string error;
    com->line = platform::OpenSerialPort("COM" + std::to_string(port), &error);
    if (com->line) {
        platform::SerialPort& line = *com->line;
        line.SetBreak(true);
        // Stop bits stay as the line has them; a line that cannot tell starts from one.
        platform::LineSettings settings;
        if (!line.GetSettings(settings))
            settings = platform::LineSettings{};
        com->status += " Baud:" + std::to_string(com->params.baud);
        settings.baud = com->params.baud;
        settings.dataBits = 8;
        settings.parity = platform::Parity::None;
        settings.flow = platform::FlowControl::None;
        line.SetBreak(false);
        if (line.Configure(settings)) {
            line.SetLine(platform::ModemLine::Dtr, true);
            line.SetLine(platform::ModemLine::Rts, true);
            com->status += " S";
            com->parserIdle = 1;
            com->rx = std::make_unique<TRxThread>(port, com->line.get());
            Put32(port, sh::kRxThread, com->rx->NumericId());
            if (TComPort* p = Lib().ports[port])
                p->lineUp = 1;
            com->flags |= kComClockHold;
            com->buffered = 0;
            if (com->params.start)
                com->params.start(static_cast<std::uint8_t>(port));
        } else {
            com->status += "Set:" + line.LastError();
            CloseComPort(port);
        }
    }
    com->buffered = 0;
    MonitorMsg(port, com->status, 2, 0);
    return com->line ? port : -1;
}

int CloseComPort(int port) {
    TFCom* com = Com(port);
    if (!com)
        return -4;
    if (com->line) {
        StopCom(port);
        com->line->SetBreak(true);
        com->flags = kComClosing;
        if (com->rx) {
            com->rx->Terminate();
            // The receive thread may wait for the owner thread to take its bytes: let it.
            Library& lib = Lib();
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!com->rx->Finished() && std::chrono::steady_clock::now() < end) {
                Unlocked unlocked;
                if (lib.loop.IsLoopThread())
                    lib.loop.RunPending();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            com = Com(port);
            if (!com)
                return port;
            com->rx.reset();
        }
        Put32(port, sh::kRxThread, 0);
        if (com->line) {
            com->line->SetBreak(false);
            com->line.reset();
        }
    }
    com->answerTimer.Stop();
    com->lineTimer.Stop();
    com->settling = com->draining = com->failPending = com->heldTransmit = false;
    com->flags = 0;
    com->buffered = 0;
    return port;
}

void StopCom(int port) {
    TFCom* com = Com(port);
    if (!com)
        return;
    if (com->line)
        com->buffered = 0;
    com->flags &= static_cast<std::uint16_t>(~0x3F);
    if (TComPort* p = Lib().ports[port]; p && p->pollTimer) {
        Lib().loop.KillTimer(p->pollTimer);
        p->pollTimer = 0;
    }
    com->answerTimer.Stop();
    com->lineTimer.Stop();
    com->settling = com->draining = com->failPending = com->heldTransmit = false;
    com->handler = nullptr;
    if (com->params.stop)
        com->params.stop(static_cast<std::uint8_t>(port));
}

void SendTelegram(int port, TPortProc handler, const std::uint8_t* telegram, std::uint32_t length) {
    TFCom* com = Com(port);
    if (!com)
        return;
    com->handler = handler;
    com->telegram = telegram;
    com->telegramLength = length;
    com->retries = 0;
    com->newExchange = true;
    // An answer left from an exchange nobody took must not end the held one.
    com->flags &= static_cast<std::uint16_t>(~kComAnswered);
    if (com->flags & kComClockHold)
        StartAnswerTimer(port, kClockHoldMs);
    else
        Transmit(port);
}

void Resend(int port) {
    if (TFCom* com = Com(port)) {
        ++com->retries;
        Transmit(port);
    }
}

bool Repeat(int port, int limit) {
    TFCom* com = Com(port);
    if (!com || com->retries >= limit)
        return false;
    Resend(port);
    return true;
}

void SendAgain(int port) {
    if (Com(port))
        Transmit(port);
}

int RetryOrFail(int port) {
    TFCom* com = Com(port);
    if (!com)
        return 2;
    if (++com->retries > 6)
        return 2;
    Transmit(port);
    return 4;
}

void StartAnswerTimer(int port, std::uint32_t ms) {
    TFCom* com = Com(port);
    if (!com)
        return;
    com->answerTimer.Stop();
    com->flags |= kComWaiting;
    com->answerTimer.Start(ms, [port] { ComTimerTick(port); });
}

void SetAnswerTimeout(int port, std::uint16_t ms) {
    if (TFCom* com = Com(port))
        com->params.timeout = ms;
}

void SetReceiveParser(int port, TReceiveParser parser) {
    if (TFCom* com = Com(port))
        com->params.receive = parser;
}

void SetComFlag(int port, std::uint16_t mask) {
    if (TFCom* com = Com(port))
        com->flags |= mask;
}

void ClearComFlag(int port, std::uint16_t mask) {
    if (TFCom* com = Com(port))
        com->flags &= static_cast<std::uint16_t>(~mask);
}

bool TestComFlag(int port, std::uint16_t mask) {
    TFCom* com = Com(port);
    return com && (com->flags & mask) != 0;
}

bool TakeComFlag(int port, std::uint16_t mask) {
    bool set = TestComFlag(port, mask);
    if (set)
        ClearComFlag(port, mask);
    return set;
}

void ResetReceive(int port) {
    if (TFCom* com = Com(port))
        com->buffered = 0;
}

void ClearLinkUp(int port) {
    if (TComPort* p = Lib().ports[port < 1 || port > kMaxPort ? 0 : port])
        p->lineUp = 0;
    ClearComFlag(port, kComHold);
}

void LoseStep(int port) {
    if (TFCom* com = Com(port); com && KeepsStep(port))
        com->lostStep = true;
}

void StrayBytes(int port, const std::uint8_t* bytes, std::size_t count) {
    TFCom* com = Com(port);
    if (!com || !KeepsStep(port) ||
        !(com->settling || !(com->flags & kComWaiting) || (com->flags & kComAnswered)))
        return;
    // Fill bytes before a telegram and the CR behind one are the line's own.
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != 0xFF && bytes[i] != '\r') {
            com->lostStep = true;
            return;
        }
}

std::uint64_t AskedAt(int port) {
    TFCom* com = Com(port);
    return com && !com->newExchange ? com->step.AskedAt() : 0;
}

std::uint64_t InStepSince(int port) {
    TFCom* com = Com(port);
    return com ? com->step.InStepSince() : 0;
}

void OwnAnswer(int port) {
    if (TFCom* com = Com(port))
        com->step.Own();
}

bool TakeOwnAnswer(int port, bool own) {
    const bool taken = TakeComFlag(port, kComAnswered) && own;
    if (taken)
        OwnAnswer(port);
    return taken;
}

bool LineUnsettled(int port) {
    TFCom* com = Com(port);
    return com && (com->settling || com->draining);
}

void ReceiveBytes(int port, const std::uint8_t* bytes, std::size_t count) {
    TFCom* com = Com(port);
    if (!com || !com->line || (com->flags & kComClosing))
        return;
    com->line->ClearErrors();
    std::uint32_t status = ModemStatus(*com->line);
    if (count == 0)
        return;
    com->received += count;
    if (com->draining) {
        // Dropped; the quiet that ends the drain starts again, up to the drain's limit.
        if (platform::TickCount() - com->lineSince < com->step.DrainLimitMs())
            com->lineTimer.Start(com->step.QuietMs(), [port] { LineTimerTick(port); });
        return;
    }
    count = std::min(count, kReceiveBuffer);
    if (com->buffered + count > kReceiveBuffer)
        com->buffered = 0;
    std::memcpy(com->buffer + com->buffered, bytes, count);
    com->buffered = static_cast<std::uint16_t>(com->buffered + count);
    com->lostStep = false;
    if (com->params.receive) {
        com->parserIdle = 0;
        int used = com->params.receive(static_cast<std::uint8_t>(port), com->buffer, com->buffered,
                                       status);
        com->parserIdle = 1;
        com = Com(port);
        if (!com)
            return;
        if (used < 0)
            used = 0;
        if (used > com->buffered)
            used = com->buffered;
        std::memmove(com->buffer, com->buffer + used, com->buffered - used);
        com->buffered = static_cast<std::uint16_t>(com->buffered - used);
    }
    if (com->lostStep) {
        com->lostStep = false;
        StartDrain(port, (com->flags & kComWaiting) || com->settling);
        return;
    }
    if (com->settling) {
        // Bytes behind the answer (the bus's own traffic): the quiet it needs starts again, up
        // to the drain's limit.
        if (platform::TickCount() - com->lineSince < com->step.DrainLimitMs())
            com->lineTimer.Start(com->step.SettleMs(), [port] { LineTimerTick(port); });
        return;
    }
    if ((com->flags & kComWaiting) && (com->flags & kComAnswered)) {
        com->answerTimer.Stop();
        com->flags &= static_cast<std::uint16_t>(~kComWaiting);
        if (!KeepsStep(port)) {
            CallHandler(com, port);
            return;
        }
        com->settling = true;
        com->lineSince = platform::TickCount();
        com->lineTimer.Start(com->step.SettleMs(), [port] { LineTimerTick(port); });
    }
}

}  // namespace ryio
