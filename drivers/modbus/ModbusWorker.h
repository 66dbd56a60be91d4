#pragma once
// CModbusWorker: the Modbus master of one connection of TarvoModbus, the protocol worker of the
// first-generation PLC layer. It reads the connection text, opens the line its mode names
// (nothing OFFLINE, a serial port for COM, a TCP connection for TCP/IP), and reads and writes
// the PLC layer's blocks with the Modbus function of each area:
//   registers (%R, %RW, %RD)   read 3, write 6 or 16
//   coils (%I, %IX)            read 1
//   coils (%Q, %QX)            read 1, write 5 or 15
//   input registers (%IW, %ID) read 4
//   discrete inputs (%DI)      read 2
// A block longer than one standard request goes out as several requests; once one of them was
// carried out, a later one that fails leaves the write of unknown fate (-65), named in the log
// as each item's own device writes it, and nothing of it goes again. A port or peer that
// cannot be reached, or is lost after the start (a serial port that fails while open, a TCP
// connection that closes or brings no reply in time), is tried again every 5 s, with one log
// line per failure streak; a reply ends the streak. A slave on a serial line that stops
// answering writes one line per silence, which its next reply ends. A lost connection fails every
// item, each until a read over the next one brings its value. A reply that does not answer its
// request costs that exchange only. The state follows the device: it runs from the slave's first
// answer; an exchange without a valid reply shows the error state, the next answer the running
// state (an exception reply is the device's answer). Modbus ASCII over TCP/IP has no framing: such
// a device is refused at its start, its items carry -40. A connection text that does not read
// as written (a mode that is none of the list's, a number field that is no number) is refused
// by the check-only open, and so by the class's Open, never run as simulation.
//
// MODEM mode dials the telephone number (the special item "PhoneNumber") through the telephony
// library when "SetModemMode (0=Disconnect, 1=Connect)" asks for the connection, waits for the
// call to connect, then runs RTU or ASCII framing over the port the call hands out. A worker
// holds its modem line alone; a line another worker holds cannot be dialled.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driverkit/ModbusReply.h"
#include "driverkit1/SpsWorker.h"
#include "drivers/modbus/ModbusConnection.h"
#include "platform/serial/OpenPacer.h"

namespace modbus {

class CModbusFrame;
class CSerialLine;
class CTapiCall;
class CTapiLine;
class CTcpClient;

class CModbusWorker : public driverkit1::CSpsWorker {
    QUORVIX_DECLARE_CLASS(CModbusWorker)
public:
    // Driver error codes.
    static constexpr int32_t kNoConnection = -1;
    // "At least one of the specified parameters is not valid ...": the items' status of a
    // device refused at its start (a setting the device cannot have), and of a request the
    // slave refuses as a function or count it does not take.
    static constexpr int32_t kRefusedSettings = driverkit::kModbusRefusedSettings;
    static constexpr int32_t kEmptyBlock = -2;
    static constexpr int32_t kNotSent = -3;
    static constexpr int32_t kNoReply = -4;
    static constexpr int32_t kBadChecksum = -5;
    static constexpr int32_t kOtherFunction = -6;

    // What one request may carry at most: standard slaves refuse larger ones.
    static constexpr int32_t kMaxReadRegisters = 125;
    static constexpr int32_t kMaxWriteRegisters = 123;
    static constexpr int32_t kMaxReadBits = 2000;
    static constexpr int32_t kMaxWriteBits = 1968;

    CModbusWorker();
    ~CModbusWorker() override;

    bool Open(const std::string& connection, bool checkOnly) override;
    bool IsReady() const override;
    bool Disconnect() override;
    bool ReadBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                   std::vector<uint16_t>& image) override;
    bool WriteBlock(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t count,
                    const std::vector<uint16_t>& image) override;
    void SetStatusText(const std::string& text, bool lock) override;
    bool GetStatusText(std::string& text) override;
    bool GetParameterText(std::string& text) override;
    bool ReadPlcStatus(uint16_t& status) override;
    void OnCommError() override;
    void SleepBetweenJobs() override;
    // Each failure's status is a code whose text says what happened on a Modbus line: the
    // driver error and the slave's exception code decide.
    int32_t FailureOfLastTransfer(bool write) const override;
    int32_t LostStatus() const override;
    int32_t StaleStatus() const override;
    bool WasUnanswered() const override { return m_unanswered; }
    bool IsLineDown() const override;
    std::string WhyWriteFate() const override;
    // One log line per item of unknown fate, named as its own device's text writes it.
    void TellWriteFate(const WriteFate& write) override;

    // The settings of the last connection text read (the worker thread's).
    const ModbusSettings& Settings() const { return m_settings; }

private:
    void CloseLines();
    // Chooses, opens and claims the line and places the call; false with the reason.
    bool Dial(std::string& why);
    // Closes the call's port and the line (which ends the call) and forgets both.
    void HangUp();
    // The call state decides (dial-up IsReady).
    bool WaitForCall();
    // A call that ended: its text stays shown until the next dial or hang-up.
    void EndCall(const char* text);
    void ShowStatus(const std::string& text, bool callEnded);
    // The address on the wire of an item address; -1 outside the 16-bit wire.
    int32_t WireAddress(int32_t start, int32_t count) const;
    // One request and its reply; the reply's data in reply. False with the driver error set,
    // and m_unanswered when some of the request went out and no reply of its own came.
    bool Exchange(int32_t unit, int function, int address, int count, const uint8_t* data,
                  int dataLength, std::vector<uint8_t>& reply);
    // Where the slave is reached, as the log says it.
    std::string LineText() const;
    // The line of a TCP/IP or COM connection that was lost: opened again when an attempt is due.
    // False (nothing sent) while it is not back.
    bool EnsureLine();
    // After a failed exchange: a line that is gone starts (or continues) a failure streak.
    void NoteLineLost(int frameResult);
    bool IsLineUp() const;

    ModbusSettings m_settings;
    std::unique_ptr<CTcpClient> m_tcp;
    std::unique_ptr<CSerialLine> m_serial;
    std::unique_ptr<CModbusFrame> m_frame;  // declared last: goes before its transports
    platform::OpenPacer m_pacer;
    CTapiLine* m_line = nullptr;  // the TAPI connection's; held by this worker while set
    CTapiCall* m_call = nullptr;  // the line's
    std::mutex m_statusMutex;
    std::string m_statusText;
    bool m_callEnded = false;  // the text says how the last call ended
    // A block failed without a valid reply: the device shows the error state.
    std::atomic<bool> m_deviceFailed{false};
    // A block failed with the slave's exception reply: the device answers, so it runs.
    std::atomic<bool> m_deviceAnswered{false};
    // A reply broke the framing of the TCP stream since the last good one (worker thread).
    bool m_outOfStep = false;
    // The last request went out, in part or whole, and no reply of its own came (worker thread).
    bool m_unanswered = false;
    // Serial: the slaves that gave no reply to their last request; each silence is logged once
    // (worker thread).
    std::set<int32_t> m_silentSlaves;
};

}  // namespace modbus
