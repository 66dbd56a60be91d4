#include "drivers/siemens/S5Tcp.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "drivers/siemens/HandleSlots.h"
#include "drivers/siemens/IsoTransport.h"

namespace siemens {

// The transport's call results are the library's codes.
static_assert(kS5Ok == 0 && kS5SocketError == -7 && kS5NoMemory == -5);

namespace {

// ORG ids of the telegram header.
constexpr uint8_t kOrgDataBlock = 1;
constexpr uint8_t kOrgFlags = 2;
constexpr uint8_t kOrgInputs = 3;
constexpr uint8_t kOrgOutputs = 4;
constexpr uint8_t kOrgCounters = 6;
constexpr uint8_t kOrgTimers = 7;
constexpr uint8_t kOrgExtDataBlock = 10;

constexpr std::size_t kTelegram = 23;   // transport and fetch/write header
constexpr std::size_t kErrorByte = 15;  // byte 8 of the acknowledge header
constexpr std::size_t kTsapLength = 8;
constexpr uint16_t kLastReference = 0x6000;

struct S5TcpConnection {
    CIsoTransport iso;
    uint16_t reference = 0;
    // The call's last write telegram went out, in part or whole, and no answer of its own came.
    bool unanswered = false;
    // The call was a write that failed after earlier telegrams of it landed.
    bool landedInPart = false;
};

HandleSlots<S5TcpConnection, kS5Connections> g_slots;
// Source reference of the next CR, shared by every connection of the program.
uint16_t g_reference = 0;  // under the slots' allocation lock

uint16_t TakeReference() {
    uint16_t r = g_reference;
    ++g_reference;
    if (g_reference > kLastReference)
        g_reference = 0;
    return r;
}

void PutWord(std::vector<uint8_t>& p, std::size_t at, uint32_t v) {
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
}

// Flags, inputs and outputs count bytes; the other areas words.
bool CountsBytes(uint8_t org) {
    return org == kOrgFlags || org == kOrgInputs || org == kOrgOutputs;
}

// The block number a telegram carries: 0 outside data blocks.
int BlockOf(uint8_t org, int block) {
    return org == kOrgDataBlock || org == kOrgExtDataBlock ? block : 0;
}

bool EnsureConnected(S5TcpConnection& r) {
    CIsoTransport& iso = r.iso;
    iso.CloseIfOutOfStep();
    // A connection the PLC closed is made anew: a telegram sent on it would be lost unseen.
    iso.CloseIfClosedByPeer();
    if (iso.IsConnected())
        return true;
    if (!iso.OpenSocket() || !iso.ConnectSocket() || !iso.SendConnectRequest(5))
        return false;
    iso.SetSocketError(0);
    iso.SetConnected(true);
    return true;
}

// One fetch chunk: `bytes` data bytes into `out` (host order words).
bool FetchChunk(S5TcpConnection& r, const std::vector<uint8_t>& request, uint16_t* out,
                std::size_t bytes) {
    if (!EnsureConnected(r))
        return false;
    int length = r.iso.Exchange(request.data(), request.size());
    if (length < 0)
        return false;
    const uint8_t* p = r.iso.Reply();
    std::size_t l = static_cast<std::size_t>(length);
    // An acknowledge with an error number is the PLC's refusal, whatever its length; the
    // stream stays in step, so the connection is kept.
    if (l > kErrorByte && p[kErrorByte] != 0) {
        r.iso.SetState(kS5Refused);
        return false;
    }
    if (l != kTelegram + bytes) {
        r.iso.CloseConnection(true);
        return false;
    }
    for (std::size_t i = 0; i < bytes / 2; ++i)
        out[i] = static_cast<uint16_t>(p[kTelegram + 2 * i] << 8 | p[kTelegram + 2 * i + 1]);
    r.iso.SetState(kS5Ok);
    return true;
}

bool WriteChunk(S5TcpConnection& r, const std::vector<uint8_t>& request) {
    r.unanswered = false;
    if (!EnsureConnected(r))
        return false;
    int length = r.iso.Exchange(request.data(), request.size());
    if (length < 0) {
        r.unanswered = r.iso.SentAny();
        return false;
    }
    if (static_cast<std::size_t>(length) != kTelegram) {
        // Not the acknowledge of a write: the PLC may have carried it out all the same.
        r.unanswered = true;
        r.iso.CloseConnection(true);
        return false;
    }
    if (r.iso.Reply()[kErrorByte] != 0) {
        r.iso.SetState(kS5Refused);
        return false;
    }
    r.iso.SetState(kS5Ok);
    return true;
}

template <class Fn>
int WithRecord(int handle, Fn fn) {
    return g_slots.With(handle, static_cast<int>(kS5BadHandle), [&](S5TcpConnection& r) {
        r.unanswered = false;
        r.landedInPart = false;
        return fn(r);
    });
}

// Checks the arguments of a request; the ORG id, or 0.
uint8_t CheckRequest(char area, int block, int start, int count, const void* words, bool write) {
    uint8_t org = s5::OrgOf(area, write);
    if (org == 0 || !words || count <= 0 || start < 0)
        return 0;
    bool blocks = org == kOrgDataBlock || org == kOrgExtDataBlock;
    if (blocks && (block < 0 || block > kS5MaxBlock))
        return 0;
    // The last chunk must still start within the two bytes of the header.
    long units = CountsBytes(org) ? 2L * count : count;
    if (start + units - 1 > 0xFFFF)
        return 0;
    return org;
}

// The chunks of a request: `fn(offsetWords, words)`, stopping at the first that fails.
template <class Fn>
bool Chunks(int count, Fn fn) {
    for (int done = 0; done < count;) {
        int n = std::min(kS5ChunkWords, count - done);
        if (!fn(done, n))
            return false;
        done += n;
    }
    return true;
}

}  // namespace

namespace s5 {

std::vector<uint8_t> BuildConnectRequest(const std::string& ownTsap, const std::string& partnerTsap,
                                         uint16_t reference) {
    std::string calling = ownTsap.substr(0, kTsapLength);
    std::string called = partnerTsap.substr(0, kTsapLength);
    std::vector<uint8_t> p = {0x03, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00};
    PutWord(p, 8, reference);
    p.push_back(0xC1);
    p.push_back(static_cast<uint8_t>(calling.size()));
    p.insert(p.end(), calling.begin(), calling.end());
    p.push_back(0xC2);
    p.push_back(static_cast<uint8_t>(called.size()));
    p.insert(p.end(), called.begin(), called.end());
    p.insert(p.end(), {0xC0, 0x01, 0x09});
    PutWord(p, 2, static_cast<uint32_t>(p.size()));
    p[4] = static_cast<uint8_t>(p.size() - 5);
    return p;
}

int SourceReferenceOf(int handle) {
    return WithRecord(handle, [](S5TcpConnection& r) { return static_cast<int>(r.reference); });
}

std::vector<uint8_t> BuildHeader(bool write, uint8_t org, int block, int start, int length) {
    std::vector<uint8_t> p = {0x03, 0x00, 0x00, 0x17, 0x02, 0xF0, 0x80, 0x53,
                              0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, org,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x02};
    p[12] = write ? 0x03 : 0x05;
    p[16] = static_cast<uint8_t>(block);
    PutWord(p, 17, static_cast<uint32_t>(start));
    PutWord(p, 19, static_cast<uint32_t>(length));
    return p;
}

uint8_t OrgOf(char area, bool write) {
    switch (area) {
        case 'A':
        case 'O':
        case 'a':
        case 'o':
            return kOrgOutputs;
        case 'E':
        case 'I':
        case 'e':
        case 'i':
            return write ? 0 : kOrgInputs;
        case 'M':
        case 'm':
            return kOrgFlags;
        case 'D':
            return kOrgDataBlock;
        case 'd':
            return write ? kOrgDataBlock : 0;
        case 'X':
        case 'x':
            return kOrgExtDataBlock;
        case 'C':
        case 'Z':
        case 'c':
        case 'z':
            return kOrgCounters;
        case 'T':
        case 't':
            return kOrgTimers;
        default:
            return 0;
    }
}

}  // namespace s5

void InitS5TcpLibrary() {
    ExitS5TcpLibrary();
    std::lock_guard<std::mutex> allocation(g_slots.AllocationLock());
    g_reference = 0;
}

void ExitS5TcpLibrary() {
    for (int i = 0; i < kS5Connections; ++i)
        S5TcpDisconnect(i);
}

int S5TcpConnect(const std::string& ip, const std::string& ownTsap, const std::string& partnerTsap,
                 uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs) {
    // A port setting that cannot be used runs no connection, never one on 102.
    const std::optional<uint16_t> port = IsoPort(platform::settings::kS5Port);
    if (!port)
        return kS5BadArgument;
    auto record = std::make_unique<S5TcpConnection>();
    record->iso.Configure(ip, *port, receiveMs, sendMs, connectMs);
    return g_slots.Add(std::move(record), kS5NoSlot, [&](S5TcpConnection& r) {
        r.reference = TakeReference();
        r.iso.SetConnectRequest(s5::BuildConnectRequest(ownTsap, partnerTsap, r.reference));
    });
}

int S5TcpDisconnect(int handle) {
    std::unique_ptr<S5TcpConnection> record = g_slots.Take(handle);
    if (!record)
        return kS5BadHandle;
    record->iso.CloseConnection(true);
    return kS5Ok;
}

namespace {

// A fetch or write job on a handle: its request checked, then `chunk(r, request, offset, n)` for
// each chunk with the chunk's header built.
template <class Chunk>
int RunJob(int handle, bool write, char area, int block, int start, int count,
           const uint16_t* words, Chunk chunk) {
    return WithRecord(handle, [&](S5TcpConnection& r) {
        uint8_t org = CheckRequest(area, block, start, count, words, write);
        if (org == 0)
            return kS5BadArgument;
        bool bytesUnit = CountsBytes(org);
        int db = BlockOf(org, block);
        int done = 0;
        bool ok = Chunks(count, [&](int offset, int n) {
            int at = start + (bytesUnit ? 2 * offset : offset);
            auto request = s5::BuildHeader(write, org, db, at, bytesUnit ? 2 * n : n);
            if (!chunk(r, request, offset, n))
                return false;
            done += n;
            return true;
        });
        // A write telegram that fails after earlier ones landed leaves part of it in the PLC.
        r.landedInPart = write && !ok && done > 0;
        return r.iso.CallResult(ok);
    });
}

}  // namespace

bool S5TcpUnanswered(int handle) {
    return g_slots.With(handle, false, [](S5TcpConnection& r) { return r.unanswered; });
}

bool S5TcpLandedInPart(int handle) {
    return g_slots.With(handle, false, [](S5TcpConnection& r) { return r.landedInPart; });
}

int S5TcpFetch(int handle, char area, int block, int start, int count, uint16_t* words) {
    return RunJob(handle, false, area, block, start, count, words,
                  [&](S5TcpConnection& r, auto& request, int offset, int n) {
                      return FetchChunk(r, request, words + offset,
                                        2 * static_cast<std::size_t>(n));
                  });
}

int S5TcpWrite(int handle, char area, int block, int start, int count, const uint16_t* words) {
    return RunJob(handle, true, area, block, start, count, words,
                  [&](S5TcpConnection& r, auto& request, int offset, int n) {
                      PutWord(request, 2, static_cast<uint32_t>(kTelegram + 2 * n));
                      for (int i = 0; i < n; ++i) {
                          request.push_back(static_cast<uint8_t>(words[offset + i] >> 8));
                          request.push_back(static_cast<uint8_t>(words[offset + i]));
                      }
                      return WriteChunk(r, request);
                  });
}

}  // namespace siemens
