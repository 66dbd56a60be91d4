#pragma once
// CDebugDialog: the observer window of a communication server: the transfers of one device,
// newest first, with recording on and off, reset, settings and CSV export.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "driverkitui/ObserverModel.h"

class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class QTimer;

namespace driverkit {

class CDebugGridWnd;
class CObserverSlot;
class CXWorker;

class CDebugDialog : public QDialog {
public:
    static constexpr int kTemplateWidth = 640;
    static constexpr int kTemplateHeight = 300;

    explicit CDebugDialog(QWidget* parent = nullptr,
                          const ObserverLayout& layout = CurrentObserverLayout());
    ~CDebugDialog() override;

    // Shows the worker (attached only while it is one of the server's); clears the grid.
    bool SetWorker(CXWorker* worker);
    CXWorker* Worker() const;
    // Placement, column widths, the device choice when none is set, recording on. False when
    // no device can be shown: the window then closes.
    bool Open();

    // The collector closes the worker: the window lets go of it now and closes on its next
    // tick. Safe from any thread.
    void WorkerClosing(CXWorker* worker);

    // Runs the settings dialog (auto-confirm: a first device is taken at once); false on
    // Cancel.
    bool RunSettings(bool autoConfirm);
    void SetRecording(bool on);
    bool IsRecording() const { return m_recording; }
    // One timer tick: moves the worker's new records into the grid.
    void Tick();
    bool SaveAs(const std::string& path);

    // The worker slot, shared with the shell so that WorkerClosing reaches it from any thread.
    std::shared_ptr<CObserverSlot> Slot() const { return m_slot; }
    CDebugGridWnd* Grid() const { return m_grid; }
    // The text naming the observed device (null in a first-generation window without header).
    QLabel* DeviceLabel() const { return m_device; }
    // The first generation's header button that opens the settings (null without header).
    QPushButton* HeaderButton() const { return m_headerButton; }
    QAction* RecordAction() const { return m_record; }
    QMenuBar* Menu() const { return m_menu; }

    // Hooks of the main dialog: About box, and "no observer open" when the window is gone.
    std::function<void()> onAbout;
    std::function<void()> onDestroyed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ChooseSaveFile();
    void ShowTitle();
    void RestorePlacement();
    void SavePlacement();

    ObserverLayout m_layout;
    std::shared_ptr<CObserverSlot> m_slot;
    CDebugGridWnd* m_grid;
    QLabel* m_caption = nullptr;
    QLabel* m_device = nullptr;
    QPushButton* m_headerButton = nullptr;
    QMenuBar* m_menu;
    QAction* m_record;
    QTimer* m_timer;
    bool m_recording = false;
};

}  // namespace driverkit
