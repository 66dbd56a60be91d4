/*
 * Shows the recorded communication of one worker in a grid. A timer ticks every 250 ms and, while
 * recording is on, collects records from the worker's store into the grid. The worker is reached
 * through a shared slot, which the settings dialog or the owner can attach to another worker. Open
 * restores the window's place and starts the timer; closing stops the timer and saves the place,
 * so the window collects again only after another Open.
 */
#include "driverkitui/DebugDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "driverkit/DebugInfo.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/DebugPropertiesDlg.h"
#include "driverkitui/ObserverSettings.h"
#include "driverkitui/ObserverSlot.h"

namespace driverkit {

CDebugDialog::CDebugDialog(QWidget* parent, const ObserverLayout& layout)
    : QDialog(parent), m_layout(layout), m_slot(std::make_shared<CObserverSlot>()) {
    // A given title follows the program name directly and must bring its own separator; an empty
    // one gives " - Observer".
    setWindowTitle(QString::fromStdString(
        m_layout.program + (m_layout.title.empty() ? " - Observer" : m_layout.title)));
    setWindowFlag(Qt::WindowMinMaxButtonsHint);
    resize(kTemplateWidth, kTemplateHeight);

    bool first = m_layout.style == ShellStyle::FirstGeneration;
    m_menu = new QMenuBar(this);
    // Only save needs a null start: the first generation's menu has that action just when saveAs
    // is set, and the connection below is skipped without it.
    QAction *settings, *reset, *save = nullptr, *close, *about;
    if (first) {
        QMenu* observer = m_menu->addMenu("&Observer");
        settings = observer->addAction(QString::fromStdString(
            m_layout.settingsText.empty() ? "&Einstellungen..." : m_layout.settingsText));
        reset = observer->addAction("&Rücksetzen");
        if (m_layout.saveAs) {
            observer->addSeparator();
            save = observer->addAction("Speichern &unter...");
            observer->addSeparator();
        }
        close = observer->addAction("&Schliessen");
        m_record = m_menu->addMenu("&Aufzeichnen")->addAction("&Start");
        about = m_menu->addMenu("&?")->addAction(QString::fromStdString(
            m_layout.aboutText.empty() ? "Inf&o über " + m_layout.program + "..."
                                       : m_layout.aboutText));
    } else {
        settings = m_menu->addAction("&Settings...");
        reset = m_menu->addAction("&Reset");
        save = m_menu->addAction("Save &as...");
        m_record = m_menu->addAction("&Start");
        close = m_menu->addAction("&Close");
        about =
            m_menu->addAction(QString::fromStdString("Inf&o about " + m_layout.program + "..."));
    }
    connect(settings, &QAction::triggered, this, [this] { RunSettings(false); });
    // The grid is created further down; the action uses m_grid only when triggered, by which time
    // it exists.
    connect(reset, &QAction::triggered, this, [this] { m_grid->ClearRows(); });
    if (save)
        connect(save, &QAction::triggered, this, [this] { ChooseSaveFile(); });
    connect(m_record, &QAction::triggered, this, [this] { SetRecording(!m_recording); });
    // The close waits for the event loop, so the menu action has finished before the window goes.
    connect(close, &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, &QWidget::close); });
    connect(about, &QAction::triggered, this, [this] {
        if (onAbout)
            onAbout();
    });

    auto* layoutBox = new QVBoxLayout(this);
    layoutBox->setMenuBar(m_menu);
    layoutBox->setContentsMargins(2, 2, 2, 2);
    // A first-generation window without a header gets no device label, hence the test of m_device
    // in ShowTitle.
    if (!first) {
        auto* labels = new QHBoxLayout;
        // A click on the caption opens the settings.
        m_caption = new QLabel("<a href=\"settings\">Communication dump of:</a>", this);
        m_caption->setTextFormat(Qt::RichText);
        connect(m_caption, &QLabel::linkActivated, this, [this] { RunSettings(false); });
        m_device = new QLabel("(unknown)", this);
        m_device->setTextFormat(Qt::PlainText);
        labels->addWidget(m_caption);
        labels->addWidget(m_device, 1);
        layoutBox->addLayout(labels);
    } else if (m_layout.header) {
        auto* header = new QHBoxLayout;
        m_headerButton = new QPushButton("Kommunikationsmitschnitt von:", this);
        // Triggers the menu action, so the button and the menu entry do the same.
        connect(m_headerButton, &QPushButton::clicked, settings, &QAction::trigger);
        m_device = new QLabel("(unknown)", this);
        m_device->setTextFormat(Qt::PlainText);
        m_device->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        header->addWidget(m_headerButton);
        header->addWidget(m_device, 1);
        layoutBox->addLayout(header);
    }
    m_grid = new CDebugGridWnd(this, m_layout);
    layoutBox->addWidget(m_grid, 1);

    m_timer = new QTimer(this);
    // Only configured here; Open starts it once a worker is attached.
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, [this] { Tick(); });
}

CDebugDialog::~CDebugDialog() {
    if (onDestroyed)
        onDestroyed();
}

// Rows are cleared only when the slot took the worker; after a failed attach the old records stay.
bool CDebugDialog::SetWorker(CXWorker* worker) {
    bool attached = m_slot->Attach(worker);
    if (attached)
        m_grid->ClearRows();
    ShowTitle();
    return attached;
}

CXWorker* CDebugDialog::Worker() const {
    return m_slot->Worker();
}

void CDebugDialog::WorkerClosing(CXWorker* worker) {
    m_slot->WorkerClosing(worker);
}

void CDebugDialog::ShowTitle() {
    std::string title = m_slot->Title();
    // Without a worker the label keeps its last text, so it still names the device whose records
    // are shown.
    if (m_device && m_slot->Worker())
        m_device->setText(QString::fromStdString(title));
}

bool CDebugDialog::Open() {
    RestorePlacement();
    // Without a worker the settings dialog gets a chance to supply one. If it is cancelled, or
    // accepted with the slot still empty, the window closes through the event loop and the timer
    // is never started.
    if (!m_slot->Worker()) {
        if (!RunSettings(true) || !m_slot->Worker()) {
            QTimer::singleShot(0, this, &QWidget::close);
            return false;
        }
    }
    ShowTitle();
    SetRecording(true);
    m_timer->start();
    return true;
}

// True means that the dialog was accepted, not that a worker is attached, which is why Open asks
// the slot again.
bool CDebugDialog::RunSettings(bool autoConfirm) {
    CDebugPropertiesDlg dlg(this, m_grid->GetMaxRecords(), m_slot->Worker(), autoConfirm, m_layout);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // The rows go before the change of worker, so records of two workers never mix in the grid.
    if (dlg.Worker() != m_slot->Worker()) {
        m_grid->ClearRows();
        m_slot->Attach(dlg.Worker());
    }
    if (dlg.MaxRecords() != m_grid->GetMaxRecords())
        m_grid->SetMaxRecords(dlg.MaxRecords());
    ShowTitle();
    return true;
}

// Sets just the flag and the menu text, which names the next action. The timer keeps running,
// because Tick also watches for the end of the worker.
void CDebugDialog::SetRecording(bool on) {
    m_recording = on;
    m_record->setText(on ? "&Stop" : "&Start");
}

void CDebugDialog::Tick() {
    // Tested before the recording flag, so the window closes with its worker even while recording
    // is stopped.
    if (m_slot->WorkerGone()) {
        close();
        return;
    }
    if (!m_recording)
        return;
    m_slot->WithStore([this](CDebugInfo& store) { m_grid->Collect(store); });
}

// Recording is off while the file is written, so a Tick in that time would add no rows. The flag
// is set directly, which leaves the menu text alone, and its earlier value returns whether or not
// the save worked.
bool CDebugDialog::SaveAs(const std::string& path) {
    bool was = m_recording;
    m_recording = false;
    bool ok = m_grid->SaveAsCsv(path);
    m_recording = was;
    return ok;
}

void CDebugDialog::ChooseSaveFile() {
    QFileDialog dialog(this, QString(), QString(), "Microsoft Excel CSV File (*.csv)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveAs(dialog.selectedFiles().first().toStdString());
}

void CDebugDialog::RestorePlacement() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect g = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Right and bottom are one past the last pixel: left 0 and width 1024 give 1024, where
    // QRect::right() would give 1023.
    ObserverRect desktop{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    ObserverPlace def = DefaultObserverPlace(desktop, kTemplateWidth, kTemplateHeight);
    // An entry that isn't stored yet falls back to the matching part of the default place.
    ObserverPlace saved{
        ObserverEntry(kKeyX, def.x).ReadInt(), ObserverEntry(kKeyY, def.y).ReadInt(),
        ObserverEntry(kKeyCx, def.cx).ReadInt(), ObserverEntry(kKeyCy, def.cy).ReadInt()};
    ObserverPlace p = PlaceObserver(desktop, kTemplateWidth, kTemplateHeight, saved);
    move(p.x, p.y);
    resize(p.cx, p.cy);

    // Column widths: written once from the grid's own widths, then read back.
    QHeaderView* header = m_grid->horizontalHeader();
    // The version entry marks that widths were stored. Column keys count from 1, grid sections
    // from 0.
    if (ObserverEntry(kKeyVersion, 0).ReadInt() != 1) {
        for (int c = 0; c < m_grid->columnCount(); ++c)
            ObserverEntry(ColumnKey(c + 1), header->sectionSize(c))
                .WriteInt(header->sectionSize(c));
        ObserverEntry(kKeyVersion, 0).WriteInt(1);
    }
    for (int c = 0; c < m_grid->columnCount(); ++c) {
        platform::CProfileEntry entry = ObserverEntry(ColumnKey(c + 1), header->sectionSize(c));
        int width = entry.ReadInt();
        // A stored width of 0 or 1 would hide the column, so the grid's own width replaces it, in
        // the profile as well.
        if (width <= 1) {
            width = header->sectionSize(c);
            entry.WriteInt(width);
        }
        header->resizeSection(c, width);
    }
}

// The position comes from the frame and the size from the inside, because move() places the frame
// and resize() sets the inner size. Storing the frame's size would make the window grow with each
// reopening.
void CDebugDialog::SavePlacement() {
    QRect r = frameGeometry();
    ObserverEntry(kKeyX, 0).WriteInt(r.x());
    ObserverEntry(kKeyY, 0).WriteInt(r.y());
    ObserverEntry(kKeyCx, 0).WriteInt(width());
    ObserverEntry(kKeyCy, 0).WriteInt(height());
    QHeaderView* header = m_grid->horizontalHeader();
    for (int c = 0; c < m_grid->columnCount(); ++c)
        ObserverEntry(ColumnKey(c + 1), 0).WriteInt(header->sectionSize(c));
}

void CDebugDialog::closeEvent(QCloseEvent* event) {
    // Stopped first, so no Tick runs on a closed window.
    m_timer->stop();
    SavePlacement();
    QDialog::closeEvent(event);
}

}  // namespace driverkit
