/*
 * Plays the PLC's side of an AS511 dialogue as a state machine driven one byte at a time. Feed
 * hands line bytes to Take, which answers the opening STX and the function code itself and then
 * works along steps_, a queue of sends and waits. When a wait is met, Run sends what follows up to
 * the next wait. Once the parameters are in, Serve queues the rest of the dialogue, turning
 * addresses into image bytes through regions_. An emptied queue, a wrong byte or a lapsed deadline
 * leads through Reset back to idle.
 */
#include "sim/as511/As511Plc.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {

constexpr std::uint8_t STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, DLE = 0x10, NAK = 0x15;
constexpr std::uint32_t kInputs = 0xE000, kOutputs = 0xE100, kFlags = 0xE200, kTimers = 0x0400,
                        kCounters = 0x0800, kSystemData = 0x0C00;
// Replies are held to this many bytes whatever the request asks.
constexpr std::uint32_t kMaxReply = 4096;
constexpr std::size_t kMaxLog = 1 << 20;

// A data byte equal to DLE goes out twice, so the receiver cannot take it for the start of the
// closing DLE ETX; Take undoes the same doubling on parameters.
void Data(std::vector<std::uint8_t>& out, std::uint8_t b) {
    out.push_back(b);
    if (b == DLE)
        out.push_back(DLE);
}

// High byte first, with doubling per byte: 0x1005 leaves as 10 10 05.
void Word(std::vector<std::uint8_t>& out, std::uint16_t w) {
    Data(out, static_cast<std::uint8_t>(w >> 8));
    Data(out, static_cast<std::uint8_t>(w));
}

// A word cut off by the end of the parameters reads as 0, so a short request is still served, from
// address 0 if its start is missing.
std::uint16_t WordAt(const std::vector<std::uint8_t>& p, std::size_t i) {
    return i + 1 < p.size() ? static_cast<std::uint16_t>(p[i] << 8 | p[i + 1]) : 0;
}

}  // namespace

As511Plc::As511Plc(int kind) : kind_(kind) {
    static const std::uint16_t kCpu[5][2] = {
        {0x0000, 10}, {0x0017, 5}, {0x0002, 5}, {0x0008, 5}, {0x0005, 10}};
    int k = std::clamp(kind, 0, 4);
    // Scale() reads kind_ and WordCpu() reads system_[20], so both must be set before the lines
    // below use them.
    kind_ = k;
    system_[19] = kCpu[k][0];
    system_[20] = kCpu[k][1];
    std::uint32_t scale = Scale();
    system_[2] = static_cast<std::uint16_t>(kInputs / scale);
    system_[3] = static_cast<std::uint16_t>(kOutputs / scale);
    system_[4] = static_cast<std::uint16_t>(kFlags / scale);
    system_[5] = static_cast<std::uint16_t>(kTimers / scale);
    system_[6] = static_cast<std::uint16_t>(kCounters / scale);
    system_[7] = system_[10] = static_cast<std::uint16_t>(kSystemData / scale);
    // Timers and counters hold 256 words each: 256 addresses where a unit is a word, 512 where it
    // is a byte.
    std::uint32_t wordUnits = WordCpu() ? 1 : 2;
    regions_.push_back({S5Area::kInputs, 0, kInputs, 256, true});
    regions_.push_back({S5Area::kOutputs, 0, kOutputs, 256, true});
    regions_.push_back({S5Area::kFlags, 0, kFlags, 256, true});
    regions_.push_back({S5Area::kTimers, 0, kTimers, 256 * wordUnits, false});
    regions_.push_back({S5Area::kCounters, 0, kCounters, 256 * wordUnits, false});
}

bool As511Plc::AddBlock(S5Area area, int number, std::size_t words) {
    if ((area != S5Area::kDataBlock && area != S5Area::kExtDataBlock) || number < 0 || number > 255)
        return false;
    std::uint32_t units = static_cast<std::uint32_t>(words) * (WordCpu() ? 1 : 2);
    // The address check comes first, so a block that does not fit never reaches the image, and the
    // image and regions_ stay in step.
    if (nextBlock_ + units >= kInputs || !image_.AddBlock(area, number, words))
        return false;
    regions_.push_back({area, number, nextBlock_, units, false});
    // Bases are rounded up to a multiple of 16 because kinds 3 and 4 report them divided by 16.
    // Five words at 0x1010 on a word CPU end at 0x1015, and the next block starts at 0x1020.
    nextBlock_ = (nextBlock_ + units + 15) & ~15u;
    if (area == S5Area::kDataBlock)
        ++system_[11];
    return true;
}

const As511Plc::Region* As511Plc::Find(std::uint32_t address) const {
    // The latest block of a number counts.
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it)
        if (address >= it->base && address - it->base < it->units)
            return &*it;
    return nullptr;
}

// Byte `half` (0 high, 1 low) of the unit at `address`; a byte unit has only half 0.
std::uint8_t As511Plc::ReadUnitByte(std::uint32_t address, int half) const {
    const Region* r = Find(address);
    if (!r)
        return 0;
    std::size_t offset = address - r->base;
    // On a word CPU one address covers two image bytes: word 3, half 1 is byte 7. Inputs, outputs
    // and flags keep one byte per address on every kind.
    if (!r->byteArea && WordCpu())
        offset = 2 * offset + static_cast<std::size_t>(half);
    std::vector<std::uint8_t> b;
    return image_.Read(r->area, r->number, offset, 1, b) ? b[0] : 0;
}

void As511Plc::WriteUnitByte(std::uint32_t address, int half, std::uint8_t value) {
    const Region* r = Find(address);
    if (!r)
        return;
    std::size_t offset = address - r->base;
    if (!r->byteArea && WordCpu())
        offset = 2 * offset + static_cast<std::size_t>(half);
    image_.Write(r->area, r->number, offset, &value, 1);
}

void As511Plc::Reset() {
    mode_ = Mode::kIdle;
    steps_.clear();
    dle_ = false;
    params_.clear();
}

std::vector<std::uint8_t> As511Plc::TakeReceived() {
    return std::exchange(received_, {});
}

std::vector<std::uint8_t> As511Plc::TakeFunctions() {
    return std::exchange(functions_, {});
}

std::vector<std::uint8_t> As511Plc::Feed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i) {
        if (received_.size() < kMaxLog)
            received_.push_back(data[i]);
        if (silent_)
            continue;
        // Checked before the byte is taken, so a late STX meets an idle port and opens a new
        // dialogue instead of breaking the old one.
        if (mode_ != Mode::kIdle && deadline_.Passed())
            Reset();
        Take(data[i], out);
        if (mode_ != Mode::kIdle)
            deadline_.Arm(kCharacterMs);
    }
    return out;
}

void As511Plc::Take(std::uint8_t b, std::vector<std::uint8_t>& out) {
    switch (mode_) {
        case Mode::kIdle:
            if (b != STX)
                return;
            if (nakStx_ > 0) {
                --nakStx_;
                out.insert(out.end(), {DLE, NAK, STX});
                mode_ = Mode::kSteps;
                Wait(Step::kWaitAck);
                return;
            }
            if (wrongByte_) {
                wrongByte_ = false;
                out.insert(out.end(), {DLE, 0x55});
                return;
            }
            out.insert(out.end(), {DLE, ACK});
            mode_ = Mode::kCode;
            return;
        case Mode::kCode:
            function_ = b;
            functions_.push_back(b);
            // This STX goes out at once because Run is called when a wait is met, not when steps
            // are queued.
            out.push_back(STX);
            mode_ = Mode::kSteps;
            Wait(Step::kWaitAck);
            if (refuse_ != 0) {
                Send({std::exchange(refuse_, 0), DLE, ETX});
                Wait(Step::kWaitAck);
                Wait(Step::kWaitEot);
                Send({DLE, ACK});
                EndSequence();
            } else {
                Send({0x16, DLE, ETX});
                Wait(Step::kWaitAck);
                params_.clear();
                Wait(Step::kCollect);
            }
            return;
        case Mode::kSteps:
            break;
    }
    if (steps_.empty()) {
        Reset();
        return;
    }
    Step& step = steps_.front();
    // Inside the parameters DLE DLE stands for one 0x10, and DLE EOT or DLE ETX ends them: 10 10
    // 10 04 is one byte 0x10, then the end.
    if (step.kind == Step::kCollect) {
        if (dle_) {
            dle_ = false;
            if (b == DLE) {
                params_.push_back(DLE);
            } else if (b == EOT || b == ETX) {
                // Popped first, so that the steps Serve queues come to the front and Run can send
                // them right behind the DLE ACK.
                steps_.pop_front();
                out.insert(out.end(), {DLE, ACK});
                Serve();
                Run(out);
            } else {
                Reset();
            }
        } else if (b == DLE) {
            dle_ = true;
        } else if (params_.size() < 2 * kMaxReply) {
            params_.push_back(b);
        }
        return;
    }
    // DLE ACK or DLE EOT.
    std::uint8_t want = step.kind == Step::kWaitAck ? ACK : EOT;
    if (!dle_) {
        if (b == DLE) {
            dle_ = true;
        } else {
            // The PC gave this dialogue up and starts its next one.
            Reset();
            // Take runs again from idle, so this same STX opens the new dialogue; another byte is
            // lost.
            if (b == STX)
                Take(b, out);
        }
        return;
    }
    dle_ = false;
    if (b != want) {
        Reset();
        return;
    }
    steps_.pop_front();
    Run(out);
}

void As511Plc::Run(std::vector<std::uint8_t>& out) {
    while (!steps_.empty() && steps_.front().kind == Step::kSend) {
        out.insert(out.end(), steps_.front().bytes.begin(), steps_.front().bytes.end());
        steps_.pop_front();
    }
    if (steps_.empty())
        Reset();
}

void As511Plc::EndSequence() {
    Send({STX});
    Wait(Step::kWaitAck);
    Send({0x12, DLE, ETX});
    Wait(Step::kWaitAck);
}

// The body must come already doubled by Data or Word; the closing DLE ETX is appended raw.
void As511Plc::Reply(std::vector<std::uint8_t> body) {
    Send({STX});
    Wait(Step::kWaitAck);
    body.push_back(DLE);
    body.push_back(ETX);
    Send(std::move(body));
    Wait(Step::kWaitAck);
    EndSequence();
}

void As511Plc::Serve() {
    const auto& p = params_;
    std::vector<std::uint8_t> body;
    switch (function_) {
        case 0x18:
            body.push_back(0x00);
            for (std::uint16_t w : system_)
                Word(body, w);
            Reply(std::move(body));
            return;
        case 0x04: {
            std::uint32_t start, end;
            if (Wide()) {
                start = static_cast<std::uint32_t>(WordAt(p, 0)) << 16 | WordAt(p, 2);
                end = static_cast<std::uint32_t>(WordAt(p, 4)) << 16 | WordAt(p, 6);
            } else {
                start = WordAt(p, 0);
                end = WordAt(p, 2);
            }
            body.assign(Wide() ? 9 : 5, 0x00);
            // The end address is included: 0x1010 to 0x1013 gives 4 units, and an end below the
            // start gives the leading zeros alone. The cap counts units, so a word CPU can send
            // 8192 data bytes before doubling.
            std::uint32_t units = end >= start ? std::min(end - start + 1, kMaxReply) : 0;
            const Region* r = Find(start);
            bool byteArea = r && r->byteArea;
            for (std::uint32_t a = start; a < start + units; ++a) {
                // The region of the start address sets the form of the whole run. A flag byte 0x34
                // leaves as 34 on a byte CPU and on kind 1, and as 00 34 on kinds 2 and 3.
                if (!WordCpu() || (byteArea && kind_ == 1 && start >= 0xB000)) {
                    Data(body, ReadUnitByte(a, 0));
                } else if (byteArea) {
                    Data(body, 0x00);
                    Data(body, ReadUnitByte(a, 0));
                } else {
                    Data(body, ReadUnitByte(a, 0));
                    Data(body, ReadUnitByte(a, 1));
                }
            }
            Reply(std::move(body));
            return;
        }
        case 0x03: {
            std::size_t at = Wide() ? 8 : 2;
            std::uint32_t start =
                Wide() ? (static_cast<std::uint32_t>(WordAt(p, 0)) << 16 | WordAt(p, 2))
                       : WordAt(p, 0);
            const Region* r = Find(start);
            bool byteArea = r && r->byteArea;
            std::uint32_t a = start;
            if (WordCpu() && byteArea) {
                // Byte areas come as pairs with the value second: parameters E2 00 00 34 store
                // 0x34 at flag 0.
                for (std::size_t i = at + 1; i < p.size(); i += 2)
                    WriteUnitByte(a++, 0, p[i]);
            } else if (WordCpu()) {
                for (std::size_t i = at; i + 1 < p.size(); i += 2, ++a) {
                    WriteUnitByte(a, 0, p[i]);
                    WriteUnitByte(a, 1, p[i + 1]);
                }
            } else {
                for (std::size_t i = at; i < p.size(); ++i)
                    WriteUnitByte(a++, 0, p[i]);
            }
            EndSequence();
            return;
        }
        case 0x1A: {
            std::uint8_t code = p.size() > 0 ? p[0] : 0;
            int number = p.size() > 1 ? p[1] : -1;
            S5Area area = code == 0x0C ? S5Area::kExtDataBlock : S5Area::kDataBlock;
            const Region* found = nullptr;
            // The loop has no break, so the last match wins, in line with Find. A missing number
            // is -1, which no region has.
            if (code == 0x01 || code == 0x0C)
                for (const auto& r : regions_)
                    if (r.area == area && r.number == number)
                        found = &r;
            if (!found) {
                body.push_back(0x01);
            } else {
                body.push_back(0x00);
                Word(body, static_cast<std::uint16_t>(found->base / Scale()));
                for (std::uint8_t h : {0x70, 0x70, 0x00, static_cast<int>(number), 0, 0, 0, 0})
                    Data(body, h);
                // The length is in words for both CPU types: 64 words are 128 units on a byte CPU,
                // and 128 / 2 + 5 = 69 is sent.
                std::uint32_t words = WordCpu() ? found->units : found->units / 2;
                Word(body, static_cast<std::uint16_t>(words + 5));
            }
            Reply(std::move(body));
            return;
        }
        case 0x1B: {
            body.push_back(0x00);
            if (!p.empty() && p[0] == 0x01) {
                for (const auto& r : regions_)
                    if (r.area == S5Area::kDataBlock)
                        Word(body, static_cast<std::uint16_t>(r.base / Scale()));
                if (longDirectory_)
                    Word(body, 0x1234);
            }
            // Queued by hand instead of through Reply because this body closes with DLE EOT.
            Send({STX});
            Wait(Step::kWaitAck);
            body.push_back(DLE);
            body.push_back(EOT);
            Send(std::move(body));
            Wait(Step::kWaitAck);
            EndSequence();
            return;
        }
        case 0x1D:
            body.push_back(0x00);
            for (std::uint16_t w : {0x0001, 0x0002, 0x0003})
                Word(body, w);
            for (int i = 0; i < 8; ++i)
                Data(body, static_cast<std::uint8_t>(0x40 + i));
            for (std::uint16_t w : {0x0001, 0, 0, 0, 0, 0})
                Word(body, w);
            Reply(std::move(body));
            return;
        default:
            // A function not handled above gets no data, just the closing sequence, so the
            // dialogue still ends in order.
            EndSequence();
            return;
    }
}

}  // namespace sim
