// The WAGO settings dialog on a display of its own, used with a real pointer and keyboard: a
// box of the address control above 255 is refused with a message and the dialog stays open;
// corrected, OK writes the address typed.

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <utility>
#include <vector>

#include "drivers/wago/windows/WAGODlg.h"
#include "platform/ui/MessageBoxHook.h"
#include "testkit/TempRoot.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/tests/XvfbApp.h"

namespace wago {
namespace {

using uikit::test::ClickOn;
using uikit::test::Settle;
using uikit::test::WaitUntil;

[[maybe_unused]] const auto* const kX =
    ::testing::AddGlobalTestEnvironment(new uikit::test::XvfbEnvironment("wago_xvfb"));

QPushButton* OkButton(CWAGODlg& dlg) {
    return dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

TEST(WagoDialogOnX, AnAddressBoxAbove255IsRefusedAndTheDialogStays) {
    testkit::TempRoot root;
    testkit::XInput input(uikit::test::XvfbEnvironment::Display());
    uikit::InstallMessageBoxPresenter();
    CWAGODlg dlg(nullptr, "10.0.0.5,500,20");
    dlg.move(40, 40);
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    Settle();

    const struct Step {
        const char* what;
        std::vector<std::pair<int, const char*>> typed;  // box, text
        int refused;  // the box refused; -1: OK closes the dialog
        const char* shot;
    } steps[] = {
        {"300 in the first box", {{0, "300"}}, 0, "wago_address_refused"},
        {"256 in the last box", {{0, "10"}, {3, "256"}}, 3, nullptr},
        {"corrected", {{3, "7"}}, -1, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& edit : step.typed) {
            QLineEdit* box = dlg.AddressField(edit.first);
            const QString text = QString::fromUtf8(edit.second);
            ASSERT_TRUE(ClickOn(input, box, box->rect().center()));
            ASSERT_TRUE(WaitUntil([&] { return box->hasFocus(); }));
            ASSERT_TRUE(input.Key("ctrl+a BackSpace"));
            ASSERT_TRUE(input.Type(edit.second));
            ASSERT_TRUE(WaitUntil([&] { return box->text() == text; }))
                << box->text().toStdString();
        }
        std::string said;
        if (step.refused >= 0)
            uikit::test::AnswerMessageBox(input, said, step.shot);
        ASSERT_TRUE(ClickOn(input, OkButton(dlg), OkButton(dlg)->rect().center()));
        if (step.refused >= 0) {
            ASSERT_TRUE(
                WaitUntil([&] { return !said.empty() && !QApplication::activeModalWidget(); }));
            EXPECT_EQ(said, "Geben Sie eine ganze Zahl zwischen 0 und 255 ein.");
            Settle();
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            EXPECT_EQ(dlg.Connection(), "10.0.0.5,500,20");
            // The box to correct has the focus in the dialog (its window is active again once
            // a window manager gives it back).
            EXPECT_EQ(dlg.focusWidget(), dlg.AddressField(step.refused));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
    }
    EXPECT_EQ(dlg.Connection(), "10.0.0.7,500,20");
    platform::SetMessageBoxPresenter(nullptr);
}

}  // namespace
}  // namespace wago
