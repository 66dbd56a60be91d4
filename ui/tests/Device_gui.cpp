/*
 * Drives the driver picker, the device sheet and its general page through their own widgets and
 * checks what reaches the dialog's getters or the CDevice behind them. Each test first calls
 * uikit::test::App(), because Qt widgets need an application object, and then holds a TempRoot
 * until it ends. Driver rows come from registry keys, so they are written before the dialog is
 * built. Edits stay in the widgets until OK hands them to the device, so the tests read the device
 * again afterwards.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <map>

#include "platform/registry/Registry.h"
#include "server/Device.h"
#include "testkit/TempRoot.h"
#include "ui/AddDeviceDlg.h"
#include "ui/DeviceGeneralPage.h"
#include "ui/DeviceSheet.h"
#include "uikit/tests/GuiApp.h"

using namespace quorvix;
using platform::Hive;
using platform::Registry;

namespace {

const char* const kS7 = "{33333333-0000-0000-0000-000000000003}";
const char* const kS7b = "{22222222-0000-0000-0000-000000000002}";

// The class id is the key name and the title its value. AS511 is written second but expected in
// row 0, so the list cannot simply follow the order of writing.
void Drivers() {
    Registry::SetString(Hive::ClassesRoot, std::string("Tarvo\\") + kS7, "", "Siemens S7 TCP/IP");
    Registry::SetString(Hive::ClassesRoot, "Tarvo\\{11111111-0000-0000-0000-000000000001}", "",
                        "AS511");
    Registry::SetString(Hive::ClassesRoot, std::string("Tarvo\\") + kS7b, "", "Siemens S7 TCP/IP");
}

void Pump() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

}  // namespace

TEST(AddDeviceDlg, ListsTheDriversByTitleAndAddsTheChosenOne) {
    uikit::test::App();
    testkit::TempRoot root;
    Drivers();
    CAddDeviceDlg dlg;
    dlg.show();
    QTreeWidget* list = dlg.List();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "AS511");
    // Equal titles: each row keeps its own class id.
    QString second = list->topLevelItem(1)->text(1), third = list->topLevelItem(2)->text(1);
    EXPECT_NE(second, third);
    // The order of the two equal titles is left open, so the row chosen below is compared with the
    // id read from it, not with a constant.
    EXPECT_TRUE((second == kS7 && third == kS7b) || (second == kS7b && third == kS7));
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "add_device").empty());

    dlg.accept();  // nothing selected: stays open
    EXPECT_TRUE(dlg.isVisible());
    // Row 2 shares its title with row 1, so a class id looked up by title could be the wrong one.
    list->topLevelItem(2)->setSelected(true);
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetClsid(), third.toStdString());
    EXPECT_EQ(dlg.GetTitle(), "Siemens S7 TCP/IP");
}

TEST(AddDeviceDlg, WithoutTheDriverKeyAddNeverCloses) {
    uikit::test::App();
    testkit::TempRoot root;
    CAddDeviceDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.List()->topLevelItemCount(), 0);
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
}

TEST(DeviceSheet, EditsACopyThatTheDeviceTakesOnlyOnOk) {
    uikit::test::App();
    testkit::TempRoot root;
    CDevice device;
    device.SetName("Plc1");
    CDevicePageData page;
    page.title = "Siemens S7 TCP/IP";
    page.clsid = kS7;
    page.connection = "192.168.0.10,0,2";
    device.SetPage(page);

    {  // Cancel leaves the device as it was.
        CDeviceSheet sheet(nullptr, &device);
        sheet.GeneralPage()->ConnectionEdit()->setText("10.0.0.1,0,1");
        // Set up before DoModal, which returns only once the sheet is closed; the click has to
        // come from inside that call.
        uikit::test::WhenModal([&] { sheet.Buttons()->button(QDialogButtonBox::Cancel)->click(); });
        EXPECT_EQ(sheet.DoModal(), QDialog::Rejected);
        EXPECT_EQ(device.GetConnection(), "192.168.0.10,0,2");
    }

    CDeviceSheet sheet(nullptr, &device);
    CDeviceGeneralPage* general = sheet.GeneralPage();
    // The sheet is not shown yet, so isVisible() would be false for every child; isVisibleTo()
    // tells whether the button would appear with the sheet.
    EXPECT_FALSE(sheet.Buttons()->button(QDialogButtonBox::Apply)->isVisibleTo(&sheet));
    EXPECT_EQ(general->NameEdit()->text(), "Plc1");
    EXPECT_EQ(general->TitleEdit()->text(), "Siemens S7 TCP/IP");
    EXPECT_EQ(general->ClsidEdit()->text(), kS7);
    EXPECT_EQ(general->ComputerBox()->currentText(), "<lokal>");
    EXPECT_FALSE(general->PasswordEdit()->isVisibleTo(general));

    sheet.show();
    general->NameEdit()->setFocus();
    // Space, dot and comma each become an underscore, but only when editing ends: setText alone
    // does not emit editingFinished.
    general->NameEdit()->setText("Line 1.Press,A");
    general->ConnectionEdit()->setFocus();  // the name loses the focus
    Pump();
    if (general->NameEdit()->text() != "Line_1_Press_A")
        general->OnNameEdited();  // no focus offscreen
    EXPECT_EQ(general->NameEdit()->text(), "Line_1_Press_A");
    general->ConnectionEdit()->setText("10.0.0.1,0,1");
    EXPECT_FALSE(uikit::test::SaveShot(sheet, "device_sheet").empty());
    // Hidden again so that DoModal opens the sheet itself; the edited texts stay in the widgets.
    sheet.hide();

    uikit::test::WhenModal([&] { sheet.Buttons()->button(QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(sheet.DoModal(), QDialog::Accepted);
    EXPECT_EQ(device.GetName(), "Line_1_Press_A");
    EXPECT_EQ(device.GetConnection(), "10.0.0.1,0,1");
    EXPECT_EQ(device.GetPage().computer, "");  // "<lokal>": this computer
}

TEST(DeviceGeneralPage, ComputerNamesAreKeptAsTypedAndAnEmptyNameIsRefused) {
    uikit::test::App();
    testkit::TempRoot root;
    CDevice device;
    device.SetName("Plc1");
    CDeviceGeneralPage page(&device);
    page.ComputerBox()->setEditText("plc-host");
    ASSERT_TRUE(page.OnOK());
    EXPECT_EQ(device.GetPage().computer, "plc-host");
    page.ComputerBox()->setCurrentIndex(0);
    ASSERT_TRUE(page.OnOK());
    EXPECT_EQ(device.GetPage().computer, "");

    // An empty name: the unattended box answers No, so the page stays on the name.
    page.NameEdit()->setText("");
    // The refusal must come before the name is stored, so the device still has Plc1.
    EXPECT_FALSE(page.OnOK());
    EXPECT_EQ(device.GetName(), "Plc1");
}

// Every field of the page has a label that names it and reaches it by its access key.
TEST(DeviceGeneralPage, EveryFieldHasItsLabel) {
    uikit::test::App();
    testkit::TempRoot root;
    CDevice device;
    device.SetName("Plc1");
    CDeviceGeneralPage page(&device);
    std::map<QWidget*, std::string> labels;
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->buddy())
            labels[label->buddy()] = label->text().toStdString();
    // The ampersand marks the access key: A, T, C and N here, all different, so no two of these
    // fields compete for one key.
    const std::pair<QWidget*, const char*> fields[] = {
        {page.NameEdit(), "N&ame:"},
        {page.TitleEdit(), "&Title"},
        {page.ClsidEdit(), "&CLSID:"},
        {page.ConnectionEdit(), "Co&nnector:"},
    };
    // A field that is no label's buddy gets an empty string from operator[], so it fails the
    // comparison.
    for (const auto& [field, text] : fields)
        EXPECT_EQ(labels[field], text);
}

TEST(DeviceGeneralPage, ChoosingADriverThatCannotBeCreatedKeepsTheOldOne) {
    uikit::test::App();
    testkit::TempRoot root;
    CDevice device;
    CDevicePageData data;
    data.title = "AS511";
    data.clsid = "{11111111-0000-0000-0000-000000000001}";
    device.SetPage(data);
    CDeviceGeneralPage page(&device);
    // Stands in for the picker: true reports a choice made, with a class id this test never
    // registers. Title and class id must then both stay, as they describe one driver.
    page.chooseDriver = [](std::string& clsid, std::string& title) {
        clsid = "{99999999-0000-0000-0000-000000000009}";
        title = "Not installed";
        return true;
    };
    page.DriverButton()->click();
    EXPECT_EQ(page.TitleEdit()->text(), "AS511");
    EXPECT_EQ(page.ClsidEdit()->text(), "{11111111-0000-0000-0000-000000000001}");
}
