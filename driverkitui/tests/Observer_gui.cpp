/*
 * Drives the observer window, CDebugDialog, against a real collector and worker with no device
 * behind them, and checks its rows, pause, export, settings, placement and stored names. Records
 * go into the worker's CDebugInfo through Record and reach the grid when a test calls Tick, newest
 * in row 0. Settings and placement pass through the profile, so every test makes its own TempRoot
 * before the window exists. The settings dialog is modal: WhenModal needs its callback before the
 * call that opens the dialog, because that call returns only once the dialog has closed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSpinBox>
#include <fstream>
#include <string>
#include <utility>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/DebugPropertiesDlg.h"
#include "driverkitui/ObserverSettings.h"
#include "driverkitui/tests/ObservedWorker.h"
#include "platform/profile/Profile.h"
#include "platform/ui/ProfileEntry.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace driverkit;

namespace {

// One worker of the server while it lives (base worker class, no device behind it).
struct ServerWorker {
    // Declared before the pointer it hands out and destroyed after the destructor's body, so the
    // worker is released while its collector still exists.
    CXCollector collector{QUORVIX_CLASS(test::CObservedWorker)};
    CXWorker* worker = nullptr;
    explicit ServerWorker(const std::string& connection) {
        worker = collector.GetWorker(nullptr, connection, nullptr);
    }
    void Release() {
        if (worker)
            collector.ReleaseWorker(nullptr, worker);
        // Null marks the worker as released: the destructor then does nothing when a test has
        // already called Release.
        worker = nullptr;
    }
    ~ServerWorker() { Release(); }
};

// Derives the whole record from i, so a grid row can be traced to its record: i = 5 gives
// DB1.DBW10 and a time five seconds after the base, one second being 1/86400 of a day. A negative
// duration also sets the error text.
void Record(CXWorker* w, int i, long duration = 12) {
    xbase::CXDateTime t;
    t.SetTime(45000.5 + i / 86400.0);
    w->GetDebugInfo()->Add(i % 2, t, "DB1.DBW" + std::to_string(i * 2), 4, "0102 0304 0506 0708",
                           duration < 0 ? "Timeout" : "", duration);
}

// Null when no modal window is open or when it is of another type, so callers check before use.
CDebugPropertiesDlg* OpenSettings() {
    return dynamic_cast<CDebugPropertiesDlg*>(QApplication::activeModalWidget());
}

}  // namespace

TEST(Observer, WithoutADeviceTheSettingsOfferNoneAndTheWindowCloses) {
    uikit::test::App();
    testkit::TempRoot root;
    auto* dlg = new CDebugDialog;
    bool destroyed = false;
    dlg->onDestroyed = [&] { destroyed = true; };
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
    std::string offered;
    // An ASSERT inside the callback leaves only the callback; the test itself goes on.
    uikit::test::WhenModal([&] {
        CDebugPropertiesDlg* s = OpenSettings();
        ASSERT_NE(s, nullptr);
        offered = s->DeviceBox()->currentText().toStdString();
        s->accept();
    });
    // False although the settings were accepted: with no device to choose, there is no worker to
    // observe.
    EXPECT_FALSE(dlg->Open());
    EXPECT_EQ(offered, "<no device active>");
    // The window deletes itself while events are handled, so dlg is not touched from here on; only
    // the flag tells when it has gone.
    for (int i = 0; i < 20 && !destroyed; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(destroyed);
}

TEST(Observer, ShowsTheWorkersRecordsPausesExportsAndLetsGoOfAClosedWorker) {
    uikit::test::App();
    testkit::TempRoot root;
    // Declared before the window, so that the window is destroyed first, even when an ASSERT ends
    // the test early.
    ServerWorker sw("S7,192.168.0.10,0,2");
    ASSERT_NE(sw.worker, nullptr);
    for (int i = 0; i < 12; ++i)
        Record(sw.worker, i, i == 5 ? -1 : 12);

    CDebugDialog dlg;
    dlg.show();
    ASSERT_TRUE(dlg.Open());  // the only device is taken at once
    EXPECT_EQ(dlg.Worker(), sw.worker);
    EXPECT_EQ(dlg.DeviceLabel()->text().toStdString(), sw.worker->GetTitle());
    EXPECT_TRUE(dlg.IsRecording());
    EXPECT_EQ(dlg.RecordAction()->text(), "&Stop");

    // The records are older than the window, yet the first tick brings all 12. Row 0 is i = 11,
    // hence DBW22; row 6 is i = 5, the one recorded with duration -1.
    dlg.Tick();
    ASSERT_EQ(dlg.Grid()->rowCount(), 12);
    EXPECT_EQ(dlg.Grid()->item(0, 2)->text(), "DB1.DBW22");
    EXPECT_EQ(dlg.Grid()->item(6, 6)->text(), "Timeout");
    EXPECT_EQ(dlg.Grid()->item(6, 1)->background().color(), QColor(0xFF, 0x40, 0x40));
    std::string shot = uikit::test::SaveShot(dlg, "observer");
    EXPECT_FALSE(shot.empty());

    // Paused: the worker's store keeps collecting; the rows come when recording resumes.
    dlg.RecordAction()->trigger();
    EXPECT_EQ(dlg.RecordAction()->text(), "&Start");
    // i = 40 gives DB1.DBW80, an address none of the first 12 records has.
    Record(sw.worker, 40);
    dlg.Tick();
    EXPECT_EQ(dlg.Grid()->rowCount(), 12);
    dlg.RecordAction()->trigger();
    dlg.Tick();
    EXPECT_EQ(dlg.Grid()->rowCount(), 13);
    EXPECT_EQ(dlg.Grid()->item(0, 2)->text(), "DB1.DBW80");

    std::string csv = (root.path() / "observer.csv").string();
    ASSERT_TRUE(dlg.SaveAs(csv));
    std::ifstream in(csv);
    int lines = 0;
    for (std::string l; std::getline(in, l);)
        ++lines;
    // One line more than the 13 rows in the grid.
    EXPECT_EQ(lines, 14);
    EXPECT_TRUE(dlg.IsRecording());

    // The settings: a smaller maximum drops the newest rows and is kept for the next window.
    uikit::test::WhenModal([] {
        CDebugPropertiesDlg* s = OpenSettings();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->DeviceBox()->count(), 1);
        s->RecordsBox()->setValue(25);
        s->accept();
    });
    ASSERT_TRUE(dlg.RunSettings(false));
    // 30 down to 25 removes the five newest of the 13 rows.
    EXPECT_EQ(dlg.Grid()->rowCount(), 8);
    // The rows were i = 40, 11, 10, 9, 8, 7 and so on down; without the first five, i = 7 is on
    // top, and 7 * 2 gives DBW14.
    EXPECT_EQ(dlg.Grid()->item(0, 2)->text(), "DB1.DBW14");
    // 30 is only the fallback for a missing key, so 25 shows that the new maximum was stored.
    EXPECT_EQ(ObserverEntry(kKeyRowCount, 30).ReadInt(), 25);

    // The collector closes the worker: the window lets go at once and closes on its tick.
    dlg.WorkerClosing(sw.worker);
    EXPECT_EQ(dlg.Worker(), nullptr);
    // Comes after WorkerClosing, when the window no longer holds the pointer that is deleted here.
    sw.Release();
    dlg.Tick();
    EXPECT_FALSE(dlg.isVisible());
}

TEST(Observer, PlacementIsRestoredAndOffScreenPlacesFallBack) {
    uikit::test::App();
    testkit::TempRoot root;
    ServerWorker sw("S5,10.0.0.1");
    QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    // 500 pixels past the right edge, so x must be replaced, while y lies on the screen and is
    // kept.
    ObserverEntry(kKeyX, 0).WriteInt(g.right() + 500);
    ObserverEntry(kKeyY, 0).WriteInt(g.top() + 20);
    ObserverEntry(kKeyCx, 0).WriteInt(40);  // too small: the window's own width
    ObserverEntry(kKeyCy, 0).WriteInt(200);
    ObserverEntry(ColumnKey(3), 0).WriteInt(1);  // 1 or less: the current width
    {
        CDebugDialog dlg;
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.width(), CDebugDialog::kTemplateWidth);
        // Width and height are judged separately: 40 was replaced, 200 stands.
        EXPECT_EQ(dlg.height(), 200);
        // Within the window frame the platform adds.
        EXPECT_NEAR(dlg.x(), g.left() + g.width() - CDebugDialog::kTemplateWidth - 32, 4);
        EXPECT_NEAR(dlg.y(), g.top() + 20, 4);
        // Both values are already in the profile while the window is open; the size follows on
        // closing.
        EXPECT_EQ(ObserverEntry(kKeyVersion, 0).ReadInt(), 1);
        EXPECT_GT(ObserverEntry(ColumnKey(3), 0).ReadInt(), 1);
        dlg.resize(500, 250);
        dlg.close();
    }
    EXPECT_EQ(ObserverEntry(kKeyCx, 0).ReadInt(), 500);
    EXPECT_EQ(ObserverEntry(kKeyCy, 0).ReadInt(), 250);
}

// The observer's settings keep the names every stored profile uses.
TEST(Observer, AStoredProfileLoadsAndIsWrittenBackUnderItsNames) {
    uikit::test::App();
    testkit::TempRoot root;
    // The destructor puts the program name back even when an ASSERT leaves the test, and it runs
    // before root is destroyed.
    struct ServerProfile {
        ServerProfile() { platform::SetProfileProgram("TarvoISYGLT", false); }
        ~ServerProfile() { platform::SetProfileProgram("Quorvix", true); }
    } profile;
    const char* ini = "TarvoISYGLT.ini";
    QRect g = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<const char*, std::string> stored[] = {
        {"RowCount", "12"},
        {"x", std::to_string(g.left() + 100)},
        {"y", std::to_string(g.top() + 80)},
        {"cx", "400"},
        {"cy", "220"},
        {"Version", "1"},
        {"cy(2)", "77"},
    };
    for (const auto& [key, value] : stored)
        platform::WriteProfileString(ini, "Observer", key, value);

    ServerWorker sw("S5,10.0.0.2");
    {
        CDebugDialog dlg;
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.Grid()->GetMaxRecords(), 12);
        EXPECT_EQ(dlg.width(), 400);
        EXPECT_EQ(dlg.height(), 220);
        // Key cy(2) belongs to section 1: the keys count columns from one, the header from zero.
        EXPECT_EQ(dlg.Grid()->horizontalHeader()->sectionSize(1), 77);
        dlg.Grid()->SetMaxRecords(15);
        dlg.Grid()->horizontalHeader()->resizeSection(1, 90);
        dlg.resize(420, 230);
        dlg.close();
    }
    const std::pair<const char*, const char*> written[] = {
        {"RowCount", "15"}, {"cx", "420"}, {"cy", "230"}, {"Version", "1"}, {"cy(2)", "90"},
    };
    // Read by literal names instead of ObserverEntry, so a renamed key fails here even if the
    // window reads and writes it consistently.
    for (const auto& [key, value] : written)
        EXPECT_EQ(platform::GetProfileString(ini, "Observer", key, ""), value) << key;
    // Only presence is checked, as the test sets no widths for these columns and the window frame
    // can shift the position.
    for (const char* key : {"x", "y", "cy(1)", "cy(7)"})
        EXPECT_NE(platform::GetProfileString(ini, "Observer", key, ""), "") << key;
}
