#pragma once
// CDataTreeView: the left pane of the main view, the device tree. A QTreeWidget bound to the
// tree presenter: it inserts, finds and selects items for it, hands it clicks, expansions and
// label edits, and shows its menus and dialogs.

#include <QTreeWidget>
#include <functional>

#include "server/ViewHint.h"
#include "ui/DataTreePresenter.h"
#include "ui/MainFrame.h"

namespace quorvix::ui {

class CDataTreeView : public QTreeWidget,
                      public IMainPane,
                      public ITreeControl,
                      public ITreeViewHost,
                      public IDocumentObserver {
public:
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit CDataTreeView(CQuorvixDoc* document, QWidget* parent = nullptr);
    ~CDataTreeView() override;

    CDataTreePresenter& Presenter() { return m_presenter; }
    QTreeWidgetItem* ItemOf(TreeItem item) const {
        return reinterpret_cast<QTreeWidgetItem*>(item);
    }
    static TreeItem Handle(QTreeWidgetItem* item) { return reinterpret_cast<TreeItem>(item); }
    // The menu the last right click showed (0: none); the menu itself while it is open.
    unsigned LastMenu() const { return m_lastMenu; }

    // Stands in for the open menu in tests: the command chosen from it, 0 for none.
    std::function<unsigned(QMenu& menu)> answerMenu;

    // IMainPane.
    CQuorvixDoc* GetDocument() override { return m_presenter.GetDocument(); }
    CHistory* GetPaneHistory() override;
    void PostCommand(unsigned id) override;
    void OnInitialUpdate() override { m_presenter.OnInitialUpdate(); }
    bool CommitEdit() override;

    // ITreeControl.
    void DeleteAllItems() override;
    TreeItem InsertLast(TreeItem parent, const std::string& text, int image,
                        int selectedImage) override;
    void DeleteItem(TreeItem item) override;
    TreeItem GetRoot() const override;
    TreeItem GetChild(TreeItem item) const override;
    TreeItem GetNextSibling(TreeItem item) const override;
    TreeItem GetPrevSibling(TreeItem item) const override;
    TreeItem GetParent(TreeItem item) const override;
    std::string GetText(TreeItem item) const override;
    void SetText(TreeItem item, const std::string& text) override;
    void Expand(TreeItem item, bool expand) override;
    TreeItem GetSelection() const override;
    void SelectItem(TreeItem item) override;
    void EditLabel(TreeItem item) override;
    void SetWaitCursor(bool wait) override;

    // ITreeViewHost.
    void SetCaption(const std::string& caption) override;
    unsigned TrackPopupMenu(unsigned menuId, int x, int y) override;
    bool RunAddDeviceDlg(std::string& clsid, std::string& title) override;
    platform::Window* ParentWindow() override;

    void OnUpdate(const CViewHint& hint) override;

    // The label editor's end: the text goes to the presenter, never into the item.
    void CommitLabel(const QModelIndex& index, const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TreeItem Sibling(TreeItem item, int step) const;
    // The context menu of the current item at the item, as a right click there opens it.
    void MenuFromKeyboard();

    CDataTreePresenter m_presenter;
    unsigned m_lastMenu = 0;
};

}  // namespace quorvix::ui
