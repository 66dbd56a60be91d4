// The TAPI connection over the scripted telephony library: what a modem cannot play (a reply
// before its request is tracked, a new line device, a library without phoneShutdown) and what
// Stop leaves behind.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TapiEntries.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus {
namespace {

using namespace tapi;

// The scripted library as the binding loads it, with its controls.
class Script {
public:
    explicit Script(const char* path) {
        platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Telephony",
                                      "Library", path);
        ResetTapiBindingForTest();
        void* lib = platform::LoadSharedLibrary(path);
        Reset = Get<decltype(Reset)>(lib, "ScriptReset");
        SetLines = Get<decltype(SetLines)>(lib, "ScriptSetLines");
        Post = Get<decltype(Post)>(lib, "ScriptPost");
        CapsSizes = Get<decltype(CapsSizes)>(lib, "ScriptCapsSizes");
        OpenLines = Get<decltype(OpenLines)>(lib, "ScriptOpenLines");
        Waiters = Get<decltype(Waiters)>(lib, "ScriptWaiters");
        EndWaits = Get<decltype(EndWaits)>(lib, "ScriptEndWaits");
    }
    ~Script() { ResetTapiBindingForTest(); }

    void (*Reset)(DWORD, DWORD) = nullptr;
    void (*SetLines)(DWORD) = nullptr;
    void (*Post)(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) = nullptr;
    DWORD (*CapsSizes)(DWORD*, DWORD) = nullptr;
    int (*OpenLines)() = nullptr;
    int (*Waiters)() = nullptr;
    void (*EndWaits)() = nullptr;

private:
    template <typename F>
    static F Get(void* lib, const char* name) {
        return reinterpret_cast<F>(platform::FindSymbol(lib, name));
    }
};

TEST(TapiScripted, RepliesNewLinesCapabilitiesAndStop) {
    testkit::TempRoot root;
    Script script(TAPI_SCRIPT_PATH);
    ASSERT_TRUE(script.Reset && script.Post);
    script.Reset(1, 1500);
    CTapiConnection connection;
    ASSERT_EQ(connection.Startup("TarvoModbus"), 0);
    ASSERT_EQ(connection.LineCount(), 1u);
    // Capabilities that need more than 1276 bytes are read once more with exactly that size.
    DWORD sizes[8];
    ASSERT_EQ(script.CapsSizes(sizes, 8), 2u);
    EXPECT_EQ(sizes[0], kLineDevCapsSize);
    EXPECT_EQ(sizes[1], 1500u);
    CTapiLine* line = connection.FindLineForMedia(kMediaModeDataModem);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->DisplayName(), "Scripted 0");
    EXPECT_EQ(script.CapsSizes(sizes, 8), 2u);  // held, not asked again

    // The call's state and the reply come before PlaceCall tracks its request.
    ASSERT_EQ(line->OpenLine(kCallPrivilegeNone, kMediaModeDataModem), 0);
    CTapiCall* call = nullptr;
    ASSERT_EQ(line->PlaceCall(&call, "1", 0, nullptr), 0);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(line->FindCall(call->Handle()), call);
    EXPECT_TRUE(testkit::WaitFor([&] { return call->CurrentState() == kCallDialing; }));

    // A new line device takes the next identifier and joins the lookups.
    script.SetLines(2);
    script.Post(0, kLineCreate, 0, 1, 0, 0);
    ASSERT_TRUE(testkit::WaitFor([&] { return connection.LineCount() == 2; }));
    EXPECT_EQ(connection.FindLineNamed("SCRIPTED 1"), connection.LineAt(1));

    // A second Startup changes nothing.
    HLINEAPP app = connection.LineAppHandle();
    EXPECT_EQ(connection.Startup("TarvoModbus"), kLineErrNoMultipleInstance);
    EXPECT_EQ(connection.LineAppHandle(), app);
    EXPECT_EQ(connection.LineAt(0), line);

    EXPECT_EQ(script.OpenLines(), 1);
    EXPECT_EQ(connection.Stop(), 0);
    EXPECT_EQ(script.OpenLines(), 0);
    EXPECT_EQ(connection.LineCount(), 0u);
    EXPECT_EQ(connection.PhoneCount(), 0u);
    EXPECT_EQ(connection.LineAt(0), nullptr);
    EXPECT_EQ(script.Waiters(), 0);  // both message threads ended
}

TEST(TapiScripted, LibraryWithoutPhoneShutdown) {
    testkit::TempRoot root;
    Script script(TAPI_SCRIPT_NO_PHONE_SHUTDOWN_PATH);
    script.Reset(1, 0);
    CTapiConnection connection;
    ASSERT_EQ(connection.Startup("TarvoModbus"), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(phoneShutdown(connection.PhoneAppHandle()), kPhoneErrOperationUnavail);
    EXPECT_EQ(lineDeallocateCall(0), 0);  // the others work
    // The phone thread cannot be woken: Stop gives it up after its wait.
    EXPECT_EQ(connection.Stop(), kPhoneErrOperationUnavail);
    EXPECT_EQ(connection.LineCount(), 0u);
    // Once it has ended, the next Stop joins it.
    script.EndWaits();
    EXPECT_EQ(connection.Stop(), 0);
    EXPECT_EQ(script.Waiters(), 0);
}

}  // namespace
}  // namespace modbus
