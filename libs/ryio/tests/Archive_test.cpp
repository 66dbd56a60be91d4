// The long-term archive: the projects of the configuration with their project, point and day
// files; the fetch from the RY bus simulator's interface station over a pseudo-terminal into
// the day files; the archive reads of ReadAnBn served by the archive thread.
#include "libs/ryio/Archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/ryio/Bus.h"
#include "libs/ryio/Com.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/WaitFor.h"

namespace ryio::test {
namespace {

// Checks the archive from plain files up to the client's reads. File tests write and read records
// in temporary folders, and project tests look at what Load makes of a configuration. For the
// rest, Start fills the simulator, loads the library and opens port 1, Stored waits until a fetch
// is in the day files, and Call and Open read the records back through ReadAnBn. A read test
// therefore needs a finished fetch first. Fetching and reading share one cursor per point, which
// Cursor reads under the library lock.
class ArchiveTest : public RyIoTest {};

TEST_F(ArchiveTest, ProjectsNeedAProjectFileAndListOnlyValidDayFiles) {
    const std::string work = project_ + "/Work";
    for (const char* folder : {"/anlage1", "/nofile", "/bproj"})
        std::filesystem::create_directories(work + folder);
    WriteFile(work + "/anlage1/anlage1.apr", "[Projekt]\n");
    // The second number is the station, and 64 added to it marks a digital point. 69 is 64 + 5, a
    // digital point of station 5, but 64 leaves station 0, so that line is not counted and
    // pointCount is 2.
    WriteFile(work + "/anlage1/anlage1.lzc",
              "; points\n[LZDat]/15/0/0\n/0/5/3/0/0/0/0/0/0/0/0/0/0/0/0/0/Kessel\n"
              "/0/64/1/0/0/0/0/0/0/0/0/0/0/0/0/0/no station\n/0/69/2/0/0/0/0/0/0/0/0/0/0/0/0/0/"
              "Pumpe\n");
    WriteFile(work + "/bproj/bproj.bpr", "\n");
    WriteFile(work + "/nofile/nofile.lzc", "[LZDat]/15/0/0\n");
    // Three of these ten names are listed. 19971231 is too early, 20260230 and 20230229 are days
    // that do not exist, 20261301 and 20260100 have a month 13 and a day 0, and the other two lack
    // eight digits.
    for (const char* day :
         {"20260101.lzb", "19991231.lzb", "19971231.lzb", "20260230.lzb", "20240229.lzb",
          "20230229.lzb", "2026010.lzb", "abcdefgh.lzb", "20261301.lzb", "20260100.lzb"})
        WriteFile(work + "/anlage1/" + day, "");
    // A folder with a valid day name must stay out of the list, so the name alone does not decide.
    std::filesystem::create_directories(work + "/anlage1/20250505.lzb");
    WriteFile(project_ + "/RY-IoDll.cfg",
              "[Projekt]=2/Anlage1/0/D=101\n[Projekt]=2/NoFile/4\n[Projekt]=3/BProj/0\n"
              "[Projekt]=17/Anlage1/0\n");
    Load();
    std::lock_guard lock(Lib().lock);
    const ArchiveProjectInfo* a = ArchiveProjectAt(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "anlage1");
    EXPECT_EQ(a->busType, 1);
    EXPECT_EQ(a->dayFiles,
              (std::vector<std::string>{"19991231.lzb", "20240229.lzb", "20260101.lzb"}));
    EXPECT_EQ(a->interval, 15);
    EXPECT_EQ(a->pointCount, 2);
    EXPECT_EQ(a->categories, 5);
    const ArchiveProjectInfo* b = ArchiveProjectAt(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "bproj");
    EXPECT_EQ(b->busType, 2);
    // Without an .lzc file the count is -1, which keeps it apart from a point file that lists no
    // points.
    EXPECT_EQ(b->pointCount, -1);
    EXPECT_TRUE(b->dayFiles.empty());
    // No project file, or a port out of range: no project.
    EXPECT_EQ(ArchiveProjectAt(3), nullptr);
    EXPECT_EQ(ArchiveProjectOfDialJob(4), 0);
}

TEST_F(ArchiveTest, DayFileNamesGiveDatesOnlyWhenPossible) {
    struct Case {
        const char* name;
        bool valid;
    };
    // 2000 is a leap year because 400 divides it, while 2100 is not. The whole name must match, so
    // a second ending or a path in front is refused.
    for (const Case& c :
         {Case{"19980101.lzb", true}, Case{"19971231.lzb", false}, Case{"20000229.lzb", true},
          Case{"21000229.lzb", false}, Case{"20260431.lzb", false}, Case{"20261231.lzb", true},
          Case{"20260101.lzp", false}, Case{"2026-1-1.lzb", false}, Case{"20260101.lzb.lzb", false},
          Case{"../20260101.lzb", false}}) {
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(DayFileDate(c.name, &y, &m, &d), c.valid) << c.name;
    }
}

std::uint32_t At(int y, int mo, int d, int h, int mi, int s) {
    return PackTime({y, mo, d, h, mi, s});
}

// The casts cut station and point to 8 bits and the value to 16, so arguments must fit. For a
// digital point the station carries 0x40 on top, as in 0x45 for station 5.
ArchiveRecord Rec(int station, int point, std::uint32_t time, int value) {
    ArchiveRecord r{};
    r.station = static_cast<std::uint8_t>(station);
    r.point = static_cast<std::uint8_t>(point);
    r.time = time;
    r.value = static_cast<std::int16_t>(value);
    return r;
}

// A file that cannot be opened gives an empty list, just as an empty file does, so the result does
// not tell the two apart.
std::vector<ArchiveRecord> ReadFile(const std::string& path) {
    std::vector<ArchiveRecord> out;
    const int fd = OpenArchiveFile(path, O_RDONLY);
    if (fd < 0)
        return out;
    ReadRecords(fd, 0, RecordCount(fd), out);
    ::close(fd);
    return out;
}

std::string Show(const std::vector<ArchiveRecord>& records) {
    std::string s;
    for (const auto& r : records)
        s += std::to_string(r.station) + "/" + std::to_string(r.point) + "@" +
             DateTimeText(r.time) + "=" + std::to_string(r.value) + " ";
    return s;
}

::testing::AssertionResult Equal(const std::vector<ArchiveRecord>& actual,
                                 const std::vector<ArchiveRecord>& expected) {
    bool same = actual.size() == expected.size();
    // With different sizes the loop is not entered, so expected[i] stays inside its vector.
    for (std::size_t i = 0; same && i < actual.size(); ++i)
        same = SameRecord(actual[i], expected[i]);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Show(actual) << "\n  expected " << Show(expected);
}

TEST(ArchiveFiles, FindTimeGivesTheFirstRecordOfTheTime) {
    testkit::TempRoot root;
    const std::string path = (root.path() / "day.lzb").string();
    std::vector<ArchiveRecord> records;
    // One record per second from 10:00:00, so index 300 is 10:05:00 and index 999 is 10:16:39.
    for (int i = 0; i < 1000; ++i)
        records.push_back(Rec(5, 3, At(2026, 12, 14, 10, i / 60, i % 60), i));
    records[501].time = records[500].time;  // two records of one time
    const int fd = OpenArchiveFile(path, O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteRecords(fd, records.data(), records.size()));
    struct Case {
        std::uint32_t time;
        std::size_t index;
    };
    // Expected is the first record not older than the time: 500 and not 501 for the doubled time,
    // and 1000, the record count, behind the end. Packed times are no plain count of seconds: one
    // below 10:05:00 still lies after record 299 (10:04:59), which gives 300.
    for (const Case& c : {Case{0, 0}, Case{records[0].time, 0}, Case{records[500].time, 500},
                          Case{records[999].time, 999}, Case{records[999].time + 1, 1000},
                          Case{records[300].time - 1, 300}}) {
        SCOPED_TRACE(DateTimeText(c.time));
        EXPECT_EQ(FindTimeInFile(fd, c.time), c.index);
    }
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No link is followed.
    std::filesystem::create_symlink(path, root.path() / "link.lzb");
    EXPECT_LT(OpenArchiveFile((root.path() / "link.lzb").string(), O_RDONLY), 0);
    // A link in the middle of the path must be refused too, which O_NOFOLLOW by itself does not
    // do.
    std::filesystem::create_directory_symlink(root.path(), root.path() / "folder");
    EXPECT_LT(OpenArchiveFile((root.path() / "folder" / "day.lzb").string(), O_RDONLY), 0);
}

TEST(ArchiveFiles, RecordsWithImpossibleDatesAreDroppedAndTheLastRecordIsNotRepeated) {
    testkit::TempRoot root;
    const std::string folder = root.path().string();
    std::vector<ArchivePoint> points(1);
    points[0].numbers[1] = 5;
    points[0].numbers[2] = 3;
    // An existing day file whose last record comes again.
    const std::uint32_t t1 = At(2026, 12, 14, 8, 0, 0), t2 = At(2026, 12, 14, 9, 0, 0);
    {
        const int fd = OpenArchiveFile(folder + "/20261214.lzb", O_RDWR | O_CREAT);
        const ArchiveRecord existing[] = {Rec(5, 3, t1, 1)};
        ASSERT_TRUE(WriteRecords(fd, existing, 1));
        ::close(fd);
    }
    // The first record repeats the last one of the existing file, the second falls on 30 February
    // and the fourth repeats the third. That leaves t2 for the 14th and one record for the 15th.
    const std::vector<ArchiveRecord> in = {Rec(5, 3, t1, 1), Rec(5, 3, At(2026, 2, 30, 1, 0, 0), 9),
                                           Rec(5, 3, t2, 2), Rec(5, 3, t2, 2),
                                           Rec(5, 3, At(2026, 12, 15, 0, 0, 1), 3)};
    {
        const int fd = OpenArchiveFile(folder + "/in.lzb", O_RDWR | O_CREAT);
        ASSERT_TRUE(WriteRecords(fd, in.data(), in.size()));
        ::close(fd);
    }
    std::vector<std::string> days = {"20261214.lzb"};
    // The files gain three records, in step with the 3 returned: t2 on the 14th, then the
    // carried-over t2 and the new record on the 15th. The list of days is input and output, and
    // gains the new file.
    EXPECT_EQ(DistributeToDayFiles(folder, points, days, folder + "/in.lzb"), 3u);
    EXPECT_EQ(days, (std::vector<std::string>{"20261214.lzb", "20261215.lzb"}));
    EXPECT_TRUE(Equal(ReadFile(folder + "/20261214.lzb"),
                      std::vector<ArchiveRecord>{Rec(5, 3, t1, 1), Rec(5, 3, t2, 2)}));
    // A carried-over record keeps its own time, so a day file can begin with a time older than its
    // name.
    EXPECT_TRUE(Equal(
        ReadFile(folder + "/20261215.lzb"),
        std::vector<ArchiveRecord>{Rec(5, 3, t2, 2), Rec(5, 3, At(2026, 12, 15, 0, 0, 1), 3)}));
    EXPECT_FALSE(std::filesystem::exists(folder + "/20260230.lzb"));
}

// A project "anlage1" on port 1, a permanent A-bus line to the simulator, whose interface
// station keeps the archive of stations 5 and 9.
class ArchiveFetchTest : public RyIoTest {
protected:
    // The messages are printed before the base fixture is torn down, and the simulator stops last
    // so that its end of the line outlives that teardown.
    void TearDown() override {
        if (HasFailure())
            for (const auto& m : Messages())
                std::printf("  %d: %s\n", m.kind, m.text.c_str());
        RyIoTest::TearDown();
        bus_.Stop();
    }

    // The simulator's archive is filled before InitBus opens the port, so the first fetch finds
    // its records. Project files, configuration and port setting must be in place before Load. The
    // return type is void because a failing ASSERT returns from the function it stands in.
    void Start(const std::vector<std::string>& archive) {
        ASSERT_TRUE(bus_.Start());
        for (const char* c :
             {"interface ANLAGE", "astation 5 TELO 2.0", "astation 9 TELO 2.0", "archive size 4"})
            ASSERT_EQ(bus_.Command(c), "ok") << c;
        for (const auto& c : archive)
            ASSERT_EQ(bus_.Command("archive " + c), "ok") << c;
        folder_ = project_ + "/Work/anlage1";
        std::filesystem::create_directories(folder_);
        WriteFile(folder_ + "/anlage1.apr", "[Projekt]\n");
        WriteFile(folder_ + "/anlage1.lzc",
                  "[LZDat]/0/0/0\n/0/5/3/0/0/0/0/0/0/0/0/0/0/0/0/0/Kessel\n"
                  "/0/5/7/0/0/0/0/0/0/0/0/0/0/0/0/0/Vorlauf\n"
                  "/0/69/2/0/0/0/0/0/0/0/0/0/0/0/0/0/Pumpe\n");
        WriteFile(project_ + "/RY-IoDll.cfg", "[Projekt]=1/Anlage1/0\n");
        SetCom(1, bus_.DevicePath());
        Load();
        TBusInitRec rec{1, 1};
        ASSERT_EQ(InitBus(&rec), 1);
    }

    // Until the fetch has been stored and the archive thread has finished with it.
    bool Stored(int fetch) {
        // The argument counts from the start of the test: Stored(2) wants two Stop messages
        // altogether, not two more. The message alone is not enough, because the archive thread
        // may still be storing; the cleared flag shows that it is done.
        return Drive([&] {
            int stops = 0;
            for (const auto& m : Messages())
                stops += m.text.rfind("anlage1 Langzeitdaten Stop", 0) == 0;
            return stops >= fetch && !(ArchiveFlags(1) & kArchiveStoreWaiting);
        });
    }

    bool Said(const std::string& text) { return HasMessage(text); }

    // Two packed times share the number: the upper 32 bits give the newest record fetched, the
    // lower 32 the last one handed to a client. Equal halves mean nothing is left to read. The
    // station must already exist on port 1.
    std::uint64_t Cursor(int station, bool analog, int point) {
        std::lock_guard lock(Lib().lock);
        TBusDevice* d = Lib().ports[1]->stations[station];
        return analog ? d->archiveAnalog[point] : d->archiveDigital[point];
    }

    sim::RyBusProcess bus_;
    std::string folder_;
};

// Station, point, time and value, with 5d for digital points of station 5. The digital record
// comes twice, so the six lines hold five distinct records, three before midnight and two after.
const std::vector<std::string> kAcrossMidnight = {
    "5 3 20261214235800 100", "5 7 20261214235900 70",  "5d 2 20261214235930 1",
    "5d 2 20261214235930 1",  "5 3 20261215000010 101", "5 3 20261215000100 102"};

TEST_F(ArchiveFetchTest, FirstFetchTakesEveryRecordIntoTwoDayFilesWithCarryOver) {
    Start(kAcrossMidnight);
    ASSERT_TRUE(Stored(1));
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Start"));
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Block: 0"));
    // The duplicate is included in this count, though the day files hold it once. \xE4 is a single
    // Latin-1 byte, and the escape ends before the t because that is no hex digit.
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Stop Datens\xE4tze:6"));
    const std::uint32_t a = At(2026, 12, 14, 23, 58, 0), b = At(2026, 12, 14, 23, 59, 0),
                        c = At(2026, 12, 14, 23, 59, 30), d = At(2026, 12, 15, 0, 0, 10),
                        e = At(2026, 12, 15, 0, 1, 0);
    // The duplicate is written once; the new day starts with the last value of every point.
    EXPECT_TRUE(
        Equal(ReadFile(folder_ + "/20261214.lzb"),
              std::vector<ArchiveRecord>{Rec(5, 3, a, 100), Rec(5, 7, b, 70), Rec(0x45, 2, c, 1)}));
    EXPECT_TRUE(
        Equal(ReadFile(folder_ + "/20261215.lzb"),
              std::vector<ArchiveRecord>{Rec(5, 3, a, 100), Rec(5, 7, b, 70), Rec(0x45, 2, c, 1),
                                         Rec(5, 3, d, 101), Rec(5, 3, e, 102)}));
    {
        std::lock_guard lock(Lib().lock);
        EXPECT_EQ(ArchiveProjectAt(1)->dayFiles,
                  (std::vector<std::string>{"20261214.lzb", "20261215.lzb"}));
        EXPECT_EQ(Lib().ports[1]->stations[5]->archiveProject, 1);
    }
    // The upper half stops at the point's own last record: 00:01:00 for analog point 3, but
    // 23:59:30 for digital point 2, which has none after midnight.
    EXPECT_EQ(Cursor(5, true, 3) >> 32, e);
    EXPECT_EQ(Cursor(5, false, 2) >> 32, c);
    for (const char* f : {"/20261214.lzb", "/20261215.lzb", "/anlage1.lzp", "/anlage1.lzb"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder_ + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }

    // The next fetch stops at the newest record of the last one.
    ASSERT_EQ(bus_.Command("archive 5 3 20261215000200 103"), "ok");
    ASSERT_EQ(bus_.Command("archive mark"), "ok");
    ASSERT_TRUE(Stored(2));
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Stop Datens\xE4tze:1"));
    const auto day = ReadFile(folder_ + "/20261215.lzb");
    ASSERT_EQ(day.size(), 6u);
    EXPECT_TRUE(SameRecord(day.back(), Rec(5, 3, At(2026, 12, 15, 0, 2, 0), 103)));
}

TEST_F(ArchiveFetchTest, AFetchWithNothingNewMovesItsHeaderToTheStationTime) {
    Start(kAcrossMidnight);
    ASSERT_TRUE(Stored(1));
    ASSERT_EQ(bus_.Command("archive stationtime 20261215120000"), "ok");
    ASSERT_EQ(bus_.Command("archive mark"), "ok");
    ASSERT_TRUE(Stored(2));
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Stop Datens\xE4tze:0"));
    const auto fetch = ReadFile(folder_ + "/anlage1.lzp");
    // The fetch file keeps its header record even when nothing new came. The header moves from
    // 00:01:00 to the station's noon.
    ASSERT_EQ(fetch.size(), 1u);
    const std::uint32_t time = fetch[0].time;  // a packed field: no reference to it
    EXPECT_EQ(time, At(2026, 12, 15, 12, 0, 0));
    EXPECT_EQ(ReadFile(folder_ + "/20261215.lzb").size(), 5u);
}

TEST_F(ArchiveFetchTest, SevenUnansweredRequestsEndTheFetchAndCutTheFetchFileBack) {
    Start(kAcrossMidnight);
    ASSERT_TRUE(Stored(1));
    const std::string before = bus_.Command("archive requests");
    ASSERT_EQ(bus_.Command("archive mute on"), "ok");
    ASSERT_EQ(bus_.Command("archive 5 3 20261215000200 103"), "ok");
    ASSERT_EQ(bus_.Command("archive mark"), "ok");
    ASSERT_TRUE(Drive([&] { return Said("anlage1 Langzeitdaten Fehler: 0"); }));
    // The station counts a request once it has read it off the line, which may lag behind.
    const auto sent = [&] {
        return std::stoi(bus_.Command("archive requests")) - std::stoi(before);
    };
    // The wait lets the station's count catch up to seven, and the exact comparison after it would
    // show an eighth request.
    EXPECT_TRUE(testkit::WaitFor([&] { return sent() >= 7; })) << sent();
    EXPECT_EQ(sent(), 7);
    const auto fetch = ReadFile(folder_ + "/anlage1.lzp");
    ASSERT_EQ(fetch.size(), 1u);
    EXPECT_TRUE(SameRecord(fetch[0], Rec(5, 3, At(2026, 12, 15, 0, 1, 0), 102)));
    EXPECT_EQ(ReadFile(folder_ + "/20261215.lzb").size(), 5u);
    // The header survived: the next fetch takes only what is new.
    ASSERT_EQ(bus_.Command("archive mute off"), "ok");
    ASSERT_EQ(bus_.Command("archive mark"), "ok");
    ASSERT_TRUE(Stored(2));
    EXPECT_TRUE(Said("anlage1 Langzeitdaten Stop Datens\xE4tze:1"));
    EXPECT_EQ(ReadFile(folder_ + "/20261215.lzb").size(), 6u);
}

// What varies between calls; Call adds port 1 and the buffer. The offset starts at 3000 plus the
// point number for analog points and 4000 plus it for digital ones.
struct KdaCall {
    std::uint16_t ust, dp, ofs, count;
};

class ArchiveReadTest : public ArchiveFetchTest {
protected:
    // One call; Buffer[0] and the words the call handed out.
    std::int16_t Call(KdaCall c, std::vector<std::uint16_t>& words) {
        // Even a call with count 0 gets its state in Buffer[0], so one word of room is the
        // minimum. The filler makes words that were not written stand out.
        words.assign(std::max<std::size_t>(c.count, 1), 0xEEEE);
        TKdaRec rec{1, c.ust, c.dp, c.ofs, c.count, words.data()};
        const std::int16_t r = ReadAnBn(&rec);
        last_ = rec;
        return r;
    }
    // The first call, repeated until the archive thread has found the records.
    bool Open(std::uint16_t ust, std::uint16_t ofs) {
        std::vector<std::uint16_t> w;
        // The search runs on the archive thread, so the state is not 1 at once. The client waits
        // by repeating the same call, and count 0 asks for the state without data.
        return testkit::WaitFor([&] {
            EXPECT_EQ(Call({ust, 0, ofs, 0}, w), -1);
            return last_.Buffer[0] == 1;
        });
    }
    // Buffer points into the vector passed to Call, so it may be read only until that vector is
    // refilled or destroyed. After Open it needs another Call first.
    TKdaRec last_{};
};

// The low byte holds the first part of each pair. 2026-12-14 23:58:00 with value 100 gives 100, 26
// + 12 * 256 = 3098, 14 + 23 * 256 = 5902, 58 and 0.
std::vector<std::uint16_t> Words(std::int16_t value, int y, int mo, int d, int h, int mi, int s) {
    return {static_cast<std::uint16_t>(value), static_cast<std::uint16_t>(y % 100 | mo << 8),
            static_cast<std::uint16_t>(d | h << 8), static_cast<std::uint16_t>(mi | s << 8), 0};
}

TEST_F(ArchiveReadTest, HeaderAndDataCallsHandOutTheRecordsInTimeOrder) {
    Start(kAcrossMidnight);
    ASSERT_TRUE(Stored(1));
    std::vector<std::uint16_t> w;
    // Equal cursors: nothing to read.
    Call({9, 1, 3001, 0}, w);
    EXPECT_EQ(last_.Buffer[0], 0);
    EXPECT_TRUE(HasMessage("B-KDA Read Ust:009 Dp:001 ofs:03001 zahl:000 keine Daten:" +
                           DateTimeText(0) + "/" + DateTimeText(0)));

    // Analog point 3 of station 5: three records, the carry-over not twice.
    ASSERT_TRUE(Open(5, 3003));
    EXPECT_TRUE(HasMessage("Datenabfordern:05A003"));
    EXPECT_TRUE(HasMessage("B-KDA Read Ust:005 Dp:000 ofs:03003 zahl:000 S\xE4tze:3"));
    // Point 300 tells an archive read is open: 1 on the A-bus record, -1 on the B-bus one.
    TDpARec open{1, 5, 0, 300, 0};
    EXPECT_EQ(ReadDigA(&open), -1);
    EXPECT_EQ(open.Value, 1);
    TDpBRec openB{1, 5, 300, 0};
    EXPECT_EQ(ReadDigB(&openB), -1);
    EXPECT_EQ(openB.Value, -1);
    // The header call wants 9 words: another count delivers nothing.
    Call({5, 3, 3003, 5}, w);
    // A wrong count is not a refusal: the state stays 1 and the read stays open.
    EXPECT_EQ(last_.Buffer[0], 1);
    EXPECT_EQ(last_.Count, 0);
    Call({5, 3, 3003, 9}, w);
    // Word 1 is the number of records, 3 here and 1 for the digital point below.
    EXPECT_EQ(w, (std::vector<std::uint16_t>{1, 3, 0, 0, 0, 3, 0, 0, 0}));
    // A call for another point or offset is refused.
    Call({5, 4, 3003, 14}, w);
    EXPECT_EQ(last_.Buffer[0], 0);
    EXPECT_TRUE(HasMessage("B-KDA Read Ust:005 Dp:004 ofs:03003 zahl:014 belegt mit Ust:5/aDp3"));
    // The first data call takes the header again, then 5 words per record.
    Call({5, 3, 3003, 14}, w);
    // Count covers the data alone: 14 words are filled, 9 of the header and 5 of the first record.
    EXPECT_EQ(last_.Count, 5);
    std::vector<std::uint16_t> expected = {1, 3, 0, 0, 0, 3, 0, 0, 0};
    for (auto word : Words(100, 2026, 12, 14, 23, 58, 0))
        expected.push_back(word);
    EXPECT_EQ(std::vector<std::uint16_t>(last_.Buffer, last_.Buffer + 14), expected);
    // The offset advances by the words already read: 3003 + 9 + 5 = 3017 for the second record,
    // and 3022 for the third.
    Call({5, 3, 3017, 5}, w);
    EXPECT_EQ(w, Words(101, 2026, 12, 15, 0, 0, 10));
    // The last call is cut at the end.
    Call({5, 3, 3022, 20}, w);
    EXPECT_EQ(last_.Count, 5);
    EXPECT_EQ(std::vector<std::uint16_t>(last_.Buffer, last_.Buffer + 5),
              Words(102, 2026, 12, 15, 0, 1, 0));
    EXPECT_EQ(ReadDigA(&open), -1);
    EXPECT_EQ(open.Value, 0);
    EXPECT_EQ(ReadDigB(&openB), -1);
    EXPECT_EQ(openB.Value, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(Cursor(5, true, 3)), At(2026, 12, 15, 0, 1, 0));
    // Everything delivered: the cursors are equal now.
    Call({5, 0, 3003, 0}, w);
    EXPECT_EQ(last_.Buffer[0], 0);

    // Digital point 2: its client numbers the point 24 lower.
    ASSERT_TRUE(Open(5, 4002));
    // 2 - 24 is -22, which is 234 in 8 bits. The offset keeps the real number, 4000 + 2.
    Call({5, 234, 4002, 9}, w);
    EXPECT_EQ(w, (std::vector<std::uint16_t>{1, 1, 0, 0, 0, 3, 0, 0, 0}));
    Call({5, 234, 4002, 14}, w);
    EXPECT_EQ(last_.Count, 5);
    EXPECT_EQ(std::vector<std::uint16_t>(last_.Buffer + 9, last_.Buffer + 14),
              Words(1, 2026, 12, 14, 23, 59, 30));
}

TEST_F(ArchiveReadTest, RefusedAndUnreadyCalls) {
    Start(kAcrossMidnight);
    ASSERT_TRUE(Stored(1));
    std::vector<std::uint16_t> w(4);
    struct Case {
        const char* what;
        TKdaRec rec;
        std::int16_t result;
    };
    // The result is 0 when the port has no record or the buffer is null. An unknown station or an
    // offset outside the archive gives -1 with Buffer[0] set to 0, so a client can read the state
    // there. 3062 would be analog point 62.
    for (const Case& c : {Case{"port without record", {7, 5, 0, 3003, 0, w.data()}, 0},
                          Case{"no buffer", {1, 5, 0, 3003, 0, nullptr}, 0},
                          Case{"unknown station", {1, 33, 0, 3003, 0, w.data()}, -1},
                          Case{"point above the archive", {1, 5, 0, 3062, 0, w.data()}, -1},
                          Case{"offset below", {1, 5, 0, 17, 0, w.data()}, -1}}) {
        SCOPED_TRACE(c.what);
        w[0] = 0xEEEE;
        TKdaRec rec = c.rec;
        EXPECT_EQ(ReadAnBn(&rec), c.result);
        if (c.result == -1) {
            EXPECT_EQ(w[0], 0);
        }
    }
    EXPECT_EQ(ReadAnBn(nullptr), 0);
}

}  // namespace
}  // namespace ryio::test
