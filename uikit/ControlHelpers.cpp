/*
 * Serves the dialogs with clipboard access, combo box filling and the handling of tree items and
 * list rows. The combo fillers build on one another: the resource variants load a string and pass
 * it on, and the selecting one fills without a selection before it looks for its entry. Tree items
 * and list rows are both QTreeWidgetItems and keep their image index under the same data role.
 */
#include "uikit/ControlHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QTreeWidget>

#include "base/StringHelpers.h"
#include "platform/resources/Resources.h"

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
    // The cast fails for a plain QCoreApplication as well as for none, so Qt's clipboard is asked
    // for only when a GUI application exists.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return {};
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdString() : std::string();
}

bool CopyTextToClipboard(const char* text) {
    if (!text || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(QString::fromUtf8(text));
    return true;
}

bool FillComboBox(QComboBox& box, const char* list, int select) {
    if (!list)
        return false;
    xbase::CStringArray entries;
    xbase::SplitByString(list, entries, "\n");
    box.setUpdatesEnabled(false);
    box.clear();
    for (const std::string& entry : entries)
        box.addItem(QString::fromStdString(entry));
    box.setUpdatesEnabled(true);
    // Qt makes entry 0 current when an empty box gets its first item, so having no selection takes
    // an explicit -1. With five entries, 4 picks the last one and 5 picks none.
    box.setCurrentIndex(select >= 0 && select < box.count() ? select : -1);
    return true;
}

bool FillComboBoxRes(QComboBox& box, std::uint32_t id, int select) {
    std::string list;
    if (!platform::LoadResourceString(id, list))
        return false;
    return FillComboBox(box, list.c_str(), select);
}

bool FillComboBoxSelect(QComboBox& box, const char* list, const char* text) {
    if (!FillComboBox(box, list, -1))
        return false;
    if (!text)
        return true;
    const QString prefix = QString::fromUtf8(text);
    int found = 0;
    // The box's own prefix search, begun behind entry 0: entry 0 comes last.
    for (int k = 1; k <= box.count(); ++k) {
        // With five entries the order is 1, 2, 3, 4, 0; an empty box never enters the loop, so the
        // modulo never divides by zero.
        int i = k % box.count();
        if (box.itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
            found = i;
            break;
        }
    }
    box.setCurrentIndex(box.count() > 0 ? found : -1);
    return true;
}

bool FillComboBoxResSelect(QComboBox& box, std::uint32_t id, const char* text) {
    std::string list;
    if (!platform::LoadResourceString(id, list))
        return false;
    return FillComboBoxSelect(box, list.c_str(), text);
}

CTreeItemHandle CTreeItemHandle::AddChild(const std::string& text, int image,
                                          QTreeWidgetItem* insertAfter, int selectedImage) const {
    if (!m_tree)
        return {};
    auto* child = new QTreeWidgetItem(QStringList(QString::fromStdString(text)));
    // Image 3 alone gives 3 for the selected state too, 3 with selected image 7 gives 7, and image
    // -1 gives -1 whatever was passed.
    int selected = image == -1 ? -1 : (selectedImage >= 0 ? selectedImage : image);
    child->setData(0, kImageRole, image);
    child->setData(0, kSelectedImageRole, selected);
    int count = m_item ? m_item->childCount() : m_tree->topLevelItemCount();
    // Appending is the fallback: null, kLast and an item that is not a direct child here all end
    // at the count. Following the child at index 1 gives position 2.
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
    // Row 0 is a valid answer for an insert, so its failure is -1, while setting a column reports
    // failure as 0.
    if (!list || item < 0 || subitem < 0)
        return subitem == 0 ? -1 : 0;
    QTreeWidgetItem* row = nullptr;
    int result = 1;
    if (subitem == 0) {
        // An index past the end appends: 10 in a list of three rows becomes 3, and 3 is answered.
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
        // NoUpdate moves the current cell without touching the selection, which is left to
        // setSelected.
        list->setCurrentItem(row, subitem, QItemSelectionModel::NoUpdate);
    }
    return result;
}

void ListSelectOnly(QTreeWidget* list, int item, int subitem) {
    if (!list)
        return;
    // Clearing comes first and does not depend on the row, so an index without a row leaves
    // nothing selected.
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
