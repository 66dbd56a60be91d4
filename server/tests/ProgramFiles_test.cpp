// Program files, registry settings and the user-interface languages.

#include "server/ProgramFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "server/ServerApp.h"
#include "server/tests/DocumentFakes.h"
#include "testkit/TempRoot.h"

using namespace quorvix;
namespace fs = std::filesystem;

namespace {

// Binary mode and the string's own length keep line ends and embedded NUL characters as given. An
// existing file is replaced, and the stream closes on return, so the text is on file before the
// caller goes on.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(ProgramFiles, LiveInTheDataRoot) {
    // The temporary root has to exist before the paths are asked for, because the program folder
    // follows it.
    testkit::TempRoot root;
    EXPECT_EQ(GetProgramFolder(), root.path());
    EXPECT_EQ(GetLogFilePath(), root.path() / "Logfile.txt");
    EXPECT_EQ(GetServiceFilePath(), root.path() / "ServiceFile.txt");
}

TEST(ServiceFile, WrittenAndReadBack) {
    testkit::TempRoot root;
    auto workbook = root.path() / "Plant.opc";
    // The named workbook must really exist, since ReadServiceFile refuses a path that leads to no
    // regular file.
    WriteFile(workbook, "<x/>");
    uint32_t error = 0;
    ASSERT_TRUE(WriteServiceFile(workbook.string(), error));
    std::string named;
    ASSERT_TRUE(ReadServiceFile(named));
    EXPECT_EQ(named, workbook.string());
    // Replacing keeps a single name.
    auto other = root.path() / "Other.opc";
    WriteFile(other, "<x/>");
    // Had the second name been appended to the first, the joined text would name no existing file
    // and the read below would fail.
    ASSERT_TRUE(WriteServiceFile(other.string(), error));
    ASSERT_TRUE(ReadServiceFile(named));
    EXPECT_EQ(named, other.string());
}

TEST(ServiceFile, RefusesToWriteWhatIsNoAbsolutePath) {
    testkit::TempRoot root;
    // Two of these are relative names, one is empty, and the last is absolute but holds a line
    // break, which a file naming one path cannot carry.
    for (const char* path : {"", "Unbenannt", "dir/Plant.opc", "/a\nb"}) {
        uint32_t error = 0;
        EXPECT_FALSE(WriteServiceFile(path, error)) << path;
        EXPECT_NE(error, 0u);
    }
    // A refusal comes before anything is created, so no empty or half-written service file stays
    // behind.
    EXPECT_FALSE(fs::exists(GetServiceFilePath()));
}

// What it names must be an absolute path of an existing regular file; when it is not, the
// file is unusable and says why, so the service never falls back to another workbook.
TEST(ServiceFile, ReadsOnlyAnAbsolutePathOfAnExistingRegularFile) {
    testkit::TempRoot root;
    auto workbook = root.path() / "Plant.opc";
    WriteFile(workbook, "<x/>");
    fs::create_directory(root.path() / "folder");
    // One row per content of the service file. A row that fails with an empty reason means that
    // nothing is named, which differs from naming something unusable. The row with the NUL gives
    // its length explicitly, because a plain literal would end at "/etc".
    struct Case {
        std::string content;
        bool ok;
        std::string expected;
        std::string unusable;  // a part of the reason; empty: usable (or nothing named)
    } cases[] = {
        {workbook.string(), true, workbook.string(), ""},
        {workbook.string() + "\r\n", true, workbook.string(), ""},  // edited by hand
        {"", false, "", ""},
        {"Plant.opc", false, "", "'Plant.opc': it is no absolute path"},
        {(root.path() / "missing.opc").string(), false, "", "missing.opc': it does not exist"},
        {(root.path() / "folder").string(), false, "", "folder': it is a folder"},
        {"/dev/null", false, "", "'/dev/null': it is no regular file"},
        {std::string("/etc\0/passwd", 11), false, "", "NUL"},
        {std::string(5000, '/'), false, "", "cannot be read"},  // oversized
    };
    for (const auto& c : cases) {
        // The content is written directly, as WriteServiceFile would itself refuse several of
        // these rows.
        WriteFile(GetServiceFilePath(), c.content);
        // Both results start with a stale text, so the checks also show that a failed read clears
        // the name and that a usable file clears the reason.
        std::string named = "stale";
        std::string unusable = "stale";
        EXPECT_EQ(ReadServiceFile(named, &unusable), c.ok) << c.content.substr(0, 60);
        EXPECT_EQ(named, c.expected);
        if (c.unusable.empty())
            EXPECT_EQ(unusable, "");
        else
            EXPECT_NE(unusable.find(c.unusable), std::string::npos) << unusable;
    }
    // A service file that is not there counts as naming nothing, and the reason argument may be
    // left out.
    fs::remove(GetServiceFilePath());
    std::string named;
    EXPECT_FALSE(ReadServiceFile(named));
}

TEST(ServiceFile, IsNotReadThroughASymbolicLink) {
    testkit::TempRoot root;
    auto workbook = root.path() / "Plant.opc";
    WriteFile(workbook, "<x/>");
    auto elsewhere = root.path() / "elsewhere.txt";
    // The link's target holds a perfectly valid path, so the read below can fail only because of
    // the link.
    WriteFile(elsewhere, workbook.string());
    fs::create_symlink(elsewhere, GetServiceFilePath());
    std::string named;
    EXPECT_FALSE(ReadServiceFile(named));
    // Writing replaces the link itself, not its target.
    uint32_t error = 0;
    ASSERT_TRUE(WriteServiceFile(workbook.string(), error));
    // A write through the link would have left the link in place; instead a file of its own now
    // stands under that name.
    EXPECT_FALSE(fs::is_symlink(GetServiceFilePath()));
    std::ifstream in(elsewhere);
    std::string target((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(target, workbook.string());
}

TEST(RegistrySettings, ReadsTheServiceWorkbookSetting) {
    testkit::TempRoot root;
    {
        // The last argument decides the direction of StringValue: with false it stores the text it
        // is given, with true it loads the stored value into it. The writer ends with its block,
        // before the value is looked up.
        CRegistrySettings writer("Quorvix", "Quorvix", false);
        writer.SetRoot(CRegistrySettings::Root::LocalMachine);
        writer.SetSection("Settings");
        std::string text = "/srv/plant.opc";
        EXPECT_EQ(writer.StringValue("File For Service", text), 0u);
    }
    // Reading past the settings class pins down the key path it builds: "software", the two names
    // from the constructor, then the section.
    EXPECT_EQ(
        platform::Registry::GetString(platform::Hive::LocalMachine,
                                      "software\\Quorvix\\Quorvix\\Settings", "File For Service"),
        "/srv/plant.opc");
    CRegistrySettings reader("Quorvix", "Quorvix", true);
    reader.SetRoot(CRegistrySettings::Root::LocalMachine);
    reader.SetSection("Settings");
    std::string text;
    EXPECT_EQ(reader.StringValue("File For Service", text), 0u);
    EXPECT_EQ(text, "/srv/plant.opc");
    // A value that is not there returns 2 and leaves the caller's text alone, so a default put in
    // beforehand survives.
    std::string missing = "kept";
    EXPECT_EQ(reader.StringValue("Nothing", missing), 2u);
    EXPECT_EQ(missing, "kept");
    platform::Registry::SetDword(platform::Hive::LocalMachine,
                                 "software\\Quorvix\\Quorvix\\Settings", "Number", 5);
    // The value exists but is a number, not a string, and the code differs from that of a missing
    // value.
    EXPECT_EQ(reader.StringValue("Number", missing), 13u);
}

// Gives each test an install folder without language modules and an app that looks there. The root
// is declared first and so is destroyed last, after the app that uses its folder.
class LanguageTest : public ::testing::Test {
protected:
    LanguageTest() {
        folder = root.path() / "install";
        fs::create_directory(folder);
        app.SetInstallFolder(folder);
        // The program's own text for 3269 is what a lookup falls back on while no module is
        // loaded.
        platform::ProgramResources().AddString(3269, "Can't save file:");
    }
    // Lookups go through a free function that knows no app, so a module left loaded would show its
    // texts in the next test.
    ~LanguageTest() override { app.FreeLanguages(); }
    // Writes a module under the name the app looks for, such as quorvix_EN.lang. Each line holds a
    // number, a tab and the text.
    void Module(const char* code, const std::string& text) {
        WriteFile(folder / (std::string("quorvix_") + code + ".lang"), text);
    }
    std::string String3269() {
        std::string text;
        platform::LoadResourceString(3269, text);
        return text;
    }

    testkit::TempRoot root;
    fs::path folder;
    CServerApp app;
};

TEST_F(LanguageTest, StoredIndexOutsideTheRangeSelectsEnglish) {
    Module("EN", "3269\tCan't save file (EN):\n");
    Module("DE", "3269\tDatei kann nicht gespeichert werden:\n");
    // 7 and -1 lie outside the range and fall back to 1; the stored 1 is English itself and must
    // give the same.
    for (int stored : {7, -1, 1}) {
        app.WriteProfileInt("Settings", "Language", stored);
        EXPECT_EQ(app.GetLanguage(), 1) << stored;
        app.LoadLanguages();
        EXPECT_EQ(String3269(), "Can't save file (EN):") << stored;
    }
    // 0 is a valid index and not a sign for "unset", so it must give German and not the English
    // fallback.
    app.WriteProfileInt("Settings", "Language", 0);
    app.LoadLanguages();
    EXPECT_EQ(String3269(), "Datei kann nicht gespeichert werden:");
}

TEST_F(LanguageTest, MissingModuleKeepsTheProgramsOwnTexts) {
    app.WriteProfileInt("Settings", "Language", 3);
    app.LoadLanguages();
    EXPECT_FALSE(app.IsLanguageLoaded(3));
    EXPECT_EQ(String3269(), "Can't save file:");
    // 3 is a known language without a module file here; 5 and -1 are refused as well. None of the
    // three may overwrite the stored index, and -9 would show up if the setting had gone.
    EXPECT_FALSE(app.SelectLanguage(3));
    EXPECT_FALSE(app.SelectLanguage(5));
    EXPECT_FALSE(app.SelectLanguage(-1));
    EXPECT_EQ(app.GetProfileInt("Settings", "Language", -9), 3)
        << "a failed select changes nothing";

    // The setting still says 3, so as soon as the module file exists, loading again finds it
    // without another select.
    Module("IT", "3269\tImpossibile salvare:\n");
    app.LoadLanguages();
    EXPECT_EQ(String3269(), "Impossibile salvare:");
    app.FreeLanguages();
    EXPECT_EQ(String3269(), "Can't save file:");
    app.FreeLanguages();  // a second call finds nothing to free
}

TEST_F(LanguageTest, ModuleLinesAndEscapes) {
    Module("FR", "# comment\r\n10\tA\\tB\\nC\\\\\r\nbad line\nx12\tno\n\tnone\n11\t\n12\tlast");
    platform::ResourceModule module;
    ASSERT_TRUE(LoadLanguageModule(folder / "quorvix_FR.lang", module));
    std::string text;
    ASSERT_TRUE(module.LoadString(10, text));
    EXPECT_EQ(text, "A\tB\nC\\");
    // An empty text is a present entry: the lookup succeeds and gives "", unlike a number the
    // module does not have.
    ASSERT_TRUE(module.LoadString(11, text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(module.LoadString(12, text));
    EXPECT_EQ(text, "last");
    EXPECT_FALSE(LoadLanguageModule(folder / "quorvix_XX.lang", module));
}

TEST_F(LanguageTest, HelpIsLoggedOnly) {
    app.WriteProfileInt("Settings", "Language", 1);
    // The help file's name follows the language setting, where 1 gives the English one. The call
    // only leaves a log entry, which is searched for by that name.
    app.WinHelp(42, 1);
    bool logged = false;
    for (const auto& m : test::LogMessages())
        logged = logged || m.find("Quorvix-en.chm") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
