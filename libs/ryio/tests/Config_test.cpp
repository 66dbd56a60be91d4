// The configuration file, the settings and the folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/ryio/Helpers.h"
#include "libs/ryio/StatusBlock.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/registry/Registry.h"

namespace ryio::test {
namespace {

using platform::Hive;
using platform::Registry;

// Writes a configuration or ini file, runs Load and compares the settings or the port record that
// come out. Each table case needs a fresh library, so the loops call TearDown and SetUp between
// cases. The results are read under the library lock, which is released before the fixture is torn
// down.
class ConfigTest : public RyIoTest {};

TEST_F(ConfigTest, ConfigurationKeys) {
    struct Case {
        std::string lines;
        // Keys without a line fall back to defaults, such as 12 for the station time-out, where 90
        // in the file is stored as 9. Values are case-sensitive: High is not high and leaves
        // priority 0.
        std::function<void(const Settings&)> check;
    } cases[] = {
        {"[TimeOut]=90", [](const Settings& s) { EXPECT_EQ(s.stationTimeout, 9); }},
        {"", [](const Settings& s) { EXPECT_EQ(s.stationTimeout, 12); }},
        {";[TimeOut]=90", [](const Settings& s) { EXPECT_EQ(s.stationTimeout, 12); }},
        {"[Priority]=high", [](const Settings& s) { EXPECT_EQ(s.priority, 1); }},
        {"[Priority]=High", [](const Settings& s) { EXPECT_EQ(s.priority, 0); }},
        {"[Priority]=maximal", [](const Settings& s) { EXPECT_EQ(s.priority, 2); }},
        {"[StartWait]=  3", [](const Settings& s) { EXPECT_EQ(s.startWait, 3); }},
        {"[ReadWaitZykl]=12\n[ReadMaxCnt]=7",
         [](const Settings& s) {
             EXPECT_EQ(s.readPause, 12);
             EXPECT_EQ(s.readMaxCount, 7);
         }},
        {"",
         [](const Settings& s) {
             EXPECT_EQ(s.readPause, 30);  // the project's file was read
             EXPECT_EQ(s.connectTime, 2);
         }},
        {"[ConnectTime]=5\n[CallWait]=30\n[CallCnt]=3\n[NoTimeOutError]",
         [](const Settings& s) {
             // These values are not stored as written: 5 becomes 30 and 30 becomes 3, while the
             // call count stays 3.
             EXPECT_EQ(s.connectTime, 30);
             EXPECT_EQ(s.callWait, 3);
             EXPECT_EQ(s.callCount, 3);
             EXPECT_TRUE(s.noTimeoutError);
         }},
        {"[Rufnummer1]=123\n[Rufnummer1]=123\n[Projekt]=Haus",
         [](const Settings& s) {
             // The same number given twice makes one dial job, not two.
             EXPECT_EQ(s.dialJobs.size(), 1u);
             ASSERT_EQ(s.projects.size(), 1u);
             EXPECT_EQ(s.projects[0], "Haus");
         }},
        {"unknown line",
         [](const Settings& s) {
             // The list reached all 13 texts, then the empty one and "<A27".
             ASSERT_EQ(s.modemTexts.size(), 15u);
             EXPECT_EQ(s.modemTexts[13], "");
             EXPECT_EQ(s.modemTexts[14], "<A27");
         }},
        {"[Reset]=ATZ\n[Baud]=9600\n[Err]=ERROR",
         [](const Settings& s) {
             ASSERT_EQ(s.modemTexts.size(), 15u);
             // A text goes to the fixed place of its key and not to the next free one: the second
             // line of this file lands at index 3 and the third at 12.
             EXPECT_EQ(s.modemTexts[0], "ATZ");
             EXPECT_EQ(s.modemTexts[3], "9600");
             EXPECT_EQ(s.modemTexts[12], "ERROR");
         }},
    };
    for (auto& c : cases) {
        WriteFile(project_ + "/RY-IoDll.cfg", c.lines + "\n");
        Load();
        {
            std::lock_guard lock(Lib().lock);
            SCOPED_TRACE(c.lines);
            c.check(Lib().settings);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(ConfigTest, ModemPortLine) {
    WriteFile(project_ + "/RY-IoDll.cfg",
              "[Init]=AT&F\n[Baud]=9600\n[ModemPort]=3/0301234/P/0301999/ab\n");
    Load();
    std::lock_guard lock(Lib().lock);
    TComPort* p = Lib().ports[3];
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->modemPort);
    EXPECT_TRUE(p->passive);
    EXPECT_TRUE(p->answerCalls);
    EXPECT_EQ(FromShort(p->phone), "0301234");
    EXPECT_EQ(FromShort(p->callBack), "0301999");
    // The code is padded with spaces to four characters, so a comparison with plain "ab" would
    // fail.
    EXPECT_EQ(FromShort(p->accessCode), "ab  ");
    EXPECT_EQ(FromShort(p->defaultCode), "ab  ");
    EXPECT_EQ(p->modemLine.baud, 9600);
    EXPECT_EQ(FromShort(p->initString), "AT&F");
}

TEST_F(ConfigTest, ProjectFolderFromTheScadaIni) {
    std::string other = (root_->path() / "other").string();
    std::filesystem::create_directories(other);
    struct Case {
        // The line behind the semicolon is skipped, and the value ends at the first space, so "
        // rest" is not part of the folder.
        std::string ini;
        std::string project;  // "" current directory
    } cases[] = {
        {"; VBF30=/nowhere\nVBF30=" + other + " rest\n", other},
        {"nothing here\n", ""},
    };
    for (auto& c : cases) {
        // The project folder setting is emptied so that the ini file decides.
        Registry::SetString(Hive::LocalMachine, kSettingsKey, "ProjectFolder", "");
        std::string ini = (root_->path() / "scada.ini").string();
        WriteFile(ini, c.ini);
        Registry::SetString(Hive::LocalMachine, kSettingsKey, "ScadaIni", ini);
        auto cwd = std::filesystem::current_path();
        // Without a VBF30 line the current directory becomes the project folder. It belongs to the
        // whole process, so it is set just around Load and put back before the checks.
        std::filesystem::current_path(root_->path());
        Load();
        std::filesystem::current_path(cwd);
        std::string want = c.project.empty() ? root_->path().string() : c.project;
        {
            std::lock_guard lock(Lib().lock);
            EXPECT_EQ(Lib().settings.projectFolder, want) << c.ini;
            // Load also has to create the Work folder, since the test did not.
            EXPECT_TRUE(std::filesystem::is_directory(want + "/Work"));
        }
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace ryio::test
