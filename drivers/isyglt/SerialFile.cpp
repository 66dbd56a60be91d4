/*
 * Opens and drives a serial line through a platform port object, and turns device property flags
 * into text. Open stores a settings text such as "COM2:9600,N,8,1"; OpenPort parses it, opens and
 * configures the port and raises DTR. A null m_port means closed, which Closed both tests and
 * records as an error. m_dcb holds the settings last applied: a setter changes a copy and passes
 * it to SetState, so a refused change leaves the record alone. When a read or Write fails, Lost
 * marks the line until Close clears the mark, but the port object stays.
 */
#include "drivers/isyglt/SerialFile.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/serial/SerialSleep.h"
#include "platform/time/Tick.h"

namespace isyglt {

namespace {

using platform::FlowControl;
using platform::Parity;
using platform::StopBits;

struct Text {
    uint32_t value;
    const char* text;
};

// Serves both BaudRateText, which looks for one exact value, and BaudRatesText, which tests a
// mask, so each value must stay a single bit.
constexpr Text kBaudTexts[] = {
    {0x1, "75 bps"},        {0x2, "110 bps"},
    {0x4, "134.5 bps"},     {0x8, "150 bps"},
    {0x10, "300 bps"},      {0x20, "600 bps"},
    {0x40, "1200 bps"},     {0x80, "1800 bps"},
    {0x100, "2400 bps"},    {0x200, "4800 bps"},
    {0x400, "7200 bps"},    {0x800, "9600 bps"},
    {0x1000, "14400 bps"},  {0x2000, "19200 bps"},
    {0x4000, "38400 bps"},  {0x8000, "56 Kbps"},
    {0x10000, "128 Kbps"},  {0x20000, "115200 bps"},
    {0x40000, "57600 bps"}, {0x10000000, "Programmable baud rates available"}};
constexpr Text kDataTexts[] = {
    {0x1, "5 data bits"},   {0x2, "6 data bits"},
    {0x4, "7 data bits"},   {0x8, "8 data bits"},
    {0x10, "16 data bits"}, {0x20, "Special wide path through serial hardware"}};
constexpr Text kCapabilityTexts[] = {{0x1, "DTR/DSR supported"},
                                     {0x2, "RTS/CTS supported"},
                                     {0x4, "RLSD supported"},
                                     {0x8, "Parity checking supported"},
                                     {0x10, "XON/XOFF supported"},
                                     {0x20, "Settable XON/XOFF supported"},
                                     {0x40, "Total (elapsed) time-outs supported"},
                                     {0x80, "Interval time-outs supported"},
                                     {0x100, "Special character support provided"},
                                     {0x200, "Special 16-bit mode supported"}};
// These are numbers, not bits, so only One may read them: Flags would take 3 for types 1, 2 and 3
// together.
constexpr Text kProviderTexts[] = {{0, "Unspecified"},       {1, "RS-232 serial port"},
                                   {2, "Parallel port"},     {3, "RS-422 port"},
                                   {4, "RS-423 port"},       {5, "RS-449 port"},
                                   {6, "Modem device"},      {0x21, "FAX device"},
                                   {0x22, "Scanner device"}, {0x100, "Unspecified network bridge"},
                                   {0x101, "LAT protocol"},  {0x102, "TCP/IP Telnet protocol"},
                                   {0x103, "X.25 standards"}};
constexpr Text kSettableTexts[] = {{0x1, "Parity"},
                                   {0x2, "Baud rate"},
                                   {0x4, "Data bits"},
                                   {0x8, "Stop bits"},
                                   {0x10, "Handshaking (flow control)"},
                                   {0x20, "Parity checking"},
                                   {0x40, "Receive-line-signal-detect (RLSD)"}};
// Stop bits and parities share one mask, the parities starting at 0x100.
constexpr Text kStopParityTexts[] = {{0x1, "1 stop bit"},    {0x2, "1.5 stop bits"},
                                     {0x4, "2 stop bits"},   {0x100, "No parity"},
                                     {0x200, "Odd parity"},  {0x400, "Even parity"},
                                     {0x800, "Mark parity"}, {0x1000, "Space parity"}};

// Looks for an exact match and names a value without an entry by its number, as in "Unknown
// constant 7".
template <size_t N>
std::string One(const Text (&table)[N], uint32_t value) {
    for (const Text& t : table)
        if (t.value == value)
            return t.text;
    return "Unknown constant " + std::to_string(value);
}

// Joins the texts of all set bits in table order: 0x0C with kDataTexts gives "7 data bits, 8 data
// bits". Bits without an entry are dropped, and no bits give an empty text.
template <size_t N>
std::string Flags(const Text (&table)[N], uint32_t flags) {
    std::string out;
    for (const Text& t : table) {
        // An entry of value 0 would match any mask, so it is passed over.
        if (t.value != 0 && (flags & t.value) == t.value) {
            if (!out.empty())
                out += ", ";
            out += t.text;
        }
    }
    return out;
}

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Trim(std::string_view s) {
    // Both searches fail together on an empty or blank text, so testing b alone is enough.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

bool Number(const std::string& s, uint32_t& out) {
    // Nine digits reach at most 999999999, which fits 32 bits, so the conversion below cannot
    // overflow.
    if (s.empty() || s.size() > 9)
        return false;
    // Digits only: strtoul by itself would also take leading blanks and a sign.
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
    return true;
}

// "baud,parity,data,stop" into line settings; false when a field is not one a line takes.
bool ParseMode(const std::string& mode, platform::LineSettings& line) {
    std::string fields[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth field takes all the rest, so "9600,N,8,1,x" leaves "1,x" there, which is no
        // stop-bit text and is refused. With fewer than three commas the loop gives up early.
        size_t comma = i < 3 ? mode.find(',', at) : std::string::npos;
        fields[i] = Trim(std::string_view(mode).substr(
            at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) {
            if (i < 3)
                return false;
            break;
        }
        at = comma + 1;
    }
    uint32_t baud = 0, data = 0;
    if (!Number(fields[0], baud) || baud == 0 || !Number(fields[2], data) || data < 5 || data > 8)
        return false;
    // From here on line is changed in place, so after a false result it may hold a new parity with
    // the old baud rate; the caller must drop it.
    const std::string parity = Upper(fields[1]);
    if (parity == "NONE" || parity == "N")
        line.parity = Parity::None;
    else if (parity == "ODD" || parity == "O")
        line.parity = Parity::Odd;
    else if (parity == "EVEN" || parity == "E")
        line.parity = Parity::Even;
    else if (parity == "MARK" || parity == "M")
        line.parity = Parity::Mark;
    else if (parity == "SPACE" || parity == "S")
        line.parity = Parity::Space;
    else
        return false;
    if (fields[3] == "1")
        line.stopBits = StopBits::One;
    else if (fields[3] == "1.5")
        line.stopBits = StopBits::OnePointFive;
    else if (fields[3] == "2")
        line.stopBits = StopBits::Two;
    else
        return false;
    line.baud = baud;
    line.dataBits = static_cast<int>(data);
    return true;
}

}  // namespace

std::string CCommunicationProperties::BaudRateText(uint32_t value) {
    return One(kBaudTexts, value);
}
std::string CCommunicationProperties::BaudRatesText(uint32_t flags) {
    return Flags(kBaudTexts, flags);
}
std::string CCommunicationProperties::DataBitsText(uint32_t flags) {
    return Flags(kDataTexts, flags);
}
std::string CCommunicationProperties::CapabilitiesText(uint32_t flags) {
    return Flags(kCapabilityTexts, flags);
}
std::string CCommunicationProperties::ProviderTypeText(uint32_t value) {
    return One(kProviderTexts, value);
}
std::string CCommunicationProperties::SettableParamsText(uint32_t flags) {
    return Flags(kSettableTexts, flags);
}
std::string CCommunicationProperties::StopParityText(uint32_t flags) {
    return Flags(kStopParityTexts, flags);
}

CSerialFile::CSerialFile() = default;

CSerialFile::~CSerialFile() {
    Close();
}

// The guard at the head of the port calls: true means there is no port, with the error already
// recorded. A lost line does not count as closed.
bool CSerialFile::Closed() {
    if (m_port)
        return false;
    m_lastError = kInvalidHandle;
    m_errorText = "the port is closed";
    return true;
}

// Returns false in every case, so a caller can write "call || Failed(code)". The text comes from
// the port, so this must run before m_port is reset.
bool CSerialFile::Failed(uint32_t code) {
    m_lastError = code;
    m_errorText = m_port ? m_port->LastError() : std::string();
    return false;
}

// Keeps the port object; the mark lets ReadByte stop waiting on a line that failed.
bool CSerialFile::Lost() {
    m_lineLost = true;
    return Failed(kGeneralFailure);
}

bool CSerialFile::Open(const std::string& settings) {
    // An empty text is refused before Close, so a port already open stays open. Any other text
    // closes it first, even if the new settings then turn out bad.
    if (settings.empty()) {
        m_lastError = kInvalidParameter;
        m_errorText = "no settings text";
        return false;
    }
    Close();
    m_settings = settings;
    return OpenPort();
}

// Works from m_settings alone, so the same line can be opened again without passing the text.
bool CSerialFile::OpenPort() {
    Close();
    // The first colon parts the name from the mode: "com2: 9600,N,8,1" gives port "COM2" and mode
    // " 9600,N,8,1", whose blanks ParseMode trims.
    const size_t colon = m_settings.find(':');
    if (colon == std::string::npos) {
        m_lastError = kInvalidParameter;
        m_errorText = "no line settings in \"" + m_settings + "\"";
        return false;
    }
    CDeviceControlBlock dcb;
    if (!ParseMode(m_settings.substr(colon + 1), dcb.line)) {
        m_lastError = kInvalidParameter;
        m_errorText = "bad line settings in \"" + m_settings + "\"";
        return false;
    }
    std::string error;
    m_port = platform::OpenSerialPort(Upper(Trim(std::string_view(m_settings).substr(0, colon))),
                                      &error);
    if (!m_port) {
        // The port layer reports a failure only as text here, so the code hangs on the words "in
        // use"; any other wording becomes kNotFound.
        m_lastError = error.find("in use") != std::string::npos ? kInUse : kNotFound;
        m_errorText = error;
        return false;
    }
    // Reads return at once: ReadByte does the waiting.
    m_timeouts = CommTimeouts();
    // Drops bytes queued before this opening, so they are not taken for part of a reply.
    m_port->Purge(platform::PurgeQueue::Both);
    // Bytes received with an error are kept as blanks; the checksum of the reply catches them.
    dcb.replaceErrors = true;
    dcb.errorChar = ' ';
    dcb.abortOnError = false;
    if (!Apply(dcb)) {
        // Must come before the reset, as it reads the error text from the port.
        Failed(kGeneralFailure);
        m_port.reset();
        return false;
    }
    m_dcb = dcb;
    m_port->SetLine(platform::ModemLine::Dtr, true);
    m_dtr = true;
    m_lastError = kNoError;
    m_errorText.clear();
    return true;
}

// Folds the record's separate flow flags into the single mode the port takes. XON/XOFF wins when
// RTS/CTS is set as well. The caller must have checked that m_port is set.
bool CSerialFile::Apply(const CDeviceControlBlock& dcb) {
    platform::LineSettings line = dcb.line;
    if (dcb.xonIn || dcb.xonOut)
        line.flow = FlowControl::XonXoff;
    else if (dcb.ctsOutFlow || dcb.rtsHandshake)
        line.flow = FlowControl::RtsCts;
    else
        line.flow = FlowControl::None;
    return m_port->Configure(line);
}

// May be called on a closed port, where it only resets the two flags. The settings text stays,
// which is what lets OpenPort, itself a caller of Close, open the line again.
void CSerialFile::Close() {
    if (m_port) {
        m_port->ClearErrors();
        m_port->Purge(platform::PurgeQueue::Both);
        m_port->SetLine(platform::ModemLine::Dtr, false);
        m_port.reset();
    }
    m_dtr = false;
    m_lineLost = false;
}

// Has no result: a failure shows only in the last error and the lost mark.
void CSerialFile::Write(const uint8_t* bytes, size_t count) {
    if (Closed() || count == 0)
        return;
    if (!m_port->WriteAll(bytes, count, 0))
        Lost();
}

void CSerialFile::WriteText(const std::string& text) {
    Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The result tells whether the port is open, not whether the line was free of errors; those go to
// m_errors. A framing error with m_purgeOnError set throws away all waiting input, good bytes
// included.
bool CSerialFile::ClearError() {
    if (Closed())
        return false;
    m_errors = m_port->ClearErrors();
    if (m_errors.framing && m_purgeOnError)
        m_port->Purge(platform::PurgeQueue::Input);
    if (m_errors.overrun)
        m_lastError = kOverrun;
    return true;
}

bool CSerialFile::HasInput() {
    return BytesToRead() > 0;
}

// Takes the line errors first, so input purged by ClearError is not counted. A 0 can also mean a
// closed or lost port, which the last error tells apart.
int CSerialFile::BytesToRead() {
    if (!ClearError())
        return 0;
    int n = m_port->InputPending();
    if (n < 0) {
        Lost();
        return 0;
    }
    return n;
}

int CSerialFile::BytesToSend() {
    // Write returns once every byte has gone to the line: none ever waits here.
    ClearError();
    return 0;
}

// Polls every 5 ms and looks for input before it looks at the clock, so a byte already waiting is
// returned even with a time-out of 0. With nothing waiting, a time-out of 0 usually costs one
// sleep, since the elapsed time must exceed it. On failure byte is 0, so the result has to be
// tested.
bool CSerialFile::ReadByte(uint8_t& byte, uint32_t timeoutMs) {
    byte = 0;
    const uint32_t start = platform::TickCount();
    while (!HasInput()) {
        // A lost line brings nothing more: no need to wait the time-out out.
        if (!m_port || m_lineLost ||
            platform::TickElapsed(start, platform::TickCount()) > timeoutMs)
            return false;
        platform::SerialSleep(5);
    }
    const int n = m_port->Read(&byte, 1, platform::ReadTimeouts{});
    if (n < 0)
        Lost();
    return n == 1;
}

size_t CSerialFile::Read(uint8_t* buffer, size_t count) {
    if (Closed() || !buffer) {
        m_lastError = kInvalidHandle;
        return 0;
    }
    // May purge the input after a framing error, in which case the read below finds only what came
    // in since.
    ClearError();
    int n = m_port->Read(buffer, count, platform::ReadTimeouts{});
    if (n < 0) {
        Lost();
        return 0;
    }
    return static_cast<size_t>(n);
}

bool CSerialFile::WaitForText(const std::string& tail, uint32_t seconds, std::string& collected) {
    collected.clear();
    if (Closed())
        return false;
    const uint32_t start = platform::TickCount();
    // One second is added to what was asked: 0 waits 1000 ms and 2 waits 3000 ms.
    const uint32_t limit = (seconds + 1) * 1000;
    for (;;) {
        uint8_t buffer[256];
        // The buffer is not initialised; with n at 0 the append below reads none of it.
        size_t n = HasInput() ? Read(buffer, sizeof buffer) : 0;
        collected.append(reinterpret_cast<const char*>(buffer), n);
        // Compares only the end of what has come so far, so a tail split over two reads is still
        // found, but "OK" is not matched when "OK!" arrives in one read. An empty tail matches at
        // once.
        if (collected.size() >= tail.size() &&
            collected.compare(collected.size() - tail.size(), tail.size(), tail) == 0)
            return true;
        if (platform::TickElapsed(start, platform::TickCount()) > limit || !m_port)
            return false;
        // Sleeps only when nothing came, so a long burst is drained in 256-byte pieces without a
        // pause. The sleep can carry the wait about half a second past the limit.
        if (n == 0)
            platform::SerialSleep(500);
    }
}

bool CSerialFile::Purge(uint32_t flags) {
    if (Closed())
        return false;
    // Abort and clear count alike for each direction: kRxAbort with kTxClear empties both queues.
    // Without any of the four flags nothing is done and the call succeeds.
    const bool in = flags & (kRxAbort | kRxClear), out = flags & (kTxAbort | kTxClear);
    if (!in && !out)
        return true;
    auto queue = in && out ? platform::PurgeQueue::Both
                           : (in ? platform::PurgeQueue::Input : platform::PurgeQueue::Output);
    return m_port->Purge(queue) || Failed(kGeneralFailure);
}

bool CSerialFile::SetDTR(bool on) {
    if (Closed())
        return false;
    if (!m_port->SetLine(platform::ModemLine::Dtr, on))
        return Failed(kGeneralFailure);
    // Follows the line only after the port took the change, so m_dtr keeps the old state on
    // failure.
    m_dtr = on;
    return true;
}

bool CSerialFile::SetRTS(bool on) {
    if (Closed())
        return false;
    return m_port->SetLine(platform::ModemLine::Rts, on) || Failed(kGeneralFailure);
}

bool CSerialFile::SetBreak() {
    if (Closed())
        return false;
    return m_port->SetBreak(true) || Failed(kGeneralFailure);
}

bool CSerialFile::ClearBreak() {
    if (Closed())
        return false;
    return m_port->SetBreak(false) || Failed(kGeneralFailure);
}

bool CSerialFile::GetState(CDeviceControlBlock& dcb) {
    if (Closed())
        return false;
    platform::LineSettings line;
    if (!m_port->GetSettings(line))
        return Failed(kGeneralFailure);
    // Starts from the record and lays the port's own baud rate, data bits and stop bits over it;
    // flow control and the special characters come from the record. On failure dcb is untouched.
    dcb = m_dcb;
    dcb.line.baud = line.baud;
    dcb.line.dataBits = line.dataBits;
    dcb.line.stopBits = line.stopBits;
    // A pseudo-terminal keeps no parity: the record keeps what was asked for.
    return true;
}

bool CSerialFile::SetState(const CDeviceControlBlock& dcb) {
    if (Closed())
        return false;
    // Applied before it is recorded, so m_dcb never holds settings the port refused.
    if (!Apply(dcb))
        return Failed(kGeneralFailure);
    m_dcb = dcb;
    return true;
}

bool CSerialFile::GetBaudRate(uint32_t& baud) {
    CDeviceControlBlock dcb;
    if (!GetState(dcb))
        return false;
    baud = dcb.line.baud;
    return true;
}

bool CSerialFile::SetBaudRate(uint32_t baud) {
    CDeviceControlBlock dcb;
    // Reading the whole state first carries parity, flow control and the other settings through
    // the change.
    if (!GetState(dcb))
        return false;
    dcb.line.baud = baud;
    return SetState(dcb);
}

bool CSerialFile::GetFlowControl(uint32_t& flow) {
    if (Closed())
        return false;
    flow = 0;
    if (m_dcb.xonIn && m_dcb.xonOut)
        flow |= kFlowXonXoff;
    if (m_dcb.ctsOutFlow && m_dcb.dsrOutFlow)
        flow |= kFlowRtsCts;
    return true;
}

bool CSerialFile::SetFlowControl(uint32_t flow) {
    if (Closed())
        return false;
    // Replaces the whole flow setting: a kind whose flag is missing is switched off, so passing
    // kFlowRtsCts alone ends XON/XOFF.
    CDeviceControlBlock dcb = m_dcb;
    dcb.ctsOutFlow = dcb.rtsHandshake = (flow & kFlowRtsCts) != 0;
    dcb.dsrOutFlow = dcb.dtrHandshake = (flow & kFlowDsrDtr) != 0;
    const bool xon = (flow & kFlowXonXoff) != 0;
    dcb.xonIn = dcb.xonOut = xon;
    // 17 and 19 are the ASCII control characters DC1 and DC3, the usual XON and XOFF.
    dcb.xonChar = xon ? 17 : 0;
    dcb.xoffChar = xon ? 19 : 0;
    dcb.xonLimit = dcb.xoffLimit = xon ? 100 : 0;
    return SetState(dcb);
}

bool CSerialFile::SetErrorChar(bool on, char c) {
    if (Closed())
        return false;
    CDeviceControlBlock dcb = m_dcb;
    dcb.replaceErrors = on;
    dcb.errorChar = on ? c : 0;
    return SetState(dcb);
}

bool CSerialFile::SetEventChar(char c) {
    if (Closed())
        return false;
    CDeviceControlBlock dcb = m_dcb;
    dcb.eventChar = c;
    return SetState(dcb);
}

bool CSerialFile::GetTimeouts(CommTimeouts& timeouts) {
    if (Closed()) {
        // Zeros the result, so a caller that ignores the false does not go on with old values.
        timeouts = CommTimeouts{0, 0, 0, 0, 0};
        return false;
    }
    timeouts = m_timeouts;
    return true;
}

bool CSerialFile::SetTimeouts(const CommTimeouts& timeouts) {
    if (Closed())
        return false;
    m_timeouts = timeouts;
    return true;
}

// Fills status only once the port has delivered its lines; on failure it keeps what the caller put
// in.
bool CSerialFile::GetModemStatus(ModemStatus& status) {
    if (Closed())
        return false;
    auto lines = m_port->GetInputLines();
    if (!lines)
        return Failed(kGeneralFailure);
    status.cts = lines->cts;
    status.dsr = lines->dsr;
    status.ring = lines->ri;
    status.rlsd = lines->dcd;
    return true;
}

bool CSerialFile::GetProperties(CCommunicationProperties& p) {
    if (Closed())
        return false;
    // Apart from the two queue sizes these are fixed answers, not asked of the port. Read with the
    // tables above, 0x7FFFF covers the nineteen fixed baud rates, 0x0F is 5 to 8 data bits, and
    // 0x1F05 is 1 or 2 stop bits with all five parities.
    p.Clear();
    p.currentRxQueue = m_inputSize;
    p.currentTxQueue = m_outputSize;
    p.providerType = 1;
    p.maxBaud = CCommunicationProperties::kProgrammableBaud;
    p.settableBaud = 0x7FFFF | CCommunicationProperties::kProgrammableBaud;
    p.settableData = 0x0F;
    p.settableStopParity = 0x1F05;
    p.capabilities = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80;
    p.settableParams = 0x7F;
    return true;
}

// Unlike Write, a failure here is returned to the caller and does not mark the line as lost.
bool CSerialFile::TransmitChar(char c) {
    if (Closed())
        return false;
    const uint8_t b = static_cast<uint8_t>(c);
    return m_port->WriteAll(&b, 1, 0) || Failed(kGeneralFailure);
}

// Needs no open port: the sizes are only stored, and GetProperties reports them as the current
// queues.
void CSerialFile::SetBufferSizes(uint32_t input, uint32_t output) {
    m_inputSize = input;
    m_outputSize = output;
}

// Returns the setting it replaces, so a caller can switch it for a while and then put the old one
// back.
bool CSerialFile::SetPurgeOnError(bool on) {
    return std::exchange(m_purgeOnError, on);
}

}  // namespace isyglt
