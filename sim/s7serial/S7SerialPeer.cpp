/*
 * Turns the PC's line bytes into S7 PDUs for the handler and its answers into line bytes, with one
 * path per mode. In MPI a state machine takes one byte at a time: a complete block is acknowledged
 * and handled, its answers are queued, and each queued block goes out by its own STX, DLE, block,
 * DLE handshake. In PPI bytes gather until a whole frame is there, and the answer to a request is
 * held until a poll fetches it. Both paths share the deadline, the fault switches and the record
 * of what was received.
 */
#include "sim/s7serial/S7SerialPeer.h"

#include <utility>

namespace sim {

namespace {
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t E5 = 0xE5;
constexpr std::size_t kLargestBlock = 511;
}  // namespace

S7SerialPeer::S7SerialPeer(Mode mode, PduHandler pdu, ConnectHandler connect)
    : mode_(mode), pdu_(std::move(pdu)), connect_(std::move(connect)) {}

// The raw bytes are recorded even while silent. Silence differs by mode: PPI frames are still
// parsed and recorded and only the output is dropped, while MPI bytes do not move the state
// machine at all.
S7SerialPeer::Bytes S7SerialPeer::Feed(const std::uint8_t* data, std::size_t size) {
    Bytes out;
    raw_.insert(raw_.end(), data, data + size);
    if (mode_ == Mode::kPpi) {
        if ((!input_.empty() || skip_ > 0) && deadline_.Passed()) {
            // The rest of a frame the PC gave up would only spoil its next one.
            input_.clear();
            skip_ = 0;
        }
        // Armed only after the check above, so that the check measures the pause before these
        // bytes.
        deadline_.Arm(kCharacterMs);
        input_.insert(input_.end(), data, data + size);
        FeedPpi(out);
        return silent_ ? Bytes() : out;
    }
    for (std::size_t i = 0; i < size; ++i)
        FeedMpi(data[i], out);
    return silent_ ? Bytes() : out;
}

std::vector<S7SerialPeer::Bytes> S7SerialPeer::TakeReceived() {
    return std::exchange(received_, {});
}

S7SerialPeer::Bytes S7SerialPeer::TakeRaw() {
    return std::exchange(raw_, {});
}

int S7SerialPeer::TakeNaksSeen() {
    return std::exchange(naksSeen_, 0);
}

// ---- MPI adapter ----

S7SerialPeer::Bytes S7SerialPeer::Frame(const Bytes& block) {
    Bytes f;
    std::uint8_t check = 0;
    for (auto b : block) {
        f.push_back(b);
        // A doubled DLE cancels itself in an XOR, so it is left out of the check byte. The closing
        // DLE ETX does count: the block 01 03 20 gives 22, then 22 ^ 13 = 31, and goes out as 01
        // 03 20 10 03 31.
        if (b == DLE)
            f.push_back(DLE);
        else
            check ^= b;
    }
    f.push_back(DLE);
    f.push_back(ETX);
    check ^= DLE ^ ETX;
    if (wrongCheck_) {
        check ^= 0x5A;
        wrongCheck_ = false;
    }
    f.push_back(check);
    return f;
}

void S7SerialPeer::Enter(State state) {
    state_ = state;
    deadline_.Arm(state == State::kBody || state == State::kCheck ? kCharacterMs : kAcknowledgeMs);
}

// Offers the first queued block with STX alone; the block itself follows once the PC answers DLE.
// Outside kIdle it does nothing, so callers must set that state first.
void S7SerialPeer::StartSend(Bytes& out) {
    if (state_ != State::kIdle || queue_.empty())
        return;
    out.push_back(STX);
    Enter(State::kSendWaitDle);
}

void S7SerialPeer::FeedMpi(std::uint8_t b, Bytes& out) {
    if (silent_)
        return;
    if (state_ != State::kIdle && deadline_.Passed()) {
        // The PC gave the exchange up (it timed out, or purged or reopened its port): what was
        // still to go would only meet its next request.
        if (state_ != State::kBody && state_ != State::kCheck)
            queue_.clear();
        state_ = State::kIdle;
    }
    switch (state_) {
        case State::kIdle:
            if (b == STX) {
                out.push_back(DLE);
                body_.clear();
                dles_ = 0;
                check_ = 0;
                Enter(State::kBody);
            }
            return;
        case State::kBody:
            deadline_.Arm(kCharacterMs);
            check_ ^= b;
            if (b == DLE) {
                // An odd count means this DLE is the first of a pair or announces the end, so
                // nothing is stored yet; the second of a pair falls through and is stored once. In
                // 10 10 10 03 the first two yield one data byte 10 and the last two end the block.
                // An ETX after an even count is plain data.
                if (++dles_ % 2 == 1)
                    return;
            } else if (b == ETX && dles_ % 2 == 1) {
                Enter(State::kCheck);
                return;
            }
            if (body_.size() >= kLargestBlock) {
                state_ = State::kIdle;  // nobody's block: dropped
                return;
            }
            body_.push_back(b);
            return;
        case State::kCheck:
            state_ = State::kIdle;
            // Only a block with a right check byte uses up a requested NAK: after Nak(2) two good
            // blocks are refused and the third is taken. A refused block is neither recorded nor
            // handled.
            if (b != check_ || naks_ > 0) {
                if (b == check_)
                    --naks_;
                out.push_back(NAK);
                return;
            }
            // The acknowledgement must precede the STX that StartSend may add, so the PC reads 10
            // 02 when an answer is waiting.
            out.push_back(DLE);
            received_.push_back(body_);
            HandleBlock(body_);
            StartSend(out);
            return;
        case State::kSendWaitDle:
            if (b == DLE) {
                Bytes f = Frame(queue_.front());
                out.insert(out.end(), f.begin(), f.end());
                Enter(State::kSendWaitAck);
            }
            return;
        case State::kSendWaitAck:
            if (b == DLE) {
                // The block stays queued until the PC acknowledges it; only then is the next one
                // offered.
                queue_.erase(queue_.begin());
                state_ = State::kIdle;
                StartSend(out);
            } else if (b == NAK) {
                // The PC refused the block and gave the exchange up: what was still to come
                // would only meet its next request.
                ++naksSeen_;
                queue_.clear();
                state_ = State::kIdle;
            }
            return;
    }
}

// Queues the answers to one unframed block and leaves the sending to the caller. Bytes 2 and 3 of
// the PC's block come back swapped in the answers to data and control blocks.
void S7SerialPeer::HandleBlock(const Bytes& b) {
    if (b.size() >= 3 && b[0] == 0x01) {
        if (b[1] == 0x55) {
            queue_.push_back({0x01, 0x55, 0x56, 0x00, 0x00});
        } else if (b[1] == 0x03) {
            // Firmware text as the fourth byte on: 'V' needs nothing more, 'E' the extra commands.
            queue_.push_back({0x01, 0x03, 0x20, static_cast<std::uint8_t>(askExtra_ ? 'E' : 'V'),
                              '5', '.', '1'});
        } else {
            queue_.push_back({0x01, b[1], 0x20});
        }
        return;
    }
    if (b.size() >= 19 && b[0] == 0x00 && b[1] == 0x0D) {
        // Without a session behind, the connect gets its DLE but no answer block.
        if (connect_ && !connect_())
            return;
        ++reference_;
        blockNumber_ = 0;
        queue_.push_back({0x00, 0x0C, b[3], reference_, 0xD0, 0x04, 0x00, 0x80, 0x00, 0x02, 0x00,
                          0x02, 0x01, 0x00, 0x01, 0x00});
        return;
    }
    if (b.size() < 5 || b[0] != 0x00 || b[1] != 0x0C)
        return;
    switch (b[4]) {
        case 0x05:
            queue_.push_back({0x00, 0x0C, b[3], b[2], 0x05, 0x01});
            return;
        case 0x80:
            queue_.push_back({0x00, 0x0C, b[3], b[2], 0x80});
            return;
        case 0xF1: {
            if (b.size() < 6)
                return;
            Bytes answer = pdu_ ? pdu_(Bytes(b.begin() + 6, b.end())) : Bytes();
            // The acknowledgement is queued ahead of the data, and alone when the handler has no
            // answer or one over 505 bytes, which with the six header bytes would exceed 511.
            queue_.push_back({0x00, 0x0C, b[3], b[2], 0xB0, 0x01, b[5]});
            if (answer.empty() || answer.size() > kLargestBlock - 6)
                return;
            Bytes data{0x00, 0x0C, b[3], b[2], 0xF1, blockNumber_};
            // Zero is used only for the first data block after a connect: the numbers run 0, 1 to
            // 255, then 1 again.
            blockNumber_ = blockNumber_ == 255 ? 1 : static_cast<std::uint8_t>(blockNumber_ + 1);
            data.insert(data.end(), answer.begin(), answer.end());
            queue_.push_back(std::move(data));
            return;
        }
        default:
            return;  // the PC's acknowledgements
    }
}

// ---- PPI station ----

S7SerialPeer::Bytes S7SerialPeer::ShortFrame(std::uint8_t destination, std::uint8_t source,
                                             std::uint8_t function) {
    return {0x10,
            destination,
            source,
            function,
            static_cast<std::uint8_t>(destination + source + function),
            0x16};
}

S7SerialPeer::Bytes S7SerialPeer::LongFrame(std::uint8_t destination, std::uint8_t source,
                                            std::uint8_t function, const Bytes& data) {
    // The length counts the two addresses and the function as well as the data, so data may hold
    // at most 252 bytes to fit in one byte.
    auto l = static_cast<std::uint8_t>(data.size() + 3);
    Bytes f{0x68, l, l, 0x68, destination, source, function};
    std::uint8_t fcs = static_cast<std::uint8_t>(destination + source + function);
    for (auto b : data) {
        f.push_back(b);
        fcs = static_cast<std::uint8_t>(fcs + b);
    }
    f.push_back(fcs);
    f.push_back(0x16);
    return f;
}

void S7SerialPeer::FeedPpi(Bytes& out) {
    for (;;) {
        // The bytes to skip may arrive in a later Feed, so the count is kept between calls.
        while (skip_ > 0 && !input_.empty()) {
            input_.erase(input_.begin());
            --skip_;
        }
        if (input_.empty())
            return;
        std::size_t need;
        switch (input_[0]) {
            case 0xDC:
                // The PC's hello: its address twice.
                input_.erase(input_.begin());
                skip_ = 2;
                continue;
            case 0x10:
                need = 6;
                break;
            case 0x68:
                if (input_.size() < 2)
                    return;
                // Four bytes of header, the counted bytes, then checksum and end byte: a length of
                // 3 makes a frame of 9.
                need = static_cast<std::size_t>(input_[1]) + 6;
                break;
            default:
                // Drops one byte at a time until something that can start a frame comes up.
                input_.erase(input_.begin());
                continue;
        }
        if (input_.size() < need)
            return;
        Bytes frame(input_.begin(), input_.begin() + static_cast<long>(need));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(need));
        HandleFrame(frame, out);
    }
}

void S7SerialPeer::HandleFrame(const Bytes& f, Bytes& out) {
    bool isLong = f[0] == 0x68;
    std::size_t from = isLong ? 4 : 1;
    std::size_t length = isLong ? f[1] : 3;
    std::uint8_t fcs = 0;
    for (std::size_t i = 0; i < length; ++i)
        fcs = static_cast<std::uint8_t>(fcs + f[from + i]);
    // The checksum is the sum modulo 256 of the counted bytes: 10 02 00 49 4B 16 passes, as 02 +
    // 00 + 49 = 4B. A long frame needs a length of at least 3, or the addresses and function read
    // below would not all be counted bytes.
    if ((isLong && (f[2] != f[1] || f[3] != 0x68 || f[1] < 3)) || fcs != f[from + length] ||
        f[from + length + 1] != 0x16)
        return;  // a damaged frame goes unanswered
    received_.push_back(f);
    if (silent_)
        return;
    std::uint8_t da = f[from], sa = f[from + 1], fc = f[from + 2];
    if (!isLong) {
        if (fc == 0x49) {
            if (connect_ && !connect_())
                return;
            pending_.clear();
            Bytes r = ShortFrame(sa, da, 0x00);
            out.insert(out.end(), r.begin(), r.end());
            return;
        }
        // E5 leaves a held answer in place, so a later poll with the request's addresses can still
        // fetch it. Delivery clears it, and the poll after that gets E5.
        if (e5Forever_ || pending_.empty() || pendingFrom_ != da || pendingTo_ != sa) {
            out.push_back(E5);
            return;
        }
        Bytes r = LongFrame(sa, da, 0x08, pending_);
        pending_.clear();
        out.insert(out.end(), r.begin(), r.end());
        return;
    }
    Bytes data(f.begin() + 7, f.begin() + static_cast<long>(4 + length));
    if (da == 0xFF && sa == 0xFF && fc == 0x7D) {
        Bytes r = LongFrame(0xFF, 0xFF, 0x7C,
                            {0xFF, 0xFF, 0x01, 0x55, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00});
        out.insert(out.end(), r.begin(), r.end());
        return;
    }
    // A new request replaces an answer not yet fetched. No answer, or one too long for a frame,
    // leaves nothing held, so the polls that follow get E5.
    pending_ = pdu_ ? pdu_(data) : Bytes();
    if (pending_.size() > 252)
        pending_.clear();
    pendingFrom_ = da;
    pendingTo_ = sa;
    out.push_back(E5);
}

}  // namespace sim
