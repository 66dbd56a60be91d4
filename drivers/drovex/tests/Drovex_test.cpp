// TarvoDrovex's class in process: item addresses and their canonical texts, the following
// address, the settings dialog's texts, and the worker's jobs on a real data file.
#include "drivers/drovex/Drovex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "drivers/drovex/ConfigDlgLogic.h"
#include "drivers/drovex/DrovexWorker.h"
#include "drivers/drovex/SpsChannel.h"
#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/SharedFile.h"
#include "testkit/DeviceText.h"
#include "testkit/FakeTick.h"
#include "testkit/SmallDisk.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using drovex::CDrovex;
using drovex::CDrovexWorker;
using drovex::CSpsChannel;

namespace {

// Runs the device class, the dialog's text logic and the worker in process, against real files.
// Device tests call a CDrovex through Link, which owns one reference and gives it up with Release.
// Job tests use a worker whose pauses are only recorded and drive it by hand: they set a phase and
// run a step, where phase 0 opens the file, 2 reads and 3 writes. There the fixture's device only
// turns addresses into channels for the worker. Results are checked on the channel and, for
// writes, in the file through a second open.
struct Link {
    CDrovex* p = new CDrovex;
    ~Link() { p->Release(); }
    CDrovex* operator->() { return p; }
};

class DrovexTest : public ::testing::Test {
protected:
    void SetUp() override { drovex::AddDrovexStrings(); }
    testkit::TempRoot root;
    Link link;
};

TEST_F(DrovexTest, AddressesParseToTheirCanonicalFormAccessAndType) {
    struct Case {
        const char* text;
        const char* canonical;  // null: refused
        // Access is 1 for no suffix or r, 2 for rw, 3 for w and 4 for w+. The canonical text drops
        // a plain r and puts a comma before the others.
        int32_t access, type;
    };
    const Case cases[] = {
        {"val5,WR", "VAL5,rw", 2, XT_DOUBLE},
        {"val 5,rw", "VAL5,rw", 2, XT_DOUBLE},
        {"VAL5RWX", "VAL5,rw", 2, XT_DOUBLE},
        {"VAL5R", "VAL5", 1, XT_DOUBLE},
        {"val7", "VAL7", 1, XT_DOUBLE},
        {"VAL0,w", "VAL0,w", 3, XT_DOUBLE},
        {"VAL1023", "VAL1023", 1, XT_DOUBLE},
        {"STR3", "STR3", 1, XT_TEXT},
        {"STR3W+", "STR3,w+", 4, XT_TEXT},
        {"STR64", "STR64", 1, XT_TEXT},
        {"L1", "L1", 1, XT_DOUBLE},
        {"l12r", "L12", 1, XT_DOUBLE},
        // A line is read only: write access is refused.
        {"l12,rw", nullptr, 0, 0},
        {"L12,w", nullptr, 0, 0},
        {"L12W+", nullptr, 0, 0},
        {"L5000", "L5000", 1, XT_DOUBLE},
        {"VAL1024", nullptr, 0, 0},  // would lie on text record 0
        {"STR65", nullptr, 0, 0},
        {"L0", nullptr, 0, 0},
        {"L5001", nullptr, 0, 0},
        {"VAL5X", nullptr, 0, 0},
        {"VAL-1", nullptr, 0, 0},
        {"VAL", nullptr, 0, 0},
        {"", nullptr, 0, 0},
        {"VAL99999999999999", nullptr, 0, 0},
        {"<?xml version=\"1.0\"?><request><properites/></request>", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bstr text(c.text);
        // The odd starting values make a field that Request leaves unset show up, such as
        // reserved, which has to come back as 0.
        XItemInfo info{9, 9, 9};
        VARIANT_BOOL ok = 7;
        ASSERT_EQ(link->Request(text.InOut(), &info, &ok), S_OK);
        if (!c.canonical) {
            EXPECT_EQ(ok, VARIANT_FALSE);
            // A refused address must come back exactly as it was passed in, not half rewritten.
            EXPECT_EQ(text.Utf8(), c.text);
            continue;
        }
        EXPECT_EQ(ok, VARIANT_TRUE);
        EXPECT_EQ(text.Utf8(), c.canonical);
        EXPECT_EQ(info.reserved, 0);
        EXPECT_EQ(info.access, c.access);
        EXPECT_EQ(info.type, c.type);
    }
    // L1 is the first line.
    std::unique_ptr<CSpsChannel> line(static_cast<CSpsChannel*>(link->CreateChannel("L1")));
    ASSERT_TRUE(line);
    // Addresses count lines from 1 but the channel's index counts from 0.
    EXPECT_EQ(line->GetIndex(), 0);
    EXPECT_EQ(line->GetSize(), 0);
}

TEST_F(DrovexTest, NormalizeItemTextAnswersTheFollowingAddress) {
    // The number wraps at the end of its range and a suffix is kept: VAL1023,w goes to VAL0,w.
    // Lines wrap to L1 because there is no L0. A text that is no address comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"VAL5", "VAL6"}, {"VAL1023,w", "VAL0,w"}, {"STR2,rw", "STR3,rw"},   {"STR64", "STR0"},
        {"L1", "L2"},     {"L5000", "L1"},         {"nonsense", "nonsense"}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        Bstr text(in);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(link->NormalizeItemText(text.InOut(), &ok), S_OK);
        EXPECT_EQ(text.Utf8(), out) << in;
    }
}

TEST_F(DrovexTest, TheClassAnswersForItself) {
    std::int32_t code = 0;
    ASSERT_EQ(link->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 15);
    Bstr name;
    ASSERT_EQ(link->GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Vistrel4 Drovex");
    // Starts as x so that the empty answer has to be written by the call.
    Bstr special("x");
    ASSERT_EQ(link->GetSpecialItems(special.Put()), S_OK);
    EXPECT_EQ(special.Utf8(), "");
    // Without a display the dialog answers as Cancel.
    Bstr connection("/data/x.dat,250");
    // Starts as true, so the false below must come from the call itself.
    VARIANT_BOOL changed = VARIANT_TRUE;
    ASSERT_EQ(link->ConfigConnection(connection.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(connection.Utf8(), "/data/x.dat,250");
}

TEST_F(DrovexTest, DevicesWithDifferentTextsOnOneFileGetTwoWorkers) {
    std::string path = (root.path() / "shared.dat").string();
    Link other;
    // Both texts name the same file; only the added pause differs. Workers go by the connection
    // text, not by the file.
    for (auto [l, text] : {std::pair{link.p, path}, std::pair{other.p, path + ",50"}}) {
        Bstr connection(text), device("D");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(l->Open(connection.get(), device.get(), &ok), S_OK);
        ASSERT_EQ(l->Start(&ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
    }
    EXPECT_NE(link->GetWorker(), other->GetWorker());
    // The collector is reached through the class, not through a device, so these counts also hold
    // only if no earlier test left a worker running.
    EXPECT_EQ(CDrovex::Collector().GetWorkerCount(), 2);
    link->Stop();
    other->Stop();
    EXPECT_EQ(CDrovex::Collector().GetWorkerCount(), 0);
}

TEST(DrovexDialog, ConnectionTextsAndDialogValuesMatch) {
    struct Case {
        drovex::ConfigValues values;
        const char* text;
    };
    // The composed text is as short as it can be: the pause of 10 is left out, unless a start
    // follows it. Format 1 has its start written even when it is 0, and that third field is what
    // tells the parser the format. A length of 0 is left out.
    const Case cases[] = {
        {{"/d/x.dat", 0, 0, 0, 10}, "/d/x.dat"},
        {{"/d/x.dat", 0, 0, 0, 250}, "/d/x.dat,250"},
        {{"/d/x.txt", 1, 3, 8, 10}, "/d/x.txt,10,3,8"},
        {{"/d/x.txt", 1, 0, 0, 10}, "/d/x.txt,10,0"},
        {{"/d/x.txt", 1, 0, 5, 10}, "/d/x.txt,10,0,5"},
        {{"", 0, 0, 0, 10}, ""},
    };
    // Each case runs both ways, so a change to the composer that the parser does not follow fails
    // here.
    for (const Case& c : cases) {
        EXPECT_EQ(drovex::ComposeConfigConnection(c.values), c.text);
        drovex::ConfigValues back = drovex::ParseConfigConnection(c.text);
        EXPECT_EQ(back.path, c.values.path) << c.text;
        EXPECT_EQ(back.format, c.values.format) << c.text;
        EXPECT_EQ(back.start, c.values.start) << c.text;
        EXPECT_EQ(back.length, c.values.length) << c.text;
        EXPECT_EQ(back.pause, c.values.pause) << c.text;
        EXPECT_EQ(drovex::LineFieldsEnabled(back), c.values.format == 1) << c.text;
        EXPECT_EQ(drovex::CheckConfigValues(back), "") << c.text;
    }
    // The dialog reads a text as the server does, each field without the blanks around it.
    const drovex::ConfigValues blanks = drovex::ParseConfigConnection(" /d/x.txt , 250 , 3 , 8 ");
    EXPECT_EQ(blanks.path, "/d/x.txt");
    EXPECT_EQ(blanks.pause, 250u);
    EXPECT_EQ(blanks.start, 3u);
    EXPECT_EQ(blanks.length, 8u);
    // An empty answer means the values are accepted. A pause of 4 is too short and 20001 too long;
    // with format 1, a start or a length of 1001 is too large.
    EXPECT_NE(drovex::CheckConfigValues({"/x", 0, 0, 0, 4}), "");
    EXPECT_NE(drovex::CheckConfigValues({"/x", 0, 0, 0, 20001}), "");
    EXPECT_NE(drovex::CheckConfigValues({"/x", 1, 1001, 0, 10}), "");
    EXPECT_NE(drovex::CheckConfigValues({"/x", 1, 0, 1001, 10}), "");
}

// The worker's steps on a real file, driven by hand.
class StepWorker : public CDrovexWorker {
public:
    // Records the wait instead of sleeping, so a pause of 5000 ms costs the test nothing and the
    // number and length of the waits can be compared.
    void Pause(uint32_t ms) override { pauses.push_back(ms); }
    std::vector<uint32_t> pauses;
};

class DrovexJobs : public DrovexTest {
protected:
    // Opens the connection and runs two steps, which take the worker from phase 0 to phase 2. A
    // failed ASSERT in here ends only this helper, so a test that depends on the open file checks
    // IsReady itself.
    void Begin(const std::string& connection) {
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, connection, true));
        worker.SetPhase(0);
        worker.DoYourWork();
        worker.DoYourWork();
    }
    // The device parses the address and creates the channel, and the worker takes it over. The
    // pointer kept is the one ShareChannel returns, and it is remembered so that TearDown can
    // release it.
    CSpsChannel* Add(const std::string& address) {
        auto* c = static_cast<CSpsChannel*>(worker.ShareChannel(link->CreateChannel(address)));
        channels.push_back(c);
        return c;
    }
    // Releases the channels while the worker still exists. The list is not emptied, so a test that
    // calls this itself must clear it, or the framework's own call would release the same channels
    // again.
    void TearDown() override {
        for (auto* c : channels)
            worker.ReleaseChannel(c);
    }
    void RequestRead(CSpsChannel* c) {
        // Requests are made under the worker's lock, as from a client's thread.
        worker.Lock(xbase::CLockAble::kInfinite, "test");
        c->RequestRead(0, 0);
        worker.Unlock();
    }
    void RequestWrite(CSpsChannel* c, XValue v, int32_t type) {
        worker.Lock(xbase::CLockAble::kInfinite, "test");
        // The value has to be in place before the write is requested. SetWriteValue answers 1 when
        // it takes the value and 0 when the type does not fit the channel.
        ASSERT_EQ(c->SetWriteValue(type, v, 0), 1);
        c->RequestWrite();
        worker.Unlock();
    }
    // A number, or a text for a text record.
    void RequestValue(CSpsChannel* c, const std::string& value) {
        // For a text record v.text only borrows the buffer of text, which is gone once this helper
        // returns, before the worker's next step.
        XValue v{};
        Bstr text(value);
        if (c->IsText())
            v.text = text.get();
        else
            v.dbl = std::stod(value);
        RequestWrite(c, v, c->IsText() ? XT_TEXT : XT_DOUBLE);
    }
    // One step handles one write job, so tests with several writes waiting call this once for
    // each.
    void WriteStep() {
        worker.SetPhase(3);
        worker.DoYourWork();
    }
    // The cycle tick moves on: writes asked for from now are younger.
    void Later() {
        // The qualified call runs the base class's step alone: the cycle tick is taken over
        // without the Drovex worker doing a job, so the writes already waiting stay where they
        // are.
        tick.Advance(10);
        worker.driverkit::CXWorker::DoYourWork();
    }
    // Slots are 8 byte doubles from byte 128 on, so slot 3 lies at 152. The count read is not
    // checked: 0 is also the answer when nothing could be read.
    static double Slot(SharedFile& file, int slot) {
        double v = 0;
        file.ReadAt(128 + 8 * static_cast<uint64_t>(slot), &v, 8);
        return v;
    }
    // The records begin at 8320, which is 128 + 8 * 1024, right behind slot 1023. Each takes 129
    // bytes, so record 4 starts at 8836. The buffer has one byte more and is zeroed, so the text
    // ends even if a record is full.
    static std::string Record(SharedFile& file, int record) {
        char bytes[130] = {};
        file.ReadAt(8320 + 129 * static_cast<uint64_t>(record), bytes, 129);
        return bytes;
    }

    // Declared before worker, so it is constructed first and destroyed after it.
    testkit::FakeTick tick{1000};
    StepWorker worker;
    std::vector<CSpsChannel*> channels;
};

TEST_F(DrovexJobs, OneReadServesEveryNumberAndAWriteReadsBackAtOnce) {
    std::string path = (root.path() / "plant.dat").string();
    Begin(path);
    ASSERT_EQ(worker.GetPhase(), 2);
    ASSERT_TRUE(worker.IsReady());
    CSpsChannel* a = Add("VAL3,rw");
    CSpsChannel* b = Add("VAL1000");
    CSpsChannel* text = Add("STR2,rw");

    // Another program writes slot 1000.
    SharedFile other;
    ASSERT_TRUE(other.Open(path));
    double v = -7.25;
    ASSERT_EQ(other.WriteAt(128 + 8 * 1000, &v, 8), 8);

    // Both requests are waiting before the single step below, which must answer the two of them
    // with one read.
    RequestRead(a);
    RequestRead(b);
    worker.SetPhase(2);
    worker.DoYourWork();
    EXPECT_FALSE(a->IsReadPending());
    EXPECT_FALSE(b->IsReadPending());
    EXPECT_EQ(b->GetReadNumber(), -7.25);
    EXPECT_EQ(worker.GetState(), CDrovexWorker::kStateRunning);

    XValue number{};
    number.dbl = 3.5;
    RequestWrite(a, number, XT_DOUBLE);
    XValue words{};
    // Longer than a record holds: of the 200 characters 127 are kept, followed by a zero.
    Bstr hello(std::string(200, 'x'));
    words.text = hello.get();
    RequestWrite(text, words, XT_TEXT);
    // Two steps, one for the number and one for the text.
    worker.SetPhase(3);
    worker.DoYourWork();
    worker.SetPhase(3);
    worker.DoYourWork();
    EXPECT_FALSE(a->IsWritePending());
    EXPECT_FALSE(text->IsWritePending());
    // No read was requested after the write; the value comes from the read back that belongs to
    // the write job.
    EXPECT_EQ(a->GetReadNumber(), 3.5);
    EXPECT_EQ(text->GetReadText(), std::string(127, 'x'));
    double back = 0;
    ASSERT_EQ(other.ReadAt(128 + 24, &back, 8), 8);
    EXPECT_EQ(back, 3.5);
    char record[129];
    ASSERT_EQ(other.ReadAt(8320 + 2 * 129, record, 129), 129);
    EXPECT_EQ(std::string(record, 128), std::string(127, 'x') + '\0');
    // A number is no text.
    EXPECT_EQ(text->SetWriteValue(XT_DOUBLE, number, 0), 0);
    EXPECT_EQ(a->SetWriteValue(XT_TEXT, words, 0), 0);
}

TEST_F(DrovexJobs, AFileThatCannotBeOpenedGivesMinusOneAndIsTriedAgain) {
    std::string path = (root.path() / "bad.dat").string();
    std::ofstream(path) << "not a data file";
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, true));
    CSpsChannel* item = Add("VAL1");
    // Requested before the file was ever opened, so the failed open has an item waiting that it
    // must answer.
    RequestRead(item);
    worker.SetPhase(0);
    worker.DoYourWork();  // the open fails: the items say so, then the reopen pause
    EXPECT_FALSE(item->IsReadPending());
    EXPECT_EQ(item->GetErrorCode(), -1);
    // 5000 is the wait before the file is tried again, 10 the pause that ends the step.
    EXPECT_EQ(worker.pauses, (std::vector<uint32_t>{5000, 10}));
    EXPECT_EQ(worker.GetPhase(), 0);
    EXPECT_EQ(worker.GetState(), CDrovexWorker::kStateConnecting);
    EXPECT_FALSE(worker.IsReady());
    // A good file in its place is opened by the next step.
    std::remove(path.c_str());
    // The phase is still 0, so this step tries the open again. Nothing lies at the path now, and
    // the worker makes a new data file there.
    worker.DoYourWork();
    EXPECT_TRUE(worker.IsReady());
    RequestRead(item);
    worker.DoYourWork();
    worker.SetPhase(2);
    worker.DoYourWork();
    EXPECT_FALSE(item->IsReadPending());
    EXPECT_EQ(item->GetErrorCode(), 0);
}

// A write whose bytes another opener holds through the ten tries is answered failed, and the
// writes asked for after it go out in the next jobs; once the bytes are free it lands.
TEST_F(DrovexJobs, AWriteHeldOffByAnotherOpenerFailsAndHoldsUpNoOther) {
    struct Case {
        const char* stuck;
        uint64_t offset, length;  // what the other opener holds
    };
    // The ranges cover exactly one slot and one record, so slot 0 and record 1, written below, are
    // free.
    const Case cases[] = {
        {"VAL3,rw", 128 + 8 * 3, 8},
        {"STR4,w", 8320 + 129 * 4, 129},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        std::string path = (root.path() / ("held" + std::to_string(n++) + ".dat")).string();
        Begin(path);
        ASSERT_TRUE(worker.IsReady());
        CSpsChannel* stuck = Add(c.stuck);
        CSpsChannel* number = Add("VAL0,rw");
        CSpsChannel* text = Add("STR1,rw");
        SharedFile other;
        ASSERT_TRUE(other.Open(path));
        ASSERT_TRUE(other.Lock(c.offset, c.length));

        RequestValue(stuck, "9");
        // Makes the blocked write the oldest, so that the first step takes it and the other two
        // have to get past it.
        Later();
        RequestValue(number, "1.5");
        RequestValue(text, "frei");
        // Drops the pauses of opening the file, so the comparison below sees this one step.
        worker.pauses.clear();
        WriteStep();
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), CDrovexWorker::kHeldByOther);
        // Ten tries 5 ms apart, then the step's pause.
        std::vector<uint32_t> tries(10, 5u);
        tries.push_back(10);
        EXPECT_EQ(worker.pauses, tries);
        WriteStep();
        WriteStep();
        EXPECT_FALSE(number->IsWritePending());
        EXPECT_FALSE(text->IsWritePending());
        EXPECT_EQ(number->GetWriteErrorCode(), 0);
        EXPECT_EQ(text->GetWriteErrorCode(), 0);
        EXPECT_EQ(Slot(other, 0), 1.5);
        EXPECT_EQ(Record(other, 1), "frei");
        // The failed write must not have left anything behind in its place.
        EXPECT_EQ(Slot(other, 3), 0.0);
        EXPECT_EQ(Record(other, 4), "");

        ASSERT_TRUE(other.Unlock(c.offset, c.length));
        // The earlier write was answered as failed and is not kept for another try, so the value
        // is asked for anew.
        RequestValue(stuck, "9");
        WriteStep();
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), 0);
        if (stuck->IsText())
            EXPECT_EQ(Record(other, 4), "9");
        else
            EXPECT_EQ(Slot(other, 3), 9.0);
        // Each pass needs fresh channels and a closed file. Clearing the list keeps the
        // framework's TearDown from releasing these channels a second time.
        TearDown();
        channels.clear();
        worker.Disconnect();
    }
}

// A text file holds only the numbers of its lines: a number or text written to it is answered
// failed in its own job, without the tries, and the file is left as it was.
TEST_F(DrovexJobs, ANumberOrTextWrittenToATextFileIsAnsweredFailed) {
    std::string path = (root.path() / "lines.txt").string();
    const std::string lines = "  1,50\r\n  2,00\r\n";
    // The temporary stream closes at the end of the statement, so the lines are in the file before
    // the worker opens it. Binary mode keeps the line ends as written, for the exact comparison at
    // the end.
    std::ofstream(path, std::ios::binary) << lines;
    Begin(path + ",10,2,4");
    ASSERT_TRUE(worker.IsReady());
    for (const char* address : {"VAL2,rw", "STR2,rw", "VAL5,w+"}) {
        SCOPED_TRACE(address);
        CSpsChannel* item = Add(address);
        RequestValue(item, "4");
        worker.pauses.clear();
        WriteStep();
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), CDrovexWorker::kNotInLayout);
        // Only the step's own pause: the layout decides the answer, so there are no 5 ms waits as
        // for a held range.
        EXPECT_EQ(worker.pauses, std::vector<uint32_t>{10});
    }
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), lines);
}

// After a file error the write waits for the file to be opened again, then goes out behind the
// writes that waited meanwhile.
TEST_F(DrovexJobs, AWriteTriedAgainAfterTheFileWentGoesBehindTheOthers) {
    std::string path = (root.path() / "plant.dat").string();
    Begin(path);
    CSpsChannel* first = Add("VAL0,rw");
    CSpsChannel* second = Add("VAL5,rw");
    RequestValue(first, "1");
    RequestValue(second, "2");
    // As after a file error: the file is closed until the worker opens it again.
    worker.Disconnect();
    // With no file open nothing can be written. Both writes stay pending, but the first has had
    // its turn and now stands behind the second.
    WriteStep();
    EXPECT_TRUE(first->IsWritePending());
    EXPECT_TRUE(second->IsWritePending());
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    WriteStep();
    // One step, one write: slot 5 goes out before slot 0, although slot 0 was asked for first.
    EXPECT_FALSE(second->IsWritePending());
    EXPECT_TRUE(first->IsWritePending());
    WriteStep();
    EXPECT_FALSE(first->IsWritePending());
    SharedFile other;
    ASSERT_TRUE(other.Open(path));
    EXPECT_EQ(Slot(other, 0), 1.0);
    EXPECT_EQ(Slot(other, 5), 2.0);
}

// Adds a small disk that a test can fill and free again. Mounting it needs rights that not every
// machine gives, so without it the tests are skipped, not failed.
class DrovexFullDisk : public DrovexJobs {
protected:
    void SetUp() override {
        DrovexJobs::SetUp();
        if (!disk.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
        std::filesystem::remove(platform::LogFilePath());
    }
    // Counts the log lines that contain the text. SetUp removes the log file first, so lines of
    // earlier tests are not counted; a missing file gives 0.
    static int LogLines(const std::string& text) {
        std::ifstream in(platform::LogFilePath());
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find(text) != std::string::npos;
        return n;
    }
    void ReadStep() {
        worker.SetPhase(2);
        worker.DoYourWork();
    }
    // Built from root, a base class member and therefore already constructed.
    testkit::SmallDisk disk{root.path() / "disk"};
};

// Another program made the data file with holes (only its first page stored): a write into a
// hole needs room the full disk does not have. It is not answered, its item reads failed (not
// the old value as good) and holds up no other write; once there is room it lands.
TEST_F(DrovexFullDisk, AWriteTheDiskHasNoRoomForShowsItsFailureAndLandsOnceThereIsRoom) {
    std::string path = disk.Path("holes.dat");
    {
        // A worker makes a proper data file outside the small disk, just to get a valid header to
        // copy.
        CDrovexWorker maker;
        ASSERT_TRUE(testkit::OpenText(maker, drovex::ReadDrovexText,
                                      (root.path() / "made.dat").string(), false));
        std::ifstream made(root.path() / "made.dat", std::ios::binary);
        std::string header(129, '\0');
        made.read(header.data(), 129);
        SharedFile file;
        ASSERT_TRUE(file.Create(path));
        ASSERT_EQ(file.WriteAt(0, header.data(), header.size()), 129);
        // Sets the full length without storing the rest. The range behind the header reads as
        // zeros and takes up room only when it is written.
        ASSERT_TRUE(file.Truncate(CDrovexWorker::kNewFileBytes));
    }
    Begin(path);
    ASSERT_TRUE(worker.IsReady());
    // Slot 1 lies in the stored page; slots 600 and 700 and record 40 in holes.
    CSpsChannel* hole = Add("VAL600,rw");
    // With pages of 4096 bytes, slot 600 at byte 4928 and record 40 at byte 13480 lie beyond the
    // stored first page, while slot 1 at byte 136 lies in it.
    CSpsChannel* text = Add("STR40,rw");
    CSpsChannel* stored = Add("VAL1,rw");
    CSpsChannel* other = Add("VAL700");
    ASSERT_TRUE(disk.Fill());

    RequestValue(hole, "5");
    RequestValue(text, "voll");
    // Makes the write to slot 1 the youngest, so it lands only if the two blocked writes give way.
    Later();
    RequestValue(stored, "2");
    // Four steps for three writes, so at least one blocked write is tried twice. The single log
    // line expected below depends on that.
    for (int i = 0; i < 4; ++i)
        WriteStep();
    RequestRead(hole);
    RequestRead(other);
    ReadStep();
    struct Expect {
        CSpsChannel* item;
        bool waits;
    };
    for (const Expect& e : {Expect{hole, true}, Expect{text, true}, Expect{stored, false}}) {
        SCOPED_TRACE(e.item->GetIndex());
        EXPECT_EQ(e.item->IsWritePending(), e.waits);
        EXPECT_FALSE(e.item->IsReadPending());
        // The blocked write has no answer yet, so its write error stays 0 and the failure shows in
        // the item's read error instead.
        EXPECT_EQ(e.item->GetErrorCode(), e.waits ? xtarvo::kGeneralWriteError : 0);
        EXPECT_EQ(e.item->GetWriteErrorCode(), 0);
    }
    EXPECT_EQ(stored->GetReadNumber(), 2.0);
    // Slot 700 lies in a hole too, but reading a hole needs no room.
    EXPECT_EQ(other->GetErrorCode(), 0);
    SharedFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(Slot(file, 600), 0.0);
    EXPECT_EQ(Slot(file, 1), 2.0);
    // One line for the streak, not one per try.
    EXPECT_EQ(LogLines("no room on the disk"), 1);

    disk.MakeRoom();
    // One step for each of the two waiting writes; the read after them clears the error from the
    // items.
    WriteStep();
    WriteStep();
    ReadStep();
    for (CSpsChannel* item : {hole, text}) {
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(item->GetWriteErrorCode(), 0);
    }
    EXPECT_EQ(hole->GetReadNumber(), 5.0);
    EXPECT_EQ(text->GetReadText(), "voll");
    EXPECT_EQ(Slot(file, 600), 5.0);
    EXPECT_EQ(Record(file, 40), "voll");
}

// A data file made on a full disk cannot be written: it is left empty, its items read failed,
// and it is made and used once there is room; so is an empty file found at the path.
TEST_F(DrovexFullDisk, ADataFileMadeOnAFullDiskIsMadeAgainOnceThereIsRoom) {
    // The second pass starts from an empty file already at the path, which must be treated like
    // one the worker failed to fill.
    for (bool foundEmpty : {false, true}) {
        SCOPED_TRACE(foundEmpty ? "an empty file found" : "made by the worker");
        std::string path = disk.Path(foundEmpty ? "empty.dat" : "new.dat");
        if (foundEmpty)
            std::ofstream(path, std::ios::binary).flush();
        ASSERT_TRUE(disk.Fill());
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, true));
        CSpsChannel* item = Add("VAL3,rw");
        RequestRead(item);
        worker.SetPhase(0);
        worker.DoYourWork();
        EXPECT_FALSE(worker.IsReady());
        EXPECT_FALSE(item->IsReadPending());
        EXPECT_EQ(item->GetErrorCode(), -1);
        // No part of a header may stay behind: a partly written file would not be taken for an
        // empty one at the next open.
        EXPECT_EQ(std::filesystem::file_size(path), 0u);

        disk.MakeRoom();
        worker.DoYourWork();  // opened again after the pause
        ASSERT_TRUE(worker.IsReady());
        EXPECT_EQ(std::filesystem::file_size(path), CDrovexWorker::kNewFileBytes);
        RequestValue(item, "7");
        WriteStep();
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), 0);
        RequestRead(item);
        ReadStep();
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(item->GetReadNumber(), 7.0);
        SharedFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_EQ(Slot(file, 3), 7.0);
        TearDown();
        channels.clear();
        worker.Disconnect();
        // Removed only after Disconnect has closed it, since an open file would go on taking up
        // room on the small disk.
        std::filesystem::remove(path);
    }
}

}  // namespace
