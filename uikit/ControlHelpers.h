#pragma once
// Clipboard text and the small tree and list control operations the dialogs share. A list
// control is a QTreeWidget in report form (one top-level item per row, columns as subitems).

#include <cstdint>
#include <string>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace uikit {

// The clipboard's plain text, empty when there is none or no Qt application runs.
std::string GetClipboardText();
// Puts the text on the clipboard; false for a null text or without a clipboard.
bool CopyTextToClipboard(const char* text);

// Empties the box and adds the entries of the list (one a line) in order, without redrawing
// meanwhile; selects index `select` when it is 0 or more, else nothing. False for a null list.
bool FillComboBox(QComboBox& box, const char* list, int select);
// The same with string resource `id`; false when it is missing (the box stays as it was).
bool FillComboBoxRes(QComboBox& box, std::uint32_t id, int select);
// Fills like FillComboBox; a given text selects the entry it begins (without case), searched
// from entry 1 on and entry 0 last; entry 0 when none does.
bool FillComboBoxSelect(QComboBox& box, const char* list, const char* text);
bool FillComboBoxResSelect(QComboBox& box, std::uint32_t id, const char* text);

// Tree item handle: an item (null: the tree's top level) and its tree control.
class CTreeItemHandle {
public:
    // Insert positions besides an item to follow.
    static QTreeWidgetItem* const kFirst;
    static QTreeWidgetItem* const kLast;

    CTreeItemHandle(QTreeWidgetItem* item = nullptr, QTreeWidget* tree = nullptr)
        : m_item(item), m_tree(tree) {}

    // Inserts a child after `insertAfter` (or kFirst/kLast). Image -1 clears both images;
    // else the selected image is `selectedImage` when >= 0, else the image.
    CTreeItemHandle AddChild(const std::string& text, int image = -1,
                             QTreeWidgetItem* insertAfter = kLast, int selectedImage = -1) const;

    QTreeWidgetItem* Item() const { return m_item; }
    QTreeWidget* Tree() const { return m_tree; }
    int Image() const;
    int SelectedImage() const;

private:
    QTreeWidgetItem* m_item;
    QTreeWidget* m_tree;
};

// Subitem 0 inserts a row at `item` (answers its index, -1 on failure); another subitem sets
// that column of an existing row (answers 1, 0 when the row or column does not exist).
int ListSetItem(QTreeWidget* list, int item, int subitem, const std::string& text, int image = -1,
                bool select = false);
void ListSelectOnly(QTreeWidget* list, int item, int subitem = 0);
int ListGetFirstSelected(QTreeWidget* list);

}  // namespace uikit
