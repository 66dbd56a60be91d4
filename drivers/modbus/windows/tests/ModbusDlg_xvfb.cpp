// The Modbus settings dialog on a display of its own, used with a real pointer and keyboard:
// choosing Modbus ASCII with TCP/IP is said in the dialog (the server refuses it at run time),
// OK leaves a serial port the text left empty as it was, and what the server refuses cannot be
// taken: OK refuses it with the server's reason, or the list does not let it be chosen.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "base/StringHelpers.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/windows/ModbusDlg.h"
#include "platform/ui/MessageBoxHook.h"
#include "testkit/TempRoot.h"
#include "uikit/MessageBoxPresenter.h"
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

// A mode button clicked, and the mode taken.
void ChooseMode(testkit::XInput& input, CModbusDlg& dlg, int mode) {
    QRadioButton* button = dlg.ModeButton(mode);
    ASSERT_TRUE(ClickOn(input, button, QPoint(8, button->height() / 2)));
    ASSERT_TRUE(WaitUntil([&] { return button->isChecked(); }));
}

// A drop list opened by a click, once it shows where it is.
void OpenList(testkit::XInput& input, QComboBox* combo) {
    ASSERT_TRUE(ClickOn(input, combo, combo->rect().center()));
    ASSERT_TRUE(WaitUntil([&] {
        const QWindow* popup = combo->view()->window()->windowHandle();
        return combo->view()->isVisible() && popup && popup->isExposed();
    }));
    Settle();
}

// A drop list opened under the pointer, and its entry clicked once the list shows where it is.
void ClickEntry(testkit::XInput& input, QComboBox* combo, int index) {
    ASSERT_NO_FATAL_FAILURE(OpenList(input, combo));
    const QRect entry = combo->view()->visualRect(combo->model()->index(index, 0));
    ASSERT_TRUE(ClickOn(input, combo->view()->viewport(), entry.center()));
}

// A drop list's entry picked as a person does. On a loaded X server the click may come before
// the list is where it shows, and a click outside closes it untaken: a person opens it again.
void Pick(testkit::XInput& input, QComboBox* combo, int index) {
    auto taken = [&] {
        return combo->currentIndex() == index && combo->currentText() == combo->itemText(index);
    };
    for (int attempt = 0; attempt < 3 && (attempt == 0 || !taken()); ++attempt) {
        ASSERT_NO_FATAL_FAILURE(ClickEntry(input, combo, index));
        ASSERT_TRUE(WaitUntil([&] { return !combo->view()->isVisible(); }));
    }
    EXPECT_TRUE(taken()) << combo->currentText().toStdString();
}

// Whether a release of the pointer came on a rectangle of a widget.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch(QWidget* widget, QRect rect) : m_rect(rect) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            m_rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            m_hit = true;
        return false;
    }
    bool Hit() const { return m_hit; }

private:
    QRect m_rect;
    bool m_hit = false;
};

// An entry the list does not offer: clicked, it is not taken. A click that did not come on
// the entry (the list not yet where it shows) is tried again, as a person would.
void PickRefused(testkit::XInput& input, QComboBox* combo, const char* text) {
    const int before = combo->currentIndex();
    const int index = combo->findText(QString::fromUtf8(text));
    ASSERT_GE(index, 0);
    bool hit = false;
    for (int attempt = 0; attempt < 3 && !hit; ++attempt) {
        QWidget* viewport = combo->view()->viewport();
        ReleaseWatch watch(viewport, combo->view()->visualRect(combo->model()->index(index, 0)));
        ASSERT_NO_FATAL_FAILURE(ClickEntry(input, combo, index));
        Settle();
        hit = watch.Hit();
        if (combo->view()->isVisible()) {
            ASSERT_TRUE(input.Key("Escape"));
        }
        ASSERT_TRUE(WaitUntil([&] { return !combo->view()->isVisible(); }));
        EXPECT_EQ(combo->currentIndex(), before) << text;
    }
    EXPECT_TRUE(hit) << "the click never came on the entry";
    EXPECT_NE(combo->currentText().toStdString(), text);
}

// What the screen shows in a rectangle (global coordinates).
QImage Screen(const QRect& r) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage();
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
    CModbusDlg dlg(nullptr, "1,RTU,OFFLINE");
    ASSERT_NO_FATAL_FAILURE(Open(dlg));
    ASSERT_NO_FATAL_FAILURE(ChooseMode(input, dlg, kModeCom));
    QComboBox* port = dlg.Combo(C::kPort);
    ASSERT_TRUE(WaitUntil([&] { return port->isEnabled(); }));
    ASSERT_NO_FATAL_FAILURE(Pick(input, port, 0));
    const xbase::CStringArray fields = Accept(input, dlg);
    ASSERT_GE(fields.size(), 5u) << dlg.Connection();
    EXPECT_EQ(fields[2], "COM") << dlg.Connection();
    EXPECT_EQ(fields[4], "COM1:") << dlg.Connection();
}

// What the server refuses cannot be taken: a slave number a serial line cannot have, a TCP
// port of 0 and ASCII over TCP/IP are refused at OK with the server's reason and the dialog
// stays open with the control to correct in focus; 4 data bits and 1.5 stop bits cannot be
// chosen from their lists.
TEST(ModbusDialogOnX, WhatTheServerRefusesCannotBeTaken) {
    testkit::TempRoot root;
    testkit::XInput input(uikit::test::XvfbEnvironment::Display());
    uikit::InstallMessageBoxPresenter();
    CModbusDlg dlg(nullptr, "");
    ASSERT_NO_FATAL_FAILURE(Open(dlg));

    const auto clickMode = [&](int mode) { ChooseMode(input, dlg, mode); };
    const auto type = [&](C control, const char* text) {
        QLineEdit* edit = dlg.Edit(control);
        ASSERT_TRUE(ClickOn(input, edit, edit->rect().center()));
        ASSERT_TRUE(WaitUntil([&] { return edit->hasFocus(); }));
        ASSERT_TRUE(input.Key("ctrl+a BackSpace"));
        ASSERT_TRUE(input.Type(text));
        ASSERT_TRUE(WaitUntil([&] { return edit->text() == QString::fromUtf8(text); }));
    };
    const struct Step {
        const char* what;
        std::function<void()> act;
        const char* refused;  // the message OK shows; null: OK is not clicked
        C focus;              // the control to correct
        const char* shot;
    } steps[] = {
        {"4 data bits on a serial port",
         [&] {
             clickMode(kModeCom);
             PickRefused(input, dlg.Combo(C::kDataBits), "4");
         },
         nullptr, C::kNone, nullptr},
        {"1.5 stop bits", [&] { PickRefused(input, dlg.Combo(C::kStopBits), "1.5"); }, nullptr,
         C::kNone, nullptr},
        {"slave 0 on a serial port", [] {}, "field 1 (slave number) '0' is outside 1 to 247",
         C::kSlave, "modbus_slave_refused"},
        {"slave 248 on a serial port", [&] { type(C::kSlave, "248"); },
         "field 1 (slave number) '248' is outside 1 to 247", C::kSlave, nullptr},
        {"TCP port 0",
         [&] {
             type(C::kSlave, "7");
             clickMode(kModeTcp);
             type(C::kTcpPort, "0");
         },
         "field 12 (TCP port) '0' is outside 1 to 65535", C::kTcpPort, nullptr},
        {"ASCII over TCP/IP",
         [&] {
             type(C::kTcpPort, "1502");
             Pick(input, dlg.Combo(C::kProtocol), 1);
         },
         "ASCII framing cannot run over TCP/IP", C::kProtocol, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(step.act());
        if (!step.refused)
            continue;
        std::string said;
        uikit::test::AnswerMessageBox(input, said, step.shot);
        ASSERT_TRUE(ClickOn(input, OkButton(dlg), OkButton(dlg)->rect().center()));
        ASSERT_TRUE(WaitUntil([&] { return !said.empty() && !QApplication::activeModalWidget(); }));
        EXPECT_EQ(said, step.refused);
        Settle();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Connection(), "");
        EXPECT_EQ(dlg.focusWidget(), dlg.Control(step.focus));
    }

    // Corrected, OK takes it.
    ASSERT_NO_FATAL_FAILURE(Pick(input, dlg.Combo(C::kProtocol), 0));
    const xbase::CStringArray fields = Accept(input, dlg);
    platform::SetMessageBoxPresenter(nullptr);
    ASSERT_EQ(fields.size(), 20u) << dlg.Connection();
    EXPECT_EQ(dlg.Connection(),
              "7,RTU,TCP/IP,,,9600,8,Keine,1,Keine,127.0.0.1,1502,25,10,1,1,1,0,0,64");
}

// A greyed entry says why when the pointer rests on it; its tip goes with its list, however
// the list closes (Escape, a click beside it, an entry taken).
TEST(ModbusDialogOnX, AGreyedEntrysTipGoesWithItsList) {
    testkit::TempRoot root;
    testkit::XInput input(uikit::test::XvfbEnvironment::Display());
    CModbusDlg dlg(nullptr, "");
    ASSERT_NO_FATAL_FAILURE(Open(dlg));
    ASSERT_NO_FATAL_FAILURE(ChooseMode(input, dlg, kModeCom));
    QComboBox* bits = dlg.Combo(C::kDataBits);
    const int four = bits->findText("4");
    ASSERT_GE(four, 0);
    const QString why = bits->itemData(four, Qt::ToolTipRole).toString();
    ASSERT_FALSE(why.isEmpty());
    const struct Step {
        const char* what;
        std::function<void()> close;
        const char* shot;
    } steps[] = {
        {"Escape", [&] { ASSERT_TRUE(input.Key("Escape")); }, "modbus_greyed_tip"},
        {"a click on the greyed entry, then Escape",
         [&] {
             const QRect greyed = bits->view()->visualRect(bits->model()->index(four, 0));
             ASSERT_TRUE(ClickOn(input, bits->view()->viewport(), greyed.center()));
             Settle();
             if (bits->view()->isVisible()) {
                 ASSERT_TRUE(input.Key("Escape"));
             }
         },
         nullptr},
        {"Return", [&] { ASSERT_TRUE(input.Key("Return")); }, nullptr},
        {"a click beside the list",
         [&] {
             QLineEdit* slave = dlg.Edit(C::kSlave);
             ASSERT_TRUE(ClickOn(input, slave, slave->rect().center()));
         },
         nullptr},
        {"an entry taken",
         [&] {
             const QRect eight =
                 bits->view()->visualRect(bits->model()->index(bits->findText("8"), 0));
             ASSERT_TRUE(ClickOn(input, bits->view()->viewport(), eight.center()));
         },
         nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The list open, the pointer on "4" until its tip shows.
        ASSERT_NO_FATAL_FAILURE(OpenList(input, bits));
        const QRect entry = bits->view()->visualRect(bits->model()->index(four, 0));
        QWidget* viewport = bits->view()->viewport();
        bool shown = false;
        for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
            const QPoint g = viewport->mapToGlobal(entry.center() + QPoint(attempt, 0));
            ASSERT_TRUE(input.MoveTo(g.x(), g.y()));
            shown = WaitUntil([&] { return QToolTip::isVisible() && QToolTip::text() == why; },
                              std::chrono::seconds(5));
        }
        ASSERT_TRUE(shown) << "no tip on the greyed entry";
        // The tip as the screen shows it.
        QRect place;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QLabel"))
                place = w->geometry();
        ASSERT_FALSE(place.isEmpty());
        Settle();
        const QImage tip = Screen(place);
        if (step.shot) {
            EXPECT_TRUE(uikit::test::Shot(step.shot));
        }
        step.close();
        ASSERT_TRUE(WaitUntil([&] { return !bits->view()->isVisible(); }));
        // Gone with the list: a tip left alone stays its own time (about ten seconds).
        EXPECT_TRUE(WaitUntil([&] { return !QToolTip::isVisible() && Screen(place) != tip; },
                              std::chrono::seconds(3)))
            << "the tip stayed";
    }
    EXPECT_EQ(bits->currentText().toStdString(), "8");
}

}  // namespace
}  // namespace modbus
