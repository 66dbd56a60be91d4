// RYSVR's server class in process: its answers without a bus, and its worker polling the RY
// bus simulator on a pseudo-terminal through the real libRY_IO.
#include "drivers/rybus/RYDentrolabServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/XParser.h"
#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "drivers/rybus/RYWorker.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/SerialPorts.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace rybus {
namespace {

using namespace std::chrono_literals;
using platform::Bstr;
using platform::Hive;
using platform::Registry;
using platform::S_OK;
using platform::VARIANT_BOOL;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;
using xtarvo::XItemInfo;
using xtarvo::XItemRef;
using xtarvo::XItemValue;
using xtarvo::XReadRequest;
using xtarvo::XWriteRequest;

// A server object as a client holds it.
struct Link {
    CRYDentrolabServer* p = new CRYDentrolabServer;
    ~Link() { p->Release(); }
    CRYDentrolabServer* operator->() { return p; }

    bool Open(const std::string& connection) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        Bstr text(connection), device("Device");
        return p->Open(text.get(), device.get(), &ok) == S_OK && ok == VARIANT_TRUE;
    }
    bool Start() {
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(p->Start(&ok), S_OK);
        return ok == VARIANT_TRUE;
    }
    XItemRef Add(const std::string& address) {
        XItemRef ref{-7, -7, -7, -7};
        Bstr text(address);
        EXPECT_EQ(p->AddItem(text.get(), &ref), S_OK);
        return ref;
    }
    // The error word of each request.
    std::vector<std::int32_t> Query(const std::vector<std::int32_t>& handles) {
        std::vector<XReadRequest> requests;
        for (auto h : handles)
            requests.push_back(XReadRequest{h, 0, 1, 0});
        std::int32_t* errors = nullptr;
        EXPECT_EQ(
            p->QueryRead(static_cast<std::int32_t>(requests.size()), requests.data(), &errors),
            S_OK);
        std::vector<std::int32_t> out(errors, errors + handles.size());
        platform::CoTaskMemFree(errors);
        return out;
    }
    std::vector<std::int32_t> Write(std::int32_t handle, std::int32_t type, xtarvo::XValue v) {
        XWriteRequest r{};
        r.handle = handle;
        r.type = type;
        r.value = v;
        std::int32_t* errors = nullptr;
        EXPECT_EQ(p->Write(1, &r, &errors), S_OK);
        std::vector<std::int32_t> out(errors, errors + 1);
        platform::CoTaskMemFree(errors);
        return out;
    }
    // The records a Read (or WriteReady) hands out, by handle; arrays are freed.
    std::map<std::int32_t, XItemValue> Collect(bool reads) {
        std::int32_t n = -5;
        XItemValue* values = nullptr;
        EXPECT_EQ(reads ? p->Read(&n, &values) : p->WriteReady(&n, &values), S_OK);
        std::map<std::int32_t, XItemValue> out;
        if (!values)
            return out;
        for (std::int32_t i = 0; i < n; ++i) {
            out[values[i].handle] = values[i];
            if (values[i].type & 0x2000)
                platform::CoTaskMemFree(values[i].value.array.elements);
        }
        platform::CoTaskMemFree(values);
        return out;
    }
};

// A text that does not name a port and a bus is refused with its token, and the client that
// asks gets the reason; it never runs on port 1, bus A.
TEST(RYDentrolabServerText, RefusedConnectionTexts) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"com1,busA", ""},
        {"PORT = 2 ; BUSTYPE = b", ""},
        {"com1,busA ", ""},
        {"", "the text is empty; it names the port and the bus (com1,busA)"},
        {"garbage", "token 1 'garbage' is none of comN, busA, busB, busC, PORT=, BUSTYPE="},
        {"comX,busA", "token 1 'comX' names no port (com1, com2, ...)"},
        {"com0,busA", "token 1 'com0' names no port (com1, com2, ...)"},
        {"com1,busX", "token 2 'busX' names no bus (busA, busB, busC)"},
        {"PORT=x", "token 1 'PORT=x': the port is no number from 1"},
        {"PORT=1;BUSTYPE=D", "token 2 'BUSTYPE=D': the bus is none of A, B, C"},
        {"com1;NAME=y", "token 2 'NAME=y': the key is none of PORT, BUSTYPE"},
    };
    for (const auto& c : cases) {
        Link link;
        EXPECT_EQ(link.Open(c.text), !*c.reason) << c.text;
        EXPECT_EQ(link->GetConnectionRefusal(), c.reason) << c.text;
        Bstr asked("<?xml version=\"1.0\"?><request><ConnectionRefusal/></request>");
        XItemInfo info{};
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(link->Request(asked.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE) << c.text;
        xbase::CXParser answer;
        ASSERT_TRUE(answer.Parse(asked.Utf8())) << asked.Utf8();
        const xbase::CXParserElement* refusal =
            answer.Root().FindElement("result\\ConnectionRefusal", false);
        ASSERT_NE(refusal, nullptr) << asked.Utf8();
        const xbase::CXAttribute* why = refusal->FindAttribute("Reason", false);
        ASSERT_NE(why, nullptr) << asked.Utf8();
        EXPECT_EQ(why->TextValue(), c.reason);
    }
}

TEST(RYDentrolabServer, AnswersWithoutABus) {
    testkit::TempRoot root;
    AddRysvrStrings();
    Link link;
    std::int32_t code = 0;
    EXPECT_EQ(link->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 6);
    platform::BSTR name = nullptr;
    ASSERT_EQ(link->GetTypeName(&name), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(name), "RY - Server");
    platform::SysFreeString(name);

    Bstr connection("com1,busA");
    VARIANT_BOOL changed = VARIANT_TRUE;
    platform::BSTR c = connection.get();
    EXPECT_EQ(link->ConfigConnection(&c, &changed), platform::E_NOTIMPL);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(link->ConfigConnection(&c, nullptr), platform::E_POINTER);

    // Every text is an item address, checked in the link's own root.
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::int32_t access, type;
    } cases[] = {
        {"ust01.dpa 2,w", true, "Ust1.DpA 2, w", 3, 7},
        {"Ust1.DpD 5, r", true, "Ust1.DpD 5, r", 1, 4},
        {"ust1.status", true, "Ust1.Status", 1, 10},
        {"Station1.DpD 5, r", false, "Station1.DpD 5, r", 0, 0},
        {"<?xml version=\"1.0\"?><command><ShutdownDriver/></command>", false,
         "<?xml version=\"1.0\"?><command><ShutdownDriver/></command>", 0, 0},
        {"", false, "", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        platform::BSTR text = platform::BstrFromUtf8(k.text);
        XItemInfo info{9, 9, 9};
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(link->Request(&text, &info, &ok), S_OK);
        EXPECT_EQ(ok == VARIANT_TRUE, k.ok);
        EXPECT_EQ(platform::Utf8FromBstr(text), k.name);
        if (k.ok) {
            EXPECT_EQ(info.reserved, 0);
            EXPECT_EQ(info.access, k.access);
            EXPECT_EQ(info.type, k.type);
        }
        platform::BSTR same = platform::BstrFromUtf8(k.text);
        ok = VARIANT_FALSE;
        EXPECT_EQ(link->NormalizeItemText(&same, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(platform::Utf8FromBstr(same), k.text);
        platform::SysFreeString(same);
        platform::SysFreeString(text);
    }

    // Before Start: no worker, nothing added, every request answered -1.
    std::int32_t state = 0;
    EXPECT_EQ(link->GetState(&state), S_OK);
    EXPECT_EQ(state, 1);
    ASSERT_TRUE(link.Open("com1,busA"));
    XItemRef ref = link.Add("Ust1.DpD 5, r");
    EXPECT_EQ(ref.handle, 0);
    EXPECT_EQ(ref.access, 0);
    EXPECT_EQ(ref.count, -1);
    EXPECT_EQ(link.Query({1, 0}), (std::vector<std::int32_t>{-1, -1}));
    EXPECT_EQ(link.Write(1, xtarvo::XT_BOOL, {}), std::vector<std::int32_t>{-1});
    EXPECT_TRUE(link.Collect(true).empty());
    EXPECT_TRUE(link.Collect(false).empty());
}

class RYBusServed : public ::testing::Test {
protected:
    void SetUp() override {
        AddRysvrStrings();
        auto project = root_.path() / "project";
        std::filesystem::create_directories(project);
        const char* key = "SOFTWARE\\Quorvix\\RY_IO";
        Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
        Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                            "rysvrlink" + std::to_string(::getpid()) + "-");
        Registry::SetString(Hive::LocalMachine, kRysvrSettingsKey, "Library", RYIO_LIB);
        ASSERT_TRUE(bus_.Start());
        for (const std::string& line : Stations())
            ASSERT_EQ(bus_.Command(line), "ok") << line;
    }
    virtual std::vector<std::string> Stations() const {
        return {"interface Kessel 1", "astation 1 TELO 2.0", "digital 1 5 1", "analog 1 2 321",
                "analog 1 7 4242"};
    }
    // The stations' data images, as they send them from time to time.
    virtual void Feed() { bus_.Command("adata 1"); }
    void MapCom1() { testkit::MapSerialPort("COM1", bus_.DevicePath()); }
    // Asks for the handles' values (again once each is answered) until a Read has handed out
    // a record that `good` accepts for each of them.
    bool ReadsUntil(Link& link, std::vector<std::int32_t> handles,
                    const std::function<bool(std::int32_t, const XItemValue&)>& good,
                    std::chrono::milliseconds limit = 60s) {
        std::map<std::int32_t, XItemValue> seen;
        std::set<std::int32_t> asked;
        return testkit::WaitFor(
            [&] {
                Feed();
                std::vector<std::int32_t> ask;
                for (auto h : handles)
                    if (!asked.count(h))
                        ask.push_back(h);
                if (!ask.empty())
                    link.Query(ask);
                asked.insert(ask.begin(), ask.end());
                for (auto& [h, v] : link.Collect(true)) {
                    asked.erase(h);
                    if (good(h, v))
                        seen[h] = v;
                }
                return seen.size() == handles.size();
            },
            limit);
    }

    testkit::TempRoot root_;
    sim::RyBusProcess bus_;
};

TEST_F(RYBusServed, ItemsAreReadAndWrittenOnTheBus) {
    MapCom1();
    Link link;
    ASSERT_TRUE(link.Open("com1,busA"));
    ASSERT_TRUE(link.Start());
    EXPECT_FALSE(link.Start());  // the first attachment stays

    struct Case {
        const char* text;
        bool accepted;
        std::int32_t access, type;
    } cases[] = {
        {"Ust1.DpD 5, r", true, 1, 4},  {"Ust1.DpD 5", false, 0, 0},  // no access suffix
        {"Ust1.DpD 5, rw", true, 2, 4}, {"Ust1.DpA 2, r", true, 1, 7},
        {"Ust1.DpA 7, w", true, 3, 7},  {"Ust1.Status", true, 1, 10},
        {"Ust1.Nothing", false, 0, 0},
    };
    std::map<std::string, std::int32_t> handle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XItemRef ref = link.Add(c.text);
        EXPECT_EQ(ref.handle != 0, c.accepted);
        EXPECT_EQ(ref.access, c.access);
        EXPECT_EQ(ref.type, c.type);
        EXPECT_EQ(ref.count, c.accepted ? 0 : -1);
        handle[c.text] = ref.handle;
    }
    const std::int32_t digital = handle["Ust1.DpD 5, r"], rw = handle["Ust1.DpD 5, rw"],
                       analog = handle["Ust1.DpA 2, r"], writeOnly = handle["Ust1.DpA 7, w"],
                       status = handle["Ust1.Status"];

    // The canonical text, in any case, names the same channel; another form makes another.
    EXPECT_EQ(link.Add("ust1.dpa 2, R").handle, analog);
    const std::int32_t other = link.Add("Ust01.DpA 2,r").handle;
    EXPECT_NE(other, 0);
    EXPECT_NE(other, analog);

    // The station's status needs no bus: answered by the same call's Read.
    EXPECT_EQ(link.Query({status}), std::vector<std::int32_t>{0});
    auto now = link.Collect(true);
    ASSERT_EQ(now.count(status), 1u);
    EXPECT_EQ(now[status].type, 10);

    EXPECT_TRUE(ReadsUntil(link, {digital, rw, analog}, [&](std::int32_t h, const XItemValue& v) {
        if (h == analog)
            return v.value.i16 == 321 && v.status == 0;
        return v.value.b != 0 && v.status == 0;
    }));
    std::int32_t state = 0;
    EXPECT_EQ(link->GetState(&state), S_OK);
    EXPECT_EQ(state, 3);

    // Write, then WriteReady.
    xtarvo::XValue off{};
    EXPECT_EQ(link.Write(rw, xtarvo::XT_BOOL, off), std::vector<std::int32_t>{0});
    EXPECT_EQ(link.Write(digital, xtarvo::XT_BOOL, off), std::vector<std::int32_t>{-1});
    std::map<std::int32_t, XItemValue> ready;
    EXPECT_TRUE(testkit::WaitFor([&] {
        ready = link.Collect(false);
        return ready.count(rw) == 1;
    }));
    // Done once the library took it: its value is still the one read from the station.
    EXPECT_EQ(ready[rw].value.b, 1);
    EXPECT_EQ(ready[rw].status, 0);
    // The station got its point 5 switched off: "D01W" with point byte 0x76 (5 + 113), value 0.
    std::string received;
    EXPECT_TRUE(testkit::WaitFor([&] {
        received += bus_.Command("received");
        return received.find("4430315737363030") != std::string::npos;
    })) << received;
    // Read back from the station, the point shows it.
    EXPECT_TRUE(ReadsUntil(link, {rw}, [](std::int32_t, const XItemValue& v) {
        return v.value.b == 0 && v.status == 0;
    }));

    // A write-only point is not read from the bus: its read waits for a write, is answered
    // once, and the item is off the read list after that.
    EXPECT_EQ(link.Query({writeOnly}), std::vector<std::int32_t>{0});
    xtarvo::XValue v{};
    v.i16 = 1234;
    EXPECT_EQ(link.Write(writeOnly, xtarvo::XT_INT16, v), std::vector<std::int32_t>{0});
    std::map<std::int32_t, XItemValue> got;
    EXPECT_TRUE(testkit::WaitFor([&] {
        for (auto& [h, r] : link.Collect(true))
            got[h] = r;
        return got.count(writeOnly) == 1;
    }));
    EXPECT_EQ(got[writeOnly].value.i16, 1234);
    EXPECT_EQ(link.Query({writeOnly}), std::vector<std::int32_t>{-1});

    // Stop forgets the items: later requests answer -1, Read hands out nothing.
    EXPECT_EQ(link->Stop(), S_OK);
    EXPECT_EQ(link.Query({digital, status}), (std::vector<std::int32_t>{-1, -1}));
    EXPECT_TRUE(link.Collect(true).empty());
    EXPECT_EQ(link->GetState(&state), S_OK);
    EXPECT_EQ(state, 1);
    // And a new Start attaches again.
    EXPECT_TRUE(link.Start());
}

TEST_F(RYBusServed, ASilentStationGivesItsPointsAnErrorStatus) {
    // A station unheard for one supervision period (10 s) counts as gone.
    std::ofstream(root_.path() / "project" / "RY-IoDll.cfg") << "[TimeOut]=10\n";
    MapCom1();
    Link link;
    ASSERT_TRUE(link.Open("com1,busA"));
    ASSERT_TRUE(link.Start());
    const std::int32_t analog = link.Add("Ust1.DpA 2, r").handle;
    ASSERT_NE(analog, 0);
    ASSERT_TRUE(ReadsUntil(link, {analog}, [](std::int32_t, const XItemValue& v) {
        return v.value.i16 == 321 && v.status == 0;
    }));
    ASSERT_EQ(bus_.Command("mode 1 mute"), "ok");
    XItemValue last{};
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return testkit::ReadValue(link.p, analog, last) && last.status < 0; }, 120s))
        << std::hex << last.status;
}

// A write to a silent station is taken by RY_IO and waits for the station: its answer is its
// own call's, never the failure the point's reads have meanwhile. Once the station answers
// again, the write lands and the point reads it back.
TEST_F(RYBusServed, AWriteIsAnsweredByItsOwnCallNotByThePointsFailedReads) {
    MapCom1();
    Link link;
    ASSERT_TRUE(link.Open("com1,busA"));
    ASSERT_TRUE(link.Start());
    const std::int32_t digital = link.Add("Ust1.DpD 5, rw").handle,
                       analog = link.Add("Ust1.DpA 7, rw").handle;
    ASSERT_NE(digital, 0);
    ASSERT_NE(analog, 0);
    ASSERT_TRUE(ReadsUntil(link, {digital, analog}, [&](std::int32_t h, const XItemValue& v) {
        return v.status == 0 && (h == analog ? v.value.i16 == 4242 : v.value.b != 0);
    }));
    ASSERT_EQ(bus_.Command("mode 1 mute"), "ok");
    const auto failed = [](std::int32_t, const XItemValue& v) { return v.status < 0; };
    ASSERT_TRUE(ReadsUntil(link, {digital, analog}, failed));

    struct Case {
        std::int32_t handle, type;
        xtarvo::XValue value;
    } cases[] = {{digital, xtarvo::XT_BOOL, {}}, {analog, xtarvo::XT_INT16, {}}};
    cases[1].value.i16 = 1234;
    for (const Case& k : cases)
        EXPECT_EQ(link.Write(k.handle, k.type, k.value), std::vector<std::int32_t>{0});
    // A read that fails again before the writes' answers are taken.
    ASSERT_TRUE(ReadsUntil(link, {digital, analog}, failed));
    std::map<std::int32_t, XItemValue> ready;
    EXPECT_TRUE(testkit::WaitFor([&] {
        for (auto& [h, v] : link.Collect(false))
            ready[h] = v;
        return ready.size() == 2;
    }));
    for (const Case& k : cases)
        EXPECT_EQ(ready[k.handle].status, 0)
            << k.handle << std::hex << " " << ready[k.handle].status;

    ASSERT_EQ(bus_.Command("mode 1 normal"), "ok");
    EXPECT_TRUE(ReadsUntil(link, {digital, analog}, [&](std::int32_t h, const XItemValue& v) {
        return v.status == 0 && (h == analog ? v.value.i16 == 1234 : v.value.b == 0);
    }));
    EXPECT_EQ(bus_.Command("analog 1 7"), "1234");
}

class RYBBusServed : public RYBusServed {
protected:
    std::vector<std::string> Stations() const override {
        return {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512"};
    }
    void Feed() override { bus_.Command("bdata 12 0"); }
};

// A B-bus station that refuses a read leaves it pending while its value may still come: the
// passes go on answering the other items meanwhile. A station that never answers has the read
// answered with the failure in the end, not left waiting for ever.
TEST_F(RYBBusServed, AReadTheStationRefusesWaitsThenFails) {
    MapCom1();
    Link link;
    ASSERT_TRUE(link.Open("com1,busB"));
    ASSERT_TRUE(link.Start());
    const std::int32_t known = link.Add("Ust12.DpA 3005, r").handle;
    const std::int32_t unheard = link.Add("Ust40.DpA 3005, r").handle;
    ASSERT_NE(known, 0);
    ASSERT_NE(unheard, 0);
    ASSERT_TRUE(ReadsUntil(link, {known}, [](std::int32_t, const XItemValue& v) {
        return v.value.i16 == 512 && v.status == 0;
    }));
    std::set<std::int32_t> asked;
    int knownRounds = 0;
    bool answered = false;
    XItemValue refused{};
    EXPECT_TRUE(testkit::WaitFor([&] {
        Feed();
        for (std::int32_t h : {known, unheard})
            if (!asked.count(h) && link.Query({h}) == std::vector<std::int32_t>{0})
                asked.insert(h);
        for (auto& [h, v] : link.Collect(true)) {
            asked.erase(h);
            if (h == known)
                ++knownRounds;
            else
                answered = true, refused = v;
        }
        return answered;
    }));
    EXPECT_GE(knownRounds, 3);
    EXPECT_EQ(refused.status, RYIO_E_CALLFAILED) << std::hex << refused.status;
}

// A write the bus keeps refusing (its station is not there) stays pending and is tried again
// behind the others: the writes of other items after it go out and are answered.
TEST_F(RYBBusServed, AWriteThatNeverCompletesHoldsUpNoOther) {
    MapCom1();
    Link link;
    ASSERT_TRUE(link.Open("com1,busB"));
    ASSERT_TRUE(link.Start());
    const std::int32_t analog = link.Add("Ust12.DpA 3005, rw").handle;
    const std::int32_t digital = link.Add("Ust12.DpD 382, rw").handle;
    ASSERT_TRUE(ReadsUntil(link, {analog, digital},
                           [](std::int32_t, const XItemValue& v) { return v.status == 0; }));
    struct Case {
        const char* stuck;
        std::int32_t type;
    } cases[] = {{"Ust40.DpA 3005, rw", xtarvo::XT_INT16}, {"Ust41.DpD 382, rw", xtarvo::XT_BOOL}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        const std::int32_t stuck = link.Add(c.stuck).handle;
        ASSERT_NE(stuck, 0);
        xtarvo::XValue on{};
        on.i16 = 1;
        EXPECT_EQ(link.Write(stuck, c.type, on), std::vector<std::int32_t>{0});
        for (int i = 0; i < 3; ++i, ++round) {
            xtarvo::XValue a{}, d{};
            a.i16 = static_cast<std::int16_t>(600 + round);
            d.b = round % 2 ? 1 : 0;
            EXPECT_EQ(link.Write(analog, xtarvo::XT_INT16, a), std::vector<std::int32_t>{0});
            EXPECT_EQ(link.Write(digital, xtarvo::XT_BOOL, d), std::vector<std::int32_t>{0});
            std::map<std::int32_t, XItemValue> ready;
            EXPECT_TRUE(testkit::WaitFor([&] {
                for (auto& [h, v] : link.Collect(false))
                    ready[h] = v;
                return ready.count(analog) && ready.count(digital);
            }));
            EXPECT_EQ(ready.count(stuck), 0u);
            EXPECT_EQ(ready[analog].status, 0);
            EXPECT_EQ(ready[digital].status, 0);
            // Answered once taken by the library; on the bus soon after.
            EXPECT_TRUE(testkit::WaitFor([&] {
                return bus_.Command("analog 12 395") == std::to_string(600 + round) &&
                       bus_.Command("digital 12 382") == (round % 2 ? "1" : "0");
            }));
        }
    }
}

// Texts that name one port and bus share one worker, however they write it; a text that names
// another bus on the port is refused and named, where the bus would have refused it unnamed.
TEST_F(RYBusServed, TextsThatReadAlikeShareOneWorkerAndAnotherBusIsRefused) {
    MapCom1();
    Link a, b, c, other;
    ASSERT_TRUE(a.Open("com1,busA"));
    ASSERT_TRUE(b.Open("com1,busA "));
    ASSERT_TRUE(c.Open("Port=1;BusType=A"));
    EXPECT_FALSE(other.Open("com1,busB"));
    EXPECT_EQ(other->GetConnectionRefusal(),
              "serial port COM1 is held by another device whose text says bus A where this one "
              "says bus B; the devices of one serial port must agree on it");
    const int before = CRYDentrolabServer::Collector().GetWorkerCount();
    platform::BSTR name = nullptr;
    ASSERT_EQ(a->GetTypeName(&name), S_OK);
    platform::SysFreeString(name);
    ASSERT_TRUE(a.Start());
    // The worker's title: the type name the first link handed out, one blank, the text.
    EXPECT_EQ(a->GetWorker()->GetTitle(), "RY - Server com1,busA");
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(c.Start());
    EXPECT_EQ(CRYDentrolabServer::Collector().GetWorkerCount(), before + 1);
    EXPECT_EQ(b->GetWorker(), a->GetWorker());
    EXPECT_EQ(c->GetWorker(), a->GetWorker());
    const XItemRef ra = a.Add("Ust1.DpA 2, r"), rb = b.Add("Ust1.DpA 2, r");
    EXPECT_EQ(ra.handle, rb.handle);  // one worker, one channel
    auto good = [](std::int32_t, const XItemValue& v) { return v.value.i16 == 321; };
    EXPECT_TRUE(ReadsUntil(a, {ra.handle}, good));
    EXPECT_TRUE(ReadsUntil(b, {rb.handle}, good));
    a->Stop();
    c->Stop();
    EXPECT_EQ(CRYDentrolabServer::Collector().GetWorkerCount(), before + 1);
    b->Stop();
    EXPECT_EQ(CRYDentrolabServer::Collector().GetWorkerCount(), before);
}

TEST_F(RYBusServed, APortThatAppearsLaterIsServedAtTheNextTry) {
    testkit::MapSerialPort("COM1", (root_.path() / "no-such-port").string());
    testing::internal::CaptureStderr();
    Link link;
    ASSERT_TRUE(link.Open("com1,busA"));
    ASSERT_TRUE(link.Start());
    const std::int32_t analog = link.Add("Ust1.DpA 2, r").handle;
    ASSERT_NE(analog, 0);
    // Meanwhile the point carries the reason.
    XItemValue first{};
    EXPECT_TRUE(testkit::ReadValue(link.p, analog, first));
    EXPECT_LT(first.status, 0);
    MapCom1();
    const bool served = ReadsUntil(link, {analog}, [](std::int32_t, const XItemValue& v) {
        return v.value.i16 == 321 && v.status == 0;
    });
    link->Stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(served);
    std::size_t lines = 0;
    for (std::size_t at = err.find("cannot be opened"); at != std::string::npos;
         at = err.find("cannot be opened", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
}

}  // namespace
}  // namespace rybus
