// The first generation's shell as a client meets it: the test server's program, its class
// created by class id over real sockets, registering and ending as the shell decides.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/RoadClient.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// The same id as kClassText in binary form: three numbers, then the last eight bytes in the order
// they are written. Activation uses this one and the registry checks use the text, so the two must
// change together, along with the id the test server registers.
const CLSID kClass{0x5D0C2A61, 0x3B7E, 0x4C11, {0x9A, 0x40, 0x1E, 0x77, 0x2B, 0x6C, 0x90, 0x15}};
const char* const kClassText = "{5D0C2A61-3B7E-4C11-9A40-1E772B6C9015}";
const char* const kAppId = "{5D0C2A62-3B7E-4C11-9A40-1E772B6C9016}";
const char* const kLibId = "{5D0C2A63-3B7E-4C11-9A40-1E772B6C9017}";

class Program : public testkit::TarvoProcess {
public:
    // The offscreen flag selects the display environment handed to the process; the settings
    // dialog test is the one that sets it.
    Program(std::vector<std::string> args, bool offscreen = false)
        : TarvoProcess(TEST_SPS_SERVER, std::move(args),
                       testkit::DisplayEnvironment(offscreen).get()) {}
};

// Tests that start the program themselves register nothing: a creation by class id would
// otherwise start a second one while the first is not yet serving.
class SpsShellTest : public ::testing::Test {
protected:
    // Reads the log that the test server keeps in the test's root, one line per call, made of the
    // method name and the thread, as in "Open main". If the file does not exist, the result is
    // empty.
    std::vector<std::string> Calls() const {
        std::ifstream in(root.path() / "TestSpsServer.calls");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    static bool OpenAndStart(IXTarvo* x, const std::string& connection) {
        return testkit::OpenAndStart(x, connection, "device");
    }
    // Holds the registry hives and the call log of one test. As a fixture member it outlives the
    // Program and interface objects, which are locals of the test bodies.
    testkit::TempRoot root;
};

TEST_F(SpsShellTest, RegServerWritesEveryKeyAndUnregServerRemovesThemForGood) {
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    // An empty value name stands for the key's default value. Some keys appear twice, once for the
    // default and once for AppID.
    struct Key {
        std::string key, value, data;
    } keys[] = {
        {std::string("AppID\\") + kAppId, "", "TestSpsServer"},
        {"AppID\\TestSpsServer.EXE", "AppID", kAppId},
        {"TestSpsServer.Slave.1", "", "Slave Class"},
        {"TestSpsServer.Slave.1\\CLSID", "", kClassText},
        {"TestSpsServer.Slave", "", "Slave Class"},
        {"TestSpsServer.Slave\\CLSID", "", kClassText},
        {"TestSpsServer.Slave\\CurVer", "", "TestSpsServer.Slave.1"},
        {std::string("CLSID\\") + kClassText, "", "Slave Class"},
        {std::string("CLSID\\") + kClassText, "AppID", kAppId},
        {std::string("CLSID\\") + kClassText + "\\ProgID", "", "TestSpsServer.Slave.1"},
        {std::string("CLSID\\") + kClassText + "\\VersionIndependentProgID", "",
         "TestSpsServer.Slave"},
        {std::string("CLSID\\") + kClassText + "\\LocalServer32", "", std::string(TEST_SPS_SERVER)},
        {std::string("CLSID\\") + kClassText + "\\TypeLib", "", kLibId},
        {std::string("TypeLib\\") + kLibId + "\\1.0", "", "TestSpsServer 1.0 Type Library"},
        // The driver key with string 1's name and string 1000's text.
        {std::string("Tarvo\\") + kClassText, "", "Test Slave"},
    };
    for (const Key& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
    EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot,
                                    std::string("CLSID\\") + kClassText + "\\Programmable"));

    // The registration ends the program, and the start that unregisters writes nothing again.
    ASSERT_EQ(Program({"/unregserver"}).Wait(), 0);
    // Every key of the table must be gone, including those that held several values. The shared
    // parent "Tarvo" is not this class's own and has to stay.
    for (const Key& k : keys)
        EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, k.key)) << k.key;
    EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot, "Tarvo"));
    // Searching the hive file as plain text also finds leftovers that the table does not list,
    // such as a forgotten subkey that still carries the program's name or class id.
    auto hive = root.path() / "registry" / Registry::HiveFileName(Hive::ClassesRoot);
    std::ifstream in(hive);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("TestSpsServer"), std::string::npos) << text;
    EXPECT_EQ(text.find(kClassText), std::string::npos) << text;
}

TEST_F(SpsShellTest, EveryCallRunsOnTheMainThreadAndPropertiesAreNoCommand) {
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    auto x = testkit::Create(kClass);  // started by activation
    ASSERT_TRUE(x);
    ASSERT_TRUE(OpenAndStart(x.get(), "1,,,,OFFLINE,1"));
    Bstr address("%RW10");
    XItemRef ref{};
    ASSERT_EQ(x->AddItem(address.get(), &ref), S_OK);
    EXPECT_NE(ref.handle, 0);
    const std::string properties = "<?xml version=\"1.0\"?><request><properites/></request>";
    // Preset to true, so the VARIANT_FALSE expected below must have been written by the call.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(testkit::Request(x.get(), properties, &ok), properties);
    EXPECT_EQ(ok, VARIANT_FALSE);
    testkit::Request(x.get(), testkit::kShutdown, &ok);
    EXPECT_EQ(ok, VARIANT_TRUE);

    std::vector<std::string> calls = Calls();
    // The log must match exactly, in order and in number. The second "Request main" is the
    // shutdown command, so that call runs on the main thread like the others.
    EXPECT_EQ(calls, (std::vector<std::string>{"Open main", "Start main", "AddItem main",
                                               "Request main", "Request main"}));
}

TEST_F(SpsShellTest, AnIdleServerEndsAfterItsLastObject) {
    Program program({"-Embedding"});
    {
        auto x = testkit::Connect(kClass);
        ASSERT_TRUE(x);
        ASSERT_TRUE(OpenAndStart(x.get(), "1,COM1,,,COM,1"));
        // While x is held the program has to keep running; the end of this block releases x, and
        // only then can the idle end follow.
        EXPECT_FALSE(program.Ended());
    }
    EXPECT_EQ(program.Wait(30s), 0);
}

// A registered class, the program started by the test and seven objects on it: once all are
// released it ends, and no second copy was started beside it.
TEST_F(SpsShellTest, TheStartedProgramEndsAfterTheLastOfSeveralObjectsAndNoneStaysBehind) {
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    Program program({"-Embedding"});
    std::vector<ComPtr<IXTarvo>> objects;
    // The first object comes through Connect, so the started program is already serving when
    // Create asks by class id. With the class registered, an earlier Create could start a second
    // copy.
    objects.push_back(testkit::Connect(kClass));
    while (objects.size() < 7)
        objects.push_back(testkit::Create(kClass));
    for (auto& x : objects)
        ASSERT_TRUE(x && OpenAndStart(x.get(), "1,,,,OFFLINE,1"));
    // Checked while all seven objects are held: one process must be serving them all.
    EXPECT_EQ(road::ProcessesServing(TEST_SPS_SERVER, root.path()).size(), 1u);
    objects.clear();
    EXPECT_EQ(program.Wait(60s), 0);
    // The wait above covers only the process this test started. This check looks for any process
    // still serving from the same root.
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return road::ProcessesServing(TEST_SPS_SERVER, root.path()).empty(); }));
}

TEST_F(SpsShellTest, AServerStaysUpAfterItsLastObjectUntilItIsShutDown) {
    Program program({"/server"});
    {
        auto x = testkit::Connect(kClass);
        ASSERT_TRUE(x);
    }
    // Well past the idle time (200 ms) the server still serves.
    EXPECT_EQ(program.Wait(2s), -2);
    // Nothing is registered in this test, so the creation can succeed only through the server that
    // is already running.
    auto x = testkit::Create(kClass);
    ASSERT_TRUE(x);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(testkit::Request(x.get(),
                               "<?xml version=\"1.0\"?><command><SHUTDOWNDRIVER/></command>", &ok),
              "");
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The client still holds x here, so the shutdown command must end the program without waiting
    // for the last release.
    EXPECT_EQ(program.Wait(30s), 0);
}

TEST_F(SpsShellTest, ReadsAreAnsweredWhileTheSettingsDialogIsOpen) {
    Program program({"-Embedding"}, true);
    // Two objects on one server: ConfigConnection blocks the second thread on the first object
    // until the dialog closes, while this thread keeps reading through the other.
    auto dialogs = testkit::Connect(kClass);
    auto reader = testkit::Create(kClass);
    ASSERT_TRUE(dialogs && reader);
    ASSERT_TRUE(OpenAndStart(reader.get(), "1,,,,OFFLINE,1"));
    Bstr address("%RW10");
    XItemRef ref{};
    ASSERT_EQ(reader->AddItem(address.get(), &ref), S_OK);

    std::atomic<bool> done{false};
    HRESULT hr = E_FAIL;
    VARIANT_BOOL changed = VARIANT_FALSE;
    Bstr text("1,COM1,,,COM,1");
    std::thread dialog([&] {
        hr = dialogs->ConfigConnection(text.InOut(), &changed);
        done = true;
    });
    // The dialog closes itself once a Read was answered while it was open.
    int answered = 0;
    // Bounds the loop, so that reading stops after 60 seconds even if the dialog has not closed.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < until) {
        XReadRequest r{ref.handle, 0, 1, 0};
        std::int32_t* errors = nullptr;
        // On success the error array belongs to the caller and is freed at once, since only the
        // answer of the Read below matters.
        if (reader->QueryRead(1, &r, &errors) == S_OK)
            CoTaskMemFree(errors);
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        if (reader->Read(&count, &values) == S_OK)
            ++answered;
        // Also runs after a failed Read, which is why count and values start each round as 0 and
        // null.
        FreeXItemValues(values, count);
        std::this_thread::sleep_for(10ms);
    }
    // Only done is atomic. The result, the flag and the text are written by the other thread, so
    // they may be read only after the join.
    dialog.join();
    EXPECT_EQ(hr, S_OK);
    std::string calls;
    for (const std::string& call : Calls())
        calls += call + "\n";
    EXPECT_EQ(changed, VARIANT_TRUE) << calls;
    EXPECT_EQ(text.Utf8(), "1,COM1,,,COM,1;read while open");
    EXPECT_GT(answered, 0);
    // Takes what follows the first space, so "Read main" gives "main". Even the calls answered
    // while the dialog was open must have run on the main thread.
    for (const std::string& call : Calls())
        EXPECT_EQ(call.substr(call.find(' ') + 1), "main") << call;

    testkit::Request(reader.get(), testkit::kShutdown);
    EXPECT_EQ(program.Wait(30s), 0);
}

}  // namespace
