#include "uikit/ControlHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QTreeWidget>

namespace uikit {

namespace {
// Images are indexes into the dialog's image list; kept as item data until a list is set.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
// Sentinels only compared, never dereferenced.
QTreeWidgetItem* Sentinel(int n) {
    return reinterpret_cast<QTreeWidgetItem*>(static_cast<intptr_t>(n));
}
}  // namespace

QTreeWidgetItem* const CTreeItemHandle::kFirst = Sentinel(-1);
QTreeWidgetItem* const CTreeItemHandle::kLast = Sentinel(-2);

std::string GetClipboardText() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdString() : std::string();
}

CTreeItemHandle CTreeItemHandle::AddChild(const std::string& text, int image,
                                          QTreeWidgetItem* insertAfter, int selectedImage) const {
    if (!m_tree)
        return {};
    auto* child = new QTreeWidgetItem(QStringList(QString::fromStdString(text)));
    int selected = image == -1 ? -1 : (selectedImage >= 0 ? selectedImage : image);
    child->setData(0, kImageRole, image);
    child->setData(0, kSelectedImageRole, selected);
    int count = m_item ? m_item->childCount() : m_tree->topLevelItemCount();
    int at = count;
    if (insertAfter == kFirst) {
        at = 0;
    } else if (insertAfter != kLast && insertAfter) {
        int index =
            m_item ? m_item->indexOfChild(insertAfter) : m_tree->indexOfTopLevelItem(insertAfter);
        if (index >= 0)
            at = index + 1;
    }
    if (m_item)
        m_item->insertChild(at, child);
    else
        m_tree->insertTopLevelItem(at, child);
    return {child, m_tree};
}

int CTreeItemHandle::Image() const {
    return m_item ? m_item->data(0, kImageRole).toInt() : -1;
}
int CTreeItemHandle::SelectedImage() const {
    return m_item ? m_item->data(0, kSelectedImageRole).toInt() : -1;
}

int ListSetItem(QTreeWidget* list, int item, int subitem, const std::string& text, int image,
                bool select) {
    if (!list || item < 0 || subitem < 0)
        return subitem == 0 ? -1 : 0;
    QTreeWidgetItem* row = nullptr;
    int result = 1;
    if (subitem == 0) {
        item = std::min(item, list->topLevelItemCount());
        row = new QTreeWidgetItem();
        list->insertTopLevelItem(item, row);
        result = item;
    } else {
        row = list->topLevelItem(item);
        if (!row || subitem >= list->columnCount())
            return 0;
    }
    row->setText(subitem, QString::fromStdString(text));
    if (image != -1)
        row->setData(subitem, kImageRole, image);
    if (select) {
        row->setSelected(true);
        list->setCurrentItem(row, subitem, QItemSelectionModel::NoUpdate);
    }
    return result;
}

void ListSelectOnly(QTreeWidget* list, int item, int subitem) {
    if (!list)
        return;
    list->clearSelection();
    if (QTreeWidgetItem* row = list->topLevelItem(item)) {
        row->setSelected(true);
        list->setCurrentItem(row, std::max(0, subitem), QItemSelectionModel::NoUpdate);
    }
}

int ListGetFirstSelected(QTreeWidget* list) {
    if (!list)
        return -1;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

}  // namespace uikit
