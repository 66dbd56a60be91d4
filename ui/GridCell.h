#pragma once
// What the grid kit draws and asks: a cell's look and contents, the data source that fills
// cells and takes edits (one per grid), the cell types registered by index, and the grid as
// the cell types see it.

#include <Qt>
#include <string>
#include <vector>

#include "ui/GridKit.h"

class QFont;
class QPainter;
class QPoint;
class QWidget;

namespace quorvix {

// Extended cell-type styles the kit's cell types read.
inline constexpr long kCellStyleCtrlEnterKeeps = 0x02;    // Ctrl+Enter in the edit does nothing
inline constexpr long kCellStyleDrawLabel = 0x08;         // a drop list draws its label
inline constexpr long kCellStyleButtonOnCurrent = 0x200;  // drop button only on the current cell

enum class CellAlign { Left, Center, Right };

struct CGridCell {
    std::string text;
    std::string label;
    int cellType = 0;  // registration index: 0 normal, 1 check box, 2 arrow, then registered
    long cellTypeEx = 0;
    Color textColor = kUnsetColor;
    Color backColor = kUnsetColor;
    Color hTextColor = kUnsetColor;
    Color hBackColor = kUnsetColor;
    bool readOnly = false;
    const QFont* font = nullptr;
    CellAlign align = CellAlign::Left;
    int joinRight = 0;        // heading: this many columns to the right belong to this cell
    bool joinedLeft = false;  // heading: part of the cell to its left, not drawn itself
};

// The unset colours of a cell are the system's: window text, window, highlight text, highlight.
inline constexpr Color kWindowText = Rgb(0, 0, 0);
inline constexpr Color kWindow = Rgb(255, 255, 255);
inline constexpr Color kHighlightText = Rgb(255, 255, 255);
inline constexpr Color kHighlight = Rgb(0, 120, 215);
Color ColorOr(Color c, Color system);

// A grid's rows and cells. Columns are data columns (after the grid's translation); row -1 is
// the column heading, column -1 the row heading.
class CGridDataSource {
public:
    virtual ~CGridDataSource() = default;
    virtual int GetNumRows() { return 0; }
    // Fills the cell's text (and what else it keeps); false when it has no such cell.
    virtual bool GetCell(int col, int row, CGridCell& cell);
    // Stores the cell's text; false when it keeps nothing.
    virtual bool SetCell(int col, int row, const CGridCell& cell);
    // The Delete key's request to empty a cell.
    virtual bool DeleteCell(int col, int row);
    virtual bool OnEditStart(int col, int row);
    // May change the typed character (UTF-8) or refuse it.
    virtual bool OnEditVerify(int col, int row, std::string& character);
    virtual bool OnEditFinish(int col, int row, const std::string& text, bool cancel);
    virtual bool OnEditContinue(int oldCol, int oldRow, int& newCol, int& newRow);
};

// The parameter of a cell-type notification: the entry list (100), a text (101, 103), a
// position in the list (102).
struct CellTypeParam {
    std::vector<std::string>* list = nullptr;
    std::string* text = nullptr;
    long position = -1;
};

// Cell-type notifications of the drop lists.
inline constexpr int kNotifyListOpening = 100;
inline constexpr int kNotifyChoiceText = 101;
inline constexpr int kNotifyChoicePosition = 102;
inline constexpr int kNotifyCellTextSet = 103;

// The grid as cell types and their windows see it.
class CGridHost {
public:
    virtual ~CGridHost() = default;
    // The grid's cell-type notification; its answer (0 refuses where a message allows it).
    virtual int OnCellType(int typeId, int col, int row, int msg, CellTypeParam& param) = 0;
    // The cell as it is drawn: defaults, data source and the cell-look callback.
    virtual CGridCell GetCellLook(int col, int row) = 0;
    // Sets the cell's text and stores it through the data source.
    virtual void SetCellText(int col, int row, const std::string& text) = 0;
    virtual void RedrawCell(int col, int row) = 0;
    virtual bool MultiSelect() const = 0;
    virtual GridCellPos CurrentCell() const = 0;
    virtual void GotoCell(int col, int row) = 0;
    // In the cell area's coordinates; the area's own rectangle.
    virtual GridRect CellRect(int col, int row) const = 0;
    virtual GridRect AreaRect() const = 0;
    // The grid's default font; null when it has none.
    virtual const QFont* DefaultFont() const = 0;
    // The window of the cells (the parent of lists and edits); null without windows.
    virtual QWidget* CellArea() const = 0;
    virtual void FocusCells() = 0;
};

// A kind of cell, registered once with a grid and serving all cells of that index. Drawing
// and input come with their rectangles in the cell area's coordinates.
class CGridCellType {
public:
    virtual ~CGridCellType() = default;
    virtual std::string GetName() const { return "Normal"; }
    virtual std::string GetId() const { return std::string(); }
    // Where an edit of the cell goes.
    virtual GridRect EditArea(const GridRect& cell) const { return cell; }
    // Mouse and keys: true when handled (the grid then does nothing more).
    virtual bool OnLClicked(CGridHost&, int, int, bool /*down*/, const GridRect&, const QPoint&,
                            Qt::KeyboardModifiers) {
        return false;
    }
    virtual bool OnDClicked(CGridHost&, int, int, const GridRect&, const QPoint&,
                            Qt::KeyboardModifiers) {
        return false;
    }
    virtual bool OnKeyDown(CGridHost&, int, int, int /*key*/, Qt::KeyboardModifiers) {
        return false;
    }
    virtual bool OnCharDown(CGridHost&, int, int, int /*character*/) { return false; }
    virtual bool OnMouseMove(CGridHost&, int, int, const QPoint&, bool /*leftDown*/) {
        return false;
    }
    virtual void OnDraw(QPainter& p, CGridHost& host, int col, int row, const GridRect& rect,
                        const CGridCell& cell, bool selected, bool current);
    virtual int BestWidth(const CGridCell& cell) const;
    // Forwards to the grid under this type's registration id.
    virtual int OnCellTypeNotify(CGridHost& host, int col, int row, int msg, CellTypeParam& p) {
        return host.OnCellType(m_id, col, row, msg, p);
    }

    int RegistrationId() const { return m_id; }
    void SetRegistration(int id) { m_id = id; }

protected:
    // Background, borders and text of an ordinary cell.
    static void DrawPlain(QPainter& p, const GridRect& rect, const CGridCell& cell, bool selected,
                          const std::string& text);
    static void DrawBorder(QPainter& p, const GridRect& rect);
    static void DrawBackground(QPainter& p, const GridRect& rect, const CGridCell& cell,
                               bool selected);
    static void DrawCellText(QPainter& p, const GridRect& rect, const CGridCell& cell,
                             bool selected, const std::string& text);

    int m_id = 0;
};

// The kit's check box: the text "1" checks it; a click toggles it and stores the cell. The
// window system gives the second click of a quick pair as a double click alone: it toggles too.
class CGridCheckBox : public CGridCellType {
public:
    std::string GetName() const override { return "CheckBox"; }
    bool OnLClicked(CGridHost& host, int col, int row, bool down, const GridRect& rect,
                    const QPoint& pt, Qt::KeyboardModifiers mods) override;
    bool OnDClicked(CGridHost& host, int col, int row, const GridRect& rect, const QPoint& pt,
                    Qt::KeyboardModifiers mods) override {
        return OnLClicked(host, col, row, true, rect, pt, mods);
    }
    bool OnCharDown(CGridHost& host, int col, int row, int character) override;
    void OnDraw(QPainter& p, CGridHost& host, int col, int row, const GridRect& rect,
                const CGridCell& cell, bool selected, bool current) override;
};

// The kit's arrow: a small triangle pointing right, as in the current row's heading.
class CGridArrow : public CGridCellType {
public:
    std::string GetName() const override { return "Arrow"; }
    void OnDraw(QPainter& p, CGridHost& host, int col, int row, const GridRect& rect,
                const CGridCell& cell, bool selected, bool current) override;
};

inline constexpr int kCellTypeNormal = 0;
inline constexpr int kCellTypeCheckBox = 1;
inline constexpr int kCellTypeArrow = 2;

}  // namespace quorvix
