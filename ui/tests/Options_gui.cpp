// The options sheet and the About box on the offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"
#include "server/ItemOptions.h"
#include "server/QuorvixDoc.h"
#include "testkit/TempRoot.h"
#include "ui/AboutDlg.h"
#include "ui/OptionsSheet.h"
#include "uikit/tests/GuiApp.h"

namespace quorvix::ui {
namespace {

using platform::Hive;
using platform::Registry;

// Drives the options sheet and the About box the way a user would and checks what they show and
// store. Every test first makes the application with App() and then a TempRoot, before it builds a
// dialog. The options test and the sheet meet in the registry under kKey: the test seeds values
// there, the sheet takes them up when it is built, and OK writes them back, which Stored() then
// reads. The About box gets its picture from a bitmap that the test writes beforehand.
const char* const kKey = "Software\\Quorvix\\Quorvix\\Options - ItemTable";

std::string Stored(const char* value) {
    return Registry::GetString(Hive::CurrentUser, kKey, value).value_or("<none>");
}

// The stored rate 300 has no entry of its own, so the combo shows entry 0, "10 ms". OK without a
// pick must still save "300", not the 10 that is on show.
TEST(OptionsSheet, TheReadRateComboAndWhatOkAndCancelStore) {
    uikit::test::App();
    testkit::TempRoot root;
    const struct {
        const char* what;
        const char* stored;
        int pick;  // -1: leave the combo alone
        bool ok;
        // Read before the pick: the third case opens on "250 ms" and only afterwards moves to
        // entry 7, which saves 1500.
        const char* shown;
        const char* saved;  // what the profile holds afterwards
    } cases[] = {
        {"250 opens on its entry", "250", -1, true, "250 ms", "250"},
        {"300 opens on entry 0 and is kept", "300", -1, true, "10 ms", "300"},
        {"1.5 s picked", "250", 7, true, "250 ms", "1500"},
        {"cancel stores nothing", "300", 7, false, "10 ms", "300"},
    };
    for (const auto& c : cases) {
        // Seeded before the sheet is built, because the combo's text is checked right after
        // construction.
        ASSERT_TRUE(Registry::SetString(Hive::CurrentUser, kKey, "Readrate(ms)", c.stored));
        COptionsSheet sheet(nullptr, nullptr);
        COptionsItemTablePage* page = sheet.Page();
        EXPECT_EQ(page->ReadrateCombo()->currentText().toStdString(), c.shown) << c.what;
        EXPECT_EQ(page->ReadrateCombo()->count(), 19) << c.what;
        EXPECT_EQ(page->NameEdit()->text(), "NewItem") << c.what;
        if (c.pick >= 0) {
            page->ReadrateCombo()->setCurrentIndex(c.pick);
            // Qt does not report an index set from code as a user's choice, so the handler for a
            // finished selection is called by hand.
            page->OnSelEndOkReadrate();
            EXPECT_EQ(page->ReadrateCombo()->currentText(), "1.5 s");
        }
        page->ReadOnlyCheck()->setChecked(true);
        // The click has to be arranged beforehand, since DoModal() returns only once the dialog is
        // closed.
        uikit::test::WhenModal([&sheet, ok = c.ok] {
            sheet.Buttons()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        EXPECT_EQ(sheet.DoModal(), c.ok ? QDialog::Accepted : QDialog::Rejected) << c.what;
        EXPECT_EQ(Stored("Readrate(ms)"), c.saved) << c.what;
        EXPECT_EQ(Stored("ReadOnly(0/1)"), c.ok ? "1" : "0") << c.what;
        // Sets the start for the next case: the cancel case ticks the box too and expects to find
        // this "0" untouched.
        Registry::SetString(Hive::CurrentUser, kKey, "ReadOnly(0/1)", "0");
    }
}

// Dialog 139 in its sheet, as its picture shows it: the caption (translated), the page "Item
// table", the group with name, read rate and read only, OK and Cancel without Apply.
TEST(OptionsSheet, CaptionPageAndControlsInThePicture) {
    uikit::test::App();
    testkit::TempRoot root;
    {
        CQuorvixDoc german(nullptr);  // a new catalogue's column is German
        german.OnNewDocument();
        EXPECT_EQ(COptionsSheet(&german, nullptr).windowTitle(), "Optionen");
    }
    COptionsSheet sheet(nullptr, nullptr);
    EXPECT_EQ(sheet.windowTitle(), "Options");
    // Shown without a modal loop, so the test keeps control; processEvents() then lets Qt handle
    // the pending show and layout work before visibility is read.
    sheet.show();
    QApplication::processEvents();
    ASSERT_EQ(sheet.GetPageCount(), 1);
    auto* tabs = sheet.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "Item table");
    COptionsItemTablePage* page = sheet.Page();
    EXPECT_EQ(page->Group()->title(), "Default values for new items");
    std::vector<std::string> labels;
    for (QLabel* label : page->Group()->findChildren<QLabel*>())
        labels.push_back(label->text().toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"&Name:", "&Readrate:"}));
    EXPECT_EQ(page->ReadOnlyCheck()->text(), "&Read only");
    for (QWidget* control :
         std::vector<QWidget*>{page->NameEdit(), page->ReadrateCombo(), page->ReadOnlyCheck()})
        EXPECT_TRUE(control->isVisible()) << control->metaObject()->className();
    EXPECT_TRUE(sheet.Buttons()->button(QDialogButtonBox::Ok)->isVisible());
    EXPECT_TRUE(sheet.Buttons()->button(QDialogButtonBox::Cancel)->isVisible());
    // button() returns null for a button the box does not have, so this needs an Apply button that
    // exists and is hidden.
    EXPECT_FALSE(sheet.Buttons()->button(QDialogButtonBox::Apply)->isVisibleTo(&sheet));
    const std::string shot = uikit::test::SaveShot(sheet, "options");
    ASSERT_FALSE(shot.empty());
    // An unreadable file would load as an image of size 0 by 0, so equal sizes also show that the
    // picture was really written.
    EXPECT_EQ(QImage(QString::fromStdString(shot)).size(), sheet.size());
}

// A bitmap file of one colour.
void WriteBitmap(const std::filesystem::path& file, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // A failed ASSERT leaves only this helper, not the calling test; it also requires the helper
    // to return void.
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

TEST(AboutBox, TextsAndPicture) {
    uikit::test::App();
    testkit::TempRoot root;
    // The file must exist before the dialog is built on this folder.
    WriteBitmap(root.path() / "OEM.BMP", 120, 60, QColor(0, 90, 160));
    CAboutDlg about(nullptr, nullptr, root.path());
    EXPECT_EQ(about.windowTitle(), "About Quorvix");
    EXPECT_EQ(about.VersionText()->text(), "Quorvix Release 1.0.0.1");
    EXPECT_EQ(about.CopyrightText()->text(), "Copyright (C) Quorvix");
    EXPECT_EQ(about.Picture(), root.path() / "OEM.BMP");
    about.show();
    QImage frame = about.PictureFrame()->grab().toImage();
    // With one colour over the whole bitmap, the centre pixel is right whatever scaling or border
    // the frame applies.
    EXPECT_EQ(frame.pixel(frame.width() / 2, frame.height() / 2), QColor(0, 90, 160).rgb());
    EXPECT_FALSE(uikit::test::SaveShot(about, "quorvix_about").empty());
}

}  // namespace
}  // namespace quorvix::ui
