/*
 * Turns a fatal signal or an uncaught C++ exception into a text report and a binary dump in the
 * log folder, then lets the process end by the signal's default action or by abort.
 * InstallExceptionAttacher gathers beforehand what is better not looked up in a broken process:
 * names, paths, the time offset and whether the kernel will copy our own memory. OnFault and
 * OnTerminate compete for the one report through g_state; the winner runs LoadMaps and then
 * WriteCrashReport, which calls WriteDump last. That order is binding: every address lookup walks
 * g_maps, and WriteDump turns g_maps back into plain text, after which it can no longer be walked.
 */
#include "drivers/wago/ExceptionAttacher.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "driverkit/XWorkerThread.h"
#include "drivers/wago/ModuleVersion.h"
#include "platform/DataRoot.h"
#include "platform/resources/VersionInfo.h"

namespace wago {

namespace {

constexpr size_t kPathMax = 4096;
constexpr size_t kBufferSize = 8192;
// Leaves 1024 of the 8192 bytes free after each E(), so a piece up to that length reaches the file
// in one write.
constexpr size_t kFlushAbove = 7168;
// The handler's whole call chain has to fit in here, which is why its larger buffers (Report, the
// dump page, the list of seen modules) are static.
constexpr size_t kAltStackSize = 64 * 1024;
constexpr uint64_t kStackWords = 1536;  // 12 KB of 8-byte words
// One list for three uses: the signals handled, those blocked while the handler runs, and those
// put back to their default action.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Taken at start, read by the handler.
char g_programPath[kPathMax] = "Unknown";
// The program's file name without its last extension.
char g_appName[kPathMax] = "Unknown";
char g_userName[200] = "Unknown";
// Stays empty when no log folder is to be had; opening the empty path then fails and
// WriteCrashReport only leaves its line on stderr.
char g_reportPath[kPathMax];
char g_dumpPath[kPathMax];
char g_osName[128] = "Linux";
char g_osVersion[128];
int g_processors = 1;
// Seconds east of UTC at program start. It is applied to the fault time and to the modules' file
// times alike, so a clock change during the run does not show in the report.
long g_utcOffset = 0;
// Filled by OnTerminate only; empty means no C++ type is known.
char g_cppType[1024];

// 0 armed, 1 a report is being written, 2 written.
std::atomic<int> g_state{0};
std::atomic<bool> g_installed{false};

// The memory map, read anew by the handler.
char g_maps[512 * 1024];
// Bytes of whole lines in g_maps; 0 when the map could not be read, and then no address is found
// in it.
size_t g_mapsSize = 0;

// Cuts the text to size - 1 bytes and always ends it with a zero: "abcdef" into 5 bytes gives
// "abcd". A null `in` gives an empty text; `size` must be at least 1.
void CopyText(char* out, const char* in, size_t size) {
    size_t n = 0;
    for (; in && n + 1 < size && in[n]; ++n)
        out[n] = in[n];
    out[n] = '\0';
}

const char* FileNamePart(const char* path) {
    const char* last = std::strrchr(path, '/');
    return last ? last + 1 : path;
}

// Writes all of `data`, going on after interruptions; false on an error.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the data; the loop goes on with the rest.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool g_vmRead = false;  // whether the kernel lets us read our own memory through it
bool InReadableMapping(uint64_t address, size_t size);

// Reads our own memory without faulting: false when any byte is unreadable.
bool ReadMemory(uint64_t address, void* out, size_t size) {
    // Without the kernel's copy the map decides, so LoadMaps must have run before the first read.
    if (!g_vmRead) {
        if (!InReadableMapping(address, size))
            return false;
        std::memcpy(out, reinterpret_cast<const void*>(address), size);
        return true;
    }
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // An unreadable address makes the call fail or copy fewer bytes instead of raising a signal; a
    // short copy counts as unreadable too, though `out` may then be partly filled.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The report text: built in a fixed buffer and written in pieces, never formatted from data.
class Report {
public:
    // Resets the fill because the one Report object is static. Whoever starts it must call Flush
    // before closing the file, or the last piece is lost.
    void Start(int fd) {
        m_fd = fd;
        m_fill = 0;
    }

    // A null text prints nothing.
    Report& S(const char* text) {
        for (; text && *text; ++text)
            Put(*text);
        return *this;
    }
    Report& C(char c) {
        Put(c);
        return *this;
    }
    // Hexadecimal, lower case, at least `width` digits.
    Report& X(uint64_t value, int width) {
        // Sixteen digits hold any 64-bit value. They are produced lowest first and put out in
        // reverse; the do loop gives zero its one digit. X(0x1f, 4) prints 001f.
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value && n < 16);
        for (int i = n; i < width; ++i)
            Put('0');
        while (n)
            Put(digits[--n]);
        return *this;
    }
    // Decimal, padded to `width` with blanks on the left, or on the right with `left`; or with
    // zeros on the left with `zeros`.
    Report& D(int64_t value, int width = 0, bool left = false, bool zeros = false) {
        char digits[24];
        int n = 0;
        // Negating in unsigned arithmetic keeps the lowest int64_t value defined, which has no
        // positive counterpart. D(42, 5) prints three blanks and 42; with `left` the blanks
        // follow.
        uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        if (value < 0)
            digits[n++] = '-';
        int pad = width > n ? width - n : 0;
        if (!left)
            for (int i = 0; i < pad; ++i)
                Put(zeros ? '0' : ' ');
        while (n)
            Put(digits[--n]);
        if (left)
            for (int i = 0; i < pad; ++i)
                Put(' ');
        return *this;
    }
    // Ends a piece: a fill above 7168 bytes goes to the file.
    Report& E() {
        if (m_fill > kFlushAbove)
            Flush();
        return *this;
    }
    void Flush() {
        if (m_fill > 0)
            WriteAll(m_fd, m_buffer, m_fill);
        // Emptied even when the write failed, so a full disk costs text but does not stop the
        // report.
        m_fill = 0;
    }

private:
    void Put(char c) {
        // Reached only inside a piece too long for the room E() leaves, such as one with a long
        // path; it is then split over two writes.
        if (m_fill == sizeof m_buffer)
            Flush();
        m_buffer[m_fill++] = c;
    }

    int m_fd = -1;
    char m_buffer[kBufferSize];
    size_t m_fill = 0;
};

// One line of the memory map.
struct Mapping {
    uint64_t start = 0;
    // One past the last byte, so an address equal to it is outside.
    uint64_t end = 0;
    bool readable = false;
    uint64_t offset = 0;
    const char* path = nullptr;  // into g_maps, zero-terminated; null for none
};

// Leaves `p` on the first character that is not a lower-case hex digit: "7f00-8000" gives 0x7f00
// with `p` on the dash. No digits at all give 0.
uint64_t ParseHex(const char*& p) {
    uint64_t v = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else
            return v;
    }
}

void LoadMaps() {
    g_mapsSize = 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // One byte is kept back for the closing zero. A map longer than the buffer is cut, and the
    // step after the loop drops its broken last line.
    while (g_mapsSize < sizeof g_maps - 1) {
        ssize_t n = ::read(fd, g_maps + g_mapsSize, sizeof g_maps - 1 - g_mapsSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        g_mapsSize += static_cast<size_t>(n);
    }
    ::close(fd);
    // Only whole lines count; each becomes a text of its own, so the paths stay usable.
    while (g_mapsSize > 0 && g_maps[g_mapsSize - 1] != '\n')
        --g_mapsSize;
    g_maps[g_mapsSize] = '\0';
    for (size_t i = 0; i < g_mapsSize; ++i)
        if (g_maps[i] == '\n')
            g_maps[i] = '\0';
}

// Calls `f(const Mapping&)` for each line of the map; `f` returns false to stop.
template <typename F>
void ForEachMapping(F f) {
    // The walk keeps its state in locals and leaves g_maps unchanged, so one walk may run inside
    // another, as DumpModuleList does. The Mapping handed to `f` lives only for that call, but its
    // path points into g_maps and outlasts it.
    char* p = g_maps;
    char* end = g_maps + g_mapsSize;
    while (p < end) {
        char* line = p;
        char* eol = static_cast<char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (!eol)
            eol = end;
        p = eol + 1;
        // For "7f1000-7f3000 r-xp 00002000 08:01 1234 /usr/lib/libx.so" this gives start 0x7f1000,
        // end 0x7f3000, readable, offset 0x2000 and the path; device and inode are skipped.
        Mapping m;
        const char* q = line;
        m.start = ParseHex(q);
        if (*q == '-')
            ++q;
        m.end = ParseHex(q);
        while (*q == ' ')
            ++q;
        m.readable = *q == 'r';
        while (*q && *q != ' ')
            ++q;
        while (*q == ' ')
            ++q;
        m.offset = ParseHex(q);
        for (int field = 0; field < 2 && *q; ++field) {  // device, inode
            while (*q == ' ')
                ++q;
            while (*q && *q != ' ')
                ++q;
        }
        while (*q == ' ')
            ++q;
        // The path runs to the end of the line, blanks included, so a file removed since it was
        // mapped keeps the kernel's " (deleted)" suffix here.
        m.path = *q ? q : nullptr;
        if (!f(m))
            break;
    }
}

// Copies the hit into `out` and answers its address, or null with `out` left as it was. Mappings
// do not overlap, so the first hit is the only one.
const Mapping* FindMapping(uint64_t address, Mapping& out) {
    bool found = false;
    ForEachMapping([&](const Mapping& m) {
        if (address >= m.start && address < m.end) {
            out = m;
            found = true;
            return false;
        }
        return true;
    });
    return found ? &out : nullptr;
}

// The range must lie within a single mapping; one that runs on into a readable neighbour is
// answered with false.
bool InReadableMapping(uint64_t address, size_t size) {
    Mapping m;
    return FindMapping(address, m) && m.readable && address + size <= m.end;
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    // Counts from 0000-03-01, so that the leap day falls at the end of a year. Day 0 becomes
    // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, month index 10,
    // which is January 1, 1970.
    days += 719468;
    // 146097 days make 400 years; the correction for negative values rounds down instead of
    // towards zero.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0; 153 days is the length of five months in a row from March.
    // January and February belong to the next calendar year, hence the 1 added below.
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// A missing context reads as zeros, so callers need no check of their own.
uint64_t Greg(const ucontext_t* uc, int reg) {
    return uc ? static_cast<uint64_t>(uc->uc_mcontext.gregs[reg]) : 0;
}

void DumpSystemInfo(Report& r) {
    char time[32];
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FormatReportTime(time, now.tv_sec, g_utcOffset);
    r.S("Error occurred at ").S(time).S(".\r\n").E();
    r.S(g_programPath).S(", run by ").S(g_userName).S(".\r\n").E();
    r.S("Operating system:  ").S(g_osName).S(" (").S(g_osVersion).S(").\r\n").E();
    // 8664: the processor type of x86-64.
    r.D(g_processors).S(" processor(s), type ").D(8664).S(".\r\n").E();
    struct sysinfo si {};
    // After a failure the memory figures print as 0, and the check of `total` below keeps the
    // division away from zero.
    if (::sysinfo(&si) != 0)
        std::memset(&si, 0, sizeof si);
    uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    uint64_t total = si.totalram * unit;
    uint64_t free = si.freeram * unit;
    int load = total ? static_cast<int>((total - free) * 100 / total) : 0;
    // The user address space of x86-64 (47 bits) and what the map leaves of it.
    uint64_t space = 0x7FFFFFFFF000ull;
    uint64_t used = 0;
    // Mappings above the user range, such as the kernel's vsyscall page, are left out, so `used`
    // counts only what lies within `space`.
    ForEachMapping([&](const Mapping& m) {
        if (m.end <= space)
            used += m.end - m.start;
        return true;
    });
    r.D(load).S("% memory in use.\r\n").E();
    r.D(static_cast<int64_t>(RoundedMBytes(total))).S(" MBytes physical memory.\r\n").E();
    r.D(static_cast<int64_t>(RoundedMBytes(free))).S(" MBytes physical memory free.\r\n").E();
    r.D(static_cast<int64_t>(RoundedMBytes(si.totalswap * unit))).S(" MBytes paging file.\r\n").E();
    r.D(static_cast<int64_t>(RoundedMBytes(si.freeswap * unit)))
        .S(" MBytes paging file free.\r\n")
        .E();
    r.D(static_cast<int64_t>(RoundedMBytes(space))).S(" MBytes user address space.\r\n").E();
    r.D(static_cast<int64_t>(RoundedMBytes(space - used)))
        .S(" MBytes user address space free.\r\n")
        .E();
}

// A null `c` leaves out the third column, as for the last pair, R14 and R15.
void RegisterLine(Report& r, const char* a, uint64_t va, const char* b, uint64_t vb, const char* c,
                  uint64_t vc) {
    r.S(a).S("0x").X(va, 16).S("  ").S(b).S("0x").X(vb, 16);
    if (c)
        r.S("  ").S(c).S("0x").X(vc, 16);
    r.S("\r\n").E();
}

void DumpRegisters(Report& r, const ucontext_t* uc) {
    r.S("\r\n").S("Context:\r\n").E();
    // Several 16-bit selectors share this one register slot: CS is taken from the lowest 16 bits,
    // SS from the highest.
    uint64_t segs = Greg(uc, REG_CSGSFS);
    RegisterLine(r, "RDI:    ", Greg(uc, REG_RDI), "RSI: ", Greg(uc, REG_RSI),
                 "RAX:   ", Greg(uc, REG_RAX));
    RegisterLine(r, "RBX:    ", Greg(uc, REG_RBX), "RCX: ", Greg(uc, REG_RCX),
                 "RDX:   ", Greg(uc, REG_RDX));
    RegisterLine(r, "RIP:    ", Greg(uc, REG_RIP), "RBP: ", Greg(uc, REG_RBP),
                 "SegCs: ", segs & 0xFFFF);
    RegisterLine(r, "EFlags: ", Greg(uc, REG_EFL), "RSP: ", Greg(uc, REG_RSP),
                 "SegSs: ", (segs >> 48) & 0xFFFF);
    RegisterLine(r, "R8:     ", Greg(uc, REG_R8), "R9:  ", Greg(uc, REG_R9),
                 "R10:   ", Greg(uc, REG_R10));
    RegisterLine(r, "R11:    ", Greg(uc, REG_R11), "R12: ", Greg(uc, REG_R12),
                 "R13:   ", Greg(uc, REG_R13));
    RegisterLine(r, "R14:    ", Greg(uc, REG_R14), "R15: ", Greg(uc, REG_R15), nullptr, 0);
}

// The end of the stack that holds `sp`: the end of its mapping, at most 12 KB on.
uint64_t StackEnd(uint64_t sp) {
    Mapping m;
    // Answering `sp` itself makes the range empty, so DumpStack prints its heading and no words.
    if (!FindMapping(sp, m) || !m.readable)
        return sp;
    uint64_t limit = sp + kStackWords * 8;
    return m.end < limit ? m.end : limit;
}

void DumpStack(Report& r, uint64_t sp) {
    r.S("\r\n\r\nStack:\r\n").E();
    uint64_t end = StackEnd(sp);
    uint64_t line[4];
    int count = 0;
    auto endLine = [&] {
        for (int i = count; i < 4; ++i)
            r.S("         ");
        for (int i = 0; i < count; ++i)
            for (int b = 0; b < 8; ++b) {
                // Takes the lowest byte first, which is the order in memory on x86-64: the word
                // 4847464544434241 shows as ABCDEFGH. Bytes outside printable ASCII show as dots,
                // so they cannot disturb the text.
                char c = static_cast<char>((line[i] >> (8 * b)) & 0xFF);
                r.C(c >= 32 && c <= 126 ? c : '.');
            }
        r.S("\r\n").E();
        count = 0;
    };
    // Starts at the word that holds `sp`: an address ending in 5c is read from 58. The first
    // unreadable word ends the dump, and a line begun by then is still finished below.
    for (uint64_t at = sp & ~7ull; at + 8 <= end; at += 8) {
        uint64_t word;
        if (!ReadMemory(at, &word, sizeof word))
            break;
        if (count == 0)
            r.S("0x").X(at, 16).S(": ");
        r.X(word, 16).C(' ');
        line[count++] = word;
        if (count == 4)
            endLine();
    }
    if (count)
        endLine();
    r.S("\r\n").E();
}

// Tells programs and libraries from data files, which are mapped with a path as well.
bool IsElf(uint64_t base) {
    unsigned char magic[4];
    return ReadMemory(base, magic, sizeof magic) && magic[0] == 0x7F && magic[1] == 'E' &&
           magic[2] == 'L' && magic[3] == 'F';
}

void DumpModuleInfo(Report& r, const char* path, uint64_t base, uint64_t size, int number) {
    struct stat st {};
    char time[32] = "";
    int64_t fileSize = 0;
    // A file that is gone or cannot be reached keeps size 0 and an empty time; the rest of its
    // entry is still written.
    if (::stat(path, &st) == 0) {
        fileSize = st.st_size;
        FormatReportTime(time, st.st_mtime, g_utcOffset);
    }
    r.S("Module ").D(number).S("\r\n").E();
    r.S(path).S("\r\n").E();
    r.S("Image Base: 0x").X(base, 16).S("  Image Size: 0x").X(size, 16).S("\r\n").E();
    // ELF files carry neither checksum nor link time stamp.
    r.S("Checksum:   0x").X(0, 8).S("  Time Stamp: 0x").X(0, 8).S("\r\n").E();
    r.S("File Size:  ").D(fileSize, 10, true).S("  File Time:  ").S(time).S("\r\n").E();
    r.S("Version Information:\r\n").E();
    CModuleVersion version;
    version.Open(path);
    char company[199];
    char product[199];
    char description[199];
    version.GetCompanyName(company, sizeof company);
    version.GetProductName(product, sizeof product);
    version.GetFileDescription(description, sizeof description);
    uint16_t fileVer[4];
    uint16_t prodVer[4];
    version.GetFileVersion(fileVer);
    version.GetProductVersion(prodVer);
    version.Close();
    r.S("   Company:    ").S(company).S("\r\n").E();
    r.S("   Product:    ").S(product).S("\r\n").E();
    r.S("   FileDesc:   ").S(description).S("\r\n").E();
    r.S("   FileVer:    ").D(fileVer[0]).C('.').D(fileVer[1]).C('.').D(fileVer[2]).C('.');
    r.D(fileVer[3]).S("\r\n").E();
    r.S("   ProdVer:    ").D(prodVer[0]).C('.').D(prodVer[1]).C('.').D(prodVer[2]).C('.');
    r.D(prodVer[3]).S("\r\n").E();
    r.S("\r\n").E();
}

void DumpModuleList(Report& r) {
    // Each ELF file once, by its lowest mapping; the map is in rising address order.
    constexpr int kMaxModules = 1024;
    // Static because 1024 pointers are 8 KB, an eighth of the alternate stack. The entries point
    // into g_maps, which stays unchanged until the dump.
    static const char* seen[kMaxModules];
    int seenCount = 0;
    int number = 1;
    ForEachMapping([&](const Mapping& first) {
        // Only offset 0 holds the file's ELF header; names without a leading slash, such as
        // [heap], are no files.
        if (!first.path || first.path[0] != '/' || first.offset != 0 || !first.readable)
            return true;
        for (int i = 0; i < seenCount; ++i)
            if (std::strcmp(seen[i], first.path) == 0)
                return true;
        if (seenCount == kMaxModules)
            return false;
        // Noted before the ELF check, so a data file mapped several times is probed once. `number`
        // counts separately, as only ELF files get an entry.
        seen[seenCount++] = first.path;
        if (!IsElf(first.start))
            return true;
        uint64_t last = first.end;
        // The size reaches from the lowest mapping to the highest end under the same path: parts
        // at 1000-2000, 2000-5000 and 5000-6000 (hex) give 5000, gaps included.
        ForEachMapping([&](const Mapping& m) {
            if (m.path && std::strcmp(m.path, first.path) == 0 && m.end > last)
                last = m.end;
            return true;
        });
        DumpModuleInfo(r, first.path, first.start, last - first.start, number++);
        return true;
    });
}

// The dump: "QVXDUMP1", then records of a 32-bit tag, 32 zero bits and a 64-bit length before
// their bytes: 1 the signal information, 2 the register context, 3 the faulting thread's stack
// (its 64-bit start address, then its bytes), 4 the memory map as text.
void WriteRecord(int fd, uint32_t tag, const void* data, uint64_t size) {
    // Tag, zero bits and length are written in the machine's own byte order, 16 bytes before the
    // data.
    uint32_t head[2] = {tag, 0};
    WriteAll(fd, head, sizeof head);
    WriteAll(fd, &size, sizeof size);
    if (size)
        WriteAll(fd, data, size);
}

void WriteDump(const siginfo_t* info, const ucontext_t* uc) {
    // O_EXCL demands a new file, so the caller removes an old dump first. Only the owner may read
    // it, as it holds raw memory.
    int fd =
        ::open(g_dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    if (fd < 0)
        return;
    WriteAll(fd, "QVXDUMP1", 8);
    siginfo_t none{};
    WriteRecord(fd, 1, info ? info : &none, sizeof(siginfo_t));
    mcontext_t noContext{};
    WriteRecord(fd, 2, uc ? &uc->uc_mcontext : &noContext, sizeof(mcontext_t));
    uint64_t sp = Greg(uc, REG_RSP) & ~7ull;
    Mapping m;
    // Here the whole rest of the stack's mapping counts, not just the 12 KB shown in the report.
    uint64_t end = FindMapping(sp, m) && m.readable ? m.end : sp;
    // The stack record: the address, then what of it can be read, in pages.
    static char page[4096];
    uint64_t size = sizeof sp;
    uint64_t readable = sp;
    // The length stands before the bytes, so a first pass finds how far the stack can be read and
    // a second one writes it. With 10000 readable bytes the length is 10008 (the address included)
    // and the pieces are 4096, 4096 and 1808.
    while (readable < end) {
        uint64_t n = end - readable < sizeof page ? end - readable : sizeof page;
        if (!ReadMemory(readable, page, n))
            break;
        readable += n;
    }
    size += readable - sp;
    uint32_t head[2] = {3, 0};
    WriteAll(fd, head, sizeof head);
    WriteAll(fd, &size, sizeof size);
    WriteAll(fd, &sp, sizeof sp);
    for (uint64_t at = sp; at < readable;) {
        uint64_t n = readable - at < sizeof page ? readable - at : sizeof page;
        // A page that became unreadable since the first pass is written as zeros; leaving it out
        // would make the record shorter than its length says and shift all that follows.
        if (!ReadMemory(at, page, n))
            std::memset(page, 0, n);
        WriteAll(fd, page, n);
        at += n;
    }
    // Undoes the zeros LoadMaps put at the line ends, so the record is ordinary text. Nothing may
    // look up an address after this.
    for (size_t i = 0; i < g_mapsSize; ++i)
        if (g_maps[i] == '\0')
            g_maps[i] = '\n';
    WriteRecord(fd, 4, g_maps, g_mapsSize);
    ::close(fd);
}

void WriteCrashReport(const siginfo_t* info, const ucontext_t* uc, const char* location,
                      uint32_t code) {
    int fd = -1;
    ::unlink(g_reportPath);
    fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_SYNC, 0600);
    if (fd < 0) {
        // Without a report there is no dump either; the message goes out by a plain write.
        static const char kError[] = "Error creating exception report\r\n";
        WriteAll(STDERR_FILENO, kError, sizeof kError - 1);
        return;
    }
    // Static to keep its 8 KB buffer off the alternate stack; TakeReport lets only one thread get
    // here.
    static Report r;
    r.Start(fd);
    uint64_t ip = Greg(uc, REG_RIP);
    // Stays when the instruction address lies in no mapped file, for example after a jump through
    // a bad pointer.
    const char* module = "Unknown";
    Mapping m;
    if (FindMapping(ip, m) && m.path && m.path[0] == '/')
        module = FileNamePart(m.path);
    r.S(g_appName).S(" caused ").S(GetExceptionDescription(code)).S(" (0x").X(code, 8);
    r.S(") \r\nin module ").S(module).S(" at ").X(Greg(uc, REG_CSGSFS) & 0xFFFF, 4).C(':');
    r.X(ip, 16).S(".\r\n\r\n").E();
    r.S("Exception handler called in ").S(location).S(".\r\n").E();
    if (code == kCppExceptionCode && g_cppType[0])
        r.S("C++ exception of type ").S(g_cppType).S(".\r\n").E();
    DumpSystemInfo(r);
    // A positive si_code means the kernel raised the signal for a real fault; one sent by a
    // process carries no fault address. OnTerminate passes no `info` at all.
    if (code == 0xC0000005 && info && info->si_code > 0) {
        // Bit 1 of the x86 page fault error code is set for a write: 6 is a write from user mode,
        // 4 a read.
        bool write = (Greg(uc, REG_ERR) & 2) != 0;
        r.S(write ? "Write to" : "Read from").S(" location ");
        r.X(reinterpret_cast<uint64_t>(info->si_addr), 16)
            .S(" caused an access violation.\r\n")
            .E();
    }
    DumpRegisters(r, uc);
    r.S("\r\nBytes at CS:EIP:\r\n").E();
    // Read one by one, so the bytes before an unreadable page still appear and only those beyond
    // it become question marks.
    for (uint64_t i = 0; i < 16; ++i) {
        unsigned char b;
        if (ReadMemory(ip + i, &b, 1))
            r.X(b, 2).C(' ');
        else
            r.S("?? ");
    }
    r.E();
    DumpStack(r, Greg(uc, REG_RSP));
    DumpModuleList(r);
    r.S("\r\n===== [end of ").S(kCrashReportName).S("] =====\r\n").E();
    // The report is complete and closed before the dump begins, so trouble in the dump cannot cost
    // the text.
    r.Flush();
    ::close(fd);
    ::unlink(g_dumpPath);
    WriteDump(info, uc);
}

const char* CurrentLocation() {
    const char* at = driverkit::CXWorkerThread::GuardLocation();
    return at ? at : kMainLocation;
}

void RestoreDefaults() {
    for (int s : kFaultSignals)
        ::signal(s, SIG_DFL);
}

// Only the first fault of the process reports.
bool TakeReport() {
    // The state goes from 0 to 1 in one atomic step, so of two threads failing together one gets
    // true. It never returns to 0.
    int expected = 0;
    return g_state.compare_exchange_strong(expected, 1);
}

void EndReport() {
    // The defaults come back before the state says done, so a thread released from WaitForReport
    // cannot enter the handler again.
    RestoreDefaults();
    g_state.store(2);
}

// A fault that comes while the report is written waits for it, at most 5 s.
void WaitForReport() {
    // 500 rounds of 10 ms. The bound matters when the report itself faults under OnTerminate: the
    // thread then waits for its own report, which will never be done.
    for (int i = 0; i < 500 && g_state.load() != 2; ++i) {
        timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
}

// Takes a fault for a stack overflow when its address is within 64 KB of the stack pointer, on
// either side, and not in readable memory. A push 8 bytes below the mapped stack qualifies; a
// write to read-only memory nearby does not.
bool NearStack(uint64_t address, uint64_t sp) {
    uint64_t distance = address > sp ? address - sp : sp - address;
    Mapping m;
    return distance <= 65536 && !(FindMapping(address, m) && m.readable);
}

void OnFault(int signal, siginfo_t* info, void* context) {
    // The handler's system calls change errno, which the interrupted code may be about to read.
    int saved = errno;
    auto* uc = static_cast<ucontext_t*>(context);
    if (TakeReport()) {
        LoadMaps();
        uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
        // Needs the map loaded just above. Only SIGSEGV can mean an overflow here.
        bool guard = signal == SIGSEGV && NearStack(address, Greg(uc, REG_RSP));
        WriteCrashReport(info, uc, CurrentLocation(),
                         ExceptionCodeOf(signal, info->si_code, guard));
        EndReport();
    } else {
        WaitForReport();
    }
    RestoreDefaults();
    // A fault returns to its instruction and meets the default action there; a signal that
    // was sent is sent again.
    if (info->si_code <= 0 || signal == SIGABRT)
        ::raise(signal);
    // A signal raised above is still blocked by the handler's mask; it is delivered, now with the
    // default action, once the handler returns.
    errno = saved;
}

void OnTerminate() {
    if (!TakeReport()) {
        WaitForReport();
        RestoreDefaults();
        std::abort();
    }
    g_cppType[0] = '\0';
    // Stays 0 when terminate was called without an exception in flight, and the report then speaks
    // of an unknown exception type.
    uint32_t code = 0;
    if (std::type_info* type = abi::__cxa_current_exception_type()) {
        code = kCppExceptionCode;
        int status = 0;
        // The readable name is allocated by the library and freed here; if that fails, the mangled
        // name is used instead.
        char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        CopyText(g_cppType, status == 0 && name ? name : type->name(), sizeof g_cppType);
        std::free(name);
    }
    // Registers as they are in this function: there is no faulting instruction, so the stack shown
    // is the one that led to terminate.
    static ucontext_t uc;
    ::getcontext(&uc);
    LoadMaps();
    WriteCrashReport(nullptr, &uc, CurrentLocation(), code);
    EndReport();
    // EndReport has put SIGABRT back to its default, so this abort ends the process without
    // passing through OnFault.
    std::abort();
}

}  // namespace

// Each text carries its article because it is printed after "caused". The codes follow the Windows
// exception numbers; ExceptionCodeOf yields only some of them, and kCppExceptionCode comes from
// OnTerminate.
const char* GetExceptionDescription(uint32_t code) {
    switch (code) {
        case 0x40010005:
            return "a Control-C";
        case 0x40010008:
            return "a Control-Break";
        case 0x80000002:
            return "a Datatype Misalignment";
        case 0x80000003:
            return "a Breakpoint";
        case 0xC0000005:
            return "an Access Violation";
        case 0xC0000006:
            return "an In Page Error";
        case 0xC0000017:
            return "a No Memory";
        case 0xC000001D:
            return "an Illegal Instruction";
        case 0xC0000025:
            return "a Noncontinuable Exception";
        case 0xC0000026:
            return "an Invalid Disposition";
        case 0xC000008C:
            return "a Array Bounds Exceeded";
        case 0xC000008D:
            return "a Float Denormal Operand";
        case 0xC000008E:
            return "a Float Divide by Zero";
        case 0xC000008F:
            return "a Float Inexact Result";
        case 0xC0000090:
            return "a Float Invalid Operation";
        case 0xC0000091:
            return "a Float Overflow";
        case 0xC0000092:
            return "a Float Stack Check";
        case 0xC0000093:
            return "a Float Underflow";
        case 0xC0000094:
            return "an Integer Divide by Zero";
        case 0xC0000095:
            return "an Integer Overflow";
        case 0xC0000096:
            return "a Privileged Instruction";
        case 0xC00000FD:
            return "a Stack Overflow";
        case 0xC0000142:
            return "a DLL Initialization Failed";
        case kCppExceptionCode:
            return "a C++ Exception";
        default:
            return "an Unknown exception type";
    }
}

// `code` is the signal's si_code, which tells the kinds of one signal apart. SIGABRT, and a SIGFPE
// sent by a process, give 0, described as an unknown type.
uint32_t ExceptionCodeOf(int signal, int code, bool stackGuard) {
    switch (signal) {
        case SIGSEGV:
            return stackGuard ? 0xC00000FD : 0xC0000005;
        case SIGILL:
            return code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
        case SIGBUS:
            // A wrongly aligned address is told apart; the other causes, such as touching a mapped
            // file beyond its end, count as a page that could not be read in.
            return code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    return 0xC0000094;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                case FPE_FLTINV:
                    return 0xC0000090;
                case FPE_FLTSUB:
                    return 0xC000008C;
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

// Rounds up to whole units of 1048576 bytes: 0 gives 0, 1 gives 1, 1048577 gives 2.
uint64_t RoundedMBytes(uint64_t bytes) {
    return (bytes + 0xFFFFF) >> 20;
}

// Writes month/day/year and a 24-hour time: `when` 0 with an offset of 3600 gives 1/1/1970
// 01:00:00. The caller provides the room; the callers here pass 32 bytes.
void FormatReportTime(char* out, std::time_t when, long utcOffset) {
    int64_t local = static_cast<int64_t>(when) + utcOffset;
    // Rounds down for times before 1970, so `secs` stays within 0 to 86399: -1 is day -1, second
    // 86399, printed as 12/31/1969 23:59:58.
    int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    int64_t secs = local - days * 86400;
    int year, month, day;
    CivilFromDays(days, year, month, day);
    int hour = static_cast<int>(secs / 3600);
    int minute = static_cast<int>(secs % 3600 / 60);
    int second = static_cast<int>(secs % 60) & ~1;  // DOS time keeps even seconds
    char* p = out;
    // Digits come lowest first and are put out in reverse; width 0 means no leading zeros, as in
    // the date.
    auto put = [&](int v, int width) {
        char d[12];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (int i = n; i < width; ++i)
            *p++ = '0';
        while (n)
            *p++ = d[--n];
    };
    put(month, 0);
    *p++ = '/';
    put(day, 0);
    *p++ = '/';
    put(year, 0);
    *p++ = ' ';
    put(hour, 2);
    *p++ = ':';
    put(minute, 2);
    *p++ = ':';
    put(second, 2);
    *p = '\0';
}

// An alternate signal stack belongs to one thread, so each thread that should survive its own
// stack overflow long enough to report must call this itself.
void PrepareThreadForFaults() {
    thread_local bool prepared = false;
    if (prepared)
        return;
    // Set before the attempt, so a thread where it fails does not try again on each call.
    prepared = true;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;  // the thread has one already
    void* memory = ::mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    // Refused, the memory goes back, and the handler runs on the thread's ordinary stack.
    if (::sigaltstack(&stack, nullptr) != 0)
        ::munmap(memory, kAltStackSize);
}

bool InstallExceptionAttacher(const platform::VersionInfo& version) {
    // A further call changes nothing and answers true, whatever the first one answered.
    if (g_installed.exchange(true))
        return true;
    char path[kPathMax];
    // readlink adds no closing zero, so one byte is kept back for it.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        CopyText(g_programPath, path, sizeof g_programPath);
        CModuleVersion::Register(g_programPath, version);
        CopyText(g_appName, FileNamePart(g_programPath), sizeof g_appName);
        // Cuts at the last dot only: "tool.v2.bin" becomes "tool.v2".
        if (char* dot = std::strrchr(g_appName, '.'))
            *dot = '\0';
    }
    if (passwd* pw = ::getpwuid(::geteuid()))
        CopyText(g_userName, pw->pw_name, sizeof g_userName);
    utsname u{};
    if (::uname(&u) == 0) {
        CopyText(g_osName, u.sysname, sizeof g_osName);
        CopyText(g_osVersion, u.release, sizeof g_osVersion);
    }
    long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    g_processors = cpus > 0 ? static_cast<int>(cpus) : 1;
    ::tzset();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local))
        g_utcOffset = local.tm_gmtoff;
    // Without a log folder no report is written; the fault still takes its default action.
    // A data root the program will refuse gets no folder made in it.
    std::string folder;
    try {
        if (platform::CheckDataRoot().empty())
            folder = platform::DataFolder("log").string();
    } catch (const std::exception&) {
    }
    if (!folder.empty()) {
        CopyText(g_reportPath, (folder + "/" + kCrashReportName).c_str(), sizeof g_reportPath);
        CopyText(g_dumpPath, (folder + "/" + kCrashDumpName).c_str(), sizeof g_dumpPath);
    }

    {
        // Has the kernel copy a known value within this process. Where the call is not permitted
        // the copy fails, and ReadMemory goes by the memory map instead. It must be settled before
        // the handlers are installed.
        uint64_t probe = 0x5A;
        uint64_t copy = 0;
        iovec local{&copy, sizeof copy};
        iovec remote{&probe, sizeof probe};
        g_vmRead = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) ==
                       static_cast<ssize_t>(sizeof copy) &&
                   copy == probe;
    }
    // Covers the calling thread only.
    PrepareThreadForFaults();
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    // SA_ONSTACK moves the handler to the alternate stack; after a stack overflow the ordinary one
    // has no room left to run it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // While one of these signals is handled the others are held back on that thread; should the
    // handler itself fault, the kernel ends the process at once.
    for (int s : kFaultSignals)
        sigaddset(&action.sa_mask, s);
    bool ok = true;
    // The call stands before `ok`, so the remaining signals still get their handler after one has
    // failed.
    for (int s : kFaultSignals)
        ok = ::sigaction(s, &action, nullptr) == 0 && ok;
    std::set_terminate(OnTerminate);
    return ok;
}

}  // namespace wago
