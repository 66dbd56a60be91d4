/*
 * Loads the bus I/O library at run time and turns point and block requests into calls of its
 * exports, with the outcome given as an HRESULT. Load must succeed before OpenBus, and OpenBus
 * before a transfer; until then a request that needs the bus answers why it is closed. Single
 * points meet in Point, which picks record and export by bus type, while blocks go through
 * StringRequest and are then polled. Instances share the table of open ports under one mutex; the
 * other state belongs to one instance. Exceptions thrown by an export are caught at the call and
 * become result codes.
 */
#include "drivers/rybus/RYIoLibrary.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "libs/ryio/RyIo.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/KnownSettings.h"

namespace rybus {

namespace {

using platform::E_FAIL;
using platform::E_OUTOFMEMORY;
using platform::E_UNEXPECTED;
using platform::S_FALSE;
using platform::S_OK;

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorBadExeFormat = 193;
// Fills the text of a fresh string record. Finding it again in the position byte Text[3] or the
// length byte Text[4] therefore means that no piece was put there.
constexpr std::uint8_t kNoData = '/';
// Text[5] onward up to the closing byte.
constexpr std::size_t kMaxChunk = sizeof(TStrRec::Text) - 6;

using InitCall = std::int32_t (*)(TBusInitRec*);
using CloseCall = std::int16_t (*)(std::int32_t);

// Empty when the link cannot be read; Load turns that into a file-not-found result.
std::string ProgramFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

TStrRec NewStringRecord(std::int16_t port) {
    TStrRec r{};
    r.Port = port;
    std::memset(r.Text, kNoData, sizeof r.Text);
    r.Text[sizeof r.Text - 1] = 0;
    return r;
}

// The buses open in this process, by port: the library keeps one bus per port, so roots on
// the same port share it and the last one closes it.
struct OpenPort {
    int users = 0;
    int busType = 0;
    std::int16_t handle = -1;
};
// Held across the InitBus and CloseBus calls too, not just the table access, so one root cannot
// close a port while another is joining it.
std::mutex g_portsMutex;
std::map<int, OpenPort> g_ports;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

using Clock = std::chrono::steady_clock;

// What a ReadStringAC answer says of the station's transfer of the block asked for. Running:
// no piece handed out (position '/') and the busy byte set. Ended: a piece position; without
// a piece length the transfer failed.
bool TransferRunning(const TStrRec& r) {
    return r.Text[3] == kNoData && r.Text[7] == 1;
}
bool TransferFailed(const TStrRec& r) {
    return r.Text[3] != kNoData && r.Text[4] == kNoData;
}

}  // namespace

// Must keep the order of the Entry enum, because Bind stores the symbol of name i in slot i: index
// 7 is WriteStringAC and kWriteStringAC. A name out of place would hand an export the wrong
// record.
const char* const CRYIoLibrary::kEntryNames[kEntryCount] = {
    "InitBus",  "CloseBus",      "WriteAnA",     "ReadAnA",   "ReadAnArr", "WriteDigA",
    "ReadDigA", "WriteStringAC", "ReadStringAC", "ReadDigAn", "WriteAnB",  "ReadAnB",
    "ReadAnBn", "ReadDigB",      "WriteDigB",    "ReadDigBn"};

CRYIoLibrary::~CRYIoLibrary() {
    Unload();
}

// The old library goes first, so a failed load leaves the instance unloaded instead of on its
// former library. A non-empty setting wins over the folder argument.
HRESULT CRYIoLibrary::Load(const std::string& folder) {
    Unload();
    std::string path;
    platform::HiveSettings machine(platform::settings::kRysvrLibrary.hive);
    const std::optional<std::string> setting = machine.Text(platform::settings::kRysvrLibrary);
    if (!machine.Problems().empty()) {
        // Never the library beside the program in its place.
        platform::LogError("RYSVR: the bus I/O library is not loaded: %s",
                           machine.ProblemText().c_str());
        return platform::HResultFromWin32(kErrorFileNotFound);
    }
    if (setting && !setting->empty()) {
        path = *setting;
    } else {
        std::string dir = folder.empty() ? ProgramFolder() : folder;
        if (dir.empty())
            return platform::HResultFromWin32(kErrorFileNotFound);
        path = (std::filesystem::path(dir) / kRyIoFileName).string();
    }
    // A relative name is refused, because the loader could resolve it through its search paths or
    // the current directory. The error_code form of exists reports a file system error without
    // throwing.
    std::error_code ec;
    if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path, ec))
        return platform::HResultFromWin32(kErrorFileNotFound);
    void* module = platform::LoadSharedLibrary(path);
    if (!module)
        return platform::HResultFromWin32(kErrorBadExeFormat);
    // Until the exports are bound the handle belongs to this function, which frees it on failure.
    // module_ is set only afterwards, so Unload cannot free the same handle again.
    HRESULT hr = Bind(module);
    if (platform::Failed(hr)) {
        platform::FreeSharedLibrary(module);
        return hr;
    }
    module_ = module;
    flags_ |= kLoaded;
    // A loaded library whose bus was not opened yet still answers RYIO_E_NOTLOADED, until OpenBus
    // stores its own result.
    openError_ = RYIO_E_NOTLOADED;
    return S_OK;
}

HRESULT CRYIoLibrary::Bind(void* module) {
    // Collected locally first, so a missing export leaves entries_ as it was. RYPointAge is looked
    // up apart and may be absent; Point then gives the age as -1.
    void* found[kEntryCount] = {};
    for (int i = 0; i < kEntryCount; ++i) {
        found[i] = platform::FindSymbol(module, kEntryNames[i]);
        if (!found[i])
            return RYIO_E_MISSINGEXPORT;
    }
    std::copy(std::begin(found), std::end(found), entries_);
    ageEntry_ = platform::FindSymbol(module, "RYPointAge");
    return S_OK;
}

void CRYIoLibrary::Unload() {
    // The bus must close first: CloseBus calls through entries_, which is cleared next, into code
    // that goes away with the library.
    CloseBus();
    std::fill(std::begin(entries_), std::end(entries_), nullptr);
    ageEntry_ = nullptr;
    // The last one unloads it: the next load reads its configuration anew.
    platform::FreeSharedLibrary(module_);
    module_ = nullptr;
    flags_ = 0;
    openError_ = RYIO_E_NOTLOADED;
}

HRESULT CRYIoLibrary::OpenBus(int port, int busType, bool force) {
    if (!IsLoaded())
        return RYIO_E_NOTLOADED;
    if (IsOpen() && !force)
        return E_FAIL;
    // The arguments are checked before the current bus is closed, so a forced open with a bad port
    // or type leaves that bus running.
    if (port != 1)
        return openError_ = RYIO_E_PORT;
    if (busType != 1 && busType != 2)
        return openError_ = RYIO_E_BUSTYPE;
    // CloseBus locks g_portsMutex itself, so it has to run before the lock below is taken; the
    // mutex is not recursive.
    if (IsOpen())
        CloseBus();
    std::lock_guard lock(g_portsMutex);
    // For a port not in the table this creates an entry with no users. The failure paths of
    // InitBus erase it again, so an entry that stays has at least one user.
    OpenPort& shared = g_ports[port];
    if (shared.users > 0) {
        if (shared.busType != busType)
            return openError_ = E_FAIL;  // another root drives this port as the other bus
        ++shared.users;
        portHandle_ = shared.handle;
    } else {
        portHandle_ = -1;
        TBusInitRec rec{};
        rec.Port = static_cast<std::int16_t>(port);
        rec.BusTyp = static_cast<std::int16_t>(busType);
        std::int32_t result = -1;
        try {
            result = reinterpret_cast<InitCall>(entries_[kInitBus])(&rec);
        } catch (...) {
            g_ports.erase(port);
            return openError_ = RYIO_E_EXCEPTION;
        }
        // The result is cut to its low 16 bits, and their sign decides: 0x0000FFFF becomes -1 and
        // counts as a failed open.
        portHandle_ = static_cast<std::int16_t>(result);
        if (portHandle_ < 0) {
            g_ports.erase(port);
            return openError_ = RYIO_E_INITBUS;
        }
        shared = {1, busType, portHandle_};
    }
    port_ = static_cast<std::uint16_t>(port);
    busType_ = busType;
    flags_ |= kOpen;
    openError_ = S_OK;
    return S_OK;
}

HRESULT CRYIoLibrary::CloseBus() {
    if (!IsOpen())
        return S_OK;
    // The instance counts as closed from here on, even if the export throws, and a second call
    // returns at once.
    flags_ &= ~kOpen;
    busType_ = 0;
    openError_ = RYIO_E_NOTLOADED;
    std::int16_t handle = portHandle_;
    portHandle_ = -1;
    std::lock_guard lock(g_portsMutex);
    auto it = g_ports.find(port_);
    // With two roots on the port, the first close takes users from 2 to 1 and leaves the line
    // open; the second takes it to 0, removes the entry and calls the export.
    if (it != g_ports.end() && --it->second.users > 0)
        return S_OK;
    if (it != g_ports.end())
        g_ports.erase(it);
    try {
        reinterpret_cast<CloseCall>(entries_[kCloseBus])(handle & 0xFF);
    } catch (...) {
        return RYIO_E_EXCEPTION;
    }
    return S_OK;
}

// The cast gives the export a pointer to the caller's record type, so entry and record must belong
// together; the compiler cannot check that. onFalse is what a zero return means to the caller: a
// failure for blocks and bus type 1, S_FALSE for points of bus type 2.
template <class Record>
HRESULT CRYIoLibrary::CallBool(Entry e, Record* record, HRESULT onFalse) {
    if (!entries_[e])
        return RYIO_E_NOTLOADED;
    try {
        using Call = std::int16_t (*)(Record*);
        return reinterpret_cast<Call>(entries_[e])(record) != 0 ? S_OK : onFalse;
    } catch (...) {
        return RYIO_E_EXCEPTION;
    }
}

HRESULT CRYIoLibrary::CallString(Entry e, TStrRec* record) {
    return CallBool(e, record, RYIO_E_CALLFAILED);
}

// The common path of the four single-point calls. For a write, value is the input; for a read it
// is stored only on S_OK, so after S_FALSE or a failure the caller's variable is unchanged.
HRESULT CRYIoLibrary::Point(bool digital, bool write, int station, int point, std::int16_t* value,
                            std::int32_t* age) {
    if (!IsOpen())
        return ClosedResult();
    if (age) {
        // Asked before the value: a value the poll engine brings in between is only younger.
        *age = -1;
        if (ageEntry_ && !write) {
            using AgeCall =
                std::int32_t (*)(std::uint8_t, std::uint16_t, std::uint16_t, std::int16_t);
            try {
                *age = reinterpret_cast<AgeCall>(ageEntry_)(
                    static_cast<std::uint8_t>(portHandle_), static_cast<std::uint16_t>(station),
                    static_cast<std::uint16_t>(point), digital ? 0 : 1);
            } catch (...) {
                return RYIO_E_EXCEPTION;
            }
        }
    }
    // A digital read gives 1 or 0 (A-bus), -1 or 0 (B-bus). One that succeeds and leaves this
    // in the record read nothing (points 201 to 224 of B-bus stations): no value to show.
    constexpr std::int16_t kUnread = 2;
    std::int16_t v = write ? *value : digital ? kUnread : 0;
    HRESULT hr;
    if (busType_ == 1) {
        TDpARec r{portHandle_, static_cast<std::uint16_t>(station), 0,
                  static_cast<std::uint16_t>(point), v};
        Entry e = digital ? (write ? kWriteDigA : kReadDigA) : (write ? kWriteAnA : kReadAnA);
        hr = CallBool(e, &r, RYIO_E_CALLFAILED);
        v = r.Value;
    } else {
        TDpBRec r{portHandle_, static_cast<std::uint16_t>(station),
                  static_cast<std::uint16_t>(point), v};
        Entry e = digital ? (write ? kWriteDigB : kReadDigB) : (write ? kWriteAnB : kReadAnB);
        hr = CallBool(e, &r, S_FALSE);
        v = r.Value;
    }
    if (!write && digital && hr == S_OK && v == kUnread)
        return RYIO_E_CALLFAILED;
    if (!write && hr == S_OK)
        *value = v;
    return hr;
}

HRESULT CRYIoLibrary::ReadDigital(int station, int point, bool* value, std::int32_t* age) {
    std::int16_t v = 0;
    HRESULT hr = Point(true, false, station, point, &v, age);
    if (hr == S_OK)
        *value = v != 0;
    return hr;
}

HRESULT CRYIoLibrary::WriteDigital(int station, int point, bool value) {
    std::int16_t v = value ? 1 : 0;
    return Point(true, true, station, point, &v);
}

HRESULT CRYIoLibrary::ReadAnalog(int station, int point, std::int16_t* value, std::int32_t* age) {
    return Point(false, false, station, point, value, age);
}

HRESULT CRYIoLibrary::WriteAnalog(int station, int point, std::int16_t value) {
    return Point(false, true, station, point, &value);
}

HRESULT CRYIoLibrary::ReadDigitals(int station, int firstPoint, int count, std::uint8_t* bits,
                                   std::size_t bufferBytes, std::int32_t* age) {
    if (age)
        *age = -1;
    if (count <= 0)
        return S_OK;
    if (!IsOpen())
        return ClosedResult();
    std::memset(bits, 0, bufferBytes);
    // The run is good only when every point read: its first failure, else a point still to
    // read, makes the result; a bit left 0 for either is no value of the station.
    HRESULT hr = S_OK;
    // Bits are packed lowest first: i = 10 is point firstPoint + 10 and lands in bits[1] with mask
    // 0x04. The loop also stops at the end of the buffer, so 2 bytes take at most 16 points. A
    // failed point does not end the run; the ones after it are still read.
    for (int i = 0; i < count && static_cast<std::size_t>(i / 8) < bufferBytes; ++i) {
        bool v = false;
        std::int32_t oneAge = -1;
        const HRESULT one = ReadDigital(station, firstPoint + i, &v, age ? &oneAge : nullptr);
        // Keeps the largest age. A point without one gives -1 and changes nothing, so the run ends
        // with -1 only when no point told its age.
        if (age && oneAge > *age)
            *age = oneAge;
        if (one == S_OK && v)
            bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        if (platform::Failed(one) && !platform::Failed(hr))
            hr = one;
        else if (one == S_FALSE && hr == S_OK)
            hr = S_FALSE;
    }
    return hr;
}

// Takes the bits in the order ReadDigitals packs them: with firstPoint 1, the lowest bit of
// bits[1] goes to point 9. No buffer size is passed, so the caller must supply a bit for each of
// the count points.
HRESULT CRYIoLibrary::WriteDigitals(int station, int firstPoint, int count,
                                    const std::uint8_t* bits) {
    if (count <= 0)
        return S_OK;
    if (!IsOpen())
        return ClosedResult();
    HRESULT hr = S_OK;
    for (int i = 0; i < count; ++i)
        hr = WriteDigital(station, firstPoint + i, ((bits[i / 8] >> (i % 8)) & 1) != 0);
    return hr;
}

// The request goes out at least once, even past the deadline, because the time is checked only
// after a call.
HRESULT CRYIoLibrary::StringRequest(TStrRec& r, Clock::time_point deadline) {
    for (;;) {
        HRESULT hr = CallString(kWriteStringAC, &r);
        if (hr != RYIO_E_CALLFAILED || Clock::now() >= deadline)
            return hr;
        // Refused while the station's previous transfer runs: asked again once it has ended.
        TStrRec probe = r;
        // The probe is a copy because the answer is written into the record, and r must stay
        // intact for the next try. If no transfer is running, the refusal had another cause and is
        // returned as it is.
        if (CallString(kReadStringAC, &probe) != S_OK || !TransferRunning(probe))
            return hr;
        Sleep(10);
    }
}

HRESULT CRYIoLibrary::ReadString(int kind, int firstAddress, int secondAddress, int blockNumber,
                                 std::uint8_t* buffer, std::size_t length) {
    if (!IsOpen())
        return ClosedResult();
    TStrRec r = NewStringRecord(portHandle_);
    int timeoutMs = readTimeoutMs_;
    auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
    // Kinds 1 to 3 need bus type 1 and carry the block number in Nr. Kind 4 carries it in Dp: on
    // bus type 2, Nr takes the second address, or the first when the second is 0; on bus type 1
    // both addresses must be nonzero.
    if (kind >= 1 && kind <= 3 && busType_ == 1) {
        r.Ust = u16(firstAddress);
        r.Nr = u16(blockNumber);
    } else if (kind == 4 && busType_ == 2) {
        r.Ust = 0;
        r.Nr = u16(secondAddress != 0 ? secondAddress : firstAddress);
        r.Dp = u16(blockNumber);
        timeoutMs = readTimeoutKind4Ms_;
    } else if (kind == 4 && busType_ == 1 && firstAddress != 0 && secondAddress != 0) {
        r.Ust = u16(firstAddress);
        r.Nr = u16(secondAddress);
        r.Dp = u16(blockNumber);
        timeoutMs = readTimeoutKind4Ms_;
    } else {
        return RYIO_E_WRONGBUS;
    }
    r.Kind = u16(kind);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HRESULT hr = StringRequest(r, deadline);
    // Polls until the first piece is there. If the time runs out first, hr is still S_OK and the
    // length byte still says no data, which the copy loop below reports as E_UNEXPECTED.
    while (hr == S_OK && Clock::now() < deadline) {
        Sleep(10);
        hr = CallString(kReadStringAC, &r);
        if (hr != S_OK)
            break;
        std::uint8_t status = r.Text[2];
        // Tested before the 0x80 bit, which 0xFF also contains; in the other order a missing
        // station would be reported as an invalid one.
        if (status == 0xFF)
            hr = RYIO_E_NOSTATION;
        else if (status & 0x80)
            hr = RYIO_E_INVALIDSTATION;
        else if (status == 0 || TransferFailed(r))
            hr = E_FAIL;
        else if (r.Text[4] != kNoData)
            break;
        else
            Sleep(100);
    }
    if (hr != S_OK)
        return hr;

    std::size_t got = 0;
    // The first piece is already in r. For length 100 and pieces of 40 bytes, take is 40, 40 and
    // then 20. The bound kMaxChunk keeps the copy inside Text whatever the length byte says, and a
    // piece of length 0 ends the loop, which could not advance on it.
    while (got < length) {
        if (r.Text[4] == kNoData)
            return E_UNEXPECTED;
        std::size_t chunk = std::min<std::size_t>(r.Text[4], kMaxChunk);
        std::size_t take = std::min(chunk, length - got);
        std::memcpy(buffer + got, &r.Text[5], take);
        got += take;
        if (got >= length || chunk == 0)
            break;
        hr = CallString(kReadStringAC, &r);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT CRYIoLibrary::WriteString(int kind, int firstAddress, int secondAddress, int blockNumber,
                                  const std::uint8_t* data, std::size_t length) {
    if (!IsOpen())
        return ClosedResult();
    if (kind < 1 || kind > 4)
        return S_OK;
    // The piece size, indexed by kind; slot 0 is a filler, as kinds start at 1. The largest piece,
    // 56 bytes, needs 62 bytes of Text: 5 before it and the closing zero.
    static constexpr std::size_t kChunk[] = {0, 42, 48, 54, 56};
    // Kind 4 is written on bus type 2 alone and kinds 1 to 3 on bus type 1. ReadString is wider:
    // it also takes kind 4 on bus type 1.
    if ((kind == 4) != (busType_ == 2))
        return RYIO_E_WRONGBUS;
    auto u16 = [](int v) { return static_cast<std::uint16_t>(v); };
    TStrRec r = NewStringRecord(portHandle_);
    r.Text[2] = 1;
    // A write adds 0x80 to the kind: kind 4 goes out as 0x84, where ReadString sends 4.
    r.Kind = u16(0x80 + kind);
    if (kind == 4) {
        r.Ust = u16(secondAddress != 0 ? firstAddress : 0);
        r.Nr = u16(secondAddress != 0 ? secondAddress : firstAddress);
        r.Dp = u16(blockNumber);
    } else {
        r.Ust = u16(firstAddress);
        r.Nr = u16(blockNumber);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    HRESULT hr = S_OK;
    for (std::size_t at = 0; at < length && hr == S_OK && Clock::now() < deadline;) {
        // Positions count from 1: 100 bytes of kind 1 go out as pieces of 42, 42 and 16 at
        // positions 1, 43 and 85.
        std::size_t n = std::min(kChunk[kind], length - at);
        std::memcpy(&r.Text[5], data + at, n);
        r.Text[5 + n] = 0;
        r.Text[3] = static_cast<std::uint8_t>(at + 1);
        r.Text[4] = static_cast<std::uint8_t>(n);
        hr = StringRequest(r, deadline);
        at += n;
    }
    if (hr != S_OK)
        return hr;
    // The last piece sent the program: answered once the station has taken it, or with the
    // failure of its transfer.
    const auto end =
        Clock::now() + std::chrono::milliseconds(kind == 4 ? readTimeoutKind4Ms_ : readTimeoutMs_);
    // Each poll starts from a fresh copy of r, because the answer overwrites the record that names
    // the block.
    TStrRec probe = r;
    for (;;) {
        hr = CallString(kReadStringAC, &probe);
        if (hr != S_OK)
            return hr;
        if (!TransferRunning(probe))
            return TransferFailed(probe) ? E_FAIL : S_OK;
        // Checked after the state, so a transfer found ended right at the limit still gives its
        // own result.
        if (Clock::now() >= end)
            return E_UNEXPECTED;
        Sleep(10);
        probe = r;
    }
}

}  // namespace rybus
