/*
 * Builds the table of archive projects from configuration values and fetches the stations' records
 * over the bus. A one-minute timer, or the supervision of a port, starts a fetch; from then on the
 * answer handler drives it, since each accepted block sends the request for the next one. Records
 * arrive newest first and are collected until one reaches the header, the newest record already
 * known. The port's archive thread is then woken through the archive flags, and no new fetch may
 * start until its store has ended, because both use the same fetch file and record buffer. The
 * packed-time functions share one year base, which the timer keeps current.
 */
#include "libs/ryio/Archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "libs/ryio/Bus.h"
#include "libs/ryio/BusData.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/time/LocalTime.h"

namespace ryio {

namespace {

constexpr std::size_t kMaxProjects = 50;
// One minute, so a project's countdown, lowered once per tick, counts in minutes.
constexpr std::uint32_t kArchiveTimerMs = 60000;
constexpr int kCategoryArchive = 2;
// Requests of the block protocol: address and text.
constexpr std::uint8_t kFirstBlock = 49, kRepeatBlock = 50, kNextBlock = 51, kEndFetch = 52;
// Records buffered in memory before they go to the fetch file.
constexpr std::size_t kBufferedRecords = 9952;
// ArchiveEnd searches its message for this text to decide whether the fetch file is kept, so a
// caller's wording must match it byte for byte. The escape is a single Latin-1 byte and ends
// before the "t", which is no hex digit.
const char* const kStopText = " Langzeitdaten Stop Datens\xE4tze:";

// Year that the 6-bit year field of a packed time counts from. Atomic, so it can be read without a
// lock while UpdateYearBase changes it.
std::atomic<int> gYearBase{1998};

void StartArchiveTimer();

// Adding to or clearing this vector invalidates the pointers that ArchiveProjectAt has handed out,
// so they must not be kept across either.
std::vector<ArchiveProjectInfo>& Projects() {
    static std::vector<ArchiveProjectInfo> projects;
    return projects;
}

bool FileThere(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

// Changes ASCII letters only and leaves other bytes alone, independent of the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The point file: "[LZDat]" with the interval, then one line per point whose second number
// names a station.
void LoadPointFile(ArchiveProjectInfo& a) {
    std::ifstream in(a.folder + "/" + a.name + ".lzc");
    std::string line;
    bool header = false;
    int points = 0;
    while (std::getline(in, line)) {
        // Files with CR LF line ends leave the CR behind after getline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines before the header are skipped, so a file without one yields no points.
        if (!header) {
            if (line.rfind("[LZDat]", 0) == 0) {
                header = true;
                std::string fields = line;
                a.interval = TextToValue(NextField(fields, 255));
            }
            continue;
        }
        std::string fields = line;
        ArchivePoint point;
        for (auto& n : point.numbers)
            n = static_cast<std::uint8_t>(TextToValue(NextField(fields, 255)));
        point.name = NextField(fields, 30);
        // Only the low six bits decide: 0x41 (station 1, digital) is kept, 0x40 is dropped. Points
        // after the 251st are ignored.
        if ((point.numbers[1] & 0x3F) != 0 && points < 251) {
            a.points.push_back(point);
            ++points;
        }
    }
    // A header without usable points gives 0 and a missing header -1; the supervision starts its
    // first fetch only from 1 upwards.
    a.pointCount = header ? points : -1;
}

}  // namespace

// The outputs are written only on success. "20240229.lzb" gives 2024, 2, 29, while "20230229.lzb"
// is refused because that day does not exist. The extension must be in lower case.
bool DayFileDate(const std::string& name, int* year, int* month, int* day) {
    if (name.size() != 12 || name.substr(8) != ".lzb")
        return false;
    // Must come before stoi, which would throw on text without digits and would accept signs or
    // blanks.
    for (int i = 0; i < 8; ++i)
        if (name[static_cast<std::size_t>(i)] < '0' || name[static_cast<std::size_t>(i)] > '9')
            return false;
    const int y = std::stoi(name.substr(0, 4)), m = std::stoi(name.substr(4, 2)),
              d = std::stoi(name.substr(6, 2));
    if (!ValidDate(y, m, d))
        return false;
    *year = y, *month = m, *day = d;
    return true;
}

// The month is checked before it indexes the table. 2000 is a leap year through the 400 rule, 2100
// is not.
bool ValidDate(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1998 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

namespace {
// The library's localNow hook, when set, replaces the system clock for everything here that asks
// for the time.
platform::LocalTime Now() {
    return Lib().localNow ? Lib().localNow() : platform::LocalNow();
}
}  // namespace

// Moves the base in steps of 64 years, the range of the 6-bit field: 2025 gives 27 / 64 = 0 and
// keeps 1998, 2062 gives 64 / 64 = 1 and moves to 2062. A packed value is read correctly only
// under the base it was packed with.
void UpdateYearBase() {
    const int year = Now().year;
    gYearBase = year < 1998 ? 1998 : 1998 + (year - 1998) / 64 * 64;
}

int YearBase() {
    return gYearBase;
}

// Puts the year in the top bits and the second in the lowest, so comparing numbers compares times.
// With base 1998, 2024-03-05 06:07:08 has year field 26 and becomes 1758093768.
std::uint32_t PackTime(const TimeParts& t) {
    // The mask wraps a year outside the 64-year window: 1997 under base 1998 would become 63 and
    // sort after everything else.
    const auto year = static_cast<std::uint32_t>(t.year - YearBase()) & 0x3F;
    return year << 26 | (static_cast<std::uint32_t>(t.month) & 0xF) << 22 |
           (static_cast<std::uint32_t>(t.day) & 0x1F) << 17 |
           (static_cast<std::uint32_t>(t.hour) & 0x1F) << 12 |
           (static_cast<std::uint32_t>(t.minute) & 0x3F) << 6 |
           (static_cast<std::uint32_t>(t.second) & 0x3F);
}

// Does no range check: time 0 gives month 0 and day 0, which callers such as DayFileName must
// catch themselves.
TimeParts UnpackTime(std::uint32_t time) {
    TimeParts t;
    t.year = static_cast<int>(time >> 26) + YearBase();
    t.month = static_cast<int>(time >> 22 & 0xF);
    t.day = static_cast<int>(time >> 17 & 0x1F);
    t.hour = static_cast<int>(time >> 12 & 0x1F);
    t.minute = static_cast<int>(time >> 6 & 0x3F);
    t.second = static_cast<int>(time & 0x3F);
    return t;
}

std::uint32_t PackedNow() {
    const platform::LocalTime n = Now();
    return PackTime({n.year, n.month, n.day, n.hour, n.minute, n.second});
}

std::string DayFileName(std::uint32_t time) {
    const TimeParts t = UnpackTime(time);
    if (!ValidDate(t.year, t.month, t.day))
        return {};
    return ValueText(t.year, 4, '0') + ValueText(t.month, 2, '0') + ValueText(t.day, 2, '0') +
           ".lzb";
}

std::string DateText(std::uint32_t time) {
    const TimeParts t = UnpackTime(time);
    return ValueText(t.day, 2, '0') + "." + ValueText(t.month, 2, '0') + "." +
           ValueText(t.year, 4, '0');
}

std::string TimeText(std::uint32_t time) {
    const TimeParts t = UnpackTime(time);
    return ValueText(t.hour, 2, '0') + ":" + ValueText(t.minute, 2, '0') + ":" +
           ValueText(t.second, 2, '0');
}

std::string DateTimeText(std::uint32_t time) {
    return DateText(time) + " " + TimeText(time);
}

// Numbers start at 1, so 0 in a port's archiveProject means no project and yields null here.
ArchiveProjectInfo* ArchiveProjectAt(int project) {
    auto& list = Projects();
    return project >= 1 && project <= static_cast<int>(list.size())
               ? &list[static_cast<std::size_t>(project - 1)]
               : nullptr;
}

int ArchiveProjectOfDialJob(int job) {
    auto& list = Projects();
    // Job 0 stands for no dial job; without this test it would match a project that has none.
    if (job == 0)
        return 0;
    for (int i = static_cast<int>(list.size()); i >= 1; --i)
        if (list[static_cast<std::size_t>(i - 1)].dialJob == job)
            return i;
    return 0;
}

// The name takes the same ToFileName and Lower steps as in AddArchiveProject, otherwise the two
// would not compare equal. Without a match the port keeps its project, folder and code. The port
// must exist, as it is used unchecked.
void ChooseArchiveProject(int port, const std::string& stationName) {
    TComPort* p = Lib().ports[port];
    auto& list = Projects();
    const std::string name = Lower(ToFileName(stationName));
    for (int i = static_cast<int>(list.size()); i >= 1; --i) {
        const ArchiveProjectInfo& a = list[static_cast<std::size_t>(i - 1)];
        if (a.dialJob == 0 || a.name != name)
            continue;
        p->archiveProject = static_cast<std::uint16_t>(i);
        ToShort(std::string_view(a.folder).substr(0, 150), p->archiveFolder);
        ToShort(a.code, p->accessCode);
        return;
    }
}

void ClearArchiveProjects() {
    Projects().clear();
}

// The value starts with the port number; from the first slash on come the name, the dial job and
// the flags. A bad port, a full table or a missing project file drops the value without a message.
// The port is created only once the project file has been found.
void AddArchiveProject(const std::string& value) {
    Library& lib = Lib();
    auto& list = Projects();
    int port = TextToValue(value);
    if (port < 1 || port > kMaxPort || list.size() >= kMaxProjects)
        return;
    std::size_t slash = value.find('/');
    std::string fields = slash == std::string::npos ? std::string() : value.substr(slash);
    ArchiveProjectInfo a;
    a.port = port;
    a.name = Lower(ToFileName(NextField(fields, 255)));
    a.dialJob = TextToValue(NextField(fields, 255));
    std::string flags = NextField(fields, 255);
    a.folder = lib.settings.workFolder + "/" + a.name;
    std::string file = a.folder + "/" + a.name + ".apr";
    int busType = 1;
    // The extension decides the bus type: ".apr" means 1 and is preferred, ".bpr" means 2.
    if (!FileThere(file)) {
        file = a.folder + "/" + a.name + ".bpr";
        busType = 2;
    }
    if (!FileThere(file))
        return;  // no project file: no project
    CreatePort(port);
    TComPort* p = lib.ports[port];
    ToShort(std::string_view(a.folder).substr(0, 150), p->archiveFolder);
    p->busType = static_cast<std::uint8_t>(busType);
    ChangeArchiveFlags(port, kArchiveHasProject, 0);
    if (p->modemPort) {
        std::ifstream in(file);
        std::string line;
        // The loop runs to the end of the file, so the last "[TelNr]" line wins.
        while (std::getline(in, line)) {
            std::size_t at = line.find("[TelNr]");
            if (at == std::string::npos)
                continue;
            // The tag has 7 characters and 3 more are skipped, so the fields start at offset 10; a
            // shorter line counts as empty.
            std::string rest = at + 10 <= line.size() ? line.substr(at + 10) : std::string();
            if (!rest.empty() && rest.back() == '\r')
                rest.pop_back();
            rest = "/" + rest;
            std::string phone = NextField(rest, 255);
            std::string code = NextField(rest, 255);
            std::string callBack = NextField(rest, 255);
            // Reads past the fourth field, which is not used, to reach the prefix.
            NextField(rest, 255);
            std::string prefix = NextField(rest, 255);
            phone = prefix + phone;
            // One unusable number discards both, and the empty phone then cancels the dial job
            // below.
            if (!IsDialText(phone) || !IsDialText(callBack)) {
                phone.clear();
                callBack.clear();
            }
            a.phone = phone;
            a.callBack = callBack;
            a.code = CodeScramble(code.substr(0, 4)).substr(0, 4);
        }
        if (a.phone.empty())
            a.dialJob = 0;
    } else {
        SetLineParams(port, lib.cfg[busType].line);
        a.dialJob = 0;
    }
    // Character k after "D=" sets bit k, so the first character is the lowest bit: "D=101" gives 1
    // + 4 = 5. Characters beyond 16 are ignored.
    if (std::size_t at = flags.find("D="); at != std::string::npos) {
        const std::string bits = flags.substr(at + 2, 16);
        for (std::size_t k = 0; k < bits.size(); ++k)
            if (bits[k] == '1')
                a.categories |= 1 << k;
    }
    // Merged with OR, so several projects on one port add up their categories.
    if (a.categories != 0 && lib.block) {
        const std::size_t at = StatusBlock::Port(port) + sh::kCategories;
        lib.block->Set16(at, static_cast<std::uint16_t>(lib.block->Get16(at) | a.categories));
    }
    a.busType = busType;
    for (const std::string& entry : ListFiles(a.folder + "/*.lzb")) {
        int y = 0, m = 0, d = 0;
        if (entry.rfind("-:", 0) == 0 && DayFileDate(entry.substr(2), &y, &m, &d))
            a.dayFiles.push_back(entry.substr(2));
    }
    // With names of the form YYYYMMDD, text order is date order. FetchHeader relies on this when
    // it takes the last name as the newest day.
    std::sort(a.dayFiles.begin(), a.dayFiles.end());
    LoadPointFile(a);
    // A countdown of 1 makes the first tick act on the project instead of waiting a whole
    // interval.
    if (a.interval != 0) {
        a.countdown = 1;
        StartArchiveTimer();
    }
    list.push_back(a);
    // On a port without a modem the project added last becomes the port's own; a modem port gets
    // its project at login through ChooseArchiveProject.
    if (!p->modemPort)
        p->archiveProject = static_cast<std::uint16_t>(list.size());
}

// The archive flags.

std::uint8_t ArchiveFlags(int port) {
    // The lock lives in the archive thread object, so even reading the flags needs that thread.
    // Never call this with the port's archive lock held: the mutex is not recursive.
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    TLZThread* t = p ? ArchiveThread(port) : nullptr;
    if (!t)
        return 0;
    std::lock_guard lock(t->mutex);
    return p->archiveFlags;
}

// Clears first and sets afterwards, so a bit given in both ends up set. The thread is woken after
// the lock is released, so it can take the mutex at once.
void ChangeArchiveFlags(int port, std::uint8_t set, std::uint8_t clear) {
    TComPort* p = port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
    TLZThread* t = p ? ArchiveThread(port) : nullptr;
    if (!t)
        return;
    {
        std::lock_guard lock(t->mutex);
        p->archiveFlags = static_cast<std::uint8_t>((p->archiveFlags & ~clear) | set);
    }
    if (set & kArchiveStoreWaiting)
        t->Wake();
}

void ClearArchiveFlags(int port) {
    // This also drops kArchiveFetchStarted, so the supervision will start a first fetch again for
    // a project with points.
    ChangeArchiveFlags(port, 0, 0xFF);
}

// The fetch.

namespace {

TComPort* PortOf(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

ArchiveProjectInfo* ProjectOfPort(int port) {
    TComPort* p = PortOf(port);
    return p ? ArchiveProjectAt(p->archiveProject) : nullptr;
}

void StartArchiveTimer() {
    Lib().archiveTimer.Start(kArchiveTimerMs, ArchiveTimerTick);
}

// Replaces the file by one holding the header alone, which is the state of a fetch that has
// brought nothing yet.
bool WriteHeaderOnly(const std::string& path, const ArchiveRecord& header) {
    const int fd = OpenArchiveFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return false;
    const bool ok = WriteRecords(fd, &header, 1);
    ::close(fd);
    return ok;
}

bool AppendRecords(const std::string& path, const std::vector<ArchiveRecord>& records) {
    // Nothing to write counts as success, and the file is not created.
    if (records.empty())
        return true;
    const int fd = OpenArchiveFile(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0)
        return false;
    const bool ok = WriteRecords(fd, records.data(), records.size());
    ::close(fd);
    return ok;
}

// The header a fetch compares with: the newest record of the last fetch, or the last record
// of the newest day file.
ArchiveRecord FetchHeader(const ArchiveProjectInfo& a) {
    ArchiveRecord header{};
    std::vector<ArchiveRecord> found;
    const int fd = OpenArchiveFile(a.fetchPath, O_RDONLY);
    if (fd >= 0) {
        const std::size_t n = RecordCount(fd);
        // Record 0 is the header the last fetch began with and record 1 the newest record it
        // brought. If the file holds only the header, that fetch added nothing and the header
        // stays valid.
        if (n >= 1 && ReadRecords(fd, n >= 2 ? 1 : 0, 1, found) && found.size() == 1)
            header = found[0];
        ::close(fd);
    } else if (!a.dayFiles.empty()) {
        // Without a fetch file, the last record of the newest day file serves, as day files are in
        // time order.
        const int day = OpenArchiveFile(a.folder + "/" + a.dayFiles.back(), O_RDONLY);
        if (day >= 0) {
            const std::size_t n = RecordCount(day);
            if (n >= 2 && ReadRecords(day, n - 1, 1, found) && found.size() == 1)
                header = found[0];
            ::close(day);
        }
    }
    // Only the first 8 bytes come from the station. If nothing was found the header is all zero,
    // so no record is older than it and the fetch runs to the end of the station's archive.
    std::fill(std::begin(header.rest), std::end(header.rest), 0);
    return header;
}

// Declared early because the handler and SendArchiveRequest refer to each other.
void ArchiveBlockAnswer(std::uint8_t port);

void SendArchiveRequest(int port, std::uint8_t address) {
    // Remembered so that a lost first request is repeated as a first request, and so that the
    // station's time is looked for only in its answer.
    if (ArchiveProjectInfo* a = ProjectOfPort(port))
        a->firstRequest = address == kFirstBlock;
    ABusSendText(port, address, "R", ArchiveBlockAnswer);
}

// The end request is repeated while fewer than 2 retries are counted; after that its loss is
// accepted, since the records are already here.
void ArchiveQuitAnswer(std::uint8_t port) {
    if (TestComFlag(port, kComAnswered))
        return;
    if (TFCom* com = Com(port); com && com->retries < 2)
        Resend(port);
}

// The fetch has ended: the end request, and the records go to the archive thread.
void FetchEnded(int port, ArchiveProjectInfo& a) {
    TComPort* p = PortOf(port);
    ABusSendText(port, kEndFetch, "W00", ArchiveQuitAnswer);
    MonitorMsg(port, a.name + " Langzeitdaten Block: " + std::to_string(a.blockCounter), 3,
               kCategoryArchive);
    TLZThread* t = ArchiveThread(port);
    if (!t)
        return;
    {
        // The flag and projectStoring change under one lock, so the thread cannot see the flag
        // without its project. If a store is already waiting, its project number is left untouched
        // and only the second flag is set. archiveTransfer stays set meanwhile.
        std::lock_guard lock(t->mutex);
        if (!(p->archiveFlags & kArchiveStoreWaiting)) {
            p->archiveFlags |= kArchiveStoreWaiting;
            p->projectStoring = p->archiveProject;
        } else {
            p->archiveFlags |= kArchiveSecondStore;
        }
    }
    t->Wake();
}

void ArchiveBlockAnswer(std::uint8_t port) {
    TComPort* p = PortOf(port);
    ArchiveProjectInfo* a = ProjectOfPort(port);
    if (!p || !a)
        return;
    if (!TestComFlag(port, kComAnswered) || !p->archiveTransfer) {
        // Allows six repeats in a row, as the counter goes from 0 to 6; an accepted block sets it
        // back to 0.
        if (a->repeats <= 5) {
            ++a->repeats;
            SendArchiveRequest(port, a->firstRequest ? kFirstBlock : kRepeatBlock);
            return;
        }
        // Resetting the file to its header makes the next fetch start from the same point and ask
        // again for everything that was dropped here.
        a->records.clear();
        WriteHeaderOnly(a->fetchPath, a->header);
        ArchiveEnd(port, " Langzeitdaten Fehler: " + std::to_string(a->blockCounter));
        return;
    }
    // Restarts the timeout: the supervision lowers this once per tick and ends the transfer when
    // it reaches 0.
    p->connectionTime = 6;
    ClearComFlag(port, kComAnswered);
    // The answer text: length N, block number, N bytes of 8-byte entries.
    const std::uint8_t* t = p->answerText;
    // The length comes from the station, so it is limited to what the answer buffer holds after
    // the two leading bytes.
    const std::size_t n = std::min<std::size_t>(t[0], kAnswerText - 2);
    const std::uint8_t block = t[1];
    // The block number is one byte and the counter has 16 bits, so only the low byte is compared:
    // counter 256 matches block 0.
    if (block != static_cast<std::uint8_t>(a->blockCounter)) {
        // When the previous block arrives again, the next one is requested again and repeatedBlock
        // records that. While the two are equal, a further unexpected block only restarts the
        // answer timer and clears the mark.
        if (a->lastBlock == a->repeatedBlock) {
            StartAnswerTimer(port, 900);
            a->repeatedBlock = 0;
        } else if (block == a->lastBlock) {
            a->repeatedBlock = a->lastBlock;
            a->repeats = 0;
            SendArchiveRequest(port, kNextBlock);
        }
        return;
    }
    OwnAnswer(port);  // the block asked for
    // Less than one whole entry means the station has nothing more to send.
    bool ended = n < 8;
    std::size_t at = 2;
    // Rounded down to whole entries: N = 20 gives 2 + 16 = 18, so two entries are read and 4 bytes
    // ignored.
    const std::size_t end = 2 + n / 8 * 8;
    // The 8 bytes match the packed start of ArchiveRecord: station, point, time and value. Copying
    // them avoids an unaligned read, and the rest stays zero.
    auto entry = [&](std::size_t i) {
        ArchiveRecord r{};
        std::memcpy(&r, t + i, 8);
        return r;
    };
    if (!ended && a->firstRequest) {
        const ArchiveRecord first = entry(at);
        // Station 0 with point 0 is no record but the station's own clock; it is kept apart and
        // skipped.
        if (first.station == 0 && first.point == 0 && first.time != 0) {
            a->stationTime = first.time;
            at += 8;
        }
    }
    for (; !ended && at < end; at += 8) {
        const ArchiveRecord r = entry(at);
        const ArchiveRecord& h = a->header;
        // A record with the header's time but another point or value is still taken, since several
        // records can share one second. Only the header itself, an older time or an empty entry
        // ends the fetch.
        if (r.time == 0 || r.time < h.time || SameRecord(r, h)) {
            ended = true;
            break;
        }
        a->records.push_back(r);
    }
    if (ended) {
        FetchEnded(port, *a);
        return;
    }
    MonitorMsg(port, a->name + " Langzeitdaten Block: " + std::to_string(a->blockCounter), 4,
               kCategoryArchive);
    // Must be set before the counter moves on, as it names the block just accepted.
    a->lastBlock = static_cast<std::uint8_t>(a->blockCounter);
    ++a->blockCounter;
    a->repeats = 0;
    SendArchiveRequest(port, kNextBlock);
    if (a->records.size() > kBufferedRecords) {
        AppendRecords(a->fetchPath, a->records);
        a->records.clear();
    }
}

}  // namespace

// Returns without a message when a condition is not met, so a caller that needs to know whether
// the fetch began must look at archiveTransfer afterwards.
void StartArchiveFetch(int port) {
    Library& lib = Lib();
    TComPort* p = PortOf(port);
    ArchiveProjectInfo* a = ProjectOfPort(port);
    TFCom* com = Com(port);
    if (!p || !a || !com || !com->line)
        return;
    // The fetch file and the record buffer belong to the store until it has ended.
    if (ArchiveFlags(port) & kArchiveStoreWaiting)
        return;
    // An exchange in flight keeps its request and handler: the fetch waits for the line to be
    // free (the supervision starts it), or the exchange's end would be taken as the fetch's.
    if (TestComFlag(port, kComWaiting) || LineUnsettled(port)) {
        a->startWaiting = true;
        return;
    }
    a->startWaiting = false;
    // Keeps the supervision from starting the first fetch over and over.
    ChangeArchiveFlags(port, kArchiveFetchStarted, 0);
    a->records.clear();
    std::string folder = FromShort(p->archiveFolder);
    std::string base = LastPathPart(folder);
    if (folder.empty()) {
        ToShort(std::string_view(a->folder).substr(0, 150), p->archiveFolder);
        folder = a->folder;
        base.clear();
    }
    const std::string station = FromShort(p->stationName);
    // Gives each station suffix its own fetch file: folder name "nordwest" and station
    // "ABCDEFGH-07" give "nordwe" + "07".
    if (p->modemPort && station.size() > 10 && station[8] == '-')
        base = base.substr(0, 6) + station.substr(9, 2);
    char com2[8];
    std::snprintf(com2, sizeof com2, "com%02d", port);
    a->fetchPath = base.empty() ? lib.settings.workFolder + "/" + com2 + ".lzp"
                                : folder + "/" + ToFileName(base) + ".lzp";
    // The header must be read before the next line truncates the same file, otherwise the point
    // where the last fetch stopped would be lost.
    a->header = FetchHeader(*a);
    WriteHeaderOnly(a->fetchPath, a->header);
    a->blockCounter = 0;
    a->repeats = 0;
    a->lastBlock = 0;
    a->repeatedBlock = 0;
    // Set before the request goes out, because the answer handler treats a cleared archiveTransfer
    // like a failed answer.
    p->archiveTransfer = 1;
    p->connectionTime = 6;
    MonitorMsg(port, a->name + " Langzeitdaten Start", 3, kCategoryArchive);
    SendArchiveRequest(port, kFirstBlock);
    ++a->fetches;
}

void ArchiveEnd(int port, const std::string& text) {
    Library& lib = Lib();
    TComPort* p = PortOf(port);
    ArchiveProjectInfo* a = ProjectOfPort(port);
    if (!p || !a)
        return;
    // The transfer ends even on a port that is no longer ready: else no fetch would follow.
    p->archiveTransfer = 0;
    a->records.clear();
    if (!PortReady(port))
        return;
    // A direct line needs no hang-up time. A dialled one gets the archive time if the call was
    // made for the archive, else the normal connect time.
    p->connectionTime = !p->modemPort    ? std::int16_t{0}
                        : p->archiveCall ? lib.settings.archiveConnect
                                         : lib.settings.connectTime;
    MonitorMsg(port, a->name + text, 3, kCategoryArchive);
    // Any ending other than the stop text cuts the file back to its header, so partly fetched
    // records are not taken for a finished fetch.
    if (text.find(kStopText) == std::string::npos && !a->fetchPath.empty())
        WriteHeaderOnly(a->fetchPath, a->header);
    StartArchiveTimer();
}

void ArchiveTimerTick() {
    Library& lib = Lib();
    // Stopped first and started again only if some project has an interval, so the timer does not
    // run without need.
    lib.archiveTimer.Stop();
    UpdateYearBase();
    bool any = false;
    for (int i = 1; ArchiveProjectInfo* a = ArchiveProjectAt(i); ++i) {
        if (a->interval == 0)
            continue;
        any = true;
        TComPort* p = PortOf(a->port);
        // A port that is not ready keeps its countdown, so the project comes up soon after the
        // port returns.
        if (!p || !PortReady(a->port) || a->countdown <= 0)
            continue;
        if (--a->countdown != 0)
            continue;
        // A short retry in case nothing can start now; a started fetch or dial job replaces it
        // with the full interval.
        a->countdown = p->archiveProject == i ? 2 : 1;
        if (p->archiveTransfer)
            continue;
        if (p->archiveProject == i && !p->modemPort) {
            a->countdown = a->interval;
            // The interval counts from here even if the line is busy, since StartArchiveFetch then
            // leaves startWaiting for the supervision.
            StartArchiveFetch(a->port);
        } else if (p->archiveProject == 0 && a->dialJob != 0 && !p->dialRequest && !p->incoming &&
                   !p->connected) {
            StartDialJob(a->port, i, true);
            a->countdown = a->interval;
        }
    }
    if (any)
        StartArchiveTimer();
}

bool ArchiveSupervision(int port) {
    TComPort* p = PortOf(port);
    if (!p)
        return false;
    if (TLZThread* t = ArchiveThread(port)) {
        std::lock_guard lock(t->mutex);
        // A watchdog of 0 is off. The request is dropped on the step from 1 to 0, with the archive
        // lock still held as DropKdaRequest requires.
        if (p->kdaWatchdog != 0 && --p->kdaWatchdog == 0)
            DropKdaRequest(port);
    }
    ArchiveProjectInfo* a = ProjectOfPort(port);
    const std::uint8_t flags = ArchiveFlags(port);
    // The same test as in StartArchiveFetch; without it a waiting fetch would only be put back to
    // waiting.
    const bool lineFree = !TestComFlag(port, kComWaiting) && !LineUnsettled(port);
    if (a && a->startWaiting && !p->archiveTransfer && !(flags & kArchiveStoreWaiting) &&
        lineFree) {
        a->startWaiting = false;
        StartArchiveFetch(port);
        if (p->archiveTransfer)
            return true;
    }
    // The first fetch of a project with points. The rest of the tick is skipped even while the
    // line is busy, so the fetch gets the line next.
    if (a && a->pointCount >= 1 && !(flags & kArchiveFetchStarted) && !p->initPending) {
        // A telegram in flight is not cut off: the next tick starts the fetch.
        if (lineFree)
            StartArchiveFetch(port);
        return true;
    }
    if (p->archiveTransfer) {
        // A fetch that has ended waits for its store, which ends the transfer.
        if (!(flags & kArchiveStoreWaiting) && p->connectionTime > 0 && --p->connectionTime == 0)
            ArchiveEnd(port, " Langzeitdaten TimeOut");
        return true;
    }
    return false;
}

}  // namespace ryio
