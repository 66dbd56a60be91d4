#pragma once
// A simulated S5 PLC as the partner of a 3964R line with RK512 telegrams, over an S5 image: fed
// with the bytes of the line, it answers with the bytes it sends back. RK512Sim runs it on a
// pseudo-terminal; tests run it in process on the fake line. It holds no lock (its owner does).
//
// It serves send and fetch requests with their continuation telegrams (64 words or 128 bytes
// a telegram) and answers with error byte 0x0A when the image cannot serve one. Each CPU
// number of the requests (1 to 4) has an image of its own, as CPUs behind one partner do;
// requests without one use image 0. On command it
// sends a request of its own, starts at the same time as the other side, answers NAK, stays
// silent, replies with an error byte or a wrong check byte.
//
// As a 3964R partner does, it gives an exchange up when the other side lets it hang longer than
// the acknowledgement time (waiting for a DLE) or the character time (between two bytes of a
// telegram): a telegram cut off, a reply never taken. The other side's next STX is then
// answered again. Time is the suite's tick, so tests can drive it.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kit/ByteDeadline.h"
#include "sim/s5image/S5Image.h"

namespace sim {

class Rk512Partner {
public:
    static constexpr std::uint8_t kNoData = 0x0A;
    static constexpr int kCpus = 4;

    Rk512Partner();

    std::vector<std::uint8_t> Feed(const std::uint8_t* data, std::size_t size);

    // The image of CPU `cpu` (1 to 4), or of requests without a CPU number (0).
    S5Image& Image(int cpu = 0) { return images_[cpu >= 0 && cpu <= kCpus ? cpu : 0]; }

    // Faults.
    void SetSilent(bool silent) { silent_ = silent; }
    // The next STX of the other side is answered NAK.
    void Nak() { nak_ = true; }
    // Replies carry this error byte (0: none).
    void ReplyError(std::uint8_t error) { replyError_ = error; }
    // The next reply ends with a wrong check byte.
    void WrongCheck() { wrongCheck_ = true; }
    // The next reply to a fetch carries one data byte less than asked.
    void ShortReply() { shortReply_ = true; }
    // The next reply to a fetch carries one data byte more: a NUL doubled on the line before
    // its data, which the check byte does not notice.
    void LongReply() { longReply_ = true; }
    // The next STX of the other side is answered STX: both started; this side's request (a
    // fetch of DB1.DW0) goes first.
    void Collide() { collide_ = true; }
    // Once the other side has taken the next reply, an STX and one byte that no telegram
    // follows: a start this side gives up at once, which the other side may wait on.
    void StrayAfterReply() { strayAfterReply_ = true; }
    // Starts a request of its own now (a fetch of DB1.DW0): the STX to send.
    std::vector<std::uint8_t> Request();

    // Bytes received since the last call.
    std::vector<std::uint8_t> TakeReceived();
    // The headers (up to 10 bytes) of the requests received since the last call.
    std::vector<std::vector<std::uint8_t>> TakeHeaders();
    // The error bytes of the replies to this side's requests.
    std::vector<std::uint8_t> TakeOwnReplies();

private:
    enum class Mode {
        kIdle,
        kBody,        // a telegram of the other side
        kReplyDle,    // our reply's STX awaits DLE
        kReplyEnd,    // our reply awaits DLE after its check byte
        kRequestDle,  // our request's STX awaits DLE
        kRequestEnd,  // our request awaits DLE after its check byte
    };

    // How long this side waits for the other side's DLE, and for the next byte of its telegram
    // (shorter than the 2 s the library waits for an answer to its STX before it tries again).
    static constexpr std::uint32_t kAcknowledgeMs = 2000;
    static constexpr std::uint32_t kCharacterMs = 1000;

    void Enter(Mode mode);
    void Answer(std::vector<std::uint8_t>& out);
    std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body, bool wrongCheck) const;
    void Reset();

    S5Image images_[kCpus + 1];
    Mode mode_ = Mode::kIdle;
    ByteDeadline deadline_;  // for the other side's next byte of the exchange
    std::vector<std::uint8_t> body_;
    bool dle_ = false, etx_ = false;
    std::uint8_t check_ = 0;
    std::vector<std::uint8_t> reply_;
    bool awaitingOwnReply_ = false;

    // The transfer under way: area, block, next byte and bytes left.
    char type_ = 0;
    char command_ = 0;
    int cpu_ = 0;
    int block_ = 0;
    std::size_t next_ = 0, left_ = 0;

    bool silent_ = false, nak_ = false, wrongCheck_ = false, collide_ = false, shortReply_ = false,
         longReply_ = false, strayAfterReply_ = false;
    std::uint8_t replyError_ = 0;
    std::vector<std::uint8_t> received_;
    std::vector<std::vector<std::uint8_t>> headers_;
    std::vector<std::uint8_t> ownReplies_;
};

}  // namespace sim
