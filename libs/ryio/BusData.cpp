/*
 * Keeps the station images of a port in a file, so that names, point values and archive settings
 * can be restored later. The file is a 64-byte leading block followed by one record per station: a
 * 64-byte header, the digital points, the analog values and the two archive tables. It holds no
 * sizes; both directions take them from the configuration of the port's bus type, so a file fits
 * only the point counts it was saved with. Saving builds everything in memory and replaces the
 * file in one step, while loading fills the station records one by one and stops at the first
 * incomplete piece.
 */
#include "libs/ryio/BusData.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "libs/ryio/Archive.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {
// Size of the leading block and of each station header alike; unused bytes are zero.
constexpr std::size_t kBlock = 64;
constexpr int kSavedStations = 63;

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12.
void Put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

void Append(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}
}  // namespace

std::string BusDataPath(int port) {
    char name[16];
    std::snprintf(name, sizeof name, "%02dBusdat.bin", port);
    return Lib().settings.workFolder + "/" + name;
}

void SaveBusData(int port) {
    Library& lib = Lib();
    TComPort* p = port >= 1 && port <= kMaxPort ? lib.ports[port] : nullptr;
    if (!p)
        return;
    int busType = p->busType == 2 ? 2 : 1;
    const TBusCfg& cfg = lib.cfg[busType];
    std::vector<std::uint8_t> out(kBlock, 0);
    out[0] = ArchiveFlags(port);
    // Without a status block these bytes stay 0, which LoadBusData rejects as out of range,
    // keeping the configured settings.
    if (lib.block) {
        std::size_t at = StatusBlock::Port(port);
        Put16(&out[2], lib.block->Get16(at + sh::kReadPause));
        Put16(&out[4], lib.block->Get16(at + sh::kReadMaxCount));
    }
    for (int n = 1; p->stations && n <= kSavedStations; ++n) {
        const TBusDevice* d = p->stations[n];
        if (!d)
            continue;
        std::uint8_t header[kBlock] = {};
        Put16(header, d->flags);
        Put16(header + 2, d->highestAnalog);
        // Empty table places are skipped, so the number has to travel with the record.
        header[4] = static_cast<std::uint8_t>(n);
        std::memcpy(header + 5, d->name, 20);
        std::memcpy(header + 25, d->typeText, 15);
        Append(out, header, kBlock);
        // Only the low byte is stored: the value bit 0x80 survives, while kPointValid (0x100) and
        // the write marks above it are dropped, so a restored point does not count as freshly
        // read. The last element of the array is left out, and loading sets it to 0.
        for (int i = 0; i < cfg.digitalPoints - 1; ++i)
            out.push_back(static_cast<std::uint8_t>(d->digital[i]));
        for (int i = 0; i < cfg.analogPoints - 1; ++i) {
            std::uint8_t v[2];
            Put16(v, static_cast<std::uint16_t>(d->analog[i].value));
            Append(out, v, 2);
        }
        Append(out, d->archiveDigital, 8 * (cfg.archivedDigitalMax + 1u));
        Append(out, d->archiveAnalog, 8 * (cfg.archivedAnalogMax + 1u));
    }
    std::string path = BusDataPath(port);
    // Written beside the target, because rename replaces a file in one step only within the same
    // file system.
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::size_t done = 0;
    // write may accept only part of the data, so it goes on from where it stopped; an error leaves
    // done short and fails the save.
    while (done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = done == out.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    // The previous file stays as it was; only the temporary one goes.
    if (!ok)
        ::unlink(temp.c_str());
}

void LoadBusData(int port) {
    Library& lib = Lib();
    TComPort* p = port >= 1 && port <= kMaxPort ? lib.ports[port] : nullptr;
    if (!p)
        return;
    std::uint16_t readPause = lib.settings.readPause;
    std::uint16_t readMax = lib.settings.readMaxCount;
    // Captures the two values by reference, so the second call below stores those from the file.
    // Each call also restarts the read counter.
    auto storeReadSettings = [&] {
        if (!lib.block)
            return;
        std::size_t at = StatusBlock::Port(port);
        lib.block->Set16(at + sh::kReadPause, readPause);
        lib.block->Set16(at + sh::kReadMaxCount, readMax);
        lib.block->Set16(at + sh::kReadCounter, 0);
    };
    // The configured values are set first, so they hold when the file is missing or its values are
    // refused.
    storeReadSettings();
    int fd = ::open(BusDataPath(port).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // False at an error or at the end of the file, even if some of the n bytes were read.
    auto readAll = [fd](void* data, std::size_t n) {
        auto* to = static_cast<std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < n) {
            ssize_t got = ::read(fd, to + done, n - done);
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    std::uint8_t header[kBlock];
    if (readAll(header, kBlock)) {
        std::uint16_t pause = Get16(header + 2), count = Get16(header + 4);
        // Both values must be in range, or neither is used.
        if (pause >= 1 && pause <= 999 && count >= 6 && count <= 999) {
            readPause = pause, readMax = count;
            storeReadSettings();
        }
        int busType = p->busType == 2 ? 2 : 1;
        const TBusCfg& cfg = lib.cfg[busType];
        TBusDevice** table = StationTable(p);
        while (readAll(header, kBlock)) {
            int n = header[4];
            if (n < 1 || n > kSavedStations)
                continue;
            TBusDevice* d = GetDevice(port, table, n, busType);
            if (!d)
                break;
            d->flags = Get16(header);
            // The mirror offsets are not in the file; they follow from the flag, which only bus
            // type 2 may keep.
            if (busType == 2 && (d->flags & kStationMirrored)) {
                d->analogMirror = 390, d->digitalMirror = 381;
            } else {
                d->analogMirror = d->digitalMirror = 0;
                d->flags &= static_cast<std::uint16_t>(~kStationMirrored);
                d->highestAnalog = 64;
            }
            if (d->flags & kStationDataSeen)
                d->timeout = lib.settings.stationTimeout;
            d->highestAnalog = Get16(header + 2);
            std::memcpy(d->name, header + 5, 20);
            d->name[20] = 0;
            // Byte 0 is the text's length, limited here so that a damaged file cannot make it
            // point past the 20 characters; the type text below is held to 14 likewise.
            if (d->name[0] > 20)
                d->name[0] = 20;
            std::memcpy(d->typeText, header + 25, 15);
            if (d->typeText[0] > 14)
                d->typeText[0] = 14;
            // Read into a buffer first, so a file that breaks off here leaves the station's points
            // untouched, though its flags and texts are already replaced.
            std::vector<std::uint8_t> digital(cfg.digitalPoints - 1u);
            if (!readAll(digital.data(), digital.size()))
                break;
            for (std::size_t i = 0; i < digital.size(); ++i)
                d->digital[i] = digital[i];
            d->digital[cfg.digitalPoints - 1] = 0;
            std::vector<std::uint8_t> analog(2 * (cfg.analogPoints - 1u));
            if (!readAll(analog.data(), analog.size()))
                break;
            for (int i = 0; i < cfg.analogPoints - 1; ++i)
                d->analog[i].value = static_cast<std::int16_t>(Get16(&analog[2 * i]));
            d->analog[cfg.analogPoints - 1].value = 0;
            std::vector<std::uint8_t> arch(8 * (cfg.archivedDigitalMax + 1u));
            if (!readAll(arch.data(), arch.size()))
                break;
            std::memcpy(d->archiveDigital, arch.data(), arch.size());
            arch.resize(8 * (cfg.archivedAnalogMax + 1u));
            if (!readAll(arch.data(), arch.size()))
                break;
            std::memcpy(d->archiveAnalog, arch.data(), arch.size());
        }
    }
    ::close(fd);
}

}  // namespace ryio
