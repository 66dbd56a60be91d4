// The real TarvoBrask: its registration, its class created by class id over real sockets, and
// a soft PLC served end to end through Quorvix and XML-DA, with the soft-PLC simulator as the
// runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/XParser.h"
#include "drivers/brask/Quillex.h"
#include "drivers/brask/QuillexWorker.h"
#include "libs/dorna/tests/DornaRuntime.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TarvoProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

// Runs the driver's executable with the given arguments. With a registration switch it does its
// work and exits, so Wait gives the result straight away; with -Embedding it serves objects and
// ends after the last one is released.
class Program : public testkit::TarvoProcess {
public:
    explicit Program(std::vector<std::string> args) : TarvoProcess(TARVO_BRASK, std::move(args)) {}
};

// The class id as registry text. brask::kQuillexClsid is the same id in the form the activation
// calls take, and the tests use both, so the two must agree.
constexpr const char* kClsid = "{8B2ED8C5-3D7E-4A81-9454-3F15045DAED5}";

class TarvoBraskTest : public dorna::test::DornaRuntime {
protected:
    // The driver runs in a process of its own here, so the library path is handed over through the
    // registry and must be written before that process starts.
    void SetUp() override {
        DornaRuntime::SetUp();
        ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, brask::kSettingsKey,
                                        brask::kLibraryValue, DORNA32_LIBRARY));
    }
};

TEST_F(TarvoBraskTest, RegServerWritesTheDriverKeyAndTheClassAndUnregServerRemovesThem) {
    // Wait returns the exit code only after the program has ended, so the registry is complete
    // when the checks below look at it.
    EXPECT_EQ(Program({"-RegServer"}).Wait(), 0);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid, ""),
              "Brask Quillex");
    EXPECT_EQ(LocalServerPath(brask::kQuillexClsid), std::string(TARVO_BRASK));
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoBrask.Quillex\\CurVer", ""),
              "TarvoBrask.Quillex.1");
    // Follows the chain a lookup by name takes: the name without a version points through CurVer
    // to TarvoBrask.Quillex.1, whose CLSID key gives the class id.
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoBrask.Quillex.1\\CLSID", ""), kClsid);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, std::string("CLSID\\") + kClsid, ""),
              "Quillex Class");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "AppID\\TarvoBrask.EXE", "AppID"),
              "{1350FAC8-1301-4102-A356-63C9AB169BD3}");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot,
                                  "TypeLib\\{727C4628-1162-4D5E-8D34-5FB5D4FDBF41}\\1.0", ""),
              "TarvoBrask 1.0 Type Library");

    // The slash form is used here and the dash form above, so the test covers both ways of writing
    // a switch.
    EXPECT_EQ(Program({"/UnregServer"}).Wait(), 0);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid));
    EXPECT_FALSE(LocalServerPath(brask::kQuillexClsid));
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, "TarvoBrask.Quillex"));
}

TEST_F(TarvoBraskTest, TheClassAnswersForItselfAndTakesEveryTextAsAnAddress) {
    // Create finds the program through its class registration, so this has to come first.
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    auto object = testkit::Create(brask::kQuillexClsid);
    ASSERT_TRUE(object);
    std::int32_t code = 0;
    ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 11);
    Bstr name;
    ASSERT_EQ(object->GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Brask Quillex");

    struct Case {
        const char* text;
        VARIANT_BOOL ok;
        const char* answer;
        XItemInfo info;
    };
    // An accepted text comes back in normal form: the address in capitals, the access suffix still
    // in small letters, and a leading Q turned into A. XML texts get no special handling: they are
    // refused as addresses and come back unchanged.
    const Case cases[] = {
        {"db10,dw4,rw", VARIANT_TRUE, "DB10,DW4,rw", {0, 2, 8}},
        {"QD8-4", VARIANT_TRUE, "AD8-4", {0, 1, 20}},
        {"<?xml version=\"1.0\"?><request><properites/></request>",
         VARIANT_FALSE,
         "<?xml version=\"1.0\"?><request><properites/></request>",
         {7, 7, 7}},
        {"<?xml version=\"1.0\"?><command><ShutdownDriver/></command>",
         VARIANT_FALSE,
         "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>",
         {7, 7, 7}},
    };
    for (const Case& c : cases) {
        Bstr text(c.text);
        // The sevens are markers. A refused text must leave them in place, which is why the
        // refused cases expect 7 for access and type.
        XItemInfo info{7, 7, 7};
        // 3 is neither VARIANT_TRUE nor VARIANT_FALSE, so the comparison below passes only if
        // Request has set the flag.
        VARIANT_BOOL ok = 3;
        ASSERT_EQ(object->Request(text.InOut(), &info, &ok), S_OK) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(text.Utf8(), c.answer);
        EXPECT_EQ(info.access, c.info.access) << c.text;
        EXPECT_EQ(info.type, c.info.type) << c.text;
    }

    Bstr connection("anything,OFFLINE");
    // Starts as true, so the check shows that the call itself reports no change.
    VARIANT_BOOL changed = VARIANT_TRUE;
    ASSERT_EQ(object->ConfigConnection(connection.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(connection.Utf8(), "anything,OFFLINE");
    Bstr special("x");
    ASSERT_EQ(object->GetSpecialItems(special.Put()), S_OK);
    EXPECT_EQ(special.Utf8(), "");
    EXPECT_EQ(object->Reserved(std::int32_t{5}), S_OK);
    Bstr text("MW10");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(object->NormalizeItemText(text.InOut(), &ok), S_OK);
    // The text comes back as the next word address, not as it went in: MW10 covers bytes 10 and
    // 11, so the next word starts at byte 12.
    EXPECT_EQ(text.Utf8(), "MW12");
}

TEST_F(TarvoBraskTest, ReadsAndWritesTheSoftPlcAndCarryMinusOneWithoutTheLibrary) {
    ASSERT_TRUE(StartSim());
    ASSERT_EQ(plc_.Command("set M 0 10 1234"), "ok");
    // The order matters: the second pass overwrites the library path and nothing in the loop puts
    // it back. The simulator keeps running in both passes, so the -1 of the second comes from the
    // missing library and not from a stopped runtime.
    for (bool withLibrary : {true, false}) {
        SCOPED_TRACE(withLibrary ? "library" : "no library");
        if (!withLibrary) {
            ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, brask::kSettingsKey,
                                            brask::kLibraryValue,
                                            (root_.path() / "nothing.so").string()));
        }
        // A new process for each pass, started after the registry change, so no library loaded in
        // the first pass carries over to the second. This test registers no class; Connect has to
        // reach the program started here.
        Program program({"-Embedding"});
        auto object = testkit::Connect(brask::kQuillexClsid);
        ASSERT_TRUE(object);
        // The device name in Open's second text.
        ASSERT_TRUE(testkit::OpenAndStart(object.get(), "", "Plc"));
        Bstr address("MW10,rw");
        XItemRef ref{};
        ASSERT_EQ(object->AddItem(address.get(), &ref), S_OK);
        ASSERT_NE(ref.handle, 0);
        EXPECT_EQ(ref.access, 2);
        EXPECT_EQ(ref.type, XT_UINT16);

        XItemValue value{};
        ASSERT_TRUE(testkit::ReadValue(object.get(), ref.handle, value));
        if (withLibrary) {
            EXPECT_EQ(value.status, 0);
            // Flag bytes 12 34 are read high byte first.
            EXPECT_EQ(value.value.u16, 0x1234);
        } else {
            EXPECT_EQ(value.status, -1);
        }
        ASSERT_EQ(object->Stop(), S_OK);
        // The reference must go before the wait: while the test still holds the object, the server
        // has a reason to stay up and Wait would run into its limit.
        object.Reset();
        // The last object gone, the server ends by itself.
        EXPECT_EQ(program.Wait(30s), 0);
    }
}

// Several objects, the first of them on the program the test started or on one that
// activation started, all released: the program ends, and no other copy stays behind in the
// data root.
TEST_F(TarvoBraskTest, TheServerEndsAfterItsLastOfSeveralObjectsAndNoneStaysBehind) {
    // Needed for the objects made with Create, above all in the second pass, where no program is
    // running yet and activation has to start one.
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    for (bool startedByTest : {true, false}) {
        SCOPED_TRACE(startedByTest ? "started by the test" : "started by activation");
        std::optional<Program> program;
        std::vector<ComPtr<IXTarvo>> objects;
        if (startedByTest) {
            program.emplace(std::vector<std::string>{"-Embedding"});
            // Connecting before the first Create means the test's own program already serves the
            // class, so the other six objects join it instead of starting a second copy.
            objects.push_back(testkit::Connect(brask::kQuillexClsid));
        }
        while (objects.size() < 7)
            objects.push_back(testkit::Create(brask::kQuillexClsid));
        for (auto& object : objects) {
            ASSERT_TRUE(object);
            std::int32_t code = 0;
            ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
            EXPECT_EQ(code, 11);
        }
        // One program serves them all.
        EXPECT_EQ(road::ProcessesServing(TARVO_BRASK, root_.path()).size(), 1u);
        // Releases all seven objects at once; both waits below depend on no reference being left.
        objects.clear();
        if (program) {
            EXPECT_EQ(program->Wait(60s), 0);
        }
        // In the second pass the test holds no process to wait for, so the end is seen by looking
        // for programs that serve this data root. The limit to the data root keeps copies run by
        // other tests out of the count.
        EXPECT_TRUE(testkit::WaitFor([&] {
            return road::ProcessesServing(TARVO_BRASK, root_.path()).empty();
        })) << road::ProcessesServing(TARVO_BRASK, root_.path()).size()
            << " still run";
    }
}

// Quorvix serves a soft PLC through TarvoBrask: values set in the runtime reach an XML-DA
// client, and values the client writes land in the runtime.
TEST(BraskRoad, QuorvixReadsAndWritesSoftPlcValues) {
    // This test has no DornaRuntime fixture, so it sets the name prefix and the library path
    // itself.
    testkit::QuorvixProcess q;
    // The process id keeps runs at the same time apart. The simulator must get the same prefix on
    // its command line as the registry holds, or the library and the simulator would not find each
    // other.
    std::string prefix = "braskroad" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux", "NamePrefix",
                                    prefix));
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, brask::kSettingsKey, brask::kLibraryValue,
                                    DORNA32_LIBRARY));
    sim::SoftPlcProcess plc;
    ASSERT_TRUE(plc.Start({"--prefix", prefix}));
    // Flags are read high byte first, so 01 02 is 0x0102, or 258. Data words are low byte first,
    // so 34 12 is 0x1234, or 4660. These are the two values the client waits for below.
    ASSERT_EQ(plc.Command("set M 0 10 0102"), "ok");
    ASSERT_EQ(plc.Command("set D 5 0 3412"), "ok");
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_BRASK}));
    auto item = testkit::QuorvixProcess::WorkbookItem;
    std::string device = testkit::QuorvixProcess::WorkbookDevice(
        "Soft", brask::kQuillexClsid, "", "Plc",
        item("Flags", "MW10,rw", 8) + item("Word", "DB5,DW0,rw", 8) +
            item("Bit", "DB5,D1.3,rw", 4));
    q.ServiceFile(q.WriteWorkbook("Soft.opc", device));
    // The workbook and the driver's registration must be in place before the service starts, and
    // the client is made only once the service is up.
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    // Waits up to 60 s for the value to appear, so it serves for the first reads and for reading
    // back a write. On failure the message shows the last value seen.
    auto reads = [&](const char* id, const char* value) {
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitValue(id, value, 60s, &last)) << id << " reads " << last.Text();
    };
    reads("Soft.Plc.Flags", "258");
    reads("Soft.Plc.Word", "4660");

    std::string error;
    // 43981 is 0xABCD, stored in the flags as ab cd. 22136 is 0x5678, stored in the data word as
    // 78 56.
    EXPECT_TRUE(client.Write("Soft.Plc.Flags", "xsd:unsignedShort", "43981", &error)) << error;
    EXPECT_TRUE(client.Write("Soft.Plc.Word", "xsd:unsignedShort", "22136", &error)) << error;
    EXPECT_TRUE(client.Write("Soft.Plc.Bit", "xsd:boolean", "true", &error)) << error;
    reads("Soft.Plc.Flags", "43981");
    reads("Soft.Plc.Word", "22136");
    // Asks the simulator directly, which shows that the write reached the runtime's memory and not
    // just the value the server hands to its client.
    EXPECT_TRUE(testkit::WaitFor([&] { return plc.Command("get M 0 10 2") == "data abcd"; }, 60s));
    // Data words low byte first; the bit set in data word 1 keeps the rest of the word.
    EXPECT_TRUE(
        testkit::WaitFor([&] { return plc.Command("get D 5 0 4") == "data 78560800"; }, 60s))
        << plc.Command("get D 5 0 4");
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
