// The Modbus settings dialog on a display of its own, used with a real pointer and keyboard:
// choosing Modbus ASCII with TCP/IP is said in the dialog (the server refuses it at run time),
// and OK leaves a serial port the text left empty as it was.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "base/StringHelpers.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/windows/ModbusDlg.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/XvfbApp.h"

namespace modbus {
namespace {

using C = ModbusDlgControl;
using uikit::test::ClickOn;
using uikit::test::Settle;
using uikit::test::WaitUntil;

[[maybe_unused]] const auto* const kX =
    ::testing::AddGlobalTestEnvironment(new uikit::test::XvfbEnvironment("modbus_xvfb"));

QPushButton* OkButton(CModbusDlg& dlg) {
    for (QAbstractButton* b : dlg.findChild<QDialogButtonBox*>()->buttons())
        if (b->text() == "OK")
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// The dialog shown, holding the keyboard.
void Open(CModbusDlg& dlg) {
    dlg.move(20, 20);
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    Settle();
}

// A drop list's entry picked as a person does: the list opens under the pointer, the entry is
// clicked. On a loaded X server the click may come before the list is where it shows, and a
// click outside closes it untaken: a person opens it again.
void Pick(testkit::XInput& input, QComboBox* combo, int index) {
    auto taken = [&] {
        return combo->currentIndex() == index && combo->currentText() == combo->itemText(index);
    };
    for (int attempt = 0; attempt < 3 && (attempt == 0 || !taken()); ++attempt) {
        ASSERT_TRUE(ClickOn(input, combo, combo->rect().center()));
        ASSERT_TRUE(WaitUntil([&] {
            const QWindow* popup = combo->view()->window()->windowHandle();
            return combo->view()->isVisible() && popup && popup->isExposed();
        }));
        Settle();
        const QRect entry = combo->view()->visualRect(combo->model()->index(index, 0));
        ASSERT_TRUE(ClickOn(input, combo->view()->viewport(), entry.center()));
        ASSERT_TRUE(WaitUntil([&] { return !combo->view()->isVisible(); }));
    }
    EXPECT_TRUE(taken()) << combo->currentText().toStdString();
}

// OK clicked; the fields of the connection text the dialog wrote (none when it did not close).
xbase::CStringArray Accept(testkit::XInput& input, CModbusDlg& dlg) {
    xbase::CStringArray fields;
    QPushButton* ok = OkButton(dlg);
    EXPECT_NE(ok, nullptr);
    if (!ok)
        return fields;
    EXPECT_TRUE(ClickOn(input, ok, ok->rect().center()));
    EXPECT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    if (!dlg.isVisible() && dlg.result() == QDialog::Accepted)
        xbase::SplitByChar(dlg.Connection(), fields, ',');
    return fields;
}

TEST(ModbusDialogOnX, AsciiOverTcpIsSaidAndAnEmptyPortStaysEmpty) {
    testkit::TempRoot root;
    testkit::XInput input(uikit::test::XvfbEnvironment::Display());
    CModbusDlg dlg(nullptr, "");
    ASSERT_NO_FATAL_FAILURE(Open(dlg));
    QComboBox* protocol = dlg.Combo(C::kProtocol);
    QLabel* note = dlg.Note();

    // Each step: a mode button clicked (-1: none), then the protocol chosen from its list.
    const struct Step {
        const char* what;
        int mode;
        const char* protocol;
        bool said;
        const char* shot;
    } steps[] = {
        {"TCP/IP with RTU", kModeTcp, "Modbus RTU", false, nullptr},
        {"ASCII chosen with TCP/IP", -1, "Modbus ASCII", true, "modbus_ascii_tcp"},
        {"the serial port with ASCII", kModeCom, "Modbus ASCII", false, nullptr},
        {"TCP/IP again with ASCII", kModeTcp, "Modbus ASCII", true, nullptr},
        {"RTU again", -1, "Modbus RTU", false, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.mode >= 0) {
            QRadioButton* button = dlg.ModeButton(step.mode);
            ASSERT_TRUE(ClickOn(input, button, QPoint(8, button->height() / 2)));
            ASSERT_TRUE(WaitUntil([&] { return button->isChecked(); }));
        }
        if (protocol->currentText().toStdString() != step.protocol) {
            const int index = protocol->findText(QString::fromUtf8(step.protocol));
            ASSERT_NO_FATAL_FAILURE(Pick(input, protocol, index));
        }
        EXPECT_EQ(protocol->currentText().toStdString(), step.protocol);
        EXPECT_TRUE(WaitUntil([&] { return note->isVisible() == step.said; }));
        if (step.said) {
            EXPECT_NE(note->text().indexOf("ASCII"), -1) << note->text().toStdString();
        }
        if (step.shot) {
            Settle();
            EXPECT_TRUE(uikit::test::Shot(step.shot));
        }
    }

    // OK: TCP/IP with RTU, and the port the text left empty is still empty.
    const xbase::CStringArray fields = Accept(input, dlg);
    ASSERT_GE(fields.size(), 5u) << dlg.Connection();
    EXPECT_EQ(fields[1], "RTU") << dlg.Connection();
    EXPECT_EQ(fields[2], "TCP/IP") << dlg.Connection();
    EXPECT_EQ(fields[4], "") << dlg.Connection();
}

// A port picked from the list is written, also the first one.
TEST(ModbusDialogOnX, APortPickedIsWritten) {
    testkit::TempRoot root;
    testkit::XInput input(uikit::test::XvfbEnvironment::Display());
    CModbusDlg dlg(nullptr, "");
    ASSERT_NO_FATAL_FAILURE(Open(dlg));
    QRadioButton* serial = dlg.ModeButton(kModeCom);
    ASSERT_TRUE(ClickOn(input, serial, QPoint(8, serial->height() / 2)));
    ASSERT_TRUE(WaitUntil([&] { return serial->isChecked(); }));
    QComboBox* port = dlg.Combo(C::kPort);
    ASSERT_TRUE(WaitUntil([&] { return port->isEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(Pick(input, port, 0));
    const xbase::CStringArray fields = Accept(input, dlg);
    ASSERT_GE(fields.size(), 5u) << dlg.Connection();
    EXPECT_EQ(fields[2], "COM") << dlg.Connection();
    EXPECT_EQ(fields[4], "COM1:") << dlg.Connection();
}

}  // namespace
}  // namespace modbus
