#pragma once
// The serial stand-in in front of an S7 server: fed with the bytes of the line, it answers with
// the bytes it sends back, either as an MPI PC adapter (blocks with DLE doubling and a check
// byte, the adapter's header in front of each PDU) or as a PPI station (FDL frames; a request
// is answered E5 and its answer delivered on the next poll). The S7 PDUs it unpacks go to the
// handler, whose answers it packs back. S7SerialSim runs it on a pseudo-terminal with snap7's
// server behind; tests run it in process on the fake line. It holds no lock (its owner does).
//
// On command it answers blocks with NAK, ends a block with a wrong check byte, stays silent, or
// answers every PPI poll with E5.
//
// As an adapter does, it gives an exchange up when the PC lets it hang longer than the
// acknowledgement time (a block it sent and the PC never took, a block of the PC cut off): the
// line is then free for the PC's next STX. As a station, it drops a frame whose bytes pause
// longer than the character time. Time is the suite's tick, so tests can drive it.

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kit/ByteDeadline.h"

namespace sim {

class S7SerialPeer {
public:
    using Bytes = std::vector<std::uint8_t>;
    // An S7 PDU in, its answer out (empty: no answer).
    using PduHandler = std::function<Bytes(const Bytes&)>;
    // A connect from the PC: a fresh session behind; false when none can be had.
    using ConnectHandler = std::function<bool()>;

    enum class Mode { kMpi, kPpi };

    S7SerialPeer(Mode mode, PduHandler pdu, ConnectHandler connect = {});

    Bytes Feed(const std::uint8_t* data, std::size_t size);
    Bytes Feed(const Bytes& data) { return Feed(data.data(), data.size()); }

    // Faults.
    void SetSilent(bool silent) { silent_ = silent; }
    // The next `count` blocks of the PC are answered NAK.
    void Nak(int count) { naks_ = count; }
    // The next block sent ends with a wrong check byte.
    void WrongCheck() { wrongCheck_ = true; }
    // Every PPI request and poll is answered E5.
    void SetE5Forever(bool on) { e5Forever_ = on; }
    // The adapter's answer to its initialisation begins 01 03 with 'E' as fourth byte, which
    // asks for the four extra commands.
    void SetAskExtraCommands(bool on) { askExtra_ = on; }

    // What the PC sent: MPI blocks as data (unframed), PPI frames whole; since the last call.
    std::vector<Bytes> TakeReceived();
    // Bytes the PC sent since the last call, as they came.
    Bytes TakeRaw();
    // NAKs and blocks with a wrong check byte the PC answered since the last call.
    int TakeNaksSeen();

private:
    enum class State { kIdle, kBody, kCheck, kSendWaitDle, kSendWaitAck };
    // How long the adapter waits for the PC's acknowledgement, and for the next byte of a
    // block or frame (shorter than the PC's 1.8 s between two STX of its own, and than the 2 s
    // it waits for a station before it greets the line again).
    static constexpr std::uint32_t kAcknowledgeMs = 2000;
    static constexpr std::uint32_t kCharacterMs = 1000;

    void Enter(State state);

    void FeedMpi(std::uint8_t b, Bytes& out);
    void HandleBlock(const Bytes& block);
    void StartSend(Bytes& out);
    Bytes Frame(const Bytes& block);

    void FeedPpi(Bytes& out);
    void HandleFrame(const Bytes& frame, Bytes& out);
    static Bytes LongFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t function,
                           const Bytes& data);
    static Bytes ShortFrame(std::uint8_t destination, std::uint8_t source, std::uint8_t function);

    Mode mode_;
    PduHandler pdu_;
    ConnectHandler connect_;

    ByteDeadline deadline_;  // for the PC's next byte of an exchange or frame

    // MPI.
    State state_ = State::kIdle;
    Bytes body_;
    int dles_ = 0;
    std::uint8_t check_ = 0;
    std::vector<Bytes> queue_;
    std::uint8_t blockNumber_ = 0;
    std::uint8_t reference_ = 0x14;

    // PPI.
    Bytes input_;
    int skip_ = 0;
    Bytes pending_;
    std::uint8_t pendingFrom_ = 0, pendingTo_ = 0;

    bool silent_ = false, wrongCheck_ = false, e5Forever_ = false, askExtra_ = false;
    int naks_ = 0;
    int naksSeen_ = 0;
    std::vector<Bytes> received_;
    Bytes raw_;
};

}  // namespace sim
