#pragma once
// CEthernetFPCWorker: the worker of one WAGO Ethernet coupler or controller. It connects over
// Modbus/TCP, learns the sizes of the coupler's process image from its registers 0x1022 to
// 0x1025, and reads (function 3) and writes (function 16) the PLC layer's blocks as holding
// registers. With "OFFLINE" in its connection text it simulates without a socket.
//
// The exchange of one request and its reply is its own (unit 1); every step runs on the worker
// thread. Each request carries its own transaction number and only the reply carrying it is
// taken: a whole reply to another (one repeated late) is dropped. A reply read whole that does
// not answer its request fails that exchange only; a lost connection (closed, silent, a reply
// out of framing) fails every item until a read over the next one brings its value. A
// coupler's close of a connection that sat idle is seen before a request goes out, and a
// read it crossed is tried once more on a fresh connection; a write only when none of it left
// (else its fate is unknown and it fails on its items). A block the coupler refuses with an
// exception reply is read again item by item, so that only the refused items fail.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driverkit/DeviceSettings.h"
#include "drivers/wago/SpsWorker.h"
#include "platform/net/IdleWatch.h"
#include "platform/net/RequestNumber.h"
#include "platform/net/TcpConnection.h"
#include "platform/registry/KnownSettings.h"

namespace wago {

// A coupler device's settings: the address (upper case; 127.0.0.1 for an empty field), the reply
// time-out, the pause and whether it simulates ("OFFLINE"); an empty field keeps its default.
// Each of them changes what a worker runs, so devices share one only when all read alike.
struct WagoSettings : driverkit::CDeviceSettings {
    std::string address = "127.0.0.1";
    uint32_t timeoutMs = 2000;
    uint32_t pauseMs = 10;
    bool simulation = false;

    std::string WorkerKey() const override;
};
// The text as the worker and the dialog read it: numbers out of range keep their defaults.
WagoSettings ParseWagoText(const std::string& text);
// The class's reader: the settings of a text, or null with why not (ConnectionProblem).
std::shared_ptr<const WagoSettings> ReadWagoText(const std::string& text, std::string& problem);

class CEthernetFPCWorker : public CSpsWorker {
    QUORVIX_DECLARE_CLASS(CEthernetFPCWorker)
public:
    static constexpr size_t kFrameBytes = 260;
    // The transaction of the first request; each request counts one up.
    static constexpr uint16_t kFirstTransaction = 0x1234;
    // Where the coupler's port is kept (HKLM), and its value name.
    static constexpr const char* kPortKey = platform::settings::kWagoPort.key;
    static constexpr const char* kPortValue = platform::settings::kWagoPort.name;

    // Results of an exchange.
    // kMalformed: a whole reply that does not answer the request (the connection stays).
    // kClosedAfterSend: the coupler closed the idle connection the request went out on (a write
    // it may have carried out; a new connection is made, the write fails on its items).
    enum Result : int {
        kNoRequest = 0,
        kReceived = 1,
        kException = 2,
        kFailed = 3,
        kMalformed = 4,
        kClosedAfterSend = 5
    };
    // Modbus error codes.
    enum ModbusError : int32_t {
        kNoError = 0,
        kTooManyCoils = 1,
        kTooManyRegisters = 2,
        kReplyTooLong = 3,
        kSendFailed = 4,
        kNothingSent = 9,
        kHeaderWaitFailed = 10,
        kHeaderReceiveFailed = 12,
        kExceptionBase = 12,  // + exception code 1..4
        kOtherException = 17,
        kRestWaitFailed = 18,
        kRestReceiveFailed = 20,
        kWrongTransaction = 21,
        kWrongProtocol = 22,
        kWrongFunction = 23
    };

    CEthernetFPCWorker();
    ~CEthernetFPCWorker() override;

    bool Open(const std::string& connection, bool parseOnly) override;
    bool IsOnline() const override;
    bool IsReady() const override;
    bool Close() override;
    bool Disconnect() override;
    int32_t GetModbusError() const override;
    void UpdateState() override;
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override;
    // An exception reply that says what the coupler did not do; "taken, still at work" (5) to
    // a write says no such thing.
    bool WasRefused() const override {
        return m_lastResult.load() == kException && !WasUnanswered();
    }
    // Exceptions 1-3 (function, address, value) say the request was found invalid, not
    // carried out; a device failure (4) may have carried out part of it.
    bool WasRefusedUntouched() const override {
        const int32_t error = m_modbusError.load();
        return WasRefused() && error > kExceptionBase && error < kExceptionBase + 4;
    }
    // The request went out whole and no answer of its own came: silence, a close, bytes out of
    // framing, a reply to another function or one that does not echo it, a close that crossed
    // it on an idle connection, or "taken, still at work" (exception 5) to a write.
    bool WasUnanswered() const override;
    uint16_t GetAnalogOutputWords() const override { return m_analogOutputWords.load(); }
    uint16_t GetAnalogInputWords() const override { return m_analogInputWords.load(); }
    uint16_t GetDigitalOutputBits() const override { return m_digitalOutputBits.load(); }
    uint16_t GetDigitalInputBits() const override { return m_digitalInputBits.load(); }
    void SleepBetweenJobs() override;
    // Function 22 (mask write register); unsupported once the coupler answered it with
    // exception 1 (illegal function).
    bool CanWriteRegisterBits() const override {
        return !m_simulation.load() && !m_noMaskWrite.load();
    }
    BitWrite WriteRegisterBit(int32_t area, int32_t start, int32_t bit, bool on) override;

    // `count` registers, each high byte first, into or from `data` (2 x count bytes).
    bool ReadRegisters(uint16_t start, uint16_t count, uint8_t* destination);
    bool WriteRegisters(uint16_t start, uint16_t count, const uint8_t* source);

    // Sends one request: functions 1, 3, 5, 6, 15, 16, 22. `data` holds the bytes behind the
    // byte count of 15 and 16 (registers in wire order); for 22 `quantity` is the AND mask and
    // `data` the OR mask (2 bytes, high first). Answers the expected reply length, 0 when
    // nothing was sent (the Modbus error says why).
    uint16_t SendModbusMessage(uint8_t function, uint16_t start, uint16_t quantity,
                               const uint8_t* data = nullptr);
    // Receives the reply to the request just sent: kReceived (the data of a read copied into
    // `destination`, which holds `capacity` bytes), kException, kFailed, or kNoRequest.
    int ReceiveModbusMessage(uint8_t function, uint8_t* destination, size_t capacity,
                             uint16_t expected);
    // Drops what has arrived; the number of bytes, -1 when the socket cannot be polled.
    long FlushReceive();

    // The connection text: IP or host, reply time-out, pause, "OFFLINE" (upper case).
    std::string FormatConnectionString() const;
    static std::string FormatConnectionString(const std::string& address, uint32_t timeoutMs,
                                              uint32_t pauseMs, bool simulation);
    // Why a text does not read as written (empty when it does): more than four fields, a
    // number field that is no number, a fourth field other than OFFLINE (any case). Such a
    // text is refused, never run on the defaults. Fields left empty keep their defaults.
    static std::string ConnectionProblem(const std::string& text);

    const std::string& GetAddress() const { return m_address; }
    uint32_t GetReplyTimeout() const { return m_timeoutMs; }
    uint32_t GetPauseMs() const { return m_pauseMs; }
    bool IsSimulation() const { return m_simulation.load(); }
    int GetLastResult() const { return m_lastResult.load(); }
    bool HasSocket() const { return m_socket.IsOpen(); }
    // The coupler's port: the setting, else 502; nullopt, with the setting named with its hive
    // file and line in *problem, when the value there cannot be used (never 502 instead).
    static std::optional<uint16_t> GetPort(std::string* problem = nullptr);

private:
    // Receives exactly `n` bytes at `at` within `timeoutMs`; false on a close, an error or
    // silence (a close or an error notes that the coupler ended the connection).
    bool ReceiveExactly(uint8_t* at, size_t n, uint32_t timeoutMs);
    // One request and its reply, tried once more on a fresh connection when the coupler closed
    // a connection that sat idle under it: the result.
    int Transact(uint8_t function, uint16_t start, uint16_t quantity, const uint8_t* data,
                 uint8_t* destination, size_t capacity);
    // A new socket connected to the coupler: 1, 0 when the connect failed, -1 when no socket
    // or no address could be had (the socket is closed then).
    int ConnectSocket();
    void CloseSocket();
    // A transfer refused before any request, with the result it leaves (kFailed: not
    // connected, kNoRequest: nothing a request could carry); false.
    bool Refuse(int result);
    static bool IsWriteFunction(uint8_t function);
    // What came instead of a write's own answer, for the log: "went out and got no answer".
    const char* WhatCameInstead() const;

    std::string m_address = "127.0.0.1";
    uint32_t m_timeoutMs = 30000;
    uint32_t m_pauseMs = 25;
    std::atomic<bool> m_simulation{false};
    std::atomic<bool> m_noMaskWrite{false};  // the coupler refused function 22 as unknown
    std::atomic<int> m_lastResult{kFailed};
    std::atomic<int32_t> m_modbusError{0};
    std::atomic<int> m_exception{0};  // the code of the last exception reply
    std::atomic<uint16_t> m_analogOutputWords{0};
    std::atomic<uint16_t> m_analogInputWords{0};
    std::atomic<uint16_t> m_digitalOutputBits{0};
    std::atomic<uint16_t> m_digitalInputBits{0};
    platform::TcpConnection m_socket;
    std::array<uint8_t, kFrameBytes> m_frame{};
    platform::RequestNumber m_numbers{kFirstTransaction};
    platform::IdleWatch m_idle;
    // The last exchange failed because the coupler ended the connection.
    bool m_endedByPeer = false;
    // A reply came on this connection.
    bool m_answered = false;
    // Some byte of the request under way went out.
    bool m_sentAny = false;
    // The last request went out whole and no reply to it was read.
    bool m_unanswered = false;
    // The request whose reply is awaited.
    uint8_t m_sentFunction = 0;
    uint16_t m_sentStart = 0;
    uint16_t m_sentQuantity = 0;
};

}  // namespace wago
