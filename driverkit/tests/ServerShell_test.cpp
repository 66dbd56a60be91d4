// The shell's logic: switches, the shutdown monitor, tray states, version texts, languages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "base/BuildKind.h"
#include "driverkit/AboutDlg.h"
#include "driverkit/MainDialog.h"
#include "driverkit/TheApp.h"
#include "platform/profile/Profile.h"
#include "platform/resources/Resources.h"
#include "testkit/TempRoot.h"
#include "testkit/TurkishCtype.h"
#include "testkit/WaitFor.h"
#include "xtarvo/ServerModule.h"

using testkit::WaitFor;

using namespace driverkit;
using namespace std::chrono_literals;

namespace {

// The table fixes the rules of the search: a switch starts with "-" or "/", matches in any case
// and only as a whole word, so "-Serverx" is none. Words that are no known switch are passed over,
// as in "-x /Server", and of two known ones the first wins.
TEST(ServerSwitches, TheFirstSwitchFoundDecides) {
    using S = CTheApp::Switch;
    struct Case {
        const char* line;
        S expected;
    } cases[] = {
        {"", S::None},
        {"-Embedding", S::Embedding},
        {"/embedding", S::Embedding},
        {"-Automation", S::Automation},
        {"-Server", S::Server},
        {"/UNREGSERVER", S::UnregServer},
        {"-RegServer", S::RegServer},
        {"-regserver -UnregServer", S::RegServer},
        {"file -Server", S::Server},
        {"-Serverx", S::None},
        {"Embedding", S::None},
        {"-x /Server", S::Server},
        {"- -", S::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTheApp::FindSwitch(c.line), c.expected) << c.line;
}

// State 7 has no entry of its own and must look like standby, state 2. The tooltip is the
// program's name, a colon and the text of the state, so both the shell's strings and the name have
// to be in the table first.
TEST(MainDialog, TrayStatesShowTheirFramesAndTooltips) {
    AddShellStrings();
    platform::ProgramResources().AddString(IDS_PROGRAM_NAME, "TarvoSiemens");
    struct Case {
        int state, firstIcon, frames, frameTime;
        const char* tooltip;
    } cases[] = {
        {0, 254, 4, 15, "TarvoSiemens: Communication running"},
        {1, 258, 2, 30, "TarvoSiemens: Communication error"},
        {2, 250, 4, 15, "TarvoSiemens: Standby"},
        {3, 260, 2, 30, "TarvoSiemens: Connecting"},
        {7, 250, 4, 15, "TarvoSiemens: Standby"},
    };
    CServerModule module;
    CMainDialog dialog(module);
    // -1 means that no state was set yet; OnCreate moves the dialog to standby.
    EXPECT_EQ(dialog.GetTrayState(), -1);
    dialog.OnCreate();
    EXPECT_EQ(dialog.GetTrayState(), 2);
    for (const Case& c : cases) {
        TrayAnimation a = CMainDialog::AnimationFor(c.state);
        EXPECT_EQ(a.firstIcon, c.firstIcon) << c.state;
        EXPECT_EQ(a.frames, c.frames) << c.state;
        EXPECT_EQ(a.frameTime, c.frameTime) << c.state;
        dialog.SetTrayState(c.state);
        EXPECT_EQ(dialog.GetTooltip(), c.tooltip);
    }
}

// The state numbers mean different things in the two shells: standby is 3 here and 2 in the
// current one, while 2 is the communication error here. States outside the table, 7 and -1, take
// the entry of state 3.
TEST(MainDialog, FirstGenerationTrayStatesAndMenu) {
    const ShellTable& table = FirstGenerationShell();
    EXPECT_EQ(table.apartment, ShellApartment::SingleThreaded);
    struct Case {
        int state, firstIcon, frames, frameTime;
        std::uint32_t tooltip;
    } cases[] = {
        {0, 130, 4, 15, 1101}, {1, 163, 4, 15, 1101}, {2, 140, 2, 30, 1103}, {3, 150, 4, 15, 1102},
        {4, 160, 2, 30, 1104}, {5, 168, 2, 30, 1104}, {7, 150, 4, 15, 1102}, {-1, 150, 4, 15, 1102},
    };
    for (const Case& c : cases) {
        TrayAnimation a = table.AnimationFor(c.state);
        EXPECT_EQ(a.firstIcon, c.firstIcon) << c.state;
        EXPECT_EQ(a.frames, c.frames) << c.state;
        EXPECT_EQ(a.frameTime, c.frameTime) << c.state;
        EXPECT_EQ(a.tooltipId, c.tooltip) << c.state;
    }
    // The program's strings (title 100, the state texts) make the tooltips.
    platform::ResourceModule program;
    // Only the texts of the two states set below are needed: 1102 for state 3 and 1103 for state
    // 2.
    program.AddString(100, "TarvoTest");
    program.AddString(1102, "Standby");
    program.AddString(1103, "Kommunikationsfehler");
    // `program` is a local of this test, so it must be taken out again before the test returns, or
    // later lookups would go to a destroyed module. The checks in between are EXPECTs, which go on
    // after a failure and so reach the reset.
    platform::SetCurrentResources(&program);
    CServerModule module;
    CMainDialog dialog(module, table);
    dialog.OnCreate();
    // The start state comes from the table given to the dialog: 3 here, 2 with the current shell.
    EXPECT_EQ(dialog.GetTrayState(), 3);
    EXPECT_EQ(dialog.GetTooltip(), "TarvoTest: Standby");
    dialog.SetTrayState(2);
    EXPECT_EQ(dialog.GetTooltip(), "TarvoTest: Kommunikationsfehler");
    // No exit in this tray menu.
    EXPECT_FALSE(dialog.OnCommand(ID_SHUTDOWN));
    EXPECT_TRUE(dialog.OnCommand(ID_APP_ABOUT));
    platform::SetCurrentResources(nullptr);

    program.AddString(2, "%s Fassung %s");
    platform::SetCurrentResources(&program);
    // The format is looked up under the id given here, not under the current shell's, so string 2
    // of `program` supplies the German wording.
    CAboutDlg about({"TarvoTest", "10, 8, 0, 34", "(c)"}, table.versionTextId);
    EXPECT_EQ(about.GetVersionText(), "TarvoTest Fassung 10.8.0.34");
    // A search from position 0 backwards can match only at the start, so 0 means that the system
    // text begins with the release.
    EXPECT_EQ(CAboutDlg::GetSystemText().rfind(CAboutDlg::GetSystemRelease(), 0), 0u);
    platform::SetCurrentResources(nullptr);
}

TEST(MainDialog, ExitCommandEndsTheServerAndObserverFollowsItsWorker) {
    CServerModule module;
    std::atomic<int> quits{0};
    ASSERT_TRUE(module.StartMonitor([&] { ++quits; }));
    module.SetIdleTimeout(0);  // as with "-Server"
    CMainDialog dialog(module);
    auto* worker = reinterpret_cast<CXWorker*>(&dialog);  // only compared, never used
    dialog.ShowObserver(worker);
    EXPECT_EQ(dialog.GetObserverWorker(), worker);
    EXPECT_TRUE(dialog.OnCommand(ID_OBSERVER));
    // The direct ShowObserver call and the menu command count as one request each.
    EXPECT_EQ(dialog.GetObserverRequests(), 2);
    dialog.WorkerClosing(worker);
    EXPECT_EQ(dialog.GetObserverWorker(), nullptr);
    EXPECT_TRUE(dialog.OnCommand(ID_APP_ABOUT));
    // False tells the caller that the dialog has no such command.
    EXPECT_FALSE(dialog.OnCommand(12345));
    EXPECT_TRUE(dialog.OnCommand(ID_SHUTDOWN));
    // The quit is awaited, not read at once, so the test does not depend on the callback having
    // run when OnCommand returns.
    EXPECT_TRUE(WaitFor([&] { return quits == 1; }));
}

TEST(MainDialog, ObserverSettingsNamesComeFromTheStringTable) {
    const std::pair<std::uint32_t, std::string> expected[] = {
        {3050, "Observer"}, {3051, "RowCount"}, {3052, "x"},      {3053, "y"},
        {3054, "cx"},       {3055, "cy"},       {3056, "cy(%d)"}, {3057, "Version"},
    };
    // An ASSERT, as the loop below indexes both tables by the same `i`: with fewer strings than
    // expected it would read past the end.
    ASSERT_EQ(ObserverStrings().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ObserverStrings()[i].id, expected[i].first);
        EXPECT_EQ(ObserverStrings()[i].text, expected[i].second);
    }
    // Both generations' shells bring them. The current shell's first: its tray texts then
    // stay the program's, which the other tests of this program read, in any order.
    for (const ShellTable* table : {&CurrentShell(), &FirstGenerationShell()}) {
        AddShellStrings(*table);
        for (const auto& [id, text] : expected) {
            std::string loaded;
            EXPECT_TRUE(platform::ProgramResources().LoadString(id, loaded)) << id;
            EXPECT_EQ(loaded, text) << id;
        }
    }

    // A language module names them where it has a text; where it has none, or an empty one,
    // the settings keep the framework's names.
    platform::ResourceModule german;
    german.AddString(IDS_OBSERVER_SECTION, "Beobachter");
    // An empty text counts as none, so "RowCount" must still come out below. Otherwise the setting
    // would be kept under an empty name.
    german.AddString(IDS_OBSERVER_ROWCOUNT, "");
    platform::SetCurrentResources(&german);
    struct Case {
        ObserverString id;
        const char* name;
    } cases[] = {
        {IDS_OBSERVER_SECTION, "Beobachter"},
        {IDS_OBSERVER_ROWCOUNT, "RowCount"},
        {IDS_OBSERVER_VERSION, "Version"},
        {IDS_OBSERVER_COLUMN, "cy(%d)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ObserverSettingName(c.id), c.name) << c.id;
    platform::SetCurrentResources(nullptr);
    // The same id gave "Beobachter" a moment ago, so the name must be looked up at each call and
    // not remembered.
    EXPECT_EQ(ObserverSettingName(IDS_OBSERVER_SECTION), "Observer");
}

TEST(AboutDlg, ReadableVersions) {
    struct Case {
        const char* version;
        const char* readable;
    } cases[] = {
        {"10, 18, 0, 0", "10.18"},
        {"1, 0, 0, 0", "1.0"},
        {"2, 5, 0, 3", "2.5.0.3"},
        {"1, 2, 05", "1.2.05"},
        {"3, 0, 10", "3.0.10"},
        {"7", "7.0"},
        {"", ".0"},
        {"4, 00", "4.0"},
        {"10, 8, 0, 34", "10.8.0.34"},
        {"3, 0, 0, 45", "3.0.0.45"},
        {"2, 3, 0, 0", "2.3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CAboutDlg::MakeReadableVersion(c.version), c.readable) << c.version;
}

TEST(AboutDlg, VersionTextFollowsTheStringTableButNeverTrustsItsFormat) {
    AddShellStrings();
    CAboutDlg about({"TarvoSiemens", "10, 18, 0, 0", "(c)"});
    EXPECT_EQ(about.GetVersionText(), "TarvoSiemens Version 10.18");
    EXPECT_EQ(about.GetLegalText(), "(c)");
    EXPECT_FALSE(CAboutDlg::GetSystemText().empty());

    platform::ResourceModule german;
    german.AddString(IDS_VERSION_TEXT, "%s Fassung %s");
    platform::SetCurrentResources(&german);
    // The same dialog object now answers in German, so the format is read at each call and not
    // when the dialog is made.
    EXPECT_EQ(about.GetVersionText(), "TarvoSiemens Fassung 10.18");
    // In a printf format "%n" writes through a pointer argument, so a format that holds it must be
    // refused. The text then falls back to the built-in wording.
    german.AddString(IDS_VERSION_TEXT, "%s %n %s");
    EXPECT_EQ(about.GetVersionText(), "TarvoSiemens Version 10.18");
    platform::SetCurrentResources(nullptr);
}

// Every communication server runs as the server build from its start, so the shipped program
// takes the server's lock mode (an endless wait) as its tests do.
// The switches match in any case also under the user's locale, where a Turkish one lower-cases
// 'I' to a dotless i.
TEST(ServerSwitches, MatchUnderATurkishLocale) {
    // Must be declared before `turkish`, which works in its folder: locals are destroyed in
    // reverse order, so the folder outlives the locale.
    testkit::TempRoot root;
    testkit::TurkishCtype turkish(root.path());
    // Without the Turkish locale the checks below would pass and prove nothing, so the test stops
    // here.
    ASSERT_TRUE(turkish.Active()) << "localedef of tr_TR failed (package locales)";
    using S = CTheApp::Switch;
    EXPECT_EQ(CTheApp::FindSwitch("-EMBEDDING"), S::Embedding);
    EXPECT_EQ(CTheApp::FindSwitch("/UNREGSERVER"), S::UnregServer);
    EXPECT_EQ(CTheApp::FindSwitch("-automatIon"), S::Automation);
}

TEST(ServerStart, RunsAsTheServerBuild) {
    testkit::TempRoot root;
    // Starts from the other kind, so that the change made by Run can be seen.
    xbase::SetBuildKind(xbase::BuildKind::Program);
    ServerProgram program{"TestServer", {}, {}, "", nullptr, 0, {"", "", ""}};
    CTheApp app(program);
    // Arrays and not literals, as argv needs writable characters. With "-RegServer" Run comes back
    // with 0 instead of staying to serve clients.
    char name[] = "TestServer", reg[] = "-RegServer";
    char* argv[] = {name, reg, nullptr};
    EXPECT_EQ(app.Run(2, argv), 0);
    EXPECT_EQ(xbase::GetBuildKind(), xbase::BuildKind::Server);
    // Sets the kind even if the check above failed, so the tests that follow do not run as the
    // program build.
    xbase::SetBuildKind(xbase::BuildKind::Server);
}

// Gives each test its own install folder and one string, 4711, that the program itself has as
// "program". Language modules written by Module() carry other texts for the same id, so Text()
// shows which module is in effect.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = root.path() / "install";
        std::filesystem::create_directories(folder);
        platform::ProgramResources().AddString(4711, "program");
    }
    // Runs after the locals of the test body are gone, among them the CTheApp that loaded the
    // modules, so none of its modules may stay current for the next test.
    void TearDown() override { platform::SetCurrentResources(nullptr); }
    // Module("DE", "deutsch") writes TestServer_DE.lang with a comment line and the entry 4711, a
    // tab and "deutsch". The stream is a temporary, so the file is closed and complete when the
    // call returns.
    void Module(const char* code, const char* text) {
        std::ofstream(folder / (std::string("TestServer_") + code + ".lang"))
            << "# test\n4711\t" << text << "\n";
    }
    static std::string Text() {
        std::string t;
        platform::LoadResourceString(4711, t);
        return t;
    }
    testkit::TempRoot root;
    std::filesystem::path folder;
    ServerProgram program{"TestServer", {}, {}, "", nullptr, 0, {"", "", ""}};
};

// The indexes follow the modules: 0 is DE, 1 is EN and 2 is FR. A saved value that names no
// module, such as 7 or -1, falls back to 1, and that choice is written back to the profile.
TEST_F(LanguageTest, SavedLanguageIsSelectedAndKept) {
    Module("DE", "deutsch");
    Module("EN", "english");
    Module("FR", "francais");
    struct Case {
        const char* saved;
        int index;
        const char* text;
    } cases[] = {
        {"7", 1, "english"}, {"0", 0, "deutsch"}, {"-1", 1, "english"}, {"2", 2, "francais"}};
    for (const Case& c : cases) {
        platform::WriteProfileString("TestServer.ini", "Settings", "Language", c.saved);
        CTheApp app(program);
        app.SetLanguageFolder(folder);
        app.LoadLanguages();
        EXPECT_EQ(app.GetLanguage(), c.index) << c.saved;
        EXPECT_EQ(Text(), c.text) << c.saved;
        // The default of -5 is no index of the table, so a missing entry cannot pass for a saved
        // one.
        EXPECT_EQ(platform::GetProfileInt("TestServer.ini", "Settings", "Language", -5), c.index);
    }
    // A selection persists to the next start.
    {
        CTheApp app(program);
        app.SetLanguageFolder(folder);
        app.LoadLanguages();
        EXPECT_TRUE(app.SelectLanguage(0));
        // A refused selection must leave the language at 0, which is also what gets saved for the
        // next start.
        EXPECT_FALSE(app.SelectLanguage(3));  // no module
        EXPECT_FALSE(app.SelectLanguage(5));
        EXPECT_EQ(app.GetLanguage(), 0);
    }
    CTheApp next(program);
    next.SetLanguageFolder(folder);
    next.LoadLanguages();
    EXPECT_EQ(next.GetLanguage(), 0);
    EXPECT_EQ(Text(), "deutsch");
    // With the modules freed, lookups must end at the program's own text again.
    next.FreeLanguages();
    EXPECT_EQ(Text(), "program");
}

TEST_F(LanguageTest, WithoutModulesOrWithABrokenOneTheProgramsTextsStay) {
    Module("EN", "english");
    // Opening truncates the file, so the good entry written above is gone and only the unreadable
    // line is left when LoadLanguages runs.
    std::ofstream(folder / "TestServer_EN.lang") << "not a string entry\n";
    CTheApp app(program);
    app.SetLanguageFolder(folder);
    app.LoadLanguages();
    EXPECT_FALSE(app.HasLanguage(1));
    EXPECT_EQ(Text(), "program");
}

}  // namespace
