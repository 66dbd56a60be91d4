#include "ui/VarGrid.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QStatusTipEvent>
#include <QTextCursor>
#include <QToolTip>
#include <algorithm>
#include <charconv>

#include "platform/registry/Registry.h"
#include "server/Identifier.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "ui/EditDesiredValueDlg.h"
#include "ui/GridHeading.h"
#include "ui/XCellEdit.h"
#include "uikit/ControlHelpers.h"
#include "uikit/MessageBoxPresenter.h"

namespace quorvix::ui {

namespace {
std::string ProfilePath(const std::string& section) {
    return "Software\\Quorvix\\Quorvix\\" + section;
}
}  // namespace

// ---- data source ------------------------------------------------------------------------------

int CVarTableSource::GetNumRows() {
    return m_node ? m_node->GetVarCount() : 0;
}

bool CVarTableSource::GetCell(int col, int row, CGridCell& cell) {
    if (!m_node || row < 0)
        return false;
    return m_node->GetCellText(row, col, cell.text);
}

bool CVarTableSource::SetCell(int col, int row, const CGridCell& cell) {
    if (!m_node)
        return false;
    if (col == kColReadOnly)
        return m_node->SetCellText(row, col, cell.text, m_grid);
    return true;
}

bool CVarTableSource::OnEditFinish(int col, int row, const std::string& text, bool cancel) {
    if (!m_node)
        return true;
    if (cancel) {
        // Escape threw the text away: what was said about it goes too.
        if (m_presenter)
            m_presenter->EditCancelled();
        return true;
    }
    // The cycle thread reads the items while the online display runs: nothing is edited then.
    if (m_presenter && m_presenter->IsRunning())
        return false;
    const CVar* item = m_node->GetVar(row);
    if (!item)
        return true;
    // An edit left as it was changes nothing (the device is not asked about the address again).
    std::string shown;
    if (m_node->GetCellText(row, col, shown) && shown == text)
        return true;
    const std::string before = item->GetName();
    const int32_t conversion = item->GetConversion();
    if (!m_node->SetCellText(row, col, text, m_grid)) {
        // The edit stays open with its text, and says why.
        if (m_presenter)
            m_presenter->EditRefused(col, row, text);
        return false;
    }
    if (m_presenter) {
        m_presenter->EditAccepted();
        if (col == kColName)
            m_presenter->ItemRenamed(*item, before);
        else if (col == kColComment || col == kColAddress)
            m_presenter->ItemTextChanged(*item, col, shown, conversion);
        // An item without a conversion takes its type's own with an address; one that had
        // its own loses it only where the new type cannot have it.
        if (col == kColAddress && conversion != kConvDefault && item->GetConversion() != conversion)
            m_presenter->ConversionReset(row);
    }
    return true;
}

// ---- widths -----------------------------------------------------------------------------------

std::optional<int> CProfileWidthStore::Read(const std::string& section, const std::string& key) {
    auto text =
        platform::Registry::GetString(platform::Hive::CurrentUser, ProfilePath(section), key);
    if (!text || text->empty())
        return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

void CProfileWidthStore::Write(const std::string& section, const std::string& key, int width) {
    platform::Registry::SetString(platform::Hive::CurrentUser, ProfilePath(section), key,
                                  std::to_string(width));
}

// ---- grid -------------------------------------------------------------------------------------

CVarGrid::CVarGrid(CQuorvixDoc* document, QWidget* parent)
    : CXGridCtrl(parent), m_presenter(std::make_unique<CVarViewPresenter>(document, *this)) {
    setObjectName("varGrid");
}

CVarGrid::~CVarGrid() {
    SetDataSource(nullptr);
}

void CVarGrid::CloseLists() {
    m_dropList.CloseList();
    m_dropListThree.CloseList();
}

void CVarGrid::Setup() {
    CloseLists();
    // The rows or the node change under an open edit: its text goes to the item it was typed
    // for, or, refused, is dropped with the rows.
    if (IsEditing() && !CommitEdit())
        CancelEdit();
    SetPaintMode(false);
    CIdentifier* node = m_presenter->GetNode();
    m_source.SetNode(node, this, m_presenter.get());
    SetDataSource(node ? &m_source : nullptr);
    if (!BaseSetupDone()) {
        BaseSetup();
        // An edit left for another window is applied, as a spreadsheet does, not lost.
        SetCancelEditOnLeave(false);
        VarCellTypes types;
        types.dropList = AddCellType(&m_dropList);
        types.dropListThree = AddCellType(&m_dropListThree);
        m_presenter->SetCellTypes(types);
    }
    // A heading's text with the cell's margins on both sides and its frame.
    const QFontMetrics metrics(ColumnHeading() ? ColumnHeading()->font() : font());
    const CVarViewPresenter::SetupPlan plan =
        m_presenter->PlanSetup(m_widths, [&metrics](const std::string& heading) {
            return metrics.horizontalAdvance(QString::fromStdString(heading)) + 12;
        });
    if (plan.running) {
        SetCurrentCellDirect(-1, -1);
        Selection().ClearAll();
        SetMultiSelectMode(false);
    } else {
        SetMultiSelectMode(true);
    }
    EnableJoins(true);
    SetNumberCols(static_cast<int>(plan.ids.size()), false);
    for (size_t col = 0; col < plan.ids.size(); ++col) {
        SetColTranslation(static_cast<int>(col), plan.ids[col]);
        SetColWidth(static_cast<int>(col), plan.widths[col]);
    }
    SetSH_Width(20);
    SetSH_ColWidth(0, 16);
    LockColumns(1);
    if (plan.rows >= 0)
        SetNumberRows(plan.rows, false);
    if (plan.running != m_layoutRunning) {
        // The online display starts with the desired and actual values (and their times) in
        // view, however wide the columns before them are; stopped, the grid starts at its first
        // columns again.
        m_layoutRunning = plan.running;
        if (plan.running)
            ShowValues(true);
        else
            ScrollToCol(GetLockedColumns());
    }
    SetPaintMode(true);
}

void CVarGrid::ShowValues(bool start) {
    const int first = m_presenter->ColumnOf(kColDesiredValue);
    const int last = m_presenter->ColumnOf(kColTime);
    const GridRect from = CellRect(first, -1), to = CellRect(last, -1);
    if (!start && from.left >= 0 && to.left >= 0 && to.right <= AreaRect().right)
        return;  // in view: where the user scrolled to stays
    ScrollToCol(ScrollShowing(ColWidths(), GetLockedColumns(), AreaRect().Width(), first, last));
}

void CVarGrid::resizeEvent(QResizeEvent* event) {
    CXGridCtrl::resizeEvent(event);
    // Narrowed while the run is on, the grid keeps the values and their times in view.
    if (m_layoutRunning)
        ShowValues(false);
}

void CVarGrid::SetRowCount(int rows, bool redraw) {
    if (rows != GetNumberRows())
        CloseLists();
    SetNumberRows(rows, redraw);
}

void CVarGrid::InsertRow(int) {
    CloseLists();
    SetNumberRows(GetNumberRows() + 1, false);
}

void CVarGrid::DeleteRow(int) {
    CloseLists();
    SetNumberRows(std::max(GetNumberRows() - 1, 0), false);
}

void CVarGrid::MoveTo(int col, int row) {
    Selection().ClearAll();
    Selection().StartBlock(col, row);
    GotoCell(col, row);
}

void CVarGrid::SelectCell(int col, int row) {
    SelectRange(col, row, col, row);
    GotoCell(col, row);
}

std::string CVarGrid::ClipboardText() const {
    return clipboard ? clipboard() : uikit::GetClipboardText();
}

void CVarGrid::ShowStatus(const std::string& text) {
    // Up the parents to the main window, whose status bar shows it.
    QStatusTipEvent tip(QString::fromStdString(text));
    QApplication::sendEvent(this, &tip);
    // An edit whose text was refused says why at its cell too: below it, else above it, inside
    // the cells. A tool tip would be a window of its own, which another program may give the
    // keyboard.
    if (IsEditing() && EditCtrl() && !text.empty()) {
        QWidget* area = CellArea();
        if (!m_refusalTip) {
            m_refusalTip = new QLabel(area);
            m_refusalTip->setObjectName("refusalTip");
            m_refusalTip->setFocusPolicy(Qt::NoFocus);
            m_refusalTip->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_refusalTip->setFrameStyle(QFrame::Box | QFrame::Plain);
            m_refusalTip->setMargin(2);
            m_refusalTip->setWordWrap(true);
            m_refusalTip->setAutoFillBackground(true);
            QPalette palette = QToolTip::palette();
            palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
            palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
            m_refusalTip->setPalette(palette);
        }
        m_refusalTip->setText(QString::fromStdString(text));
        const QRect edit = EditCtrl()->geometry();
        // One line where the cells leave room for it, else wrapped at the grid's width.
        const int natural = m_refusalTip->fontMetrics().horizontalAdvance(m_refusalTip->text()) +
                            2 * (m_refusalTip->margin() + m_refusalTip->frameWidth()) + 2;
        const int width = std::min(std::max(edit.width(), natural), area->width());
        const int height = m_refusalTip->heightForWidth(width);
        int x = std::clamp(edit.left(), 0, std::max(area->width() - width, 0));
        int y = edit.bottom() + 1;
        if (y + height > area->height())
            y = std::max(edit.top() - height, 0);
        m_refusalTip->setGeometry(x, y, width, height);
        m_refusalTip->show();
        m_refusalTip->raise();
    } else if (text.empty() && m_refusalTip) {
        m_refusalTip->hide();
    }
}

platform::Window* CVarGrid::OwnerWindow() const {
    return uikit::AsWindow(window());
}

bool CVarGrid::RunDesiredValueDialog(CVar& item) {
    if (runDesiredDialog)
        return runDesiredDialog(item);
    const QCursor saved = cursor();
    CEditDesiredValueDlg dialog(this);
    dialog.SetItem(&item, m_presenter->GetDocument());
    const bool ok = dialog.exec() == QDialog::Accepted;
    setCursor(saved);
    return ok;
}

void CVarGrid::OnGetCell(int col, int row, CGridCell& cell) {
    m_presenter->CellLook(col, row, CXGridCtrl::CurrentCell(), cell);
    CXGridCtrl::OnGetCell(col, row, cell);
}

int CVarGrid::OnCellTypeNotify(int typeId, int col, int row, int msg, CellTypeParam& param) {
    const bool dropList =
        typeId == m_dropList.RegistrationId() || typeId == m_dropListThree.RegistrationId();
    if (dropList) {
        CIdentifier* node = GetNode();
        const CVar* item =
            node && row >= 0 && row < node->GetVarCount() ? node->GetVar(row) : nullptr;
        if (msg == kNotifyListOpening) {
            m_listNode = node;
            m_listItem = item;
        } else if (msg == kNotifyChoiceText &&
                   (!item || node != m_listNode || item != m_listItem)) {
            // The row shows another item than the one the list was opened for: no change.
            return 0;
        } else if (msg == kNotifyCellTextSet && param.text && item) {
            // A choice from a drop list reaches the item at once.
            m_source.OnEditFinish(m_presenter->IdOf(col), row, *param.text, false);
        }
    }
    return CXGridCtrl::OnCellTypeNotify(typeId, col, row, msg, param);
}

bool CVarGrid::OnEditStart(int, int) {
    return !m_presenter->IsRunning();
}

void CVarGrid::OnSetFocus(Qt::FocusReason reason) {
    // The keyboard arriving (Tab, the next-pane key) finds a current cell to type into; a click
    // makes its own.
    if (reason == Qt::MouseFocusReason || m_presenter->IsRunning() || GetCurrentRow() >= 0 ||
        GetNumberRows() == 0 || GetNumberCols() == 0)
        return;
    MoveTo(0, FirstVisibleRow());
}

bool CVarGrid::OnEditContinue(int, int, int& newCol, int&) {
    return m_presenter->CanContinueEdit(newCol);
}

void CVarGrid::OnColSizing(int, int& width) {
    width = std::max(width, kMinColumnWidth);
}

void CVarGrid::OnColSized(int col, int width) {
    const int id = m_presenter->IdOf(col);
    if (id >= 0)
        WriteColumnWidth(m_widths, id, m_presenter->IsRunning(), width);
}

bool CVarGrid::OnKeyDown(int key, Qt::KeyboardModifiers mods) {
    if (CXGridCtrl::OnKeyDown(key, mods))
        return true;
    const bool shift = mods & Qt::ShiftModifier;
    const GridCellPos cur = CXGridCtrl::CurrentCell();
    switch (key) {
        case Qt::Key_F2:
            // The cell's text to change, the caret at its end.
            if (cur.row >= 0 && cur.col >= 0 && m_presenter->CanContinueEdit(cur.col) &&
                StartEdit(cur.col, cur.row))
                EditCtrl()->moveCursor(QTextCursor::End);
            return true;
        case Qt::Key_Menu:
        case Qt::Key_F10:
            if (key == Qt::Key_F10 && mods != Qt::ShiftModifier)
                return false;
            {
                // The row heading's menu, for the current row, at the current cell.
                const GridRect r = CellRect(std::max(cur.col, 0), std::max(cur.row, 0));
                const QPoint at = cur.row >= 0 ? QPoint(r.left + 4, r.bottom) : QPoint(4, 4);
                StartMenu(-1, cur.row, GridSection::SideHeading, CellArea()->mapToGlobal(at));
            }
            return true;
        case Qt::Key_Tab:
            return m_presenter->OnKey(VarKey::Tab, shift);
        case Qt::Key_Backtab:
            return m_presenter->OnKey(VarKey::Tab, true);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return m_presenter->OnKey(VarKey::Enter, shift);
        case Qt::Key_Right:
            if (mods & Qt::ControlModifier)
                return false;
            return m_presenter->OnKey(VarKey::Right, shift);
        case Qt::Key_Down:
            if (mods & Qt::ControlModifier)
                return false;
            return m_presenter->OnKey(VarKey::Down, shift);
        default:
            return false;
    }
}

void CVarGrid::OnCharDown(int character) {
    const GridCellPos cur = CXGridCtrl::CurrentCell();
    if (character == '\t' || character == 0x1B || character == '\r' || cur.row < 0)
        return;
    if (cur.col >= 0 && cur.col <= 2)
        StartEdit(cur.col, cur.row, character);
}

void CVarGrid::OnLClicked(int col, int row, bool down) {
    if (down && col >= 0 && row >= 0)
        m_presenter->OnLeftPress(col, row);
}

void CVarGrid::OnDClicked(int col, int row) {
    if (m_presenter->IsRunning())
        return;
    StartEdit(col, row);
}

bool CVarGrid::OnMenuStart(int, int, GridSection section) {
    EmptyMenu();
    if (section != GridSection::SideHeading)
        return false;
    const std::vector<VarMenuEntry> entries = m_presenter->MenuEntries();
    for (const VarMenuEntry& entry : entries) {
        if (entry.id == 0)
            AddMenuSeparator();
        else
            AddMenuItem(entry.id, entry.text);
    }
    return !entries.empty();
}

void CVarGrid::OnMenuCommand(int, int, GridSection, int item) {
    m_presenter->OnMenuCommand(item);
}

void CVarGrid::OnDrawFocusRect(QPainter& p) {
    if (!m_presenter->IsRunning())
        CXGridCtrl::OnDrawFocusRect(p);
}

}  // namespace quorvix::ui
