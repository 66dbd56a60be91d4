/*
 * Hosts the item grid as a child that fills the pane, listens to the document's hints for as long
 * as the pane lives, and forwards hints and commands to the grid's presenter.
 */
#include "ui/VarView.h"

#include "server/Data.h"
#include "server/QuorvixDoc.h"

namespace quorvix::ui {

CVarView::CVarView(CQuorvixDoc* document, QWidget* parent) : QWidget(parent), m_document(document) {
    setObjectName("itemPane");
    setFocusPolicy(Qt::StrongFocus);
    m_grid = new CVarGrid(document, this);
    m_grid->setGeometry(0, 0, width(), height());
    m_grid->show();
    // Focus given to the pane goes on to the cells, so keys reach the grid.
    setFocusProxy(m_grid->CellArea());
    m_grid->Setup();
    if (document)
        document->AddObserver(this);
}

CVarView::~CVarView() {
    if (m_document)
        m_document->RemoveObserver(this);
}

bool CVarView::PaneCommand(unsigned id, bool& enabled) {
    // `enabled` stays untouched for a command that is not the pane's.
    if (!CVarViewPresenter::HandlesCommand(id))
        return false;
    enabled = Presenter().IsCommandEnabled(id);
    return true;
}

void CVarView::RunPaneCommand(unsigned id) {
    Presenter().OnCommand(id);
}

void CVarView::OnUpdate(const CViewHint& hint) {
    Presenter().OnUpdate(hint);
}

void CVarView::resizeEvent(QResizeEvent*) {
    m_grid->setGeometry(0, 0, width(), height());
    m_grid->update();
}

}  // namespace quorvix::ui
