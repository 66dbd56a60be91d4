// The telephony library's functions in this process: lines from the registry store, calls to the
// fake modem on the fake line (DCD, DTR) and, over a pseudo-terminal, to the fake modem program
// that relays a connected call to a TCP listener of the test.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/telephony/TapiFunctions.h"
#include "sim/modem/FakeModemLine.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace {

using namespace tapi;
using platform::Hive;
using platform::Registry;

constexpr const char* kLines = "SOFTWARE\\Quorvix\\Telephony\\Lines";

// The subkey number n is the device id that the tests pass to the library later. Without init the
// modem is first sent "ATZ"; with it, the given command goes out instead.
void AddLine(int n, const std::string& name, const std::string& port, const char* init = nullptr) {
    std::string key = std::string(kLines) + "\\" + std::to_string(n);
    Registry::SetString(Hive::LocalMachine, key, "Name", name);
    Registry::SetString(Hive::LocalMachine, key, "Port", port);
    if (init)
        Registry::SetString(Hive::LocalMachine, key, "Init", init);
}

// One line application with its message queue.
class LineApp {
public:
    // The result is stored and not asserted, since a fatal assertion cannot be used in a
    // constructor; the tests check it themselves. version goes in as the version asked for and may
    // be overwritten.
    LineApp() {
        LINEINITIALIZEEXOPTIONS o{};
        o.dwTotalSize = sizeof o;
        o.dwOptions = kInitializeExUseEvent;
        version = kApiVersion22;
        result = lineInitializeExA(&handle, nullptr, nullptr, "Test", &count, &version, &o);
        event = o.hEvent;
    }
    // Shuts down only what was initialized. A test that has already called lineShutdown sets
    // result to -1 to prevent a second one.
    ~LineApp() {
        if (result == 0)
            lineShutdown(handle);
    }
    // The next message within the limit.
    std::optional<LINEMESSAGE> Next(DWORD ms = 30000) {
        // Any nonzero result becomes nullopt, so a timeout and an invalid handle look the same to
        // the caller.
        LINEMESSAGE m{};
        if (lineGetMessage(handle, &m, ms) != 0)
            return std::nullopt;
        return m;
    }
    // Call states until (and with) one of the final ones.
    std::vector<DWORD> StatesUntil(std::initializer_list<DWORD> finals) {
        // Messages of other kinds are taken from the queue and lost, replies included. A test that
        // needs a reply must read it before this call, or know that it follows the final state.
        // The time limit applies to each message, not to the whole wait.
        std::vector<DWORD> states;
        while (auto m = Next()) {
            if (m->dwMessageID != kLineCallState)
                continue;
            states.push_back(static_cast<DWORD>(m->dwParam1));
            for (DWORD f : finals)
                if (f == m->dwParam1)
                    return states;
        }
        return states;
    }
    HLINE Open(DWORD device) {
        HLINE line = 0;
        // A non-fatal check, because a function that returns a value cannot use ASSERT. On failure
        // the line stays 0 and the later calls fail.
        EXPECT_EQ(lineOpenA(handle, device, &line, 0, 0, 77, kCallPrivilegeNone,
                            kMediaModeDataModem, nullptr),
                  0);
        return line;
    }

    HLINEAPP handle = 0;
    DWORD count = 0, version = 0;
    TAPIHANDLE event = 0;
    LONG result = -1;
};

// Places a call and waits for its reply: the call handle.
HCALL Place(LineApp& app, HLINE line, const char* number) {
    // Relies on the reply being the next message in the queue, ahead of the call's first state.
    // The reply must carry the id that lineMakeCallA returned and a result of 0; the call handle
    // is checked only after it.
    HCALL call = 0;
    LONG request = lineMakeCallA(line, &call, number, 0, nullptr);
    EXPECT_GT(request, 0);
    auto reply = app.Next();
    EXPECT_TRUE(reply && reply->dwMessageID == kLineReply &&
                reply->dwParam1 == static_cast<DWORD_PTR>(request) && reply->dwParam2 == 0);
    EXPECT_NE(call, 0u);
    return call;
}

// Checks an empty store first, then two lines, one of which has a name too long for the usual
// buffer.
TEST(TelephonyLibrary, LinesComeFromTheRegistryStore) {
    testkit::TempRoot root;
    {
        // The inner scope shuts this application down before the lines are added, so the second
        // one starts from the new contents.
        LineApp none;
        ASSERT_EQ(none.result, 0);
        EXPECT_EQ(none.count, 0u);
        EXPECT_NE(none.event, 0u);
        LINEMESSAGE m{};
        // With a timeout of 0 an empty queue answers at once with an error instead of waiting.
        EXPECT_EQ(lineGetMessage(none.handle, &m, 0), kLineErrOperationFailed);
        DWORD v = 0;
        LINEEXTENSIONID ext{};
        EXPECT_EQ(lineNegotiateAPIVersion(none.handle, 0, kApiVersion13, kApiVersion21, &v, &ext),
                  kLineErrBadDeviceId);
    }
    // The length is chosen to exceed the 1024 bytes that the starting size leaves for variable
    // data: 1101 with the NUL.
    std::string longName(1100, 'x');
    AddLine(0, "Modem A", "fake:a");
    AddLine(1, longName, "fake:b");
    LineApp app;
    ASSERT_EQ(app.result, 0);
    ASSERT_EQ(app.count, 2u);
    DWORD v = 0;
    LINEEXTENSIONID ext{};
    ASSERT_EQ(lineNegotiateAPIVersion(app.handle, 1, kApiVersion13, kApiVersion21, &v, &ext), 0);
    // The caller accepts 1.3 to 2.1 and gets the upper end of that range.
    EXPECT_EQ(v, kApiVersion21);

    std::vector<std::uint8_t> buffer(kLineDevCapsSize);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    caps->dwTotalSize = kLineDevCapsSize;
    ASSERT_EQ(lineGetDevCapsA(app.handle, 1, v, 0, caps), 0);
    EXPECT_EQ(caps->dwNeededSize, sizeof(LINEDEVCAPS) + longName.size() + 1);
    EXPECT_EQ(caps->dwLineNameSize, 0u);  // did not fit
    EXPECT_EQ(caps->dwMediaModes, kMediaModeDataModem);
    EXPECT_EQ(caps->dwNumAddresses, 1u);
    DWORD needed = caps->dwNeededSize;
    // The second buffer has exactly the size reported. Assigning may move the storage and clears
    // it, so both the pointer and dwTotalSize have to be set again.
    buffer.assign(needed, 0);
    caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
    caps->dwTotalSize = needed;
    ASSERT_EQ(lineGetDevCapsA(app.handle, 1, v, 0, caps), 0);
    ASSERT_EQ(caps->dwLineNameSize, longName.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + caps->dwLineNameOffset),
              longName);
}

// A refused number must fail at once with an error, without a request id. The carriage return
// matters most: it ends a modem command, so the rest of the number would be read as another one.
TEST(TelephonyLibrary, DestinationsHoldOnlyDialCharacters) {
    testkit::TempRoot root;
    auto line = platform::FakeLine::Create("dest");
    sim::FakeModem modem;
    sim::FakeModemLine runner(line, modem);
    AddLine(0, "Modem", "fake:dest");
    LineApp app;
    HLINE h = app.Open(0);
    struct Case {
        const char* number;
        bool ok;
    } cases[] = {{"123;H", false},
                 {"12\r3", false},
                 {"", false},
                 {"12a", false},
                 {"0049 (30) 123-45,W*#P", true}};
    for (const auto& c : cases) {
        HCALL call = 0;
        // Place is not used here because some cases must fail; for the accepted number,
        // StatesUntil skips the reply.
        LONG r = lineMakeCallA(h, &call, c.number, 0, nullptr);
        if (!c.ok) {
            EXPECT_EQ(r, kLineErrInvalAddress) << c.number;
            continue;
        }
        EXPECT_GT(r, 0) << c.number;
        // The fake modem answers NO CARRIER: the call stays disconnected until dropped.
        EXPECT_EQ(app.StatesUntil({kCallDisconnected}).back(), kCallDisconnected);
        ASSERT_GT(lineDrop(call, nullptr, 0), 0);
        EXPECT_EQ(app.StatesUntil({kCallIdle}).back(), kCallIdle);
        EXPECT_EQ(lineDeallocateCall(call), 0);
    }
    // The number is valid, so the error can only come from the null pointer for the call handle.
    EXPECT_EQ(lineMakeCallA(h, nullptr, "1", 0, nullptr), kLineErrInvalPointer);
    EXPECT_EQ(lineClose(h), 0);
    EXPECT_EQ(lineClose(h), kLineErrInvalLineHandle);
}

// Runs four calls on one open line, one for each kind of answer, and compares the full sequence of
// states, so a missing or additional state fails as well as a wrong last one.
TEST(TelephonyLibrary, AnswersOfTheModemGiveTheirStates) {
    testkit::TempRoot root;
    // Needed for number 4, which the modem leaves unanswered: only the dial timeout can end that
    // call.
    Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Telephony", "DialTimeout", 2);
    auto line = platform::FakeLine::Create("answers");
    sim::FakeModem modem;
    modem.SetAnswer("1", sim::FakeModem::Answer::Connect);
    modem.SetAnswer("2", sim::FakeModem::Answer::Busy);
    modem.SetAnswer("3", sim::FakeModem::Answer::NoCarrier);
    modem.SetAnswer("4", sim::FakeModem::Answer::Silent);
    sim::FakeModemLine runner(line, modem);
    AddLine(0, "Modem", "fake:answers", "AT&F E0");
    LineApp app;
    HLINE h = app.Open(0);
    struct Case {
        const char* number;
        std::vector<DWORD> states;
    } cases[] = {
        {"1", {kCallDialing, kCallProceeding, kCallConnected}},
        {"2", {kCallDialing, kCallProceeding, kCallBusy}},
        {"3", {kCallDialing, kCallProceeding, kCallDisconnected}},
        {"4", {kCallDialing, kCallProceeding, kCallDisconnected}},
    };
    for (const auto& c : cases) {
        HCALL call = Place(app, h, c.number);
        EXPECT_EQ(app.StatesUntil({kCallConnected, kCallBusy, kCallDisconnected, kCallIdle}),
                  c.states)
            << c.number;
        LINECALLSTATUS status{};
        // The library must know the room available, so the size is set even for a record without
        // variable data.
        status.dwTotalSize = sizeof status;
        ASSERT_EQ(lineGetCallStatus(call, &status), 0);
        EXPECT_EQ(status.dwCallState, c.states.back());
        if (c.states.back() != kCallIdle) {
            // Dropping hangs up: the connected modem sees DTR low.
            LONG request = lineDrop(call, nullptr, 0);
            ASSERT_GT(request, 0);
            EXPECT_EQ(app.StatesUntil({kCallIdle}).back(), kCallIdle);
            // The idle state comes before the reply to the drop. In the opposite order StatesUntil
            // would have discarded the reply and this wait would find nothing.
            auto reply = app.Next();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->dwMessageID, kLineReply);
            EXPECT_EQ(reply->dwParam1, static_cast<DWORD_PTR>(request));
        }
        EXPECT_EQ(lineDeallocateCall(call), 0);
        // The dial command is still the last one after the drop, so hanging up on this line sent
        // no command text.
        EXPECT_EQ(modem.Commands().back(), std::string("ATDT") + c.number + "\r");
    }
    EXPECT_EQ(modem.Commands().front(), "AT&F E0\r");
    // All four calls were dropped, but only number 1 had connected, so DTR ended just one.
    EXPECT_EQ(runner.DtrHangUps(), 1);
    // The fake line has no descriptor to hand out.
    EXPECT_EQ(lineClose(h), 0);
}

// A lost carrier moves the call to disconnected but not to idle; the program still has to drop it.
TEST(TelephonyLibrary, LostCarrierEndsTheCall) {
    testkit::TempRoot root;
    auto line = platform::FakeLine::Create("carrier");
    sim::FakeModem modem;
    modem.SetAnswer("5", sim::FakeModem::Answer::Connect);
    sim::FakeModemLine runner(line, modem);
    AddLine(0, "Modem", "fake:carrier");
    LineApp app;
    HLINE h = app.Open(0);
    HCALL call = Place(app, h, "5");
    ASSERT_EQ(app.StatesUntil({kCallConnected, kCallIdle}).back(), kCallConnected);
    runner.DropCarrier();
    EXPECT_EQ(app.StatesUntil({kCallDisconnected, kCallIdle}),
              (std::vector<DWORD>{kCallDisconnected}));
    ASSERT_GT(lineDrop(call, nullptr, 0), 0);
    EXPECT_EQ(app.StatesUntil({kCallIdle}), (std::vector<DWORD>{kCallIdle}));
    // The call is idle by now but its handle is still valid, so the error concerns the state.
    // After the line is closed below, the handle itself is no longer known.
    EXPECT_EQ(lineDrop(call, nullptr, 0), kLineErrInvalCallState);
    EXPECT_EQ(lineClose(h), 0);
    EXPECT_EQ(lineDeallocateCall(call), kLineErrInvalCallHandle);
}

// A TCP listener on 127.0.0.1 at a free port.
int Listen(int* port) {
    // The port in the zeroed address is 0, so the system picks a free one, which getsockname reads
    // back. Close-on-exec keeps the socket out of the modem program started later. The caller
    // closes the descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

TEST(TelephonyLibrary, ConnectedCallHandsOutAPortThatCarriesBytes) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    int port = 0;
    // The listener must exist before the modem program starts, because its port is part of the
    // program's arguments.
    int listener = Listen(&port);
    testkit::PeerProcess modem;
    ASSERT_TRUE(modem.Start(
        FAKE_MODEM, {"4711=connect", "4712=silent", "--relay", "127.0.0.1:" + std::to_string(port)},
        pty.master()));
    ASSERT_EQ(modem.ReadLine(std::chrono::seconds(30)), "ready");
    pty.CloseMaster();
    AddLine(0, "Pty modem", pty.DevicePath());
    LineApp app;
    HLINE h = app.Open(0);
    HCALL call = Place(app, h, "4711");
    ASSERT_EQ(app.StatesUntil({kCallConnected, kCallIdle}).back(), kCallConnected);
    EXPECT_EQ(modem.ReadLine(std::chrono::seconds(30)), "cmd 41545a0d");  // "ATZ\r"
    EXPECT_EQ(modem.ReadLine(std::chrono::seconds(30)), "cmd 41544454343731310d");
    EXPECT_EQ(modem.ReadLine(std::chrono::seconds(30)), "connected");

    std::vector<std::uint8_t> buffer(kVarStringSize);
    auto* id = reinterpret_cast<VARSTRING*>(buffer.data());
    id->dwTotalSize = kVarStringSize;
    // kCallSelectCall makes the call handle decide, so line and address are passed as 0.
    ASSERT_EQ(lineGetIDA(0, 0, call, kCallSelectCall, id, "comm/datamodem"), 0);
    DWORD handle = 0;
    // The handle is stored as four raw bytes at the reported offset; copying them makes no
    // assumption about alignment. In this process the value is a file descriptor.
    std::memcpy(&handle, buffer.data() + id->dwStringOffset, sizeof handle);
    int fd = static_cast<int>(handle);
    int far = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(far, 0);
    const char ping[] = "ping";
    // These bytes go through the pseudo-terminal and the modem program to the TCP socket; the
    // second exchange checks the way back.
    ASSERT_TRUE(testkit::WriteFully(fd, reinterpret_cast<const std::uint8_t*>(ping), 4));
    EXPECT_EQ(testkit::ReadFully(far, 4, std::chrono::seconds(30)),
              std::vector<std::uint8_t>(ping, ping + 4));
    const char pong[] = "pong";
    ASSERT_TRUE(testkit::WriteFully(far, reinterpret_cast<const std::uint8_t*>(pong), 4));
    EXPECT_EQ(testkit::ReadFully(fd, 4, std::chrono::seconds(30)),
              std::vector<std::uint8_t>(pong, pong + 4));
    ::close(fd);

    // Closing the line hangs up with "+++" and "ATH" (a pseudo-terminal has no DTR).
    EXPECT_EQ(lineClose(h), 0);
    // The hang-up reaches the modem although the test has already closed the descriptor it was
    // given, so the line does not depend on it.
    EXPECT_EQ(modem.ReadLine(std::chrono::seconds(30)), "cmd 4154480d");  // "ATH\r"
    EXPECT_EQ(modem.ReadLine(std::chrono::seconds(30)), "ended");
    ::close(far);
    ::close(listener);
}

// Both waiters use the longest timeout, so a shutdown that failed to wake them would leave the
// joins below hanging.
TEST(TelephonyLibrary, ShutdownWakesTheMessageWaiters) {
    testkit::TempRoot root;
    LineApp app;
    ASSERT_EQ(app.result, 0);
    HPHONEAPP phone = 0;
    // The count starts at 9 so that the 0 checked below must have been written by the library.
    DWORD count = 9, version = kApiVersion22;
    PHONEINITIALIZEEXOPTIONS o{};
    o.dwTotalSize = sizeof o;
    o.dwOptions = kInitializeExUseEvent;
    ASSERT_EQ(phoneInitializeExA(&phone, nullptr, nullptr, "Test", &count, &version, &o), 0);
    EXPECT_EQ(count, 0u);
    LONG lineResult = 0, phoneResult = 0;
    std::thread lineWaiter([&] {
        LINEMESSAGE m;
        lineResult = lineGetMessage(app.handle, &m, 0xFFFFFFFFu);
    });
    std::thread phoneWaiter([&] {
        PHONEMESSAGE m;
        phoneResult = phoneGetMessage(phone, &m, 0xFFFFFFFFu);
    });
    // Gives both threads time to enter their wait; without it a shutdown could come first and the
    // test would not exercise the waking.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(phoneShutdown(phone), 0);
    EXPECT_EQ(lineShutdown(app.handle), 0);
    lineWaiter.join();
    phoneWaiter.join();
    // Read only after the joins, which order the threads' writes before these checks. A woken
    // waiter gets the invalid-handle error of its own family.
    EXPECT_EQ(lineResult, kLineErrInvalAppHandle);
    EXPECT_EQ(phoneResult, kPhoneErrInvalAppHandle);
    app.result = -1;
}

}  // namespace
