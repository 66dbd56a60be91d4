/*
 * Exchanges register blocks with a WAGO coupler over Modbus TCP on one socket. Open takes the
 * parsed settings, connects and reads the process-image sizes, which the block calls need to place
 * the digital areas. ReadBlock and WriteBlock turn an area and start into a register and go
 * through Transact, which sends one request, waits for its reply and may try once more on a new
 * connection. The outcome stays in m_lastResult, m_modbusError and m_exception; UpdateState turns
 * it into the last error, and SleepBetweenJobs drops a lost connection on that error. In
 * simulation no request goes out.
 */
#include "drivers/wago/EthernetFPCWorker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "driverkit/ModbusReply.h"
#include "drivers/wago/SpsChannel.h"
#include "drivers/wago/WagoLog.h"
#include "platform/log/ProgramLog.h"
#include "platform/net/Resolver.h"
#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"

namespace wago {

QUORVIX_IMPLEMENT_SERIAL(CEthernetFPCWorker, CSpsWorker, 1)

namespace {

// ParseWagoText brings larger values down to these two bounds, while ConnectionProblem uses them
// to refuse such a text.
constexpr uint32_t kMaxTimeout = 100000;
constexpr uint32_t kMaxPause = 10000;
// The most one write request may carry: 1968 coils pack into 246 bytes, and 123 registers take 246
// bytes too.
constexpr uint16_t kMaxCoils = 1968;
constexpr uint16_t kMaxWriteRegisters = 123;
// What precedes the data in a read reply: the 6-byte header, then unit, function and byte count.
constexpr size_t kHeaderBytes = 9;
// The coupler's process-image sizes: analog outputs, analog inputs (bits / 16), digital
// outputs, digital inputs (bits).
constexpr uint16_t kImageSizes = 0x1022;
// Digital outputs are read back behind the output image's start.
constexpr int32_t kOutputReadBase = 512;

// Modbus sends the high byte first: 0x1022 goes out as 0x10, 0x22.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// An unsigned decimal field (leading blanks skipped); false without digits.
bool ReadUnsigned(const std::string& field, uint64_t& value) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    const size_t begin = i;
    uint64_t n = 0;
    while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i]))) {
        // The cap of 2147483648 is applied at each digit, so a long run of digits cannot overflow
        // n and wrap round to a small value that looks valid.
        n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(field[i] - '0'), 1u << 31);
        ++i;
    }
    // What follows the digits is not looked at: "50ms" reads as 50. ConnectionProblem is the place
    // that refuses such a field.
    if (i == begin)
        return false;
    value = n;
    return true;
}

}  // namespace

CEthernetFPCWorker::CEthernetFPCWorker() {
    // 200 registers of process buffer; blocks and long items of 100 registers.
    SetBlockLimits(100, 100, 100);
}

CEthernetFPCWorker::~CEthernetFPCWorker() = default;

// An empty result is passed on as it is; ConnectSocket then gives up with -1 and puts no standard
// port in its place.
std::optional<uint16_t> CEthernetFPCWorker::GetPort(std::string* problem) {
    const std::optional<std::uint32_t> port =
        platform::ReadDwordSetting(platform::settings::kWagoPort, problem);
    return port ? std::optional<uint16_t>(static_cast<uint16_t>(*port)) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Connection text

std::string CEthernetFPCWorker::FormatConnectionString() const {
    return FormatConnectionString(m_address, m_timeoutMs, m_pauseMs, m_simulation.load());
}

// Writes the fields in the order ParseWagoText reads them. WorkerKey is built from this text, so a
// change of format changes which devices count as alike.
std::string CEthernetFPCWorker::FormatConnectionString(const std::string& address,
                                                       uint32_t timeoutMs, uint32_t pauseMs,
                                                       bool simulation) {
    std::string text = xbase::Format("%s", address.c_str());
    text += xbase::Format(",%u", timeoutMs);
    text += xbase::Format(",%lu", static_cast<unsigned long>(pauseMs));
    if (simulation)
        text += ",OFFLINE";
    return text;
}

// Built from the parsed values, not the typed text: "plc1, 0500,20" and "PLC1,500,20" both give
// the key "PLC1,500,20".
std::string WagoSettings::WorkerKey() const {
    return CEthernetFPCWorker::FormatConnectionString(address, timeoutMs, pauseMs, simulation);
}

// Never fails: a field that is absent or has no digits keeps the default of WagoSettings, and
// numbers are brought into range. "plc1,250000,0" gives the address PLC1, a time-out of 100000 and
// a pause of 1. Upper-casing the whole text first makes the address and OFFLINE independent of
// case.
WagoSettings ParseWagoText(const std::string& text) {
    std::vector<std::string> fields = driverkit::TrimmedFields(platform::text::ToUpperAscii(text));
    // Pads a short text with empty fields, so the indexes 0 to 3 below are valid whatever was
    // typed.
    fields.resize(4);
    WagoSettings s;
    if (!fields[0].empty())
        s.address = fields[0];
    uint64_t n = 0;
    // A time-out of 0 would leave a silent coupler blocking the worker: the default holds.
    if (ReadUnsigned(fields[1], n) && n > 0)
        s.timeoutMs = static_cast<uint32_t>(std::min<uint64_t>(n, kMaxTimeout));
    if (ReadUnsigned(fields[2], n))
        s.pauseMs = n == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(n, kMaxPause));
    s.simulation = fields[3] == "OFFLINE";
    return s;
}

// ParseWagoText alone would silently replace a bad field by a default or a bound, so
// ConnectionProblem is passed along with it to name the fault.
std::shared_ptr<const WagoSettings> ReadWagoText(const std::string& text, std::string& problem) {
    return driverkit::ReadChecked<WagoSettings>(
        text, problem, CEthernetFPCWorker::ConnectionProblem,
        [](const std::string& t, WagoSettings& s) { s = ParseWagoText(t); });
}

// ---------------------------------------------------------------------------------------------
// Connection

std::string CEthernetFPCWorker::ConnectionProblem(const std::string& text) {
    // The result is the first fault found, or an empty string when there is none.
    const std::vector<std::string> fields = driverkit::TrimmedFields(text);
    if (fields.size() > 4)
        return xbase::Format("the connection text has %zu fields; a WAGO text has at most 4",
                             fields.size());
    static const char* const kNames[] = {"address", "reply time-out", "pause"};
    // Covers the two numeric fields only. An empty field passes, which leaves the default in
    // force; a sign does not: "plc1,-5" gives "field 2 (reply time-out) '-5' is no number".
    for (size_t i = 1; i < fields.size() && i < 3; ++i) {
        if (fields[i].find_first_not_of("0123456789") != std::string::npos)
            return xbase::Format("field %zu (%s) '%s' is no number", i + 1, kNames[i],
                                 fields[i].c_str());
    }
    // A time-out or pause the worker would not keep is named, not run as a default or a bound.
    using R = driverkit::FieldRule;
    static const R kRanges[] = {{"address", R::kText},
                                {"reply time-out", R::kNumber, 1, kMaxTimeout},
                                {"pause", R::kNumber, 1, kMaxPause},
                                {"mode", R::kText}};
    if (std::string range = driverkit::FieldsProblem(fields, kRanges, std::size(kRanges), {});
        !range.empty())
        return range;
    // The fields were split from the text as typed, so the comparison upper-cases this one itself
    // and the message can quote what the user wrote.
    if (fields.size() == 4 && !fields[3].empty() &&
        platform::text::ToUpperAscii(fields[3]) != "OFFLINE")
        return "field 4 '" + fields[3] + "' is not OFFLINE";
    return std::string();
}

// The text argument is not read; the values come from the settings object attached to the worker,
// and without one Open fails. False also means that no socket, address or port was to be had. A
// coupler that merely does not answer gives true with the worker not connected.
bool CEthernetFPCWorker::Open(const std::string&, bool parseOnly) {
    const WagoSettings* settings = SettingsAs<WagoSettings>();
    if (!settings)
        return false;
    m_address = settings->address;
    m_timeoutMs = settings->timeoutMs;
    m_pauseMs = settings->pauseMs;
    m_simulation.store(settings->simulation);
    // Stops before any network traffic, so a caller can use the worker just to read the settings.
    if (parseOnly)
        return true;
    LogWrite("Open");
    if (m_simulation.load()) {
        SetConnected(true);
        ShowState(kStateRunning);
        return true;
    }
    SetConnected(false);
    // A coupler that cannot be reached counts as a lost connection, so the cycle tries again.
    auto unreachable = [this] {
        m_lastResult.store(kFailed);
        CloseSocket();
        ShowState(kStateError);
    };
    const int connected = ConnectSocket();
    if (connected <= 0) {
        unreachable();
        // Only 0, a connection attempt that failed, may be cured by trying again; -1 is reported
        // to the caller as a failure.
        return connected == 0;
    }
    std::array<uint8_t, 8> sizes{};
    if (!ReadRegisters(kImageSizes, 4, sizes.data())) {
        unreachable();
        return true;
    }
    // The sizes come in bits. Analog ones are kept as 16-bit words, so 128 bits become 8 words,
    // while the digital ones stay in bits.
    m_analogOutputWords.store(Get16(&sizes[0]) / 16);
    m_analogInputWords.store(Get16(&sizes[2]) / 16);
    m_digitalOutputBits.store(Get16(&sizes[4]));
    m_digitalInputBits.store(Get16(&sizes[6]));
    // Set only once the sizes are stored: the block calls refuse to work until then, and would
    // otherwise compute digital registers from old offsets.
    SetConnected(true);
    ShowState(kStateRunning);
    return true;
}

// Returns 1 when connected, 0 when the connection attempt failed, and -1 when there is no socket,
// address or port to try with. An earlier connection is closed first in each case.
int CEthernetFPCWorker::ConnectSocket() {
    CloseSocket();
    if (!m_socket.Create(m_timeoutMs, m_timeoutMs, true))
        return -1;
    std::optional<std::string> address = platform::ResolveIPv4(m_address);
    const std::optional<uint16_t> port = GetPort();
    if (!address || !port) {
        CloseSocket();
        return -1;
    }
    // Both flags describe the connection about to be made. With m_answered false,
    // SendModbusMessage will not reconnect until this connection has brought a reply.
    m_endedByPeer = false;
    m_answered = false;
    if (!m_socket.Connect(*address, *port, m_timeoutMs))
        return 0;
    m_idle.Connected();
    return 1;
}

void CEthernetFPCWorker::CloseSocket() {
    // Ends with a reset: a request the kernel still holds unanswered is dropped with the
    // connection and cannot land after newer writes on the next one.
    if (m_socket.IsOpen())
        m_socket.Close();
}

bool CEthernetFPCWorker::Disconnect() {
    CloseSocket();
    return true;
}

bool CEthernetFPCWorker::Close() {
    LogWrite("Close");
    if (IsConnected() && !m_simulation.load())
        CloseSocket();
    CSpsWorker::Close();
    return true;
}

// Tells only that the worker is not simulated; whether the coupler is connected is what IsReady
// answers.
bool CEthernetFPCWorker::IsOnline() const {
    return !m_simulation.load();
}

bool CEthernetFPCWorker::IsReady() const {
    return IsConnected();
}

int32_t CEthernetFPCWorker::GetModbusError() const {
    return m_modbusError.load();
}

// Translates the last exchange for the rest of the worker. The error is cleared first, so a result
// without a case of its own below leaves it at 0.
void CEthernetFPCWorker::UpdateState() {
    SetLastError(0);
    if (m_simulation.load())
        return;
    switch (m_lastResult.load()) {
        case kFailed:
            ShowState(kStateError);
            SetLastError(kConnectionLost);
            break;
        case kException:
        case kMalformed: {
            // The coupler refused the request, or its reply did not answer it: the block's
            // items learn it as every Modbus server tells it, the connection stays.
            const bool write = IsWriteFunction(m_sentFunction);
            const xtarvo::TransferEnd end =
                m_lastResult.load() == kException
                    ? driverkit::ModbusExceptionEnd(m_exception.load(), write)
                    : driverkit::ModbusForeignReplyEnd(false);
            // A reason given by the reply itself wins; the general error stands in only for 0,
            // chosen by whether the request wrote or read.
            SetLastError(end.reason != 0 ? end.reason
                         : write         ? xtarvo::kGeneralWriteError
                                         : xtarvo::kGeneralReadError);
            break;
        }
        case kClosedAfterSend:
            // A write crossed by the coupler's close of an idle connection: a new one stands.
            SetLastError(xtarvo::kGeneralWriteError);
            break;
        default:
            break;
    }
}

void CEthernetFPCWorker::SleepBetweenJobs() {
    // Relies on UpdateState having run after the exchange, as that is what sets kConnectionLost.
    // The error is cleared here so one loss is handled once, and SetConnected(false) makes the
    // block calls refuse until Open succeeds again. The two pauses add 1200 ms to the normal one.
    if (GetLastError() == kConnectionLost) {
        Pause(200);
        CloseSocket();
        Pause(1000);
        SetPhase(0);
        SetLastError(0);
        SetConnected(false);
    }
    Pause(m_pauseMs);
}

// ---------------------------------------------------------------------------------------------
// Registers

int CEthernetFPCWorker::Transact(uint8_t function, uint16_t start, uint16_t quantity,
                                 const uint8_t* data, uint8_t* destination, size_t capacity) {
    // One attempt, kept as a lambda so that it can run a second time on a new connection with the
    // same arguments.
    auto once = [&]() -> int {
        const uint16_t expected = SendModbusMessage(function, start, quantity, data);
        if (expected == 0) {
            // A read that cannot go out has lost the connection; a write refused before
            // sending leaves it as it was, one the socket did not take has lost it.
            return function == 3 || m_modbusError.load() == kSendFailed ? kFailed : kNoRequest;
        }
        return ReceiveModbusMessage(function, destination, capacity, expected);
    };
    // Taken before anything is sent, as the later questions to m_idle compare the failure with how
    // the connection stood at this point.
    const platform::IdleWatch::Start begun = m_idle.Begin(m_socket.IsOpen());
    // Both flags belong to this exchange alone: m_sentAny says that at least one byte left,
    // m_unanswered that a whole request went out and still waits for its reply.
    m_sentAny = false;
    m_unanswered = false;
    int result = once();
    if (result == kFailed && m_idle.CrossedIdleClose(begun, m_endedByPeer)) {
        // Functions 1 and 3 change nothing in the coupler, so repeating them does no harm;
        // whatever else is sent counts as a write.
        const auto effect = function == 1 || function == 3 ? platform::IdleWatch::Effect::kRead
                                                           : platform::IdleWatch::Effect::kWrite;
        if (m_idle.TryOnceMore(begun, m_endedByPeer, effect, m_sentAny)) {
            if (ConnectSocket() > 0) {
                LogWrite("Transact: the coupler closed an idle connection, trying on a new one");
                // Drops the code the first attempt left, so a successful second one does not end
                // with an old error.
                m_modbusError.store(kNoError);
                result = once();
            }
        } else {
            // The coupler may have carried the write out before it closed: sent again, it
            // could land twice. It fails on its items; the close is the coupler's habit, so a
            // new connection is made at once and the other items keep their values.
            LogWrite(
                "Transact: the coupler closed an idle connection under a write; not sent again");
            // With the new connection up, only this write is reported as failed. Without it the
            // result is kFailed, which UpdateState treats as a lost connection.
            result = ConnectSocket() > 0 ? kClosedAfterSend : kFailed;
        }
    }
    return result;
}

// Fills two bytes per register, high byte first as received. In simulation it reports success and
// leaves the destination as it was. An exception or a malformed reply gives false just like a lost
// connection; m_lastResult tells them apart.
bool CEthernetFPCWorker::ReadRegisters(uint16_t start, uint16_t count, uint8_t* destination) {
    m_modbusError.store(kNoError);
    if (m_simulation.load())
        return true;
    m_lastResult.store(Transact(3, start, count, nullptr, destination, size_t{2} * count));
    return m_lastResult.load() == kReceived;
}

bool CEthernetFPCWorker::WriteRegisters(uint16_t start, uint16_t count, const uint8_t* source) {
    m_modbusError.store(kNoError);
    if (m_simulation.load())
        return true;
    m_lastResult.store(Transact(16, start, count, source, nullptr, 0));
    // Asked only after the result is stored, since WasUnanswered judges by m_lastResult. A write
    // that never left, or was plainly refused, gets no such line.
    if (WasUnanswered())
        LogPrintf(
            "WriteRegisters: the write of %u registers at %u %s; whether the coupler carried "
            "it out is unknown",
            static_cast<unsigned>(count), static_cast<unsigned>(start), WhatCameInstead());
    return m_lastResult.load() == kReceived;
}

CEthernetFPCWorker::BitWrite CEthernetFPCWorker::WriteRegisterBit(int32_t area, int32_t start,
                                                                  int32_t bit, bool on) {
    // kUnsupported means that no request was made for the bit, so the caller can still write it in
    // its whole register.
    if (m_simulation.load() || m_noMaskWrite.load() || bit < 0 || bit > 15 || start < 0 ||
        start > 0xFFFF || (area != CSpsChannel::kRegisters && area != CSpsChannel::kFlags))
        return BitWrite::kUnsupported;
    if (!IsConnected()) {
        Refuse(kFailed);
        return BitWrite::kFailed;
    }
    m_modbusError.store(kNoError);
    // The coupler keeps the bits set in the AND mask and then sets those of the OR mask. For bit 3
    // the AND mask is 0xFFF7, and the OR mask is 0x0008 to switch it on or 0 to switch it off. The
    // other 15 bits stay as the coupler has them, without a read beforehand.
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    const uint8_t orMask[2] = {static_cast<uint8_t>(on ? mask >> 8 : 0),
                               static_cast<uint8_t>(on ? mask & 0xFF : 0)};
    // The AND mask travels in the quantity argument and the OR mask in the data.
    m_lastResult.store(Transact(22, static_cast<uint16_t>(start), static_cast<uint16_t>(~mask),
                                orMask, nullptr, 0));
    if (m_lastResult.load() == kReceived)
        return BitWrite::kWritten;
    if (WasUnanswered())
        LogPrintf(
            "WriteRegisterBit: the write of bit %d of register %d %s; whether the coupler "
            "carried it out is unknown",
            static_cast<int>(bit), static_cast<int>(start), WhatCameInstead());
    // Exception 1 is Modbus's "illegal function". Once it is remembered, later calls return at the
    // top without asking the coupler again.
    if (m_lastResult.load() == kException && m_modbusError.load() == kExceptionBase + 1) {
        // Nothing was carried out: the bit goes in its whole register, now and from now on.
        m_noMaskWrite.store(true);
        platform::LogError(
            "WAGO %s: the coupler has no mask write (function 22); register bits are written "
            "in their whole registers",
            m_address.c_str());
        return BitWrite::kUnsupported;
    }
    return BitWrite::kFailed;
}

// Holds for the functions SendModbusMessage can send: 1 and 3 read, the others write.
bool CEthernetFPCWorker::IsWriteFunction(uint8_t function) {
    return function != 1 && function != 3;
}

// True when a request may have taken effect although no proper answer says so. It reads
// m_lastResult, so the result of the exchange must be stored before the call.
bool CEthernetFPCWorker::WasUnanswered() const {
    switch (m_lastResult.load()) {
        case kClosedAfterSend:
        case kMalformed:
            // Whatever went out got no answer of its own.
            return true;
        case kFailed:
            // Separates a request that went out whole from one that failed before or during
            // sending.
            return m_unanswered;
        case kException:
            // "Taken, still at work" leaves a write's fate open.
            return driverkit::ModbusExceptionEnd(m_exception.load(),
                                                 IsWriteFunction(m_sentFunction))
                .sentAny;
        default:
            return false;
    }
}

// Completes the log lines of the two write methods and makes sense only after WasUnanswered gave
// true; the default covers a lost connection and a close after sending.
const char* CEthernetFPCWorker::WhatCameInstead() const {
    switch (m_lastResult.load()) {
        case kMalformed:
            return "went out and got a reply that does not answer it";
        case kException:
            return "went out and was answered with exception 5 (the coupler took it and is still "
                   "at work on it)";
        default:
            return "went out and got no answer";
    }
}

// Records the outcome of a block that is turned down before sending. Clearing m_unanswered keeps
// an earlier exchange from making this one look like an open write. The result is always false, so
// callers can return it directly.
bool CEthernetFPCWorker::Refuse(int result) {
    m_modbusError.store(kNoError);
    m_lastResult.store(result);
    m_unanswered = false;
    return false;
}

bool CEthernetFPCWorker::ReadBlock(int32_t area, int32_t, int32_t start, int32_t count) {
    if (m_simulation.load())
        return true;
    // Refused before a request: without a connection it is lost; a block no request can
    // carry leaves the connection as it is.
    if (!IsConnected())
        return Refuse(kFailed);
    // Each register takes two bytes of the process buffer, so the count is checked against that
    // size before anything can be written there.
    if (area < 0 || area > 5 || start < 0 || count <= 0 ||
        static_cast<size_t>(count) * 2 > kBufferBytes)
        return Refuse(kNoRequest);
    // Digital words lie behind the analog ones in the image. With 8 analog input words, digital
    // input word 2 is register 10; with 4 analog output words, digital output word 0 is read back
    // at 0 + 4 + 512 = 516.
    int32_t reg = start;
    if (area == CSpsChannel::kDigitalInputs)
        reg = start + m_analogInputWords.load();
    else if (area == CSpsChannel::kDigitalOutputs)
        reg = start + m_analogOutputWords.load() + kOutputReadBase;
    // Checked after the offsets are added, as the cast to 16 bits would otherwise turn register
    // 65536 into 0.
    if (reg > 0xFFFF)
        return Refuse(kNoRequest);
    return ReadRegisters(static_cast<uint16_t>(reg), static_cast<uint16_t>(count),
                         GetProcessBuffer());
}

// Sends what already stands in the process buffer, so the caller must fill it first.
bool CEthernetFPCWorker::WriteBlock(int32_t area, int32_t, int32_t start, int32_t count) {
    if (m_simulation.load())
        return true;
    if (!IsConnected())
        return Refuse(kFailed);
    if (start < 0 || count <= 0 || static_cast<size_t>(count) * 2 > kBufferBytes)
        return Refuse(kNoRequest);
    int32_t reg = 0;
    switch (area) {
        case CSpsChannel::kAnalogOutputs:
            // Outputs are written from register 0 on, though they may be addressed by their
            // read-back position: start 514 is written to register 2.
            reg = start >= kOutputReadBase ? start - kOutputReadBase : start;
            break;
        case CSpsChannel::kDigitalOutputs:
            // Written without the read-back base: with 4 analog output words, digital output word
            // 0 goes to register 4, while ReadBlock fetches it from 516.
            reg = start + m_analogOutputWords.load();
            break;
        case CSpsChannel::kRegisters:
        case CSpsChannel::kFlags:
            reg = start;
            break;
        default:
            return Refuse(kNoRequest);  // the input areas take no writes
    }
    if (reg > 0xFFFF)
        return Refuse(kNoRequest);
    return WriteRegisters(static_cast<uint16_t>(reg), static_cast<uint16_t>(count),
                          GetProcessBuffer());
}

// ---------------------------------------------------------------------------------------------
// The exchange

uint16_t CEthernetFPCWorker::SendModbusMessage(uint8_t function, uint16_t start, uint16_t quantity,
                                               const uint8_t* data) {
    // The frame buffer is shared with ReceiveModbusMessage, which overwrites it. What the reply
    // must be checked against is therefore copied to the m_sent fields. The result is the length
    // of the reply to expect, or 0 when the request did not go out whole.
    uint8_t* f = m_frame.data();
    std::memset(f, 0, kFrameBytes);
    // Header layout: bytes 0 and 1 the transaction number, 2 and 3 the protocol, which is 0 for
    // Modbus, 4 and 5 the length, 6 the unit, 7 the function. The number and the length are filled
    // in further down, once they are known.
    Put16(f + 2, 0);
    f[6] = 1;
    f[7] = function;
    Put16(f + 8, start);
    // Right as they stand for functions 5 and 6, whose request and reply are both 12 bytes long;
    // the cases below change them where needed.
    size_t length = 12;
    uint32_t expected = 12;
    auto refuse = [this](const char* line, int32_t error) -> uint16_t {
        LogWrite(line);
        m_modbusError.store(error);
        return 0;
    };
    switch (function) {
        case 1:
            // Coils are packed eight to a byte and rounded up: 10 coils need 2 bytes, so 11 are
            // expected in all.
            expected = kHeaderBytes + (quantity + 7u) / 8u;
            if (expected >= kFrameBytes)
                return refuse("SendModbusMessage: Trying to receive too many bytes", kReplyTooLong);
            Put16(f + 10, quantity);
            break;
        case 3:
            expected = kHeaderBytes + 2u * quantity;
            if (expected >= kFrameBytes)
                return refuse("SendModbusMessage: Trying to receive too many bytes", kReplyTooLong);
            Put16(f + 10, quantity);
            break;
        case 5:
            // Modbus switches a single coil on with 0xFF00 and off with 0.
            Put16(f + 10, quantity == 1 ? 0xFF00 : 0x0000);
            break;
        case 6:
            Put16(f + 10, quantity);
            break;
        case 22:
            expected = 14;
            Put16(f + 10, quantity);
            if (data)
                std::memcpy(f + 12, data, 2);
            length = 14;
            break;
        case 15:
        case 16: {
            if (function == 15 && quantity > kMaxCoils)
                return refuse("SendModbusMessage: Trying to send too many bytes", kTooManyCoils);
            if (function == 16 && quantity > kMaxWriteRegisters)
                return refuse("SendModbusMessage: Trying to send too many bytes",
                              kTooManyRegisters);
            const size_t n = function == 15 ? (quantity + 7u) / 8u : 2u * quantity;
            Put16(f + 10, quantity);
            // Fits one byte because the two limits above hold n to 246.
            f[12] = static_cast<uint8_t>(n);
            if (n > 0 && data)
                std::memcpy(f + 13, data, n);
            length = 13 + n;
            break;
        }
        default:
            return refuse("SendModbusMessage: Send error", kSendFailed);
    }
    // The length field counts what follows the first 6 bytes: a write of 2 registers is 13 + 4 =
    // 17 bytes long and carries 11 here.
    Put16(f + 4, static_cast<uint16_t>(length - 6));
    // A coupler that closed the connection while it sat idle would lose this request: the
    // close is seen now and the connection made anew. Replies waiting unread (one repeated
    // late) carry older transactions and are dropped when the reply is read.
    // One closed before any answer turns the worker away: the request fails.
    if (m_socket.IsOpen() && m_socket.ClosedByPeer()) {
        LogWrite("SendModbusMessage: the coupler closed the connection, connecting again");
        // ConnectSocket clears m_answered, so a coupler that closes one new connection after
        // another gets one reconnect here and no more until it has answered.
        if (!m_answered || ConnectSocket() <= 0)
            return refuse("SendModbusMessage: Send error", kSendFailed);
    }
    // Numbered last, after a possible reconnect, so the number belongs to the request that really
    // goes out; m_numbers later accepts only the reply that carries it.
    Put16(f, m_numbers.Next());
    const size_t sent = m_socket.IsOpen() ? m_socket.Send(f, length) : 0;
    m_sentAny = m_sentAny || sent > 0;
    if (sent != length) {
        // A short send on an open socket is taken as the peer's close, which lets Transact
        // consider whether an idle connection was the cause.
        m_endedByPeer = m_socket.IsOpen();
        return refuse("SendModbusMessage: Send error", kSendFailed);
    }
    m_sentFunction = function;
    m_sentStart = start;
    m_sentQuantity = quantity;
    // From here on the coupler may have acted on the request; only a reply with the matching
    // number clears the flag.
    m_unanswered = true;
    return static_cast<uint16_t>(expected);
}

bool CEthernetFPCWorker::ReceiveExactly(uint8_t* at, size_t n, uint32_t timeoutMs) {
    // Bounded as a whole, so a peer that trickles bytes cannot hold the worker.
    if (m_socket.Receive(at, n, timeoutMs) == n)
        return true;
    // A plain time-out does not count as the peer's end. A silent coupler is thus not mistaken for
    // one that closed an idle connection, and the request is not repeated for it.
    m_endedByPeer =
        m_socket.PeerClosed() || m_socket.LastError() != platform::TcpConnection::kTimedOut;
    return false;
}

int CEthernetFPCWorker::ReceiveModbusMessage(uint8_t function, uint8_t* destination,
                                             size_t capacity, uint16_t expected) {
    // For failures that leave the place in the byte stream unknown or the connection gone; kFailed
    // leads to a new connection by way of UpdateState and SleepBetweenJobs.
    auto fail = [this](int32_t error) {
        m_modbusError.store(error);
        return kFailed;
    };
    // A whole reply that does not answer the request: the stream is still in step.
    auto malformed = [this](int32_t error) {
        m_modbusError.store(error);
        return kMalformed;
    };
    if (expected == 0) {
        m_modbusError.store(kNothingSent);
        return kNoRequest;
    }
    uint8_t* f = m_frame.data();
    std::memset(f, 0, kFrameBytes);
    if (!m_socket.IsOpen()) {
        FlushReceive();
        return fail(kHeaderWaitFailed);
    }
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole wait: each late reply that is dropped uses up part of it, so a
    // run of them cannot keep the loop going.
    const auto end = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    size_t length = 0;  // of the reply behind its 6-byte header
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Time already past would be negative and turn into a huge wait in the unsigned cast.
        const uint32_t wait = left > 0 ? static_cast<uint32_t>(left) : 0;
        if (!ReceiveExactly(f, 6, wait))
            return fail(kHeaderReceiveFailed);
        if (Get16(f + 2) != 0)
            return fail(kWrongProtocol);
        length = Get16(f + 4);
        // Unit and function at least, and no more than the frame holds.
        if (length < 2 || length + 6 > kFrameBytes)
            return fail(kRestReceiveFailed);
        if (!ReceiveExactly(f + 6, length, wait > 0 ? wait : 1))
            return fail(kRestReceiveFailed);
        // Only the reply to this request counts; one to another is dropped whole.
        if (m_numbers.Answers(Get16(f)))
            break;
        LogWrite("ReceiveModbusMessage: a reply to another request, dropped");
        // With the time used up, a reply to another request ends the wait instead of starting
        // another round.
        if (wait == 0)
            return fail(kWrongTransaction);
    }
    // The number matched, so the coupler has answered on this connection, whatever the reply turns
    // out to hold below.
    m_idle.Used();
    m_answered = true;
    m_unanswered = false;
    // An exception comes back with the high bit of the function set, so 3 is answered as 0x83, and
    // its code follows in byte 8.
    if (f[7] == (function | 0x80)) {
        if (length < 3)
            return malformed(kRestReceiveFailed);
        const uint8_t code = f[8];
        m_exception.store(code);
        // Codes 1 to 4 keep their own number, so code 2 becomes kExceptionBase + 2; the others
        // share one. The code itself stays in m_exception, where UpdateState and WasUnanswered
        // look it up.
        m_modbusError.store(code >= 1 && code <= 4 ? kExceptionBase + code : kOtherException);
        return kException;
    }
    if (f[7] != function || function != m_sentFunction)
        return malformed(kWrongFunction);
    switch (function) {
        case 1:
        case 3: {
            // The byte count must be what was asked for and fit where it goes.
            const size_t count = f[8];
            // For 4 registers 17 bytes were expected, so the count must be 17 - 9 = 8 and the
            // length 8 + 3 = 11. The copy below relies on this check to stay within both buffers.
            if (length < 3 || count != length - 3 || count != size_t{expected} - kHeaderBytes ||
                count > capacity || !destination)
                return malformed(kRestReceiveFailed);
            std::memcpy(destination, f + kHeaderBytes, count);
            return kReceived;
        }
        case 15:
        case 16:
            // A write reply echoes the start and the quantity.
            if (length != 6 || Get16(f + 8) != m_sentStart || Get16(f + 10) != m_sentQuantity)
                return malformed(kRestReceiveFailed);
            return kReceived;
        case 5:
        case 6:
            if (length != 6 || Get16(f + 8) != m_sentStart)
                return malformed(kRestReceiveFailed);
            return kReceived;
        case 22:
            // The reply echoes the register and both masks.
            if (length != 8 || Get16(f + 8) != m_sentStart || Get16(f + 10) != m_sentQuantity)
                return malformed(kRestReceiveFailed);
            return kReceived;
        default:
            LogPrintf("unknown ucFunctionCode: 0x%04X\n", function);
            return malformed(kWrongFunction);
    }
}

// Throws away what has already arrived, without waiting for more, and returns the number of bytes,
// or -1 on a closed socket.
long CEthernetFPCWorker::FlushReceive() {
    if (!m_socket.IsOpen())
        return -1;
    long total = 0;
    std::array<uint8_t, kFrameBytes> scrap{};
    for (;;) {
        const long r = m_socket.ReceiveSome(scrap.data(), scrap.size(), 0);
        if (r <= 0)
            break;
        total += r;
        // A read that does not fill the buffer has emptied what was waiting, so another round is
        // not needed.
        if (static_cast<size_t>(r) < scrap.size())
            break;
    }
    return total;
}

}  // namespace wago
