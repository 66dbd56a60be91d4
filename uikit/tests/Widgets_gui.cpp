/*
 * Drives message boxes, a property sheet and the clipboard, tree and list helpers through real Qt
 * objects. Each test first calls test::App(), since no widget may exist before the QApplication.
 * ShowMessageBox blocks until it is answered, so the answer is queued before the call: a zero
 * timer re-arms until a modal widget is active, then presses the button from inside the box's own
 * loop.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/ui/MessageBoxHook.h"
#include "uikit/ControlHelpers.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/XPropertySheet.h"
#include "uikit/tests/GuiApp.h"

using namespace uikit;

namespace {

// Presses the button with the text in the open message box.
void PressInBox(const QString& text) {
    // The step runs after this function has returned, so it holds its own copy of the text.
    test::WhenModal([text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                return b->click();
        ADD_FAILURE() << "no button " << text.toStdString();
        // Closes the box all the same, or the modal loop would keep the test hanging after the
        // failure.
        box->reject();
    });
}

}  // namespace

TEST(MessageBoxPresenter, AnswersThePressedButtonInTheBoxLanguage) {
    test::App();
    ASSERT_TRUE(InstallMessageBoxPresenter());
    platform::MessageBoxRequest r;
    r.text = "Save <b>changes</b>?";
    r.caption = "Quorvix";
    r.type = platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION;
    r.languageId = 1040;  // Italian
    PressInBox("&No");
    EXPECT_EQ(platform::ShowMessageBox(r), platform::IDNO);
    r.languageId = 1031;
    PressInBox("&Ja");
    EXPECT_EQ(platform::ShowMessageBox(r), platform::IDYES);
    // Escape is the cancelling choice.
    test::WhenModal([] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(platform::ShowMessageBox(r), platform::IDCANCEL);
    // Undoes the installation above, so the presenter does not outlast this test.
    platform::SetMessageBoxPresenter(nullptr);
}

TEST(XPropertySheet, SelectsThePageAndAppliesOnOk) {
    test::App();
    struct Sheet : CXPropertySheet {
        using CXPropertySheet::CXPropertySheet;
        int applied = 0;
        bool allow = false;
        bool OnApply() override {
            ++applied;
            return allow;
        }
    } sheet(nullptr, "Properties", nullptr, 1);
    sheet.AddPage(new QLabel("first"), "General");
    sheet.AddPage(new QLabel("second"), "Address");
    sheet.show();
    // The 1 given to the constructor chose this page before any page had been added.
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    sheet.Buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(sheet.isVisible());  // the page refused
    sheet.allow = true;
    sheet.Buttons()->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Both clicks count, the refused one and the accepted one.
    EXPECT_EQ(sheet.applied, 2);
    EXPECT_FALSE(sheet.SetActivePage(5));
}

TEST(ControlHelpers, ClipboardTreeAndList) {
    test::App();
    QGuiApplication::clipboard()->setText("Plc1.Group1.Temp");
    EXPECT_EQ(GetClipboardText(), "Plc1.Group1.Temp");

    QTreeWidget tree;
    CTreeItemHandle root(nullptr, &tree);
    CTreeItemHandle a = root.AddChild("a", 3);
    CTreeItemHandle c = a.AddChild("c", -1, CTreeItemHandle::kLast, 7);
    CTreeItemHandle b = a.AddChild("b", 2, CTreeItemHandle::kFirst, 5);
    // Goes in right after b: the children are [c], then [b, c] with b put first, then [b, b2, c].
    a.AddChild("b2", 1, b.Item());
    ASSERT_EQ(a.Item()->childCount(), 3);
    EXPECT_EQ(a.Item()->child(0)->text(0), "b");
    EXPECT_EQ(a.Item()->child(1)->text(0), "b2");
    EXPECT_EQ(a.Item()->child(2)->text(0), "c");
    EXPECT_EQ(a.SelectedImage(), 3);  // none given: the image
    EXPECT_EQ(b.SelectedImage(), 5);
    EXPECT_EQ(c.Image(), -1);
    EXPECT_EQ(c.SelectedImage(), -1);  // -1 clears both

    QTreeWidget list;
    list.setColumnCount(2);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(ListGetFirstSelected(&list), -1);
    EXPECT_EQ(ListSetItem(&list, 0, 0, "one"), 0);
    EXPECT_EQ(ListSetItem(&list, 5, 0, "two", -1, true), 1);  // beyond the end: appended
    EXPECT_EQ(ListSetItem(&list, 1, 1, "2nd"), 1);
    // Row 9 does not exist, and column 4 lies outside the two columns; either call answers 0.
    EXPECT_EQ(ListSetItem(&list, 9, 1, "none"), 0);
    EXPECT_EQ(ListSetItem(&list, 0, 4, "none"), 0);
    EXPECT_EQ(list.topLevelItem(1)->text(1), "2nd");
    EXPECT_EQ(ListGetFirstSelected(&list), 1);
    // Row 1 is selected already by the last argument of its insertion, so both rows are selected
    // before ListSelectOnly has to clear row 0.
    list.topLevelItem(0)->setSelected(true);
    ListSelectOnly(&list, 1);
    EXPECT_EQ(ListGetFirstSelected(&list), 1);
    EXPECT_FALSE(list.topLevelItem(0)->isSelected());
}
