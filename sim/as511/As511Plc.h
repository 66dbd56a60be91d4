#pragma once
// The programming port of a simulated S5 PLC: the AS511 dialogue over an S5 image, fed with
// the bytes of the line and answering with the bytes it sends back. AS511Sim runs it on a
// pseudo-terminal; tests run it in process on the fake line. It holds no lock (its owner does).
//
// As the port does, it drops a dialogue the PC lets hang longer than its character time (a byte
// lost or held on the line, an exchange the PC gave up) and answers the PC's next STX afresh.
// Time is the suite's tick, so tests can drive it.
//
// Memory map (addresses as the CPU kind counts them; kinds 3 and 4 give the system words and
// block addresses in units of 16): inputs, outputs and flags at 0xE000, 0xE100 and 0xE200 (one
// byte per address), timers, counters and the system data at 0x0400, 0x0800 and 0x0C00, the
// blocks from 0x1010 on. Word-addressed kinds (1 to 3) count words there, byte-addressed kinds
// (0 and 4) bytes.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/kit/ByteDeadline.h"
#include "sim/s5image/S5Image.h"

namespace sim {

class As511Plc {
public:
    // kind: the CPU kind its system words name (0 to 4).
    explicit As511Plc(int kind);

    // Adds DB or DX `number` of `words` words; false for any other area or a full memory.
    bool AddBlock(S5Area area, int number, std::size_t words);

    // Bytes received from the line; answers the bytes the PLC sends.
    std::vector<std::uint8_t> Feed(const std::uint8_t* data, std::size_t size);
    // A line break (or a lost line): the dialogue starts again.
    void Reset();

    S5Image& Image() { return image_; }
    const std::uint16_t* System() const { return system_; }
    int Kind() const { return kind_; }

    // Faults.
    void SetSilent(bool silent) { silent_ = silent; }
    // The next `times` opening STX are answered DLE NAK STX.
    void NakStx(int times) { nakStx_ = times; }
    // The next function is refused with `code`.
    void Refuse(std::uint8_t code) { refuse_ = code; }
    // The next opening STX is answered DLE and a wrong byte.
    void WrongByte() { wrongByte_ = true; }
    // The DB directory lists one block more than its size says.
    void LongDirectory(bool on) { longDirectory_ = on; }

    // Bytes received since the last call.
    std::vector<std::uint8_t> TakeReceived();
    // Function codes started since the last call.
    std::vector<std::uint8_t> TakeFunctions();

private:
    struct Step {
        enum Kind { kSend, kWaitAck, kWaitEot, kCollect } kind;
        std::vector<std::uint8_t> bytes;
    };
    struct Region {
        S5Area area;
        int number;
        std::uint32_t base;
        std::uint32_t units;
        bool byteArea;
    };

    // How long the port waits for the PC's next byte of a dialogue (longer than the pauses the
    // PC makes inside one, shorter than the time it takes to give one up and start again).
    static constexpr std::uint32_t kCharacterMs = 1000;

    void Take(std::uint8_t b, std::vector<std::uint8_t>& out);
    void Run(std::vector<std::uint8_t>& out);
    void Send(std::vector<std::uint8_t> bytes) {
        steps_.push_back({Step::kSend, std::move(bytes)});
    }
    void Wait(Step::Kind kind) { steps_.push_back({kind, {}}); }
    void EndSequence();
    // A reply frame: STX, acknowledged, then the body and DLE ETX, acknowledged.
    void Reply(std::vector<std::uint8_t> body);
    void Serve();

    const Region* Find(std::uint32_t address) const;
    std::uint8_t ReadUnitByte(std::uint32_t address, int half) const;
    void WriteUnitByte(std::uint32_t address, int half, std::uint8_t value);
    bool WordCpu() const { return system_[20] == 5; }
    bool Wide() const { return kind_ >= 3; }
    std::uint32_t Scale() const { return Wide() ? 16 : 1; }

    int kind_;
    std::uint16_t system_[22] = {};
    S5Image image_;
    std::vector<Region> regions_;
    std::uint32_t nextBlock_ = 0x1010;

    enum class Mode { kIdle, kCode, kSteps } mode_ = Mode::kIdle;
    ByteDeadline deadline_;
    std::deque<Step> steps_;
    bool dle_ = false;
    std::uint8_t function_ = 0;
    std::vector<std::uint8_t> params_;

    bool silent_ = false;
    int nakStx_ = 0;
    std::uint8_t refuse_ = 0;
    bool wrongByte_ = false;
    bool longDirectory_ = false;
    std::vector<std::uint8_t> received_;
    std::vector<std::uint8_t> functions_;
};

}  // namespace sim
