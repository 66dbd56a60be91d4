// The real TarvoDrovex: its registration, its class by class id over real sockets, its end
// after the last object, and a data file served end to end through Quorvix and XML-DA.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/drovex/Drovex.h"
#include "drivers/drovex/DrovexWorker.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/os/SharedFile.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/Paths.h"
#include "testkit/PeerProcess.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SmallDisk.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kClsid = "{ED2539C4-8980-4CEA-8E02-C4E3EC01EEB2}";

class Program : public testkit::TarvoProcess {
public:
    explicit Program(std::vector<std::string> args, char** env = environ)
        : TarvoProcess(TARVO_DROVEX, std::move(args), env) {}
};

// Another program on the data file.
class Peer : public testkit::PeerProcess {
public:
    explicit Peer(const std::string& path) {
        started_ = Start(DROVEX_PEER, {path}) && ReadLine(30s) == "ready";
    }
    bool started() const { return started_; }
    std::string Ask(const std::string& line) {
        return WriteLine(line) ? ReadLine(30s).value_or("(no answer)") : "(gone)";
    }

private:
    bool started_ = false;
};

// The worker in this process against the other program's locks; its pauses are counted.
class CountingWorker : public drovex::CDrovexWorker {
public:
    void Pause(uint32_t ms) override {
        pauses.push_back(ms);
        CDrovexWorker::Pause(ms);
    }
    std::vector<uint32_t> pauses;
};

TEST(TarvoDrovex, AnotherProgramHoldingSlotSevenHoldsOffItsWriteAndTheNumberRead) {
    testkit::TempRoot root;
    const std::string path = (root.path() / "shared.dat").string();
    CountingWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    Peer peer(path);
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.Ask("lock 184 8"), "ok");  // slot 7
    struct Case {
        const char* name;
        bool write;
        int32_t area, index;
        bool ok;
    };
    const Case cases[] = {
        {"write slot 7", true, 0, 7, false},
        {"read the number area", false, 0, 0, false},
        {"write slot 8", true, 0, 8, true},
        {"read text record 3", false, 1, 3, true},
    };
    for (const Case& c : cases) {
        worker.pauses.clear();
        auto begin = Clock::now();
        bool ok = c.write ? worker.WriteValues(c.area, -1, c.index, 1)
                          : worker.ReadValues(c.area, -1, c.index, 1);
        auto took = Clock::now() - begin;
        EXPECT_EQ(ok, c.ok) << c.name;
        // Ten tries 5 ms apart, then the job is given up without error state.
        EXPECT_EQ(worker.pauses, c.ok ? std::vector<uint32_t>{} : std::vector<uint32_t>(10, 5u))
            << c.name;
        if (!c.ok) {
            EXPECT_GE(took, 45ms) << c.name;
        }
        EXPECT_EQ(worker.GetLastError(), 0) << c.name;
    }
    ASSERT_EQ(peer.Ask("unlock 184 8"), "ok");
    EXPECT_TRUE(worker.WriteValues(0, -1, 7, 1));
    // The value of slot 8 written by the worker reaches the other program.
    EXPECT_TRUE(peer.Ask("read 8").rfind("number ", 0) == 0);
}

TEST(TarvoDrovex, RegistersItselfAndStartedByHandEndsAtOnce) {
    testkit::TempRoot root;
    EXPECT_EQ(Program({"-RegServer"}).Wait(), 0);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid, ""),
              "Vistrel4 Drovex");
    EXPECT_EQ(LocalServerPath(drovex::kDrovexClsid), std::string(TARVO_DROVEX));
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoDrovex.Drovex\\CurVer", ""),
              "TarvoDrovex.Drovex.1");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "AppID\\TarvoDrovex.EXE", "AppID"),
              "{3BDF780A-66CF-41DF-AE09-0F76C5829D14}");
    EXPECT_EQ(Program({"-UnregServer"}).Wait(), 0);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid));
    // Without a switch it writes its driver entry and ends.
    EXPECT_EQ(Program({}).Wait(10s), 0);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid, ""),
              "Vistrel4 Drovex");
}

TEST(TarvoDrovex, TheClassAnswersAndTheServerEndsFiveSecondsAfterItsLastObject) {
    testkit::TempRoot root;
    ASSERT_EQ(Program({"-RegServer"}).Wait(), 0);
    Program program({"-Embedding"});
    auto object = testkit::Connect(drovex::kDrovexClsid);
    ASSERT_TRUE(object);
    std::int32_t code = 0;
    ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 15);
    struct Case {
        const char* text;
        VARIANT_BOOL ok;
        const char* answer;
        std::int32_t access, type;
    };
    const Case cases[] = {
        {"VAL5,WR", VARIANT_TRUE, "VAL5,rw", 2, 1},
        {"STR3", VARIANT_TRUE, "STR3", 1, 2},
        {"<?xml version=\"1.0\"?><request><properites/></request>", VARIANT_FALSE,
         "<?xml version=\"1.0\"?><request><properites/></request>", 9, 9},
    };
    for (const Case& c : cases) {
        Bstr text(c.text);
        XItemInfo info{9, 9, 9};
        VARIANT_BOOL ok = 3;
        ASSERT_EQ(object->Request(text.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(text.Utf8(), c.answer);
        EXPECT_EQ(info.access, c.access) << c.text;
        EXPECT_EQ(info.type, c.type) << c.text;
    }
    // A value another program put into the file reaches the item.
    std::string path = (root.path() / "plant.dat").string();
    // The device name in Open's second text.
    ASSERT_TRUE(testkit::OpenAndStart(object.get(), path, "D"));
    Bstr address("VAL7");
    XItemRef ref{};
    ASSERT_EQ(object->AddItem(address.get(), &ref), S_OK);
    ASSERT_NE(ref.handle, 0);
    ASSERT_TRUE(testkit::WaitFor([&] { return SharedFile::Exists(path); }));
    SharedFile created;
    ASSERT_TRUE(testkit::WaitFor([&] { return created.Open(path) && created.Length() == 16714; }));
    Peer peer(path);
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.Ask("number 7 42.5"), "ok");
    EXPECT_TRUE(testkit::WaitFor([&] {
        XItemValue v{};
        return testkit::ReadValue(object.get(), ref.handle, v, 10s) && v.status == 0 &&
               v.value.dbl == 42.5;
    }));

    ASSERT_EQ(object->Stop(), S_OK);
    // Timed from before the release: its answer may come late on a loaded machine, well after
    // the server's idle wait began.
    const auto released = Clock::now();
    object.Reset();
    EXPECT_EQ(program.Wait(60s), 0);
    EXPECT_GE(Clock::now() - released, 4s);
}

// Every call of the server runs on its main thread: with a display the settings dialog runs
// there (a call from any other thread would answer Cancel at once) and waits for its user,
// while the calls of another object are answered from the dialog's loop on the same thread.
// Without a display it answers Cancel.
TEST(TarvoDrovex, TheSettingsDialogRunsOnTheMainThreadWhileOtherCallsAreServed) {
    testkit::TempRoot root;
    for (bool display : {false, true}) {
        SCOPED_TRACE(display ? "offscreen display" : "no display");
        Program program({"-Embedding"}, testkit::DisplayEnvironment(display).get());
        auto dialogs = testkit::Connect(drovex::kDrovexClsid);
        auto other = testkit::Create(drovex::kDrovexClsid);
        ASSERT_TRUE(dialogs && other);
        std::atomic<bool> done{false};
        HRESULT hr = E_FAIL;
        VARIANT_BOOL changed = 3;
        Bstr text("/d/plant.dat,250");
        std::thread user([&] {
            hr = dialogs->ConfigConnection(text.InOut(), &changed);
            done = true;
        });
        if (!display) {
            user.join();
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(changed, VARIANT_FALSE);
            EXPECT_EQ(text.Utf8(), "/d/plant.dat,250");
            dialogs.Reset();
            other.Reset();
            EXPECT_EQ(program.Wait(60s), 0);
            continue;
        }
        for (int i = 0; i < 50; ++i) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            EXPECT_EQ(testkit::Request(other.get(), "VAL5,WR", &ok), "VAL5,rw");
            EXPECT_EQ(ok, VARIANT_TRUE);
        }
        EXPECT_FALSE(done) << "the dialog answered without its user";
        // Nobody answers the dialog: the program is ended, and the waiting call fails.
        ::kill(program.pid(), SIGTERM);
        user.join();
        EXPECT_NE(hr, S_OK);
        EXPECT_NE(program.Wait(60s), -2);
    }
}

// Quorvix serves a data file through TarvoDrovex: a written value reaches the file and another
// program's value the item. A write the other program holds off through all the tries shows
// its failure on its item and holds up none of the writes after it; a line cannot be written;
// a number or text written to a text file is answered failed.
TEST(DrovexRoad, QuorvixReadsAndWritesTheDataFileAndNoWriteHoldsUpAnother) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_DROVEX}));
    std::string path = (q.Root() / "plant.dat").string();
    std::string text = (q.Root() / "lines.txt").string();
    std::ofstream(text, std::ios::binary) << "   1.5\r\n   2.5\r\n";
    auto item = testkit::QuorvixProcess::WorkbookItem;
    std::string devices =
        testkit::QuorvixProcess::WorkbookDevice(
            "File", drovex::kDrovexClsid, path, "Data",
            item("Level", "VAL5,rw", 5) + item("Flow", "VAL6", 5) + item("Note", "STR1,rw", 8) +
                item("Held", "VAL3,rw", 5) + item("Line", "L1,rw", 5)) +
        testkit::QuorvixProcess::WorkbookDevice(
            "Lines", drovex::kDrovexClsid, text + ",10,0,6", "Data",
            item("First", "L1", 5) + item("Number", "VAL2,rw", 5) + item("Text", "STR2,rw", 8));
    q.ServiceFile(q.WriteWorkbook("File.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    ASSERT_TRUE(testkit::WaitFor([&] { return SharedFile::Exists(path); }, 60s));
    SharedFile other;
    ASSERT_TRUE(testkit::WaitFor([&] { return other.Open(path) && other.Length() == 16714; }));
    Peer peer(path);
    ASSERT_TRUE(peer.started());
    ASSERT_EQ(peer.Ask("number 6 17.25"), "ok");
    auto record = [&](int k) {
        char bytes[130] = {};
        return other.ReadAt(8320 + 129 * static_cast<uint64_t>(k), bytes, 129) == 129
                   ? std::string(bytes)
                   : std::string("(unread)");
    };

    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("File.Data.Flow", "17.25", 60s, &last)) << last.Text();

    std::string error;
    EXPECT_TRUE(client.Write("File.Data.Level", "xsd:double", "2.5", &error)) << error;
    EXPECT_TRUE(client.Write("File.Data.Note", "xsd:string", "Pumpe läuft", &error)) << error;
    EXPECT_TRUE(testkit::WaitFor([&] { return peer.Ask("read 5") == "number 2.5"; }, 60s));
    // The file keeps Windows-1252.
    EXPECT_TRUE(testkit::WaitFor([&] { return record(1) == "Pumpe l\xE4uft"; }, 60s));

    // The other program holds slot 3 for longer than the ten tries of a write.
    ASSERT_EQ(peer.Ask("lock 152 8"), "ok");
    EXPECT_TRUE(client.Write("File.Data.Held", "xsd:double", "7.5", &error)) << error;
    EXPECT_TRUE(client.Write("File.Data.Level", "xsd:double", "3.5", &error)) << error;
    EXPECT_TRUE(client.Write("File.Data.Note", "xsd:string", "danach", &error)) << error;
    EXPECT_TRUE(testkit::WaitFor([&] { return peer.Ask("read 5") == "number 3.5"; }, 60s));
    EXPECT_TRUE(testkit::WaitFor([&] { return record(1) == "danach"; }, 60s));
    EXPECT_TRUE(client.AwaitItem(
        "File.Data.Held", [](const road::ItemValue& v) { return v.resultId == "E_FAIL"; }, 60s,
        &last))
        << last.Text();
    EXPECT_EQ(peer.Ask("read 3"), "number 0");
    // Free again: the next write lands and clears the failure.
    ASSERT_EQ(peer.Ask("unlock 152 8"), "ok");
    EXPECT_TRUE(client.Write("File.Data.Held", "xsd:double", "8.5", &error)) << error;
    EXPECT_TRUE(testkit::WaitFor([&] { return peer.Ask("read 3") == "number 8.5"; }, 60s));
    EXPECT_TRUE(client.AwaitValue("File.Data.Held", "8.5", 60s, &last)) << last.Text();

    // A line is read only: the device refuses the item with write access; clients find the
    // item failed, with the reason.
    EXPECT_FALSE(client.Write("File.Data.Line", "xsd:double", "1", &error));
    EXPECT_EQ(error, "E_FAIL");
    auto line = client.Read({"File.Data.Line"});
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].resultId, "E_FAIL") << line[0].Text();
    EXPECT_NE(line[0].errorText.find("refuses the address"), std::string::npos)
        << line[0].errorText;

    // The text file: its lines read, its numbers and texts are never written.
    EXPECT_TRUE(client.AwaitValue("Lines.Data.First", "1.5", 60s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitWrite("Lines.Data.Number", "xsd:double", "4.5", 60s, &error)) << error;
    EXPECT_TRUE(client.AwaitWrite("Lines.Data.Text", "xsd:string", "nie", 60s, &error)) << error;
    for (const char* name : {"Lines.Data.Number", "Lines.Data.Text"}) {
        EXPECT_TRUE(client.AwaitItem(
            name, [](const road::ItemValue& v) { return v.resultId == "E_FAIL"; }, 60s, &last))
            << name << " " << last.Text();
    }
    std::ifstream in(text, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "   1.5\r\n   2.5\r\n");
    EXPECT_EQ(q.StopService(), 0);
}

// The bytes of the file now at the path.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data file of the binary layout whose slot 1 holds `v`.
std::string DataImage(double v) {
    std::string bytes(16714, '\0');
    const uint16_t words[11] = {0x0300, 129, 1025, 0, 0, 128, 1025, 8193, 8320, 65, 129};
    for (int i = 0; i < 11; ++i) {
        bytes[2 * i] = static_cast<char>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(words[i] >> 8);
    }
    std::memcpy(bytes.data() + 136, &v, 8);
    return bytes;
}

// A number as the replies show it.
std::string Shown(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

double SlotOne(const std::string& bytes) {
    double v = -1;
    if (bytes.size() >= 144)
        std::memcpy(&v, bytes.data() + 136, 8);
    return v;
}

// Another program replaces the data file while TarvoDrovex has it open, as programs replace
// files: removed and written anew, or a new one renamed over it. TarvoDrovex reads the new
// file within seconds and a write after it lands in the file at the path. A file overwritten
// with lines of text reads bad until it is a data file again, and the loss is logged once.
TEST(DrovexRoad, AFileReplacedWhileOpenIsReadAndWrittenAndOneOfAnotherLayoutReadsBad) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_DROVEX}));
    const std::string path = (q.Root() / "plant.dat").string();
    std::ofstream(path, std::ios::binary) << DataImage(1);
    auto item = testkit::QuorvixProcess::WorkbookItem;
    q.ServiceFile(
        q.WriteWorkbook("File.opc", testkit::QuorvixProcess::WorkbookDevice(
                                        "File", drovex::kDrovexClsid, path, "Data",
                                        item("Value", "VAL1,rw", 5) + item("Note", "STR0", 8))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::string name = "File.Data.Value";
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue(name, "1", 60s, &last)) << last.Text();

    auto put = [&](const std::string& at, const std::string& bytes) {
        std::ofstream(at, std::ios::binary) << bytes;
    };
    const std::string next = (q.Root() / "plant.new").string();
    const std::string lines = "   1.5\r\n   2.5\r\n   3.5\r\n";
    struct Case {
        const char* name;
        std::function<void(double)> replace;  // puts in a file whose slot 1 holds the value
    };
    const Case cases[] = {
        {"removed and written anew",
         [&](double v) {
             ASSERT_EQ(std::remove(path.c_str()), 0);
             put(path, DataImage(v));
         }},
        // Missing for a while: bad meanwhile, read again after the pause of a lost file.
        {"removed, and written anew a second later",
         [&](double v) {
             ASSERT_EQ(std::remove(path.c_str()), 0);
             road::ItemValue bad;
             EXPECT_TRUE(client.AwaitItem(
                 name, [](const road::ItemValue& r) { return !r.Good(); }, 60s, &bad))
                 << bad.Text();
             std::this_thread::sleep_for(1s);
             put(path, DataImage(v));
         }},
        {"a new file renamed over it",
         [&](double v) {
             put(next, DataImage(v));
             ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
         }},
        {"overwritten with lines, then a data file again",
         [&](double v) {
             put(path, lines);
             road::ItemValue bad;
             EXPECT_TRUE(client.AwaitItem(
                 name, [](const road::ItemValue& r) { return !r.Good(); }, 60s, &bad))
                 << bad.Text();
             // No read gives a number meanwhile, also not after the opens tried again.
             for (auto until = Clock::now() + 12s; Clock::now() < until;) {
                 for (const auto& r : client.Read({name, "File.Data.Note"}))
                     EXPECT_FALSE(r.Good()) << r.name << " " << r.Text();
                 std::this_thread::sleep_for(200ms);
             }
             put(path, DataImage(v));
         }},
    };
    double value = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        value += 100;
        c.replace(value);
        auto replaced = Clock::now();
        EXPECT_TRUE(client.AwaitValue(name, Shown(value), 60s, &last)) << last.Text();
        std::printf("[ %s ] read right after %lld ms\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::now() - replaced)
                                               .count()));
        // A write after it lands in the file at the path, and only then is the item's value.
        std::string error;
        const double written = value + 0.5;
        ASSERT_TRUE(client.AwaitWrite(name, "xsd:double", Shown(written), 60s, &error)) << error;
        EXPECT_TRUE(testkit::WaitFor([&] { return SlotOne(FileBytes(path)) == written; }, 60s));
        EXPECT_TRUE(client.AwaitValue(name, Shown(written), 60s, &last)) << last.Text();
    }
    // One line for each streak of a lost file (the one missing, the one overwritten), however
    // often it was tried again.
    std::string log = q.Log();
    std::size_t lost = 0;
    for (std::size_t at = 0; (at = log.find("TarvoDrovex: " + path, at)) != std::string::npos; ++at)
        ++lost;
    EXPECT_EQ(lost, 2u) << log;
    EXPECT_EQ(q.StopService(), 0);
}

// Items whose bytes or line the file does not hold whole read bad, never a number: lines past
// the end, a line of another length, a line end of another kind, a last line without its end,
// slots past the end of a cut binary file, and items of the other layout.
TEST(DrovexRoad, AnItemTheFileDoesNotHoldWholeReadsBad) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_DROVEX}));
    std::string cut = DataImage(2.5).substr(0, 128 + 8 * 20 + 4);
    struct Case {
        const char* device;
        std::string bytes;
        const char* layout;                                      // after the path
        std::vector<std::pair<const char*, const char*>> items;  // address, value or null: bad
    };
    const Case cases[] = {
        {"Five",
         "1.50\n2.50\n3.50\n4.50\n5.50\n",
         ",10,0,4",
         {{"L1", "1.5"}, {"L5", "5.5"}, {"L6", nullptr}, {"VAL1", nullptr}}},
        {"Short",
         "1.50\n4.7\n3.50\n",
         ",10,0,4",
         {{"L1", "1.5"}, {"L2", nullptr}, {"L3", nullptr}}},
        {"Crlf", "1.50\n2.50\r\n3.50\n", ",10,0,4", {{"L1", "1.5"}, {"L2", nullptr}}},
        {"NoEnd", "1.50\n2.50", ",10,0,4", {{"L1", "1.5"}, {"L2", nullptr}}},
        {"Cut", cut, "", {{"VAL1", "2.5"}, {"VAL20", nullptr}, {"STR0", nullptr}, {"L1", nullptr}}},
    };
    auto item = testkit::QuorvixProcess::WorkbookItem;
    std::string devices;
    for (const Case& c : cases) {
        std::string path = (q.Root() / c.device).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        std::string items;
        for (const auto& [address, value] : c.items)
            items += item(address, address, address[0] == 'S' ? 8 : 5);
        devices += testkit::QuorvixProcess::WorkbookDevice(c.device, drovex::kDrovexClsid,
                                                           path + c.layout, "Data", items);
    }
    q.ServiceFile(q.WriteWorkbook("Files.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Once a good item of the device is read, the others of its area were read with it.
        const std::string first = std::string(c.device) + ".Data." + c.items[0].first;
        road::ItemValue last;
        ASSERT_TRUE(client.AwaitValue(first, c.items[0].second, 60s, &last)) << last.Text();
        for (const auto& [address, value] : c.items) {
            const std::string name = std::string(c.device) + ".Data." + address;
            if (value) {
                EXPECT_TRUE(client.AwaitValue(name, value, 60s, &last)) << name << last.Text();
                continue;
            }
            // Its read answered with the driver's error, and bad every time after.
            EXPECT_TRUE(client.AwaitItem(
                name, [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 60s,
                &last))
                << name << " " << last.Text();
            for (int i = 0; i < 5; ++i) {
                auto v = client.Read({name});
                ASSERT_EQ(v.size(), 1u);
                EXPECT_FALSE(v[0].Good()) << name << " " << v[0].Text();
                std::this_thread::sleep_for(100ms);
            }
        }
    }
    EXPECT_EQ(q.StopService(), 0);
}

// A data file with holes (only its first page stored) on a full disk: a write into a hole
// cannot be stored. Its item reads failed, never good with the old value, while a write the
// file has room for lands; once there is room the write lands and the item reads it.
TEST(DrovexRoad, AWriteTheFullDiskCannotStoreShowsItsFailureAndLandsOnceThereIsRoom) {
    testkit::QuorvixProcess q;
    testkit::SmallDisk disk(q.Root() / "disk");
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    const std::string path = disk.Path("holes.dat");
    {
        SharedFile file;
        ASSERT_TRUE(file.Create(path));
        const std::string image = DataImage(0);
        ASSERT_EQ(file.WriteAt(0, image.data(), 129), 129);
        ASSERT_TRUE(file.Truncate(image.size()));
    }
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_DROVEX}));
    auto item = testkit::QuorvixProcess::WorkbookItem;
    q.ServiceFile(q.WriteWorkbook(
        "Tank.opc", testkit::QuorvixProcess::WorkbookDevice(
                        "Tank", drovex::kDrovexClsid, path, "Data",
                        item("Hole", "VAL600,rw", 5) + item("Stored", "VAL1,rw", 5))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Tank.Data.Hole", "0", 60s, &last)) << last.Text();
    ASSERT_TRUE(disk.Fill());

    std::string error;
    EXPECT_TRUE(client.Write("Tank.Data.Hole", "xsd:double", "5", &error)) << error;
    EXPECT_TRUE(client.AwaitItem(
        "Tank.Data.Hole", [](const road::ItemValue& v) { return !v.Good(); }, 30s, &last))
        << last.Text();
    EXPECT_TRUE(client.AwaitWrite("Tank.Data.Stored", "xsd:double", "2", 30s, &error)) << error;
    EXPECT_TRUE(client.AwaitValue("Tank.Data.Stored", "2", 30s, &last)) << last.Text();
    for (int i = 0; i < 10; ++i)
        for (const road::ItemValue& v : client.Read({"Tank.Data.Hole"}))
            EXPECT_FALSE(v.Good()) << v.Text();
    SharedFile file;
    ASSERT_TRUE(file.Open(path));
    double held = -1;
    ASSERT_EQ(file.ReadAt(128 + 8 * 600, &held, 8), 8);
    EXPECT_EQ(held, 0.0);

    disk.MakeRoom();
    EXPECT_TRUE(client.AwaitValue("Tank.Data.Hole", "5", 30s, &last)) << last.Text();
    ASSERT_EQ(file.ReadAt(128 + 8 * 600, &held, 8), 8);
    EXPECT_EQ(held, 5.0);
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
