// TarvoEPIS as Quorvix meets it: the real program registered and created by activation, and an
// EPIS device end to end (an XML-DA client, Quorvix, IXTarvo, TarvoEPIS and the stand-in
// control, whose word memory lives in TarvoEPIS's process).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "drivers/epis/EpisControlAbi.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

const platform::CLSID kEmdClass{
    0x50202F14, 0x9E19, 0x408A, {0x86, 0x13, 0xF3, 0x0E, 0xFB, 0x46, 0xFE, 0xAB}};

constexpr auto Item = &testkit::QuorvixProcess::WorkbookItem;

class EpisRoad : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(platform::Registry::SetString(platform::Hive::ClassesRoot,
                                                  epis::kControlClassKey, "", EPIS_STAND_IN));
        ASSERT_TRUE(q.Register({TARVO_EPIS}));
    }
    void Serve(const std::string& connection) {
        std::string device = QuorvixProcess::WorkbookDevice("Emd", kEmdClass, connection, "M",
                                                            Item("Word", "%MW40,rw", 8) +
                                                                Item("Bit", "%MW41.2,rw", 4) +
                                                                Item("Double", "%MD30,rw", 10));
        q.ServiceFile(q.WriteWorkbook("Epis.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(EpisRoad, RegServerWritesTheDriverTitle) {
    EXPECT_EQ(platform::Registry::GetString(platform::Hive::ClassesRoot,
                                            "Tarvo\\" + platform::StringFromCLSID(kEmdClass), ""),
              "EPIS EMD-Serie");
    EXPECT_EQ(platform::Registry::GetString(platform::Hive::ClassesRoot,
                                            "TarvoEPIS.EMD_ActiveX\\CurVer", ""),
              "TarvoEPIS.EMD_ActiveX.1");
}

TEST_F(EpisRoad, WordsWrittenOverXmlDaReadBackThroughTheControl) {
    Serve("COM1,10");
    const struct {
        const char* id;
        const char* type;
        const char* value;
    } cases[] = {
        {"Emd.M.Word", "xsd:unsignedShort", "4660"},
        {"Emd.M.Bit", "xsd:boolean", "true"},
        {"Emd.M.Double", "xsd:unsignedInt", "305419896"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(client->AwaitWrite(c.id, c.type, c.value, 60s, &error))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last))
            << c.id << " reads " << last.Text();
    }
}

// A port the control refuses: the device never runs and its items say so.
TEST_F(EpisRoad, ARefusedPortReadsBad) {
    Serve("COM7");
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitItem(
        "Emd.M.Word", [](const road::ItemValue& v) { return v.quality != "good"; }, 60s, &last))
        << "reads " << last.Text();
}

}  // namespace
