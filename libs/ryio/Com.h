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
};

TFCom* CreateComObject(int port);
TFCom* Com(int port);  // null when missing or out of range
void SetLineParams(int port, const TLineParams& params);
int OpenComPort(int port);
int CloseComPort(int port);
void SendTelegram(int port, TPortProc handler, const std::uint8_t* telegram, std::uint32_t length);
void Resend(int port);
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
// On the owner thread: the bytes of one read.
void ReceiveBytes(int port, const std::uint8_t* bytes, std::size_t count);

}  // namespace ryio
