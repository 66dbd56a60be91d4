// An S5 PLC over H1 end to end: an XML-DA client, Quorvix, IXTarvo, TarvoSiemens and its S5 H1
// class driving the stand-in H1 library. Words and flags written over XML-DA go through the
// RECEIVE job into the stand-in's memory and come back through the FETCH job.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

constexpr auto Item = &QuorvixProcess::WorkbookItem;

class S5H1Road : public ::testing::Test {
protected:
    void SetUp() override { Serve(H1_STAND_IN); }
    void Serve(const std::string& library) {
        q.UseFreePort();
        ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine,
                                                  siemens::kH1SettingsKey, "Library", library));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        std::string device = QuorvixProcess::WorkbookDevice(
            "H1", siemens::kClasses[siemens::kS5H1].clsid,
            "080006010000,LT-RECEI,LT-RECEI,LT-FETCH,LT-FETCH", "Plc",
            Item("Word", "DB5.DW0,rw", 8) + Item("Word2", "DB5.DW7,rw", 8) +
                Item("Ext", "DX3.DW2,rw", 8) + Item("Flags", "MW10,rw", 8));
        q.ServiceFile(q.WriteWorkbook("H1.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(S5H1Road, WrittenValuesGoThroughTheJobsAndReadBack) {
    struct Case {
        const char* id;
        const char* value;
    } cases[] = {
        {"H1.Plc.Word", "4660"},
        {"H1.Plc.Word2", "65535"},
        {"H1.Plc.Ext", "7"},
        {"H1.Plc.Flags", "43981"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(client->AwaitWrite(c.id, "xsd:unsignedShort", c.value, 60s, &error))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last))
            << c.id << " reads " << last.Text();
    }
}

// Without the library the device never runs, and its items say so.
class S5H1RoadWithoutLibrary : public S5H1Road {
protected:
    void SetUp() override { Serve("/nonexistent/libtarvoh1.so"); }
};

TEST_F(S5H1RoadWithoutLibrary, ItemsReadBad) {
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitItem(
        "H1.Plc.Word", [](const road::ItemValue& v) { return v.quality != "good"; }, 60s, &last))
        << "reads " << last.Text();
    for (int i = 0; i < 5; ++i) {
        auto v = client->Read({"H1.Plc.Word"});
        ASSERT_FALSE(v.empty());
        EXPECT_FALSE(v[0].Good()) << v[0].value << " " << v[0].quality;
    }
}

}  // namespace
