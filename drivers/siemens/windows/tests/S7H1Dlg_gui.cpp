// Dialog 118 on widgets: the controls it starts with, enabling and exclusive boxes as the user
// clicks, OK that stays open on a bad value, and the presenter that runs it on the Qt thread
// for a caller on another thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "drivers/siemens/SiemensDlgHook.h"
#include "drivers/siemens/windows/S7H1Dlg.h"
#include "drivers/siemens/windows/SiemensDlgs.h"
#include "platform/tests/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace siemens;
using Box = CS7H1DlgLogic::SimulationBox;
using C = S7H1DlgControl;

namespace {

// Qt widgets need an application object before the first one is built, so SetUp calls App() ahead
// of each test body. The root is a member, so it outlives the dialogs that a test body creates.
class S7H1DlgTest : public ::testing::Test {
protected:
    void SetUp() override { uikit::test::App(); }
    platform::test::TempRoot root;  // a refused OK logs its message here
};

// Compares as UTF-8 against plain literals. The edit is used unchecked, so pass only controls that
// have one.
std::string Text(CS7H1Dlg& dlg, C control) {
    return dlg.Edit(control)->text().toStdString();
}

TEST_F(S7H1DlgTest, StartsWithTheTextsValues) {
    // Thirteen fields. The ninth, 64, belongs in the read block edit, the twelfth is split over
    // two edits (00A1B2C3 gives 00A1 and B2C3), and the last, 7, is the MPI address.
    CS7H1Dlg dlg(nullptr, "10.0.0.5,1,3,100,200,300,40,RANDOM,64,32,3,00A1B2C3,7");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings -  S7 TCP/IP");
    EXPECT_EQ(Text(dlg, C::kIp), "10.0.0.5");
    EXPECT_EQ(Text(dlg, C::kSubnetHigh), "00A1");
    EXPECT_EQ(Text(dlg, C::kSubnetLow), "B2C3");
    EXPECT_EQ(Text(dlg, C::kDestMpi), "7");
    EXPECT_EQ(Text(dlg, C::kReadBlock), "64");
    EXPECT_EQ(dlg.ModeList()->currentIndex(), 3);
    EXPECT_EQ(dlg.ModeList()->count(), 5);
    EXPECT_TRUE(dlg.SimulationBox(Box::kRandom)->isChecked());
    EXPECT_FALSE(dlg.SimulationBox(Box::kOffline)->isChecked());
    // Mode 3: subnet and MPI address, no rack and slot.
    EXPECT_FALSE(dlg.Edit(C::kRack)->isEnabled());
    EXPECT_TRUE(dlg.Edit(C::kSubnetHigh)->isEnabled());
    EXPECT_TRUE(dlg.Edit(C::kDestMpi)->isEnabled());
    // Random is the box ticked here; the input block opens only with input mapping, as the next
    // test shows.
    EXPECT_FALSE(dlg.Edit(C::kInputBlock)->isEnabled());
    uikit::test::SaveShot(dlg, "S7H1Dlg");

    // The third argument alone switches the caption, and an empty text leaves the address edit
    // empty.
    CS7H1Dlg lan(nullptr, "", true);
    EXPECT_EQ(lan.windowTitle().toStdString(), "Settings - S7-Lan (Lite)");
    EXPECT_EQ(Text(lan, C::kIp), "");
}

TEST_F(S7H1DlgTest, ClicksFollowTheRules) {
    CS7H1Dlg dlg(nullptr, "10.0.0.5");
    // Mode 2 locks both rack and subnet, while mode 1 opens the slot again, so the enabling has to
    // be redone on each change of mode.
    dlg.ModeList()->setCurrentIndex(2);
    EXPECT_FALSE(dlg.Edit(C::kRack)->isEnabled());
    EXPECT_FALSE(dlg.Edit(C::kSubnetLow)->isEnabled());
    dlg.ModeList()->setCurrentIndex(1);
    EXPECT_TRUE(dlg.Edit(C::kSlot)->isEnabled());

    // click() sends the clicked signal as a user's click does; setChecked() would send only
    // toggled and could miss the dialog's handler.
    dlg.SimulationBox(Box::kOffline)->click();
    dlg.SimulationBox(Box::kRandom)->click();
    EXPECT_FALSE(dlg.SimulationBox(Box::kOffline)->isChecked());
    EXPECT_TRUE(dlg.SimulationBox(Box::kRandom)->isChecked());
    EXPECT_FALSE(dlg.MaskBox()->isEnabled());
    // Input mapping clears random in turn and opens two levels: the mask box at once, the mask
    // size only after the mask box is ticked too.
    dlg.SimulationBox(Box::kInputMapping)->click();
    EXPECT_FALSE(dlg.SimulationBox(Box::kRandom)->isChecked());
    EXPECT_TRUE(dlg.Edit(C::kInputBlock)->isEnabled());
    EXPECT_TRUE(dlg.MaskBox()->isEnabled());
    EXPECT_FALSE(dlg.Edit(C::kMaskSize)->isEnabled());
    dlg.MaskBox()->click();
    EXPECT_TRUE(dlg.Edit(C::kMaskSize)->isEnabled());

    // The default buttons keep what else was typed.
    dlg.Edit(C::kInterval)->setText("99");
    // A read block of 5 differs from the default 111, so it shows that the times button leaves it
    // alone and that the blocks button then replaces it.
    dlg.Edit(C::kReadBlock)->setText("5");
    dlg.Edit(C::kSlot)->setText("4");
    dlg.DefaultTimesButton()->click();
    EXPECT_EQ(Text(dlg, C::kInterval), "25");
    EXPECT_EQ(Text(dlg, C::kReadBlock), "5");
    dlg.DefaultBlocksButton()->click();
    EXPECT_EQ(Text(dlg, C::kReadBlock), "111");
    EXPECT_EQ(Text(dlg, C::kSlot), "4");
}

TEST_F(S7H1DlgTest, OkWritesTheTextOrStaysOpen) {
    CS7H1Dlg dlg(nullptr, "10.0.0.5");
    // The dialog must be visible first, or the check that a refused OK keeps it open could not
    // pass.
    dlg.show();
    dlg.Edit(C::kRack)->setText("8");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // The dialog was started with an address, yet Connection() stays empty until an OK succeeds.
    EXPECT_EQ(dlg.Connection(), "");

    dlg.Edit(C::kRack)->setText("0");
    dlg.Edit(C::kSlot)->setText("3");
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The text ends after rack and slot, since no later setting was changed.
    EXPECT_EQ(dlg.Connection(), "10.0.0.5,0,3");
}

TEST_F(S7H1DlgTest, PresenterRunsTheDialogOnTheQtThread) {
    InstallSiemensDlgPresenter();
    std::string text = "10.0.0.8";
    // The caller thread writes ok and text without a lock. Only done is atomic, so the other two
    // are read after join().
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread caller([&] {
        ok = ShowSiemensDlg(118, 3067, text);
        done = true;
    });
    // The dialog appears on this thread (inside the event processing below, modally); a timer
    // plays the user.
    bool callerWaited = false;
    std::string title;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* shown = dynamic_cast<CS7H1Dlg*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        user.stop();
        // Read while the dialog is still open: done must be false here, which proves that
        // ShowSiemensDlg holds its caller until the dialog closes.
        callerWaited = !done.load();
        title = shown->windowTitle().toStdString();
        shown->SimulationBox(Box::kOffline)->click();
        shown->accept();
    });
    user.start(10);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Pumping events here is what lets the dialog run. Joining the caller at this point instead
    // would block the Qt thread that the caller is waiting for.
    while (!done.load() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(callerWaited);
    EXPECT_EQ(title, "Settings - S7-Lan (Lite)");
    caller.join();
    EXPECT_TRUE(ok);
    // OFFLINE comes after the times and the interval, so ticking it forces those defaults into the
    // text to keep the field positions.
    EXPECT_EQ(text, "10.0.0.8,0,2,5000,5000,10000,25,OFFLINE");
    SetSiemensDlgPresenter(nullptr);
}

}  // namespace
