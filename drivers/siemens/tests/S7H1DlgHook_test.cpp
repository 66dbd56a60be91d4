// The S7 TCP/IP and S7 LAN classes reach dialog 118 through its presenter: OK replaces the
// text, Cancel leaves it, and the S7 LAN caption only through IXTarvo.

#include "drivers/siemens/S7H1DlgHook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace siemens;

namespace {

// Replaces the real dialog with a fake presenter that records each call and gives a preset answer,
// so the classes' ConfigConnection can be tested without a window. The fixture clears the record,
// sets the answer to OK and installs the fake before each test. The tests then compare what the
// presenter was shown with the text and result the caller gets back.
struct Shown {
    std::string text;
    bool lanCaption;
};
std::vector<Shown> g_shown;
bool g_answer = true;

// Records the text before changing it, so g_shown holds what the class passed in.
bool FakePresenter(std::string& connection, bool lanCaption) {
    g_shown.push_back({connection, lanCaption});
    if (g_answer)
        connection = "10.9.9.9,0,3";
    return g_answer;
}

class S7H1DlgHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddSiemensStrings();
        g_shown.clear();
        g_answer = true;
        SetS7H1DlgPresenter(&FakePresenter);
    }
    // Removes the fake, since the presenter is set for the whole process.
    void TearDown() override { SetS7H1DlgPresenter(nullptr); }
    testkit::TempRoot root;
};

// Holds the reference that comes with new and gives it back through Release, as a COM object ends
// by its count.
template <class T>
struct Object {
    T* p = new T;
    ~Object() { p->Release(); }
    T* operator->() { return p; }
};

TEST_F(S7H1DlgHookTest, OkReplacesTheTextAndCancelKeepsIt) {
    Object<CS7H1> s7;
    Bstr text("10.0.0.1");
    VARIANT_BOOL changed = VARIANT_FALSE;
    ASSERT_EQ(s7->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), "10.9.9.9,0,3");
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, "10.0.0.1");
    EXPECT_FALSE(g_shown[0].lanCaption);

    // changed is still true from the first call, so the second must clear it itself; S_OK alone
    // does not tell OK from Cancel.
    g_answer = false;
    ASSERT_EQ(s7->ConfigConnection(text.InOut(), &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(text.Utf8(), "10.9.9.9,0,3");
}

TEST_F(S7H1DlgHookTest, S7LanShowsItsCaptionOnlyThroughIXTarvo) {
    Object<CS7Lan> lan;
    Bstr text("10.0.0.2");
    VARIANT_BOOL changed = VARIANT_FALSE;
    ASSERT_EQ(lan->ConfigConnection(text.InOut(), &changed), S_OK);
    std::string own = "10.0.0.3";
    // The overload taking a std::string returns 1 for OK and asks for no LAN caption.
    EXPECT_EQ(lan->ConfigConnection(own), 1);
    EXPECT_EQ(own, "10.9.9.9,0,3");
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_TRUE(g_shown[0].lanCaption);
    EXPECT_FALSE(g_shown[1].lanCaption);
}

TEST_F(S7H1DlgHookTest, OtherClassesAndNoPresenterAreACancel) {
    Object<CS5H1> h1;
    std::string text = "080006010000";
    // The presenter is installed and would answer OK, so the 0 shows that this class does not ask
    // it.
    EXPECT_EQ(h1->ConfigConnection(text), 0);
    EXPECT_TRUE(g_shown.empty());

    SetS7H1DlgPresenter(nullptr);
    Object<CS7H1> s7;
    std::string s7text = "10.0.0.1";
    EXPECT_EQ(s7->ConfigConnection(s7text), 0);
    EXPECT_EQ(s7text, "10.0.0.1");
}

}  // namespace
