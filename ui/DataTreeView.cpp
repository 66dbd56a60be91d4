/*
 * Shows the workbook's device tree in a QTreeWidget while leaving the decisions to the presenter
 * it owns. The view is both the control and the window host that the presenter calls, so traffic
 * runs two ways: Qt signals, mouse and key events go in as items, and the answers come back
 * through insert, delete, select, expand and menu calls. Label edits are never written by Qt
 * itself; the delegate hands the text to the presenter. Deletions run with the view's signals
 * blocked, so the presenter hears of no selection change while items go away.
 */
#include "ui/DataTreeView.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include "server/QuorvixDoc.h"
#include "ui/AddDeviceDlg.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/QtText.h"

namespace quorvix::ui {

namespace {

using uikit::Q;

// The images of the kind table: root, group closed and open, device (the open one alike).
QIcon Image(int image, int selectedImage) {
    const QStyle* style = QApplication::style();
    // An index without a case, kImageRoot (0) among them, keeps the drive icon.
    auto pixmap = [style](int index) {
        QStyle::StandardPixmap which = QStyle::SP_DriveNetIcon;
        switch (index) {
            case kImageGroup:
                which = QStyle::SP_DirClosedIcon;
                break;
            case kImageGroupOpen:
                which = QStyle::SP_DirOpenIcon;
                break;
            case kImageDevice:
            case kImageDeviceOpen:
                which = QStyle::SP_ComputerIcon;
                break;
            default:
                break;
        }
        return style->standardIcon(which).pixmap(16, 16);
    };
    QIcon icon;
    if (image < 0)
        return icon;
    icon.addPixmap(pixmap(image), QIcon::Normal);
    // Image 1 with selected image 2 shows a closed folder that opens while selected; a negative
    // selected image repeats the normal one.
    icon.addPixmap(pixmap(selectedImage < 0 ? image : selectedImage), QIcon::Selected);
    return icon;
}

// The label editor: its text goes to the view, which refuses the control's own change.
class CLabelDelegate : public QStyledItemDelegate {
public:
    explicit CLabelDelegate(CDataTreeView* view) : QStyledItemDelegate(view), m_view(view) {}
    // The base class would write the text into the model here. This override leaves the model
    // alone, so the old label stays until SetText is called.
    void setModelData(QWidget* editor, QAbstractItemModel*,
                      const QModelIndex& index) const override {
        // The user property is the one an editor widget declares as its value, so the text is read
        // without knowing the editor's class.
        QByteArray property = editor->metaObject()->userProperty().name();
        m_view->CommitLabel(index, editor->property(property).toString());
    }

private:
    CDataTreeView* m_view;
};

}  // namespace

CDataTreeView::CDataTreeView(CQuorvixDoc* document, QWidget* parent)
    : QTreeWidget(parent), m_presenter(document, *this, *this) {
    setObjectName("treePane");
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);  // no lines at root
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);  // label editing only when asked
    setExpandsOnDoubleClick(false);  // every double click on an item is the view's
    setIconSize(QSize(16, 16));
    // setItemDelegate takes no ownership; the view is passed as the delegate's parent so that it
    // is deleted with the view.
    setItemDelegate(new CLabelDelegate(this));
    // The selection is read back from the control, so a cleared selection is reported too.
    connect(this, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_presenter.OnSelChanged(GetSelection()); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { m_presenter.OnItemExpanding(Handle(item), true); });
    // A collapse cannot be vetoed before it happens: a refused one is undone at once.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        // Expanding again emits itemExpanded, so after a refused collapse the presenter also gets
        // OnItemExpanding with true.
        if (!m_presenter.OnItemExpanding(Handle(item), false))
            item->setExpanded(true);
    });
    if (document)
        document->AddObserver(this);
    // Comes last because filling the tree already works through this control, with its columns,
    // delegate and signal connections in place.
    m_presenter.OnInitialUpdate();
}

CDataTreeView::~CDataTreeView() {
    // Pairs with AddObserver in the constructor; a document given to the view must therefore still
    // exist when the view is destroyed.
    if (CQuorvixDoc* document = m_presenter.GetDocument())
        document->RemoveObserver(this);
}

CHistory* CDataTreeView::GetPaneHistory() {
    CQuorvixDoc* document = m_presenter.GetDocument();
    return document ? document->GetHistory() : nullptr;
}

void CDataTreeView::PostCommand(unsigned id) {
    // The queued call runs from the event loop after the current handler has returned. With the
    // view as context object, a call still pending when the view is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this, id] { m_presenter.OnCommand(id); }, Qt::QueuedConnection);
}

void CDataTreeView::OnUpdate(const CViewHint& hint) {
    m_presenter.OnUpdate(hint);
}

// ---- the control --------------------------------------------------------------------------

void CDataTreeView::DeleteAllItems() {
    QSignalBlocker quiet(this);
    clear();
    viewport()->update();
}

TreeItem CDataTreeView::InsertLast(TreeItem parent, const std::string& text, int image,
                                   int selectedImage) {
    // Both constructors append, which gives the "last child" that the interface promises.
    auto* item =
        parent != kNoItem ? new QTreeWidgetItem(ItemOf(parent)) : new QTreeWidgetItem(this);
    item->setText(0, Q(text));
    item->setIcon(0, Image(image, selectedImage));
    item->setData(0, kImageRole, image);
    // Items are not editable by default, and without this flag editItem would open no editor.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    return Handle(item);
}

void CDataTreeView::DeleteItem(TreeItem item) {
    QSignalBlocker quiet(this);
    // Qt's item destructor detaches the item from the tree and deletes its children, so handles to
    // anything below it are dead afterwards.
    delete ItemOf(item);
}

TreeItem CDataTreeView::GetRoot() const {
    return Handle(topLevelItem(0));
}

TreeItem CDataTreeView::GetChild(TreeItem item) const {
    return item != kNoItem ? Handle(ItemOf(item)->child(0)) : kNoItem;
}

TreeItem CDataTreeView::Sibling(TreeItem handle, int step) const {
    if (handle == kNoItem)
        return kNoItem;
    QTreeWidgetItem* item = ItemOf(handle);
    // A top-level item has no parent item, so its position is looked up in the tree instead. Qt
    // returns null for an index out of range: the last of three children, index 2, asks for 3, and
    // the first asks for -1.
    if (QTreeWidgetItem* parent = item->parent())
        return Handle(parent->child(parent->indexOfChild(item) + step));
    return Handle(topLevelItem(indexOfTopLevelItem(item) + step));
}

TreeItem CDataTreeView::GetNextSibling(TreeItem item) const {
    return Sibling(item, 1);
}

TreeItem CDataTreeView::GetPrevSibling(TreeItem item) const {
    return Sibling(item, -1);
}

TreeItem CDataTreeView::GetParent(TreeItem item) const {
    return item != kNoItem ? Handle(ItemOf(item)->parent()) : kNoItem;
}

std::string CDataTreeView::GetText(TreeItem item) const {
    return item != kNoItem ? ItemOf(item)->text(0).toStdString() : std::string();
}

void CDataTreeView::SetText(TreeItem item, const std::string& text) {
    if (item != kNoItem)
        ItemOf(item)->setText(0, Q(text));
}

void CDataTreeView::Expand(TreeItem item, bool expand) {
    if (item != kNoItem)
        ItemOf(item)->setExpanded(expand);
}

TreeItem CDataTreeView::GetSelection() const {
    const auto selected = selectedItems();
    return selected.isEmpty() ? kNoItem : Handle(selected.front());
}

void CDataTreeView::SelectItem(TreeItem item) {
    // Selecting the selected item again raises no notice. Otherwise the signal connection is
    // direct, so OnSelChanged has run before this returns.
    if (GetSelection() == item)
        return;
    if (item == kNoItem)
        clearSelection();
    else
        setCurrentItem(ItemOf(item));
}

void CDataTreeView::EditLabel(TreeItem item) {
    // NoEditTriggers stops only edits begun by the user; this explicit call still opens the
    // editor.
    if (item != kNoItem)
        editItem(ItemOf(item), 0);
}

void CDataTreeView::SetWaitCursor(bool wait) {
    // The tree's own cursor: a dialog that the operation opens keeps its arrow.
    if (wait)
        viewport()->setCursor(Qt::WaitCursor);
    else
        viewport()->unsetCursor();
}

void CDataTreeView::CommitLabel(const QModelIndex& index, const QString& text) {
    // The cancelled flag is false because the delegate calls this only when an edit is committed.
    m_presenter.OnEndLabelEdit(Handle(itemFromIndex(index)), text.toStdString(), false);
}

// ---- the window around it ---------------------------------------------------------------

void CDataTreeView::SetCaption(const std::string& caption) {
    window()->setWindowTitle(Q(caption));
}

unsigned CDataTreeView::TrackPopupMenu(unsigned menuId, int x, int y) {
    const TreeMenu* table = FindTreeMenu(menuId);
    if (!table)
        return 0;
    m_lastMenu = menuId;
    QMenu menu(Q(TreeMenuText(table->textId, table->popup)), this);
    for (const TreeMenuEntry& entry : table->entries) {
        if (entry.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(Q(TreeMenuText(entry.textId, entry.text)));
        action->setData(entry.id);
        // A command the view does not handle stays enabled and does nothing.
        action->setEnabled(!CDataTreePresenter::HandlesCommand(entry.id) ||
                           m_presenter.IsCommandEnabled(entry.id));
    }
    QAction* chosen = nullptr;
    // When answerMenu is set it replaces the modal menu. Its id counts only if it matches an
    // enabled entry; otherwise the result is 0, as for a dismissed menu.
    if (answerMenu) {
        unsigned id = answerMenu(menu);
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && action->data().toUInt() == id && action->isEnabled())
                chosen = action;
    } else {
        chosen = menu.exec(QPoint(x, y));
    }
    return chosen ? chosen->data().toUInt() : 0;
}

bool CDataTreeView::RunAddDeviceDlg(std::string& clsid, std::string& title) {
    CAddDeviceDlg dialog(this);
    // On anything but OK both output strings stay untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    clsid = dialog.GetClsid();
    title = dialog.GetTitle();
    return true;
}

platform::Window* CDataTreeView::ParentWindow() {
    return uikit::AsWindow(window());
}

// ---- mouse ----------------------------------------------------------------------------------

void CDataTreeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // Reset first, so that it stays 0 when the click opens no menu.
        m_lastMenu = 0;
        const QPoint global = event->globalPosition().toPoint();
        // The press does not reach QTreeWidget, so Qt changes no selection by itself; that is left
        // to the presenter.
        m_presenter.OnRightClick(Handle(itemAt(event->position().toPoint())), global.x(),
                                 global.y());
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// ---- keys -----------------------------------------------------------------------------------

bool CDataTreeView::CommitEdit() {
    // A label being edited is renamed (or refused) as its Enter would do it.
    if (state() == QAbstractItemView::EditingState)
        if (QWidget* editor = indexWidget(currentIndex())) {
            // Must precede closeEditor, which releases the editor holding the text. It leads
            // through the delegate to CommitLabel.
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    return true;
}

void CDataTreeView::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        MenuFromKeyboard();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
        // Only a device's or a group's name can be changed.
        const TreeItem item = GetSelection();
        const int32_t node = m_presenter.NodeOf(item);
        // The root has node id 0, which differs from kNoNode (-1), so it passes the node test and
        // needs its own comparison. The key is consumed even when no editing starts.
        if (item != kNoItem && node != kNoNode && item != GetRoot() &&
            m_presenter.IsCommandEnabled(kTreeRename))
            EditLabel(item);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CDataTreeView::MenuFromKeyboard() {
    QTreeWidgetItem* item = currentItem();
    // Clearing the selection can leave a current item behind, so both are checked.
    if (!item || selectedItems().isEmpty())
        return;
    // Scrolling comes before measuring, so the menu opens beside a visible row: 16 pixels in from
    // the item's left edge, at its bottom.
    scrollToItem(item);
    const QRect r = visualItemRect(item);
    const QPoint global = viewport()->mapToGlobal(QPoint(r.left() + 16, r.bottom()));
    m_lastMenu = 0;
    m_presenter.OnRightClick(Handle(item), global.x(), global.y());
}

void CDataTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Other buttons and clicks the presenter declines go on to Qt, which does not toggle the item
    // because expanding on double click is off.
    if (event->button() == Qt::LeftButton &&
        m_presenter.OnDoubleClick(Handle(itemAt(event->position().toPoint())))) {
        event->accept();
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

}  // namespace quorvix::ui
