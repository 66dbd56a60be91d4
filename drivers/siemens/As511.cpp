/*
 * Reads and writes the memory of a Siemens S5 PLC over a serial line with the AS511 protocol. Each
 * transfer goes through Run, which holds the line and hands an Exchange to the function's body.
 * The body first finds an address, from the cached system words for areas, timers and counters or
 * by asking the PLC for a block, and then moves the bytes. The status in the connection links the
 * calls: it tells the next function whether the system words still hold or must be read again.
 * As511Open has to succeed first, since it fills those words.
 */
#include "drivers/siemens/As511.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "drivers/siemens/LineCodes.h"
#include "drivers/siemens/SerialPortLayer.h"

namespace siemens {

namespace {

using namespace line;
constexpr std::uint8_t kAccepted = 0x16;
constexpr std::uint8_t kEndByte = 0x12;

constexpr std::uint8_t kFnSystem = 0x18, kFnRead = 0x04, kFnWrite = 0x03, kFnBlock = 0x1A,
                       kFnDirectory = 0x1B, kFnStatus = 0x1D;

// Indexed by block kind, in the same order as the directory sizes in the system words: the size
// for index i is in word kDirectoryWord + i.
constexpr std::uint8_t kKindCodes[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x05, 0x0C};

// System words.
constexpr int kInputsWord = 2, kOutputsWord = 3, kFlagsWord = 4, kTimersWord = 5, kCountersWord = 6,
              kSystemDataWord0 = 7, kSystemDataWord = 10, kDirectoryWord = 11, kCpuWord = 19,
              kAddressingWord = 20;

// Pauses while sending the data of a write: 6 ticks every 256 bytes or 128 words, the first
// after 246 bytes or 123 words.
constexpr std::uint32_t kWritePauseTicks = 6;

// One exchange on a connection. Each step answers false on failure with the status set; a
// failure that leaves the line out of step asks for the abort.
class Exchange {
public:
    explicit Exchange(As511Connection& c) : c_(c) {}

    As511Connection& c() { return c_; }
    int Kind() const { return As511CpuKind(c_); }
    bool LongAddresses() const { return Kind() >= 3; }
    // The system words of these CPUs hold addresses in units of 16: a word of 0x1234 means address
    // 0x12340.
    std::uint32_t Scale() const { return LongAddresses() ? 16 : 1; }
    // Addresses per 16-bit element: 5 in the addressing word gives 1 (memory counted in words), 10
    // gives 2 (counted in bytes).
    std::uint32_t Step() const { return c_.system[kAddressingWord] / 5u; }

    // Returns false so that a step can end with "return Fail(...)". The abort it asks for is made
    // later by Run, once the body has returned.
    bool Fail(std::uint16_t status) {
        c_.status = status;
        abort_ = true;
        return false;
    }
    // A refusal that ended cleanly: the line is in step.
    bool Refuse(std::uint16_t status) {
        c_.status = status;
        abort_ = false;
        return false;
    }
    bool NeedsAbort() const { return abort_; }

    bool Send(std::uint8_t b) { return PortWriteByte(c_.port, b) ? true : Fail(kAs511PortFailed); }
    bool SendPair(std::uint8_t control) { return Send(DLE) && Send(control); }
    // A data byte equal to DLE is sent twice, so the receiver cannot take it for the start of a
    // control pair. Control pairs themselves must go through SendPair, which does not double.
    bool SendData(std::uint8_t b) { return Send(b) && (b != DLE || Send(DLE)); }
    // High byte first, each byte doubled on its own if needed: 0x1234 goes out as 0x12, 0x34.
    bool SendWord(std::uint16_t w) {
        return SendData(static_cast<std::uint8_t>(w >> 8)) &&
               SendData(static_cast<std::uint8_t>(w));
    }
    // A 16-bit address, or for the CPUs of 32-bit addresses its high word first.
    bool SendAddress(std::uint32_t a, bool wide) {
        return (!wide || SendWord(static_cast<std::uint16_t>(a >> 16))) &&
               SendWord(static_cast<std::uint16_t>(a));
    }

    // No byte in time counts as a silent PLC, while a byte that cannot be sent counts as a failed
    // port. Callers tell the two apart by the status.
    bool Receive(std::uint8_t& b) { return PortReadByte(c_.port, &b) ? true : Fail(kAs511Silent); }
    bool Expect(std::uint8_t want) {
        std::uint8_t b;
        if (!Receive(b))
            return false;
        return b == want ? true : Fail(kAs511WrongByte);
    }
    bool ExpectPair(std::uint8_t control) { return Expect(DLE) && Expect(control); }
    // Undoes the doubling of SendData: DLE DLE yields one DLE. DLE before any other byte is a
    // control pair in the middle of data, which means the telegram ended early or a byte was lost.
    bool ReceiveData(std::uint8_t& b) {
        if (!Receive(b))
            return false;
        if (b != DLE)
            return true;
        std::uint8_t second;
        if (!Receive(second))
            return false;
        return second == DLE ? true : Fail(kAs511BadPair);
    }
    bool ReceiveWord(std::uint16_t& w) {
        std::uint8_t hi, lo;
        if (!ReceiveData(hi) || !ReceiveData(lo))
            return false;
        w = static_cast<std::uint16_t>(hi << 8 | lo);
        return true;
    }
    bool Skip(int n) {
        std::uint8_t b;
        for (int i = 0; i < n; ++i)
            if (!Receive(b))
                return false;
        return true;
    }

    bool WaitAck() {
        if (!Expect(DLE))
            return false;
        std::uint8_t b;
        if (!Receive(b))
            return false;
        if (b == ACK)
            return true;
        // DLE NAK: the PLC refuses what it was sent, a write's data included.
        if (b == NAK)
            c_.unanswered = false;
        // Even after a NAK this is Fail and not Refuse, because no end sequence has closed the
        // exchange and the line needs the abort.
        return Fail(kAs511WrongByte);
    }
    // A write function the PLC accepted: from its address on, only the PLC's end says what
    // became of it.
    bool StartWrite() {
        // The flag is set only after the PLC accepted the function. A refused write never reached
        // its data, so its fate is not in doubt.
        if (!StartFunction(kFnWrite))
            return false;
        c_.unanswered = true;
        return true;
    }
    bool EndWrite() {
        // A failure on the way leaves unanswered set, unless WaitAck saw a NAK. Only the complete
        // end sequence proves that the PLC took the data.
        if (!SendPair(EOT) || !WaitAck() || !EndSequence())
            return false;
        c_.unanswered = false;
        return true;
    }
    bool StxReceive() { return Expect(STX) && SendPair(ACK); }
    bool EtxReceive() { return ExpectPair(ETX) && SendPair(ACK); }
    // The PLC closes a function with a telegram of its own: STX, the end byte, DLE ETX, with STX
    // and ETX each answered by DLE ACK.
    bool EndSequence() { return StxReceive() && Expect(kEndByte) && EtxReceive(); }

    // Opens a function: STX, the PLC's DLE ACK, the code, then a telegram with the PLC's answer.
    // On kAccepted the caller goes on with its parameters. Any other answer is read to its proper
    // end and reported as a refusal, which leaves the line usable without an abort.
    bool StartFunction(std::uint8_t code) {
        for (int round = 0;; ++round) {
            if (!Send(STX) || !Expect(DLE))
                return false;
            std::uint8_t b;
            if (!Receive(b))
                return false;
            if (b == ACK)
                break;
            // DLE NAK STX: the PLC wants to send first. Let it have the line once.
            if (b != NAK || round >= 1)
                return Fail(kAs511WrongByte);
            if (!Expect(STX) || !SendPair(ACK))
                return false;
            // Lose comes before keep, as in Abort and ReadSystem, before the loop sends STX anew.
            PortLoseStep(c_.port);
            PortKeepStep(c_.port);
        }
        if (!Send(code) || !StxReceive())
            return false;
        std::uint8_t answer;
        if (!Receive(answer))
            return false;
        if (answer == kAccepted)
            return EtxReceive();
        // A refusal comes in two shapes: the answer followed by STX and DLE ETX, or by DLE ETX
        // directly.
        std::uint8_t next;
        if (!Receive(next))
            return false;
        if (next == STX) {
            if (!ExpectPair(ETX))
                return false;
        } else if (next != DLE || !Expect(ETX)) {
            // After a DLE the failed Expect has already set the status; only a byte that is not
            // DLE still needs one.
            return next == DLE ? false : Fail(kAs511WrongByte);
        }
        if (!SendPair(ACK) || !SendPair(EOT) || !ExpectPair(ACK) || !EndSequence())
            return false;
        // The two statuses act differently later: after kAs511Refused, Ready keeps the cached
        // system words, while after kAs511Refused28 the next function breaks the line and reads
        // them again.
        return Refuse(answer == 0x28 ? kAs511Refused28 : kAs511Refused);
    }

    // Writes to the port directly and not through Send, since a failing Send would replace the
    // status that tells why the function failed.
    void Abort() {
        PortWriteByte(c_.port, DLE);
        PortWriteByte(c_.port, NAK);
        TickSleep(2);
        PortBreak(c_.port, kSettleTicks);
        PortLoseStep(c_.port);
        PortKeepStep(c_.port);
        abort_ = false;
    }

    bool ReadSystem() {
        std::uint16_t s = c_.status;
        // After these statuses the line is in step. After any other one, remains of the failed
        // exchange may still be on it, so it is broken and brought back into step before the first
        // STX.
        if (s != 0 && s != kAs511NoBlock && s != kAs511BeyondBlock && s != kAs511Refused) {
            PortBreak(c_.port, kSettleTicks);
            PortLoseStep(c_.port);
            PortKeepStep(c_.port);
        }
        // Received into a local copy and taken over only after the end sequence, so a read that
        // breaks off leaves the earlier system words whole.
        std::uint16_t words[22];
        if (!StartFunction(kFnSystem) || !SendPair(EOT) || !WaitAck() || !StxReceive() ||
            !Expect(0x00))
            return false;
        for (auto& w : words)
            if (!ReceiveWord(w))
                return false;
        if (!EtxReceive() || !EndSequence())
            return false;
        std::memcpy(c_.system, words, sizeof words);
        c_.status = kAs511Good;
        return true;
    }

    // Every area, element and block access starts here. After a success or a clean refusal the
    // cached system words are used again and the old status is cleared. After anything else they
    // are read anew, because the PLC may have restarted or been changed meanwhile.
    bool Ready() {
        std::uint16_t s = c_.status;
        if (s == 0 || s == kAs511NoBlock || s == kAs511BeyondBlock || s == kAs511Refused) {
            c_.status = kAs511Good;
            return true;
        }
        return ReadSystem();
    }

    // The start address in system word `word`, read again once when it is 0.
    bool AreaStart(int word, std::uint32_t& address) {
        if (c_.system[word] == 0 && !ReadSystem())
            return false;
        // Nothing has been started on the line at this point, so this is a refusal without an
        // abort.
        if (c_.system[word] == 0)
            return Refuse(kAs511NoAddress);
        // Scale is asked only now, because a fresh ReadSystem above can change the CPU kind it
        // depends on.
        address = c_.system[word] * Scale();
        return true;
    }

    // Tells whether one address covers a word or a byte. Kind 1 has both: 0xAFFF is still a word
    // address, 0xB000 already a byte address. Kinds 0 and 4 count in bytes throughout.
    bool WordAddressed(std::uint32_t address) const {
        int kind = Kind();
        return (kind == 1 && address < 0xB000) || kind == 2 || kind == 3;
    }

    // Memory read of `count` elements of `size` bytes into `out` (PLC order).
    bool MemoryRead(std::uint32_t address, int size, int count, std::uint8_t* out) {
        if (size != 1 && size != 2)
            return false;
        if (WordAddressed(address)) {
            // Refused before a byte is sent. Flags, inputs and outputs of this CPU do not come
            // through here: ReadArea reads them itself.
            if (c_.system[kCpuWord] == 0x0106 && c_.system[kAddressingWord] == 5)
                return Refuse(kAs511Refused);
            bool wide = Kind() == 3;
            // The end address is inclusive and counts words: 10 elements of 2 bytes from 0x1000
            // end at 0x1009.
            std::uint32_t end = address + static_cast<std::uint32_t>(count * size / 2) - 1;
            if (!StartFunction(kFnRead) || !SendAddress(address, wide) || !SendAddress(end, wide) ||
                !SendPair(EOT) || !WaitAck() || !StxReceive() || !Skip(wide ? 9 : 5))
                return false;
            for (int i = 0; i < count * size; ++i)
                if (!ReceiveData(out[i]))
                    return false;
            return EtxReceive() && EndSequence();
        }
        bool wide = Kind() == 4;
        int total = count * size;
        // Byte-addressed memory is read in pieces, each a full function from STX to end sequence.
        // Here done serves as both the address offset and the index into out, since one address is
        // one byte.
        for (int done = 0; done < total;) {
            int piece = std::min(kAs511ReadPiece, total - done);
            std::uint32_t start = address + static_cast<std::uint32_t>(done);
            if (!StartFunction(kFnRead) || !SendAddress(start, wide) ||
                !SendAddress(start + static_cast<std::uint32_t>(piece) - 1, wide) ||
                !SendPair(EOT) || !WaitAck() || !StxReceive() || !Skip(wide ? 9 : 5))
                return false;
            for (int i = 0; i < piece; ++i)
                if (!ReceiveData(out[done + i]))
                    return false;
            if (!EtxReceive() || !EndSequence())
                return false;
            done += piece;
        }
        return true;
    }

    // A write piece that failed: when earlier pieces landed (`done` > 0), the PLC holds part of
    // the write. Answers false.
    bool PieceFailed(int done) {
        c_.landedInPart = done > 0;
        return false;
    }

    // Writes in pieces, each acknowledged to its end before the next one starts. If a later piece
    // fails, the earlier ones stay in the PLC, and PieceFailed records that through done.
    bool MemoryWrite(std::uint32_t address, int size, int count, const std::uint8_t* data) {
        if (size != 1 && size != 2)
            return false;
        if (c_.system[kAddressingWord] == 5) {
            // With word addressing a single byte has no address of its own, so only elements of 2
            // bytes can be written.
            if (size != 2)
                return false;
            bool wide = Kind() == 3;
            // Here done counts words, so the address moves by done but the data by twice that: 300
            // words go as 128, 128 and 44, the second piece from address + 128 and data + 256.
            for (int done = 0; done < count; done += 128) {
                int piece = std::min(128, count - done);
                std::uint32_t start = address + static_cast<std::uint32_t>(done);
                std::uint32_t end = start + static_cast<std::uint32_t>(piece) - 1;
                // The end address is sent only with 32-bit addresses; otherwise the start alone is
                // given and the PLC learns the length from the end of the data.
                if (!StartWrite() || !SendAddress(start, wide) || (wide && !SendAddress(end, true)))
                    return PieceFailed(done);
                for (int i = 0; i < piece; ++i) {
                    const std::uint8_t* w = data + 2 * (done + i);
                    if (!SendData(w[0]) || !SendData(w[1]))
                        return PieceFailed(done);
                    // Hit at word 123 (122 + 1 + 5 = 128) of every piece that is long enough,
                    // because done is a multiple of 128 and does not shift the count.
                    if ((done + i + 1 + 5) % 128 == 0)
                        TickSleep(kWritePauseTicks);
                }
                if (!EndWrite())
                    return PieceFailed(done);
            }
            return true;
        }
        bool wide = Kind() == 4;
        int total = count * size;
        for (int done = 0; done < total;) {
            int piece = std::min(256, total - done);
            std::uint32_t start = address + static_cast<std::uint32_t>(done);
            if (!StartWrite() || !SendAddress(start, wide) ||
                (wide && !SendAddress(start + static_cast<std::uint32_t>(piece) - 1, true)))
                return PieceFailed(done);
            for (int i = 0; i < piece; ++i) {
                if (!SendData(data[done + i]))
                    return PieceFailed(done);
                // The same in bytes: the pause comes after byte 246 of a piece, as 245 + 1 + 10 =
                // 256.
                if ((done + i + 1 + 10) % 256 == 0)
                    TickSleep(kWritePauseTicks);
            }
            if (!EndWrite())
                return PieceFailed(done);
            done += piece;
        }
        return true;
    }

    // Reads flags, inputs or outputs, where each byte has an address of its own: words 5 to 7 are
    // the bytes at base + 10 to base + 15. Byte-addressed memory goes through MemoryRead; the
    // other CPUs send these bytes spread over words and need the loop below.
    bool ReadArea(int word, std::uint16_t start, std::uint16_t count, std::uint8_t* out) {
        std::uint32_t base;
        if (!Ready() || !AreaStart(word, base))
            return false;
        std::uint32_t address = base + 2u * start;
        int kind = Kind();
        if (kind == 0 || kind == 4 || (kind == 1 && address >= 0xB000))
            return MemoryRead(address, 1, 2 * count, out);
        bool wide = kind == 3;
        if (!StartFunction(kFnRead) || !SendAddress(address, wide) ||
            !SendAddress(address + 2u * count - 1, wide) || !SendPair(EOT) || !WaitAck() ||
            !StxReceive() || !Skip(wide ? 9 : 5))
            return false;
        // Each byte travels in a word of its own, behind a byte that is dropped.
        for (int i = 0; i < 2 * count; ++i) {
            std::uint8_t dropped;
            if (!ReceiveData(dropped) || !ReceiveData(out[i]))
                return false;
        }
        return EtxReceive() && EndSequence();
    }

    bool WriteArea(int word, std::uint16_t start, std::uint16_t count, const std::uint8_t* data) {
        std::uint32_t base;
        if (!Ready() || !AreaStart(word, base))
            return false;
        std::uint32_t address = base + 2u * start;
        int kind = Kind();
        // Chosen by the addressing word and not by the kind as in ReadArea, because MemoryWrite
        // takes single bytes only where the addressing word is not 5.
        if (kind == 4 || c_.system[kAddressingWord] == 10)
            return MemoryWrite(address, 1, 2 * count, data);
        bool wide = kind == 3;
        // The whole range goes out as one function, so a failure here leaves landedInPart false,
        // as Run set it.
        if (!StartWrite() || !SendAddress(address, wide) ||
            (wide && !SendAddress(address + 2u * count - 1, true)))
            return false;
        // The counterpart of the reading loop: each byte is sent as the low half of a word whose
        // high half is 0.
        for (int i = 0; i < 2 * count; ++i)
            if (!SendData(0x00) || !SendData(data[i]))
                return false;
        return EndWrite();
    }

    // Timers, counters and the system data area: elements of 16 bits.
    bool ElementAddress(int word, std::uint16_t start, std::uint32_t& address) {
        std::uint32_t base;
        if (!Ready() || !AreaStart(word, base))
            return false;
        // Timer 5 lies at base + 5 with word addressing and at base + 10 with byte addressing.
        address = base + start * Step();
        return true;
    }

    // Asks the PLC where a block lies and how long it is. Only the low byte of number is sent, so
    // the caller has to keep it within 255, or another block would be found.
    bool BlockAddress(int kindIndex, std::uint16_t number, std::uint32_t& address,
                      std::int32_t& length) {
        if (!Ready() || !StartFunction(kFnBlock) || !SendData(kKindCodes[kindIndex]) ||
            !SendData(static_cast<std::uint8_t>(number)) || !SendPair(ETX) || !WaitAck() ||
            !StxReceive())
            return false;
        std::uint8_t found;
        if (!Receive(found))
            return false;
        if (found != 0) {
            // The telegram is still received to its end, so that a missing block is a clean
            // refusal and the next function can start at once.
            if (!EtxReceive() || !EndSequence())
                return false;
            return Refuse(kAs511NoBlock);
        }
        std::uint16_t start, words;
        if (!ReceiveWord(start))
            return false;
        std::uint8_t header;
        // These eight bytes are not used but must be taken with ReceiveData: a doubled DLE among
        // them would otherwise shift the length that follows.
        for (int i = 0; i < 8; ++i)
            if (!ReceiveData(header))
                return false;
        if (!ReceiveWord(words) || !EtxReceive() || !EndSequence())
            return false;
        address = start * Scale();
        length = words;
        return true;
    }

    bool BlockStart(int kindIndex, std::uint16_t number, std::uint16_t start, std::uint16_t count,
                    std::uint32_t& address) {
        std::uint32_t block;
        std::int32_t length;
        if (!BlockAddress(kindIndex, number, block, length))
            return false;
        if (block == 0)
            return Refuse(kAs511NoAddress);
        // Five words of the length are not data. A block of length 105 holds words 0 to 99: start
        // 90 with count 10 passes, count 11 is refused. A length of 5 or less refuses every
        // access, as the difference is then zero or negative.
        if (static_cast<std::int32_t>(start) + count > length - 5)
            return Refuse(kAs511BeyondBlock);
        address = block + start * Step();
        return true;
    }

    // The directory of a block kind, received only up to its size in the system words.
    bool Directory(int kindIndex) {
        if (!Ready())
            return false;
        std::uint16_t size = c_.system[kDirectoryWord + kindIndex];
        if (size == 0)
            return false;
        if (!StartFunction(kFnDirectory) || !SendData(kKindCodes[kindIndex]) || !SendPair(EOT) ||
            !WaitAck() || !StxReceive() || !Expect(0x00))
            return false;
        // The entries are received and dropped; only the course of the telegram counts. The first
        // byte of each word is read raw, because the closing DLE ETX or DLE EOT can stand only
        // there, while DLE DLE is a data byte.
        for (int words = 0;; ++words) {
            std::uint8_t b;
            if (!Receive(b))
                return false;
            if (b == DLE) {
                std::uint8_t second;
                if (!Receive(second))
                    return false;
                if (second == ETX || second == EOT) {
                    if (!SendPair(ACK))
                        return false;
                    break;
                }
                if (second != DLE)
                    return Fail(kAs511BadPair);
            }
            std::uint8_t lo;
            if (!ReceiveData(lo))
                return false;
            // Stops a telegram that does not end: with a size of 256 the 257th word fails.
            if (words + 1 > size)
                return Fail(kAs511WrongByte);
        }
        return EndSequence();
    }

private:
    As511Connection& c_;
    // Set by Fail, cleared by Refuse and Abort, and read by Run after the body has failed.
    bool abort_ = false;
};

// Runs one function; a failure that left the line out of step aborts the exchange. Devices
// on one line take turns: a function holds the line from its first byte to its abort.
template <typename F>
int Run(As511Connection& c, F body) {
    // Declared first, so it is released last, after the abort or the settling below.
    PortGuard line(c.port);
    PortKeepStep(c.port);
    // The two flags speak of this function alone, so they start cleared. The status is left as it
    // is, because Ready and ReadSystem decide by the previous function's result.
    c.unanswered = false;
    c.landedInPart = false;
    Exchange x(c);
    // The PLC acknowledged each telegram of the function in turn: its result stands, and bytes
    // behind its end put the line out of step for the next one.
    if (body(x)) {
        PortSettle(c.port);
        return 1;
    }
    // A refusal ends cleanly, in step; any other failure aborts and drains the line.
    if (x.NeedsAbort())
        x.Abort();
    return 0;
}

// The PLC order is high byte first, whatever the host's order: 0x1234 becomes 0x12, 0x34. ToWords
// is the inverse.
void ToBytes(const std::uint16_t* words, int count, std::vector<std::uint8_t>& bytes) {
    bytes.resize(2 * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i]);
    }
}

void ToWords(const std::vector<std::uint8_t>& bytes, int count, std::uint16_t* words) {
    for (int i = 0; i < count; ++i)
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

int ReadAreaWords(As511Connection& c, int word, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(count));
    int ok = Run(c, [&](Exchange& x) { return x.ReadArea(word, start, count, bytes.data()); });
    // The caller's buffer is filled only after a complete read; a failed one leaves it untouched.
    if (ok)
        ToWords(bytes, count, buffer);
    return ok;
}

int WriteAreaWords(As511Connection& c, int word, std::uint16_t start, std::uint16_t count,
                   const std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes;
    ToBytes(buffer, count, bytes);
    return Run(c, [&](Exchange& x) { return x.WriteArea(word, start, count, bytes.data()); });
}

int ReadElements(As511Connection& c, int word, std::uint16_t start, std::uint16_t count,
                 std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(count));
    // Address and data are fetched within one Run, so no other device on the line can come in
    // between.
    int ok = Run(c, [&](Exchange& x) {
        std::uint32_t address;
        return x.ElementAddress(word, start, address) &&
               x.MemoryRead(address, 2, count, bytes.data());
    });
    if (ok)
        ToWords(bytes, count, buffer);
    return ok;
}

int WriteElements(As511Connection& c, int word, std::uint16_t start, std::uint16_t count,
                  const std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes;
    ToBytes(buffer, count, bytes);
    return Run(c, [&](Exchange& x) {
        std::uint32_t address;
        return x.ElementAddress(word, start, address) &&
               x.MemoryWrite(address, 2, count, bytes.data());
    });
}

int ReadBlockWords(As511Connection& c, int kindIndex, std::uint16_t block, std::uint16_t start,
                   std::uint16_t count, std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes(2 * static_cast<std::size_t>(count));
    // The block is looked up on every access and its address is not kept, so a block that moved or
    // changed its length in the PLC is found where it is now.
    int ok = Run(c, [&](Exchange& x) {
        std::uint32_t address;
        return x.BlockStart(kindIndex, block, start, count, address) &&
               x.MemoryRead(address, 2, count, bytes.data());
    });
    if (ok)
        ToWords(bytes, count, buffer);
    return ok;
}

int WriteBlockWords(As511Connection& c, int kindIndex, std::uint16_t block, std::uint16_t start,
                    std::uint16_t count, const std::uint16_t* buffer) {
    std::vector<std::uint8_t> bytes;
    ToBytes(buffer, count, bytes);
    return Run(c, [&](Exchange& x) {
        std::uint32_t address;
        return x.BlockStart(kindIndex, block, start, count, address) &&
               x.MemoryWrite(address, 2, count, bytes.data());
    });
}

}  // namespace

// The order of the tests matters: 0x0106 also ends in 6 and would come out as kind 0 if it were
// not caught first, whereas 0x0206 does become 0. Kind 4 exists only where the addressing word is
// not 5.
int As511CpuKind(const As511Connection& c) {
    std::uint16_t cpu = c.system[kCpuWord];
    if (c.system[kAddressingWord] == 5) {
        if ((cpu & 0xFF) == 0x17)
            return 1;
        if ((cpu & 0x0F) == 8)
            return 3;
        if (cpu == 0x0106)
            return 2;
        if ((cpu & 0x0F) == 6)
            return 0;
        return 2;
    }
    return (cpu & 0xFF) == 5 ? 4 : 0;
}

int As511Open(As511Connection& c) {
    c.connected = 0;
    if (!PortOpen(c.port, 9600, 8, 'e', 2)) {
        c.status = kAs511PortFailed;
        return 0;
    }
    // Run has already aborted the failed first attempt, and its status makes ReadSystem break the
    // line once more before the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Run(c, [](Exchange& x) { return x.ReadSystem(); })) {
            c.connected = 1;
            return 1;
        }
        TickSleep(20);
    }
    // Closed here because connected is still 0 and As511Close would therefore leave the port open.
    PortClose(c.port);
    // A failed open must not leave a good status, from which a caller would conclude that the PLC
    // is running.
    if (c.status == kAs511Good)
        c.status = kAs511Silent;
    return 0;
}

int As511Close(As511Connection& c) {
    // Keeps closes and opens in balance: a second call, or one after a failed open, closes nothing
    // and answers 0.
    if (!c.connected)
        return 0;
    PortClose(c.port);
    c.connected = 0;
    return 1;
}

int As511ReadFlags(As511Connection& c, std::uint16_t start, std::uint16_t count,
                   std::uint16_t* buffer) {
    return ReadAreaWords(c, kFlagsWord, start, count, buffer);
}
int As511ReadInputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    std::uint16_t* buffer) {
    return ReadAreaWords(c, kInputsWord, start, count, buffer);
}
int As511ReadOutputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     std::uint16_t* buffer) {
    return ReadAreaWords(c, kOutputsWord, start, count, buffer);
}
int As511WriteFlags(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer) {
    return WriteAreaWords(c, kFlagsWord, start, count, buffer);
}
int As511WriteInputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer) {
    return WriteAreaWords(c, kInputsWord, start, count, buffer);
}
int As511WriteOutputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                      const std::uint16_t* buffer) {
    return WriteAreaWords(c, kOutputsWord, start, count, buffer);
}
// Timers and counters are elements of 16 bits and take the element path, where the address step
// depends on the CPU; flags, inputs and outputs above always count in bytes.
int As511ReadTimers(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    std::uint16_t* buffer) {
    return ReadElements(c, kTimersWord, start, count, buffer);
}
int As511ReadCounters(As511Connection& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer) {
    return ReadElements(c, kCountersWord, start, count, buffer);
}
int As511WriteTimers(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer) {
    return WriteElements(c, kTimersWord, start, count, buffer);
}
int As511WriteCounters(As511Connection& c, std::uint16_t start, std::uint16_t count,
                       const std::uint16_t* buffer) {
    return WriteElements(c, kCountersWord, start, count, buffer);
}
int As511ReadDB(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                std::uint16_t* buffer) {
    return ReadBlockWords(c, kAs511KindDB, block, start, count, buffer);
}
int As511WriteDB(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer) {
    return WriteBlockWords(c, kAs511KindDB, block, start, count, buffer);
}
int As511ReadDX(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                std::uint16_t* buffer) {
    return ReadBlockWords(c, kAs511KindDX, block, start, count, buffer);
}
int As511WriteDX(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer) {
    return WriteBlockWords(c, kAs511KindDX, block, start, count, buffer);
}

// The caller must provide 40 bytes. The first 32 are filled and the rest stay 0; the result is 1
// only if the directories could be received as well.
int As511PlcStatus(As511Connection& c, std::uint8_t* record) {
    std::memset(record, 0, 40);
    return Run(c, [&](Exchange& x) {
        std::uint32_t address;
        int word = x.Kind() == 0 ? kSystemDataWord0 : kSystemDataWord;
        if (!x.ElementAddress(word, 5, address) || !x.MemoryRead(address, 2, 3, record))
            return false;
        if (!x.StartFunction(kFnStatus) || !x.SendPair(EOT) || !x.WaitAck() || !x.StxReceive())
            return false;
        std::uint8_t answer;
        if (!x.Receive(answer))
            return false;
        // The telegram is taken to its end to keep the line in step, but the outcome is false
        // either way.
        if (answer != 0)
            return x.EtxReceive() && x.EndSequence() && false;
        std::uint8_t* at = record + 6;
        // Lays the record out as words at 6 to 11, the eight bytes at 12 to 19 and six more words
        // at 20 to 31, each word high byte first. The word at 20, tested below, is thus the first
        // one after the eight bytes.
        for (int i = 0; i < 3 + 6; ++i) {
            std::uint16_t w;
            if (i == 3) {
                for (int j = 0; j < 8; ++j)
                    if (!x.ReceiveData(*at++))
                        return false;
            }
            if (!x.ReceiveWord(w))
                return false;
            *at++ = static_cast<std::uint8_t>(w >> 8);
            *at++ = static_cast<std::uint8_t>(w);
        }
        if (!x.EtxReceive() || !x.EndSequence())
            return false;
        if ((record[20] | record[21]) != 0 && !x.Directory(kAs511KindDB))
            return false;
        // Kinds with a size of 0 are passed over here, because Directory answers false for them
        // and would fail the whole status.
        for (int kind = 1; kind <= 5; ++kind)
            if (x.c().system[kDirectoryWord + kind] != 0 && !x.Directory(kind))
                return false;
        return true;
    });
}

}  // namespace siemens
