/*
 * Checks that a settings entry falls back to its default, stores that default on the first read,
 * and reaches the right place: the registry, the program's INI file or a private file. Where the
 * program matters, a test makes its TempRoot first and its ProgramProfile second, so the program
 * is put back before the temporary root goes away. Results are read back through the registry or
 * INI functions as well as through the entry, so a value that stayed in the entry's memory would
 * not pass.
 */
#include "platform/ui/ProfileEntry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/DataRoot.h"
#include "platform/profile/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/tests/TempRoot.h"

using namespace platform;

namespace {
// Restores the program's profile after a test.
struct ProgramProfile {
    ProgramProfile(const std::string& program, bool inRegistry) {
        SetProfileProgram(program, inRegistry);
    }
    // Sets a fixed program rather than the one in force before, so two of these cannot be nested.
    ~ProgramProfile() { SetProfileProgram("Quorvix", true); }
};
}  // namespace

TEST(ProfileEntry, RegistryProfileTakesTheDefaultAndWritesItBack) {
    test::TempRoot root;
    ProgramProfile program("Quorvix", true);
    CProfileEntry entry("Observer", "RowCount", 30);
    EXPECT_EQ(entry.ReadString(), "30");
    // The first "Quorvix" in the path is fixed, the second is the program's name. The number 30 is
    // stored as text.
    EXPECT_EQ(
        Registry::GetString(Hive::CurrentUser, "Software\\Quorvix\\Quorvix\\Observer", "RowCount"),
        std::optional<std::string>("30"));
    entry.WriteInt(12);
    // A second entry shares nothing with the first but section and key, so reading 12 instead of
    // its default 30 proves the value came from the store.
    CProfileEntry again("Observer", "RowCount", 30);
    EXPECT_EQ(again.ReadInt(), 12);
    EXPECT_EQ(again.Current(), "12");
}

TEST(ProfileEntry, ServersKeepTheirProfileInTheirIniFile) {
    test::TempRoot root;
    ProgramProfile program("TarvoSiemens", false);
    CProfileEntry x("Observer", "x", 900);
    EXPECT_EQ(x.ReadInt(), 900);
    x.WriteInt(40);
    EXPECT_EQ(GetProfileString("TarvoSiemens.ini", "Observer", "x", ""), "40");
    // An empty stored value is replaced by the default.
    WriteProfileString("TarvoSiemens.ini", "Observer", "cx", "");
    CProfileEntry cx("Observer", "cx", 640);
    EXPECT_EQ(cx.ReadInt(), 640);
    EXPECT_EQ(GetProfileString("TarvoSiemens.ini", "Observer", "cx", ""), "640");
}

TEST(ProfileEntry, PrivateFilesStayInTheDataRoot) {
    test::TempRoot root;
    CProfileEntry ok("Grid", "Width", 80);
    ok.SetFileName("grid.ini");
    EXPECT_EQ(ok.ReadInt(), 80);
    EXPECT_EQ(GetProfileString("grid.ini", "Grid", "Width", ""), "80");
    // Three ways out of the data root: a parent step, an absolute path, and a path whose first
    // ".." merely cancels "a" while the second one leaves.
    for (const char* bad : {"../evil.ini", "/tmp/evil.ini", "a/../../evil.ini"}) {
        CProfileEntry e("S", "k", 7);
        e.SetFileName(bad);
        EXPECT_EQ(e.ReadInt(), 7) << bad;  // the default, nothing written
    }
    // The first and the third name both resolve to this path.
    EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "evil.ini"));
}

TEST(ProfileEntry, SectionKeyDefaultsAndUnsignedValues) {
    test::TempRoot root;
    ProgramProfile program("Quorvix", true);
    CProfileEntry entry("Options");
    entry.SetKey("NewItem", "Var");
    EXPECT_EQ(entry.Read(), "Var");
    entry.SetSectionKey("Options", "Readrate(ms)");
    entry.SetKey("Readrate(ms)", 1000);
    EXPECT_EQ(entry.Read(), "1000");
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a detour through int
    // would show. WriteUInt returns the entry, hence the chained Read.
    EXPECT_EQ(entry.WriteUInt(4000000000u).Read(), "4000000000");
    entry.WriteString(std::string(2000, 'x'));
    EXPECT_EQ(entry.Read().size(), 1023u);
}

TEST(ProfileEntry, ServerEntriesNamedByStringIds) {
    test::TempRoot root;
    ProgramProfile program("TarvoModbus", false);
    ProgramResources().AddString(61001, "Observer");
    ProgramResources().AddString(61002, "RowCount");
    CProfileEntry rows(61001, 61002, 30);
    EXPECT_EQ(rows.Section(), "Observer");
    EXPECT_EQ(rows.Key(), "RowCount");
    // The first read stores the default.
    EXPECT_EQ(rows.ReadInt(), 30);
    EXPECT_EQ(GetProfileString("TarvoModbus.ini", "Observer", "RowCount", ""), "30");
    // The L suffix picks the long overload of WriteInt.
    rows.WriteInt(-2147483648L);
    EXPECT_EQ(GetProfileString("TarvoModbus.ini", "Observer", "RowCount", ""), "-2147483648");

    // Ids the string table lacks give empty texts.
    CProfileEntry missing(61098, 61099);
    EXPECT_EQ(missing.Section(), "");
    EXPECT_EQ(missing.Key(), "");
    CProfileEntry keyLess(61001);
    EXPECT_EQ(keyLess.Section(), "Observer");
    EXPECT_EQ(keyLess.Key(), "");
    // Section and key are looked up separately: the known 61001 still gives its text while 61099
    // gives an empty key.
    keyLess.SetSectionKey(61001, 61099);
    EXPECT_EQ(keyLess.Key(), "");
}
