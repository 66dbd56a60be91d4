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

ShellTexts MakeShellTexts(const VersionInfo& version) {
    ShellTexts texts;
    platform::LoadResourceString(IDS_PROGRAM_NAME, texts.program);
    if (texts.program.empty())
        texts.program = version.productName ? version.productName : "";
    texts.tooltip = [program = texts.program](int state) {
        std::string text;
        platform::LoadResourceString(CMainDialog::AnimationFor(state).tooltipId, text);
        return xbase::Format("%s: %s", program.c_str(), text.c_str());
    };
    CAboutDlg about(version);
    texts.versionText = about.GetVersionText();
    texts.legalText = about.GetLegalText();
    texts.systemText = CAboutDlg::GetSystemText();
    return texts;
}

bool CanShowWindows() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

TrayFrames TrayFramesFor(int state) {
    // Frame times of the tray toolkit: 15 and 30 units of 17 ms.
    switch (state) {
        case kTrayConnected:
            return {4, 15 * 17};
        case kTrayError:
            return {2, 30 * 17};
        case kTrayConnecting:
            return {2, 30 * 17};
        default:
            return {4, 15 * 17};
    }
}

namespace {

// Drawn frames in place of the icon resources: a disc in the state's colour with a moving mark.
QIcon DrawFrame(int state, int frame, int frames) {
    QColor colour;
    switch (state) {
        case kTrayConnected:
            colour = QColor(0, 170, 0);
            break;
        case kTrayError:
            colour = QColor(220, 0, 0);
            break;
        case kTrayConnecting:
            colour = QColor(230, 180, 0);
            break;
        default:
            colour = QColor(128, 128, 128);
            break;
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::black);
    p.drawEllipse(2, 2, 28, 28);
    p.setBrush(Qt::white);
    p.drawPie(6, 6, 20, 20, (90 - frame * 360 / frames) * 16, -(360 / frames) * 16);
    return QIcon(pixmap);
}

}  // namespace

CShellWindows::CShellWindows(IXShell& plain, ShellTexts texts)
    : m_plain(plain), m_texts(std::move(texts)), m_menu(std::make_unique<QMenu>()) {
    // A server keeps its window settings in its own INI file, as it keeps its language.
    platform::SetProfileProgram(m_texts.program, false);
    QAction* observer = m_menu->addAction("&Observer...");
    QAction* about =
        m_menu->addAction(QString::fromStdString("Inf&o about " + m_texts.program + "..."));
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction("&Beenden");
    m_menu->setDefaultAction(observer);
    connect(observer, &QAction::triggered, this, [this] { OpenObserver(); });
    connect(about, &QAction::triggered, this, [this] { OpenAbout(); });
    connect(quit, &QAction::triggered, this, [this] { RequestShutdown(); });

    m_animation = new QTimer(this);
    connect(m_animation, &QTimer::timeout, this, [this] { NextFrame(); });
    // Without a tray on the desktop the icon is nothing; state and menu still work.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu.get());
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) {
                    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                        m_menu->popup(QCursor::pos());
                });
    }
    ApplyTrayState(kTrayStandby);
    if (m_tray)
        m_tray->show();
}

CShellWindows::~CShellWindows() {
    delete m_observer;  // its onDestroyed clears our pointers
}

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
    QMetaObject::invokeMethod(
        this, [this] { OpenObserver(); }, Qt::AutoConnection);
}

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

void CShellWindows::ApplyTrayState(int state) {
    if (state == m_state)
        return;  // the animation runs on as it is
    m_state = state;
    m_frame = 0;
    TrayFrames f = TrayFramesFor(state);
    m_animation->start(f.frameMs);
    if (m_tray) {
        m_tray->setIcon(CurrentIcon());
        m_tray->setToolTip(QString::fromStdString(Tooltip()));
    }
}

void CShellWindows::NextFrame() {
    m_frame = (m_frame + 1) % TrayFramesFor(m_state).frames;
    if (m_tray)
        m_tray->setIcon(CurrentIcon());
}

QIcon CShellWindows::CurrentIcon() const {
    return DrawFrame(m_state, m_frame, TrayFramesFor(m_state).frames);
}

std::string CShellWindows::Tooltip() const {
    if (m_texts.tooltip)
        return m_texts.tooltip(m_state);
    return m_texts.program;
}

void CShellWindows::OpenObserver() {
    CXWorker* worker;
    {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        worker = m_observerWorker;
    }
    if (!m_observer) {
        auto* dlg = new CDebugDialog(nullptr);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setWindowTitle(QString::fromStdString(m_texts.program + " - Observer"));
        dlg->onAbout = [this] { OpenAbout(); };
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
        m_observer->SetWorker(worker);
    }
    m_observer->show();
    m_observer->raise();
    m_observer->activateWindow();
}

void CShellWindows::OpenAbout() {
    CAboutBox box(m_observer, m_texts.program, m_texts.versionText, m_texts.legalText,
                  m_texts.systemText);
    box.exec();
}

}  // namespace driverkit
