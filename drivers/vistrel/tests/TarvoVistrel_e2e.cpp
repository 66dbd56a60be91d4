// The program TarvoVistrel as Quorvix meets it: registered with "-RegServer", its class created
// by class id over real sockets, reading and writing the network server simulator's values,
// and its log "syslog.log" from start to end.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/Files.h"
#include "testkit/Paths.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;

namespace {

const CLSID kVistrel{0xCFB7F16D, 0x946F, 0x46E4, {0xA7, 0x6F, 0x5F, 0xDB, 0x60, 0x50, 0xCB, 0x5A}};
// The registry's spelling of kVistrel; the two must stay the same id.
const char* const kClassText = "{CFB7F16D-946F-46E4-A76F-5FDB6050CB5A}";

class Program : public testkit::TarvoProcess {
public:
    // The temporary environment lives until the base constructor returns, so the pointer taken
    // from it is good only during that call.
    explicit Program(std::vector<std::string> args)
        : TarvoProcess(TARVO_VISTREL, std::move(args), testkit::DisplayEnvironment(false).get()) {}
};

class TarvoVistrelTest : public ::testing::Test {
protected:
    // The program puts its log below this folder, as log/syslog.log. Being a member, the folder
    // exists before a test starts the program and outlasts it.
    testkit::TempRoot root;
};

TEST_F(TarvoVistrelTest, RegServerWritesTheDriverKeyAndEnds) {
    // Wait gives the exit code, so registration is finished before the keys are read.
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    // An empty value name means the key's default value. CurVer leads from the name without a
    // version to the one with it.
    struct Key {
        std::string key, value, data;
    } keys[] = {
        {std::string("Tarvo\\") + kClassText, "", "Vistrel, the visual factory - Client"},
        {"TarvoVistrel.Vistrel.1", "", "Vistrel Class"},
        {"TarvoVistrel.Vistrel\\CurVer", "", "TarvoVistrel.Vistrel.1"},
        {std::string("CLSID\\") + kClassText, "AppID", "{975B954B-B0F0-4C53-921F-B4FB4133DD8D}"},
        {std::string("CLSID\\") + kClassText + "\\TypeLib", "",
         "{E9465020-A804-4962-B058-807F42A6EA4C}"},
        {"TypeLib\\{E9465020-A804-4962-B058-807F42A6EA4C}\\1.0", "",
         "TarvoVistrel 1.0 Type Library"},
    };
    for (const Key& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
}

TEST_F(TarvoVistrelTest, ReadsAndWritesTheServersValuesAndLogsItsRun) {
    sim::VistrelSimProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.Set("Level", "42.5"));
    // COM's usual switch for a program started to serve objects; it stays until its last object is
    // released.
    Program program({"-Embedding"});
    {
        // The block limits the object's life: releasing it at the closing brace is what lets the
        // program end, so the Wait below would fail if it were held longer.
        auto x = testkit::Connect(kVistrel);
        ASSERT_TRUE(x);
        int32_t code = 0;
        EXPECT_EQ(x->GetProtocolCode(&code), S_OK);
        EXPECT_EQ(code, 21);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(testkit::Request(x.get(), "<? IsSupported,OnEditChannel ?>", &ok),
                  "<? IsSupported,OnEditChannel ?>");
        EXPECT_EQ(ok, VARIANT_TRUE);
        // Host, port, an empty application and a pause of 5.
        Bstr connection("localhost," + std::to_string(server.Port()) + ",,5"), device("Plc1");
        ASSERT_EQ(x->Open(connection.get(), device.get(), &ok), S_OK);
        ASSERT_EQ(x->Start(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        // The suffix ",rw" makes the item writable; without it the write below would be refused.
        Bstr address("Level,rw");
        XItemRef ref{};
        ASSERT_EQ(x->AddItem(address.get(), &ref), S_OK);
        ASSERT_NE(ref.handle, 0);
        XReadRequest request{ref.handle, 0, 0, 0};
        int32_t* errors = nullptr;
        ASSERT_EQ(x->QueryRead(1, &request, &errors), S_OK);
        // The driver allocates the error array and the caller frees it, here and after Write.
        CoTaskMemFree(errors);
        std::string value;
        // QueryRead only asks. Read answers S_OK with a count of 0 until the worker has the value,
        // so it is repeated.
        ASSERT_TRUE(testkit::WaitFor([&] {
            int32_t count = 0;
            XItemValue* values = nullptr;
            if (x->Read(&count, &values) != S_OK || count == 0)
                return false;
            // Copied out before the next line frees the array together with its strings.
            value = Utf8FromBstr(values[0].value.text);
            FreeXItemValues(values, count);
            return true;
        }));
        EXPECT_EQ(value, "42.5");
        XWriteRequest write{};
        write.handle = ref.handle;
        write.type = XT_TEXT;
        write.value.text = BstrFromUtf8("43");
        ASSERT_EQ(x->Write(1, &write, &errors), S_OK);
        // 0 means the write was accepted, not that it has arrived; hence the wait for the server's
        // value.
        EXPECT_EQ(errors[0], 0);
        CoTaskMemFree(errors);
        // The text of a write stays the caller's, who frees it once the call has returned.
        SysFreeString(write.value.text);
        EXPECT_TRUE(testkit::WaitFor([&] { return server.Get("Level") == "43"; }));
    }
    // The last object gone, the server ends and closes its connection with "quit".
    EXPECT_EQ(program.Wait(30s), 0);
    EXPECT_EQ(server.Quits(), 1);
    // Read only after the program has ended, since the closing lines are written on the way out.
    std::string log = testkit::ReadFile(root.path() / "log" / "syslog.log");
    EXPECT_EQ(log.rfind("DATE: ", 0), 0u) << log;
    // Two line ends close the header and the third opens the shut-down line, so nothing else was
    // logged between them.
    EXPECT_NE(log.find("syslog.log\n\n\nsystem shut down ...successful\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Execution time: 0 minutes "), std::string::npos) << log;
}

}  // namespace
