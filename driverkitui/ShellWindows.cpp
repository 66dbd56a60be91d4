/*
 * Puts a tray icon, its menu, an observer window and an About box around a plain shell. Each
 * IXShell call goes to the plain shell first. Tray states and observer requests then reach this
 * object's thread through Qt, while a closing worker is handled at once on the caller's thread.
 * The mutex guards the dialog slot and the worker to observe, which those threads share.
 * MakeShellTexts prepares the texts, and the shell table decides menu items, icons and timing; it
 * is held by pointer and must outlive the windows.
 */
#include "driverkitui/ShellWindows.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>

#include "base/Format.h"
#include "driverkit/AboutDlg.h"
#include "driverkit/MainDialog.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/ObserverSlot.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ProfileEntry.h"

namespace driverkit {

ShellTexts MakeShellTexts(const VersionInfo& version, const ShellTable& table) {
    ShellTexts texts;
    texts.table = &table;
    platform::LoadResourceString(table.programNameId, texts.program);
    if (texts.program.empty())
        texts.program = version.productName ? version.productName : "";
    // The program name is copied into the function but the table is only referenced. The state's
    // text is loaded on each call, so it follows the resources in force at that time.
    texts.tooltip = [program = texts.program, &table](int state) {
        std::string text;
        platform::LoadResourceString(table.AnimationFor(state).tooltipId, text);
        return xbase::Format("%s: %s", program.c_str(), text.c_str());
    };
    CAboutDlg about(version, table.versionTextId);
    texts.versionText = about.GetVersionText();
    texts.legalText = about.GetLegalText();
    texts.systemText = table.style == ShellStyle::FirstGeneration ? CAboutDlg::GetSystemRelease()
                                                                  : CAboutDlg::GetSystemText();
    return texts;
}

// One variable with a non-empty value is enough; a variable set to nothing counts as unset. Only
// the environment is read, no display is contacted.
bool CanShowWindows() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

TrayFrames TrayFramesFor(int state, const ShellTable& table) {
    // Frame times are in the tray toolkit's units of 17 ms.
    TrayAnimation a = table.AnimationFor(state);
    // A frame time of 15 units gives 255 ms, one of 30 gives 510 ms.
    return {a.frames, a.frameTime * 17};
}

namespace {

// Drawn frames in place of the icon resources: a disc in the colour of the state's meaning (its
// tooltip) with a moving mark; a modem's frames get a darker shade.
QIcon DrawFrame(const TrayAnimation& a, int frame, bool modem) {
    int frames = a.frames;
    QColor colour;
    switch (a.tooltipId) {
        case IDS_TRAY_RUNNING:
            colour = QColor(0, 170, 0);
            break;
        case IDS_TRAY_ERROR:
            colour = QColor(220, 0, 0);
            break;
        case IDS_TRAY_CONNECTING:
            colour = QColor(230, 180, 0);
            break;
        default:
            colour = QColor(128, 128, 128);
            break;
    }
    if (modem)
        colour = colour.darker(140);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::black);
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(Qt::white);
    // Qt counts pie angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at 90 and subtracting makes the mark run clockwise from the top: with four frames,
    // frame 1 starts at 0 degrees and spans -90. The frame count must not be zero.
    p.drawPie(6, 6, 20, 20, (90 - frame * 360 / frames) * 16, -(360 / frames) * 16);
    return QIcon(pixmap);
}

}  // namespace

CShellWindows::CShellWindows(IXShell& plain, ShellTexts texts)
    : m_plain(plain), m_texts(std::move(texts)), m_menu(std::make_unique<QMenu>()) {
    // A server keeps its window settings in its own INI file, as it keeps its language.
    platform::SetProfileProgram(m_texts.program, false);
    const ShellTable& table = *m_texts.table;
    bool first = table.style == ShellStyle::FirstGeneration;
    QAction* observer =
        m_menu->addAction(table.observerMenuText ? table.observerMenuText : "&Observer...");
    observer->setData(ID_OBSERVER);
    QAction* about = m_menu->addAction(QString::fromStdString(
        table.aboutMenuText ? std::string(table.aboutMenuText)
                            : (first ? "Inf&o über " : "Inf&o about ") + m_texts.program + "..."));
    about->setData(ID_APP_ABOUT);
    m_menu->setDefaultAction(observer);
    // The gate applies to the menu command only; ShowObserver queues OpenObserver without passing
    // it.
    connect(observer, &QAction::triggered, this, [this] {
        const ShellTable& t = *m_texts.table;
        // Where the table gates the command, it only ever opens a window that is not open.
        if (t.observerAllowed && (!t.observerAllowed() || m_observer))
            return;
        OpenObserver();
    });
    connect(about, &QAction::triggered, this, [this] { OpenAbout(); });
    if (table.trayExit) {
        m_menu->addSeparator();
        QAction* quit = m_menu->addAction("&Beenden");
        quit->setData(ID_SHUTDOWN);
        connect(quit, &QAction::triggered, this, [this] { RequestShutdown(); });
    }

    m_animation = new QTimer(this);
    connect(m_animation, &QTimer::timeout, this, [this] { NextFrame(); });
    // Without a tray on the desktop the icon is nothing; state and menu still work.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu.get());
        // The first generation's menu comes with the right button only.
        if (!first)
            connect(m_tray, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason r) {
                        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                            m_menu->popup(QCursor::pos());
                    });
    }
    // m_state is still -1 here, so the start state is not taken for a repetition and the timer
    // starts. It comes before show() because Qt expects a tray icon to have its picture by then.
    ApplyTrayState(table.startTrayState);
    if (m_tray)
        m_tray->show();
}

// The observer has no Qt parent, so it must be deleted here. This happens in the destructor's
// body, while the mutex and slot that its callback uses still exist, and without holding the
// mutex, which the callback locks itself.
CShellWindows::~CShellWindows() {
    delete m_observer;  // its onDestroyed clears our pointers
}

// On this object's own thread the automatic connection applies the state before returning; from
// another thread it is queued.
void CShellWindows::SetTrayState(int state) {
    m_plain.SetTrayState(state);
    QMetaObject::invokeMethod(
        this, [this, state] { ApplyTrayState(state); }, Qt::AutoConnection);
}

void CShellWindows::ShowObserver(CXWorker* worker) {
    m_plain.ShowObserver(worker);
    {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        m_observerWorker = worker;
    }
    // Queued, as a posted command: the caller (an IXTarvo call on the main thread of a
    // single-threaded server) returns before the window opens.
    QMetaObject::invokeMethod(
        this, [this] { OpenObserver(); }, Qt::QueuedConnection);
}

// Not posted to the event loop: the worker is forgotten before this returns. The lock is kept
// during the slot's call so that a dialog being destroyed cannot reset the slot meanwhile.
void CShellWindows::WorkerClosing(CXWorker* worker) {
    m_plain.WorkerClosing(worker);
    std::lock_guard<std::mutex> lock(m_slotMutex);
    if (m_observerWorker == worker)
        m_observerWorker = nullptr;
    if (m_slot)
        m_slot->WorkerClosing(worker);
}

void CShellWindows::RequestShutdown() {
    m_plain.RequestShutdown();
}

// A new state starts at frame 0 and restarts the timer with its own interval. Repeating the
// current state must not do so, or frequent reports would hold the animation at its first frame.
void CShellWindows::ApplyTrayState(int state) {
    if (state == m_state)
        return;  // the animation runs on as it is
    m_state = state;
    m_frame = 0;
    TrayFrames f = TrayFramesFor(state, *m_texts.table);
    m_animation->start(f.frameMs);
    if (m_tray) {
        m_tray->setIcon(CurrentIcon());
        m_tray->setToolTip(QString::fromStdString(Tooltip()));
    }
}

// The frame number wraps to 0 after the last frame, so IconId stays within the state's run of
// icons.
void CShellWindows::NextFrame() {
    m_frame = (m_frame + 1) % TrayFramesFor(m_state, *m_texts.table).frames;
    if (m_tray)
        m_tray->setIcon(CurrentIcon());
}

int CShellWindows::IconId() const {
    return m_texts.table->AnimationFor(m_state).firstIcon + m_frame;
}

int CShellWindows::FrameMs() const {
    return m_animation->interval();
}

QIcon CShellWindows::CurrentIcon() const {
    TrayAnimation a = m_texts.table->AnimationFor(m_state);
    // The first generation's modem states have frames of their own (icons 163 and 168 on).
    bool modem = a.firstIcon == 163 || a.firstIcon == 168;
    return DrawFrame(a, m_frame, modem);
}

std::string CShellWindows::Tooltip() const {
    if (m_texts.tooltip)
        return m_texts.tooltip(m_state);
    return m_texts.program;
}

// Opens the observer or brings the open one to the front. The requested worker is copied under the
// lock, which is released before the dialog is used, because the dialog's onDestroyed takes the
// same non-recursive mutex.
void CShellWindows::OpenObserver() {
    CXWorker* worker;
    {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        worker = m_observerWorker;
    }
    if (!m_observer) {
        auto* dlg = new CDebugDialog(nullptr, LayoutFor(*m_texts.table, m_texts.program));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->onAbout = [this] { OpenAbout(); };
        // The dialog deletes itself on closing, so this callback is what keeps m_observer and the
        // slot from outliving it.
        dlg->onDestroyed = [this] {
            std::lock_guard<std::mutex> lock(m_slotMutex);
            m_observer = nullptr;
            m_slot.reset();
        };
        {
            std::lock_guard<std::mutex> lock(m_slotMutex);
            m_observer = dlg;
            m_slot = dlg->Slot();
        }
        if (worker)
            dlg->SetWorker(worker);
        dlg->show();
        if (!dlg->Open())
            return;  // no device: it closes itself
    } else if (worker && worker != m_observer->Worker()) {
        // An open window changes over only for a different worker; with no worker requested it
        // keeps the one it shows.
        m_observer->SetWorker(worker);
    }
    m_observer->show();
    m_observer->raise();
    m_observer->activateWindow();
}

// The box is modal and lives on the stack until exec() returns. Without an open observer its
// parent is null.
void CShellWindows::OpenAbout() {
    CAboutBox box(m_observer, m_texts.program, m_texts.versionText, m_texts.legalText,
                  m_texts.systemText, m_texts.table->style);
    box.exec();
}

}  // namespace driverkit
