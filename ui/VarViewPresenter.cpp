/*
 * Turns keys, menu choices, commands, finished edits and document hints into changes of the shown
 * node's items and redraws of the grid. m_node is the node whose items are shown, or null; the
 * user's editing needs a node and a stopped document. PlanSetup chooses the columns and fills the
 * maps by which the other methods turn grid columns into ids. Undo works in pairs: a change stores
 * a history command that calls back into the presenter, and that call stores its own opposite.
 * Clipboard lines become items by way of ParseIecDeclaration.
 */
#include "ui/VarViewPresenter.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "base/Format.h"
#include "base/LockAble.h"
#include "base/StringHelpers.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/History.h"
#include "server/Identifier.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "server/Vars.h"
#include "server/ViewHint.h"

namespace quorvix::ui {

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Digits from `at` as a number; false when there are none or it does not fit.
bool ReadNumber(const std::string& text, size_t& at, long long& value) {
    const size_t start = at;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // The limit is tested after each digit, so `value` is at most INT_MAX before the
        // multiplication and cannot overflow, however many digits follow.
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX)
            return false;
        ++at;
    }
    return at > start;
}

// "%ix1.3" as a bit number: 16 * byte + bit. Blanks go first; an address without a digit, a
// point after the digits, or whose bit number does not fit stays as it is.
void RewriteBitAddress(std::string& address, const char* letters) {
    address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
    size_t at = address.find_first_of("0123456789");
    if (at == std::string::npos)
        return;
    long long a = 0, b = 0;
    if (!ReadNumber(address, at, a) || at >= address.size() || address[at] != '.')
        return;
    ++at;
    // A point with no digit after it counts as bit 0, so "%ix2." becomes "%ix32".
    if (at < address.size() && std::isdigit(static_cast<unsigned char>(address[at])) &&
        !ReadNumber(address, at, b))
        return;
    // "%ix1.3" gives 16 * 1 + 3 = 19 and so "%ix19". Both parts are at most INT_MAX, so the sum
    // fits a long long and can be tested before the cast.
    const long long bit = 16 * a + b;
    if (bit > INT_MAX)
        return;
    // The address is built anew from the letter and the number; whatever else stood in the text is
    // dropped.
    address = xbase::Format("%%%sx%d", letters, static_cast<int>(bit));
}

// Gives an item its name back; the history of the item's group holds it.
class CRenameItemCommand : public CHistoryCommand {
public:
    CRenameItemCommand(CVarViewPresenter* view, std::string path, std::string name)
        : m_view(view), m_path(std::move(path)), m_name(std::move(name)) {}
    // RenameItem stores the opposite rename under the same mode, which is how an undo leaves a
    // step to redo.
    bool Execute(int mode) override { return m_view && m_view->RenameItem(m_path, m_name, mode); }

private:
    CVarViewPresenter* m_view;
    std::string m_path;
    std::string m_name;
};

// Gives an item its comment or its address (with the conversion it had) back.
class CItemTextCommand : public CHistoryCommand {
public:
    CItemTextCommand(CVarViewPresenter* view, std::string path, int id, std::string text,
                     int32_t conversion)
        : m_view(view),
          m_path(std::move(path)),
          m_id(id),
          m_text(std::move(text)),
          m_conversion(conversion) {}
    // The conversion matters only when the id is the address; RestoreItemText ignores it for a
    // comment.
    bool Execute(int mode) override {
        return m_view && m_view->RestoreItemText(m_path, m_id, m_text, m_conversion, mode);
    }

private:
    CVarViewPresenter* m_view;
    std::string m_path;
    int m_id;
    std::string m_text;
    int32_t m_conversion;
};

}  // namespace

// "lamp at %ix1.3: BOOL;" gives the name "lamp", the address "%ix19" and type 4. The line is cut
// at " at " and the rest at ": ", and each cut must give two parts. The type may be in any case,
// while the address is matched as written.
bool ParseIecDeclaration(const std::string& line, std::string& name, std::string& address,
                         int& dataType, int& conversion) {
    dataType = 0;
    std::string text = line;
    text.erase(std::remove(text.begin(), text.end(), ';'), text.end());
    xbase::CStringArray parts;
    if (xbase::SplitByString(text, parts, " at ") != 2)
        return false;
    name = parts[0];
    xbase::CStringArray declaration;
    if (xbase::SplitByString(parts[1], declaration, ": ") != 2)
        return false;
    address = declaration[0];
    const std::string type = Lower(declaration[1]);
    if (type == "bool") {
        dataType = 4;
        conversion = kConvDefault;
        // A bit in the marker area only has its letters changed, so "%mx1.3" becomes "%mw1.3";
        // input and output bits are renumbered instead.
        if (address.find("mx") != std::string::npos)
            ReplaceAll(address, "mx", "mw");
        else if (address.find("ix") != std::string::npos)
            RewriteBitAddress(address, "i");
        else if (address.find("qx") != std::string::npos)
            RewriteBitAddress(address, "q");
    } else if (type == "word") {
        dataType = 8;
        conversion = kConvUnsigned;
    } else if (type == "udint" || type == "real") {
        // Both types share the data type and differ only in the conversion. Their addresses go
        // from "mw" to "md", so "%mw4" becomes "%md4" with the number kept.
        dataType = 10;
        conversion = type == "real" ? kConvIeee : kConvUnsigned;
        ReplaceAll(address, "mw", "md");
    }
    // An unknown type leaves `dataType` at 0 and `conversion` untouched, though name and address
    // are already filled in. Callers may use the results only after true.
    return dataType != 0;
}

std::vector<std::string> ClipboardLines(std::string text, bool dropLeading) {
    // A Windows line end turns into two newlines here, which is why runs are collapsed before the
    // text is split.
    std::replace(text.begin(), text.end(), '\r', '\n');
    xbase::CollapseChar(text, '\n');
    // A text of nothing but newlines has no first other character and is erased whole.
    if (dropLeading)
        text.erase(0, text.find_first_not_of('\n') == std::string::npos
                          ? text.size()
                          : text.find_first_not_of('\n'));
    xbase::CStringArray lines;
    xbase::SplitByChar(text, lines, '\n');
    return lines;
}

CVarViewPresenter::CVarViewPresenter(CQuorvixDoc* document, IVarGridControl& grid)
    : m_document(document), m_grid(grid) {
    m_core.SetTypeName(kGridContext);
    m_core.SetDocument(document);
}

CVarViewPresenter::~CVarViewPresenter() = default;

bool CVarViewPresenter::IsRunning() const {
    return m_document && m_document->IsRunning();
}

// Asks the document afresh, whereas m_running keeps the state of the last set-up.
bool CVarViewPresenter::CanEdit() const {
    return m_node && !IsRunning();
}

void CVarViewPresenter::MarkModified() {
    if (m_document)
        m_document->SetModifiedFlag();
}

// The node is stored before the set-up because PlanSetup counts the rows through it. Null is
// allowed and leaves the grid without a node to show.
void CVarViewPresenter::SetNode(CIdentifier* node) {
    m_node = node;
    m_grid.Setup();
}

CHistory* CVarViewPresenter::GetHistory() const {
    return m_node ? &m_node->GetHistory() : nullptr;
}

// Takes over the command: the history of the shown node gets it, or it is deleted when no node is
// shown. Callers must not use the pointer afterwards.
void CVarViewPresenter::AddToHistory(CHistoryCommand* command, int mode) {
    if (!command)
        return;
    if (!m_node) {
        delete command;
        return;
    }
    command->SetDocument(m_document);
    m_node->GetHistory().Add(command, mode);
}

CVarViewPresenter::SetupPlan CVarViewPresenter::PlanSetup(
    IColumnWidthStore& widths, const std::function<int(const std::string&)>& headingWidth) {
    // The catalogue is built once, at the first set-up with a document, and kept for later ones.
    if (m_document && !m_catalogue.IsBuilt())
        m_catalogue.Build(m_core);
    SetupPlan plan;
    // m_running records the state this layout was made for. CellLook goes by it, so locks and
    // colours match the columns until the next set-up.
    plan.running = m_running = IsRunning();
    plan.ids = VarGridLayout(plan.running);
    m_maps.Clear();
    m_maps.Build(plan.ids);
    // The translated heading is measured, so the default width follows the language. Without a
    // measuring function 0 is passed and the plain default holds.
    for (int id : plan.ids)
        plan.widths.push_back(ReadColumnWidth(
            widths, id, plan.running,
            headingWidth ? headingWidth(m_core.Translate(VarColumnHeading(id))) : 0));
    if (m_node)
        plan.rows = m_node->GetVarCount();
    return plan;
}

// Negative positions are the grid's own headings: row -1 is the heading line and column -1 the
// strip at the left. A cell with no item or no column id is left as it came in.
void CVarViewPresenter::CellLook(int col, int row, GridCellPos current, CGridCell& cell) {
    if (!m_node)
        return;
    if (row < 0) {
        const int id = m_maps.IdOf(col);
        if (col >= 0 && id >= 0)
            VarHeadingLook(id, m_core.Translate(VarColumnHeading(id)), cell);
        return;
    }
    if (col < 0) {
        cell.cellType = row == current.row ? kCellTypeArrow : kCellTypeNormal;
        return;
    }
    const int id = m_maps.IdOf(col);
    CVar* item = row < m_node->GetVarCount() ? m_node->GetVar(row) : nullptr;
    if (!item || id < 0)
        return;
    VarRowState state;
    state.readOnly = item->IsReadOnly();
    state.dataType = item->GetDataType();
    // Values are fetched only for the desired and actual columns. The range test relies on their
    // four ids being consecutive, and a time stamp that is not valid makes the cell white.
    if (id >= kColDesiredValue && id <= kColTime) {
        const CVarValues values = item->GetValues();
        state.desiredValid = values.desired.time.GetStatus() == xbase::CXDateTime::valid;
        state.actualValid = values.current.time.GetStatus() == xbase::CXDateTime::valid;
    }
    VarCellLook(id, state, m_running, m_catalogue, m_types, cell);
}

bool CVarViewPresenter::OnKey(VarKey key, bool shift) {
    const GridCellPos current = m_grid.CurrentCell();
    const int rows = m_grid.RowCount();
    std::string address;
    // Without a node or rows the address stays empty, which makes Tab go back where it would
    // otherwise add an item.
    if (m_node && rows > 0)
        m_node->GetCellText(rows - 1, kColAddress, address);
    const VarKeyMove move = VarGridKey(key, shift, current, m_maps.Count(), rows, address.empty());
    if (!move.handled)
        return false;
    if (move.addItem) {
        // While running nothing is added: the cycle walks the list.
        if (!CanEdit())
            return true;
        // AddItem moves to the new row itself, so the target of the move is not used here.
        AddItem();
        return true;
    }
    // A move that leads nowhere, such as Shift+Tab in the first cell, still counts as handled and
    // does not fall through to the kit.
    if (move.target.col >= 0 && move.target.row >= 0 && !(move.target == current))
        m_grid.MoveTo(move.target.col, move.target.row);
    return true;
}

// A press opens the dialog only while running and only on the desired value or its time. Other
// presses do nothing here.
void CVarViewPresenter::OnLeftPress(int col, int row) {
    const int id = m_maps.IdOf(col);
    if (!IsRunning() || m_dialogOpen || !m_node ||
        (id != kColDesiredValue && id != kColDesiredTime))
        return;
    CVar* item = row >= 0 && row < m_node->GetVarCount() ? m_node->GetVar(row) : nullptr;
    if (!item)
        return;
    // Set for as long as the dialog runs, so a press that arrives meanwhile does not open a second
    // one. It must be cleared whether the dialog was confirmed or not.
    m_dialogOpen = true;
    const bool ok = m_grid.RunDesiredValueDialog(*item);
    m_dialogOpen = false;
    if (ok)
        m_grid.RedrawRangeById(kColName, row, kColStatus);
}

std::vector<VarMenuEntry> CVarViewPresenter::MenuEntries() {
    std::vector<VarMenuEntry> entries;
    if (!CanEdit())
        return entries;
    entries.push_back({kMenuAddItem, m_core.Translate("&Add item\tCtrl+I")});
    entries.push_back({kMenuInsertItem, m_core.Translate("&Insert item")});
    entries.push_back({kMenuDeleteItems, m_core.Translate("&Delete items")});
    // The clipboard is read each time the menu is made, so the entry is there only when a
    // declaration is found at that moment.
    if (CanInsertFromClipboard()) {
        entries.push_back({0, std::string()});
        entries.push_back(
            {kMenuInsertFromClipboard, m_core.Translate("Insert items from &clipboard")});
    }
    return entries;
}

void CVarViewPresenter::OnMenuCommand(int id) {
    // Asked again because a run may have started while the menu was open.
    if (!CanEdit())
        return;
    switch (id) {
        case kMenuAddItem:
            AddItem();
            break;
        case kMenuInsertItem:
            InsertItems();
            break;
        case kMenuDeleteItems:
            DeleteItems();
            break;
        case kMenuInsertFromClipboard:
            InsertItemsFromClipboard();
            break;
        default:
            break;
    }
}

// Only a refused address is reported. The refused text is passed in because the item does not hold
// it.
void CVarViewPresenter::EditRefused(int id, int row, const std::string& text) {
    if (id != kColAddress || !m_node || row < 0 || row >= m_node->GetVarCount())
        return;
    CDevice* device = FindParentDevice(m_node);
    static const char* const kRefused = "The device '%s' does not accept the address '%s'.";
    m_grid.ShowStatus(
        xbase::Format(xbase::CheckedFormat(m_core.Translate(kRefused), kRefused).c_str(),
                      device ? device->GetName().c_str() : "", text.c_str()));
    // Remembered so that EditAccepted or EditCancelled clears the status line, and leaves it alone
    // when nothing was shown.
    m_refusalShown = true;
}

void CVarViewPresenter::EditAccepted() {
    if (!m_refusalShown && !m_noteShown)
        return;
    m_refusalShown = m_noteShown = false;
    m_grid.ShowStatus(std::string());
}

// Takes back only a refusal. A note from ConversionReset tells of a change that was made, so
// cancelling a later edit leaves it up; EditAccepted clears both.
void CVarViewPresenter::EditCancelled() {
    if (!m_refusalShown)
        return;
    m_refusalShown = false;
    m_grid.ShowStatus(std::string());
}

void CVarViewPresenter::ConversionReset(int row) {
    const CVar* item =
        m_node && row >= 0 && row < m_node->GetVarCount() ? m_node->GetVar(row) : nullptr;
    if (!item)
        return;
    // The long name of the conversion taken, from the list its cell offers ("code\tshort\tlong").
    std::string name = std::to_string(item->GetConversion());
    // The note may be wanted before any set-up has built the catalogue.
    if (!m_catalogue.IsBuilt() && m_document)
        m_catalogue.Build(m_core);
    xbase::CStringArray lines;
    xbase::SplitByChar(m_catalogue.ConversionList(item->GetDataType()), lines, '\n');
    // With conversion 2, a line "2\tS\tLong" gives "Long". When no line starts with the code, the
    // number itself stays in the message.
    for (const std::string& line : lines) {
        xbase::CStringArray fields;
        if (xbase::SplitByChar(line, fields, '\t') >= 3 && fields[0] == name) {
            name = fields[2];
            break;
        }
    }
    static const char* const kReset =
        "The conversion of '%s' does not fit its new address: '%s' is taken.";
    m_grid.ShowStatus(xbase::Format(xbase::CheckedFormat(m_core.Translate(kReset), kReset).c_str(),
                                    item->GetName().c_str(), name.c_str()));
    m_noteShown = true;
}

// True for the columns of free text; a column outside the layout has id -1 and gives false.
bool CVarViewPresenter::CanContinueEdit(int column) const {
    const int id = m_maps.IdOf(column);
    return id == kColName || id == kColComment || id == kColAddress;
}

void CVarViewPresenter::AddItem() {
    if (!CanEdit())
        return;
    // The step kept for undo is the deletion of the new item by its path. When no item could be
    // made nothing is stored, and the code below still brings the grid in line with the node.
    if (CVar* item = m_node->CreateNewVar())
        AddToHistory(new CDeleteItemsCommand(this, {item->GetPath()}), kEditNew);
    const int rows = m_node->GetVarCount();
    m_grid.SetRowCount(rows, true);
    if (rows > 0)
        m_grid.MoveTo(0, rows - 1);
    m_grid.RedrawAll();
    MarkModified();
}

CVar* CVarViewPresenter::NewItem(const std::string& name) {
    auto* item = new CVar;
    item->SetDocument(m_document);
    // InsertItems finds the group of an item through this parent, so it must be set before the
    // item goes into a list.
    item->SetParent(m_node);
    if (CDevice* device = FindParentDevice(m_node))
        item->SetDeviceName(device->GetName());
    item->SetUniqueName(name);
    return item;
}

// Passes the list on to InsertItems, which takes it over. An empty list is deleted here, because
// InsertItems turns it away without taking it.
void CVarViewPresenter::InsertNewItems(CVars* items, const std::vector<int32_t>& indices) {
    if (items->GetSize() > 0) {
        InsertItems(items, indices, kEditNew);
    } else {
        delete items;
    }
}

void CVarViewPresenter::InsertItems() {
    if (!CanEdit())
        return;
    const std::vector<int> rows = SelectedRows(m_grid.SelectedCells());
    m_grid.SetPaint(false);
    auto* items = new CVars;
    std::vector<int32_t> indices;
    // As many items are made as rows are selected, in one block from the first selected row: rows
    // 2 and 5 give the indices 2 and 3. Each index counts on the items before it being in place
    // already. Without a selection nothing is inserted.
    for (size_t i = 0; i < rows.size(); ++i) {
        items->Add(NewItem(NewItemName()));
        indices.push_back(rows.front() + static_cast<int32_t>(i));
    }
    InsertNewItems(items, indices);
    MarkModified();
    m_grid.SetPaint(true);
}

void CVarViewPresenter::DeleteItems() {
    if (!CanEdit())
        return;
    const std::vector<int> rows = SelectedRows(m_grid.SelectedCells());
    m_grid.SetPaint(false);
    std::vector<std::string> paths;
    // Items are handed on by path, since the row numbers change once items are removed. The order
    // does not matter: the other DeleteItems sorts the rows.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (CVar* item = m_node->GetVar(*it))
            paths.push_back(item->GetPath());
    DeleteItems(paths, kEditNew);
    const GridCellPos current = m_grid.CurrentCell();
    m_grid.ClearSelection();
    const int count = m_grid.RowCount();
    // The current row may lie past the end now: row 5 with 4 rows left becomes row 3. Nothing is
    // selected in an emptied grid.
    if (count > 0 && current.col >= 0)
        m_grid.SelectCell(current.col, std::min(std::max(current.row, 0), count - 1));
    MarkModified();
    m_grid.SetPaint(true);
}

bool CVarViewPresenter::CanInsertFromClipboard() const {
    const std::vector<std::string> lines = ClipboardLines(m_grid.ClipboardText(), true);
    std::string name, address;
    int type = 0, conversion = 0;
    // Only the first four lines are tried, which keeps the test short for a long clipboard text.
    // Leading empty lines were dropped so that they do not use up the four.
    for (size_t i = 0; i < lines.size() && i < 4; ++i)
        if (ParseIecDeclaration(lines[i], name, address, type, conversion))
            return true;
    return false;
}

void CVarViewPresenter::InsertItemsFromClipboard() {
    if (!CanEdit())
        return;
    const std::vector<int> rows = SelectedRows(m_grid.SelectedCells());
    // New items go before the first selected row, or to the end without a selection.
    const int position = rows.empty() ? m_node->GetVarCount() : rows.front();
    m_grid.SetPaint(false);
    auto* items = new CVars;
    std::vector<int32_t> indices;
    std::string refused;  // the declarations whose address the device does not take
    // Empty lines need no dropping here, as each line that is no declaration is passed over.
    for (const std::string& line : ClipboardLines(m_grid.ClipboardText(), false)) {
        std::string name, address;
        int type = 0, conversion = 0;
        if (!ParseIecDeclaration(line, name, address, type, conversion))
            continue;
        CVar* item = NewItem(name);
        // The value kind follows from the declared type as an item's address would give it.
        item->SetValueKind(ValueKindOfType(type, conversion, kVarNumber));
        item->SetConversion(conversion);
        // An item without an address reads nothing: it is not made.
        if (!item->SetAddress(address + ",rw")) {
            refused += "\n" + name + ": " + address;
            // The item never gets into the list, so it is released here.
            item->ReleaseShared();
            continue;
        }
        // Counted by the items taken so far, so a refused line leaves no gap: at position 4, with
        // the second of three refused, the others get 4 and 5.
        indices.push_back(position + items->GetSize());
        items->Add(item);
    }
    InsertNewItems(items, indices);
    MarkModified();
    m_grid.SetPaint(true);
    // The message waits until painting is on again, so the new rows can show behind it. It names
    // all refused addresses at once, and the accepted items stay.
    if (!refused.empty()) {
        CDevice* device = FindParentDevice(m_node);
        static const char* const kRefused =
            "The device '%s' does not accept these addresses; no item was made for them:";
        m_core.MessageBox(
            m_grid.OwnerWindow(),
            xbase::Format(xbase::CheckedFormat(m_core.Translate(kRefused), kRefused).c_str(),
                          device ? device->GetName().c_str() : "") +
                refused,
            m_core.Translate("Insert items from clipboard"),
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
}

// Depends on the id alone, so a pane can tell whether a command is its own before it asks whether
// it is enabled.
bool CVarViewPresenter::HandlesCommand(unsigned id) {
    return id == kCmdAddItem || id == kCmdItemAdd || id == kCmdItemInsert || id == kCmdItemDelete ||
           id == kCmdInsertFromClipboard;
}

bool CVarViewPresenter::IsCommandEnabled(unsigned id) const {
    if (!HandlesCommand(id) || !CanEdit())
        return false;
    // The clipboard is read and parsed only when its own command is asked about.
    return id != kCmdInsertFromClipboard || CanInsertFromClipboard();
}

bool CVarViewPresenter::OnCommand(unsigned id) {
    // Checked again at the moment of running, so a command sent while the document runs has no
    // effect and returns false.
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
        case kCmdAddItem:
        case kCmdItemAdd:
            AddItem();
            break;
        case kCmdItemInsert:
            InsertItems();
            break;
        case kCmdItemDelete:
            DeleteItems();
            break;
        case kCmdInsertFromClipboard:
            InsertItemsFromClipboard();
            break;
        default:
            return false;
    }
    return true;
}

void CVarViewPresenter::OnUpdate(const CViewHint& hint) {
    CData* data = m_document ? m_document->GetData() : nullptr;
    switch (hint.code) {
        case kHintRefresh:
            Refresh();
            break;
        case kHintItemAdded:
            // A grid that already shows rows only grows and moves to the last one. An empty grid
            // or one without a node switches to the node named by the hint, with a full set-up.
            if (m_grid.RowCount() > 0 && m_node) {
                const int rows = m_node->GetVarCount();
                m_grid.SetRowCount(rows, false);
                m_grid.MoveTo(0, rows - 1);
                m_grid.RedrawAll();
            } else {
                SetNode(data ? data->GetIdentifierById(static_cast<int32_t>(hint.node)) : nullptr);
            }
            break;
        case kHintLanguageChanged:
        case kHintTextRenamed:
            m_grid.RedrawAll();
            break;
        case kHintRunStarted:
        case kHintStopRequested:
            // The column layout differs between the two states, so a redraw alone would leave the
            // wrong columns and maps.
            m_grid.Setup();
            break;
        case kHintSelectionChanged: {
            CIdentifier* node =
                data ? data->GetIdentifierById(static_cast<int32_t>(hint.node)) : nullptr;
            SetNode(node);
            // An id that names no node gives null, and the grid is then redrawn empty.
            if (!node)
                m_grid.RedrawAll();
            break;
        }
        case kHintContentsReplaced:
            // The node belongs to the contents that were replaced, so the pointer is given up
            // before anything reads through it.
            SetNode(nullptr);
            m_grid.RedrawAll();
            break;
        default:
            break;
    }
}

void CVarViewPresenter::Refresh() {
    // The local copy makes sure that the node locked is the node unlocked, even if m_node changes
    // in between.
    CIdentifier* node = m_node;
    if (!node || (node->GetKind() != xbase::kKindGroup && node->GetKind() != xbase::kKindDevice))
        return;
    // Unlock stands after the loop, so the loop must not return early.
    node->LockFor("CViewHint::hintCheckVarsForRefresh", xbase::CLockAble::kInfinite);
    // Only rows in view are visited. Marks on the others stay set, and are taken by a refresh that
    // finds the row in view.
    const int bottom = std::min(m_grid.BottomRow(), node->GetVarCount());
    for (int row = std::max(m_grid.TopRow(), 0); row < bottom; ++row) {
        CVar* item = node->GetVar(row);
        if (!item)
            continue;
        // Taken in one step: a mark the cycle sets meanwhile stays for the next refresh.
        const std::uint16_t marks =
            item->TakeFlagsA(kVarValueUpdated | kVarDesiredUpdated | kVarStatusUpdated);
        // Each mark redraws its own columns, so a new value does not repaint the whole row.
        if (marks & kVarValueUpdated)
            m_grid.RedrawRangeById(kColValue, row, kColTime);
        if (marks & kVarDesiredUpdated)
            m_grid.RedrawRangeById(kColDesiredValue, row, kColDesiredTime);
        if (marks & kVarStatusUpdated)
            m_grid.RedrawRangeById(kColStatus, row, kColStatus);
    }
    node->Unlock();
}

// Deletes by path and keeps the removed items for undo. It serves the menu, commands, undo and
// redo, with `mode` handed on to the history.
bool CVarViewPresenter::DeleteItems(const std::vector<std::string>& paths, int mode) {
    CData* data = m_document ? m_document->GetData() : nullptr;
    if (!data)
        return true;
    CIdentifier* group = nullptr;
    std::vector<int32_t> rows;
    for (const std::string& path : paths) {
        CVar* item = data->FindItemByPath(path.c_str());
        auto* parent = item ? dynamic_cast<CIdentifier*>(item->GetParent()) : nullptr;
        // The first item accepted decides the group. Paths that find nothing, lead to another
        // group or name a read-only item are passed over.
        if (!parent || (group && parent != group) || item->IsReadOnly())
            continue;
        group = parent;
        const int index = parent->IndexOfVar(item->GetName());
        // A path given twice must not enter its row twice, or a second item would be removed at
        // that index.
        if (index >= 0 && std::find(rows.begin(), rows.end(), index) == rows.end())
            rows.push_back(index);
    }
    // Ascending order lets undo put each item back at its old index: with rows 1 and 3, the item
    // for 1 goes in first, and then index 3 is right again.
    std::sort(rows.begin(), rows.end());
    // The items are gathered before any is removed, because the rows no longer lead to them
    // afterwards.
    auto* holder = new CVars;
    for (int32_t row : rows)
        holder->Add(group->GetVar(row));
    // Removal runs from the back so that the lower indices still to come stay valid.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        group->RemoveVarAt(*it);
        if (group == m_node)
            m_grid.DeleteRow(*it);
    }
    // Undo and redo run here too: the rows shown change at once, not at the next click.
    if (group && group == m_node)
        m_grid.RedrawAll();
    if (holder->GetSize() > 0) {
        // Holder and rows run in parallel, as InsertItems needs them: the item at place i goes
        // back to index i of `rows`.
        AddToHistory(new CInsertItemsCommand(this, holder, rows), mode);
        return true;
    }
    delete holder;
    // No item has any of the paths: an undo that finds nothing keeps its step.
    return paths.empty();
}

bool CVarViewPresenter::RenameItem(const std::string& path, const std::string& name, int mode) {
    CData* data = m_document ? m_document->GetData() : nullptr;
    CVar* item = data ? data->FindItemByPath(path.c_str()) : nullptr;
    auto* group = item ? dynamic_cast<CIdentifier*>(item->GetParent()) : nullptr;
    const int row = group ? group->IndexOfVar(item->GetName()) : -1;
    if (row < 0)
        return false;
    // Copied before the change, since the undo step needs the name that is about to be replaced.
    const std::string oldName = item->GetName();
    if (!group->SetCellText(row, kColName, name))
        return false;
    // The path is read after the rename, so the opposite command finds the item under its new
    // name.
    AddToHistory(new CRenameItemCommand(this, item->GetPath(), oldName), mode);
    if (group == m_node)
        m_grid.RedrawRangeById(kColName, row, kColStatus);
    return true;
}

// For a rename already done in the grid: the item has its new name and path, and only the step
// back is stored. An unchanged name stores nothing.
void CVarViewPresenter::ItemRenamed(const CVar& item, const std::string& oldName) {
    if (item.GetName() != oldName)
        AddToHistory(new CRenameItemCommand(this, item.GetPath(), oldName), kEditNew);
}

// Puts back a comment or an address and stores the text it replaces as the opposite step. It
// returns false, with nothing stored, when the item is gone or the text is refused.
bool CVarViewPresenter::RestoreItemText(const std::string& path, int id, const std::string& text,
                                        int32_t conversion, int mode) {
    CData* data = m_document ? m_document->GetData() : nullptr;
    CVar* item = data ? data->FindItemByPath(path.c_str()) : nullptr;
    auto* group = item ? dynamic_cast<CIdentifier*>(item->GetParent()) : nullptr;
    const int row = group ? group->IndexOfVar(item->GetName()) : -1;
    std::string oldText;
    if (row < 0 || !group->GetCellText(row, id, oldText))
        return false;
    // Read before the text is set, because a new address can bring another conversion with it.
    const int32_t oldConversion = item->GetConversion();
    if (!group->SetCellText(row, id, text))
        return false;
    // The order matters: the conversion goes in after the address so that the restored one holds,
    // and the value kind is then worked out from both.
    if (id == kColAddress) {
        item->SetConversion(conversion);
        item->SetValueKind(ValueKindOfType(item->GetDataType(), conversion, item->GetValueKind()));
    }
    AddToHistory(new CItemTextCommand(this, item->GetPath(), id, oldText, oldConversion), mode);
    if (group == m_node)
        m_grid.RedrawRangeById(kColName, row, kColStatus);
    return true;
}

// For an edit already made: the caller passes the text and conversion from before it. Unlike
// ItemRenamed, this does not compare old and new.
void CVarViewPresenter::ItemTextChanged(const CVar& item, int id, const std::string& oldText,
                                        int32_t oldConversion) {
    AddToHistory(new CItemTextCommand(this, item.GetPath(), id, oldText, oldConversion), kEditNew);
}

bool CVarViewPresenter::InsertItems(CVars* items, const std::vector<int32_t>& indices, int mode) {
    if (!items)
        return false;
    // Each item needs its own index, so lists of different length are turned away before anything
    // changes.
    if (items->GetSize() == 0 || static_cast<size_t>(items->GetSize()) != indices.size())
        return false;
    std::vector<std::string> paths;
    bool shown = false;  // a row of the grid changed
    for (int i = 0; i < items->GetSize(); ++i) {
        CVar* item = items->GetAt(i);
        // The group comes from the item and not from m_node, so an undo also works for items of a
        // node that is not shown; the grid is then left alone.
        auto* group = dynamic_cast<CIdentifier*>(item->GetParent());
        if (!group || !group->InsertVar(indices[static_cast<size_t>(i)], item)) {
            item->ReleaseShared();
            continue;
        }
        // Items made together, or an item put back after another took its name, keep one
        // name each: an item id names one item.
        item->SetUniqueName();
        // Taken after the name was made unique, since the delete command must find the item by its
        // final path.
        paths.push_back(item->GetPath());
        if (group == m_node) {
            // The row is looked up again by name instead of taken from `indices`, so the grid
            // follows the place the group gave the item.
            m_grid.InsertRow(group->IndexOfVar(item->GetName()));
            shown = true;
        }
    }
    // The list is emptied before it is deleted, because the inserted items now belong to their
    // groups and the others were released above.
    items->RemoveAll(false);
    delete items;
    if (shown)
        m_grid.RedrawAll();
    // One command covers all items put in by this call, so a single undo removes them together.
    if (!paths.empty())
        AddToHistory(new CDeleteItemsCommand(this, paths), mode);
    return true;
}

}  // namespace quorvix::ui
