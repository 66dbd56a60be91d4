#pragma once
// Undo and redo of configuration edits. Every edit of the configuration views records the
// command that reverses it; undoing runs that command, whose own edit records the reverse of
// the reverse as a redo step. The document keeps one history for tree edits; every device and
// group keeps one for the edits of its items.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/XObject.h"
#include "server/Views.h"

namespace quorvix {

class CVars;

class CHistoryCommand : public xbase::CXObject {
public:
    CHistoryCommand() = default;
    ~CHistoryCommand() override = default;
    // Carries the edit out; the view records its reverse with the mode.
    virtual bool Execute(int mode);
};

class CRemoveObjectCommand : public CHistoryCommand {
public:
    CRemoveObjectCommand(IDataTreeView* view, std::string path);
    bool Execute(int mode) override;

private:
    IDataTreeView* m_view;
    std::string m_path;
};

class CInsertObjectCommand : public CHistoryCommand {
public:
    // Owns the object until an execution hands it to the view.
    CInsertObjectCommand(IDataTreeView* view, std::string parentPath, std::string name,
                         xbase::CXObject* object);
    ~CInsertObjectCommand() override;
    bool Execute(int mode) override;
    xbase::CXObject* GetObject() const { return m_object; }

private:
    IDataTreeView* m_view;
    std::string m_parentPath;
    std::string m_name;
    xbase::CXObject* m_object;
};

class CRenameObjectCommand : public CHistoryCommand {
public:
    CRenameObjectCommand(IDataTreeView* view, std::string path, std::string newName);
    bool Execute(int mode) override;

private:
    IDataTreeView* m_view;
    std::string m_path;
    std::string m_newName;
};

class CDeleteItemsCommand : public CHistoryCommand {
public:
    CDeleteItemsCommand(IVarView* view, std::vector<std::string> paths);
    bool Execute(int mode) override;

private:
    IVarView* m_view;
    std::vector<std::string> m_paths;
};

class CInsertItemsCommand : public CHistoryCommand {
public:
    // Owns the list and its items until an execution hands them to the view.
    CInsertItemsCommand(IVarView* view, CVars* items, std::vector<int32_t> indices);
    ~CInsertItemsCommand() override;
    bool Execute(int mode) override;
    CVars* GetItems() const { return m_items; }

private:
    IVarView* m_view;
    CVars* m_items;
    std::vector<int32_t> m_indices;
};

class CHistory : public xbase::CXObject {
public:
    // A list that holds more than this many commands loses its oldest before the next one.
    static constexpr size_t kLimit = 100;

    CHistory() = default;
    ~CHistory() override;
    CHistory(const CHistory&) = delete;
    CHistory& operator=(const CHistory&) = delete;

    // Takes the command. Mode 0 (a new edit) empties the redo list and goes on the undo list,
    // mode 3 (a redo running) on the undo list, any other mode on the redo list.
    void Add(CHistoryCommand* command, int mode);
    // Runs the newest command; a failing one stays where it was.
    bool Undo();
    bool Redo();
    // Enable the command (when given) while its list is not empty; answer that state.
    bool OnUpdateUndo(ICommandUI* ui) const;
    bool OnUpdateRedo(ICommandUI* ui) const;
    void Clear();

    size_t UndoCount() const { return m_undo.size(); }
    size_t RedoCount() const { return m_redo.size(); }
    // The newest command of each list; null when empty.
    CHistoryCommand* PeekUndo() const { return m_undo.empty() ? nullptr : m_undo.front().get(); }
    CHistoryCommand* PeekRedo() const { return m_redo.empty() ? nullptr : m_redo.front().get(); }

private:
    using List = std::deque<std::unique_ptr<CHistoryCommand>>;  // newest at the front
    bool Run(List& list, int mode);

    List m_undo;
    List m_redo;
};

}  // namespace quorvix
