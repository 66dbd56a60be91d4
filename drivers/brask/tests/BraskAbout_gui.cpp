// TarvoBrask's texts in the framework's About box and tray tips.
#include <gtest/gtest.h>

#include <QLabel>

#include "driverkit/AboutDlg.h"
#include "driverkit/MainDialog.h"
#include "driverkit/TheApp.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/ShellWindows.h"
#include "drivers/brask/Quillex.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace driverkit;

namespace {

// The application object comes first, since Qt widgets cannot exist without it. TarvoBrask's
// strings are registered before the shell's, whose addition leaves them in place, and only then
// are the texts built from the table. versionText is compared twice, as a finished string and in
// the label of the box shown, so a box that drops or alters it fails too.
TEST(BraskAbout, TheAboutBoxShowsProductAndReleaseAndTheTipsAreGerman) {
    uikit::test::App();
    testkit::TempRoot root;
    brask::AddBraskStrings();
    const ShellTable& table = brask::BraskProgram().Table();
    AddShellStrings(table);  // the server's own texts stay
    ShellTexts texts = MakeShellTexts(brask::BraskProgram().version, table);
    EXPECT_EQ(texts.program, "TarvoBrask");
    EXPECT_EQ(texts.versionText, "TarvoBrask (Pactum Vexa7/Vexa9) Release 1.0");
    EXPECT_EQ(texts.tooltip(kTrayConnected), "TarvoBrask: Kommunikation läuft");
    EXPECT_EQ(texts.tooltip(kTrayStandby), "TarvoBrask: Standby");
    EXPECT_EQ(texts.tooltip(kTrayError), "TarvoBrask: Kommunikationsfehler");
    EXPECT_EQ(texts.tooltip(kTrayConnecting), "TarvoBrask: Verbindungsaufbau");

    CAboutBox box(nullptr, texts.program, texts.versionText, texts.legalText, texts.systemText);
    box.show();
    EXPECT_EQ(box.VersionLabel()->text().toStdString(), texts.versionText);
    EXPECT_FALSE(uikit::test::SaveShot(box, "brask-about").empty());
}

}  // namespace
