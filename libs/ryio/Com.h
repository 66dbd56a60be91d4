#pragma once
// The serial port layer: one TFCom per port, a receive thread while the line is open. It opens
// and closes the line, sends one telegram at a time, waits for the answer with a timer, hands
// received bytes to the bus's parser on the owner thread and tells the bus logic through an
// answer handler whether an answer came. Callers hold the library lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "libs/ryio/Library.h"
#include "platform/serial/LineStep.h"
#include "platform/serial/SerialPort.h"

namespace ryio {

// Flag bits of a TFCom.
constexpr std::uint16_t kComWaiting = 1;
constexpr std::uint16_t kComAnswered = 2;
constexpr std::uint16_t kComHold = 4;
constexpr std::uint16_t kComBit3 = 8;
constexpr std::uint16_t kComTunnel = 16;
constexpr std::uint16_t kComBusy = 32;
constexpr std::uint16_t kComClosing = 64;
constexpr std::uint16_t kComClockHold = 128;

constexpr std::size_t kReceiveBuffer = 768;
constexpr std::uint32_t kClockHoldMs = 1400;

// The line keeps step by the one line discipline (platform/serial/LineStep.h), driven here by
// the owner thread's timers: an answer is taken once the line stayed quiet behind it for the
// step's settle time; an answer that comes when none waits (also a second one behind a taken
// answer), one that does not fit the waiting request, stray bytes right behind an answer, and a
// time-out lose the step: the exchange fails, and the line is drained (what comes is dropped
// until it has been quiet for kQuietMs, at most the step's drain limit) before anything is sent
// again, so a late answer is never taken for the next request.
constexpr std::uint32_t kQuietMs = 50;

class TRxThread {
public:
    explicit TRxThread(int port, platform::SerialPort* line);
    ~TRxThread();
    void Terminate() { terminate_ = true; }
    bool Finished() const { return finished_; }
    std::thread::id Id() const { return thread_.get_id(); }
    std::uint32_t NumericId() const { return numericId_; }

private:
    void Run();

    int port_;
    platform::SerialPort* line_;
    std::atomic<bool> terminate_{false};
    std::atomic<bool> finished_{false};
    std::uint32_t numericId_ = 0;
    std::thread thread_;
};

class TFCom {
public:
    LoopTimer answerTimer;
    std::uint8_t buffer[kReceiveBuffer] = {};
    std::uint16_t retries = 0;
    std::uint8_t port = 0;
    TPortProc handler = nullptr;
    std::uint16_t flags = 0;
    const std::uint8_t* telegram = nullptr;
    std::uint32_t telegramLength = 0;
    std::unique_ptr<platform::SerialPort> line;  // null while closed
    std::uint16_t buffered = 0;
    std::uint8_t parserIdle = 1;
    TLineParams params{};
    std::unique_ptr<TRxThread> rx;
    std::string status;  // the status text of the last open
    // Keeping step (see kQuietMs): the quiet behind an answer, or the drain after a loss.
    platform::LineStep step{kQuietMs};
    LoopTimer lineTimer;
    bool settling = false;        // an answer came; it is taken once the line stays quiet
    bool draining = false;        // received bytes are dropped until the line is quiet
    bool lostStep = false;        // set by the receive parser during its run
    bool failPending = false;     // the exchange failed: its handler runs once the line is drained
    bool heldTransmit = false;    // the registered telegram goes out once the line is in step
    std::uint32_t lineSince = 0;  // when the settling or the drain began
    std::uint64_t received = 0;   // bytes handed over by the receive thread
    bool newExchange = true;      // the next transmission is an exchange's first try
};

TFCom* CreateComObject(int port);
TFCom* Com(int port);  // null when missing or out of range
void SetLineParams(int port, const TLineParams& params);
int OpenComPort(int port);
int CloseComPort(int port);
void SendTelegram(int port, TPortProc handler, const std::uint8_t* telegram, std::uint32_t length);
void Resend(int port);
// Repeats the exchange's telegram while fewer than limit repetitions were made.
bool Repeat(int port, int limit);
// Sends the registered telegram once more without counting a repetition.
void SendAgain(int port);
int RetryOrFail(int port);
void StartAnswerTimer(int port, std::uint32_t ms);
void SetAnswerTimeout(int port, std::uint16_t ms);
void SetReceiveParser(int port, TReceiveParser parser);
void SetComFlag(int port, std::uint16_t mask);
void ClearComFlag(int port, std::uint16_t mask);
bool TestComFlag(int port, std::uint16_t mask);
bool TakeComFlag(int port, std::uint16_t mask);
void ResetReceive(int port);
void StopCom(int port);
void ClearLinkUp(int port);
// Called by a receive parser: what it found shows the line out of step.
void LoseStep(int port);
// Called by a receive parser for bytes it skips: behind an answer, or while no request waits,
// anything but fill bytes and a CR is a stray tail.
void StrayBytes(int port, const std::uint8_t* bytes, std::size_t count);
// True while the line is settling behind an answer or being drained: nothing new is started.
bool LineUnsettled(int port);
// When the exchange in flight was asked: its answer was given no earlier (ReadClock; 0 while
// nothing went out). A late answer to an earlier try of the same request is no older either.
std::uint64_t AskedAt(int port);
// What a station sends on its own counts from here: the line keeps the order of its bytes, so
// what comes behind an answer left its station after the answer's request went out. 0 until an
// exchange's handler took an answer as its own since the line opened.
std::uint64_t InStepSince(int port);
// An answer handler's verdict, given before it sends anything new: the answer that ended the
// exchange is the exchange's own (what the handler checks of it beyond the receive parser holds
// too). Only such an answer shows the line in step, so InStepSince moves to the exchange's
// request; one a handler refuses may show the line out of step and moves nothing.
void OwnAnswer(int port);
// Takes the answered bit: true when it was set and `own` holds (the handler's check), and then
// the answer is the exchange's own (OwnAnswer).
bool TakeOwnAnswer(int port, bool own = true);
// On the owner thread: the bytes of one read.
void ReceiveBytes(int port, const std::uint8_t* bytes, std::size_t count);

}  // namespace ryio
