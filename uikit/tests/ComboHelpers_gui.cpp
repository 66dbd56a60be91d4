// The combo box fillers and the clipboard copy.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>

#include "platform/resources/Resources.h"
#include "uikit/ControlHelpers.h"
#include "uikit/tests/GuiApp.h"

namespace {

constexpr std::uint32_t kParityList = 5004;

TEST(ComboHelpers, FillersKeepTheOrderAndSelect) {
    uikit::test::App();
    platform::ProgramResources().AddString(kParityList,
                                           "Gerade\nUngerade\nKeine\nMarkierung\nLeerzeichen");
    QComboBox box;
    struct Case {
        const char* text;  // null: FillComboBoxRes with index 3
        int selected;
    } cases[] = {
        {"Ke", 2},                // "Keine"
        {"ke", 2},                // without case
        {"ge", 0},                // only entry 0 begins so, and it is searched last
        {"L", 4},     {"Zz", 0},  // none: entry 0
        {nullptr, 3},
    };
    for (const Case& c : cases) {
        if (c.text)
            ASSERT_TRUE(uikit::FillComboBoxResSelect(box, kParityList, c.text));
        else
            ASSERT_TRUE(uikit::FillComboBoxRes(box, kParityList, 3));
        ASSERT_EQ(box.count(), 5);
        EXPECT_EQ(box.itemText(1), "Ungerade");
        EXPECT_EQ(box.currentIndex(), c.selected) << (c.text ? c.text : "(index)");
    }
    // A missing resource or list leaves the box as it was.
    EXPECT_FALSE(uikit::FillComboBoxRes(box, 4711, 0));
    EXPECT_FALSE(uikit::FillComboBox(box, nullptr, 0));
    EXPECT_EQ(box.count(), 5);
    ASSERT_TRUE(uikit::FillComboBox(box, "a\nb", -1));
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.currentIndex(), -1);
}

TEST(ComboHelpers, CopyTextToClipboard) {
    uikit::test::App();
    EXPECT_FALSE(uikit::CopyTextToClipboard(nullptr));
    ASSERT_TRUE(uikit::CopyTextToClipboard("Zählerstand 42"));
    EXPECT_EQ(uikit::GetClipboardText(), "Zählerstand 42");
}

}  // namespace
