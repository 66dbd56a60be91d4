// Every Siemens class reaches its settings dialog through the one presenter, by dialog id and
// caption: OK replaces the text, Cancel leaves it, the S7 LAN caption only through IXTarvo and
// the MPI Lite caption both ways.

#include "drivers/siemens/SiemensDlgHook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace siemens;

namespace {

// Calls ConfigConnection on the link classes with a fake presenter in place of the dialogs. The
// fake notes each call in g_shown and answers by dialog id and g_answer; the tests then compare
// the noted id, caption and text with what the class handed back. Both forms of the method are
// used: the one with a BSTR reports through its changed flag, the one with a std::string through a
// result of 1 or 0. The fixture resets the shared globals and installs the presenter before each
// test.
struct Shown {
    int dialog;
    std::uint32_t caption;
    std::string text;
};
std::vector<Shown> g_shown;
// What the known dialogs answer: true is OK, false is Cancel.
bool g_answer = true;

// Has the dialogs the program has; the others answer Cancel.
bool FakePresenter(int dialog, std::uint32_t caption, std::string& connection) {
    // Noted before the answer is chosen, so a cancelled dialog is counted too, with the text as it
    // came in.
    g_shown.push_back({dialog, caption, connection});
    // Dialogs 147 and 148, which the tests below reach, therefore end as a Cancel whatever
    // g_answer says.
    if (dialog != 118 && dialog != 128 && dialog != 134)
        return false;
    if (g_answer)
        connection = "10.9.9.9,0,3";
    return g_answer;
}

class SiemensDlgHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddSiemensStrings();
        g_shown.clear();
        g_answer = true;
        SetSiemensDlgPresenter(&FakePresenter);
    }
    // The presenter is set for the whole process, so it is taken out again before the next test.
    void TearDown() override { SetSiemensDlgPresenter(nullptr); }
    testkit::TempRoot root;
};

TEST_F(SiemensDlgHookTest, OkReplacesTheTextAndCancelKeepsIt) {
    siemens::test::Owned<CS7H1> s7;
    Bstr text("10.0.0.1");
    VARIANT_BOOL changed = VARIANT_FALSE;
    ASSERT_EQ(s7->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), "10.9.9.9,0,3");
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, "10.0.0.1");
    EXPECT_EQ(g_shown[0].dialog, 118);
    EXPECT_EQ(g_shown[0].caption, 0u);

    g_answer = false;
    // The text still holds the answer of the first call, and changed is still VARIANT_TRUE, so the
    // Cancel has to reset the flag itself.
    ASSERT_EQ(s7->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(text.Utf8(), "10.9.9.9,0,3");
}

TEST_F(SiemensDlgHookTest, S7LanShowsItsCaptionOnlyThroughIXTarvo) {
    siemens::test::Owned<CS7Lan> lan;
    Bstr text("10.0.0.2");
    VARIANT_BOOL changed = VARIANT_FALSE;
    ASSERT_EQ(lan->ConfigConnection(text.InOut(), &changed), S_OK);
    std::string own = "10.0.0.3";
    EXPECT_EQ(lan->ConfigConnection(own), 1);
    EXPECT_EQ(own, "10.9.9.9,0,3");
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].caption, 3067u);
    EXPECT_EQ(g_shown[1].caption, 0u);
    EXPECT_EQ(g_shown[1].dialog, 118);
}

TEST_F(SiemensDlgHookTest, TheMpiLiteClassShowsItsCaptionBothWays) {
    siemens::test::Owned<CS7MPI> plain;
    siemens::test::Owned<CS7MPILite> lite;
    Bstr text("COM1:,19200,2,0");
    VARIANT_BOOL changed = VARIANT_TRUE;
    ASSERT_EQ(lite->ConfigConnection(text.InOut(), &changed), S_OK);
    std::string own = "COM1:,19200,2,0";
    lite->ConfigConnection(own);
    // Dialog 148 cancels, so own is still the text given to lite, and only the caption can differ
    // between the two classes.
    plain->ConfigConnection(own);
    ASSERT_EQ(g_shown.size(), 3u);
    for (const auto& shown : g_shown)
        EXPECT_EQ(shown.dialog, 148);
    EXPECT_EQ(g_shown[0].caption, 3066u);
    EXPECT_EQ(g_shown[1].caption, 3066u);
    EXPECT_EQ(g_shown[2].caption, 0u);
}

TEST_F(SiemensDlgHookTest, OtherClassesAndNoPresenterAreACancel) {
    siemens::test::Owned<CS5H1> h1;
    std::string text = "080006010000";
    EXPECT_EQ(h1->ConfigConnection(text), 0);
    EXPECT_EQ(text, "080006010000");
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].dialog, 147);

    // The S5 classes by their own dialogs.
    siemens::test::Owned<CS5TCPIP> s5;
    siemens::test::Owned<CS5Lan> lan;
    std::string s5text = "10.0.0.4", lantext = "10.0.0.5";
    EXPECT_EQ(s5->ConfigConnection(s5text), 1);
    EXPECT_EQ(lan->ConfigConnection(lantext), 1);
    ASSERT_EQ(g_shown.size(), 3u);
    EXPECT_EQ(g_shown[1].dialog, 128);
    EXPECT_EQ(g_shown[2].dialog, 134);

    SetSiemensDlgPresenter(nullptr);
    siemens::test::Owned<CS7H1> s7;
    std::string s7text = "10.0.0.1";
    // Without a presenter the result is 0, as for a Cancel, even though dialog 118 would have
    // answered OK.
    EXPECT_EQ(s7->ConfigConnection(s7text), 0);
    EXPECT_EQ(s7text, "10.0.0.1");
}

}  // namespace
