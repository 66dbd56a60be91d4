// The archive thread of a port (storing fetches, searching the day files) and the archive read
// ReadAnBn that hands the found records to a client.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Bus.h"
#include "libs/ryio/BusData.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::size_t kFetchBlock = 10000;
constexpr std::size_t kSearchBlock = 5000;
// Bounds the index into the request's records. 5000 records of 5 words and 9 header words make
// 25009 words, which keeps the 16-bit end offset from overflowing for start offsets up to 40526.
constexpr std::size_t kMaxFound = 5000;
constexpr int kCategoryArchive = 2, kCategoryRead = 16;
// Loaded into kdaWatchdog when a request is entered and again at each accepted step of its
// transfer; 0 is written when the request ends.
constexpr std::uint16_t kWatchdogTicks = 6;

TComPort* PortOf(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

std::string Digits(std::uint32_t value, std::size_t width) {
    return ValueText(static_cast<std::int32_t>(value), width, '0');
}

// The cursor entry of a station's point: low half last delivered, high half newest available.
std::uint64_t* Cursor(TBusDevice* d, bool analog, int point) {
    if (!d || point < 0)
        return nullptr;
    const TBusCfg& cfg = Lib().cfg[d->busType == 2 ? 2 : 1];
    const int max = analog ? cfg.archivedAnalogMax : cfg.archivedDigitalMax;
    if (point > max)
        return nullptr;
    return analog ? &d->archiveAnalog[point] : &d->archiveDigital[point];
}

std::uint32_t Delivered(std::uint64_t c) {
    return static_cast<std::uint32_t>(c);
}
std::uint32_t Newest(std::uint64_t c) {
    return static_cast<std::uint32_t>(c >> 32);
}
void SetDelivered(std::uint64_t& c, std::uint32_t t) {
    // Only the low half changes: with newest 9 and delivered 4, setting 9 leaves both halves at 9,
    // which means nothing is waiting.
    c = (c & 0xFFFFFFFF00000000ull) | t;
}
void SetNewest(std::uint64_t& c, std::uint32_t t) {
    c = (c & 0xFFFFFFFFull) | static_cast<std::uint64_t>(t) << 32;
}

TBusDevice* StationOf(TComPort* p, int number) {
    return p && p->stations && number >= 1 && number < kStations ? p->stations[number] : nullptr;
}

std::string PointText(int station, bool analog, int point) {
    return Digits(static_cast<std::uint32_t>(station), 2) + (analog ? "A" : "D") +
           Digits(static_cast<std::uint32_t>(point), 3);
}

// The request ends: the cursor moves to the last record handed out (library lock held, the
// archive lock not).
void AdvanceCursor(int port, int station, bool analog, int point, std::uint32_t time) {
    // The station is looked up anew and may be missing, in which case no cursor moves.
    if (std::uint64_t* c = Cursor(StationOf(PortOf(port), station), analog, point))
        SetDelivered(*c, time);
    SaveBusData(port);
}

}  // namespace

// The archive thread.

TLZThread::TLZThread(int port) : port_(port) {
    // The promise is a local that the new thread uses by reference, so the constructor must wait
    // for the id before it returns. The thread sets the id before it enters Run and needs no lock
    // for that, so a caller may hold the library lock.
    std::promise<std::uint32_t> id;
    auto started = id.get_future();
    thread_ = std::thread([this, &id] {
        id.set_value(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
        Run();
    });
    const std::uint32_t tid = started.get();
    if (StatusBlock* b = Lib().block.get())
        b->Set32(StatusBlock::Port(port) + sh::kArchiveThread, tid);
}

TLZThread::~TLZThread() {
    Stop();
}

void TLZThread::Wake() {
    std::lock_guard lock(mutex);
    wake.notify_all();
}

// Waits for the round under way, and that round takes the library lock, so the caller must hold
// neither that lock nor the mutex. Called from the archive thread itself, it only sets the flag
// and does not join.
void TLZThread::Stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the thread can't test the condition, miss the change and then go
        // to sleep.
        terminate = true;
        wake.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

// Called with the mutex held. A request counts as work until it has been searched; afterwards it
// stays entered for the client without waking the thread again.
bool TLZThread::HasWork() const {
    const TComPort* p = Lib().ports[port_];
    const TKdaRequest& k = *p->kdaRequest;
    return (p->archiveFlags & kArchiveStoreWaiting) || (k.station != 0 && !k.searched);
}

void TLZThread::Run() {
    Library& lib = Lib();
    std::unique_lock lock(mutex);
    for (;;) {
        // The condition is tested before sleeping, so work entered while the thread was busy is
        // found without another notify.
        wake.wait(lock, [this] { return terminate || HasWork(); });
        if (terminate)
            return;
        // Set before the mutex is released, so StartKdaRequest doesn't open a transfer while a
        // round is running.
        busy = true;
        // A waiting store goes ahead of a search. The choice is kept in a local because the flags
        // can change while the round runs without the lock.
        const bool store = (lib.ports[port_]->archiveFlags & kArchiveStoreWaiting) != 0;
        // The lock order is library lock first, then this mutex. Store and Search take both, so
        // the mutex must be free before they start.
        lock.unlock();
        try {
            if (store)
                Store();
            else
                Search();
        } catch (...) {
            // A fault ends this round; the loop goes on.
        }
        if (store) {
            // Runs after a fault as well. Otherwise the waiting flag would stay set and the same
            // store would be started over and over.
            std::lock_guard library(lib.lock);
            lock.lock();
            TComPort* p = lib.ports[port_];
            // With two stores queued, the first one to finish clears only the second flag and
            // names the next project. The waiting flag stays set, so the loop stores once more,
            // and that round clears it.
            if (p->archiveFlags & kArchiveSecondStore) {
                p->projectStoring = p->archiveProject;
                p->archiveFlags &= static_cast<std::uint8_t>(~kArchiveSecondStore);
            } else {
                p->archiveFlags &= static_cast<std::uint8_t>(~kArchiveStoreWaiting);
            }
            lock.unlock();
        }
        lock.lock();
        busy = false;
    }
}

// Stores the fetched records: the fetch file backwards into the temporary file in time order,
// then into the day files.
void TLZThread::Store() {
    Library& lib = Lib();
    int project = 0;
    ArchiveProjectInfo copy;
    std::vector<ArchiveRecord> buffered;
    {
        // What the store needs is copied under the lock, so the slow file work below can run
        // without blocking the rest of the library.
        std::lock_guard library(lib.lock);
        TComPort* p = lib.ports[port_];
        {
            std::lock_guard own(mutex);
            project = p->projectStoring;
        }
        ArchiveProjectInfo* a = ArchiveProjectAt(project);
        if (!a)
            return;
        // Takes over the buffered records and leaves an empty vector behind, so records that
        // arrive during the store are collected for a later one.
        buffered.swap(a->records);
        copy.name = a->name;
        copy.folder = a->folder;
        copy.fetchPath = a->fetchPath;
        copy.points = a->points;
        copy.dayFiles = a->dayFiles;
        copy.stationTime = a->stationTime;
        copy.header = a->header;
        copy.interval = a->interval;
        copy.timeStep = a->timeStep;
    }
    std::size_t total = 0;
    bool moved = false;
    const int fetch = OpenArchiveFile(copy.fetchPath, O_RDWR);
    const int temp =
        OpenArchiveFile(copy.folder + "/" + copy.name + ".lzb", O_RDWR | O_CREAT | O_TRUNC);
    if (fetch >= 0 && temp >= 0) {
        // WriteRecords writes at the file position, so it must stand at the end for the buffered
        // records to follow those already in the file.
        if (::lseek(fetch, 0, SEEK_END) >= 0)
            WriteRecords(fetch, buffered.data(), buffered.size());
        std::vector<ArchiveRecord> block;
        // Record 0 is the header and is never taken as data, hence the limits of 1. A file of
        // 25001 records is read as 15001 to 25000, then 5001 to 15000, then 1 to 5000.
        for (std::size_t end = RecordCount(fetch); end > 1;) {
            const std::size_t first = end - 1 > kFetchBlock ? end - kFetchBlock : 1;
            if (!ReadRecords(fetch, first, end - first, block))
                break;
            std::reverse(block.begin(), block.end());
            {
                std::lock_guard library(lib.lock);
                TComPort* p = lib.ports[port_];
                for (const ArchiveRecord& r : block) {
                    // The low six bits are the station's number and 0x40 marks a digital point:
                    // 0x45 is a digital point of station 5.
                    TBusDevice* d = StationOf(p, r.station & 0x3F);
                    if (!d)
                        continue;
                    // Ties the station to this project; Search finds the folder and the day files
                    // through it.
                    d->archiveProject = static_cast<std::uint8_t>(project);
                    // Every record of a point overwrites the newest time, so the last one in the
                    // reversed order stands.
                    if (std::uint64_t* c = Cursor(d, !(r.station & 0x40), r.point))
                        SetNewest(*c, r.time);
                }
            }
            // Done after the cursor update, which relies on the reversed order. It sorts within
            // this block only, and records of equal time keep their reversed order.
            std::stable_sort(
                block.begin(), block.end(),
                [](const ArchiveRecord& a, const ArchiveRecord& b) { return a.time < b.time; });
            if (!WriteRecords(temp, block.data(), block.size()))
                break;
            total += block.size();
            end = first;
        }
        if (total > 0) {
            // New day names are added to the copied list; they reach the project itself only in
            // the merge at the end.
            DistributeToDayFiles(copy.folder, copy.points, copy.dayFiles,
                                 copy.folder + "/" + copy.name + ".lzb");
            // The step is in seconds, as the addition to the header's time shows. An interval of 5
            // gives 150 after a store with records and 300 after an empty one.
            copy.timeStep = copy.interval * 30;
        } else {
            // Nothing came: the next fetch starts later than this one did.
            ArchiveRecord& h = copy.header;
            // A time noted for the station takes precedence over a computed one.
            if (copy.stationTime != 0) {
                h.time = copy.stationTime;
            } else {
                const TimeParts t = UnpackTime(h.time);
                // From 10:59:30 with a step of 90 this is 39570 + 90 = 39660 seconds, which the
                // divisions below turn into 11:01:00.
                const int seconds = t.hour * 3600 + t.minute * 60 + t.second + copy.timeStep;
                // A step past midnight is not carried into the date. The start becomes today's
                // date with the time bits zero.
                if (seconds >= 86400) {
                    h.time = PackedNow() & kDateMask;
                } else {
                    TimeParts n = t;
                    n.hour = seconds / 3600;
                    n.minute = seconds / 60 % 60;
                    n.second = seconds % 60;
                    // The date bits come from the old header and the time bits from the new time,
                    // so the date stays as it was.
                    h.time = (h.time & kDateMask) | (PackTime(n) & ~kDateMask);
                }
            }
            ::pwrite(fetch, &h, sizeof h, 0);
            // The header goes back over record 0 of the fetch file. The project's copy in memory
            // must follow it, and this flag tells the end of the method to do so.
            moved = true;
            copy.timeStep = copy.interval * 60;
        }
    }
    if (fetch >= 0)
        ::close(fetch);
    if (temp >= 0)
        ::close(temp);
    std::lock_guard library(lib.lock);
    // Looked up again by number, because the lock was released during the file work and the
    // project may have gone.
    if (ArchiveProjectInfo* a = ArchiveProjectAt(project)) {
        // Merged name by name instead of assigned, so names that entered the project's list
        // meanwhile are kept. Each goes to its sorted place, as the searches in this list require.
        for (const std::string& day : copy.dayFiles) {
            auto at = std::lower_bound(a->dayFiles.begin(), a->dayFiles.end(), day);
            if (at == a->dayFiles.end() || *at != day)
                a->dayFiles.insert(at, day);
        }
        a->timeStep = copy.timeStep;
        if (moved)
            a->header = copy.header;
    }
    SaveBusData(port_);
    ArchiveEnd(port_, " Langzeitdaten Stop Datens\xE4tze:" + std::to_string(total));
}

// Looks for the records of the request in the day files of the station's project.
void TLZThread::Search() {
    Library& lib = Lib();
    int station = 0, point = 0;
    bool analog = true;
    std::uint32_t generation = 0, from = 0, to = 0;
    std::string folder, name;
    std::vector<std::string> dayFiles;
    bool known = false;
    {
        std::lock_guard library(lib.lock);
        TComPort* p = lib.ports[port_];
        {
            // The request belongs to this mutex, the cursors and projects to the library lock.
            // Both are held, in that order.
            std::lock_guard own(mutex);
            const TKdaRequest& k = *p->kdaRequest;
            if (k.station == 0 || k.searched)
                return;
            station = k.station & 0x3F;
            analog = k.analog != 0;
            point = k.point;
            // Identifies the request being searched. If it has changed by the end, the result
            // belongs to a request that is no longer there.
            generation = k.generation;
        }
        TBusDevice* d = StationOf(p, station);
        const std::uint64_t* c = Cursor(d, analog, point);
        const ArchiveProjectInfo* a = d ? ArchiveProjectAt(d->archiveProject) : nullptr;
        if (c && a) {
            known = true;
            // The search covers times later than delivered, up to and including newest.
            from = Delivered(*c);
            to = Newest(*c);
            folder = a->folder;
            name = a->name;
            dayFiles = a->dayFiles;
        }
        MonitorMsg(port_,
                   "Start GetArchiv:" + PointText(station, analog, point) + ":" +
                       DateTimeText(from) + "-" + DateTimeText(to),
                   3, kCategoryArchive);
    }
    std::vector<ArchiveRecord> found;
    std::uint32_t last = from;
    if (known && !dayFiles.empty()) {
        // The first day file not before from's date, else the last one.
        std::size_t i = 0;
        // Day file names sort in date order, so plain string comparison finds the start. A from
        // without a valid date gives an empty name, and the search then begins at the first file.
        const std::string fromDay = DayFileName(from);
        while (i < dayFiles.size() && !fromDay.empty() && dayFiles[i] < fromDay)
            ++i;
        // If every file is older than from, the last one is still searched, as it may hold later
        // records.
        if (i == dayFiles.size() || fromDay.empty())
            i = fromDay.empty() ? 0 : dayFiles.size() - 1;
        // The same form as the station byte of a record: station 5 gives 0x05 for analog and 0x45
        // for digital.
        const std::uint8_t want = static_cast<std::uint8_t>(station | (analog ? 0 : 0x40));
        bool done = false;
        std::vector<ArchiveRecord> block;
        for (; i < dayFiles.size() && !done; ++i) {
            const int fd = OpenArchiveFile(folder + "/" + dayFiles[i], O_RDONLY);
            if (fd < 0)
                continue;
            const std::size_t total = RecordCount(fd);
            // Skips straight to the first record not earlier than from. The time test below is
            // still needed, since a record of exactly that time was already delivered.
            for (std::size_t at = FindTimeInFile(fd, from); at < total && !done;
                 at += kSearchBlock) {
                if (!ReadRecords(fd, at, std::min(kSearchBlock, total - at), block) &&
                    block.empty())
                    break;
                {
                    // Taken for the message only, so other users of the library aren't held up
                    // while files are read.
                    std::lock_guard library(lib.lock);
                    MonitorMsg(port_,
                               PointText(station, analog, point) + "-" + name + "\\" + dayFiles[i] +
                                   ":" + std::to_string(total - at) + "/" + DateTimeText(from) +
                                   "-" + DateTimeText(block[0].time),
                               4, kCategoryArchive);
                }
                for (const ArchiveRecord& r : block) {
                    // Later than the last one taken: a day's carry-over record of the day
                    // before is not handed out twice.
                    if (r.station != want || r.point != point || r.time <= last)
                        continue;
                    // Either the wanted range is over or the limit is reached; done ends the loops
                    // over blocks and files too. After the limit, last is the time of the last
                    // record taken, so the next request goes on from there.
                    if (r.time > to || found.size() >= kMaxFound) {
                        done = true;
                        break;
                    }
                    found.push_back(r);
                    last = r.time;
                }
            }
            ::close(fd);
        }
    }
    std::lock_guard library(lib.lock);
    MonitorMsg(port_,
               "Ende GetArchiv:" + PointText(station, analog, point) + "-" +
                   std::to_string(found.size()) + "/" + DateTimeText(last),
               3, kCategoryArchive);
    TComPort* p = lib.ports[port_];
    bool none = false;
    {
        // The results are filled in and marked as searched under the same lock, so a client never
        // sees a half-filled request.
        std::lock_guard own(mutex);
        TKdaRequest& k = *p->kdaRequest;
        if (k.station == 0 || k.generation != generation)
            return;  // dropped meanwhile
        k.searched = 1;
        k.found = static_cast<std::uint32_t>(found.size());
        k.lastTime = last;
        std::memset(k.header, 0, sizeof k.header);
        k.header[0] = 1;
        // The count is split into two words, low word first: 5000 records give 5000 and 0.
        k.header[1] = static_cast<std::uint16_t>(found.size());
        k.header[2] = static_cast<std::uint16_t>(found.size() >> 16);
        k.header[5] = 3;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const ArchiveRecord& r = found[i];
            const TimeParts t = UnpackTime(r.time);
            std::uint8_t* out = k.records[i];
            // Ten bytes per record: the value with its low byte first, the date and time one byte
            // each with a two-digit year, then two zeros. TransferWord pairs them into 5 words, so
            // the value comes out as the first word.
            out[0] = static_cast<std::uint8_t>(r.value);
            out[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(r.value) >> 8);
            out[2] = static_cast<std::uint8_t>(t.year % 100);
            out[3] = static_cast<std::uint8_t>(t.month);
            out[4] = static_cast<std::uint8_t>(t.day);
            out[5] = static_cast<std::uint8_t>(t.hour);
            out[6] = static_cast<std::uint8_t>(t.minute);
            out[7] = static_cast<std::uint8_t>(t.second);
            out[8] = 0;
            out[9] = 0;
        }
        // A client can open a transfer only when records were found, so an empty request would
        // never be ended by reading and must be cleared here.
        if (found.empty()) {
            none = true;
            k.station = 0;
            k.open = 0;
            p->kdaWatchdog = 0;
        }
    }
    // Nothing newer: the cursor is up to date.
    if (none)
        if (std::uint64_t* c = Cursor(StationOf(p, station), analog, point)) {
            // With both halves equal, StartKdaRequest sees nothing waiting and doesn't start the
            // same fruitless search again.
            SetDelivered(*c, Newest(*c));
            SaveBusData(port_);
        }
}

// Starts the port's thread on first use. Null means an unknown port, or a library that is not
// running and has no thread left for it.
TLZThread* ArchiveThread(int port) {
    Library& lib = Lib();
    TComPort* p = PortOf(port);
    if (!p)
        return nullptr;
    if (!p->archiveThread && lib.running)
        p->archiveThread = new TLZThread(port);
    return static_cast<TLZThread*>(p->archiveThread);
}

void StopArchiveThreads() {
    Library& lib = Lib();
    std::vector<TLZThread*> threads;
    {
        std::lock_guard lock(lib.lock);
        for (int port = 1; port <= kMaxPort; ++port) {
            TComPort* p = lib.ports[port];
            if (p && p->archiveThread) {
                threads.push_back(static_cast<TLZThread*>(p->archiveThread));
                // Cleared under the lock, so no later caller is given a thread that is about to be
                // deleted.
                p->archiveThread = nullptr;
                if (lib.block)
                    lib.block->Set32(StatusBlock::Port(port) + sh::kArchiveThread, 0);
            }
        }
    }
    // Deleting joins the thread, and its round may be waiting for the library lock. The lock must
    // therefore be released before this.
    for (TLZThread* t : threads)
        delete t;
}

// Takes no lock itself. A search still running for the request finds station 0 at its end and
// discards its result.
void DropKdaRequest(int port) {
    if (TComPort* p = PortOf(port)) {
        p->kdaRequest->station = 0;
        p->kdaRequest->open = 0;
    }
}

// Goes through ArchiveThread and so may start the port's thread.
int ArchiveReadOpen(int port) {
    TComPort* p = PortOf(port);
    TLZThread* t = p ? ArchiveThread(port) : nullptr;
    if (!t)
        return 0;
    std::lock_guard lock(t->mutex);
    return p->kdaRequest->open ? 1 : 0;
}

namespace {

// The first call of an archive read: true when the request's records are there. A new request
// is entered and the archive thread woken; that call still answers false. Both locks held.
bool StartKdaRequest(int port, TLZThread* t, int station, int code) {
    TComPort* p = PortOf(port);
    TKdaRequest& k = *p->kdaRequest;
    // Codes from 1000 up are digital: 12 is analog point 12 and 1012 is digital point 12.
    const bool analog = code < 1000;
    const int point = code % 1000;
    TBusDevice* d = StationOf(p, station);
    std::uint64_t* c = Cursor(d, analog, point);
    if (!d || code <= 0 || !c)
        return false;
    // A port holds one request at a time. While one is entered, the answer is true only for the
    // same station and point, and only once the search has found records and the thread has
    // finished its round.
    if (k.station != 0)
        return (k.station & 0x3F) == station && (k.analog != 0) == analog && k.point == point &&
               k.searched && k.found > 0 && !t->busy;
    k.found = 0;
    // Entered only if the station has a project and something newer than the last delivery;
    // otherwise the request stays empty.
    if (d->archiveProject != 0 && Delivered(*c) < Newest(*c)) {
        k.station = static_cast<std::uint16_t>(station | (analog ? 0 : 0x40));
        k.point = static_cast<std::uint16_t>(point);
        k.analog = analog ? 1 : 0;
        k.searched = 0;
        k.open = 0;
        // Makes a search that is still running for an earlier request drop its result instead of
        // filling in this one.
        ++k.generation;
        p->kdaWatchdog = kWatchdogTicks;
        MonitorMsg(port, "Datenabfordern:" + PointText(station, analog, point), 3, kCategoryRead);
        t->wake.notify_all();
    }
    return false;
}

// The word i of what a transfer hands out: the header, then 5 words per record.
std::uint16_t TransferWord(const TKdaRequest& k, std::size_t i) {
    if (i < 9)
        return k.header[i];
    // Word 16 is 7 words past the header: record 1, word 2, which is made of the record's bytes 4
    // and 5.
    const std::size_t w = i - 9;
    const std::uint8_t* r = k.records[w / 5] + 2 * (w % 5);
    return static_cast<std::uint16_t>(r[0] | r[1] << 8);
}

}  // namespace

}  // namespace ryio

using namespace ryio;

// Returns 0 if the port, the buffer or the thread isn't there, and -1 once the request was
// handled. Whether data came is told by the buffer and Count. A read takes several calls: the
// first ones enter the request and open the transfer, then come the header and the records.
std::int16_t ReadAnBn(void* raw) {
    if (!raw)
        return 0;
    TKdaRec rec;
    // Works on a copy; the changed Count reaches the caller only through the copy back at the end.
    std::memcpy(&rec, raw, sizeof rec);
    Library& lib = Lib();
    // Held for the whole call, with the thread's mutex taken inside it, which keeps the common
    // lock order.
    std::lock_guard library(lib.lock);
    const int port = rec.Port & 0xFF;
    if (!PortReady(port) || !rec.Buffer)
        return 0;
    TComPort* p = PortOf(port);
    TLZThread* t = ArchiveThread(port);
    if (!t)
        return 0;
    const std::string text = "B-KDA Read Ust:" + Digits(rec.Ust, 3) + " Dp:" + Digits(rec.Dp, 3) +
                             " ofs:" + Digits(rec.Ofs, 5) + " zahl:" + Digits(rec.Count, 3);
    bool end = false;
    int endStation = 0, endPoint = 0;
    bool endAnalog = true;
    std::uint32_t endTime = 0;
    try {
        std::unique_lock own(t->mutex);
        TKdaRequest& k = *p->kdaRequest;
        if (!k.open) {
            // The offset of the opening call carries the point code: 3012 is analog point 12 and
            // 4012 is digital point 12.
            if (StartKdaRequest(port, t, rec.Ust, rec.Ofs - 3000)) {
                rec.Buffer[0] = 1;
                k.open = 1;
                // offset is where the next read must begin and moves on with each read; start
                // stays fixed as the base for counting words.
                k.offset = rec.Ofs;
                k.start = rec.Ofs;
                k.endOffset = rec.Ofs;
                k.headerPending = 1;
                p->kdaWatchdog = kWatchdogTicks;
                MonitorMsg(port, text + " S\xE4tze:" + std::to_string(k.found), 3, kCategoryRead);
            } else {
                rec.Buffer[0] = 0;
                if (k.station != 0) {
                    MonitorMsg(port,
                               text + " belegt:" + std::to_string(k.station) + "/" +
                                   std::to_string(k.offset),
                               3, 0x8010);
                } else {
                    const int code = rec.Ofs - 3000;
                    const std::uint64_t* c =
                        Cursor(StationOf(p, rec.Ust), code < 1000, code % 1000);
                    const std::uint64_t cursor = c ? *c : 0;
                    MonitorMsg(port,
                               text + " keine Daten:" + DateTimeText(Delivered(cursor)) + "/" +
                                   DateTimeText(Newest(cursor)),
                               3, 0x8010);
                }
            }
        } else {
            // A digital point's code arrives in Dp modulo 256. Code 1012 is 244 there, and (244 +
            // 24) % 256 gives point 12 again.
            const int point = k.analog ? rec.Dp : (rec.Dp + 24) % 256;
            // A read for another station, point or offset is refused without changing the
            // transfer, so its owner can go on.
            if (rec.Ust != (k.station & 0x3F) || rec.Ofs != k.offset || point != k.point) {
                rec.Buffer[0] = 0;
                MonitorMsg(port,
                           text + " belegt mit Ust:" + std::to_string(k.station & 0x3F) + "/" +
                               (k.analog ? "aDp" : "dDp") + std::to_string(k.point),
                           3, kCategoryRead);
            } else if (k.headerPending) {
                // The header must be asked for with exactly 9 words. Any other count leaves it
                // pending and returns Count 0.
                if (rec.Count == 9) {
                    std::copy(k.header, k.header + 9, rec.Buffer);
                    // One past the last word: 4 records from offset 3012 end at 4 * 5 + 3012 + 9 =
                    // 3041. The offset itself doesn't move here, so the next read starts at 3012
                    // again.
                    k.endOffset = static_cast<std::uint16_t>(k.found * 5 + k.offset + 9);
                    k.delivered = 0;
                    k.headerPending = 0;
                    p->kdaWatchdog = kWatchdogTicks;
                    MonitorMsg(port,
                               text + " Header:" + std::to_string(k.header[0]) +
                                   " TrFlag:" + std::to_string(k.open) +
                                   " Nutzd:" + std::to_string(k.found * 5) + " EOffs:" +
                                   std::to_string(k.endOffset) + " Pos:" + std::to_string(k.offset),
                               3, 0x8010);
                } else {
                    rec.Buffer[0] = 1;
                    MonitorMsg(port,
                               text + " ?" + std::to_string(rec.Count) + "Trx[0]" +
                                   std::to_string(rec.Buffer[0]),
                               3, kCategoryRead);
                    rec.Count = 0;
                }
            } else {
                const std::size_t from = static_cast<std::size_t>(rec.Ofs - k.start);
                // Never goes past the end offset, even if the client asks for more.
                const std::size_t words = std::min<std::size_t>(
                    rec.Count, k.endOffset > rec.Ofs ? k.endOffset - rec.Ofs : 0);
                std::size_t recordWords = 0;
                for (std::size_t i = 0; i < words; ++i) {
                    rec.Buffer[i] = TransferWord(k, from + i);
                    // Header words handed out again at the start are not counted: a first read of
                    // 100 words counts 91 of them as record words.
                    recordWords += from + i >= 9;
                }
                // Moves on by the count asked for, not by the words copied, so it must be set
                // before Count is replaced below.
                k.offset = static_cast<std::uint16_t>(rec.Ofs + rec.Count);
                k.delivered = static_cast<std::uint16_t>(k.delivered + recordWords);
                rec.Count = static_cast<std::uint16_t>(recordWords);
                p->kdaWatchdog = kWatchdogTicks;
                // Only when all record words are out does the request end: 20 words for 4 records.
                if (k.delivered >= k.found * 5) {
                    end = true;
                    // Kept in locals because the request is cleared here, while the cursor moves
                    // only after the mutex is released.
                    endStation = k.station & 0x3F;
                    endAnalog = k.analog != 0;
                    endPoint = k.point;
                    endTime = k.lastTime;
                    k.open = 0;
                    k.station = 0;
                    p->kdaWatchdog = 0;
                }
            }
        }
    } catch (...) {
        MonitorMsg(port, " Exception:" + std::to_string(rec.Count), 2, kCategoryRead);
    }
    // The cursor moves only after a complete transfer. One that is broken off leaves it alone, and
    // the same records are found again by the next request.
    if (end)
        AdvanceCursor(port, endStation, endAnalog, endPoint, endTime);
    std::memcpy(raw, &rec, sizeof rec);
    return -1;
}
