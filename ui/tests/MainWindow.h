#pragma once
// Quorvix's main window on the demo workbook, built as the program builds it, for the window
// tests on the offscreen platform and on a display of their own: the data root, the document
// with its OPC toolkit entry, the frame, and a recorder of the document's hints. The program
// makes its QApplication before this (uikit::test::App() when none exists).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "demo/DemoWorkbook.h"
#include "platform/opc/Entry.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/Identifier.h"
#include "server/ItemEnvironment.h"
#include "server/Namespace.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/Var.h"
#include "server/tests/DocumentFakes.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "ui/DataTreeView.h"
#include "ui/MainFrame.h"
#include "ui/VarView.h"
#include "uikit/tests/GuiApp.h"

namespace quorvix::ui::test {

// The application as the window runs it: events pumped while the run starts, the frame's timer.
class CTestApp : public CServerApp {
public:
    bool PumpMessage() override {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return true;
    }
    void StartFrameTimer() override {
        if (frame)
            frame->StartTimer();
    }
    CMainFrame* frame = nullptr;
};

// Pumps events until `done` holds or the limit runs out.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainWindow {
public:
    MainWindow() : space(entry) {
        if (!QCoreApplication::instance())
            uikit::test::App();
        SetItemEnvironment(&environment);
        SetNamespace(&space);
        entry.SetCreator(std::make_shared<platform::opc::Creator>());
        entry.SetXmlDaPath("/DA");
        app.SetToolkit(&entry, 0, "127.0.0.1");
        std::string error;
        EXPECT_TRUE(demo::WriteWorkbook(Demo(), demo::DemoWorkbookText(), error)) << error;
        document = std::make_unique<CQuorvixDoc>(&app);
        EXPECT_TRUE(document->OnOpenDocument(Demo().string()));
        document->AddObserver(&hints);
        frame = std::make_unique<CMainFrame>(&app, document.get());
        app.frame = frame.get();
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        frame->View()->Pane(0)->setFocus();
        QApplication::processEvents();
    }
    ~MainWindow() {
        if (document->IsRunning())
            document->StopRunning();
        document->RemoveObserver(&hints);
        app.frame = nullptr;
        frame.reset();
        document.reset();
        entry.Terminate();
        SetNamespace(nullptr);
        SetItemEnvironment(nullptr);
    }
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    std::filesystem::path Demo() const { return root.path() / "demo.opc"; }

    // Address checks and the run go to the real Siemens communication server (simulated PLCs):
    // registered, then the workbook again, whose devices find their server now.
    void UseSiemensServer(const std::string& tarvoSiemens) {
        EXPECT_EQ(std::system((tarvoSiemens + " -RegServer").c_str()), 0);
        frame->askPath = [this](bool) { return Demo().string(); };
        EXPECT_TRUE(frame->Execute(kCmdFileOpen));
    }

    CDataTreeView& Tree() { return *static_cast<CDataTreeView*>(frame->View()->Pane(0)); }
    CVarView& ItemView() { return *static_cast<CVarView*>(frame->View()->Pane(1)); }
    CVarGrid& Grid() { return *ItemView().Grid(); }
    QTreeWidgetItem* TreeItem(const std::string& path) {
        return Tree().ItemOf(Tree().Presenter().ResolvePath(path));
    }
    // Selects the node at the dotted path in the tree, which the item view then shows.
    void Show(const std::string& path) {
        Tree().Presenter().SelectNode(Tree().Presenter().ResolvePath(path));
        QApplication::processEvents();
    }
    int Row(const std::string& name) { return Grid().GetNode()->IndexOfVar(name); }
    CVar* ItemAt(const std::string& name) { return Grid().GetNode()->FindVar(name); }

    testkit::TempRoot root;
    CDocumentEnvironment environment;
    platform::opc::Entry entry;
    CEntryNamespace space;
    CTestApp app;
    quorvix::test::HintRecorder hints;
    std::unique_ptr<CQuorvixDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

}  // namespace quorvix::ui::test
