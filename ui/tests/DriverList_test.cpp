/*
 * Checks how drivers are read from the registry and put in order, and how device and computer
 * names are converted for storage. The driver tests hold a TempRoot while they write keys below
 * Tarvo in the ClassesRoot hive, then call Load and read the result through Entries, SortedRows
 * and At. SortedRows yields indexes into the loaded entries rather than entries, so a sorted row
 * leads back to its class id through At. The DeviceNames tests call free functions and use no
 * registry.
 */
#include "ui/DriverList.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/tests/TempRoot.h"
#include "platform/tests/TurkishCtype.h"

using namespace quorvix;
using platform::Hive;
using platform::Registry;

namespace {
void AddDriver(const std::string& clsid, const std::string& title) {
    // On failure ASSERT_TRUE leaves just this helper, so the calling test runs on without the
    // driver.
    ASSERT_TRUE(Registry::SetString(Hive::ClassesRoot, "Tarvo\\" + clsid, "", title));
}
}  // namespace

TEST(DriverList, RowsSortByTitleAndMapBackToTheirClassIds) {
    platform::test::TempRoot root;
    AddDriver("{33333333-0000-0000-0000-000000000003}", "Siemens S7 TCP/IP");
    AddDriver("{11111111-0000-0000-0000-000000000001}", "modbus TCP");
    AddDriver("{22222222-0000-0000-0000-000000000002}", "Siemens S7 TCP/IP");  // same title
    AddDriver("{44444444-0000-0000-0000-000000000004}", "AS511");
    CDriverList list;
    list.Load();
    ASSERT_EQ(list.Entries().size(), 4u);
    std::vector<std::string> titles, ids;
    for (int index : list.SortedRows()) {
        titles.push_back(list.At(index)->title);
        ids.push_back(list.At(index)->clsid);
    }
    // In byte order 'S' (83) comes before 'm' (109), so "modbus TCP" ahead of the Siemens titles
    // shows that case is ignored.
    EXPECT_EQ(titles, (std::vector<std::string>{"AS511", "modbus TCP", "Siemens S7 TCP/IP",
                                                "Siemens S7 TCP/IP"}));
    // Both rows of one title lead to their own class.
    EXPECT_NE(ids[2], ids[3]);
    EXPECT_EQ(ids[0], "{44444444-0000-0000-0000-000000000004}");
    EXPECT_EQ(list.At(-1), nullptr);
    // Four entries have the indexes 0 to 3, so 4 is the first one past the end and gives null, as
    // -1 does.
    EXPECT_EQ(list.At(4), nullptr);
}

// The order ignores ASCII case only, whatever the locale: a Turkish one would lower-case 'I' to
// a dotless i, which sorts after every ASCII letter.
TEST(DriverList, OrderIgnoresTheLocale) {
    platform::test::TempRoot root;
    platform::test::TurkishCtype turkish(root.path());
    // Under another locale the order below would prove nothing, so the test stops here instead of
    // passing.
    ASSERT_TRUE(turkish.Active()) << "localedef of tr_TR failed (package locales)";
    AddDriver("{11111111-0000-0000-0000-000000000001}", "ibis");
    AddDriver("{22222222-0000-0000-0000-000000000002}", "IAS");
    AddDriver("{33333333-0000-0000-0000-000000000003}", "jet");
    CDriverList list;
    list.Load();
    std::vector<std::string> titles;
    for (int index : list.SortedRows())
        titles.push_back(list.At(index)->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"IAS", "ibis", "jet"}));
}

TEST(DriverList, MissingKeyGivesNoDriversAndTitlesMayBeMissing) {
    platform::test::TempRoot root;
    CDriverList list;
    list.Load();
    EXPECT_TRUE(list.Entries().empty());
    // The key gets no title value: the class id comes from the key's name and the title stays
    // empty.
    ASSERT_TRUE(
        Registry::CreateKey(Hive::ClassesRoot, "Tarvo\\x{55555555-0000-0000-0000-000000000005}"));
    list.Load();
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].clsid, "{55555555-0000-0000-0000-000000000005}");
    EXPECT_EQ(list.Entries()[0].title, "");
}

TEST(DeviceNames, ItemIdSeparatorsBecomeUnderscores) {
    // Space, dot, comma, backslash, slash and bar each become one underscore. Hyphen, underscore
    // and the bytes of a non-ASCII letter stay as they are.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Line 1.Press,A", "Line_1_Press_A"},
                 {"a\\b/c|d", "a_b_c_d"},
                 {"Plc-1_ok", "Plc-1_ok"},
                 {"", ""},
                 {"Öfen 2", "Öfen_2"}};
    for (const Case& c : cases)
        EXPECT_EQ(SanitizeDeviceName(c.in), c.out) << c.in;
}

TEST(DeviceNames, LokalMeansThisComputer) {
    // The marker is stored as empty text, the same value that an empty name gives below.
    EXPECT_EQ(StoredComputer("<lokal>"), "");
    EXPECT_EQ(StoredComputer("<LOKAL>"), "<LOKAL>");  // compared as typed
    EXPECT_EQ(StoredComputer("plc-host"), "plc-host");
    EXPECT_EQ(StoredComputer(""), "");
}
