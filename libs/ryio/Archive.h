#pragma once
// The long-term archive: the archive projects with their call texts and dial jobs, the fetch of
// a station's archive over the bus, the temporary and day files it is stored into, and the
// archive thread of a port that stores fetches and searches the day files for archive reads.
//
// Locks: the library lock guards the projects, the port and station records; the archive
// flags of a port, its KDA request and its watchdog are guarded by the port's archive lock
// (ArchiveLock). Whoever takes both takes the library lock first.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ryio {

// Archive flags of a port.
constexpr std::uint8_t kArchiveFetchStarted = 2;
constexpr std::uint8_t kArchiveHasProject = 4;
constexpr std::uint8_t kArchiveStoreWaiting = 0x20;
constexpr std::uint8_t kArchiveSecondStore = 0x40;

#pragma pack(push, 1)
// An archive record as fetch, temporary and day files hold it (16 bytes, little-endian).
struct ArchiveRecord {
    std::uint8_t station;  // bits 0-5; bit 6 digital
    std::uint8_t point;
    std::uint32_t time;  // packed
    std::int16_t value;
    std::uint8_t rest[8];
};
#pragma pack(pop)
static_assert(sizeof(ArchiveRecord) == 16);

inline bool SameRecord(const ArchiveRecord& a, const ArchiveRecord& b) {
    return a.time == b.time && a.station == b.station && a.point == b.point && a.value == b.value;
}

// Packed times: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year
// minus the year base. Compared as plain numbers they are in time order.
constexpr std::uint32_t kDateMask = ~0x1FFFFu;
struct TimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
void UpdateYearBase();
int YearBase();
std::uint32_t PackTime(const TimeParts& t);
TimeParts UnpackTime(std::uint32_t time);
std::uint32_t PackedNow();
// True for a date that exists, from 1998 on.
bool ValidDate(int year, int month, int day);
// "YYYYMMDD.lzb" of the time's date; empty for an impossible date.
std::string DayFileName(std::uint32_t time);
std::string DateText(std::uint32_t time);
std::string TimeText(std::uint32_t time);
std::string DateTimeText(std::uint32_t time);

// The date of a day-file name ("YYYYMMDD.lzb"); false for a year before 1998 or no date.
bool DayFileDate(const std::string& name, int* year, int* month, int* day);

// A line of the point file: its 16 numbers (1: station, bit 6 digital; 2: point) and name.
struct ArchivePoint {
    std::uint8_t numbers[16] = {};
    std::string name;
    std::uint8_t Station() const { return static_cast<std::uint8_t>(numbers[1] & 0x7F); }
    std::uint8_t Number() const { return numbers[2]; }
};

struct ArchiveProjectInfo {
    std::string name;
    std::string folder;
    std::string phone;
    std::string callBack;
    std::string code;
    int dialJob = 0;
    int port = 0;
    int busType = 0;
    int categories = 0;
    int interval = 0;                   // minutes between fetches, 0 never
    int pointCount = -1;                // -1: the point file has no "[LZDat]" line
    std::vector<std::string> dayFiles;  // sorted names of the valid day files
    std::vector<ArchivePoint> points;
    // The fetch.
    int countdown = 0;
    int fetches = 0;
    int timeStep = 0;  // seconds
    std::string fetchPath;
    ArchiveRecord header{};
    std::uint16_t blockCounter = 0;
    std::uint8_t repeats = 0;
    std::uint8_t lastBlock = 0;
    std::uint8_t repeatedBlock = 0;
    bool firstRequest = false;
    bool startWaiting = false;  // a fetch asked for while an exchange was in flight
    std::uint32_t stationTime = 0;
    std::vector<ArchiveRecord> records;  // buffered since the last write
};

// Project number 1.. of the table; null when there is none.
ArchiveProjectInfo* ArchiveProjectAt(int project);
// The last project with that dial job, 0 when none.
int ArchiveProjectOfDialJob(int job);
// At login: the last project with a dial job and the installation's name becomes the port's.
void ChooseArchiveProject(int port, const std::string& stationName);
// A "[Projekt]" value of the configuration.
void AddArchiveProject(const std::string& value);
void ClearArchiveProjects();
void StartDialJob(int port, int project, bool archiveCall);

// The archive flags of a port under its archive lock.
std::uint8_t ArchiveFlags(int port);
void ChangeArchiveFlags(int port, std::uint8_t set, std::uint8_t clear);
void ClearArchiveFlags(int port);

// The fetch (on the owner thread, library lock held).
void ArchiveTimerTick();
void StartArchiveFetch(int port);
void ArchiveEnd(int port, const std::string& text);
// The supervision's part of a port; true when the rest of the port's tick is skipped.
bool ArchiveSupervision(int port);
// 1 while an archive transfer to a client is open (data point 300).
int ArchiveReadOpen(int port);

// The files (no lock needed: each folder belongs to one archive thread).
// Opens a file of the archive (0600, no link followed); -1 on failure. With O_TRUNC the file
// is removed and made anew.
int OpenArchiveFile(const std::string& path, int flags);
std::size_t RecordCount(int fd);
bool ReadRecords(int fd, std::size_t first, std::size_t count, std::vector<ArchiveRecord>& out);
bool WriteRecords(int fd, const ArchiveRecord* records, std::size_t count);
// The index at or before the first record of the time.
std::size_t FindTimeInFile(int fd, std::uint32_t time);
// The last value of every point in a day file, as records in time order.
std::vector<ArchiveRecord> LastValuesOfDay(const std::string& path,
                                           const std::vector<ArchivePoint>& points);
// Spreads a file of records in time order into the day files of the folder; dayFiles is the
// sorted list of the folder's day files, completed with the new ones. Records written.
std::size_t DistributeToDayFiles(const std::string& folder, const std::vector<ArchivePoint>& points,
                                 std::vector<std::string>& dayFiles, const std::string& file);

// The archive thread of a port: stores fetches and searches for archive reads; it waits on its
// condition while there is nothing to do. Its mutex is the port's archive lock.
class TLZThread {
public:
    explicit TLZThread(int port);
    ~TLZThread();  // ends and joins the thread
    TLZThread(const TLZThread&) = delete;
    TLZThread& operator=(const TLZThread&) = delete;

    std::mutex mutex;
    std::condition_variable wake;
    bool terminate = false;
    bool busy = false;

    void Wake();
    void Stop();  // asks the thread to end and waits for it (without the library lock)

private:
    void Run();
    bool HasWork() const;
    void Store();
    void Search();

    int port_;
    std::thread thread_;
};

// The port's archive thread, created when missing (library lock held).
TLZThread* ArchiveThread(int port);
// Ends every port's archive thread (at unload, library lock not held).
void StopArchiveThreads();

// The KDA request record's lock-free helpers for the supervision (archive lock held).
void DropKdaRequest(int port);

}  // namespace ryio
