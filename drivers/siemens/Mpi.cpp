/*
 * Reads and writes 16-bit words in a PLC's data blocks, flags, inputs and outputs over a serial
 * line, either through an MPI adapter or with PPI frames. A connection is opened first; each block
 * transfer is then cut into pieces, and every piece makes sure the adapter and the connection are
 * up, builds an S7 request and checks the answer. TxReq is where the two protocols part: MPI goes
 * on to the DLE-framed block exchange, PPI to its send-and-poll loop, and both leave the S7 answer
 * at the same offset of the response. Adapter state, own address and user count belong to the port
 * and sit in a table under one mutex, while request, response and status belong to the connection.
 * A failed exchange clears the connection, often the adapter state too, and the next request sets
 * up what was cleared.
 */
#include "drivers/siemens/Mpi.h"

#include <cstring>
#include <mutex>

#include "drivers/siemens/LineCodes.h"
#include "drivers/siemens/SerialPortLayer.h"

namespace siemens {

namespace {

using namespace line;

// Kept apart from -1 so that a request never sent differs from one that failed on the line;
// InPieces turns both into 0.
constexpr int kResultNotConnected = -99;

// What all connections on one port share. It outlives them: closing the last one clears only the
// adapter state and the baud rate, besides the user count reaching 0.
struct PortEntry {
    std::uint8_t own = 0;
    // 0 means the adapter must be set up before the next request, 1 that it is ready.
    std::uint16_t adapterState = 0;
    std::uint32_t baud = 0;
    std::uint32_t profile = 0;
    // Successful opens not yet closed; the close that brings it to 0 also releases an MPI adapter.
    std::uint32_t users = 0;
    // Only ever counts up, also across closing and reopening the port.
    std::uint32_t faults = 0;
    bool haveInit = false;
    std::uint8_t init[23] = {};
};

PortEntry g_ports[kPortCount];
// Workers on one port share its entry.
std::mutex g_portsMutex;

const std::uint8_t kInitTemplate[23] = {0x01, 0x03, 0x02, 0x27, 0x00, 0x9F, 0x01, 0x3C,
                                        0x00, 0x90, 0x01, 0x14, 0x00, 0x00, 0x14, 0x02,
                                        0x00, 0x1F, 0x05, 0x01, 0x01, 0x03, 0x81};

// The port indexes the table unchecked, so it must be below kPortCount; OpenPort keeps that true
// for a connection. The mutex is not recursive, so no caller may hold it here.
std::uint16_t AdapterState(std::uint16_t port) {
    std::lock_guard lock(g_portsMutex);
    return g_ports[port].adapterState;
}

void SetAdapterState(std::uint16_t port, std::uint16_t state) {
    std::lock_guard lock(g_portsMutex);
    g_ports[port].adapterState = state;
}

std::uint8_t Own(std::uint16_t port) {
    std::lock_guard lock(g_portsMutex);
    return g_ports[port].own;
}

// Communication failure: the connection is set up again; with `adapter` the adapter too.
void Fail(MpiConnection& c, bool adapter) {
    c.status = kMpiFailed;
    c.connected = 0;
    // What the adapter still sends of it is drained before the next exchange.
    PortLoseStep(c.port);
    // The state is the port's, so whichever connection on it asks next does the adapter set-up.
    if (adapter)
        SetAdapterState(c.port, 0);
}

// The rest of a block after its STX: DLE at once, the bytes, the check byte within `checkTicks`.
// With `quietOnMissingCheck` a check byte that does not come is left unanswered.
int ReceiveBody(std::uint16_t port, std::uint8_t* buffer, std::uint32_t checkTicks,
                bool quietOnMissingCheck) {
    // This DLE tells the sender that its STX was seen and the bytes may come.
    PortWriteByte(port, DLE);
    std::uint8_t check = 0;
    int length = 0;
    int dles = 0;
    for (;;) {
        std::uint8_t b;
        if (!PortReadByteWait(port, &b, 9))
            return -1;
        // The closing DLE and ETX go into the check as well, because the XOR comes before the test
        // for the end. A doubled DLE cancels itself out.
        check ^= b;
        bool store = true;
        if (b == DLE) {
            // Data carries each DLE twice, so only the second of a pair is stored. An ETX after an
            // even count is plain data; after an odd count it ends the block. For example 10 10 03
            // 10 03 gives the two data bytes 10 03.
            ++dles;
            store = dles % 2 == 0;
        } else if (b == ETX && dles % 2 == 1) {
            break;
        }
        if (!store)
            continue;
        // Checked before storing: the block holds 511 bytes.
        if (length >= kMpiBlockData)
            return -2;
        buffer[length++] = b;
    }
    std::uint8_t sent;
    if (!PortReadByteWait(port, &sent, checkTicks)) {
        if (quietOnMissingCheck)
            return -3;
        PortWriteByte(port, NAK);
        return -3;
    }
    // Returns -1 for a byte that did not come, -2 for a block too long and -3 for a missing or
    // wrong check byte; a good block gives its length, which may be 0.
    if (sent != check) {
        PortWriteByte(port, NAK);
        return -3;
    }
    PortWriteByte(port, DLE);
    return length;
}

// Takes in a block nobody asked for and drops it, so that the adapter gets its turn and MpiTxBlock
// can try its own STX again.
int RxBlockDummy(std::uint16_t port) {
    std::uint8_t scratch[512];
    return ReceiveBody(port, scratch, 18, true);
}

// The adapter's answer into the connection's response block.
int RxResponse(MpiConnection& c, std::uint32_t ticks) {
    return MpiRxBlock(c.port, c.response, ticks);
}

// An empty answer counts as a failure here, since its length 0 is not above 0.
bool TxThenRx(MpiConnection& c, const std::uint8_t* data, int length) {
    return MpiTxBlock(c.port, data, length) && RxResponse(c, 140) > 0;
}

// High byte first, as S7 expects; bits above the lower 16 are dropped, so 0x1234 becomes 12 34.
void PutWord(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint32_t GetWord(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 8 | at[1];
}

// ---- PPI ----

int PpiSendFrame(std::uint16_t port, std::uint8_t destination, std::uint8_t source,
                 std::uint8_t function, const std::uint8_t* data, int length) {
    // Sending over waiting bytes would mix an old answer with the new one, so the frame is refused
    // and the caller must clear the line first.
    if (PortRxPending(port))
        return 0;
    std::uint8_t frame[261];
    std::uint8_t fcs = static_cast<std::uint8_t>(destination + source + function);
    int n = 0;
    if (length > 0) {
        // The length byte also counts destination, source and function: 252 + 3 = 255 is the most
        // it can hold. With 4 bytes before and 2 behind, that fills the 261 bytes of the frame
        // exactly.
        if (length > 252)
            return 0;
        frame[n++] = 0x68;
        frame[n++] = static_cast<std::uint8_t>(length + 3);
        frame[n++] = static_cast<std::uint8_t>(length + 3);
        frame[n++] = 0x68;
    } else {
        // Without data the short form is sent, 6 bytes with no length; PpiRequest uses it to poll.
        frame[n++] = 0x10;
    }
    frame[n++] = destination;
    frame[n++] = source;
    frame[n++] = function;
    for (int i = 0; i < length; ++i) {
        frame[n++] = data[i];
        fcs = static_cast<std::uint8_t>(fcs + data[i]);
    }
    // The check is the sum of destination, source, function and data, modulo 256; start and length
    // bytes are left out.
    frame[n++] = fcs;
    frame[n++] = 0x16;
    return PortWriteBuffer(port, frame, static_cast<std::uint32_t>(n));
}

std::uint8_t Sum(const std::uint8_t* data, int length) {
    std::uint8_t s = 0;
    for (int i = 0; i < length; ++i)
        s = static_cast<std::uint8_t>(s + data[i]);
    return s;
}

constexpr int kPpiSilent = -2;

// The frame's length into c.frame: 6 short, L + 6 long, 14 token, 1 E5; 0 another byte; -1 a
// failed check; kPpiSilent nothing at all.
int PpiReceiveFrame(MpiConnection& c) {
    std::uint8_t* f = c.frame;
    if (!PortReadByteWait(c.port, &f[0], 36))
        return kPpiSilent;
    switch (f[0]) {
        case 0x10:
            if (PortReadBuffer(c.port, f + 1, 5) != 5)
                return -1;
            return Sum(f + 1, 3) == f[4] && f[5] == 0x16 ? 6 : -1;
        case 0x68: {
            if (!PortReadByteWait(c.port, &f[1], 9) || !PortReadByteWait(c.port, &f[2], 9))
                return -1;
            int l = f[1];
            // Destination, source and function at least.
            if (f[1] != f[2] || l < 3)
                return -1;
            // Still to come are the second 0x68, the l counted bytes, the check sum and the 0x16,
            // which makes l + 3; with the three bytes already read the frame is l + 6 long.
            if (PortReadBuffer(c.port, f + 3, static_cast<std::uint32_t>(l + 3)) != l + 3)
                return -1;
            return f[3] == 0x68 && Sum(f + 4, l) == f[4 + l] && f[5 + l] == 0x16 ? l + 6 : -1;
        }
        case 0xA2:
            if (PortReadBuffer(c.port, f + 1, 13) != 13)
                return -1;
            return Sum(f + 1, 11) == f[12] && f[13] == 0x16 ? 14 : -1;
        case 0xE5:
            return 1;
        default:
            return 0;
    }
}

// Sends a fixed frame and compares the first 12 bytes of what comes back. Length is tested first,
// so bytes left from an earlier frame cannot pass for the reply.
bool PpiProbeCable(MpiConnection& c) {
    static const std::uint8_t probe[9] = {0xFF, 0xFF, 0x01, 0x55, 0x56, 0x00, 0x00, 0x00, 0x00};
    static const std::uint8_t reply[12] = {0x68, 0x0D, 0x0D, 0x68, 0xFF, 0xFF,
                                           0x7C, 0xFF, 0xFF, 0x01, 0x55, 0x68};
    // A frame is never sent while a byte waits: a stray byte left on the line would keep the
    // probe, and so the line, silent for good.
    PortKeepStep(c.port);
    if (!PpiSendFrame(c.port, 0xFF, 0xFF, 0x7D, probe, sizeof probe))
        return false;
    int n = PpiReceiveFrame(c);
    return n >= 13 && std::memcmp(c.frame, reply, sizeof reply) == 0;
}

// Sends a three-byte greeting, then a short frame with function 0x49, and wants a short frame back
// with the two addresses exchanged. For own 0 and partner 2 the frame is 10 02 00 49 4B 16, where
// 4B is 02 + 00 + 49. On success the caller, not this function, sets the connected flag.
bool PpiConnect(MpiConnection& c) {
    std::uint8_t own = Own(c.port);
    auto partner = static_cast<std::uint8_t>(c.partner);
    PortKeepStep(c.port);
    MsSleep(20);
    const std::uint8_t hello[3] = {0xDC, own, own};
    PortWriteBuffer(c.port, hello, 3);
    MsSleep(20);
    const std::uint8_t status[6] = {
        0x10, partner, own, 0x49, static_cast<std::uint8_t>(partner + own + 0x49), 0x16};
    PortWriteBuffer(c.port, status, 6);
    if (PpiReceiveFrame(c) != 6 || c.frame[1] != own || c.frame[2] != partner) {
        c.status = kMpiFailed;
        c.connected = 0;
        return false;
    }
    MsSleep(50);
    MsSleep(150);
    c.status = kMpiGood;
    return true;
}

// The two codes differ only in bit 0x20, the frame count bit, by which a station tells a new frame
// from a repeated one. Any other starting value leads to 0x7C.
void SwitchFunction(MpiConnection& c) {
    c.ppiFunction = c.ppiFunction == 0x7C ? 0x5C : 0x7C;
}

// Sends the S7 part of the request and polls until the answer is ready. The first 6 bytes of the
// request are the MPI adapter's header and stay behind; the answer goes to offset 6 of the
// response and its length counts those 6, so the callers read both protocols alike.
int PpiRequest(MpiConnection& c, int length) {
    std::uint8_t own = Own(c.port);
    auto partner = static_cast<std::uint8_t>(c.partner);
    SwitchFunction(c);
    std::uint32_t timer;
    TimerStart(&timer);
    if (!PpiSendFrame(c.port, partner, own, c.ppiFunction, c.request + 6, length - 6)) {
        Fail(c, true);
        return -1;
    }
    for (;;) {
        int n = PpiReceiveFrame(c);
        // The station's short acknowledgement or its answer: it took the request.
        c.taken = c.taken || n == 1 || (n > 6 && c.frame[0] == 0x68);
        if (n == 1) {
            // Not ready yet: poll.
            if (TimerExpired(timer, 10000))
                return 0;
            MsSleep(5);
            SwitchFunction(c);
            if (!PpiSendFrame(c.port, partner, own, c.ppiFunction, nullptr, 0)) {
                Fail(c, true);
                return -1;
            }
            continue;
        }
        if (n > 6 && c.frame[0] == 0x68 && c.frame[4] == own && c.frame[5] == partner) {
            // Nine bytes of the frame are not S7 data: four in front, three for addresses and
            // function, two at the end. A 31-byte frame thus holds 22 bytes, and 28 is returned.
            int pdu = n - 9;
            std::memcpy(c.response + 6, c.frame + 7, static_cast<std::size_t>(pdu));
            c.status = kMpiGood;
            return pdu + 6;
        }
        if (n == kPpiSilent) {
            // No station answers at all: the line is set up again, as after a lost block.
            Fail(c, true);
            return -1;
        }
        // A damaged frame returns -1 without touching the status; MpiTransact sees a status that
        // is still good and clears the adapter state itself.
        return n < 0 ? -1 : 0;
    }
}

// ---- MPI ----

bool MpiProbeAdapter(MpiConnection& c) {
    static const std::uint8_t probe[7] = {0x01, 0x55, 0x56, 0x00, 0x00, 0x00, 0x00};
    if (!MpiTxBlock(c.port, probe, sizeof probe)) {
        c.status = kMpiFailed;
        return false;
    }
    int n = RxResponse(c, 60);
    if (n < 5 || c.response[0] != 0x01 || c.response[1] != 0x55) {
        c.status = kMpiFailed;
        return false;
    }
    return true;
}

// Sends the port's 23-byte set-up block and follows what the adapter answers: a first byte of 0
// means one more block is awaited, an E or e at index 3 means four short commands must each be
// answered.
bool MpiInitAdapter(MpiConnection& c) {
    std::uint8_t init[23];
    {
        std::lock_guard lock(g_portsMutex);
        PortEntry& e = g_ports[c.port];
        if (!e.haveInit) {
            std::memcpy(e.init, kInitTemplate, sizeof e.init);
            e.haveInit = true;
        }
        // Written on every set-up, because a later open may have given the port another own
        // address.
        e.init[16] = e.own;
        // Working on a copy lets the mutex go before the slow serial exchange starts.
        std::memcpy(init, e.init, sizeof init);
    }
    if (!MpiTxBlock(c.port, init, sizeof init))
        return false;
    if (RxResponse(c, 140) <= 0)
        return false;
    if (c.response[0] == 0)
        return RxResponse(c, 140) > 0;
    if (c.response[3] == 'E' || c.response[3] == 'e') {
        static const std::uint8_t commands[4][3] = {
            {0x01, 0x08, 0x02}, {0x01, 0x04, 0x02}, {0x01, 0x0C, 0x02}, {0x01, 0x08, 0x02}};
        for (const auto& command : commands)
            if (!TxThenRx(c, command, 3))
                return false;
    }
    return true;
}

// The request block's adapter header.
void Header(MpiConnection& c, std::uint8_t function) {
    // Bytes 2, 3 and 5 are left alone: they hold the connection's two references and its running
    // number, set by MpiConnect.
    c.request[0] = 0x00;
    c.request[1] = 0x0C;
    c.request[4] = function;
}

// Sends one request and returns the length of its answer, or 0 or less on failure. With MPI a
// request takes three more blocks: the adapter's receipt, the answer itself, and a receipt sent
// back for it. Disconnecting is the exception and ends with a 5-byte answer.
int TxReq(MpiConnection& c, int length) {
    c.taken = false;
    if (c.ppi)
        return PpiRequest(c, length);
    if (!MpiTxBlock(c.port, c.request, length)) {
        Fail(c, true);
        return -1;
    }
    // The adapter has confirmed the block, so from here on a failure no longer means that the
    // request was not delivered.
    c.taken = true;
    int n = RxResponse(c, 140);
    if (n > 6) {
        const std::uint8_t* a = c.response;
        const std::uint8_t* r = c.request;
        // The receipt must name the same connection, with the two references exchanged, and repeat
        // the request's running number.
        if (a[0] != r[0] || a[1] != r[1] || a[2] != r[3] || a[3] != r[2] || a[4] != 0xB0 ||
            a[6] != r[5]) {
            Fail(c, true);
            return -1;
        }
        // Counts 0, 1 and so on to 255, then goes on at 1; 0 is used only by the first request
        // after connecting.
        c.request[5] = c.request[5] == 255 ? 1 : static_cast<std::uint8_t>(c.request[5] + 1);
        n = RxResponse(c, 140);
        if (n <= 6) {
            Fail(c, true);
            return -1;
        }
        // By now the response holds the second block, so the number confirmed here is that of the
        // answer, not of the receipt checked above.
        const std::uint8_t ack[7] = {a[0], a[1], a[3], a[2], 0xB0, 0x01, a[5]};
        if (!MpiTxBlock(c.port, ack, sizeof ack)) {
            Fail(c, true);
            return -1;
        }
        c.status = kMpiGood;
        return n;
    }
    if (n == 5 && c.request[4] == 0x80)
        return 5;
    Fail(c, true);
    return -1;
}

// Agrees the S7 session before any data is asked for; the last two bytes, 01 E0, propose a PDU of
// 480 bytes. The 24 bytes sent are the 6-byte header and these 18.
bool MpiSetupCommunication(MpiConnection& c) {
    static const std::uint8_t pdu[18] = {0x32, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00,
                                         0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE0};
    Header(c, 0xF1);
    std::memcpy(c.request + 6, pdu, sizeof pdu);
    return TxReq(c, 24) > 0;
}

// Connects in three steps: a connect block, a confirmation carrying both references, then the S7
// session. A failure in any step leaves the connection cleared, and the next request starts again
// from the first.
bool MpiConnect(MpiConnection& c) {
    auto partner = static_cast<std::uint8_t>(c.partner);
    // This side's reference is the partner's address plus one, so partner 2 gives 3; the adapter
    // has to return it at index 2 of its answer.
    auto self = static_cast<std::uint8_t>(partner + 1);
    const std::uint8_t connect[] = {0x00, 0x0D, 0x00, self, 0xE0,    0x04, 0x00,
                                    0x80, 0x00, 0x02, 0x01, 0x06,    0x01, 0x00,
                                    0x00, 0x01, 0x02, 0x00, partner, 0x01, 0x00};
    if (!MpiTxBlock(c.port, connect, sizeof connect)) {
        SetAdapterState(c.port, 0);
        Fail(c, false);
        return false;
    }
    int n = RxResponse(c, 60);
    if (n <= 5 || c.response[0] != 0x00 || c.response[1] != 0x0C || c.response[2] != self) {
        Fail(c, false);
        return false;
    }
    std::uint8_t adapterRef = c.response[3];
    const std::uint8_t confirm[6] = {0x00, 0x0C, adapterRef, self, 0x05, 0x01};
    if (!MpiTxBlock(c.port, confirm, sizeof confirm) || RxResponse(c, 140) < 6) {
        Fail(c, false);
        return false;
    }
    // Later requests carry these in this order, and answers carry them exchanged, which TxReq
    // relies on. They must be set before the S7 session is agreed, as that already goes through
    // TxReq.
    c.request[2] = adapterRef;
    c.request[3] = self;
    c.request[5] = 0;
    if (!MpiSetupCommunication(c)) {
        Fail(c, false);
        return false;
    }
    return true;
}

// Says goodbye only to an adapter that is set up. If this fails, TxReq sets the adapter state to
// 0, and MpiReleaseAdapter then sends nothing.
void MpiDisconnect(MpiConnection& c) {
    if (AdapterState(c.port) != 1)
        return;
    PortGuard guard(c.port);
    Header(c, 0x80);
    TxReq(c, 5);
}

void MpiReleaseAdapter(MpiConnection& c) {
    if (AdapterState(c.port) != 1)
        return;
    PortGuard guard(c.port);
    static const std::uint8_t release[3] = {0x01, 0x04, 0x02};
    TxThenRx(c, release, 3);
}

// Works in two stages: the adapter if its state is 0, then this connection if it is not up. On the
// transfer path InPieces already holds a guard on the same port, so PortGuard must allow one
// thread to take it again.
bool MpiEnsureConnected(MpiConnection& c) {
    if (AdapterState(c.port) == 0) {
        bool ok;
        {
            PortGuard guard(c.port);
            if (c.ppi)
                ok = (!c.probe || PpiProbeCable(c)) && PpiConnect(c);
            else
                ok = (!c.probe || MpiProbeAdapter(c)) && MpiInitAdapter(c);
        }
        SetAdapterState(c.port, ok ? 1 : 0);
        // A connection made before the adapter was set up no longer counts, so the second stage
        // must run.
        c.connected = 0;
        c.status = kMpiFailed;
    }
    if (c.connected)
        return true;
    if (AdapterState(c.port) == 1) {
        PortGuard guard(c.port);
        if (c.ppi)
            c.connected = (!c.probe || PpiProbeCable(c)) && PpiConnect(c);
        else
            c.connected = MpiConnect(c);
    }
    return c.connected != 0;
}

// The S7 header's length: 12 for an acknowledgement with data (type 2 or 3), else 10.
int S7HeaderLength(const std::uint8_t* pdu) {
    return pdu[1] == 2 || pdu[1] == 3 ? 12 : 10;
}

// 0 the PLC confirmed, 1 it refused, -1 a wrong answer or a communication failure.
int MpiTransact(MpiConnection& c, int length) {
    int n = TxReq(c, length);
    if (n < 0) {
        // The status is still good only where TxReq failed without calling Fail; the adapter state
        // is cleared here for that case.
        if (c.status == kMpiGood)
            SetAdapterState(c.port, 0);
        Fail(c, false);
        return -1;
    }
    const std::uint8_t* pdu = c.response + 6;
    if (n >= 12 + 6) {
        int header = S7HeaderLength(pdu);
        int parameters = static_cast<int>(GetWord(pdu + 6));
        int data = static_cast<int>(GetWord(pdu + 8));
        // The lengths in the S7 header must account for every byte: 6 of adapter header, 12 of S7
        // header, parameters and data. A read of two words answers with 2 parameter and 8 data
        // bytes, 28 in all. The last test keeps the result code inside what was received.
        if (n == parameters + data + 18 && data >= 1 && 6 + header + parameters < n) {
            // The first data byte is the result for the item, and 0xFF means it succeeded.
            if (pdu[header + parameters] == 0xFF) {
                c.status = kMpiGood;
                return 0;
            }
            c.status = kMpiPlcError;
            return 1;
        }
    }
    // Something came but did not add up; a failure already noted in the status is kept.
    if (c.status == kMpiGood)
        c.status = kMpiPlcError;
    return -1;
}

// Fills the 12 bytes that name one item. The length is in bytes and the start in bits, high byte
// first: 3 words from word 100 give length 6 and bit 1600, sent as 00 06 40. The highest start,
// 65535, gives 1048560 and still fits the three bytes.
void AddressBytes(std::uint8_t* at, std::uint16_t count, std::uint16_t db, std::uint8_t area,
                  std::uint16_t start) {
    static const std::uint8_t item[6] = {0x12, 0x0A, 0x10, 0x02};
    std::memcpy(at, item, 4);
    PutWord(at + 4, 2u * count);
    PutWord(at + 6, db);
    at[8] = area;
    std::uint32_t bit = static_cast<std::uint32_t>(start) * 16;
    at[9] = static_cast<std::uint8_t>(bit >> 16);
    at[10] = static_cast<std::uint8_t>(bit >> 8);
    at[11] = static_cast<std::uint8_t>(bit);
}

// The request is 30 bytes: 6 of header, 12 of S7 head and 12 of address. The count is not checked
// here; InPieces keeps it to what one piece may hold.
int MpiRead(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
            std::uint16_t* buffer, std::uint8_t area) {
    if (!MpiEnsureConnected(c))
        return kResultNotConnected;
    static const std::uint8_t head[12] = {0x32, 0x01, 0x00, 0x00, 0x02, 0x00,
                                          0x00, 0x0E, 0x00, 0x00, 0x04, 0x01};
    Header(c, 0xF1);
    std::memcpy(c.request + 6, head, sizeof head);
    AddressBytes(c.request + 18, count, db, area, start);
    int r = MpiTransact(c, 30);
    if (r == 1) {
        c.status = kMpiPlcError;
        return 1;
    }
    if (r < 0) {
        // An answer that is not the answer (a header that does not add up, a station that
        // never has one ready) leaves the line out of step: adapter and connection are set up
        // again before the next request.
        Fail(c, true);
        return -1;
    }
    const std::uint8_t* pdu = c.response + 6;
    int bytes = 2 * count;
    int parameters = static_cast<int>(GetWord(pdu + 6));
    int data = static_cast<int>(GetWord(pdu + 8));
    // Four of the data bytes are the item's own head; the rest must be exactly the words asked
    // for, or nothing is copied to the caller's buffer.
    if (data - 4 != bytes) {
        c.status = kMpiPlcError;
        return 1;
    }
    // For type 3 this skips 12 bytes of S7 header, the parameters and the item's 4-byte head; with
    // 2 parameter bytes the words start at 18.
    int at = (pdu[1] == 3 ? 10 + 6 : 10 + 4) + parameters;
    for (int i = 0; i < count; ++i)
        buffer[i] = static_cast<std::uint16_t>(GetWord(pdu + at + 2 * i));
    c.status = kMpiGood;
    return 0;
}

int MpiWrite(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
             const std::uint16_t* buffer, std::uint8_t area) {
    if (!MpiEnsureConnected(c))
        return kResultNotConnected;
    int bytes = 2 * count;
    static const std::uint8_t head[12] = {0x32, 0x01, 0x00, 0x00, 0x02, 0x00,
                                          0x00, 0x0E, 0x00, 0x00, 0x05, 0x01};
    Header(c, 0xF1);
    std::memcpy(c.request + 6, head, sizeof head);
    // Overwrites the data length in the copied head: the words and their 4-byte item head. Two
    // words make 8 here, 32 bits in the item head below, and 38 bytes for the whole request.
    PutWord(c.request + 6 + 8, static_cast<std::uint32_t>(bytes + 4));
    AddressBytes(c.request + 18, count, db, area, start);
    c.request[30] = 0x00;
    c.request[31] = 0x04;
    PutWord(c.request + 32, static_cast<std::uint32_t>(bytes * 8));
    for (int i = 0; i < count; ++i)
        PutWord(c.request + 34 + 2 * i, buffer[i]);
    const int r = MpiTransact(c, 34 + bytes);
    // Taken on the line and never answered as its own: what became of it is unknown.
    c.unanswered = r < 0 && c.taken;
    return r;
}

// Moves a block in pieces the line takes, PPI with its pause between them; 1 when every piece
// went through.
template <class Word, class Transfer>
int InPieces(MpiConnection& c, int piece, std::uint16_t start, std::uint16_t count, Word* buffer,
             Transfer transfer) {
    // A closed connection fails at once, while a count of 0 on an open one succeeds without any
    // request.
    if (!c.open)
        return 0;
    PortGuard guard(c.port);
    PortKeepStep(c.port);
    bool first = true;
    while (count > 0) {
        // With a piece of 100, 250 words go as 100, 100 and 50.
        auto n = static_cast<std::uint16_t>(count > piece ? piece : count);
        if (c.ppi && !first)
            MsSleep(kPpiPiecePauseMs);
        first = false;
        // The first piece that fails ends the transfer; pieces already moved stay moved, and the
        // reason remains in the connection's status.
        if (transfer(start, n, buffer) != 0)
            return 0;
        start = static_cast<std::uint16_t>(start + n);
        buffer += n;
        count = static_cast<std::uint16_t>(count - n);
    }
    // Each piece's answer came in its handshake: the block stands; bytes behind its end put the
    // line out of step for the next.
    PortSettle(c.port);
    return 1;
}

int ReadBlock(MpiConnection& c, std::uint8_t area, std::uint16_t db, std::uint16_t start,
              std::uint16_t count, std::uint16_t* buffer) {
    return InPieces(c, c.ppi ? kPpiPiece : kMpiReadPiece, start, count, buffer,
                    [&](std::uint16_t at, std::uint16_t n, std::uint16_t* words) {
                        return MpiRead(c, db, at, n, words, area);
                    });
}

int WriteBlock(MpiConnection& c, std::uint8_t area, std::uint16_t db, std::uint16_t start,
               std::uint16_t count, const std::uint16_t* buffer) {
    c.unanswered = false;
    int landed = 0;
    const int ok = InPieces(c, c.ppi ? kPpiPiece : kMpiWritePiece, start, count, buffer,
                            [&](std::uint16_t at, std::uint16_t n, const std::uint16_t* words) {
                                const int r = MpiWrite(c, db, at, n, words, area);
                                // Counts only words whose write the PLC confirmed.
                                if (r == 0)
                                    landed += n;
                                return r;
                            });
    // A piece that failed after earlier ones landed leaves part of the block in the PLC.
    c.landedInPart = !ok && landed > 0;
    return ok;
}

// Resets the connection, checks the settings, opens the serial port and enters the connection
// among the port's users. Nothing is sent; adapter and PLC are first addressed by the first
// transfer.
int OpenPort(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
             std::uint32_t baud, std::uint32_t profile, bool ppi) {
    // Wipes everything the connection held, so one still open must be closed first or its place in
    // the user count is never given back.
    c = MpiConnection();
    c.port = port;
    if (port >= kPortCount) {
        // Port 0 keeps later look-ups in the port table within range.
        c.port = 0;
        c.status = kMpiPortFailed;
        return 0;
    }
    if (ppi && baud != 9600 && baud != 19200) {
        c.status = kMpiBadBaud;
        return 0;
    }
    std::lock_guard lock(g_portsMutex);
    PortEntry& e = g_ports[port];
    // Connections sharing a port at the same baud rate and profile must also share its own
    // address, because the adapter is set up with just one.
    if (e.users > 0 && e.baud == baud && e.profile == profile && e.own != own) {
        c.status = kMpiOtherAddress;
        return 0;
    }
    if (!PortOpen(port, baud, 8, ppi ? 'E' : 'o', 1)) {
        c.status = kMpiPortFailed;
        return 0;
    }
    ++e.users;
    e.own = own;
    e.baud = baud;
    e.profile = profile;
    c.ppi = ppi ? 1 : 0;
    c.open = 1;
    c.status = kMpiGood;
    c.partner = partner;
    return 1;
}

}  // namespace

// Returns a copy taken under the lock, so its fields belong together; a port out of range gives
// the default entry.
MpiPortEntry MpiPortState(std::uint16_t port) {
    MpiPortEntry out;
    if (port >= kPortCount)
        return out;
    std::lock_guard lock(g_portsMutex);
    const PortEntry& e = g_ports[port];
    out.own = e.own;
    out.adapterState = e.adapterState;
    out.baud = e.baud;
    out.profile = e.profile;
    out.users = e.users;
    out.faults = e.faults;
    return out;
}

namespace {

// A set-up or block the adapter did not take the first time.
void NoteFault(std::uint16_t port) {
    if (port >= kPortCount)
        return;
    std::lock_guard lock(g_portsMutex);
    ++g_ports[port].faults;
}

}  // namespace

// Sends one block: STX until the other side answers DLE, then the data with its check byte, then
// the wait for the final DLE. Returns 1 only if that DLE came.
int MpiTxBlock(std::uint16_t port, const std::uint8_t* data, int length) {
    if (length < 0 || length > kMpiBlockData)
        return 0;
    // A block already on its way in is received and dropped first, so that its bytes are not taken
    // for the answer to the STX.
    if (PortRxPending(port)) {
        std::uint8_t scratch[512];
        MpiRxBlock(port, scratch, 140);
    }
    // In the worst case each byte is a DLE and goes doubled, with DLE, ETX and check byte behind.
    std::uint8_t frame[2 * kMpiBlockData + 3];
    int n = 0;
    std::uint8_t check = 0;
    for (int i = 0; i < length; ++i) {
        frame[n++] = data[i];
        // A DLE goes doubled: the two cancel in the check.
        if (data[i] == DLE)
            frame[n++] = DLE;
        else
            check ^= data[i];
    }
    frame[n++] = DLE;
    frame[n++] = ETX;
    // Data 01 04 02 gives 07, and with 10 and 03 the check is 14, so the line carries 01 04 02 10
    // 03 14.
    check ^= DLE ^ ETX;
    frame[n++] = check;

    for (int refusals = 0;;) {
        bool ready = false;
        for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
            if (attempt > 0)
                NoteFault(port);
            PortWriteByte(port, STX);
            std::uint8_t b;
            if (!PortReadByteWait(port, &b, 54))
                continue;
            // A NAK may be followed by a late DLE, which still counts as ready; if nothing
            // follows, the attempt is lost.
            if (b == NAK && !PortReadByteWait(port, &b, 54))
                b = NAK;
            if (b == DLE) {
                ready = true;
                break;
            }
            if (b == STX)
                RxBlockDummy(port);  // the adapter wanted to send first
            PortLoseStep(port);
            PortKeepStep(port);
        }
        if (!ready)
            return 0;
        if (!PortWriteBuffer(port, frame, static_cast<std::uint32_t>(n)))
            return 0;
        std::uint8_t answer;
        if (!PortReadByteWait(port, &answer, 40))
            return 0;
        if (answer == DLE)
            return 1;
        if (answer != NAK)
            return 0;
        NoteFault(port);
        // A refused block starts again from the STX with three fresh attempts; the third refusal
        // ends it.
        if (++refusals == 3) {
            PortWriteByte(port, NAK);
            return 0;
        }
    }
}

// Anything but an STX as the first byte gives -3, the same as a failed check, so callers cannot
// tell the two apart.
int MpiRxBlock(std::uint16_t port, std::uint8_t* buffer, std::uint32_t firstTicks) {
    std::uint8_t b;
    if (!PortReadByteWait(port, &b, firstTicks) || b != STX)
        return -3;
    return ReceiveBody(port, buffer, 9, false);
}

int MpiOpen(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
            std::uint32_t baud, std::uint32_t profile) {
    return OpenPort(c, port, partner, own, baud, profile, false);
}

int PpiOpen(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
            std::uint32_t baud) {
    return OpenPort(c, port, partner, own, baud, 0, true);
}

int MpiOpenLite(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
                std::uint32_t baud, std::uint32_t profile) {
    int ok = MpiOpen(c, port, partner, own, baud, profile);
    // Set only after opening, because opening resets the whole connection.
    if (ok)
        c.probe = 1;
    return ok;
}

int PpiOpenLite(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
                std::uint32_t baud) {
    int ok = PpiOpen(c, port, partner, own, baud);
    if (ok)
        c.probe = 1;
    return ok;
}

int MpiClose(MpiConnection& c) {
    if (!c.open || c.port >= kPortCount)
        return 0;
    bool last;
    {
        // The lock is held just for the count: the disconnect and release below read the adapter
        // state under the same mutex and would otherwise block forever.
        std::lock_guard lock(g_portsMutex);
        PortEntry& e = g_ports[c.port];
        if (e.users == 0)
            return 0;
        last = --e.users == 0;
    }
    if (!c.ppi)
        MpiDisconnect(c);
    if (last) {
        if (!c.ppi)
            MpiReleaseAdapter(c);
        std::lock_guard lock(g_portsMutex);
        // The next open therefore begins with a full adapter set-up.
        g_ports[c.port].adapterState = 0;
        g_ports[c.port].baud = 0;
    }
    PortClose(c.port);
    c.open = 0;
    c.connected = 0;
    return 1;
}

// Start and count are in words, so start 5 reads from byte 10. Returns 1 when the whole block was
// moved, otherwise 0; after a failure the buffer may already hold the earlier pieces.
int MpiReadDB(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
              std::uint16_t* buffer) {
    return ReadBlock(c, kMpiAreaDB, db, start, count, buffer);
}
int MpiWriteDB(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
               const std::uint16_t* buffer) {
    return WriteBlock(c, kMpiAreaDB, db, start, count, buffer);
}
// Outside the data blocks the address carries 0 as its block number.
int MpiReadFlags(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                 std::uint16_t* buffer) {
    return ReadBlock(c, kMpiAreaFlags, 0, start, count, buffer);
}
int MpiReadOutputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                   std::uint16_t* buffer) {
    return ReadBlock(c, kMpiAreaOutputs, 0, start, count, buffer);
}
int MpiReadInputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer) {
    return ReadBlock(c, kMpiAreaInputs, 0, start, count, buffer);
}
int MpiWriteFlags(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                  const std::uint16_t* buffer) {
    return WriteBlock(c, kMpiAreaFlags, 0, start, count, buffer);
}
int MpiWriteOutputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer) {
    return WriteBlock(c, kMpiAreaOutputs, 0, start, count, buffer);
}

}  // namespace siemens
