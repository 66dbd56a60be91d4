// RYSVR's debug-switch box as the program shows it: "DebugMode beenden" with one OK button,
// which closes it. It leaves a picture in gui-shots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "driverkit/TheApp.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/tests/GuiApp.h"

namespace {

TEST(RysvrDebugModeBox, ShowsItsTextAndClosesWithOk) {
    uikit::test::App();
    const platform::MessageBoxRequest request =
        driverkit::DebugModeBox(rybus::RysvrProgram().Table());
    EXPECT_EQ(request.text, "DebugMode beenden");
    EXPECT_EQ(request.caption, "DebugMode");
    // These live outside the lambda because it runs while the box is open, and the checks come
    // after the box has closed.
    QString caption, text, shot;
    int buttons = 0;
    // The callback has to be handed over before PresentMessageBox, which gives IDOK only after a
    // button is pressed; the click inside the callback supplies that press.
    uikit::test::WhenModal([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // ASSERT_NE leaves only the lambda, not the test. The caption and text checks below then
        // fail on their still empty strings.
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        buttons = static_cast<int>(box->buttons().size());
        shot = QString::fromStdString(uikit::test::SaveShot(*box, "RYSVR_DebugMode"));
        box->buttons().front()->click();
    });
    EXPECT_EQ(uikit::PresentMessageBox(request), platform::IDOK);
    EXPECT_EQ(caption.toStdString(), "DebugMode");
    EXPECT_EQ(text.toStdString(), "DebugMode beenden");
    EXPECT_EQ(buttons, 1);
    EXPECT_FALSE(shot.isEmpty());
}

}  // namespace
