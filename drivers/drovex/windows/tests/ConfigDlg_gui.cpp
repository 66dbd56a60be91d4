// Dialog 201 on widgets: the values it starts with, the line fields that follow the format,
// OK that stays open on a bad value and writes the text otherwise. It leaves a picture in
// gui-shots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <string>

#include "drivers/drovex/Drovex.h"
#include "drivers/drovex/windows/ConfigDlg.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using drovex::CConfigDlg;

namespace {

class ConfigDlgTest : public ::testing::Test {
protected:
    void SetUp() override { uikit::test::App(); }
    testkit::TempRoot root;  // a refused OK logs its message here
};

TEST_F(ConfigDlgTest, StartsFromTheTextAndWritesIt) {
    struct Case {
        const char* text;
        bool textFormat;
        const char* edits;   // what is typed: start, length, pause
        bool toText;         // choose the text format before OK
        const char* result;  // null: OK stays open
    };
    const Case cases[] = {
        {"/d/plant.dat", false, "0,0,10", false, "/d/plant.dat"},
        {"/d/plant.dat", false, "0,0,250", false, "/d/plant.dat,250"},
        {"/d/plant.dat", false, "3,8,10", true, "/d/plant.dat,10,3,8"},
        {"/d/plant.dat", false, "0,0,10", true, "/d/plant.dat,10,0"},
        {"/d/lines.txt,10,3,8", true, "3,8,4", false, nullptr},
        {"/d/lines.txt,10,3,8", true, "1001,8,10", false, nullptr},
        {"/d/lines.txt,10,3,8", true, "x,8,10", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CConfigDlg dlg(nullptr, c.text);
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Anschluß für Drovex");
        EXPECT_EQ(dlg.TextButton()->isChecked(), c.textFormat);
        EXPECT_EQ(dlg.LineBox()->isEnabled(), c.textFormat);
        dlg.show();
        QStringList edits = QString(c.edits).split(',');
        if (c.toText) {
            dlg.TextButton()->click();
            EXPECT_TRUE(dlg.LineBox()->isEnabled());
        }
        dlg.StartEdit()->setText(edits[0]);
        dlg.LengthEdit()->setText(edits[1]);
        dlg.PauseEdit()->setText(edits[2]);
        dlg.accept();
        if (!c.result) {
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.Connection(), c.text);
            continue;
        }
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Connection(), c.result);
    }
    CConfigDlg shown(nullptr, "/d/lines.txt,10,3,8");
    shown.show();
    EXPECT_FALSE(uikit::test::SaveShot(shown, "DrovexConfigDlg").empty());
}

// The class's ConfigConnection shows the dialog on the text it gets: OK hands back the text
// the dialog composed, Cancel leaves it as it was.
TEST_F(ConfigDlgTest, TheClassShowsTheDialogForItsConnection) {
    drovex::InstallConfigDlg();
    struct Case {
        bool ok;
        const char* pause;  // typed before OK
        platform::VARIANT_BOOL changed;
        const char* result;
    };
    const Case cases[] = {
        {true, "250", platform::VARIANT_TRUE, "/d/plant.dat,250"},
        {false, "250", platform::VARIANT_FALSE, "/d/plant.dat"},
    };
    for (const Case& c : cases) {
        // The dialog's user, once it is up.
        QTimer::singleShot(0, [&] {
            auto* dlg = dynamic_cast<CConfigDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->PauseEdit()->setText(c.pause);
            if (c.ok)
                dlg->accept();
            else
                dlg->reject();
        });
        auto* link = new drovex::CDrovex;
        platform::Bstr connection("/d/plant.dat");
        platform::VARIANT_BOOL changed = 3;
        EXPECT_EQ(link->ConfigConnection(connection.InOut(), &changed), platform::S_OK);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(connection.Utf8(), c.result);
        link->Release();
    }
    drovex::CDrovex::SetSettingsDialog(nullptr);
}

}  // namespace
