// The shared data file as the worker reaches it: the binary layout it creates and checks, the
// number slots and text records it reads and writes under locks, and the numbers of a text
// file's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/drovex/Drovex.h"
#include "drivers/drovex/DrovexWorker.h"
#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/SharedFile.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"

using drovex::CDrovexWorker;
using platform::SharedFile;

namespace {

// A value the file does not hold.
const double kNone = std::nan("");

class FileWorker : public CDrovexWorker {
public:
    void Pause(uint32_t ms) override { pauses.push_back(ms); }
    double Number(std::size_t i) {
        double v;
        std::memcpy(&v, GetBuffer() + 8 * i, 8);
        return v;
    }
    std::vector<uint32_t> pauses;
};

class DataFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return (root.path() / name).string(); }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    testkit::TempRoot root;
};

TEST_F(DataFileTest, AMissingBinaryFileIsCreatedWithItsHeaderAndAMissingTextFileEmpty) {
    FileWorker worker;
    std::string path = Path("new.dat");
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    EXPECT_TRUE(worker.IsReady());
    EXPECT_EQ(worker.GetLastError(), 0);
    std::string bytes = Bytes(path);
    ASSERT_EQ(bytes.size(), 16714u);
    const uint16_t words[11] = {0x0300, 129, 1025, 0, 0, 128, 1025, 8193, 8320, 65, 129};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8,
                  words[i])
            << i;
    EXPECT_EQ(bytes.find_first_not_of('\0', 22), std::string::npos);

    FileWorker text;
    std::string lines = Path("new.txt");
    ASSERT_TRUE(testkit::OpenText(text, drovex::ReadDrovexText, lines + ",10,0", false));
    EXPECT_TRUE(text.IsReady());
    EXPECT_TRUE(Bytes(lines).empty());
    // An empty text file reads, and gives no numbers.
    EXPECT_TRUE(text.ReadValues(2, -1, 0, 1));
}

// Programs of the same group write the file too: a new one is mode 0660 whatever the umask.
TEST_F(DataFileTest, ANewFileIsWritableByTheGroupWhateverTheUmask) {
    // The umask is the process's: given back whatever happens.
    struct Umask {
        mode_t before = ::umask(027);
        ~Umask() { ::umask(before); }
    } mask;
    for (const char* layout : {"", ",10,0"}) {
        SCOPED_TRACE(*layout ? "text" : "binary");
        FileWorker worker;
        std::string path = Path(*layout ? "group.txt" : "group.dat");
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path + layout, false));
        ASSERT_TRUE(worker.IsReady());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    }
}

TEST_F(DataFileTest, AWrongHeaderOrAShortFileIsNotOpenedAndAnEmptyOneIsMade) {
    std::string good(16714, '\0');
    FileWorker maker;
    ASSERT_TRUE(testkit::OpenText(maker, drovex::ReadDrovexText, Path("good.dat"), false));
    good = Bytes(Path("good.dat"));
    std::string wrong = good;
    wrong[2] = static_cast<char>(0x80);  // 129 becomes 128
    const std::pair<const char*, std::string> cases[] = {
        {"wrong.dat", wrong},
        {"short.dat", good.substr(0, 128)},
    };
    for (const auto& [name, bytes] : cases) {
        Write(Path(name), bytes);
        FileWorker worker;
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, Path(name), false)) << name;
        EXPECT_FALSE(worker.IsReady()) << name;
        EXPECT_EQ(worker.GetLastError(), -1) << name;
        EXPECT_EQ(Bytes(Path(name)), bytes) << name;  // left as it was
    }
    FileWorker none;
    EXPECT_FALSE(testkit::OpenText(none, drovex::ReadDrovexText, "", false));
    // An empty file is one whose making was cut short: it is made a data file.
    Write(Path("empty.dat"), "");
    FileWorker empty;
    ASSERT_TRUE(testkit::OpenText(empty, drovex::ReadDrovexText, Path("empty.dat"), false));
    EXPECT_TRUE(empty.IsReady());
    EXPECT_TRUE(Bytes(Path("empty.dat")) == good);
}

TEST_F(DataFileTest, SlotsAndRecordsLieAtTheirOffsets) {
    FileWorker worker;
    std::string path = Path("data.dat");
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    double v = 12.5;
    std::memcpy(worker.GetBuffer(), &v, 8);
    ASSERT_TRUE(worker.WriteValues(0, -1, 7, 1));
    std::string record(129, '\0');
    record.replace(0, 5, "Hallo");
    std::memcpy(worker.GetBuffer(), record.data(), 129);
    ASSERT_TRUE(worker.WriteValues(1, -1, 3, 1));

    std::string bytes = Bytes(path);
    ASSERT_EQ(bytes.size(), 16714u);
    double back;
    std::memcpy(&back, bytes.data() + 184, 8);
    EXPECT_EQ(back, 12.5);
    EXPECT_EQ(bytes.substr(8707, 129), record);

    std::memset(worker.GetBuffer(), 0, 40000);
    ASSERT_TRUE(worker.ReadValues(0, -1, 7, 1));
    EXPECT_EQ(worker.Number(7), 12.5);
    ASSERT_TRUE(worker.ReadValues(1, -1, 3, 1));
    EXPECT_STREQ(reinterpret_cast<const char*>(worker.GetBuffer()), "Hallo");
    // Lines of a binary file read nothing and fail nothing: the file holds no line.
    EXPECT_TRUE(worker.ReadValues(2, -1, 0, 1));
    EXPECT_FALSE(worker.HasValue(0));
    // They are never written.
    EXPECT_FALSE(worker.WriteValues(2, -1, 0, 1));
    EXPECT_EQ(worker.GetLastError(), 0);
}

// A binary file cut short holds the slots and records it has whole, and no others; a write past
// its end is refused rather than making up the bytes before it.
TEST_F(DataFileTest, ACutFileHoldsOnlyWhatItHasWhole) {
    FileWorker maker;
    std::string path = Path("cut.dat");
    ASSERT_TRUE(testkit::OpenText(maker, drovex::ReadDrovexText, path, false));
    maker.Disconnect();
    std::string bytes = Bytes(path);
    const std::size_t cut = 128 + 8 * 20 + 4;  // slot 20 half there
    Write(path, bytes.substr(0, cut));
    FileWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    ASSERT_TRUE(worker.IsReady());
    ASSERT_TRUE(worker.ReadValues(0, -1, 20, 1));
    EXPECT_TRUE(worker.HasValue(19));
    EXPECT_FALSE(worker.HasValue(20));
    EXPECT_FALSE(worker.HasValue(1023));
    ASSERT_TRUE(worker.ReadValues(1, -1, 0, 1));
    EXPECT_FALSE(worker.HasValue(0));
    int32_t failure = 0;
    EXPECT_FALSE(worker.WriteValues(0, -1, 20, 1, &failure));
    EXPECT_EQ(failure, xtarvo::kGeneralWriteError);
    EXPECT_FALSE(worker.WriteValues(1, -1, 64, 1, &failure));
    EXPECT_EQ(failure, xtarvo::kGeneralWriteError);
    EXPECT_EQ(Bytes(path).size(), cut);
    EXPECT_TRUE(worker.WriteValues(0, -1, 19, 1, &failure));
    EXPECT_EQ(worker.GetLastError(), 0);

    // The numbers and records of a text file are no values of the file either.
    Write(Path("lines.txt"), "1.5\n");
    FileWorker text;
    ASSERT_TRUE(
        testkit::OpenText(text, drovex::ReadDrovexText, Path("lines.txt") + ",10,0,3", false));
    for (int32_t area : {0, 1}) {
        ASSERT_TRUE(text.ReadValues(area, -1, 0, 1));
        EXPECT_FALSE(text.HasValue(0)) << area;
    }
}

// Another program replaces the file while it is open, or overwrites it: each job first finds
// the file at the path. One put in its place is opened at once; one removed, or not of the
// layout, is lost until the open after the pause; the loss is logged once for its streak.
TEST_F(DataFileTest, AFilePutInThePlaceOfTheOpenOneIsReadAndWritten) {
    FileWorker maker;
    const std::string path = Path("data.dat");
    ASSERT_TRUE(testkit::OpenText(maker, drovex::ReadDrovexText, path, false));
    maker.Disconnect();
    const std::string good = Bytes(path);
    // The image of a data file whose slot 1 holds `v`.
    auto image = [&](double v) {
        std::string bytes = good;
        std::memcpy(bytes.data() + 136, &v, 8);
        return bytes;
    };
    enum How { kRename, kRemoveAndMake, kRemove, kOverwrite, kRenameText };
    struct Case {
        const char* name;
        How how;
        bool kept;  // the new file is the data file at once
    };
    const Case cases[] = {
        {"a new file renamed over it", kRename, true},
        {"removed and made anew", kRemoveAndMake, true},
        {"removed", kRemove, false},
        {"overwritten with text lines", kOverwrite, false},
        {"a text file renamed over it", kRenameText, false},
    };
    const std::string lines = "   1.5\r\n   2.5\r\n";
    double n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(path, image(++n));
        std::filesystem::remove(platform::LogFilePath());
        FileWorker worker;
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
        ASSERT_TRUE(worker.ReadValues(0, -1, 1, 1));
        ASSERT_EQ(worker.Number(1), n);
        const std::string next = Path("next.dat");
        switch (c.how) {
            case kRename:
                Write(next, image(++n));
                ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
                break;
            case kRemoveAndMake:
                ASSERT_EQ(std::remove(path.c_str()), 0);
                Write(path, image(++n));
                break;
            case kRemove:
                ASSERT_EQ(std::remove(path.c_str()), 0);
                break;
            case kOverwrite:
                Write(path, lines);
                break;
            case kRenameText:
                Write(next, lines);
                ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
                break;
        }
        EXPECT_EQ(worker.ReadValues(0, -1, 1, 1), c.kept);
        EXPECT_EQ(worker.IsReady(), c.kept);
        EXPECT_EQ(worker.GetLastError(), c.kept ? 0 : -1);
        if (c.kept) {
            EXPECT_EQ(worker.Number(1), n);
            // A write lands in the file at the path.
            double v = 42.5;
            std::memcpy(worker.GetBuffer(), &v, 8);
            ASSERT_TRUE(worker.WriteValues(0, -1, 1, 1));
            EXPECT_EQ(Bytes(path), image(42.5));
            // Also when the write is the first job after another file was put in its place.
            Write(next, image(++n));
            ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
            ASSERT_TRUE(worker.WriteValues(0, -1, 1, 1));
            EXPECT_EQ(Bytes(path), image(42.5));
            EXPECT_TRUE(Bytes(platform::LogFilePath()).empty());
            continue;
        }
        // A write waits for the file: neither done nor failed.
        int32_t failure = 9;
        EXPECT_FALSE(worker.WriteValues(0, -1, 1, 1, &failure));
        EXPECT_EQ(failure, 0);
        // The open after the pause fails again while the file is not of the layout (a removed
        // one is made anew), without a second log line.
        worker.SetErrorState(0);
        testkit::OpenText(worker, drovex::ReadDrovexText, path, false);
        bool remade = c.how == kRemove;
        EXPECT_EQ(worker.IsReady(), remade);
        std::string log = Bytes(platform::LogFilePath());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("TarvoDrovex: " + path), std::string::npos) << log;
        if (!remade) {
            // Fitting again, it is read again.
            Write(path, image(++n));
            testkit::OpenText(worker, drovex::ReadDrovexText, path, false);
            ASSERT_TRUE(worker.IsReady());
            ASSERT_TRUE(worker.ReadValues(0, -1, 1, 1));
            EXPECT_EQ(worker.Number(1), n);
        }
    }
}

TEST_F(DataFileTest, ALockHeldByAnotherOpenerIsRetriedTenTimesThenGivenUp) {
    FileWorker worker;
    std::string path = Path("data.dat");
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path, false));
    SharedFile other;
    ASSERT_TRUE(other.Open(path));
    ASSERT_TRUE(other.Lock(184, 8));  // slot 7
    struct Case {
        const char* name;
        bool write;
        int32_t area, index;
        bool ok;
    };
    const Case cases[] = {
        {"write slot 7", true, 0, 7, false},
        {"write slot 8", true, 0, 8, true},
        // The number area is read whole: a lock on any slot holds it off.
        {"read through slot 2", false, 0, 2, false},
        {"read record 0", false, 1, 0, true},
    };
    for (const Case& c : cases) {
        worker.pauses.clear();
        bool ok = c.write ? worker.WriteValues(c.area, -1, c.index, 1)
                          : worker.ReadValues(c.area, -1, c.index, 1);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(worker.pauses, c.ok ? std::vector<uint32_t>{} : std::vector<uint32_t>(10, 5u))
            << c.name;
        EXPECT_EQ(worker.GetLastError(), 0) << c.name;  // no error state: tried again later
    }
    ASSERT_TRUE(other.Unlock(184, 8));
    EXPECT_TRUE(worker.WriteValues(0, -1, 7, 1));
}

TEST_F(DataFileTest, TextLinesGiveTheNumberOfTheirField) {
    struct Case {
        const char* name;
        std::string text;
        std::string layout;  // start,width
        std::vector<double> numbers;
        bool ok = true;
    };
    std::string tenAndThree;
    for (int i = 0; i < 10; ++i)
        tenAndThree += " " + std::to_string(i) + "\r\n";
    tenAndThree += " 99";
    std::string withNul = "  1,50\r\n  2X50\r\n  3,50\r\n";
    withNul[11] = '\0';
    const Case cases[] = {
        {"the example", "  1,50\r\n  1,50\r\n  1,50\r\n", "2,4", {1.5, 1.5, 1.5}},
        // A line the file lacks holds nothing: not the last whole one, not a cut one.
        {"whole lines only", tenAndThree, "0,2", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"the last line without its end", "1.5\n2.5", "0,3", {1.5}},
        // A line not of the layout's length holds no number, and the lines after it are out
        // of their places: neither the next line's number nor a part of one.
        {"a NUL in a line", withNul, "2,4", {1.5, kNone, 3.5}},
        {"a line one character short",
         "  1,50\r\n 4,75\r\n  3,50\r\n  5,00\r\n",
         "2,4",
         {1.5, kNone, kNone}},
        {"a CRLF line in an LF file", "1.5\n2.5\r\n3.5\n", "0,3", {1.5, kNone, kNone}},
        {"an LF line in a CRLF file", "1.5\r\n2.5\n3.5\r\n4.5\r\n", "0,3", {1.5, kNone, kNone}},
        {"LF alone", "7\n8\n", "0,1", {7, 8}},
        {"no number", "ab\r\n", "0,2", {0}},
        {"a field past the line", "  1,50\r\n", "4,5", {}, false},
        {"a first byte NUL", std::string("\0abc\r\n", 6), "0,1", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Path("lines.txt");
        Write(path, c.text);
        FileWorker worker;
        ASSERT_TRUE(
            testkit::OpenText(worker, drovex::ReadDrovexText, path + ",10," + c.layout, false));
        ASSERT_TRUE(worker.IsReady());
        std::memset(worker.GetBuffer(), 0, 40000);
        EXPECT_EQ(worker.ReadValues(2, -1, 0, 1), c.ok);
        EXPECT_EQ(worker.GetLastError(), c.ok ? 0 : -1);
        for (std::size_t i = 0; i < c.numbers.size(); ++i) {
            EXPECT_EQ(worker.HasValue(i), !std::isnan(c.numbers[i])) << i;
            if (!std::isnan(c.numbers[i])) {
                EXPECT_EQ(worker.Number(i), c.numbers[i]) << i;
            }
        }
        EXPECT_FALSE(worker.HasValue(c.numbers.size()));
    }
}

TEST_F(DataFileTest, AtMost5000LinesAreRead) {
    std::string text;
    for (int i = 1; i <= 6000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%5d\r\n", i);
        text += line;
    }
    std::string path = Path("long.txt");
    Write(path, text);
    FileWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, path + ",10,0,5", false));
    ASSERT_TRUE(worker.ReadValues(2, -1, 0, 1));
    EXPECT_EQ(worker.GetLineLength(), 7u);
    EXPECT_EQ(worker.Number(0), 1.0);
    EXPECT_EQ(worker.Number(4999), 5000.0);
    EXPECT_TRUE(worker.HasValue(4999));
    EXPECT_FALSE(worker.HasValue(5000));
}

TEST_F(DataFileTest, TheConnectionTextNamesPathPauseAndLineLayout) {
    struct Case {
        const char* text;
        const char* path;
        bool textMode;
        int32_t pause, start, width;
    };
    const Case cases[] = {
        {"/d/x.dat", "/d/x.dat", false, 10, 0, 0},
        {"/d/x.dat,250", "/d/x.dat", false, 250, 0, 0},
        {"/d/x.txt,10,3,8", "/d/x.txt", true, 10, 3, 8},
        {"/d/x.txt,10,0", "/d/x.txt", true, 10, 0, 0},
        // An empty pause is the default; the dialog's limits are the text's.
        {"/d/x.dat,", "/d/x.dat", false, 10, 0, 0},
        {"/d/x.dat,5", "/d/x.dat", false, 5, 0, 0},
        {"/d/x.dat,20000", "/d/x.dat", false, 20000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drovex::CDrovexWorker::ConnectionProblem(c.text), "") << c.text;
        FileWorker worker;
        ASSERT_TRUE(testkit::OpenText(worker, drovex::ReadDrovexText, c.text, true)) << c.text;
        EXPECT_EQ(worker.GetPath(), c.path) << c.text;
        EXPECT_EQ(worker.IsTextMode(), c.textMode) << c.text;
        EXPECT_EQ(worker.GetPause(), c.pause) << c.text;
        EXPECT_EQ(worker.GetStart(), c.start) << c.text;
        EXPECT_EQ(worker.GetWidth(), c.width) << c.text;
        EXPECT_FALSE(worker.IsReady());  // checking opens nothing
    }
}

// A text that does not parse is refused by the class with the field that breaks, never run on
// what is left of it.
TEST_F(DataFileTest, ConnectionTextsThatDoNotParseAreRefused) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "field 1 (path) is empty"},
        {" ,10", "field 1 (path) is empty"},
        {"/d/x.txt,10,3,8,more",
         "the text has 5 fields; a Drovex text has at most 4 (path, pause, start, width)"},
        {"/d/x.dat, 42ms", "field 2 (pause) '42ms' is no whole number"},
        // A pause the worker would not keep (0 would spin it), where it ran as its bound.
        {"/d/x.dat,0", "field 2 (pause) '0' is outside 5 to 20000"},
        {"/d/x.dat,-5", "field 2 (pause) '-5' is no whole number"},
        {"/d/x.dat,99999", "field 2 (pause) '99999' is outside 5 to 20000"},
        {"/d/x.txt,10,x,8", "field 3 (start) 'x' is no whole number"},
        {"/d/x.txt,10,3,-8", "field 4 (width) '-8' is no whole number"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drovex::CDrovexWorker::ConnectionProblem(c.text), c.reason) << c.text;
        drovex::CDrovex* link = new drovex::CDrovex;
        platform::Bstr text(c.text), device("Plc");
        platform::VARIANT_BOOL ok = platform::VARIANT_TRUE;
        EXPECT_EQ(link->Open(text.get(), device.get(), &ok), platform::S_OK);
        EXPECT_EQ(ok, platform::VARIANT_FALSE) << c.text;
        EXPECT_EQ(link->GetConnectionRefusal(), c.reason) << c.text;
        link->Release();
    }
}

}  // namespace
