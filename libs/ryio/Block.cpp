// The segmented block transfer (B-bus function 5): parameters of a station's memory blocks read
// and written in segments of at most 8 bytes, every written segment read back; and the EEPROM
// job pass of the poll engine that drives it.
#include <algorithm>
#include <cstring>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

// An index beyond this range makes EEPromAnswer ignore the result.
constexpr int kEEPromJobs = 1000;
constexpr std::uint8_t kJobValid = 1, kJobRead = 2, kJobWrite = 4;
constexpr int kWriteAttempts = 4;
// Lies behind the at most 12 payload bytes of a segment (4 of header, 8 of data), so building a
// segment does not overwrite the job's bytes kept here.
constexpr std::size_t kJobData = 9 + 15;  // payload byte 15 of the B-bus send buffer

// The state of the one transfer a port can run; answers count only while handler is set. first and
// data move on with each finished segment while last stays. attempts counts the writes of the
// current segment and stays 0 in a plain read, which is how BlockReadAnswer tells a read-back from
// a read.
struct BlockState {
    TBusDevice* station = nullptr;
    std::uint8_t block = 0;
    bool read = false;
    int first = 0;
    int last = 0;
    std::uint8_t* data = nullptr;
    int attempts = 0;
    std::uint8_t compare[8] = {};
    int compareLength = 0;
    TBlockHandler handler = nullptr;
};

BlockState gBlocks[kMaxPort + 1];

TComPort* Port(int port) {
    return port >= 1 && port <= kMaxPort ? Lib().ports[port] : nullptr;
}

// The payload of the request and of the answer.
std::uint8_t* Request(TComPort* p) {
    return p->bSend + 9;
}
const std::uint8_t* Answer(TComPort* p) {
    return p->bAnswer + 5;
}

// The handler is cleared before it is called because it may start the next transfer on the same
// port, as EEPromAnswer does through NextEEPromJob; clearing it afterwards would wipe the new one.
void End(int port, int result) {
    BlockState& b = gBlocks[port];
    TBlockHandler handler = b.handler;
    b.handler = nullptr;
    if (handler)
        handler(static_cast<std::uint8_t>(port), result);
}

// last is inclusive: first 0 and last 9 give a segment of 8 bytes, then, with first at 8, one of
// 2.
int SegmentLength(const BlockState& b) {
    return std::min(b.last - b.first + 1, 8);
}

void BlockReadAnswer(std::uint8_t port);
void BlockWriteAnswer(std::uint8_t port);

// Serves plain reads and the read-back of a written segment alike. Payload byte 2 carries the
// index plus 16, which is also the sequence the answer must repeat.
void SegmentRead(int port) {
    BlockState& b = gBlocks[port];
    TComPort* p = Port(port);
    std::uint8_t* r = Request(p);
    r[2] = static_cast<std::uint8_t>(b.first + 16);
    r[3] = static_cast<std::uint8_t>(SegmentLength(b));
    BlockSend(BlockReadAnswer, b.station, static_cast<std::uint8_t>(b.block + 0x60), 0x62);
}

void SegmentWrite(int port) {
    BlockState& b = gBlocks[port];
    TComPort* p = Port(port);
    std::uint8_t* r = Request(p);
    const int n = SegmentLength(b);
    r[2] = static_cast<std::uint8_t>(b.first + 16);
    r[3] = static_cast<std::uint8_t>(n);
    std::memmove(r + 4, b.data, static_cast<std::size_t>(n));
    // The low digit counts the data and two bytes before it: 8 data bytes give 0x6A, from which
    // BlockSend makes a payload length of 12.
    BlockSend(BlockWriteAnswer, b.station, b.block, static_cast<std::uint8_t>(0x62 + n));
}

void BlockStep(int port) {
    BlockState& b = gBlocks[port];
    // Refused before anything is sent. Block numbers up to 23 also survive the 5-bit mask with
    // which BlockSend stores them back.
    if (b.block < 1 || b.block > 23 || b.first > b.last || !b.station) {
        End(port, 3);
        return;
    }
    if (b.read)
        SegmentRead(port);
    else
        SegmentWrite(port);
}

void BlockWriteAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    BlockState& b = gBlocks[port];
    if (!p || !b.handler)
        return;
    ++b.attempts;
    b.compareLength = Request(p)[3];
    std::memcpy(b.compare, Request(p) + 4, static_cast<std::size_t>(b.compareLength));
    // A write without an accepted answer is still read back, since the comparison shows whether it
    // arrived; only the fourth attempt needs the accepted answer to go on.
    if (TakeComFlag(port, kComBit3) || b.attempts < kWriteAttempts) {
        SegmentRead(port);
        return;
    }
    End(port, 2);
}

void BlockReadAnswer(std::uint8_t port) {
    TComPort* p = Port(port);
    BlockState& b = gBlocks[port];
    if (!p || !b.handler)
        return;
    const int ok = BlockAnswerOk(port);
    // The request was repeated, so the transfer stays open and waits for the next call.
    if (ok == 4)
        return;
    const std::uint8_t* a = Answer(p);
    // The low digit is one more than the data: 9 stands for 8 bytes. A plain read may get fewer
    // bytes than it asked for, and the next segment then starts right after them; more than the
    // rest would overrun data.
    const int count = (a[1] & 0x0F) - 1;  // data bytes in the answer
    if (ok != 1 || count < 1 || count > 8 || count > b.last - b.first + 1) {
        End(port, 2);
        return;
    }
    if (b.attempts > 0) {
        if (TFCom* com = Com(port))
            com->retries = 0;
        if (count != b.compareLength ||
            std::memcmp(b.compare, a + 3, static_cast<std::size_t>(count)) != 0) {
            // Read back differently: written again, a bounded number of times.
            if (b.attempts >= kWriteAttempts)
                End(port, 2);
            else
                SegmentWrite(port);
            return;
        }
    } else if (b.read) {
        std::memmove(b.data, a + 3, static_cast<std::size_t>(count));
    }
    // Only here does the transfer move on, so a rewrite after a failed comparison still finds
    // first and data at the same segment.
    b.data += count;
    b.first += count;
    b.attempts = 0;
    if (b.first > b.last)
        End(port, 1);
    else
        BlockStep(port);
}

bool PassPending(const TComPort* p) {
    return p->initPending || p->writePending || p->eepromPending;
}

void EEPromAnswer(std::uint8_t port, int result) {
    TComPort* p = Port(port);
    if (!p || p->eepromCursor < 0 || p->eepromCursor >= kEEPromJobs)
        return;
    TEEPromJob& job = p->eepromJobs[p->eepromCursor];
    if (result == 1 && (job.flags & kJobRead) && !(job.flags & kJobWrite)) {
        std::memcpy(job.data, p->bSend + kJobData, std::min<std::size_t>(job.length, 8));
        job.flags |= kJobValid;
    }
    // Cleared after a failure as well, so the pass does not pick the same job again. A refused job
    // loses its whole record, station included.
    job.flags &= static_cast<std::uint8_t>(~(kJobRead | kJobWrite));
    if (result == 3)
        std::memset(static_cast<void*>(&job), 0, sizeof job);
    ++p->eepromCursor;
    // Jobs chain directly only while nothing else is pending; otherwise the chain ends here with
    // the cursor already on the next entry.
    if (!PassPending(p))
        NextEEPromJob(port);
}

}  // namespace

// Payload bytes from 2 on must stand in the send buffer before the call. The station is recorded
// here because BlockAnswerCheck compares the answer's sender with it.
void BlockSend(TPortProc handler, TBusDevice* station, std::uint8_t code, std::uint8_t length) {
    TComPort* p = Port(station->port);
    Request(p)[0] = code;
    Request(p)[1] = length;
    gBlocks[station->port].block = code & 0x1F;
    gBlocks[station->port].station = station;
    BBusSend(handler, station, 5, 1, static_cast<std::uint8_t>((length & 0x0F) + 2));
}

// Segments starting at index 0 and 8 carry the sequences 16 and 24, so a late answer with 16 is
// not taken for the second one.
bool BlockAnswerTaken(int port) {
    TComPort* p = Port(port);
    // The sequence tells the answer to this segment from a late one to another of the block.
    const bool own = TakeComFlag(port, kComBit3) && Answer(p)[2] == Request(p)[2];
    if (own)
        OwnAnswer(port);
    return own;
}

int BlockAnswerOk(int port) {
    return BlockAnswerTaken(port) ? 1 : RetryOrFail(port);
}

// A null station or a port out of range returns without calling handler; a bad block or an empty
// range calls it with 3 before this returns. A new transfer replaces one still open on the port,
// whose handler is then not called. data must stay valid until handler runs.
void BlockTransfer(TBusDevice* station, std::uint8_t block, bool read, int last, int first,
                   std::uint8_t* data, TBlockHandler handler) {
    if (!station || station->port < 1 || station->port > kMaxPort)
        return;
    BlockState& b = gBlocks[station->port];
    b = BlockState{};
    b.station = station;
    b.block = block;
    b.read = read;
    b.last = last;
    b.first = first;
    b.data = data;
    b.handler = handler;
    BlockStep(station->port);
}

void BlockAnswerCheck(int port) {
    TComPort* p = Port(port);
    if (!p)
        return;
    const std::uint8_t* r = Request(p);
    const std::uint8_t* a = Answer(p);
    const int kind = a[1] >> 4;
    int expected = r[0] & 0x1F;
    if (kind == 0x4 && (r[0] & 0xE0) != 0x60)
        expected = r[2] & 0x1F;
    // The transfer's station: behind an A-bus station the current one is its parent.
    const TBusDevice* s = gBlocks[port].station;
    const bool accepted = (a[0] & 0x1F) == expected && s && s->number == p->bAnswer[1] &&
                          (kind == (r[1] >> 4) || kind == 0xA);
    // The flag is what BlockAnswerTaken and BlockWriteAnswer look for; a telegram that does not
    // fit takes back the answered mark instead.
    if (accepted)
        SetComFlag(port, kComBit3);
    else
        ClearComFlag(port, kComAnswered);
}

// Write jobs go first and are searched from entry 0 each time; read jobs follow from the cursor
// on, and a negative cursor means no read pass.
bool NextEEPromJob(int port) {
    TComPort* p = Port(port);
    if (!p || !p->eepromJobs)
        return false;
    TEEPromJob* jobs = p->eepromJobs;
    int found = -1;
    bool write = false;
    if (p->eepromPending) {
        for (int i = 0; i < kEEPromJobs && found < 0; ++i)
            if ((jobs[i].flags & kJobWrite) && jobs[i].station)
                found = i, write = true;
        if (found < 0) {
            // With the last write done the cursor returns to 0, so the read pass covers the whole
            // table.
            p->eepromPending = 0;
            p->eepromCursor = 0;
        }
    }
    if (found < 0) {
        if (p->eepromCursor < 0)
            return false;
        for (int i = p->eepromCursor; i < kEEPromJobs && found < 0; ++i)
            if ((jobs[i].flags & kJobRead) && jobs[i].station)
                found = i;
        if (found < 0)
            return false;
    }
    p->eepromCursor = found;
    TEEPromJob& job = jobs[found];
    MonitorMsg(port,
               "EERd:" + std::to_string(job.station->number) + "/" + std::to_string(job.kind) +
                   "/" + std::to_string(job.address) + ":" + std::to_string(job.length),
               3, 128);
    std::memcpy(p->bSend + kJobData, job.data, 8);
    // Address 20 with length 8 gives first 4 and last 11; SegmentRead and SegmentWrite add the 16
    // again, so 20 goes out.
    BlockTransfer(job.station, job.kind, !write, job.address + job.length - 17, job.address - 16,
                  p->bSend + kJobData, EEPromAnswer);
    return true;
}

}  // namespace ryio
