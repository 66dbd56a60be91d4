// The TAPI connection and its device objects over the telephony library, bound at run time: a
// missing library, requests, lookups, and a data-modem call to the fake modem program.

#include "drivers/modbus/TapiConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "drivers/modbus/TapiEntries.h"
#include "platform/registry/Registry.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"

namespace modbus {
namespace {

using namespace tapi;
using platform::Hive;
using platform::Registry;

// Root key of everything these tests write for the library: the Library path, DialTimeout, and one
// subkey under Lines for each line device.
constexpr const char* kTelephony = "SOFTWARE\\Quorvix\\Telephony";

// Points the binding at a library file. The reset has to follow the write: a binding, even a
// failed one, is kept once made, so without it a test would go on with the library of the test
// before.
void UseLibrary(const std::string& path) {
    Registry::SetString(Hive::LocalMachine, kTelephony, "Library", path);
    ResetTapiBindingForTest();
}

// Describes line device n to the library. The modem test writes its lines before Startup and then
// finds the subkey number again as the DeviceId of the line.
void AddLine(int n, const std::string& name, const std::string& port) {
    std::string key = std::string(kTelephony) + "\\Lines\\" + std::to_string(n);
    Registry::SetString(Hive::LocalMachine, key, "Name", name);
    Registry::SetString(Hive::LocalMachine, key, "Port", port);
}

TEST(TapiBinding, MissingLibraryAnswersTheFamilyCodeWithoutASecondLoad) {
    testkit::TempRoot root;
    std::string path = (root.path() / "libtapi32.so").string();
    // The root is new and nothing has been copied there yet, so this path names no file when the
    // first Startup tries to load it.
    UseLibrary(path);
    CTapiConnection connection;
    EXPECT_EQ(connection.Startup("TarvoModbus"), kLineErrOperationUnavail);
    // The library appears later: the failed load is not retried.
    std::filesystem::copy_file(TAPI32_PATH, path);
    EXPECT_EQ(connection.Startup("TarvoModbus"), kLineErrOperationUnavail);
    // The entries are called directly here, without the connection. Each family answers with its
    // own code: the phone entry with the phone error, the line entry with the line error.
    HPHONEAPP phone = 0;
    EXPECT_EQ(phoneShutdown(phone), kPhoneErrOperationUnavail);
    EXPECT_EQ(lineClose(0), kLineErrOperationUnavail);
    EXPECT_EQ(connection.LineCount(), 0u);
    EXPECT_EQ(connection.LineAt(0), nullptr);
    ResetTapiBindingForTest();
}

TEST(TapiConnection, StartupRequestsAndLookups) {
    testkit::TempRoot root;
    UseLibrary(TAPI32_PATH);
    CTapiConnection connection;
    // This overload call leaves the four middle arguments null and names the API version; the
    // other Startup calls rely on the defaults.
    ASSERT_EQ(connection.Startup("TarvoModbus", nullptr, nullptr, nullptr, nullptr, kApiVersion22),
              0);
    // No AddLine came before this Startup, so there are no devices. The lookups must answer null
    // for an index, a name or a media mode that matches nothing.
    EXPECT_EQ(connection.LineCount(), 0u);
    EXPECT_EQ(connection.LineAt(0), nullptr);
    EXPECT_EQ(connection.FindLineNamed("Modem"), nullptr);
    EXPECT_EQ(connection.FindLineForMedia(kMediaModeDataModem), nullptr);
    HLINEAPP app = connection.LineAppHandle();
    // A refused second Startup must leave the running session alone, so the handle is compared
    // with the one taken before.
    EXPECT_EQ(connection.Startup("TarvoModbus"), kLineErrNoMultipleInstance);
    EXPECT_EQ(connection.LineAppHandle(), app);

    // A telephony call returns 0 when done, a negative error, or a positive request id. The first
    // two pass straight through AwaitRequest; 4242 is an id that was not tracked, so it is an
    // invalid parameter.
    struct Case {
        LONG result;
        LONG awaited;
    } cases[] = {{0, 0}, {kLineErrCallUnavail, kLineErrCallUnavail}, {4242, kLineErrInvalParam}};
    for (const auto& c : cases)
        EXPECT_EQ(connection.AwaitRequest(c.result, 1000), c.awaited) << c.result;
    EXPECT_EQ(connection.TrackRequest(0), nullptr);
    // A reply that overtakes its caller completes the request at once.
    connection.CompleteRequest(77, kLineErrCallUnavail);
    // Tracking 77 after its completion must still find the stored result. AwaitRequest then
    // returns it without using its 60 seconds.
    ASSERT_NE(connection.TrackRequest(77), nullptr);
    EXPECT_EQ(connection.AwaitRequest(77, 60000), kLineErrCallUnavail);
    // A stop request of the waiting thread ends the wait.
    CTapiRequest* pending = connection.TrackRequest(78);
    // Nothing completes request 78, so only the stop event below can end its wait early.
    ASSERT_TRUE(pending && pending->IsPending());
    platform::Event stop(true, true);
    // Declared after the event, so it is destroyed first and the thread does not keep a pointer to
    // an event that is gone.
    CTapiRequest::ScopedStop scoped(&stop);
    EXPECT_EQ(connection.AwaitRequest(78, 60000), -1);

    // Stop clears the handle and the device tables, and a second Stop on the stopped connection
    // also answers 0.
    EXPECT_EQ(connection.Stop(), 0);
    EXPECT_EQ(connection.LineAppHandle(), 0u);
    EXPECT_EQ(connection.LineCount(), 0u);
    EXPECT_EQ(connection.PhoneCount(), 0u);
    EXPECT_EQ(connection.Stop(), 0);
    ResetTapiBindingForTest();
}

TEST(TapiConnection, DataModemCallToTheFakeModem) {
    testkit::TempRoot root;
    UseLibrary(TAPI32_PATH);
    // Number 4 gets no answer from the modem, so the dial timeout has to end that call within the
    // 60 seconds the loop below allows.
    Registry::SetDword(Hive::LocalMachine, kTelephony, "DialTimeout", 3);
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    testkit::PeerProcess modem;
    ASSERT_TRUE(
        modem.Start(FAKE_MODEM, {"1=connect", "2=busy", "3=nocarrier", "4=silent"}, pty.master()));
    // Nothing may be dialled before the modem program listens. Once it does, this process gives up
    // its own master end and leaves the modem as its holder.
    ASSERT_EQ(modem.ReadLine(std::chrono::seconds(30)), "ready");
    pty.CloseMaster();
    AddLine(0, "Other line", "fake:none");
    AddLine(1, std::string(1300, 'm'), pty.DevicePath());
    CTapiConnection connection;
    ASSERT_EQ(connection.Startup("TarvoModbus"), 0);
    ASSERT_EQ(connection.LineCount(), 2u);
    // Registered in lower case and looked up in upper case, so the match must ignore case.
    CTapiLine* line = connection.FindLineNamed(std::string(1300, 'M'));
    ASSERT_NE(line, nullptr);  // capabilities above 1276 bytes, read once more
    EXPECT_EQ(line->DeviceId(), 1u);
    EXPECT_EQ(line->AddressCount(), 1u);
    EXPECT_NE(line->AddressAt(0), nullptr);
    ASSERT_EQ(line->OpenLine(kCallPrivilegeNone, kMediaModeDataModem), 0);
    HLINE h = line->Handle();
    // Opening an open line succeeds and keeps the handle instead of opening the device again.
    EXPECT_EQ(line->OpenLine(kCallPrivilegeNone, kMediaModeDataModem), 0);
    EXPECT_EQ(line->Handle(), h);

    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwMinRate = 300;
    params.dwMaxRate = 115200;
    params.dwMediaMode = kMediaModeDataModem;
    // The connected call comes last because the loop does not close the line after it; Stop then
    // has to end a session with a call still up.
    struct Case {
        const char* number;
        DWORD final;
    } cases[] = {{"2", kCallBusy},
                 {"3", kCallDisconnected},
                 {"4", kCallDisconnected},
                 {"1", kCallConnected}};
    for (const auto& c : cases) {
        CTapiCall* call = nullptr;
        ASSERT_EQ(line->PlaceCall(&call, c.number, 0, &params), 0) << c.number;
        ASSERT_NE(call, nullptr);
        // The state changes while the call proceeds, after PlaceCall has returned, so it is polled
        // until the expected one shows or the deadline passes.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        DWORD state = 0;
        while (std::chrono::steady_clock::now() < end) {
            state = call->CurrentState();
            if (state == c.final)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(state, c.final) << c.number;
        if (c.final == kCallConnected) {
            // The descriptor is handed to the caller, and the test closes it.
            int fd = call->DataModemHandle();
            ASSERT_GE(fd, 0);
            ::close(fd);
        } else {
            EXPECT_EQ(call->DataModemHandle(), -1);
        }
        if (c.final != kCallConnected) {
            // Closing the line ends the call and empties the call table.
            HCALL handle = call->Handle();
            // The handle was copied beforehand, as the call pointer must not be used once the line
            // is closed. The line is then opened again for the next number.
            EXPECT_EQ(line->CloseLine(), 0);
            EXPECT_EQ(line->FindCall(handle), nullptr);
            ASSERT_EQ(line->OpenLine(kCallPrivilegeNone, kMediaModeDataModem), 0);
        }
    }
    connection.Stop();
    EXPECT_EQ(connection.LineAt(1), nullptr);
    EXPECT_EQ(connection.LineCount(), 0u);
    ResetTapiBindingForTest();
}

}  // namespace
}  // namespace modbus
