/*
 * Edits the text of one grid cell in a text box laid over it. Place fits the box to the cell and
 * Begin starts the edit; EditKeyAction judges the keys, typed characters and Delete must pass
 * Verify, and Finish offers the text to the grid when a key or a loss of focus ends the edit. If
 * the grid refuses, the same edit goes on with the focus brought back. The cancel and continue
 * flags carry the decision to Finish, and Begin resets them. A second variant can enlarge the box
 * to fit longer text.
 */
#include "ui/XCellEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>

#include "ui/XGridCtrl.h"

namespace quorvix {

namespace {
// Backtab becomes plain Tab here; keyPressEvent keeps the direction by counting Backtab as Shift.
EditKey KeyOf(int key) {
    switch (key) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return EditKey::Tab;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return EditKey::Enter;
        case Qt::Key_Escape:
            return EditKey::Escape;
        case Qt::Key_Left:
            return EditKey::Left;
        case Qt::Key_Right:
            return EditKey::Right;
        case Qt::Key_Up:
            return EditKey::Up;
        case Qt::Key_Down:
            return EditKey::Down;
        case Qt::Key_Delete:
            return EditKey::Delete;
        default:
            return EditKey::Other;
    }
}
}  // namespace

CXCellEdit::CXCellEdit(CXGridCtrl* grid) : QPlainTextEdit(grid->CellArea()), m_grid(grid) {
    setObjectName(QString::number(kCellEditId));
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    document()->setDocumentMargin(1);
    viewport()->setCursor(Qt::IBeamCursor);
    hide();
}

void CXCellEdit::Place(const GridRect& r, const CGridCell& cell) {
    setGeometry(r.left, r.top, r.Width(), r.Height());
    if (cell.font)
        setFont(*cell.font);
    // Kept for Begin, because Finish and focusOutEvent switch read-only off.
    m_cellReadOnly = cell.readOnly;
    m_cellStyle = cell.cellTypeEx;
    const Qt::Alignment a = cell.align == CellAlign::Right    ? Qt::AlignRight
                            : cell.align == CellAlign::Center ? Qt::AlignHCenter
                                                              : Qt::AlignLeft;
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(a);
    document()->setDefaultTextOption(option);
}

void CXCellEdit::Begin() {
    selectAll();
    ensureCursorVisible();
    m_lastKey = 0;
    m_cancel = false;
    m_continue = false;
    setReadOnly(m_cellReadOnly);
}

// The data source is asked first, with the translated column; if it refuses, the grid is not
// asked. TypeCharacter inserts the string as it stands after this call.
bool CXCellEdit::Verify(std::string& character) {
    const GridCellPos c = m_grid->EditCell();
    return m_grid->DataSource()->OnEditVerify(m_grid->GetColTranslation(c.col), c.row, character) &&
           m_grid->OnEditVerify(c.col, c.row, character);
}

void CXCellEdit::TypeCharacter(int character) {
    m_lastKey = character;
    if (character == '\t' || character == '\r' || character == 0x1B || isReadOnly())
        return;
    std::string text = QString(QChar(character)).toStdString();
    if (Verify(text))
        insertPlainText(QString::fromStdString(text));
}

void CXCellEdit::End(const EditKeyResult& result) {
    if (result.kind == EditKeyResult::Cancel) {
        m_cancel = true;
        m_continue = false;
    } else {
        m_contCol = result.cell.col;
        m_contRow = result.cell.row;
        m_continue = true;
    }
    Finish();
}

void CXCellEdit::Finish() {
    // A loss of focus during FinishEdit would lead back here; m_finishing stops that second pass.
    if (m_finishing || !m_grid->IsEditing())
        return;
    m_finishing = true;
    setReadOnly(false);
    const bool taken =
        m_grid->FinishEdit(toPlainText().toStdString(), m_cancel, m_continue, m_contCol, m_contRow);
    m_finishing = false;
    if (taken)
        return;
    if (!m_leavingByClick) {
        // OtherFocusReason keeps focusInEvent from starting the edit a second time. Begin selects
        // the refused text and clears a cancel.
        setFocus(Qt::OtherFocusReason);
        Begin();
        return;
    }
    // The press that took the focus away is still on its way to its window (a node of the
    // tree, another row): it must not act while the refused text stays. The focus comes back
    // once the window system is done with the focus change.
    if (!m_holdingClick) {
        m_holdingClick = true;
        qApp->installEventFilter(this);
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The edit may have ended between the refusal and this queued call.
            if (!m_grid->IsEditing())
                return;
            setFocus(Qt::OtherFocusReason);
            Begin();
        },
        Qt::QueuedConnection);
}

void CXCellEdit::Cancel() {
    m_cancel = true;
    m_continue = false;
    Finish();
}

// Installed on qApp, the filter sees events before their receivers. Press, double click and move
// are swallowed until a release outside this box, which is swallowed too and removes the filter.
bool CXCellEdit::eventFilter(QObject* watched, QEvent* e) {
    if (!m_holdingClick || watched == this || watched == viewport())
        return false;
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return true;
        case QEvent::MouseButtonRelease:
            // The click is over.
            m_holdingClick = false;
            qApp->removeEventFilter(this);
            return true;
        default:
            return false;
    }
}

bool CXCellEdit::event(QEvent* e) {
    // Escape ends the edit before a dialog or an accelerator can take it.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Escape || k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // Accepting the override makes Qt deliver the key as a normal KeyPress instead of
            // triggering a shortcut.
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // Handed over directly, since QWidget's event handling can spend Tab on moving the
            // focus.
            keyPressEvent(k);
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

void CXCellEdit::keyPressEvent(QKeyEvent* e) {
    m_lastKey = e->key();
    const QTextCursor cursor = textCursor();
    EditKeyState s;
    s.cell = m_grid->EditCell();
    s.shift = e->modifiers() & Qt::ShiftModifier || e->key() == Qt::Key_Backtab;
    s.ctrl = e->modifiers() & Qt::ControlModifier;
    // Positions and length both count UTF-16 units. With the text 120 fully selected the state is
    // start 0, end 3, length 3; with the caret before the 0 it is 2, 2, 3.
    s.selStart = cursor.selectionStart();
    s.selEnd = cursor.selectionEnd();
    if (!cursor.hasSelection())
        s.selStart = s.selEnd = cursor.position();
    s.length = static_cast<int>(toPlainText().size());
    s.ctrlEnterKeeps = m_cellStyle & kCellStyleCtrlEnterKeeps;
    const EditKeyResult result = EditKeyAction(KeyOf(e->key()), s);
    switch (result.kind) {
        case EditKeyResult::Consume:
            return;
        case EditKeyResult::Continue:
        case EditKeyResult::Cancel:
            End(result);
            return;
        case EditKeyResult::VerifyDelete: {
            // Verify gets the DEL character 0x7f to stand for a deletion; the base class then
            // removes the text.
            std::string del(1, '\x7f');
            if (!Verify(del))
                return;
            QPlainTextEdit::keyPressEvent(e);
            return;
        }
        case EditKeyResult::Pass:
            break;
    }
    const QString text = e->text();
    // Backspace (0x08) and Ctrl combinations fail this test and go to the base class. For a typed
    // lower-case a, m_lastKey first holds the key code 0x41 and then, from TypeCharacter, the
    // character 0x61.
    if (!text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7f &&
        !(e->modifiers() & Qt::ControlModifier)) {
        for (QChar ch : text)
            TypeCharacter(ch.unicode());
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void CXCellEdit::focusInEvent(QFocusEvent* e) {
    QPlainTextEdit::focusInEvent(e);
    if (e->reason() != Qt::OtherFocusReason)
        Begin();
}

void CXCellEdit::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    // A popup (the edit's own menu, a menu of the menu bar) gives the focus back: the edit
    // stays open, and a command chosen there ends it first.
    if (e->reason() == Qt::PopupFocusReason && m_grid->IsEditing())
        return;
    setReadOnly(false);
    if (!m_grid->IsEditing() || m_finishing)
        return;
    // Qt has already switched to the widget that gains the focus; null means no widget of this
    // program has it.
    QWidget* next = QApplication::focusWidget();
    const bool inGrid = next && (next == m_grid || m_grid->isAncestorOf(next));
    // A move to a widget inside the grid still offers the text to FinishEdit, even with
    // CancelEditOnLeave.
    if (m_grid->CancelEditOnLeave() && !inGrid)
        m_cancel = true;
    if (next != m_grid && !inGrid)
        m_grid->OnKillFocus(next);
    // Matters just for the Finish call below: if the text is refused, it selects the delayed
    // return of the focus.
    m_leavingByClick = e->reason() == Qt::MouseFocusReason;
    Finish();
    m_leavingByClick = false;
}

CXCellExpandEdit::CXCellExpandEdit(CXGridCtrl* grid) : CXCellEdit(grid) {
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] { Expand(); });
}

void CXCellExpandEdit::Begin() {
    CXCellEdit::Begin();
    m_expanding = true;
    // Both heights are read before Expand can change the box.
    m_startHeight = m_currentHeight = height();
    Expand();
}

void CXCellExpandEdit::Expand() {
    const GridCellPos c = m_grid->EditCell();
    if (!m_mayExpand || !m_expanding || !m_grid->CellOverlap() || !m_grid->IsEditing() ||
        m_grid->GetCellLook(c.col, c.row).cellType != kCellTypeNormal)
        return;
    const GridRect area = m_grid->AreaRect();
    const GridRect edit{x(), y(), x() + width(), y() + height()};
    const int left = edit.left + 2;
    // The wrap width runs to the area's right edge and is at least 1: area right 300 and box left
    // 100 give left 102 and width 198. The height 1 << 20 is practically unbounded, and the added
    // characters reserve room beyond the text.
    const QRect measured =
        fontMetrics().boundingRect(QRect(left, edit.top, std::max(area.right - left, 1), 1 << 20),
                                   Qt::TextWordWrap, toPlainText() + " X X");
    // Gives the right edge of the column under a pixel: a column at 100 with width 80 gives 180.
    // Where ColAt finds none, the area's edge serves.
    auto cellRightAt = [this, area](int px) {
        const int col = m_grid->ColAt(px);
        return col < 0 ? area.right : m_grid->ColLeft(col) + m_grid->GetColWidth(col);
    };
    auto cellBottomAt = [this, area](int py) {
        const int row = m_grid->RowAt(py);
        return row < 0 ? area.bottom : m_grid->RowTop(row) + m_grid->GetRowHeight();
    };
    // QRect::right() is left + width - 1, while GridRect's right edge is exclusive, hence the + 1:
    // left 102 and width 40 give 141, then 142.
    const GridRect r = ExpandEditRect(edit, measured.right() + 1, measured.bottom() + 1, area,
                                      cellRightAt, cellBottomAt);
    if (r == edit)
        return;
    setGeometry(r.left, r.top, r.Width(), r.Height());
    m_currentHeight = r.Height();
    m_grid->CellArea()->update();
    ensureCursorVisible();
}

}  // namespace quorvix
