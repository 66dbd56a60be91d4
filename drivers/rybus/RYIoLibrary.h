#pragma once
// The binding to libRY_IO: loads the library at run time, binds its sixteen exports by name,
// opens one bus line and turns data-point and block requests into calls of the flat exports.
// One thread calls into an instance; RY_IO runs its own owner thread, so waits need not pump.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/HResult.h"
#include "platform/registry/KnownSettings.h"

struct TStrRec;

namespace rybus {

using platform::HRESULT;

constexpr HRESULT RYIO_E_NOTLOADED = platform::MakeHResult(0x80041001);
constexpr HRESULT RYIO_E_PORT = platform::MakeHResult(0x80041002);
constexpr HRESULT RYIO_E_BUSTYPE = platform::MakeHResult(0x80041003);
constexpr HRESULT RYIO_E_INITBUS = platform::MakeHResult(0x80041004);
constexpr HRESULT RYIO_E_MISSINGEXPORT = platform::MakeHResult(0x80041005);
constexpr HRESULT RYIO_E_EXCEPTION = platform::MakeHResult(0x80041006);
constexpr HRESULT RYIO_E_NOSTATION = platform::MakeHResult(0x80041007);
constexpr HRESULT RYIO_E_INVALIDSTATION = platform::MakeHResult(0x80041008);
constexpr HRESULT RYIO_E_WRONGBUS = platform::MakeHResult(0x80041009);
constexpr HRESULT RYIO_E_CALLFAILED = platform::MakeHResult(0x8004100A);
// A point's value is older than its bound: not read from its station for too long.
constexpr HRESULT RYIO_E_STALE = platform::MakeHResult(0x8004100B);

// How much older than its read rate a point's value may be and still be good: the library
// asks the bus for a point at most 3 s after a read wanted it, and one poll with all its
// repetitions (up to five tries of up to 1.4 s each) may have to wait behind another's.
constexpr std::chrono::milliseconds kPointBound{10000};

// The library's file name beside the program.
constexpr const char* kRyIoFileName = "libRY_IO.so";
// HKLM key whose value "Library" names the library by an absolute path instead.
constexpr const char* kRysvrSettingsKey = platform::settings::kRysvrLibrary.key;

class CRYIoLibrary {
public:
    enum Entry {
        kInitBus,
        kCloseBus,
        kWriteAnA,
        kReadAnA,
        kReadAnArr,
        kWriteDigA,
        kReadDigA,
        kWriteStringAC,
        kReadStringAC,
        kReadDigAn,
        kWriteAnB,
        kReadAnB,
        kReadAnBn,
        kReadDigB,
        kWriteDigB,
        kReadDigBn,
        kEntryCount
    };
    static const char* const kEntryNames[kEntryCount];

    CRYIoLibrary() = default;
    virtual ~CRYIoLibrary();
    CRYIoLibrary(const CRYIoLibrary&) = delete;
    CRYIoLibrary& operator=(const CRYIoLibrary&) = delete;

    // Loads the library named by the setting, else the one in `folder` (empty: the program's
    // own folder), and binds the exports.
    virtual HRESULT Load(const std::string& folder = {});
    virtual bool IsLoaded() const { return (flags_ & kLoaded) != 0; }
    virtual void Unload();

    HRESULT OpenBus(int port, int busType, bool force);
    HRESULT CloseBus();
    bool IsOpen() const { return (flags_ & kOpen) != 0; }
    // S_OK while the bus is open, else why it is not.
    HRESULT OpenResult() const { return IsOpen() ? platform::S_OK : ClosedResult(); }
    bool IsBound(Entry e) const { return entries_[e] != nullptr; }
    int BusType() const { return busType_; }

    // A read gives with `age` (when not null) how old the value is in ms: the time since it was
    // asked of the station (the oldest of a run), or -1 when the library tells no age.
    HRESULT ReadDigital(int station, int point, bool* value, std::int32_t* age = nullptr);
    HRESULT WriteDigital(int station, int point, bool value);
    HRESULT ReadDigitals(int station, int firstPoint, int count, std::uint8_t* bits,
                         std::size_t bufferBytes, std::int32_t* age = nullptr);
    HRESULT WriteDigitals(int station, int firstPoint, int count, const std::uint8_t* bits);
    HRESULT ReadAnalog(int station, int point, std::int16_t* value, std::int32_t* age = nullptr);
    HRESULT WriteAnalog(int station, int point, std::int16_t value);
    HRESULT ReadString(int kind, int firstAddress, int secondAddress, int blockNumber,
                       std::uint8_t* buffer, std::size_t length);
    HRESULT WriteString(int kind, int firstAddress, int secondAddress, int blockNumber,
                        const std::uint8_t* data, std::size_t length);

    // Wait limits of block reads, made shorter only by tests of the wait itself.
    void SetReadTimeouts(int blockMs, int kind4Ms) {
        readTimeoutMs_ = blockMs;
        readTimeoutKind4Ms_ = kind4Ms;
    }

private:
    enum : std::uint32_t { kLoaded = 1, kOpen = 2 };
    HRESULT Bind(void* module);
    // The result while no bus is open: why it is not.
    HRESULT ClosedResult() const { return IsLoaded() ? openError_ : RYIO_E_NOTLOADED; }
    // Calls an export taking the record of its kind through that export's own type.
    template <class Record>
    HRESULT CallBool(Entry e, Record* record, HRESULT onFalse);
    HRESULT CallString(Entry e, TStrRec* record);
    // WriteStringAC with the record, sent again while the station's previous transfer runs.
    HRESULT StringRequest(TStrRec& r, std::chrono::steady_clock::time_point deadline);
    HRESULT Point(bool digital, bool write, int station, int point, std::int16_t* value,
                  std::int32_t* age = nullptr);

    void* module_ = nullptr;
    std::uint32_t flags_ = 0;
    void* entries_[kEntryCount] = {};
    // RYPointAge, bound when the library has it (points then age).
    void* ageEntry_ = nullptr;
    std::uint16_t port_ = 0;
    int busType_ = 0;
    std::int16_t portHandle_ = -1;
    HRESULT openError_ = RYIO_E_NOTLOADED;
    int readTimeoutMs_ = 2000;
    int readTimeoutKind4Ms_ = 5000;
};

}  // namespace rybus
