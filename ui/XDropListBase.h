#pragma once
// Drop-list cell types: a button at the cell's right edge opens a list below the cell, and the
// chosen entry becomes the cell's text. CXDropListBase lists the label's lines; CXDropList
// ("XDropList") numbers them by position, preselects the cell's number and sizes the list to
// its widest entry; CXDropListThree ("XDropListThree") reads lines "number\tshort\tlong", lists
// the long texts, shows the short text in the cell and hands the grid the chosen number.

#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "ui/DropListLogic.h"
#include "ui/GridCell.h"
#include "ui/XDropListBox.h"

namespace quorvix {

// How the list measures its entries.
struct DropListMetrics {
    int entryHeight = 12;
    std::function<int(const std::string&)> textWidth;  // pixels; null: the list is not widened
};

// The list about to open: its entries, the one selected (-1: none) and where it lies.
struct DropListPlan {
    std::vector<DropEntry> entries;
    int selected = -1;
    GridRect rect;
};

class CXDropListBase : public CGridCellType {
public:
    CXDropListBase();
    ~CXDropListBase() override;

    std::string GetName() const override { return "DropList"; }
    std::string GetId() const override { return "{1667A6A0-F746-11D0-9C7F-0080C83F712F}"; }
    GridRect EditArea(const GridRect& cell) const override;
    bool OnLClicked(CGridHost& host, int col, int row, bool down, const GridRect& rect,
                    const QPoint& pt, Qt::KeyboardModifiers mods) override;
    bool OnDClicked(CGridHost& host, int col, int row, const GridRect& rect, const QPoint& pt,
                    Qt::KeyboardModifiers mods) override;
    bool OnKeyDown(CGridHost& host, int col, int row, int key, Qt::KeyboardModifiers mods) override;
    bool OnCharDown(CGridHost& host, int col, int row, int character) override;
    bool OnMouseMove(CGridHost& host, int col, int row, const QPoint& pt, bool leftDown) override;
    void OnDraw(QPainter& p, CGridHost& host, int col, int row, const GridRect& rect,
                const CGridCell& cell, bool selected, bool current) override;
    int BestWidth(const CGridCell& cell) const override;

    // Opens the cell's list window; false when it stays closed.
    bool OpenList(CGridHost& host, int col, int row);
    // The list the cell would open (message 100 included); false when it stays closed.
    virtual bool PlanList(CGridHost& host, int col, int row, const DropListMetrics& metrics,
                          DropListPlan& plan);
    // The list took the entry at `position`: 102, 101 and, when the grid agrees, the cell's new
    // text and 103. The list is then closed.
    void TakeEntry(CGridHost& host, int position);
    // The list closed; without a choice the cell is marked as closed without one (-2).
    void ListClosed(bool chosen);
    void CloseList();

    int ListCol() const { return m_listCol; }
    int ListRow() const { return m_listRow; }
    int ButtonWidth() const { return m_buttonWidth; }
    bool ButtonDown() const { return m_buttonDown; }
    CXDropListBox* ListBox() const { return m_box; }
    const std::vector<DropEntry>& OpenEntries() const { return m_open; }

    // The cell's text as the cell shows it.
    virtual std::string DisplayText(const CGridCell& cell) const { return cell.text; }

protected:
    // The entry the list opens on for the cell's text; -1: none.
    virtual int Preselected(const std::vector<DropEntry>&, const std::string&) const { return -1; }
    // The entries of a label.
    virtual std::vector<DropEntry> Entries(const std::string& label) const;
    virtual void DrawButton(QPainter& p, const GridRect& button, bool pressed, bool readOnly);

    int m_buttonWidth;
    bool m_buttonDown = false;
    GridRect m_buttonRect;
    int m_listCol = -1, m_listRow = -1;
    std::vector<DropEntry> m_open;
    QPointer<CXDropListBox> m_box;
    // The base shifts its list right and gives it the focus; the numbered types do neither.
    bool m_numbered = false;
};

class CXDropList : public CXDropListBase {
public:
    CXDropList() { m_numbered = true; }
    std::string GetName() const override { return "XDropList"; }
    std::string GetId() const override { return "{1667A6A0-F746-11D0-9C7F-0080C83F718F}"; }
    bool OnKeyDown(CGridHost& host, int col, int row, int key, Qt::KeyboardModifiers mods) override;
    bool OnCharDown(CGridHost& host, int col, int row, int character) override;
    int OnCellTypeNotify(CGridHost& host, int col, int row, int msg, CellTypeParam& p) override;
    // The item number of the entry last chosen; -1 before any.
    int ChosenNumber() const { return m_chosen; }

protected:
    int Preselected(const std::vector<DropEntry>& entries,
                    const std::string& cellText) const override {
        return EntryForCellText(entries, cellText);
    }
    int m_chosen = -1;
};

class CXDropListThree : public CXDropList {
public:
    std::string GetName() const override { return "XDropListThree"; }
    int OnCellTypeNotify(CGridHost& host, int col, int row, int msg, CellTypeParam& p) override;

    std::string DisplayText(const CGridCell& cell) const override;

protected:
    std::vector<DropEntry> Entries(const std::string& label) const override;
    // The cell holds the chosen line's number.
    int Preselected(const std::vector<DropEntry>& entries,
                    const std::string& cellText) const override {
        return EntryWithNumber(entries, ReadDecimal(cellText));
    }
};

}  // namespace quorvix
