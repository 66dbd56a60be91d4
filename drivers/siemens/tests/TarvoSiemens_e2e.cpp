// TarvoSiemens as Quorvix meets it: the real program, started by activation or by the test,
// its classes over real sockets.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/XParser.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/TarvoProgram.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace driverkit;
using namespace siemens;
using namespace siemens::test;
using namespace std::chrono_literals;

namespace {

// The returned element points into the tree that the caller's `xml` holds, so that parser must
// outlive it. The path starts below the root element and steps down with backslashes, as in
// `result\OnToogleSimulation`. Text that does not parse gives null, which callers check before
// they read attributes.
const xbase::CXParserElement* Answer(xbase::CXParser& xml, const std::string& text,
                                     const char* path) {
    if (!xml.Parse(text))
        return nullptr;
    return xml.Root().FindElement(path, false);
}

// Takes the null that Answer may return. A missing element or attribute gives -1, which matches
// neither the 0 nor the 1 the tests expect, so an absent flag cannot pass for a cleared one.
int IntAttribute(const xbase::CXParserElement* e, const char* name) {
    auto* a = e ? e->FindAttribute(name, false) : nullptr;
    return a ? a->GetIntValue() : -1;
}

// Indexed like kClasses, so the order of both tables must stay the same. The names are compared
// exactly, down to the two spaces before "Lite" in the S5-Lan entry.
const char* const kDisplayNames[kClassCount] = {
    "Siemens S5 AS511",          "Siemens S5 H1", "Siemens S7 MPI Bus + PPI",
    "Siemens S7 TCP/IP",         "Siemens 3964R", "Siemens S5 H1 over TCP/IP",
    "S5-Lan (S5-LanLink)  Lite", "S7-Lan (Lite)", "PC/MPI + PPI Lite",
};
// Also in the order of kClasses. The codes have gaps (index 3 has 4, index 4 has 14), so they
// cannot be computed from the index. An entry left out at the end would silently become 0.
const std::int32_t kCodes[kClassCount] = {1, 2, 3, 4, 14, 23, 25, 26, 27};

class TarvoSiemensTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it. A Program declared in the body goes
    // first, and its destructor kills a child that still runs, so no such child outlives the root.
    testkit::TempRoot root;
};

TEST_F(TarvoSiemensTest, RegServerWritesTheDriverKeyAndClassesAndUnregServerRemovesThem) {
    // The temporary Program lives until the end of this statement. Wait gives -2 on timeout and -1
    // after a signal, so 0 means the registration ran to a normal exit.
    EXPECT_EQ(Program({"-RegServer"}).Wait(), 0);
    auto subkeys = Registry::SubKeys(Hive::ClassesRoot, "Tarvo");
    // The count and the lookup by class id in the loop belong together: with every class found and
    // the total equal, there is no room for a stray key.
    EXPECT_EQ(subkeys.size(), kClassCount);
    for (std::size_t i = 0; i < kClassCount; ++i) {
        std::string clsid = StringFromCLSID(kClasses[i].clsid);
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "Tarvo\\" + clsid, ""), kDisplayNames[i])
            << clsid;
        EXPECT_EQ(LocalServerPath(kClasses[i].clsid), std::string(TARVO_SIEMENS));
        std::string progId = std::string("TarvoSiemens.") + kClasses[i].coclass;
        // The name without a version leads through CurVer to the one ending in ".1", and that one
        // leads to the class id. Both steps must hold for a lookup by the short name to reach the
        // class.
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, progId + "\\CurVer", ""), progId + ".1");
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, progId + ".1\\CLSID", ""), clsid);
    }
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "AppID\\TarvoSiemens.EXE", "AppID"),
              "{3C7551F8-7917-4047-87E6-673F70BCFC63}");

    // Slash and capitals here, dash and mixed case above: the program has to accept both forms of
    // a switch.
    EXPECT_EQ(Program({"/UNREGSERVER"}).Wait(), 0);
    // Unregistering empties the Tarvo key but leaves the key itself in place.
    EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot, "Tarvo"));
    EXPECT_TRUE(Registry::SubKeys(Hive::ClassesRoot, "Tarvo").empty());
    for (const auto& c : kClasses) {
        EXPECT_FALSE(LocalServerPath(c.clsid));
        EXPECT_FALSE(
            Registry::KeyExists(Hive::ClassesRoot, std::string("TarvoSiemens.") + c.coclass));
    }
    EXPECT_FALSE(
        Registry::KeyExists(Hive::ClassesRoot, "AppID\\{3C7551F8-7917-4047-87E6-673F70BCFC63}"));
    // Nothing in the files names the classes any more.
    auto hive = root.path() / "registry" / Registry::HiveFileName(Hive::ClassesRoot);
    std::string text = xbase::LoadFile(hive.string()).value_or("");
    EXPECT_EQ(text.find("TarvoSiemens"), std::string::npos) << text;
}

TEST_F(TarvoSiemensTest, EveryClassAnswersItsNameCodeAndPropertiesWhenCreatedByClassId) {
    // Registration has to be finished first: the loop uses Create, which tries once and relies on
    // activation to find the program. No Program object owns the server started that way, so the
    // shutdown request at the end is what stops it.
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    ComPtr<IXTarvo> last;
    // The server registers its classes in table order: once the last one answers, all do, and
    // no later creation starts a second server.
    for (std::size_t i = kClassCount; i-- > 0;) {
        auto object = Create(kClasses[i].clsid);
        ASSERT_TRUE(object) << kDisplayNames[i];
        Bstr name;
        ASSERT_EQ(object->GetTypeName(name.Put()), S_OK);
        EXPECT_EQ(name.Utf8(), kDisplayNames[i]);
        std::int32_t code = 0;
        ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
        EXPECT_EQ(code, kCodes[i]);

        VARIANT_BOOL ok = VARIANT_FALSE;
        // The spelling "properites" is what the server understands and also what it names its
        // answer, so the request and the lookup below must both keep it.
        std::string text =
            Request(object.get(), "<?xml version=\"1.0\"?><request><properites/></request>", &ok);
        EXPECT_EQ(ok, VARIANT_TRUE);
        xbase::CXParser xml;
        auto* p = Answer(xml, text, "properites");
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(IntAttribute(p, "bIsOnEditChannelSupported"), 0);
        EXPECT_EQ(IntAttribute(p, "bIsSelectLanguageSupported"), 1);
        // Only AS511 reports simulation here, although the other classes accept an OFFLINE mode
        // word in their connection text too.
        EXPECT_EQ(IntAttribute(p, "bIsSimulationSupported"), i == kAS511 ? 1 : 0)
            << kDisplayNames[i];
        EXPECT_EQ(IntAttribute(p, "bIsSimulationActive"), 0);
        // Keeps this turn's object alive until the next turn has created its own. Without it the
        // server would hold no object between two turns and could end on idle.
        last = object;
    }
    Request(last.get(), kShutdown);
}

TEST_F(TarvoSiemensTest, ToggleSimulationAddsAndRemovesOffline) {
    Program program({"-Embedding"});
    auto object = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(object);
    // Returns the new connection text and the simulation flag. The EXPECT does not stop the
    // lambda, so a missing result goes on as "?" and -1 and fails the comparison too. The
    // connection is put into the XML unescaped, so it must not contain quotes or markup
    // characters.
    auto toggle = [&](const std::string& connection) {
        std::string text = Request(
            object.get(), "<?xml version=\"1.0\"?><command><OnToogleSimulation Connection=\"" +
                              connection + "\"/></command>");
        xbase::CXParser xml;
        auto* r = Answer(xml, text, "result\\OnToogleSimulation");
        EXPECT_TRUE(r) << text;
        auto* c = r ? r->FindAttribute("Connection", false) : nullptr;
        return std::make_pair(c ? c->TextValue() : std::string("?"),
                              IntAttribute(r, "bIsSimulationActive"));
    };
    // The comma comes and goes with the word: "COM2:" becomes "COM2:,OFFLINE" and then "COM2:"
    // again. The word is recognized in lower case as well.
    EXPECT_EQ(toggle("COM2:"), std::make_pair(std::string("COM2:,OFFLINE"), 1));
    EXPECT_EQ(toggle("COM2:,OFFLINE"), std::make_pair(std::string("COM2:"), 0));
    EXPECT_EQ(toggle("COM2:,offline"), std::make_pair(std::string("COM2:"), 0));

    // A class without simulation builds no result. The program serves its classes one after
    // the other: a creation before this one is served would start a second program.
    auto s7 = Connect(kClasses[kS7H1].clsid);
    ASSERT_TRUE(s7);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(Request(s7.get(),
                      "<?xml version=\"1.0\"?><command><OnToogleSimulation "
                      "Connection=\"1.2.3.4\"/></command>",
                      &ok),
              "");
    EXPECT_EQ(ok, VARIANT_TRUE);

    // Toggle and shutdown in one command: the answer comes, then the program ends.
    std::string text =
        Request(object.get(),
                "<?xml version=\"1.0\"?><command><OnToogleSimulation Connection=\"COM1:\"/>"
                "<ShutdownDriver/></command>");
    EXPECT_NE(text.find("COM1:,OFFLINE"), std::string::npos) << text;
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(TarvoSiemensTest, ShutdownDriverEndsTheProgramWhileClientsHoldObjects) {
    Program program({"-Embedding"});
    auto first = Connect(kClasses[kS5TCPIP].clsid);
    auto second = Connect(kClasses[kS7MPI].clsid);
    ASSERT_TRUE(first && second);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(Request(first.get(), kShutdown, &ok), "");
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(program.Wait(), 0);
    // The other client's object is gone with the program.
    std::int32_t code = 0;
    // The literal lies above the signed 32-bit range, so the cast gives it the type of the result.
    // The call must follow the Wait above, or it might still reach a living program.
    EXPECT_EQ(second->GetProtocolCode(&code), static_cast<HRESULT>(0x800706BA));
}

TEST_F(TarvoSiemensTest, AnIdleServerEndsSoonAfterItsLastObjectGoes) {
    Program program({"-Embedding"});
    auto a = Connect(kClasses[kS5Lan].clsid);
    ASSERT_TRUE(a);
    // An object of another class, so the test shows that the program counts its objects across
    // classes, not for each one.
    auto b = Connect(kClasses[kS7Lan].clsid);
    ASSERT_TRUE(b);
    a.Reset();
    // One object still lives: the program goes on.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(program.Ended());
    b.Reset();
    // No shutdown was requested, so exit code 0 can only come from the idle end.
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(TarvoSiemensTest, ServerSwitchNeverEndsOnIdleButShutdownEndsIt) {
    Program program({"-Server"});
    auto a = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(a);
    a.Reset();
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(program.Ended());
    // The first object is gone, so a new one must carry the shutdown. Create is enough, without
    // Connect's retries, because the program has already served this class.
    auto b = Create(kClasses[kAS511].clsid);
    ASSERT_TRUE(b);
    Request(b.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(TarvoSiemensTest, AStartedServerWritesTheDriverKey) {
    Program program({"-Embedding"});
    auto a = Connect(kClasses[kRK512_3964R].clsid);
    ASSERT_TRUE(a);
    // Nothing in this test ran -RegServer, so the keys come from the start with -Embedding.
    EXPECT_EQ(Registry::SubKeys(Hive::ClassesRoot, "Tarvo").size(), kClassCount);
    Request(a.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(TarvoSiemensTest, ASecondInstanceThatServesNothingEnds) {
    Program first({"-Embedding"});
    auto a = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(a);
    // The first program stays alive through `a`. The second must give up by itself with code 1;
    // had it stayed, Wait would return -2.
    EXPECT_EQ(Program({"-Embedding"}).Wait(), 1);
    Request(a.get(), kShutdown);
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(TarvoSiemensTest, TheMpiClassStartsOnlineAndOffline) {
    Program program({"-Embedding"});
    auto object = Connect(kClasses[kS7MPI].clsid);
    ASSERT_TRUE(object);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // No adapter on COM1: the worker keeps trying; the link starts all the same.
    Bstr online("COM1:,19200,2,0"), password("");
    ASSERT_EQ(object->Open(online.get(), password.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // Reset so that the TRUE left by Open cannot pass for the answer of Start.
    ok = VARIANT_FALSE;
    EXPECT_EQ(object->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);

    auto offline = Create(kClasses[kS7MPI].clsid);
    ASSERT_TRUE(offline);
    Bstr simulated("COM1:,19200,2,0,25,0,OFFLINE");
    ASSERT_EQ(offline->Open(simulated.get(), password.get(), &ok), S_OK);
    ok = VARIANT_FALSE;
    EXPECT_EQ(offline->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(offline->Stop(), S_OK);
    Request(offline.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

// An item of the simulated PLC keeps what a client writes, in every class.
TEST_F(TarvoSiemensTest, OfflineItemsReadBackWhatWasWritten) {
    Program program({"-Embedding"});
    // Holds the server while the classes take turns.
    auto holder = Connect(kClasses[kAS511].clsid);
    ASSERT_TRUE(holder);
    for (std::size_t i = 0; i < kClassCount; ++i) {
        SCOPED_TRACE(kDisplayNames[i]);
        auto object = Connect(kClasses[i].clsid);
        ASSERT_TRUE(object);
        // The TCP/IP texts name the mode in a field of their own.
        bool s7Tcp = i == kS7H1 || i == kS7Lan;
        // The mode word counts by position, so empty fields must stay: in the S5TCPIP text four of
        // them keep OFFLINE in ninth place. S7 TCP/IP and S5 H1 have it eighth, S5 LAN sixth. The
        // last branch is left for AS511; a class added to the table would land there too.
        Bstr connection(s7Tcp           ? "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE"
                        : i == kS5TCPIP ? "127.0.0.1,0,,,,,10,25,OFFLINE"
                        : i == kS5Lan   ? "127.0.0.1,2002,10,10,25,OFFLINE"
                        : i == kS5H1
                            ? "080006010000,LT-RECEI,LT-RECEI,LT-FETCH,LT-FETCH,10,25,OFFLINE"
                        // 3964R names the mode in its fifth field.
                        : i == kRK512_3964R ? "COM1:,19200,0,25,OFFLINE"
                        // The MPI classes in their seventh.
                        : i == kS7MPI || i == kS7MPILite ? "COM1:,19200,2,0,25,0,OFFLINE"
                                                         : "COM1:,OFFLINE"),
            password("");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(object->Open(connection.get(), password.get(), &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        ASSERT_EQ(object->Start(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        // The address asks for read and write access but names no type; the 16-bit unsigned type
        // checked below is the server's own choice for MW10.
        Bstr address("MW10,RW");
        XItemRef ref{};
        ASSERT_EQ(object->AddItem(address.get(), &ref), S_OK);
        ASSERT_NE(ref.handle, 0);
        EXPECT_EQ(ref.access, XA_READ_WRITE);
        EXPECT_EQ(ref.type, XT_UINT16);

        // A different value for each class, 1000 to 1008, so neither an untouched zero nor a value
        // left by an earlier class can pass.
        const std::uint16_t value = static_cast<std::uint16_t>(1000 + i);
        XValue written{};
        written.u16 = value;
        std::int32_t status = -1;
        EXPECT_TRUE(testkit::WriteValue(object.get(), ref.handle, XT_UINT16, written, &status));
        EXPECT_EQ(status, 0);

        XItemValue read{};
        EXPECT_TRUE(testkit::ReadValue(object.get(), ref.handle, read));
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.value.u16, value);
        std::int32_t state = -1;
        object->GetState(&state);
        EXPECT_EQ(state, XS_COMMUNICATING);
        EXPECT_EQ(object->Stop(), S_OK);
    }
    // The objects of the loop are released by now; the holder is the one left to carry the
    // shutdown.
    Request(holder.get(), kShutdown);
    EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
