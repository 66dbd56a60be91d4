/*
 * Opens the settings dialog that belongs to a numeric id and reports whether the user confirmed
 * it. The installed presenter checks which thread it is on: on the Qt thread it runs the dialog
 * directly, from another one it queues the call and blocks until an answer arrives. That answer
 * comes from the dialog or from the application quitting, whichever is first. The caller's text
 * changes after OK and at no other time.
 */
#include "drivers/siemens/windows/SiemensDlgs.h"

#include <QApplication>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/siemens/SiemensDlgHook.h"
#include "drivers/siemens/windows/AS511Dlg.h"
#include "drivers/siemens/windows/RK512_3964RDlg.h"
#include "drivers/siemens/windows/S5H1Dlg.h"
#include "drivers/siemens/windows/S5LanDlg.h"
#include "drivers/siemens/windows/S5TCPIPDlg.h"
#include "drivers/siemens/windows/S7H1Dlg.h"
#include "drivers/siemens/windows/S7MPIDlg.h"

namespace siemens {

namespace {

// "Settings - S7-Lan (Lite)" and "Settings - S7 MPI - PPI Lite".
constexpr std::uint32_t kS7LanCaptionId = 3067;
constexpr std::uint32_t kS7MPILiteCaptionId = 3066;

// Dlg needs a constructor taking parent, text and the extra arguments, and a Connection() that is
// valid after OK.
template <class Dlg, class... Args>
bool Run(std::string& connection, Args... args) {
    Dlg dlg(nullptr, connection, args...);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    connection = dlg.Connection();
    return true;
}

// The caption id matters for 118 and 148, where it picks the variant's title.
bool RunDialog(int dialogId, std::uint32_t captionId, std::string& connection) {
    switch (dialogId) {
        case 118:
            return Run<CS7H1Dlg>(connection, captionId == kS7LanCaptionId);
        case 128:
            return Run<CS5TCPIPDlg>(connection);
        case 147:
            return Run<CS5H1Dlg>(connection);
        case 134:
            return Run<CS5LanDlg>(connection);
        case 201:
            return Run<CAS511Dlg>(connection);
        case 122:
            return Run<CRK512_3964RDlg>(connection);
        case 148:
            return Run<CS7MPIDlg>(connection, captionId == kS7MPILiteCaptionId);
        default:
            return false;
    }
}

// IXTarvo calls arrive on other threads; the dialog runs on the Qt thread while the caller
// waits. A program that quits before the dialog ran answers Cancel.
bool PresentOnQtThread(int dialogId, std::uint32_t captionId, std::string& connection) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QCoreApplication::closingDown())
        return false;
    // Queuing from the Qt thread itself would deadlock: the wait would stop the event loop that
    // has to run the queued call.
    if (QThread::currentThread() == app->thread())
        return RunDialog(dialogId, captionId, connection);

    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
        std::string text;
    };
    // Shared ownership, because after a quit the caller may return while the queued call still
    // exists. The text is copied for the same reason: the lambdas never touch the caller's string.
    auto call = std::make_shared<Call>();
    call->text = connection;
    // The first answer wins; a later one is dropped.
    auto finish = [call](bool ok, const std::string* text) {
        std::lock_guard<std::mutex> lock(call->mutex);
        if (call->finished)
            return;
        call->finished = true;
        call->ok = ok;
        if (text)
            call->text = *text;
        call->done.notify_all();
    };
    // Living on the application's thread, guard makes both handlers run there.
    auto* guard = new QObject;
    guard->moveToThread(app->thread());
    QObject::connect(app, &QCoreApplication::aboutToQuit, guard,
                     [finish] { finish(false, nullptr); });
    QMetaObject::invokeMethod(
        guard,
        [call, finish, dialogId, captionId, guard] {
            bool started;
            std::string text;
            {
                // The lock is released before the dialog runs. Held longer, it would block the
                // quit handler, which needs it on this same thread.
                std::lock_guard<std::mutex> lock(call->mutex);
                started = !call->finished;
                text = call->text;
            }
            bool ok = started && RunDialog(dialogId, captionId, text);
            finish(ok, &text);
            guard->deleteLater();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(call->mutex);
    // The predicate covers an answer given before the wait began, and spurious wake-ups.
    call->done.wait(lock, [&] { return call->finished; });
    if (call->ok)
        connection = call->text;
    return call->ok;
}

}  // namespace

void InstallSiemensDlgPresenter() {
    SetSiemensDlgPresenter(&PresentOnQtThread);
}

}  // namespace siemens
