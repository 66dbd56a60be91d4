/*
 * Keeps undo and redo as two lists of commands, each of which carries out one edit through a view.
 * Run takes the newest command off its list and executes it with the undo or redo mode; the
 * reverse edit comes back through Add, which picks the list by that mode. A command that carries
 * an object or items owns them until the view accepts them, and its destructor ends whatever was
 * not handed over.
 */
#include "server/History.h"

#include "server/ServerDocument.h"
#include "server/Vars.h"

namespace quorvix {

// ---- commands -------------------------------------------------------------------------------

bool CHistoryCommand::Execute(int) {
    return true;
}

CRemoveObjectCommand::CRemoveObjectCommand(IDataTreeView* view, std::string path)
    : m_view(view), m_path(std::move(path)) {}

bool CRemoveObjectCommand::Execute(int mode) {
    return m_view && m_view->RemoveObject(m_path, mode);
}

CInsertObjectCommand::CInsertObjectCommand(IDataTreeView* view, std::string parentPath,
                                           std::string name, xbase::CXObject* object)
    : m_view(view),
      m_parentPath(std::move(parentPath)),
      m_name(std::move(name)),
      m_object(object) {}

CInsertObjectCommand::~CInsertObjectCommand() {
    if (!m_object)
        return;
    // Devices and groups end through their own release, as the tree ends them.
    const int32_t kind = m_object->GetKind();
    if (kind == xbase::kKindDevice || kind == xbase::kKindGroup)
        m_object->ReleaseShared();
    else
        delete m_object;
}

bool CInsertObjectCommand::Execute(int mode) {
    if (!m_view)
        return false;
    // When the view refuses, m_object stays set, so the command can run again later or end the
    // object in its destructor.
    if (!m_view->InsertObject(m_parentPath, m_name, m_object, mode))
        return false;
    m_object = nullptr;  // the view's now
    return true;
}

CRenameObjectCommand::CRenameObjectCommand(IDataTreeView* view, std::string path,
                                           std::string newName)
    : m_view(view), m_path(std::move(path)), m_newName(std::move(newName)) {}

bool CRenameObjectCommand::Execute(int mode) {
    return m_view && m_view->RenameObject(m_path, m_newName, mode);
}

CDeleteItemsCommand::CDeleteItemsCommand(IVarView* view, std::vector<std::string> paths)
    : m_view(view), m_paths(std::move(paths)) {}

bool CDeleteItemsCommand::Execute(int mode) {
    return m_view && m_view->DeleteItems(m_paths, mode);
}

CInsertItemsCommand::CInsertItemsCommand(IVarView* view, CVars* items, std::vector<int32_t> indices)
    : m_view(view), m_items(items), m_indices(std::move(indices)) {}

CInsertItemsCommand::~CInsertItemsCommand() {
    if (!m_items)
        return;
    // Still set means that no view took the items, so they go before the list that holds them.
    m_items->RemoveAllItems();
    delete m_items;
}

bool CInsertItemsCommand::Execute(int mode) {
    if (!m_view)
        return false;
    if (!m_view->InsertItems(m_items, m_indices, mode))
        return false;
    m_items = nullptr;  // the view's now
    return true;
}

// ---- history --------------------------------------------------------------------------------

CHistory::~CHistory() {
    Clear();
}

void CHistory::Add(CHistoryCommand* command, int mode) {
    if (!command)
        return;
    std::unique_ptr<CHistoryCommand> owned(command);
    // A new edit starts from a state the redo steps were not recorded for, so they are dropped.
    if (mode == kEditNew)
        m_redo.clear();
    List& target = (mode == kEditNew || mode == kEditRedo) ? m_undo : m_redo;
    // The test comes before the push: with 100 commands held nothing is dropped and the list grows
    // to 101, and from then on each push first drops the oldest at the back.
    if (target.size() > kLimit)
        target.pop_back();
    target.push_front(std::move(owned));
}

bool CHistory::Run(List& list, int mode) {
    if (list.empty())
        return false;
    // Off the list while it runs: the edit records its reverse on one of the lists.
    std::unique_ptr<CHistoryCommand> command = std::move(list.front());
    list.pop_front();
    if (!command->Execute(mode)) {
        list.push_front(std::move(command));
        return false;
    }
    // Reached only when the edit was carried out, so a refused step leaves the modified state
    // alone.
    MarkModified(*this);
    return true;
}

bool CHistory::Undo() {
    return Run(m_undo, kEditUndo);
}

bool CHistory::Redo() {
    return Run(m_redo, kEditRedo);
}

bool CHistory::OnUpdateUndo(ICommandUI* ui) const {
    const bool enable = !m_undo.empty();
    if (ui)
        ui->Enable(enable);
    return enable;
}

bool CHistory::OnUpdateRedo(ICommandUI* ui) const {
    const bool enable = !m_redo.empty();
    if (ui)
        ui->Enable(enable);
    return enable;
}

void CHistory::Clear() {
    m_undo.clear();
    m_redo.clear();
}

}  // namespace quorvix
