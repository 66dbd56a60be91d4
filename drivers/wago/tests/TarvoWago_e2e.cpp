// TarvoWAGO as a client meets it: the program registered, its class created by class id over
// real sockets, its command channel opening the observer and ending the program.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/wago/WagoProgram.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// The braces and upper-case digits matter, because this text is compared character for character
// with registry data and with what StringFromCLSID returns.
const char* const kClassText = "{8D624300-06A5-4203-AE47-A90FCFB3830E}";
const char* const kAppId = "{DCA7009A-D23C-4863-AE55-57424CE568F6}";
const char* const kLibId = "{E56BD7A2-AAE7-4516-AD16-80BA676C907E}";

class Program : public testkit::TarvoProcess {
public:
    // The temporary DisplayEnvironment lives only until the base constructor returns, so anything
    // borrowed through get() has to be used inside that constructor.
    explicit Program(std::vector<std::string> args, bool offscreen = false)
        : TarvoProcess(TARVO_WAGO, std::move(args), testkit::DisplayEnvironment(offscreen).get()) {}
};

class TarvoWago : public ::testing::Test {
protected:
    // Reads the whole file afresh on each call. A file that does not exist yet gives an empty
    // string, so a test can poll this before the program has written its profile.
    std::string Profile() const {
        std::ifstream in(root.path() / "TarvoWAGO.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Built before a test's body runs and destroyed after the body's locals, so a Program declared
    // in a test is gone before its root is.
    testkit::TempRoot root;
};

TEST_F(TarvoWago, RegServerWritesEveryKeyAndEnds) {
    // An ASSERT, because the keys below mean nothing unless registration has finished with status
    // 0.
    ASSERT_EQ(Program({"-RegServer"}).Wait(30s), 0);
    const std::string clsid = std::string("CLSID\\") + kClassText;
    // The rows check that the entries lead to each other: the executable name to the AppID, both
    // program ids to the class, and the class back to them, to the type library and to the same
    // executable path that Program starts.
    const struct {
        std::string key, value, data;
    } keys[] = {
        {std::string("AppID\\") + kAppId, "", "TarvoWAGO"},
        {"AppID\\TarvoWAGO.EXE", "AppID", kAppId},
        {"TarvoWAGO.EthernetFPC.1", "", "EthernetFPC Class"},
        {"TarvoWAGO.EthernetFPC.1\\CLSID", "", kClassText},
        {"TarvoWAGO.EthernetFPC", "", "EthernetFPC Class"},
        {"TarvoWAGO.EthernetFPC\\CLSID", "", kClassText},
        {"TarvoWAGO.EthernetFPC\\CurVer", "", "TarvoWAGO.EthernetFPC.1"},
        {clsid, "", "EthernetFPC Class"},
        {clsid, "AppID", kAppId},
        {clsid + "\\ProgID", "", "TarvoWAGO.EthernetFPC.1"},
        {clsid + "\\VersionIndependentProgID", "", "TarvoWAGO.EthernetFPC"},
        {clsid + "\\LocalServer32", "", std::string(TARVO_WAGO)},
        {clsid + "\\TypeLib", "", kLibId},
        {std::string("TypeLib\\") + kLibId + "\\1.0", "", "TarvoWAGO 1.0 Type Library"},
        {std::string("Tarvo\\") + kClassText, "", "WAGO-Ethernet TCP/IP FPC"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
    EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot, clsid + "\\Programmable"));
    // Ties the text used in the keys above to the binary class id that the other tests connect
    // with.
    EXPECT_EQ(StringFromCLSID(wago::kEthernetFPCClsid), kClassText);
}

// Tests that start the program themselves register nothing: a creation by class id would
// otherwise start a second one while the first is not yet serving.
TEST_F(TarvoWago, CreatedByClassIdItAnswersAndEndsOnShutdownWhileHeld) {
    // Declared before x, so that on every way out of the test x is destroyed first.
    Program program({"-Embedding"});
    auto x = testkit::Connect(wago::kEthernetFPCClsid);
    ASSERT_TRUE(x);
    std::int32_t code = 0;
    EXPECT_EQ(x->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 12);
    Bstr name, items;
    EXPECT_EQ(x->GetTypeName(name.InOut()), S_OK);
    EXPECT_EQ(name.Utf8(), "WAGO-Ethernet TCP/IP FPC");
    EXPECT_EQ(x->GetSpecialItems(items.InOut()), S_OK);
    EXPECT_EQ(items.Utf8(), "Analog Outputs\nAnalog Inputs\nDigital Outputs\nDigital Inputs");

    Bstr empty("");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The call answers twice, by its HRESULT and by ok. Starting ok at VARIANT_FALSE means a true
    // result must have been written by the call.
    EXPECT_EQ(x->Open(empty.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);

    const struct {
        const char* text;
        bool ok;
        const char* answer;
    } cases[] = {{"%rw4096", true, "%RW4096"}, {"%RW100", false, "%RW100"}};
    // Request rewrites the text in place: %rw4096 is accepted and comes back as %RW4096. The
    // refused %RW100 comes back unchanged and still returns S_OK, so only ok tells the two apart.
    for (const auto& k : cases) {
        Bstr text(k.text);
        XItemInfo info{};
        // Reset on each pass, or the true left by Open or by the previous item could pass for this
        // item's answer.
        ok = VARIANT_FALSE;
        EXPECT_EQ(x->Request(text.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok == VARIANT_TRUE, k.ok) << k.text;
        EXPECT_EQ(text.Utf8(), k.answer);
        if (k.ok) {
            EXPECT_EQ(info.reserved, 0);
            EXPECT_EQ(info.access, 1);
            EXPECT_EQ(info.type, 8);
        }
    }

    // The object is still held: the command ends the program anyway.
    EXPECT_EQ(testkit::Request(x.get(),
                               "<?xml version=\"1.0\"?><command><SHUTDOWNDRIVER/></command>", &ok),
              "");
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(program.Wait(30s), 0);
}

// A data root that others may change is refused before anything is written into it: the crash
// reporter's log folder too.
TEST_F(TarvoWago, ARefusedDataRootGetsNothingWrittenIntoIt) {
    namespace fs = std::filesystem;
    fs::permissions(root.path(), fs::perms(0777));
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            names.push_back(e.path().string());
        return names;
    };
    // Taken after the permissions change and before the start, so whatever the root already holds
    // is not blamed on the program.
    const std::vector<std::string> before = listing();
    const int status = Program({"-Embedding"}).Wait(30s);
    // The status is kept in a variable so that owner-only access is restored before any check
    // runs.
    fs::permissions(root.path(), fs::perms(0700));
    EXPECT_NE(status, 0);
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(fs::exists(root.path() / "log"));
}

TEST_F(TarvoWago, ShowObserverOpensTheObserverWindow) {
    Program program({"-Embedding"}, true);
    auto x = testkit::Connect(wago::kEthernetFPCClsid);
    ASSERT_TRUE(x);
    // The dialog logic reads such a text as address, timeout 2000, pause 10 and, through OFFLINE,
    // simulation on.
    ASSERT_TRUE(testkit::OpenAndStart(x.get(), "127.0.0.1,2000,10,OFFLINE"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(
        testkit::Request(x.get(), "<?xml version=\"1.0\"?><command><ShowObserver/></command>", &ok),
        "");
    // This shows only that the command was accepted; the poll below waits for the window's own
    // trace in the profile.
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The opened window keeps its column widths in the program's profile.
    EXPECT_TRUE(
        testkit::WaitFor([&] { return Profile().find("Version=1") != std::string::npos; }, 30s))
        << Profile();
    // The reply is ignored here, since the exit status on the next line is what proves the
    // shutdown.
    testkit::Request(x.get(), testkit::kShutdown);
    EXPECT_EQ(program.Wait(30s), 0);
}

}  // namespace
