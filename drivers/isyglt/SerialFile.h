#pragma once
// CSerialFile: one serial port opened from a settings text such as "COM1:19200,none,8,2", held
// exclusively, written in one piece and read byte by byte against a deadline. The port name
// maps to a device through the serial facility's setting. CDeviceControlBlock is the port's
// settings record, CCommunicationProperties what the port offers, with readable texts.
//
// Every operation answers false (or nothing) on failure and keeps an error code in
// GetLastError: 6 port closed, 87 no settings text, 2 no such port, 5 port in use, 31 the line
// refused the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/SerialPort.h"

namespace isyglt {

class CDeviceControlBlock {
public:
    CDeviceControlBlock() = default;
    void CopyFrom(const CDeviceControlBlock* other) {
        *this = other ? *other : CDeviceControlBlock();
    }

    platform::LineSettings line;
    bool binary = true;
    bool replaceErrors = false;  // a byte received with an error becomes errorChar
    char errorChar = 0;
    char eventChar = 0;
    bool abortOnError = false;
    bool ctsOutFlow = false, dsrOutFlow = false;
    bool rtsHandshake = false, dtrHandshake = false;
    bool xonOut = false, xonIn = false;
    char xonChar = 0, xoffChar = 0;
    uint16_t xonLimit = 0, xoffLimit = 0;
};

struct CommTimeouts {
    uint32_t readInterval = 0xFFFFFFFF;  // with the rest 0: reads return at once
    uint32_t readMultiplier = 0;
    uint32_t readConstant = 0;
    uint32_t writeMultiplier = 0;
    uint32_t writeConstant = 0;
    friend bool operator==(const CommTimeouts&, const CommTimeouts&) = default;
};

class CCommunicationProperties {
public:
    enum : uint32_t { kProgrammableBaud = 0x10000000 };

    void Clear() { *this = CCommunicationProperties(); }
    void CopyFrom(const CCommunicationProperties& other) { *this = other; }

    // Single values give one text; flag words the texts of their set bits joined by ", ".
    static std::string BaudRateText(uint32_t value);
    static std::string BaudRatesText(uint32_t flags);
    static std::string DataBitsText(uint32_t flags);
    static std::string CapabilitiesText(uint32_t flags);
    static std::string ProviderTypeText(uint32_t value);
    static std::string SettableParamsText(uint32_t flags);
    static std::string StopParityText(uint32_t flags);

    uint32_t currentTxQueue = 0, currentRxQueue = 0;
    uint32_t maxBaud = 0, providerType = 0, capabilities = 0, settableParams = 0;
    uint32_t settableBaud = 0;
    uint16_t settableData = 0, settableStopParity = 0;
};

class CSerialFile {
public:
    enum Error : uint32_t {
        kNoError = 0,
        kNotFound = 2,
        kInUse = 5,
        kInvalidHandle = 6,
        kGeneralFailure = 31,
        kInvalidParameter = 87,
        kOverrun = 1,
    };
    enum Purge : uint32_t { kTxAbort = 1, kRxAbort = 2, kTxClear = 4, kRxClear = 8 };
    enum Flow : uint32_t { kFlowRtsCts = 1, kFlowDsrDtr = 2, kFlowXonXoff = 4 };
    struct ModemStatus {
        bool cts = false, dsr = false, ring = false, rlsd = false;
    };

    CSerialFile();
    ~CSerialFile();
    CSerialFile(const CSerialFile&) = delete;
    CSerialFile& operator=(const CSerialFile&) = delete;

    bool Open(const std::string& settings);
    bool OpenPort();
    void Close();
    bool IsOpen() const { return m_port != nullptr; }
    // The line (null while closed), for its discipline (platform/serial/LineStep.h).
    platform::SerialPort* Line() const { return m_port.get(); }
    // The settings text last given to Open.
    const std::string& GetFileName() const { return m_settings; }
    uint32_t GetLastError() const { return m_lastError; }
    // Why the latest failure happened, as the line said it.
    const std::string& GetLastErrorText() const { return m_errorText; }
    // The open line refused a write or a read (an adapter unplugged, the peer's terminal
    // gone): the port stays useless until it is opened again.
    bool IsLineLost() const { return m_lineLost; }

    void Write(const uint8_t* bytes, size_t count);
    void WriteByte(uint8_t byte) { Write(&byte, 1); }
    void WriteText(const std::string& text);
    // Waits for a byte until timeoutMs passed, looking every 5 ms.
    bool ReadByte(uint8_t& byte, uint32_t timeoutMs);
    // Bytes read without waiting.
    size_t Read(uint8_t* buffer, size_t count);
    bool HasInput();
    int BytesToRead();
    int BytesToSend();
    bool ClearError();
    // Collects received bytes until they end with `tail` (true) or seconds + 1 have passed.
    bool WaitForText(const std::string& tail, uint32_t seconds, std::string& collected);

    bool Purge(uint32_t flags);
    bool SetDTR(bool on);
    bool SetRTS(bool on);
    bool SetBreak();
    bool ClearBreak();
    bool GetBaudRate(uint32_t& baud);
    bool SetBaudRate(uint32_t baud);
    bool GetFlowControl(uint32_t& flow);
    bool SetFlowControl(uint32_t flow);
    bool GetState(CDeviceControlBlock& dcb);
    bool SetState(const CDeviceControlBlock& dcb);
    bool SetErrorChar(bool on, char c);
    bool SetEventChar(char c);
    bool GetTimeouts(CommTimeouts& timeouts);
    bool SetTimeouts(const CommTimeouts& timeouts = CommTimeouts());
    bool GetModemStatus(ModemStatus& status);
    bool GetProperties(CCommunicationProperties& properties);
    bool TransmitChar(char c);
    // Sizes asked for at the next open (the line's own queues are fixed on Linux).
    void SetBufferSizes(uint32_t input, uint32_t output);
    bool SetPurgeOnError(bool on);

private:
    bool Closed();
    bool Failed(uint32_t code);
    // A write or read of the open line failed.
    bool Lost();
    // The line's flags as settings; fails when the port refuses them.
    bool Apply(const CDeviceControlBlock& dcb);

    std::unique_ptr<platform::SerialPort> m_port;
    std::string m_settings;
    std::string m_errorText;
    uint32_t m_lastError = 0;
    bool m_purgeOnError = false;
    bool m_lineLost = false;
    platform::LineErrors m_errors;
    uint32_t m_inputSize = 4096, m_outputSize = 4096;
    CDeviceControlBlock m_dcb;
    CommTimeouts m_timeouts;
    bool m_dtr = false;
};

}  // namespace isyglt
