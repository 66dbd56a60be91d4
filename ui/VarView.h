#pragma once
// CVarView: the right pane of the main view. It owns the item grid, keeps it filling the pane,
// passes the document's hints and the item commands to it, and undoes and redoes item edits.

#include <QWidget>

#include "server/ViewHint.h"
#include "ui/MainFrame.h"
#include "ui/VarGrid.h"

namespace quorvix::ui {

class CVarView : public QWidget, public IMainPane, public IDocumentObserver {
public:
    explicit CVarView(CQuorvixDoc* document, QWidget* parent = nullptr);
    ~CVarView() override;

    CVarGrid* Grid() const { return m_grid; }
    CVarViewPresenter& Presenter() const { return m_grid->Presenter(); }
    bool DeleteItems(const std::vector<std::string>& paths, int mode) {
        return Presenter().DeleteItems(paths, mode);
    }
    bool InsertItems(CVars* items, const std::vector<int32_t>& indices, int mode) {
        return Presenter().InsertItems(items, indices, mode);
    }

    // IMainPane.
    CQuorvixDoc* GetDocument() override { return m_document; }
    CHistory* GetPaneHistory() override { return m_grid->GetHistory(); }
    bool PaneCommand(unsigned id, bool& enabled) override;
    void RunPaneCommand(unsigned id) override;
    bool CommitEdit() override { return m_grid->CommitEdit(); }

    void OnUpdate(const CViewHint& hint) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQuorvixDoc* m_document;
    CVarGrid* m_grid;
};

}  // namespace quorvix::ui
