/*
 * Plays the PLC side of a 3964R line as a state machine that takes one byte at a time and returns
 * what goes back on the wire. An STX opens a telegram, kBody undoes the DLE doubling and compares
 * the check byte, and Answer serves the request from the images and builds reply_. The reply goes
 * out in two steps, its STX at once and its frame only after the other side's DLE. The transfer
 * fields outlive a single telegram, so a continuation picks up where the last one stopped.
 */
#include "sim/rk512/Rk512Partner.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sim {

namespace {

constexpr std::uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10, NAK = 0x15;
constexpr std::size_t kTelegramBytes = 128;
constexpr std::size_t kMaxBody = 1024;
constexpr std::size_t kMaxLog = 1 << 20;

// These areas are addressed and counted in bytes; for other letters Answer doubles start and
// count, taking them as words.
bool ByteArea(char type) {
    return type == 'M' || type == 'E' || type == 'A';
}

}  // namespace

Rk512Partner::Rk512Partner() {
    for (S5Image& image : images_)
        image.AddBlock(S5Area::kDataBlock, 1, 256);
}

std::vector<std::uint8_t> Rk512Partner::TakeReceived() {
    return std::exchange(received_, {});
}

std::vector<std::vector<std::uint8_t>> Rk512Partner::TakeHeaders() {
    return std::exchange(headers_, {});
}

std::vector<std::uint8_t> Rk512Partner::TakeOwnReplies() {
    return std::exchange(ownReplies_, {});
}

// Ends the exchange only: the transfer fields and awaitingOwnReply_ stay, because a continuation
// or a reply to this side's request arrives in a later exchange.
void Rk512Partner::Reset() {
    mode_ = Mode::kIdle;
    body_.clear();
    dle_ = etx_ = false;
    check_ = 0;
}

void Rk512Partner::Enter(Mode mode) {
    mode_ = mode;
    // Feed looks at the deadline only when a byte comes in, so a hung exchange keeps its mode
    // until then.
    deadline_.Arm(mode == Mode::kBody ? kCharacterMs : kAcknowledgeMs);
}

std::vector<std::uint8_t> Rk512Partner::Frame(const std::vector<std::uint8_t>& body,
                                              bool wrongCheck) const {
    std::vector<std::uint8_t> out;
    std::uint8_t check = 0;
    for (std::uint8_t b : body) {
        out.push_back(b);
        check ^= b;
        // A doubled DLE cancels itself in the XOR: the body 0x10 goes out as 10 10 10 03 with
        // check byte 0x13.
        if (b == DLE) {
            out.push_back(DLE);
            check ^= DLE;
        }
    }
    out.push_back(DLE);
    out.push_back(ETX);
    check ^= DLE ^ ETX;
    out.push_back(wrongCheck ? static_cast<std::uint8_t>(check ^ 0x5A) : check);
    return out;
}

std::vector<std::uint8_t> Rk512Partner::Request() {
    // Drops any exchange under way; the request's frame follows once Feed sees the DLE.
    Reset();
    Enter(Mode::kRequestDle);
    return {STX};
}

std::vector<std::uint8_t> Rk512Partner::Feed(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t b = data[i];
        if (received_.size() < kMaxLog)
            received_.push_back(b);
        // Silence still logs the bytes but leaves the mode and the one-shot faults untouched.
        if (silent_)
            continue;
        if (mode_ != Mode::kIdle && deadline_.Passed()) {
            // The other side gave the exchange up (it timed out, or purged or reopened its
            // port): this byte begins its next one.
            Reset();
        }
        switch (mode_) {
            case Mode::kIdle:
                if (b != STX)
                    break;
                // With both faults set, NAK takes this STX and the collision waits for the next
                // one.
                if (nak_) {
                    nak_ = false;
                    out.push_back(NAK);
                } else if (collide_) {
                    collide_ = false;
                    out.push_back(STX);
                    Enter(Mode::kRequestDle);
                } else {
                    out.push_back(DLE);
                    Enter(Mode::kBody);
                    body_.clear();
                    dle_ = etx_ = false;
                    check_ = 0;
                }
                break;
            case Mode::kBody:
                deadline_.Arm(kCharacterMs);
                // This byte is the check byte itself, so it is compared before the XOR below could
                // fold it in.
                if (etx_) {
                    bool good = b == check_;
                    mode_ = Mode::kIdle;
                    if (!good) {
                        out.push_back(NAK);
                        break;
                    }
                    out.push_back(DLE);
                    Answer(out);
                    break;
                }
                check_ ^= b;
                if (dle_) {
                    dle_ = false;
                    if (b == DLE) {
                        // Bytes past the limit are dropped but still enter the check, so an
                        // overlong telegram is acknowledged with its body cut to 1024 bytes.
                        if (body_.size() < kMaxBody)
                            body_.push_back(DLE);
                    } else if (b == ETX) {
                        etx_ = true;
                    } else {
                        // Inside a telegram a DLE must be followed by DLE or ETX; after this NAK,
                        // bytes are ignored until one equals STX.
                        out.push_back(NAK);
                        Reset();
                    }
                } else if (b == DLE) {
                    dle_ = true;
                } else if (body_.size() < kMaxBody) {
                    body_.push_back(b);
                }
                break;
            case Mode::kReplyDle:
                if (b == DLE) {
                    auto frame = Frame(reply_, std::exchange(wrongCheck_, false));
                    out.insert(out.end(), frame.begin(), frame.end());
                    Enter(Mode::kReplyEnd);
                } else {
                    Reset();
                }
                break;
            case Mode::kRequestDle:
                if (b == DLE) {
                    // A fetch of DB1.DW0.
                    auto frame = Frame({0x00, 0x00, 'E', 'D', 1, 0, 0, 1, 0xFF, 0xFF}, false);
                    out.insert(out.end(), frame.begin(), frame.end());
                    Enter(Mode::kRequestEnd);
                } else if (b == STX) {
                    // The other side started too: this side has the higher priority and
                    // waits for its DLE.
                    deadline_.Arm(kAcknowledgeMs);
                } else {
                    Reset();
                }
                break;
            case Mode::kRequestEnd:
            case Mode::kReplyEnd:
                if (mode_ == Mode::kRequestEnd && b == DLE)
                    awaitingOwnReply_ = true;
                if (mode_ == Mode::kReplyEnd && b == DLE && std::exchange(strayAfterReply_, false))
                    out.insert(out.end(), {STX, 0x00});
                // Whatever byte came ends the exchange; a NAK does not bring a repeat.
                Reset();
                break;
        }
    }
    return out;
}

// A telegram of the other side was received whole: a reply to this side's request, or a
// request to serve.
void Rk512Partner::Answer(std::vector<std::uint8_t>& out) {
    const auto& t = body_;
    // Requests carry a letter in the third byte, so a zero there marks a reply; anything else is
    // handled as a request while the wait goes on.
    if (awaitingOwnReply_ && t.size() >= 4 && t[2] == 0) {
        awaitingOwnReply_ = false;
        ownReplies_.push_back(t[3]);
        return;
    }
    headers_.emplace_back(t.begin(),
                          t.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                          t.size(), t.size() > 0 && t[0] == 0 ? 10 : 4)));
    // A preset error skips the image access below, so next_ and left_ do not advance.
    std::uint8_t error = replyError_;
    std::size_t header = 4;
    if (t.size() < 4 || t[1] != 0 || (t[2] != 'A' && t[2] != 'E')) {
        error = 0x0C;
    } else if (t[0] == 0x00) {
        header = 10;
        if (t.size() < 10) {
            error = 0x0C;
        } else {
            command_ = static_cast<char>(t[2]);
            type_ = static_cast<char>(t[3]);
            block_ = t[4];
            // The CPU number in the high half of the CPU byte (0xF: none).
            cpu_ = t[9] >> 4 >= 1 && t[9] >> 4 <= kCpus ? t[9] >> 4 : 0;
            std::size_t count = static_cast<std::size_t>(t[6] << 8 | t[7]);
            // Word areas are converted to bytes: start 5 and count 100 give next_ 10 and left_
            // 200, which a fetch delivers as 128 and then 72 bytes.
            next_ = ByteArea(type_) ? t[5] : 2u * t[5];
            left_ = ByteArea(type_) ? count : 2 * count;
        }
    } else if (static_cast<char>(t[2]) != command_ || static_cast<char>(t[3]) != type_) {
        // A nonzero first byte means a continuation, which must repeat the command and area of the
        // transfer under way; block, CPU and position are kept from before.
        error = 0x0C;
    }
    std::vector<std::uint8_t> data;
    auto area = S5Image::AreaOfLetter(type_);
    if (error == 0) {
        if (!area) {
            error = kNoData;
        } else if (command_ == 'E') {
            std::size_t n = std::min(left_, kTelegramBytes);
            if (!images_[cpu_].Read(*area, block_, next_, n, data))
                error = kNoData;
            next_ += n;
            left_ -= n;
        } else if (t.size() > header) {
            std::size_t n = std::min(t.size() - header, left_);
            if (!images_[cpu_].Write(*area, block_, next_, t.data() + header, n))
                error = kNoData;
            next_ += n;
            left_ -= n;
        }
    }
    reply_ = {t.empty() ? std::uint8_t{0} : t[0], 0x00, 0x00, error};
    if (error == 0)
        reply_.insert(reply_.end(), data.begin(), data.end());
    // Four bytes are the bare reply header, which stays whole.
    if (std::exchange(shortReply_, false) && reply_.size() > 4)
        reply_.pop_back();
    if (std::exchange(longReply_, false) && reply_.size() > 4)
        reply_.insert(reply_.begin() + 4, std::uint8_t{0});
    out.push_back(STX);
    Enter(Mode::kReplyDle);
}

}  // namespace sim
