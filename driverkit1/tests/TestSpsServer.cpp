// A first-generation communication server for the tests of the shell (test code, never a
// product): the test class on the first generation's shell, registered and created by class
// id. Every IXTarvo call is noted in "TestSpsServer.calls" in the data root with the thread it
// ran on ("main" or "other"). With a display its settings dialog stays open until the server
// has answered a Read of another object meanwhile, then closes with OK and the text
// "<text>;read while open" (after 20 s without one: Cancel).

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "driverkit/TheApp.h"
#include "driverkit1/tests/TestSpsClass.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "platform/DataRoot.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

using namespace driverkit1;
using namespace driverkit1::test;
using namespace xtarvo;

namespace {

std::thread::id g_mainThread;
std::mutex g_notesMutex;
std::atomic<bool> g_dialogOpen{false};
std::atomic<int> g_readsWhileOpen{0};

void Note(const char* method) {
    std::lock_guard<std::mutex> lock(g_notesMutex);
    std::ofstream out(platform::DataRoot() / "TestSpsServer.calls", std::ios::app);
    out << method << (std::this_thread::get_id() == g_mainThread ? " main" : " other") << "\n";
}

class CNotedClass : public CTestSpsClass {
public:
    HRESULT Open(BSTR c, BSTR d, VARIANT_BOOL* ok) override {
        Note("Open");
        return CTestSpsClass::Open(c, d, ok);
    }
    HRESULT ConfigConnection(BSTR* c, VARIANT_BOOL* changed) override {
        Note("ConfigConnection");
        return CTestSpsClass::ConfigConnection(c, changed);
    }
    HRESULT Request(BSTR* t, XItemInfo* i, VARIANT_BOOL* ok) override {
        Note("Request");
        return CTestSpsClass::Request(t, i, ok);
    }
    HRESULT Start(VARIANT_BOOL* ok) override {
        Note("Start");
        return CTestSpsClass::Start(ok);
    }
    HRESULT AddItem(BSTR a, XItemRef* r) override {
        Note("AddItem");
        return CTestSpsClass::AddItem(a, r);
    }
    HRESULT QueryRead(std::int32_t n, const XReadRequest* r, std::int32_t** e) override {
        Note("QueryRead");
        return CTestSpsClass::QueryRead(n, r, e);
    }
    void BeforeHandOut(bool reads) override {
        CTestSpsClass::BeforeHandOut(reads);
        if (!reads)
            return;
        Note("Read");
        if (g_dialogOpen.load())
            ++g_readsWhileOpen;
    }
    HRESULT Stop() override {
        Note("Stop");
        return CTestSpsClass::Stop();
    }
};

bool Present(int dialogId, std::string& connection) {
    if (dialogId != kTestDialogId)
        return false;
    QDialog dialog;
    dialog.setWindowTitle("Test Slave");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&dialog] {
        if (g_readsWhileOpen.load() > 0)
            dialog.accept();
    });
    poll.start(20);
    QTimer::singleShot(20000, &dialog, &QDialog::reject);
    g_readsWhileOpen = 0;
    g_dialogOpen = true;
    int result = dialog.exec();
    g_dialogOpen = false;
    if (result != QDialog::Accepted)
        return false;
    connection += ";read while open";
    return true;
}

const driverkit::ServerProgram& Program() {
    static const driverkit::ServerClass classes[] = {
        {platform::CLSID{
             0x5D0C2A61, 0x3B7E, 0x4C11, {0x9A, 0x40, 0x1E, 0x77, 0x2B, 0x6C, 0x90, 0x15}},
         "Slave", "Slave Class", kTestTypeNameId, &xtarvo::CServerClassObject<CNotedClass>::Create},
    };
    static const driverkit::ServerProgram program{
        "TestSpsServer",
        platform::GUID{
            0x5D0C2A62, 0x3B7E, 0x4C11, {0x9A, 0x40, 0x1E, 0x77, 0x2B, 0x6C, 0x90, 0x16}},
        platform::GUID{
            0x5D0C2A63, 0x3B7E, 0x4C11, {0x9A, 0x40, 0x1E, 0x77, 0x2B, 0x6C, 0x90, 0x17}},
        "TestSpsServer 1.0 Type Library",
        classes,
        1,
        {"TestSpsServer", "1, 0, 0, 0", "Copyright (C) Quorvix"},
        &driverkit::FirstGenerationShell(),
    };
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    g_mainThread = std::this_thread::get_id();
    AddTestClassStrings();
    platform::ProgramResources().AddString(100, "TestSpsServer");
    driverkit::CTheApp app(Program());
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(Program().version, argc, argv);
        app.SetWindowHost(windows.get());
        SetClassDlgPresenter(&Present);
    }
    return app.Run(argc, argv);
}
