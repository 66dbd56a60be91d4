// An S5 PLC over H1 end to end: an XML-DA client, Quorvix, IXTarvo, TarvoSiemens and its S5 H1
// class driving the stand-in H1 library. Words and flags written over XML-DA go through the
// RECEIVE job into the stand-in's memory and come back through the FETCH job.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

std::string Item(const char* name, const char* address) {
    return std::string("<Item Name=\"") + name + "\" Address=\"" + address +
           "\" DataType=\"8\" Conversion=\"1\" Readrate=\"100\" Format=\"0\"/>\n";
}

class S5H1Road : public ::testing::Test {
protected:
    void SetUp() override { Serve(H1_STAND_IN); }
    void Serve(const std::string& library) {
        q.UseFreePort();
        ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine,
                                                  siemens::kH1SettingsKey, "Library", library));
        ASSERT_EQ(std::system((std::string(TARVO_SIEMENS) + " -RegServer").c_str()), 0);
        ASSERT_EQ(q.Run({"/regserver"}), 0);
        std::string device = "<Device Name=\"H1\" CLSID=\"" +
                             platform::StringFromCLSID(siemens::kClasses[siemens::kS5H1].clsid) +
                             "\" Connection=\"080006010000,LT-RECEI,LT-RECEI,LT-FETCH,LT-FETCH\">\n"
                             "<Group Name=\"Plc\">\n" +
                             Item("Word", "DB5.DW0,rw") + Item("Word2", "DB5.DW7,rw") +
                             Item("Ext", "DX3.DW2,rw") + Item("Flags", "MW10,rw") +
                             "</Group>\n</Device>\n";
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
        EXPECT_TRUE(
            WaitFor([&] { return client->Write(c.id, "xsd:unsignedShort", c.value, &error); }, 60s))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(WaitFor(
            [&] {
                auto v = client->Read({c.id});
                last = v.empty() ? road::ItemValue{} : v[0];
                return last.Good() && last.value == c.value;
            },
            60s))
            << c.id << " reads '" << last.value << "' (" << last.quality << " " << last.resultId
            << ")";
    }
}

// Without the library the device never runs, and its items say so.
class S5H1RoadWithoutLibrary : public S5H1Road {
protected:
    void SetUp() override { Serve("/nonexistent/libtarvoh1.so"); }
};

TEST_F(S5H1RoadWithoutLibrary, ItemsReadBad) {
    road::ItemValue last;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = client->Read({"H1.Plc.Word"});
            last = v.empty() ? road::ItemValue{} : v[0];
            return !v.empty() && last.quality != "good";
        },
        60s))
        << "reads '" << last.value << "' (" << last.quality << " " << last.resultId << ")";
    for (int i = 0; i < 5; ++i) {
        auto v = client->Read({"H1.Plc.Word"});
        ASSERT_FALSE(v.empty());
        EXPECT_FALSE(v[0].Good()) << v[0].value << " " << v[0].quality;
    }
}

}  // namespace
