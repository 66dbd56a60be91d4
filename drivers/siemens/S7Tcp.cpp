#include "drivers/siemens/S7Tcp.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/Format.h"
#include "drivers/siemens/HandleSlots.h"
#include "drivers/siemens/IsoTransport.h"
#include "platform/net/IdleWatch.h"
#include "platform/net/RequestNumber.h"

namespace siemens {

// The transport's call results are the library's codes.
static_assert(kS7Ok == 0 && kS7SocketError == -7 && kS7NoMemory == -5);

namespace {

// Area codes and transport sizes of the PDUs.
constexpr uint8_t kAreaInputs = 0x81;
constexpr uint8_t kAreaOutputs = 0x82;
constexpr uint8_t kAreaFlags = 0x83;
constexpr uint8_t kAreaDataBlock = 0x84;
constexpr uint8_t kAreaCounters = 0x1C;
constexpr uint8_t kAreaTimers = 0x1D;
constexpr uint8_t kTransportBit = 0x01;
constexpr uint8_t kTransportByte = 0x02;
constexpr uint8_t kDataBit = 0x03;
constexpr uint8_t kDataBytes = 0x04;
constexpr uint8_t kDataOctets = 0x09;

// The PDU size the setup asks for; the PLC grants it or less.
constexpr int kPduAsked = 480;
// The jobs the setup asks to have open at once; the PLC grants them or fewer (many grant 1).
constexpr int kJobsAsked = 8;
// What a setup reply that names no size leaves: the smallest PDU of S7 PLCs.
constexpr int kPduSmallest = 240;
// Bytes of a PDU beside a read's values: the acknowledge's header (12), its parameters (2) and
// the item's data header (4); beside a write's data: the job's header (10), its parameters (14)
// and the data header (4). A PDU of 240 bytes so carries 111 words read and 106 written.
constexpr int kReadOverhead = 18;
constexpr int kWriteOverhead = 28;
constexpr uint32_t kMaxAddress = 0xFFFFFF;

// A probe answer shorter than this is no S7 LAN adapter.
constexpr long kProbeAnswer = 32;

struct S7Connection {
    CIsoTransport iso;
    int pdu = kPduSmallest;           // the PDU size the PLC granted the connection
    int jobs = 1;                     // the jobs it takes at once
    platform::RequestNumber numbers;  // the PDU reference of each job
    platform::IdleWatch idle;
    bool lan = false;
    bool routed = false;
    // The PLC's reason for the last job it refused: the header's error class and code, or
    // the return code of the data item.
    uint8_t errorClass = 0, errorCode = 0, returnCode = 0xFF;
    // The call's last job went out, in part or whole, and no answer of its own came.
    bool unanswered = false;
    // The call was a write that failed after earlier jobs of it landed.
    bool landedInPart = false;
};

HandleSlots<S7Connection, kS7Connections> g_slots;

void PutWord(std::vector<uint8_t>& p, std::size_t at, uint32_t v) {
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
}

uint16_t GetWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint8_t RackSlot(int rack, int slot) {
    return static_cast<uint8_t>(((rack << 5) | slot) & 0xFF);
}

// Area code of a letter for words and double words; 0 for an unknown one.
uint8_t AreaOf(char letter, bool counters) {
    switch (letter) {
        case 'A':
        case 'O':
        case 'a':
        case 'o':
            return kAreaOutputs;
        case 'E':
        case 'I':
        case 'e':
        case 'i':
            return kAreaInputs;
        case 'M':
        case 'm':
            return kAreaFlags;
        case 'D':
        case 'd':
            return kAreaDataBlock;
        case 'C':
        case 'Z':
        case 'c':
        case 'z':
            return counters ? kAreaCounters : 0;
        default:
            return 0;
    }
}

bool IsTimer(char letter) {
    return letter == 'T' || letter == 't';
}

// The connect procedure of a record that is not connected.
bool Connect(S7Connection& r) {
    CIsoTransport& iso = r.iso;
    if (!iso.OpenSocket())
        return false;
    if (r.lan) {
        // The adapter answers a fixed probe first; the real connection follows on a new socket.
        if (!iso.ConnectSocket())
            return false;
        bool answered = false;
        const auto& probe = s7::LanProbe();
        if (iso.SendPacket(probe.data(), probe.size())) {
            std::vector<uint8_t> answer(CIsoTransport::kConfirmBuffer);
            answered = iso.ReceiveOnce(answer.data(), answer.size()) >= kProbeAnswer;
        }
        iso.CloseConnection(true);
        if (!answered)
            return false;
        if (!iso.OpenSocket())
            return false;
    }
    if (!iso.ConnectSocket())
        return false;
    if (!iso.SendConnectRequest(r.routed ? 22 : 5))
        return false;
    const auto& setup = s7::SetupRequest();
    bool ok = iso.SendPacket(setup.data(), setup.size());
    if (ok) {
        int length = iso.ReceiveReply();
        ok = length > static_cast<int>(CIsoTransport::kHeader) + 10;
        if (ok) {
            // Jobs fit the PDU the PLC grants, never more than it grants or than was asked. A
            // grant too small for a job of one double word leaves the connection useless.
            r.pdu = s7::GrantedPdu(iso.Reply(), static_cast<std::size_t>(length));
            r.jobs = s7::GrantedJobs(iso.Reply(), static_cast<std::size_t>(length));
            ok = r.pdu >= kWriteOverhead + 4;
        }
        if (length >= 0 && !ok)
            iso.SetSocketError(0);
    }
    if (!ok) {
        iso.CloseConnection(true);
        iso.SetState(CIsoTransport::kStateNoConfirm);
        return false;
    }
    iso.SetSocketError(0);
    return true;
}

// Connects when needed. A connection the peer closed is replaced before a job goes out where a
// look for the close is worth its system call: before a write, which cannot go again once any
// of it left, and on a connection quiet for a while. A read on a connection in steady use finds
// a close by its exchange.
bool EnsureConnected(S7Connection& r, bool write) {
    if (write || r.idle.Quiet())
        r.iso.CloseIfClosedByPeer();
    if (!r.iso.IsConnected()) {
        r.iso.SetConnected(Connect(r));
        if (r.iso.IsConnected())
            r.idle.Connected();
    }
    return r.iso.IsConnected();
}

bool Acknowledged(S7Connection& r, int length, uint8_t function, uint8_t* out, std::size_t bytes);

// One job: sends the request under a PDU reference of its own, takes only the reply that
// carries it, tests the acknowledge and, for a read, copies `bytes` value bytes to `out`.
bool Job(S7Connection& r, std::vector<uint8_t>& request, uint8_t* out, std::size_t bytes) {
    int length = -1;
    r.unanswered = false;
    for (bool again = true;;) {
        const platform::IdleWatch::Start begun = r.idle.Begin(r.iso.IsConnected());
        if (!EnsureConnected(r, !out))
            return false;
        PutWord(request, 11, r.numbers.Next());
        // A reply too short to carry a reference is not dropped: the test below refuses it.
        length =
            r.iso.Exchange(request.data(), request.size(), [&](const uint8_t* p, std::size_t n) {
                return n < 13 || r.numbers.Answers(GetWord(p + 11));
            });
        if (length >= 0) {
            r.idle.Used();
            break;
        }
        // A device ending idle connections: a close that crossed a read gets it once more on a
        // new connection; a peer that said nothing in time is not asked twice. A job that
        // reads nothing back changes the PLC: it goes again only when none of it left, since
        // the PLC may have carried it out before it closed.
        const auto effect =
            out ? platform::IdleWatch::Effect::kRead : platform::IdleWatch::Effect::kWrite;
        if (!again || !r.idle.TryOnceMore(begun, r.iso.EndedByPeer(), effect, r.iso.SentAny())) {
            r.unanswered = r.iso.SentAny();
            return false;
        }
        again = false;
    }
    return Acknowledged(r, length, request[17], out, bytes);
}

// The test of a job's acknowledge, the reply taken last (`length` bytes): for a read (`out`)
// its `bytes` value bytes are copied out.
bool Acknowledged(S7Connection& r, int length, uint8_t function, uint8_t* out, std::size_t bytes) {
    const uint8_t* p = r.iso.Reply();
    // A reply that does not fit the request: the connection is out of step and is closed, so
    // that the next request starts on a fresh one. Only the PLC's refusal of this very job
    // (its return code) leaves it open.
    auto refuse = [&](bool inStep) {
        if (!inStep)
            r.iso.CloseConnection(true);
        r.iso.SetState(inStep ? kS7Refused : kS7Malformed);
        r.unanswered = !inStep;
        return false;
    };
    if (length < 19)
        return refuse(false);
    r.errorClass = r.errorCode = 0;
    r.returnCode = 0xFF;
    if (p[17] != 0 || p[18] != 0) {
        // An acknowledge with an error in its header: the PLC refused the job itself.
        r.errorClass = p[17];
        r.errorCode = p[18];
        return refuse(true);
    }
    std::size_t parameters = GetWord(p + 13), data = GetWord(p + 15);
    if (static_cast<std::size_t>(length) != 19 + parameters + data || data < 1 || parameters < 1 ||
        p[19] != function)
        return refuse(false);
    const uint8_t* d = p + 19 + parameters;
    if (d[0] != 0xFF) {
        r.returnCode = d[0];
        return refuse(true);
    }
    if (out) {
        if (data != bytes + 4)
            return refuse(false);
        std::copy(d + 4, d + 4 + bytes, out);
    }
    r.iso.SetState(kS7Ok);
    return true;
}

// Runs `fn` on the record of a handle under its slot's lock; -99 for a bad handle.
template <class Fn>
int WithRecord(int handle, Fn fn) {
    return g_slots.With(handle, static_cast<int>(kS7BadHandle), [&](S7Connection& r) {
        r.unanswered = false;
        r.landedInPart = false;
        return fn(r);
    });
}

int NewConnection(const std::string& ip, int rack, int slot, uint32_t subnetId, int destMpi,
                  int mode, uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs, bool lan) {
    if (mode != kS7ModeOp && mode != kS7ModePg && mode != kS7Mode200 && mode != kS7ModeRoutedOp &&
        mode != kS7ModeRoutedPg)
        return kS7BadArgument;
    // Rack and slot share one byte of the TSAP: 3 and 5 bits.
    if (rack < 0 || rack > 7 || slot < 0 || slot > 31)
        return kS7BadArgument;
    // A port setting that cannot be used runs no connection, never one on 102.
    const std::optional<uint16_t> port = IsoPort(platform::settings::kS7Port);
    if (!port)
        return kS7BadArgument;
    auto record = std::make_unique<S7Connection>();
    record->lan = lan;
    record->routed = mode == kS7ModeRoutedOp || mode == kS7ModeRoutedPg;
    record->iso.Configure(ip, *port, receiveMs, sendMs, connectMs);
    record->iso.SetConnectRequest(s7::BuildConnectRequest(mode, rack, slot, subnetId, destMpi));
    return g_slots.Add(std::move(record), kS7NoSlot);
}

// What one job carries at most on the connection, in elements of `size` bytes: a read's values
// or a write's data within the PDU the PLC granted.
int ChunkLimit(const S7Connection& r, bool write, int size) {
    return (r.pdu - (write ? kWriteOverhead : kReadOverhead)) / size;
}

// The chunks of a request of `count` elements of `size` bytes: `job(offset, n, address)` for
// each, `address(offset)` its address in the PDU, stopping at the first that fails. The chunks
// fit the PDU the PLC granted, so a connection is made before the first is cut; an address the
// PDU cannot carry fails its chunk without traffic.
template <class Address, class Job>
bool Chunks(S7Connection& r, int count, bool write, int size, Address address, Job job) {
    if (count <= 0)
        return false;
    int limit = 0;
    for (int done = 0; done < count;) {
        const uint32_t at = address(done);
        if (at > kMaxAddress) {
            r.iso.SetState(kS7BadArgument);
            return false;
        }
        if (limit == 0) {
            // Cut to the last grant; each job makes sure of its connection.
            if (!r.iso.IsConnected() && !EnsureConnected(r, write))
                return false;
            limit = ChunkLimit(r, write, size);
        }
        const int n = std::min(limit, count - done);
        if (!job(done, n, at))
            return false;
        done += n;
    }
    return true;
}

// The chunks of a write, as Chunks: one that fails after earlier ones landed leaves part of the
// write in the PLC.
template <class Address, class Job>
bool WriteChunks(S7Connection& r, int count, int size, Address address, Job job) {
    int landed = 0;
    const bool ok = Chunks(r, count, true, size, address, [&](int offset, int n, uint32_t at) {
        if (!job(offset, n, at))
            return false;
        landed += n;
        return true;
    });
    r.landedInPart = !ok && landed > 0;
    return ok;
}

// One job of a read that goes out ahead of the replies to the jobs before it.
struct ReadPiece {
    int offset = 0, n = 0;
    std::vector<uint8_t> request;
    uint16_t number = 0;
    bool taken = false;
};

enum class AheadResult { kDone, kFailed, kAgain };

// The jobs of a read sent ahead, as many at once as the PLC grants, each under its own PDU
// reference; a reply is taken for the job whose reference it carries, in whatever order the
// replies come, and one that carries none of theirs (late, of a request given up) is dropped.
// Once a job is refused, the replies still due are taken and dropped, so the connection stays
// in step. kAgain: the first reply met the peer's close of the idle connection, and the read
// goes once more, job by job.
template <class Store>
AheadResult ReadAhead(S7Connection& r, std::vector<ReadPiece>& pieces, int size, Store store) {
    using Clock = std::chrono::steady_clock;
    const platform::IdleWatch::Start begun = r.idle.Begin(r.iso.IsConnected());
    if (!EnsureConnected(r, false))
        return AheadResult::kFailed;
    r.iso.BeginExchange();
    std::vector<uint8_t> bytes;
    std::size_t sent = 0, taken = 0;
    bool refused = false;
    Clock::time_point waitFrom = Clock::now();
    auto lost = [&] {
        r.iso.CloseConnection(true);
        if (taken == 0 && r.idle.TryOnceMore(begun, r.iso.EndedByPeer(),
                                             platform::IdleWatch::Effect::kRead, r.iso.SentAny()))
            return AheadResult::kAgain;
        r.unanswered = r.iso.SentAny();
        return AheadResult::kFailed;
    };
    std::vector<uint8_t> batch;
    while (taken < sent || (sent < pieces.size() && !refused)) {
        // The jobs that fit go out in one send: the PLC is woken once for them.
        batch.clear();
        while (!refused && sent < pieces.size() &&
               sent - taken < static_cast<std::size_t>(r.jobs)) {
            ReadPiece& next = pieces[sent];
            next.number = r.numbers.Next();
            PutWord(next.request, 11, next.number);
            batch.insert(batch.end(), next.request.begin(), next.request.end());
            ++sent;
        }
        if (!batch.empty() && !r.iso.SendPacket(batch.data(), batch.size()))
            return lost();
        const int length = r.iso.ReceiveReply();
        if (length < 0)
            return lost();
        ReadPiece* piece = nullptr;
        for (std::size_t i = 0; length >= 13 && i < sent && !piece; ++i)
            if (!pieces[i].taken && pieces[i].number == GetWord(r.iso.Reply() + 11))
                piece = &pieces[i];
        if (!piece) {
            if (length < 13) {
                // Too short to carry a reference: no reply of this exchange.
                r.iso.CloseConnection(true);
                r.iso.SetState(kS7Malformed);
                r.unanswered = true;
                return AheadResult::kFailed;
            }
            if (Clock::now() - waitFrom > std::chrono::milliseconds(r.iso.ReceiveTimeout())) {
                r.iso.SetSocketError(platform::TcpConnection::kTimedOut);
                return lost();
            }
            continue;
        }
        piece->taken = true;
        ++taken;
        waitFrom = Clock::now();
        r.idle.Used();
        if (refused)
            continue;
        bytes.resize(static_cast<std::size_t>(size * piece->n));
        if (!Acknowledged(r, length, 0x04, bytes.data(), bytes.size())) {
            if (!r.iso.IsConnected())
                return AheadResult::kFailed;
            refused = true;
            continue;
        }
        store(piece->offset, piece->n, bytes.data());
    }
    if (refused)
        return AheadResult::kFailed;
    r.iso.SetSocketError(0);
    return AheadResult::kDone;
}

// The chunks of a read, as Chunks: `build(n, address)` makes a job's request and
// `store(offset, n, bytes)` takes its value bytes. On a connection whose PLC takes several
// jobs at once, they go out ahead of the replies (ReadAhead); else, and for a read the PDU
// carries whole, one after the other.
template <class Address, class Build, class Store>
bool ReadChunks(S7Connection& r, int count, int size, Address address, Build build, Store store) {
    std::vector<uint8_t> bytes;
    auto oneByOne = [&] {
        return Chunks(r, count, false, size, address, [&](int offset, int n, uint32_t at) {
            std::vector<uint8_t> request = build(n, at);
            bytes.resize(static_cast<std::size_t>(size * n));
            if (!Job(r, request, bytes.data(), bytes.size()))
                return false;
            store(offset, n, bytes.data());
            return true;
        });
    };
    if (count <= 0)
        return false;
    if (!r.iso.IsConnected() && !EnsureConnected(r, false))
        return false;
    const int limit = ChunkLimit(r, false, size);
    if (r.jobs < 2 || count <= limit)
        return oneByOne();
    std::vector<ReadPiece> pieces;
    for (int done = 0; done < count; done += limit) {
        const uint32_t at = address(done);
        // An address the PDU cannot carry fails its job without traffic, after the jobs before.
        if (at > kMaxAddress)
            return oneByOne();
        ReadPiece piece;
        piece.offset = done;
        piece.n = std::min(limit, count - done);
        piece.request = build(piece.n, at);
        pieces.push_back(std::move(piece));
    }
    switch (ReadAhead(r, pieces, size, store)) {
        case AheadResult::kDone:
            return true;
        case AheadResult::kAgain:
            return oneByOne();
        case AheadResult::kFailed:
            break;
    }
    return false;
}

}  // namespace

namespace s7 {

std::vector<uint8_t> BuildConnectRequest(int mode, int rack, int slot, uint32_t subnetId,
                                         int destMpi) {
    bool pg = mode == kS7ModePg || mode == kS7ModeRoutedPg;
    bool s7200 = mode == kS7Mode200;
    bool routed = mode == kS7ModeRoutedOp || mode == kS7ModeRoutedPg;
    std::vector<uint8_t> calling, called;
    if (!routed) {
        if (s7200) {
            calling = {0x4D, 0x57};
            called = {0x4D, 0x57};
        } else {
            calling = {0x01, 0x00};
            called = {static_cast<uint8_t>(pg ? 0x01 : 0x02), RackSlot(rack, slot)};
        }
    } else {
        calling.assign(28, 0);
        calling[0] = 0x01;
        calling[3] = 0x02;
        calling[26] = 0x01;
        calling[27] = 0x00;
        called.assign(28, 0);
        called[0] = 0x01;
        called[1] = 0x06;
        called[2] = 0x01;
        called[3] = 0x02;
        PutWord(called, 4, subnetId >> 16);
        PutWord(called, 8, subnetId & 0xFFFF);
        called[10] = static_cast<uint8_t>(destMpi);
        called[26] = static_cast<uint8_t>(pg ? 0x01 : 0x02);
        called[27] = RackSlot(rack, slot);
    }
    std::vector<uint8_t> p = {0x03, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00};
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

const std::vector<uint8_t>& LanProbe() {
    static const std::vector<uint8_t> probe = {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00,
                                               0x00, 0x01, 0x00, 0xC1, 0x02, 0x01, 0x00, 0xC2,
                                               0x02, 0xC2, 0x00, 0xC0, 0x01, 0x09};
    return probe;
}

const std::vector<uint8_t>& SetupRequest() {
    static const std::vector<uint8_t> setup = {
        0x03, 0x00, 0x00, 0x19, 0x02, 0xF0, 0x80, 0x32,       0x01, 0x00,       0x00, 0x02, 0x00,
        0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, kJobsAsked, 0x00, kJobsAsked, 0x01, 0xE0};
    return setup;
}

int GrantedPdu(const uint8_t* reply, std::size_t length) {
    // The acknowledge's parameters follow its 12-byte header: the function, a reserved byte,
    // the parallel jobs both ways and the PDU size.
    constexpr std::size_t kFunction = 19, kSize = 25;
    if (length < kSize + 2 || reply[kFunction] != 0xF0)
        return kPduSmallest;
    return std::min<int>(GetWord(reply + kSize), kPduAsked);
}

int GrantedJobs(const uint8_t* reply, std::size_t length) {
    // The jobs the PLC takes at once, both ways: the fewer of the two, at most as many as asked.
    constexpr std::size_t kFunction = 19, kCalling = 21, kCalled = 23;
    if (length < kCalled + 2 || reply[kFunction] != 0xF0)
        return 1;
    const int granted = std::min(GetWord(reply + kCalling), GetWord(reply + kCalled));
    return std::clamp(granted, 1, kJobsAsked);
}

namespace {

std::vector<uint8_t> JobHeader(uint8_t function, uint8_t transport, int length, int block,
                               uint8_t area, uint32_t address) {
    std::vector<uint8_t> p = {0x03, 0x00,     0x00, 0x1F, 0x02, 0xF0, 0x80,      0x32,
                              0x01, 0x00,     0x00, 0x02, 0x00, 0x00, 0x0E,      0x00,
                              0x00, function, 0x01, 0x12, 0x0A, 0x10, transport, 0x00,
                              0x00, 0x00,     0x00, area, 0x00, 0x00, 0x00};
    PutWord(p, 23, static_cast<uint32_t>(length));
    PutWord(p, 25, static_cast<uint32_t>(block));
    p[28] = static_cast<uint8_t>(address >> 16);
    p[29] = static_cast<uint8_t>(address >> 8);
    p[30] = static_cast<uint8_t>(address);
    return p;
}

}  // namespace

std::vector<uint8_t> BuildReadRequest(uint8_t transport, int length, int block, uint8_t area,
                                      uint32_t address) {
    return JobHeader(0x04, transport, length, block, area, address);
}

std::vector<uint8_t> BuildWriteRequest(uint8_t transport, int length, int block, uint8_t area,
                                       uint32_t address, uint8_t dataTransport, int dataLength,
                                       const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> p = JobHeader(0x05, transport, length, block, area, address);
    PutWord(p, 2, static_cast<uint32_t>(35 + size));
    PutWord(p, 15, static_cast<uint32_t>(size + 4));
    p.push_back(0x00);
    p.push_back(dataTransport);
    p.push_back(static_cast<uint8_t>(dataLength >> 8));
    p.push_back(static_cast<uint8_t>(dataLength));
    p.insert(p.end(), data, data + size);
    return p;
}

int Bcd3ToInt(uint16_t word) {
    auto digit = [](int d) { return d > 9 ? 0 : d; };
    return digit(word >> 8 & 0xF) * 100 + digit(word >> 4 & 0xF) * 10 + digit(word & 0xF);
}

uint16_t CounterToBcd(int value) {
    return static_cast<uint16_t>((value / 100 % 10) << 8 | (value / 10 % 10) << 4 | value % 10);
}

uint32_t TimerToMs(uint16_t word) {
    uint32_t factor;
    switch (word >> 12) {
        case 1:
            factor = 100;
            break;
        case 2:
            factor = 1000;
            break;
        case 3:
            factor = 10000;
            break;
        default:
            factor = 10;
            break;
    }
    return factor * static_cast<uint32_t>(Bcd3ToInt(word));
}

bool MsToTimer(uint32_t ms, uint16_t& word) {
    if (ms > 9990000)
        return false;
    uint32_t base, unit;
    if (ms <= 9990)
        base = 0x0000, unit = 10;
    else if (ms <= 99900)
        base = 0x1000, unit = 100;
    else if (ms <= 999000)
        base = 0x2000, unit = 1000;
    else
        base = 0x3000, unit = 10000;
    uint32_t value = ms / unit;
    if (ms % unit > unit / 2)
        ++value;
    word = static_cast<uint16_t>(base | CounterToBcd(static_cast<int>(value)));
    return true;
}

}  // namespace s7

void InitS7TcpLibrary() {
    // The table is ready from the program's start; nothing to prepare.
}

int S7Connect(const std::string& ip, int rack, int slot, uint32_t subnetId, int destMpi, int mode,
              uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs) {
    return NewConnection(ip, rack, slot, subnetId, destMpi, mode, receiveMs, sendMs, connectMs,
                         false);
}

int S7LanConnect(const std::string& ip, int rack, int slot, uint32_t subnetId, int destMpi,
                 int mode, uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs) {
    return NewConnection(ip, rack, slot, subnetId, destMpi, mode, receiveMs, sendMs, connectMs,
                         true);
}

int S7Disconnect(int handle) {
    std::unique_ptr<S7Connection> record = g_slots.Take(handle);
    if (!record)
        return kS7BadHandle;
    record->iso.CloseConnection(true);
    return kS7Ok;
}

int S7Read(int handle, char area, int block, int start, int count, uint16_t* words) {
    return WithRecord(handle, [&](S7Connection& r) {
        uint8_t code = AreaOf(area, true);
        if (code == 0 || start < 0 || !words)
            return kS7BadArgument;
        bool counters = code == kAreaCounters;
        int dbNumber = code == kAreaDataBlock ? block : 0;
        auto address = [&](int offset) {
            uint32_t element = static_cast<uint32_t>(start) + static_cast<uint32_t>(offset);
            return counters ? element : element * 16;
        };
        auto build = [&](int n, uint32_t at) {
            return counters ? s7::BuildReadRequest(kAreaCounters, n, 0, code, at)
                            : s7::BuildReadRequest(kTransportByte, 2 * n, dbNumber, code, at);
        };
        auto store = [&](int offset, int n, const uint8_t* bytes) {
            for (int i = 0; i < n; ++i) {
                uint16_t w = GetWord(bytes + 2 * i);
                words[offset + i] = counters ? static_cast<uint16_t>(s7::Bcd3ToInt(w)) : w;
            }
        };
        bool ok = ReadChunks(r, count, 2, address, build, store);
        return r.iso.CallResult(ok);
    });
}

int S7ReadDWords(int handle, char area, int block, int start, int count, uint32_t* values) {
    return WithRecord(handle, [&](S7Connection& r) {
        bool timers = IsTimer(area);
        uint8_t code = timers ? kAreaTimers : AreaOf(area, false);
        if (code == 0 || start < 0 || !values)
            return kS7BadArgument;
        int dbNumber = code == kAreaDataBlock ? block : 0;
        // A timer crosses as its S5TIME word.
        const int size = timers ? 2 : 4;
        auto address = [&](int offset) {
            return timers ? static_cast<uint32_t>(start + offset)
                          : (static_cast<uint32_t>(start) + 4u * static_cast<uint32_t>(offset)) * 8;
        };
        auto build = [&](int n, uint32_t at) {
            return timers ? s7::BuildReadRequest(kAreaTimers, n, 0, code, at)
                          : s7::BuildReadRequest(kTransportByte, 4 * n, dbNumber, code, at);
        };
        auto store = [&](int offset, int n, const uint8_t* bytes) {
            for (int i = 0; i < n; ++i) {
                const uint8_t* b = bytes + size * i;
                values[offset + i] = timers
                                         ? s7::TimerToMs(GetWord(b))
                                         : static_cast<uint32_t>(GetWord(b)) << 16 | GetWord(b + 2);
            }
        };
        bool ok = ReadChunks(r, count, size, address, build, store);
        return r.iso.CallResult(ok);
    });
}

int S7Write(int handle, char area, int block, int start, int count, const uint16_t* words) {
    return WithRecord(handle, [&](S7Connection& r) {
        uint8_t code = AreaOf(area, true);
        if (code == 0 || start < 0 || !words)
            return kS7BadArgument;
        bool counters = code == kAreaCounters;
        if (counters) {
            for (int i = 0; i < count; ++i) {
                if (words[i] >= 1000) {
                    r.iso.SetState(kS7ValueRange);
                    return kS7ValueRange;
                }
            }
        }
        int dbNumber = code == kAreaDataBlock ? block : 0;
        std::vector<uint8_t> bytes;
        auto address = [&](int offset) {
            uint32_t element = static_cast<uint32_t>(start) + static_cast<uint32_t>(offset);
            return counters ? element : element * 16;
        };
        bool ok = WriteChunks(r, count, 2, address, [&](int offset, int n, uint32_t at) {
            std::size_t size = 2 * static_cast<std::size_t>(n);
            bytes.resize(size);
            for (int i = 0; i < n; ++i) {
                uint16_t w = words[offset + i];
                if (counters)
                    w = s7::CounterToBcd(w);
                bytes[2 * static_cast<std::size_t>(i)] = static_cast<uint8_t>(w >> 8);
                bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<uint8_t>(w);
            }
            auto request =
                counters
                    ? s7::BuildWriteRequest(kAreaCounters, n, 0, code, at, kDataOctets,
                                            static_cast<int>(size), bytes.data(), size)
                    : s7::BuildWriteRequest(kTransportByte, 2 * n, dbNumber, code, at, kDataBytes,
                                            static_cast<int>(size * 8), bytes.data(), size);
            return Job(r, request, nullptr, 0);
        });
        return r.iso.CallResult(ok);
    });
}

int S7WriteBytes(int handle, char area, int block, int start, int count, const uint8_t* bytes) {
    return WithRecord(handle, [&](S7Connection& r) {
        uint8_t code = AreaOf(area, false);
        if (code == 0 || start < 0 || !bytes)
            return kS7BadArgument;
        int dbNumber = code == kAreaDataBlock ? block : 0;
        auto address = [&](int offset) {
            return (static_cast<uint32_t>(start) + static_cast<uint32_t>(offset)) * 8;
        };
        bool ok = WriteChunks(r, count, 1, address, [&](int offset, int n, uint32_t at) {
            std::size_t size = static_cast<std::size_t>(n);
            auto request = s7::BuildWriteRequest(kTransportByte, n, dbNumber, code, at, kDataBytes,
                                                 n * 8, bytes + offset, size);
            return Job(r, request, nullptr, 0);
        });
        return r.iso.CallResult(ok);
    });
}

int S7WriteDWords(int handle, char area, int block, int start, int count, const uint32_t* values) {
    return WithRecord(handle, [&](S7Connection& r) {
        bool timers = IsTimer(area);
        uint8_t code = timers ? kAreaTimers : AreaOf(area, false);
        if (code == 0 || start < 0 || !values)
            return kS7BadArgument;
        std::vector<uint16_t> timerWords;
        if (timers) {
            timerWords.resize(static_cast<std::size_t>(std::max(count, 0)));
            for (int i = 0; i < count; ++i) {
                if (!s7::MsToTimer(values[i], timerWords[static_cast<std::size_t>(i)])) {
                    r.iso.SetState(kS7ValueRange);
                    return kS7ValueRange;
                }
            }
        }
        int dbNumber = code == kAreaDataBlock ? block : 0;
        const int size = timers ? 2 : 4;
        std::vector<uint8_t> bytes;
        auto address = [&](int offset) {
            return timers ? static_cast<uint32_t>(start + offset)
                          : (static_cast<uint32_t>(start) + 4u * static_cast<uint32_t>(offset)) * 8;
        };
        bool ok = WriteChunks(r, count, size, address, [&](int offset, int n, uint32_t at) {
            const std::size_t length = static_cast<std::size_t>(size * n);
            bytes.resize(length);
            std::vector<uint8_t> request;
            if (timers) {
                for (int i = 0; i < n; ++i) {
                    uint16_t w = timerWords[static_cast<std::size_t>(offset + i)];
                    bytes[2 * static_cast<std::size_t>(i)] = static_cast<uint8_t>(w >> 8);
                    bytes[2 * static_cast<std::size_t>(i) + 1] = static_cast<uint8_t>(w);
                }
                request = s7::BuildWriteRequest(kAreaTimers, n, 0, code, at, kDataOctets,
                                                static_cast<int>(length), bytes.data(), length);
            } else {
                for (int i = 0; i < n; ++i) {
                    uint32_t v = values[offset + i];
                    uint8_t* b = &bytes[4 * static_cast<std::size_t>(i)];
                    b[0] = static_cast<uint8_t>(v >> 24);
                    b[1] = static_cast<uint8_t>(v >> 16);
                    b[2] = static_cast<uint8_t>(v >> 8);
                    b[3] = static_cast<uint8_t>(v);
                }
                request =
                    s7::BuildWriteRequest(kTransportByte, 4 * n, dbNumber, code, at, kDataBytes,
                                          static_cast<int>(length * 8), bytes.data(), length);
            }
            return Job(r, request, nullptr, 0);
        });
        return r.iso.CallResult(ok);
    });
}

int S7WriteBit(int handle, char area, int block, int byte, int bit, int value) {
    return WithRecord(handle, [&](S7Connection& r) {
        uint8_t code = AreaOf(area, false);
        if (code == 0 || byte < 0)
            return kS7BadArgument;
        if (bit < 0 || bit > 7)
            return kS7Refused;
        uint32_t address = static_cast<uint32_t>(byte) * 8 + static_cast<uint32_t>(bit);
        if (address > kMaxAddress)
            return kS7BadArgument;
        uint8_t data = value ? 1 : 0;
        auto request = s7::BuildWriteRequest(kTransportBit, 1, code == kAreaDataBlock ? block : 0,
                                             code, address, kDataBit, 1, &data, 1);
        return r.iso.CallResult(Job(r, request, nullptr, 0));
    });
}

int S7SetBit(int handle, char area, int block, int byte, int bit) {
    return S7WriteBit(handle, area, block, byte, bit, 1);
}

std::string S7RefusalText(int handle) {
    return g_slots.With(handle, std::string(), [](S7Connection& r) {
        if (r.errorClass != 0 || r.errorCode != 0) {
            const char* what = "";
            switch (r.errorClass) {
                case 0x81:
                    what = " (application relationship)";
                    break;
                case 0x82:
                    what = " (object definition)";
                    break;
                case 0x83:
                    what = " (no resources available)";
                    break;
                case 0x84:
                    what = " (error on service processing)";
                    break;
                case 0x85:
                    what = " (error on supplies)";
                    break;
                case 0x87:
                    what = " (access error)";
                    break;
            }
            return xbase::Format("S7 error class 0x%02X%s, code 0x%02X", r.errorClass, what,
                                 r.errorCode);
        }
        if (r.returnCode == 0xFF)
            return std::string();
        const char* what = "refused";
        switch (r.returnCode) {
            case 0x01:
                what = "hardware fault";
                break;
            case 0x03:
                what = "access to the object not allowed";
                break;
            case 0x05:
                what = "address out of range";
                break;
            case 0x06:
                what = "data type not supported";
                break;
            case 0x07:
                what = "data type inconsistent";
                break;
            case 0x0A:
                what = "object does not exist";
                break;
        }
        return xbase::Format("S7 return code 0x%02X: %s", r.returnCode, what);
    });
}

bool S7Unanswered(int handle) {
    return g_slots.With(handle, false, [](S7Connection& r) { return r.unanswered; });
}

bool S7LandedInPart(int handle) {
    return g_slots.With(handle, false, [](S7Connection& r) { return r.landedInPart; });
}

long S7GetSocketError(int handle) {
    return g_slots.With(handle, static_cast<long>(kS7BadHandle),
                        [](S7Connection& r) { return static_cast<long>(r.iso.SocketError()); });
}

}  // namespace siemens
