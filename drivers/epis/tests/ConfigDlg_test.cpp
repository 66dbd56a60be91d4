// The settings dialog's logic: the fields a connection text opens with and the text OK gives.
#include "drivers/epis/ConfigDlg.h"

#include <gtest/gtest.h>

#include "drivers/epis/EpisClass.h"
#include "platform/com/Bstr.h"

namespace epis {
namespace {

// Checks both directions of the dialog's conversion without showing a window. The constructor
// turns a connection text into a list selection and a pause, and the static OnOK turns a selection
// and the typed pause back into a text or a message. The last test goes through the link's
// ConfigConnection and installs no presenter first.
TEST(EpisConfigDlg, FieldsFromTheConnectionText) {
    const struct {
        const char* text;
        int selection;
        int pause;
    } kCases[] = {
        {"COM2,100", 2, 100}, {"garbage", 0, 25}, {"", 0, 25},        {"COM4", 4, 25},
        {"com1:,50", 1, 50},  {"COM7,30", 0, 30}, {"COM0,40", 0, 40}, {"COM3,", 3, 25},
    };
    // Port and pause are read apart: COM7,30 and COM0,40 both select entry 0, yet keep their
    // pauses of 30 and 40.
    for (const auto& c : kCases) {
        CConfigDlg dlg(c.text);
        EXPECT_EQ(dlg.GetSelection(), c.selection) << c.text;
        EXPECT_EQ(dlg.GetPause(), c.pause) << c.text;
    }
    EXPECT_STREQ(CConfigDlg::kEntries[0], "keine");
    EXPECT_STREQ(CConfigDlg::kEntries[3], "COM3:");
}

TEST(EpisConfigDlg, OkWritesTheTextOrKeepsTheDialogOpen) {
    const struct {
        int selection;
        const char* pause;
        bool ok;
        const char* text;
    } kCases[] = {
        {3, "50", true, "COM3,50"}, {1, "10", true, "COM1,10"}, {4, "500", true, "COM4,500"},
        {0, "25", true, ""},        {2, "9", false, "before"},  {2, "501", false, "before"},
        {2, "", false, "before"},   {2, "5x", false, "before"},
    };
    for (const auto& c : kCases) {
        // The text starts as "before" so that a refused pause is seen to leave it alone. Selection
        // 0 gives an empty text and drops the pause.
        std::string text = "before", message;
        EXPECT_EQ(CConfigDlg::OnOK(c.selection, c.pause, text, message), c.ok) << c.pause;
        EXPECT_EQ(text, c.text) << c.pause;
        EXPECT_EQ(message.empty(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(message, "Geben Sie eine ganze Zahl zwischen 10 und 500 ein.");
        }
    }
}

TEST(EpisConfigDlg, WithoutADialogTheTextStaysUnchanged) {
    CEMD_ActiveX* link = new CEMD_ActiveX;
    platform::Bstr text("COM2,100");
    // Set to true beforehand, so the false below must come from the call.
    VARIANT_BOOL changed = platform::VARIANT_TRUE;
    ASSERT_EQ(link->ConfigConnection(text.InOut(), &changed), platform::S_OK);
    EXPECT_EQ(changed, platform::VARIANT_FALSE);
    EXPECT_EQ(text.Utf8(), "COM2,100");
    link->Release();
}

}  // namespace
}  // namespace epis
