// The files of the long-term archive: records of 16 bytes, read and written in blocks; the day
// files and their carry-over records; the search for a time in a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "libs/ryio/Archive.h"

namespace ryio {

namespace {

// Counted in records, not bytes: 5000 records of 16 bytes are 80000 bytes. It sizes the backward
// reads of LastValuesOfDay and the output collected before a write.
constexpr std::size_t kDayBlock = 5000;
constexpr std::size_t kFileBlock = 10000;

}  // namespace

namespace {

// The folder of a path, opened without following a link, and the file's name in it.
int OpenFolder(const std::string& path, std::string& name) {
    // A bare name such as "a.lzb" gets the folder ".". A path that ends in a slash, or whose only
    // slash is its first character, is refused because the name or the folder comes out empty.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || folder.empty())
        return -1;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

// Returns a descriptor that the caller must close, or -1.
int OpenArchiveFile(const std::string& path, int flags) {
    // Neither the folder nor the file may be a link. A file that is written anew is made
    // anew: truncating one would have the file system write it out at its close.
    std::string name;
    const int dir = OpenFolder(path, name);
    if (dir < 0)
        return -1;
    if (flags & O_TRUNC) {
        ::unlinkat(dir, name.c_str(), 0);
        // O_EXCL makes the open fail if the name exists again after the unlink, so what is written
        // always starts as a new file.
        flags = (flags & ~O_TRUNC) | O_CREAT | O_EXCL;
    }
    // The open goes through the folder's descriptor, so the folder already checked is the one
    // used, whatever its path leads to by now.
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0)
        return -1;
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is returned. Folders and devices are turned away here.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A partly written record at the end is not counted: 40 bytes give 2 records. A file that can't be
// examined counts as empty.
std::size_t RecordCount(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::size_t>(st.st_size) / sizeof(ArchiveRecord);
}

// Returns true only if all the records were read. On false, out still holds the whole records that
// came before the end or the error, and callers may use them.
bool ReadRecords(int fd, std::size_t first, std::size_t count, std::vector<ArchiveRecord>& out) {
    out.resize(count);
    auto* at = reinterpret_cast<char*>(out.data());
    std::size_t want = count * sizeof(ArchiveRecord), done = 0;
    // pread takes its own offset and leaves the file position alone, so reading does not disturb a
    // later write to the same descriptor.
    const auto offset = static_cast<off_t>(first * sizeof(ArchiveRecord));
    while (done < want) {
        const ssize_t n = ::pread(fd, at + done, want - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done / sizeof(ArchiveRecord));
    return out.size() == count;
}

// Writes at the descriptor's own position, or at the end with O_APPEND. On false, part of the
// records may already be in the file.
bool WriteRecords(int fd, const ArchiveRecord* records, std::size_t count) {
    const auto* at = reinterpret_cast<const char*>(records);
    std::size_t want = count * sizeof(ArchiveRecord), done = 0;
    while (done < want) {
        const ssize_t n = ::write(fd, at + done, want - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Binary search, so the file must be in ascending time order. For the times 10, 20, 20, 30 and the
// time 20 it returns 1; if all are earlier it returns the record count. A record that can't be
// read counts as time 0.
std::size_t FindTimeInFile(int fd, std::uint32_t time) {
    const std::size_t n = RecordCount(fd);
    std::vector<ArchiveRecord> one;
    auto timeAt = [&](std::size_t i) { return ReadRecords(fd, i, 1, one) ? one[0].time : 0u; };
    // The first index whose record is not earlier than the time.
    std::size_t low = 0, high = n;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (timeAt(mid) < time)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Reads the file from its end, so the first record met for a point is its latest one, and stops as
// soon as every point has been found. A file that can't be opened gives an empty result.
std::vector<ArchiveRecord> LastValuesOfDay(const std::string& path,
                                           const std::vector<ArchivePoint>& points) {
    std::vector<ArchiveRecord> found;
    std::vector<bool> done(points.size(), false);
    std::size_t left = points.size();
    const int fd = OpenArchiveFile(path, O_RDONLY);
    if (fd < 0)
        return found;
    std::vector<ArchiveRecord> block;
    for (std::size_t end = RecordCount(fd); end > 0 && left > 0;) {
        // With 12000 records the blocks are 7000 to 11999, 2000 to 6999 and 0 to 1999.
        const std::size_t first = end > kDayBlock ? end - kDayBlock : 0;
        if (!ReadRecords(fd, first, end - first, block))
            break;
        for (auto r = block.rbegin(); r != block.rend() && left > 0; ++r) {
            for (std::size_t i = 0; i < points.size(); ++i) {
                // The loop runs on after a match, so a point that is listed twice has both entries
                // marked and left can still reach 0.
                if (done[i] || points[i].Station() != r->station || points[i].Number() != r->point)
                    continue;
                done[i] = true;
                --left;
                ArchiveRecord c{};
                c.station = r->station;
                c.point = r->point;
                c.time = r->time;
                c.value = r->value;
                found.push_back(c);
            }
        }
        end = first;
    }
    ::close(fd);
    // The records were found newest first, but day files are searched by time and need them
    // ascending.
    std::stable_sort(
        found.begin(), found.end(),
        [](const ArchiveRecord& a, const ArchiveRecord& b) { return a.time < b.time; });
    return found;
}

// Returns the number of records written. dayFiles must be sorted by name; the names of new day
// files are inserted in place, so the caller's list grows with them.
std::size_t DistributeToDayFiles(const std::string& folder, const std::vector<ArchivePoint>& points,
                                 std::vector<std::string>& dayFiles, const std::string& file) {
    const int in = OpenArchiveFile(file, O_RDONLY);
    if (in < 0)
        return 0;
    std::size_t written = 0;
    int out = -1;
    std::uint32_t day = 0, badDay = 0xFFFFFFFF;
    bool haveLast = false;
    ArchiveRecord last{};
    std::vector<ArchiveRecord> pending;
    auto flush = [&] {
        if (out >= 0 && !pending.empty() && WriteRecords(out, pending.data(), pending.size()))
            written += pending.size();
        pending.clear();
    };
    auto close = [&] {
        flush();
        if (out >= 0)
            ::close(out);
        out = -1;
    };
    // Drops a record that repeats the one just before it, which is also how a repeat of an
    // existing file's last record is kept out.
    auto put = [&](const ArchiveRecord& r) {
        if (haveLast && SameRecord(r, last))
            return;
        last = r;
        haveLast = true;
        pending.push_back(r);
        if (pending.size() >= kDayBlock)
            flush();
    };
    std::vector<ArchiveRecord> block;
    const std::size_t total = RecordCount(in);
    for (std::size_t first = 0; first < total; first += kFileBlock) {
        if (!ReadRecords(in, first, std::min(kFileBlock, total - first), block) && block.empty())
            break;
        for (const ArchiveRecord& r : block) {
            // The name is made once per date; an impossible date drops its records.
            if ((r.time & kDateMask) != day || out < 0) {
                if ((r.time & kDateMask) == badDay)
                    continue;
                const std::string name = DayFileName(r.time);
                if (name.empty()) {
                    badDay = r.time & kDateMask;
                    continue;
                }
                // The pending records belong to the file of the day before, so they must be
                // flushed before out and day change.
                close();
                day = r.time & kDateMask;
                haveLast = false;
                const auto at = std::lower_bound(dayFiles.begin(), dayFiles.end(), name);
                const bool listed = at != dayFiles.end() && *at == name;
                // O_APPEND keeps existing records in place, and reading is needed as well to fetch
                // the last record below.
                out = OpenArchiveFile(folder + "/" + name, O_RDWR | O_CREAT | O_APPEND);
                if (out < 0)
                    continue;
                if (listed) {
                    // Appending: the file's last record counts as written just before.
                    std::vector<ArchiveRecord> tail;
                    const std::size_t n = RecordCount(out);
                    if (n > 0 && ReadRecords(out, n - 1, 1, tail)) {
                        last = tail[0];
                        haveLast = true;
                    }
                } else {
                    // Must be read before the insert, which invalidates the iterator. If the files
                    // of days 1, 2 and 4 are listed and day 3 is new, the previous file is that of
                    // day 2.
                    const std::string previous =
                        at == dayFiles.begin() ? std::string() : *std::prev(at);
                    dayFiles.insert(at, name);
                    // The last values of the previous file go in first with their old times, so
                    // they stand ahead of the new day's own records.
                    if (!previous.empty())
                        for (const ArchiveRecord& c :
                             LastValuesOfDay(folder + "/" + previous, points))
                            put(c);
                }
            }
            if (out >= 0)
                put(r);
        }
        if (block.size() < std::min(kFileBlock, total - first))
            break;
    }
    close();
    ::close(in);
    return written;
}

}  // namespace ryio
