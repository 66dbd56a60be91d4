// Quorvix's window on a display of its own (Xvfb), used with a real pointer and keyboard as an
// engineer commissioning a plant uses it: drop-list entries clicked, read-only boxes ticked with
// selections in other columns, rows inserted from the context menu and undone, and edits the
// device refuses. What the window system does (grabs, focus, repaint) is part of every step.
// The pictures of the steps go to build/gui-shots/xvfb_*.png.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "demo/DemoWorkbook.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/Device.h"
#include "testkit/PtyPair.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/XDisplay.h"
#include "ui/EditDesiredValueDlg.h"
#include "ui/GridHeading.h"
#include "ui/XCellEdit.h"
#include "ui/XDropListBase.h"
#include "ui/XDropListBox.h"
#include "ui/tests/MainWindow.h"
#include "uikit/MessageBoxPresenter.h"
#include "uikit/tests/XvfbApp.h"

namespace quorvix::ui {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using uikit::test::WhenOpen;

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new uikit::test::XvfbEnvironment("quorvix_xvfb"));

// The attributes a saved workbook keeps of an item.
struct SavedItem {
    std::string address;
    int dataType = 0;
    int conversion = 0;
    bool operator==(const SavedItem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SavedItem& item) {
    return out << item.address << " type " << item.dataType << " conversion " << item.conversion;
}

// The items of one device in a saved workbook, by name.
std::map<std::string, SavedItem> SavedItems(const std::filesystem::path& file,
                                            const std::string& device) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::map<std::string, SavedItem> items;
    const size_t begin = text.find("<Device Name=\"" + device + "\"");
    if (begin == std::string::npos)
        return items;
    const size_t end = text.find("</Device>", begin);
    const std::string part = text.substr(begin, end - begin);
    static const std::regex item(
        "<Item Name=\"([^\"]*)\"[^>]*Address=\"([^\"]*)\" DataType=\"(-?\\d+)\" "
        "Conversion=\"(-?\\d+)\"");
    for (std::sregex_iterator it(part.begin(), part.end(), item), none; it != none; ++it)
        items[(*it)[1]] = {(*it)[2], std::stoi((*it)[3]), std::stoi((*it)[4])};
    return items;
}

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class WindowOnX : public ::testing::Test, protected test::MainWindow {
protected:
    WindowOnX() : input(uikit::test::XvfbEnvironment::Display()) {
        UseSiemensServer(TARVO_SIEMENS);
        frame->resize(1200, 640);
        frame->move(0, 0);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        Settle();
    }

    // Lets the window handle what the X server has for it.
    void Settle() {
        const auto end = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < end)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QPoint Global(QWidget* widget, QPoint at) const { return widget->mapToGlobal(at); }
    void Click(QWidget* widget, QPoint at, int button = 1) {
        const QPoint g = Global(widget, at);
        EXPECT_TRUE(input.Click(g.x(), g.y(), button));
        Settle();
    }
    void Drag(QWidget* widget, QPoint from, QPoint to) {
        const QPoint a = Global(widget, from), b = Global(widget, to);
        EXPECT_TRUE(input.Drag(a.x(), a.y(), b.x(), b.y()));
        Settle();
    }
    void Key(const std::string& keys) {
        EXPECT_TRUE(input.Key(keys));
        Settle();
    }
    // A point of a cell: `dx` pixels from its left edge, or from its right edge when negative.
    QPoint InCell(int id, int row, int dx) {
        const GridRect r = Grid().CellRect(Grid().ColumnPosition(id), row);
        return QPoint(dx >= 0 ? r.left + dx : r.right + dx, (r.top + r.bottom) / 2);
    }
    QPoint RowHeadingPoint(int row) {
        return QPoint(8, (row - Grid().FirstVisibleRow()) * Grid().GetRowHeight() +
                             Grid().GetRowHeight() / 2);
    }
    // What the X server shows of a widget (not what the widget would paint now).
    static QImage OnScreen(QWidget* widget) {
        const QPoint at = widget->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
            .toImage();
    }
    // The screen once the window has drawn what it has to draw.
    static QImage Steady(QWidget* widget) {
        QImage last = OnScreen(widget);
        for (int i = 0; i < 50; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            QImage now = OnScreen(widget);
            if (now == last)
                return now;
            last = now;
        }
        return last;
    }
    static void Shot(const std::string& name) {
        const auto dir = testkit::BinaryDir() / "gui-shots";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString::fromStdString((dir / ("xvfb_" + name + ".png")).string())))
            << name;
    }
    // A tool bar button's action, in whichever row it is.
    QAction* ToolAction(unsigned id) {
        for (QToolBar* bar : frame->findChildren<QToolBar*>())
            for (QAction* action : bar->actions())
                if (action->data().toUInt() == id)
                    return action;
        return nullptr;
    }
    QWidget* ToolButton(unsigned id) {
        for (QToolBar* bar : frame->findChildren<QToolBar*>())
            if (QWidget* button = bar->widgetForAction(ToolAction(id)))
                return button;
        return nullptr;
    }
    CXDropListBase* ListType(int id, int row) {
        const int col = Grid().ColumnPosition(id);
        return dynamic_cast<CXDropListBase*>(
            Grid().GetCellType(Grid().GetCellLook(col, row).cellType));
    }
    QPoint EntryPoint(QListWidget* box, const QString& text) {
        const QList<QListWidgetItem*> found = box->findItems(text, Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1) << text.toStdString();
        return found.isEmpty() ? QPoint() : box->visualItemRect(found.front()).center();
    }
    bool ReadOnlyShown(int row) { return Grid().QuickGetTextById(kColReadOnly, row) == "1"; }
    // The node the tree has selected (kNoNode: none).
    int32_t SelectedNode() { return Tree().Presenter().NodeOf(Tree().GetSelection()); }
    // Chooses the entry of the context menu the next right click opens.
    void ChooseFromMenu(const std::string& text, bool& chosen) {
        WhenOpen([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                 [this, text, &chosen] {
                     auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                     for (QAction* action : popup->actions())
                         if (action->text().toStdString() == text) {
                             const QPoint g =
                                 popup->mapToGlobal(popup->actionGeometry(action).center());
                             chosen = input.Click(g.x(), g.y());
                         }
                 });
    }
    // A cell's text typed in: a double click opens its edit, the text replaces what was there.
    // Enter stores it and goes on editing the next cell, which Escape leaves as it was.
    void TypeIntoCell(int id, int row, const std::string& text) {
        const GridCellPos cell{Grid().ColumnPosition(id), row};
        const QPoint g = Global(Grid().CellArea(), InCell(id, row, 10));
        ASSERT_TRUE(input.DoubleClick(g.x(), g.y()));
        ASSERT_TRUE(WaitUntil([&] { return Grid().IsEditing() && Grid().EditCell() == cell; }));
        Key("ctrl+a BackSpace");
        EXPECT_TRUE(input.Type(text));
        Key("Return");
        ASSERT_TRUE(WaitUntil([&] { return !Grid().IsEditing() || !(Grid().EditCell() == cell); }));
        if (Grid().IsEditing())
            Key("Escape");
        ASSERT_TRUE(WaitUntil([&] { return !Grid().IsEditing(); }));
    }
    // The conversion, read rate and format of every item of the device, by path.
    std::map<std::string, std::vector<int>> Choices(const std::string& device) {
        std::map<std::string, std::vector<int>> all;
        for (const char* group : {"Scalars", "Arrays"}) {
            CIdentifier* node = document->GetData()->GetIdentifierById(
                Tree().Presenter().NodeOf(Tree().Presenter().ResolvePath(device + "." + group)));
            for (int i = 0; node && i < node->GetVarCount(); ++i) {
                CVar* item = node->GetVar(i);
                all[item->GetPath()] = {item->GetConversion(), item->GetReadRate(),
                                        item->GetFormat()};
            }
        }
        return all;
    }

    // A cell's edit opened with a double click and the text typed over what was there; the
    // edit stays open.
    void OpenEdit(int id, int row, const std::string& text) {
        const GridCellPos cell{Grid().ColumnPosition(id), row};
        const QPoint g = Global(Grid().CellArea(), InCell(id, row, 10));
        ASSERT_TRUE(input.DoubleClick(g.x(), g.y()));
        ASSERT_TRUE(WaitUntil([&] { return Grid().IsEditing() && Grid().EditCell() == cell; }));
        Key("ctrl+a BackSpace");
        EXPECT_TRUE(input.Type(text));
        ASSERT_TRUE(
            WaitUntil([&] { return Grid().EditCtrl()->toPlainText().toStdString() == text; }, 5s))
            << Grid().EditCtrl()->toPlainText().toStdString();
    }
    // Name, comment and address text of every item of a device's groups, by group and row.
    std::map<std::string, std::vector<std::string>> Texts(const std::string& device) {
        std::map<std::string, std::vector<std::string>> all;
        for (const char* group : {"Scalars", "Arrays"}) {
            CIdentifier* node = document->GetData()->GetIdentifierById(
                Tree().Presenter().NodeOf(Tree().Presenter().ResolvePath(device + "." + group)));
            for (int i = 0; node && i < node->GetVarCount(); ++i) {
                std::vector<std::string>& texts = all[group + std::string("#") + std::to_string(i)];
                for (int id : {kColName, kColComment, kColAddress}) {
                    texts.emplace_back();
                    node->GetCellText(i, id, texts.back());
                }
            }
        }
        return all;
    }
    // The position of a column id in Texts.
    static size_t TextIndex(int id) { return id == kColName ? 0 : id == kColComment ? 1 : 2; }
    void ClickToolButton(unsigned id) {
        QWidget* button = ToolButton(id);
        ASSERT_NE(button, nullptr);
        Click(button, button->rect().center());
    }

    // Chooses the entry of the context menu the next key opens, with the arrow keys and Return
    // (Escape for none); the menu's texts come back in `texts`.
    void ChooseByKeys(const std::string& text, std::vector<std::string>& texts, bool& done) {
        WhenOpen([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                 [this, text, &texts, &done] {
                     auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                     std::string keys = "Escape";
                     int downs = 0;
                     for (QAction* action : popup->actions()) {
                         if (action->isSeparator())
                             continue;
                         texts.push_back(action->text().toStdString());
                         ++downs;
                         if (action->text().toStdString() == text) {
                             keys.clear();
                             for (int i = 0; i < downs; ++i)
                                 keys += "Down ";
                             keys += "Return";
                         }
                     }
                     done = input.Key(keys);
                 });
    }

    testkit::XInput input;
};

// A click on an entry of an open list takes it, with the list opened by its button; the list
// opens on the cell's own entry and holds every entry of its kind.
TEST_F(WindowOnX, DropListsTakeTheEntryClicked) {
    Show("Press.Scalars");
    const int word = Row("Word");
    CVar* item = ItemAt("Word");
    ASSERT_NE(item, nullptr);
    const struct Step {
        const char* what;
        int id;
        const char* opensOn;  // the entry selected when the list opens
        const char* choose;   // the entry clicked
        int entries;          // how many the list holds; its last one
        const char* last;
        int readRate, conversion;  // the item's afterwards
    } steps[] = {
        {"read rate", kColReadRate, "500 ms", "1 s", 19, "2 h", 1000, 1},
        {"read rate again", kColReadRate, "1 s", "5 s", 19, "2 h", 5000, 1},
        {"conversion", kColConversion, "unsigned 16-Bit", "BCD coded 16-Bit", 4,
         "TIMER 16-Bit, Simatic S5 based", 5000, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The button shows on the current cell: a click there first, then on the button.
        Click(Grid().CellArea(), InCell(step.id, word, 5));
        ASSERT_TRUE(WaitUntil([&] {
            return Grid().CurrentCell() == GridCellPos{Grid().ColumnPosition(step.id), word};
        }));
        CXDropListBase* type = ListType(step.id, word);
        ASSERT_NE(type, nullptr);
        Click(Grid().CellArea(), InCell(step.id, word, -5));
        ASSERT_TRUE(WaitUntil([&] { return type->ListBox() && type->ListBox()->isVisible(); }));
        CXDropListBox* box = type->ListBox();
        ASSERT_NE(box->currentItem(), nullptr);
        EXPECT_EQ(box->currentItem()->text().toStdString(), step.opensOn);
        EXPECT_EQ(box->count(), step.entries);
        EXPECT_EQ(box->item(box->count() - 1)->text().toStdString(), step.last);
        Steady(frame.get());
        Shot(std::string("list_") + (step.id == kColReadRate ? "readrate" : "conversion"));
        // One click on the entry: the list closes with it taken.
        Click(box->viewport(), EntryPoint(box, step.choose));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return item->GetReadRate() == step.readRate &&
                       item->GetConversion() == step.conversion && !type->ListBox();
            },
            10s))
            << "still open: " << (type->ListBox() != nullptr);
    }
    EXPECT_EQ(Grid().QuickGetTextById(kColReadRate, word), "5 s");

    // Space opens the list on the cell's entry; Enter takes that one, not another.
    Click(Grid().CellArea(), InCell(kColReadRate, word, 5));
    Key("space");
    CXDropListBase* rates = ListType(kColReadRate, word);
    ASSERT_TRUE(WaitUntil([&] { return rates->ListBox() && rates->ListBox()->hasFocus(); }));
    EXPECT_EQ(rates->ListBox()->currentItem()->text(), "5 s");
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return !rates->ListBox(); }));
    EXPECT_EQ(item->GetReadRate(), 5000);
}

// Ticking a row's box changes that row and the rows whose box is selected; a selection in other
// columns does not count. The saved workbook keeps every item's address text and type.
TEST_F(WindowOnX, ReadOnlyBoxesChangeTheRowsMeant) {
    Show("Press.Scalars");
    const std::map<std::string, SavedItem> original = SavedItems(Demo(), "Press");
    ASSERT_FALSE(original.empty());
    QWidget* area = Grid().CellArea();
    const int bool_ = Row("Bool"), chr = Row("Char"), word = Row("Word"), int_ = Row("Int");
    const struct Step {
        const char* what;
        int dragId;  // -1: the selection stays
        int dragFrom, dragTo;
        int tick;  // the row whose box is clicked; -row - 1: double-clicked
        std::set<std::string> readOnly;
        const char* shot;
    } steps[] = {
        {"Name cells of three rows selected: the fourth row alone",
         kColName,
         bool_,
         chr,
         word,
         {"Word"},
         "readonly_name_selection"},
        {"unticked", -1, 0, 0, word, {}, nullptr},
        // The second click of a quick pair comes as a double click alone.
        {"a double click ticks and unticks", -1, 0, 0, -word - 1, {}, nullptr},
        {"Read only cells of three rows selected: those rows",
         kColReadOnly,
         chr,
         int_,
         chr,
         {"Char", "Word", "Int"},
         "readonly_three_rows"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.dragId >= 0) {
            // Beside the box: a selection, not a tick.
            const int dx = step.dragId == kColReadOnly ? -10 : 10;
            Drag(area, InCell(step.dragId, step.dragFrom, dx),
                 InCell(step.dragId, step.dragTo, dx));
            ASSERT_TRUE(Grid().IsSelected(Grid().ColumnPosition(step.dragId), step.dragTo));
        }
        if (step.tick >= 0) {
            Click(area, InCell(kColReadOnly, step.tick, 9));
        } else {
            const QPoint g = Global(area, InCell(kColReadOnly, -step.tick - 1, 9));
            EXPECT_TRUE(input.DoubleClick(g.x(), g.y()));
            Settle();
        }
        std::set<std::string> expected = step.readOnly, shown;
        EXPECT_TRUE(WaitUntil([&] {
            shown.clear();
            for (int row = 0; row < Grid().GetNode()->GetVarCount(); ++row)
                if (ReadOnlyShown(row))
                    shown.insert(Grid().GetNode()->GetVar(row)->GetName());
            return shown == expected;
        })) << "read only: "
            << ::testing::PrintToString(shown);
        if (step.shot) {
            Steady(frame.get());
            Shot(step.shot);
        }
    }
    // Saved with the three read only: their addresses lose the access suffix alone.
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    std::map<std::string, SavedItem> saved = SavedItems(Demo(), "Press");
    for (const char* name : {"Char", "Word", "Int"}) {
        SavedItem expected = original.at(name);
        expected.address.resize(expected.address.size() - 3);  // ",rw"
        EXPECT_EQ(saved.at(name), expected) << name;
    }
    // Writable again: the workbook is the one read.
    Click(area, InCell(kColReadOnly, int_, 9));
    ASSERT_TRUE(WaitUntil([&] { return !ReadOnlyShown(chr) && !ReadOnlyShown(int_); }));
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    saved = SavedItems(Demo(), "Press");
    EXPECT_EQ(saved.at("Bits").address, "DB1.DBX52.0[8],rw");
    for (const auto& [name, item] : original) {
        // The address as written: the device's normal form of it is not the engineer's.
        EXPECT_EQ(saved[name].address, item.address) << name;
        EXPECT_EQ(saved[name].dataType, item.dataType) << name;
        EXPECT_EQ(saved[name].conversion, item.conversion) << name;
    }
    // Read again, every item is what it was.
    ASSERT_TRUE(frame->Execute(kCmdFileOpen));
    for (const auto& [name, item] : original) {
        const CVar* read = document->GetData()->FindItemByPath(("Press.Scalars." + name).c_str());
        if (!read)
            read = document->GetData()->FindItemByPath(("Press.Arrays." + name).c_str());
        ASSERT_NE(read, nullptr) << name;
        EXPECT_EQ(read->GetDataType(), item.dataType) << name;
        EXPECT_EQ(read->GetConversion(), item.conversion) << name;
    }
}

// Rows inserted from the context menu and undone or redone with the keys show at once, and the
// tool bar's Undo and Redo follow every command, also those of the context menus.
TEST_F(WindowOnX, UndoAndRedoShowTheRowsAtOnce) {
    Show("Press.Scalars");
    CIdentifier* scalars = Grid().GetNode();
    const int count = scalars->GetVarCount();
    QAction* undo = ToolAction(kCmdEditUndo);
    QAction* redo = ToolAction(kCmdEditRedo);
    ASSERT_TRUE(undo && redo);
    QWidget* area = Grid().CellArea();
    QWidget* heading = Grid().RowHeading();
    Click(area, InCell(kColComment, 0, 10));
    ASSERT_TRUE(WaitUntil([&] { return frame->ActivePane() == frame->View()->PaneAt(1); }));
    EXPECT_FALSE(undo->isEnabled());
    Click(heading, RowHeadingPoint(1));
    const QImage before = Steady(area);

    Click(heading, RowHeadingPoint(1), 3);
    QMenu* menu = Grid().PopupMenu();
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    QAction* insert = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "&Insert item")
            insert = action;
    ASSERT_NE(insert, nullptr);
    Click(menu, menu->actionGeometry(insert).center());
    ASSERT_TRUE(WaitUntil([&] { return scalars->GetVarCount() == count + 1; }));
    EXPECT_TRUE(WaitUntil([&] { return undo->isEnabled(); })) << "the tool bar's Undo";
    const QImage inserted = Steady(area);
    EXPECT_NE(inserted, before);
    Shot("row_inserted");

    const struct Step {
        const char* what;
        const char* keys;
        int count;
        const QImage* screen;
        const char* shot;
    } steps[] = {{"undo", "ctrl+z", count, &before, "row_undone"},
                 {"redo", "ctrl+y", count + 1, &inserted, "row_redone"},
                 {"undo again", "ctrl+z", count, &before, nullptr}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Key(step.keys);
        EXPECT_EQ(scalars->GetVarCount(), step.count);
        // The rows on the screen change with the keys, not at the next click.
        EXPECT_TRUE(WaitUntil([&] { return OnScreen(area) == *step.screen; }, 10s));
        if (step.shot)
            Shot(step.shot);
    }
    EXPECT_TRUE(redo->isEnabled());

    // A delete from the tree's context menu: the tree's history, whose Undo the tool bar shows.
    QTreeWidget& tree = Tree();
    QTreeWidgetItem* arrays = TreeItem("Furnace.Arrays");
    ASSERT_NE(arrays, nullptr);
    Click(tree.viewport(), tree.visualItemRect(arrays).center());
    ASSERT_TRUE(WaitUntil([&] { return frame->ActivePane() == frame->View()->PaneAt(0); }));
    EXPECT_FALSE(undo->isEnabled());
    bool chosen = false;
    WhenOpen([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
             [&] {
                 auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                 for (QAction* action : popup->actions())
                     if (action->text() == "&Delete Group") {
                         const QPoint g =
                             popup->mapToGlobal(popup->actionGeometry(action).center());
                         chosen = input.Click(g.x(), g.y());
                     }
             });
    Click(tree.viewport(), tree.visualItemRect(arrays).center(), 3);
    ASSERT_TRUE(WaitUntil([&] { return chosen && !TreeItem("Furnace.Arrays"); }));
    EXPECT_TRUE(WaitUntil([&] { return undo->isEnabled(); })) << "the tool bar's Undo";
}

// What the device refuses is said: an address typed into a cell on the status bar, the
// addresses of an import in a box; no item is made without an address.
TEST_F(WindowOnX, RefusalsSayWhy) {
    Show("Press.Scalars");
    const int word = Row("Word");
    QWidget* area = Grid().CellArea();
    const QPoint address = Global(area, InCell(kColAddress, word, 10));
    ASSERT_TRUE(input.DoubleClick(address.x(), address.y()));
    ASSERT_TRUE(WaitUntil([&] { return Grid().IsEditing(); }));
    EXPECT_TRUE(input.Type("XYZ"));
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] {
        return frame->statusBar()->currentMessage() ==
               "The device 'Press' does not accept the address 'XYZ'.";
    })) << frame->statusBar()->currentMessage().toStdString();
    // The text stays in its cell, which keeps the focus: a click on the tree changes nothing,
    // a save saves nothing, until Escape throws the text away.
    EXPECT_TRUE(Grid().IsEditing());
    EXPECT_EQ(Grid().EditCtrl()->toPlainText().toStdString(), "XYZ");
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW4,rw");
    Steady(frame.get());
    Shot("address_refused");
    const std::string file = FileText(Demo());
    const int32_t shown = SelectedNode();
    QTreeWidget& tree = Tree();
    Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Arrays")).center());
    EXPECT_TRUE(WaitUntil([&] { return Grid().EditCtrl()->hasFocus(); }));
    EXPECT_EQ(SelectedNode(), shown);
    EXPECT_EQ(Grid().GetNode()->GetPath(), "Press.Scalars");
    EXPECT_TRUE(Grid().IsEditing());
    Key("ctrl+s");
    EXPECT_EQ(FileText(Demo()), file);
    EXPECT_TRUE(Grid().IsEditing());
    Key("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !Grid().IsEditing(); }));
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW4,rw");
    EXPECT_EQ(Grid().QuickGetTextById(kColAddress, word), "MW4");
    // The refusal went with the text.
    EXPECT_TRUE(WaitUntil([&] { return frame->statusBar()->currentMessage().isEmpty(); }))
        << frame->statusBar()->currentMessage().toStdString();
    // Refused again; an address taken later clears the refusal from the status bar.
    ASSERT_TRUE(input.DoubleClick(address.x(), address.y()));
    ASSERT_TRUE(WaitUntil([&] { return Grid().IsEditing(); }));
    Key("ctrl+a BackSpace");
    EXPECT_TRUE(input.Type("XYZ"));
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return !frame->statusBar()->currentMessage().isEmpty(); }));
    Key("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !Grid().IsEditing(); }));
    TypeIntoCell(kColAddress, word, "MW40");
    EXPECT_TRUE(WaitUntil([&] { return frame->statusBar()->currentMessage().isEmpty(); }))
        << frame->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(Grid().QuickGetTextById(kColAddress, word), "MW40");

    // One declaration the Siemens device takes, one it does not.
    const int count = Grid().GetNode()->GetVarCount();
    QApplication::clipboard()->setText("Start at %ix1.3 : bool;\nLevel at MW10: word;\n");
    QWidget* heading = Grid().RowHeading();
    Click(heading, RowHeadingPoint(2));
    Click(heading, RowHeadingPoint(2), 3);
    QMenu* menu = Grid().PopupMenu();
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    QAction* import = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Insert items from &clipboard")
            import = action;
    ASSERT_NE(import, nullptr);
    // Message boxes as the program shows them: windows on the display.
    uikit::InstallMessageBoxPresenter();
    std::string said;
    WhenOpen([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
             [&] {
                 auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                 said = box->text().toStdString();
                 Steady(box);
                 Shot("import_refused");
                 QAbstractButton* ok = box->buttons().front();
                 const QPoint g = ok->mapToGlobal(ok->rect().center());
                 input.Click(g.x(), g.y());
             });
    Click(menu, menu->actionGeometry(import).center());
    const bool closed =
        WaitUntil([&] { return !said.empty() && !QApplication::activeModalWidget(); });
    platform::SetMessageBoxPresenter(nullptr);
    ASSERT_TRUE(closed);
    EXPECT_EQ(said,
              "The device 'Press' does not accept these addresses; no item was made for "
              "them:\nStart: %ix19");
    EXPECT_EQ(Grid().GetNode()->GetVarCount(), count + 1);
    EXPECT_EQ(Grid().GetNode()->IndexOfVar("Level"), 2);
    EXPECT_EQ(ItemAt("Level")->GetAddress(), "MW10,rw");
    EXPECT_EQ(Grid().GetNode()->IndexOfVar("Start"), -1);
}

// Delete Group from the tree's menu: the grid and the caption show the node the tree selects
// then, an edit there is saved, and undo in the tree brings the group back with its items.
TEST_F(WindowOnX, DeletingAGroupShowsTheNodeSelected) {
    QTreeWidget& tree = Tree();
    CData* data = document->GetData();
    QTreeWidgetItem* arrays = TreeItem("Press.Arrays");
    ASSERT_NE(arrays, nullptr);
    Click(tree.viewport(), tree.visualItemRect(arrays).center());
    ASSERT_TRUE(WaitUntil(
        [&] { return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Arrays"; }));
    CIdentifier* deleted = Grid().GetNode();

    bool chosen = false;
    ChooseFromMenu("&Delete Group", chosen);
    Click(tree.viewport(), tree.visualItemRect(arrays).center(), 3);
    ASSERT_TRUE(WaitUntil([&] { return chosen && !TreeItem("Press.Arrays"); }));
    EXPECT_EQ(data->FindItemByPath("Press.Arrays.Words"), nullptr);

    // The grid and the caption show the node selected now, not the group gone.
    const int32_t selected = SelectedNode();
    ASSERT_NE(selected, kNoNode);
    CIdentifier* shown = data->GetIdentifierById(selected);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Grid().GetNode() == shown; }))
        << (Grid().GetNode() ? Grid().GetNode()->GetPath() : std::string("none"));
    EXPECT_NE(Grid().GetNode(), deleted);
    EXPECT_EQ(frame->windowTitle().toStdString(), data->GetPathText(selected));
    EXPECT_EQ(Grid().GetNumberRows(), shown->GetVarCount());
    Steady(frame.get());
    Shot("group_deleted");

    // An edit in the node shown is the workbook's: it is in the file saved.
    ASSERT_GT(shown->GetVarCount(), 0);
    const int row = shown->GetVarCount() > 1 ? 1 : 0;
    CVar* item = shown->GetVar(row);
    ASSERT_FALSE(item->IsReadOnly()) << item->GetPath();
    TypeIntoCell(kColComment, row, "after the delete");
    EXPECT_TRUE(WaitUntil([&] { return item->GetComment() == "after the delete"; }))
        << item->GetComment();
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    {
        std::ifstream in(Demo(), std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(saved.find("after the delete"), std::string::npos);
        EXPECT_EQ(SavedItems(Demo(), "Press").count("Words"), 0u);
        EXPECT_EQ(SavedItems(Demo(), "Press").count(item->GetName()), 1u);
    }

    // Undo in the tree: the group is back with its items.
    Click(tree.viewport(), tree.visualItemRect(tree.currentItem()).center());
    ASSERT_TRUE(WaitUntil([&] { return frame->ActivePane() == frame->View()->PaneAt(0); }));
    Key("ctrl+z");
    ASSERT_TRUE(WaitUntil([&] { return TreeItem("Press.Arrays") != nullptr; }));
    EXPECT_NE(data->FindItemByPath("Press.Arrays.Words"), nullptr);
    Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Arrays")).center());
    EXPECT_TRUE(WaitUntil([&] {
        return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Arrays" &&
               Grid().QuickGetTextById(kColName, 0) == "Bytes";
    }));
    Steady(frame.get());
    Shot("group_restored");
}

// A list opened with the mouse closes on Escape, on a click on another cell, on a click in the
// tree that shows another group, and on a command key; a list opened with Space closes on a
// click elsewhere. No item changes on the way.
TEST_F(WindowOnX, OpenListsCloseAndChangeNoItem) {
    const std::map<std::string, std::vector<int>> before = Choices("Press");
    ASSERT_FALSE(before.empty());
    QWidget* area = Grid().CellArea();
    QTreeWidget& tree = Tree();
    const struct Step {
        const char* what;
        int id;
        bool withSpace;  // opened with Space (the list has the focus), else with its button
        std::function<void()> close;
        const char* shot;
    } steps[] = {
        {"Escape", kColConversion, false, [&] { Key("Escape"); }, "list_open_conversion"},
        {"a click on another cell", kColReadRate, false,
         [&] { Click(area, InCell(kColName, Row("Bool"), 10)); }, nullptr},
        {"a click in the tree", kColConversion, false,
         [&] {
             Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Arrays")).center());
             EXPECT_TRUE(WaitUntil([&] {
                 return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Arrays";
             }));
         },
         "list_closed_by_tree"},
        {"a command key", kColReadRate, false, [&] { Key("ctrl+s"); }, nullptr},
        {"the wheel over the rows", kColReadRate, false,
         [&] { Click(area, InCell(kColComment, Row("Int"), 10), 5); }, nullptr},
        {"a click elsewhere on a list with the focus", kColConversion, true,
         [&] { Click(area, InCell(kColComment, Row("Int"), 10)); }, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Show("Press.Scalars");
        const int word = Row("Word");
        Click(area, InCell(step.id, word, 5));
        ASSERT_TRUE(WaitUntil([&] {
            return Grid().CurrentCell() == GridCellPos{Grid().ColumnPosition(step.id), word};
        }));
        CXDropListBase* type = ListType(step.id, word);
        ASSERT_NE(type, nullptr);
        if (step.withSpace)
            Key("space");
        else
            Click(area, InCell(step.id, word, -5));
        ASSERT_TRUE(WaitUntil([&] { return type->ListBox() && type->ListBox()->isVisible(); }));
        if (step.withSpace) {
            ASSERT_TRUE(WaitUntil([&] { return type->ListBox()->hasFocus(); }));
        }
        if (step.shot && std::string(step.shot) == "list_open_conversion") {
            Steady(frame.get());
            Shot(step.shot);
        }
        step.close();
        EXPECT_TRUE(WaitUntil([&] { return !type->ListBox(); })) << "still open";
        if (step.shot && std::string(step.shot) != "list_open_conversion") {
            Steady(frame.get());
            Shot(step.shot);
        }
        EXPECT_EQ(Choices("Press"), before);
    }
    // Closed, the list opens again on its button and a pick changes its own cell only.
    Show("Press.Scalars");
    const int word = Row("Word");
    Click(area, InCell(kColReadRate, word, 5));
    CXDropListBase* rates = ListType(kColReadRate, word);
    Click(area, InCell(kColReadRate, word, -5));
    ASSERT_TRUE(WaitUntil([&] { return rates->ListBox() && rates->ListBox()->isVisible(); }));
    CXDropListBox* box = rates->ListBox();
    Click(box->viewport(), EntryPoint(box, "1 s"));
    ASSERT_TRUE(WaitUntil([&] { return !rates->ListBox(); }));
    std::map<std::string, std::vector<int>> expected = before;
    expected["Press.Scalars.Word"][1] = 1000;
    EXPECT_EQ(Choices("Press"), expected);
}

// While the online display runs, a desired value the item cannot hold is refused with a message
// naming the range (a number the type cannot hold, a text longer than its item, an array of
// another length than its item, as XML-DA answers E_RANGE) or saying why (an empty text for an
// array item), and the dialog stays; the PLC (the real communication server's) keeps the value
// it had. A value that fits reaches it, converted as a client's write of it is: a Bool's -1
// arrives as TRUE. The window has the size it opens at: the online display shows the desired
// and actual values, with their times and whole headings, where the pointer reaches them.
TEST_F(WindowOnX, DesiredValuesOutsideTheTypeAreRefused) {
    frame->resize(CMainFrame::kDefaultWidth, CMainFrame::kDefaultHeight);
    Settle();
    // A signed array: a type that has no OPC value (none in the workbook's type table).
    Show("Press.Arrays");
    TypeIntoCell(kColAddress, Row("Ints"), "DB1.DBW12[4],INT");
    ASSERT_EQ(ItemAt("Ints")->GetDataType(), xtarvo::XT_INT16_ARRAY);
    Show("Press.Scalars");
    Click(Grid().CellArea(), InCell(kColName, 0, 10));
    Key("F5");
    ASSERT_TRUE(WaitUntil([&] { return document->IsRunning(); }, 60s));
    const QFontMetrics headings(Grid().ColumnHeading()->font());
    for (int id : {kColDesiredValue, kColDesiredTime, kColValue, kColTime}) {
        SCOPED_TRACE(id);
        const GridRect cell = Grid().CellRect(Grid().ColumnPosition(id), 0);
        EXPECT_GE(cell.left, 0);
        EXPECT_LE(cell.right, Grid().AreaRect().right);
        if (*VarColumnHeading(id)) {
            EXPECT_GT(Grid().GetColumnWidthById(id),
                      headings.horizontalAdvance(VarColumnHeading(id)));
        }
    }
    Steady(frame.get());
    Shot("online_default_size");
    // The boxes as the program shows them, until the test ends however it ends: a box left to
    // the next test's start would wait for ever.
    struct Boxes {
        Boxes() { uikit::InstallMessageBoxPresenter(); }
        ~Boxes() { platform::SetMessageBoxPresenter(nullptr); }
    } boxes;
    const struct Case {
        const char* item;  // in Press.Scalars, or Press.Arrays with a '#' before its name
        const char* typed;
        const char* shown;  // the value the PLC then has; null: refused
        const char* said;
        const char* shot;
    } cases[] = {
        {"Byte", "17", "17", nullptr, nullptr},
        {"Byte", "300", nullptr,
         "The new value does not fit the item's data type: enter a number from 0 to 255.",
         "desired_refused"},
        {"Word", "1234", "1234", nullptr, nullptr},
        {"Word", "65536", nullptr,
         "The new value does not fit the item's data type: enter a number from 0 to 65535.",
         nullptr},
        {"Bool", "0", "0", nullptr, nullptr},
        {"Bool", "-1", "1", nullptr, nullptr},
        {"Bool", "abc", nullptr, "The new value is not a number.", nullptr},
        {"Text", "ABCDEFGH", "ABCDEFGH", nullptr, nullptr},
        {"Text", "ABCDEFGHI", nullptr,
         "The new value is longer than the item: enter at most 8 characters.",
         "desired_text_too_long"},
        {"#Words", "", nullptr,
         "The new value is empty: an array item takes its elements as numbers separated by "
         "commas.",
         nullptr},
        {"#Words", "1,2,3,4,5", nullptr,
         "The new value has 5 elements, the item 4: an array item is written whole, enter 4 "
         "numbers separated by commas.",
         "desired_array_too_long"},
        {"#Words", "7,8,9", nullptr,
         "The new value has 3 elements, the item 4: an array item is written whole, enter 4 "
         "numbers separated by commas.",
         nullptr},
        {"#Words", "5,6,7,8", "5,6,7,8", nullptr, nullptr},
        // A trailing comma leaves an empty fifth element, as a client's text of it has.
        {"#Words", "1,2,3,4,", nullptr,
         "Element 5 of the new value is empty: enter the numbers separated by commas, without "
         "a comma after the last.",
         "desired_trailing_comma"},
        {"#Words", "1,,3,4", nullptr,
         "Element 2 of the new value is empty: enter the numbers separated by commas, without "
         "a comma after the last.",
         nullptr},
        {"#Ints", "1,2,3,4", nullptr,
         "The item's data type 17 has no value with any conversion: it is neither read nor "
         "written.",
         "desired_no_value"},
    };
    std::map<std::string, std::string> last;  // the value each item last took
    for (const Case& caseIn : cases) {
        Case c = caseIn;
        const bool arrays = c.item[0] == '#';
        if (arrays)
            ++c.item;
        SCOPED_TRACE(std::string(c.item) + " " + c.typed);
        if (Grid().GetNode()->GetPath() != (arrays ? "Press.Arrays" : "Press.Scalars")) {
            Show(arrays ? "Press.Arrays" : "Press.Scalars");
            ASSERT_TRUE(WaitUntil([&] { return Row(c.item) >= 0; }));
        }
        const int row = Row(c.item);
        CVar* item = ItemAt(c.item);
        // Read once (the time shows it: a text may be empty).
        ASSERT_TRUE(
            WaitUntil([&] { return !Grid().QuickGetTextById(kColTime, row).empty(); }, 60s));
        const std::string before = Grid().QuickGetTextById(kColValue, row);
        // The dialog of the Desired cell: the text typed, OK clicked; a refusal's message is read
        // and closed, and the dialog, still open, cancelled.
        struct Run {
            bool opened = false, stayed = false, cancelled = false, over = false;
            std::string said;
        };
        auto enter = [&](const std::string& text, bool refused) {
            auto run = std::make_shared<Run>();
            WhenOpen(
                [run] {
                    return run->over ||
                           dynamic_cast<CEditDesiredValueDlg*>(QApplication::activeModalWidget());
                },
                [this, text, run] {
                    if (run->over)
                        return;
                    run->opened = true;
                    QWidget* dialog = QApplication::activeModalWidget();
                    auto* edit = dialog->findChild<QLineEdit*>("newValue");
                    // No window manager hands the new window the keyboard: it takes it. On a
                    // loaded machine the X server may still send the first keys to the window
                    // below, so the text is typed again until the box shows it.
                    bool typed = false;
                    for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
                        dialog->activateWindow();
                        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
                        input.Key("ctrl+a BackSpace");
                        if (!text.empty())
                            input.Type(text);
                        typed = WaitUntil([&] { return edit->text().toStdString() == text; }, 3s);
                    }
                    EXPECT_TRUE(typed) << edit->text().toStdString();
                    // OK by the pointer: a key may still go to the window below (see above).
                    QPushButton* ok = static_cast<CEditDesiredValueDlg*>(dialog)->OkButton();
                    const QPoint g = ok->mapToGlobal(ok->rect().center());
                    input.Click(g.x(), g.y());
                });
            const char* shot = c.shot;
            if (refused)
                WhenOpen(
                    [run] {
                        return run->over ||
                               qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    },
                    [this, run, shot] {
                        if (run->over)
                            return;
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        run->said = box->text().toStdString();
                        Steady(box);
                        if (shot)
                            Shot(shot);
                        QAbstractButton* ok = box->buttons().front();
                        const QPoint g = ok->mapToGlobal(ok->rect().center());
                        input.Click(g.x(), g.y());
                        WhenOpen(
                            [] {
                                return dynamic_cast<CEditDesiredValueDlg*>(
                                    QApplication::activeModalWidget());
                            },
                            [this, run] {
                                auto* dialog = dynamic_cast<CEditDesiredValueDlg*>(
                                    QApplication::activeModalWidget());
                                run->stayed = dialog->isVisible();
                                QPushButton* cancel = dialog->CancelButton();
                                const QPoint p = cancel->mapToGlobal(cancel->rect().center());
                                run->cancelled = input.Click(p.x(), p.y());
                            });
                    });
            // A step that goes wrong must not leave the test in a modal loop for ever.
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] {
                while (QWidget* modal = QApplication::activeModalWidget()) {
                    ADD_FAILURE() << "still open: " << modal->windowTitle().toStdString();
                    modal->close();
                    QApplication::processEvents();
                }
            });
            guard.start(60000);
            // The release of the click that opened the last dialog went to that dialog's time:
            // the window system still counts the button down, and takes the next press as a
            // move. A click beside the cell ends that.
            Click(Grid().CellArea(), InCell(kColName, row, 10));
            Click(Grid().CellArea(), InCell(kColDesiredValue, row, 10));
            EXPECT_TRUE(
                WaitUntil([&] { return run->opened && !QApplication::activeModalWidget(); }, 90s));
            run->over = true;
            if (refused) {
                EXPECT_TRUE(run->stayed);
                EXPECT_TRUE(run->cancelled);
            }
            return run->said;
        };
        const bool text = item->GetValueKind() == kVarText;
        if (c.shown) {
            EXPECT_EQ(enter(c.typed, false), "");
            last[c.item] = c.shown;
            EXPECT_TRUE(
                WaitUntil([&] { return Grid().QuickGetTextById(kColValue, row) == c.shown; }, 60s))
                << Grid().QuickGetTextById(kColValue, row);
            if (text) {
                EXPECT_EQ(item->GetValues().desired.text, c.shown);
            } else if (arrays) {
                std::string desired;
                item->FormatDesiredValue(desired);
                EXPECT_EQ(desired, c.shown);
            } else {
                EXPECT_EQ(item->GetValues().desired.number, std::stod(c.shown));
            }
            continue;
        }
        EXPECT_EQ(enter(c.typed, true), c.said);
        // Nothing went out: the desired value is the one taken last (none: no write at all),
        // and the PLC keeps it over many cycles.
        const std::string kept = last.count(c.item) ? last[c.item] : before;
        if (!last.count(c.item)) {
            EXPECT_FALSE(item->HasFlagsA(kVarClientWritten));
        } else if (arrays) {
            std::string desired;
            item->FormatDesiredValue(desired);
            EXPECT_EQ(desired, kept);
        } else if (text) {
            EXPECT_EQ(item->GetValues().desired.text, kept);
        } else {
            EXPECT_EQ(item->GetValues().desired.number, std::stod(kept));
        }
        const auto end = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_EQ(Grid().QuickGetTextById(kColValue, row), kept);
        }
        if (text) {
            EXPECT_EQ(item->GetValues().current.text, kept);
        } else if (last.count(c.item) && !arrays) {
            EXPECT_EQ(item->GetValues().current.number, std::stod(kept));
        }
    }
    // XML-DA refuses the signed array's value with the same reason.
    std::string why;
    EXPECT_EQ(entry.WriteTag(
                  std::static_pointer_cast<platform::opc::Tag>(ItemAt("Ints")->shared_from_this()),
                  platform::opc::Value::String("1,2,3,4"), &why),
              platform::opc::OPC_E_BADTYPE);
    EXPECT_EQ(why, ItemAt("Ints")->NoValueReason());
    // Its status says so, where a client reads it bad.
    EXPECT_EQ(Grid().QuickGetTextById(kColStatus, Row("Ints")), why);
    // No window manager gives the window the keyboard back after the dialogs.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Key("ctrl+F5");
    EXPECT_TRUE(WaitUntil([&] { return !document->IsRunning(); }, 60s));
}

// Ctrl+I with the tree focused adds an item to the group the grid shows; renamed in its cell,
// the item gets its old name back from undo, the next undo removes it and redo brings it back.
TEST_F(WindowOnX, UndoAfterARenameRestoresTheName) {
    QTreeWidget& tree = Tree();
    Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Scalars")).center());
    ASSERT_TRUE(WaitUntil([&] { return frame->ActivePane() == frame->View()->PaneAt(0); }));
    ASSERT_TRUE(WaitUntil(
        [&] { return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Scalars"; }));
    CIdentifier* scalars = Grid().GetNode();
    const int count = scalars->GetVarCount();
    Key("ctrl+i");
    ASSERT_TRUE(WaitUntil([&] { return scalars->GetVarCount() == count + 1; }))
        << "Ctrl+I with the tree focused";
    EXPECT_TRUE(WaitUntil([&] { return Grid().GetNumberRows() == count + 1; }));
    const std::string added = scalars->GetVar(count)->GetName();

    TypeIntoCell(kColName, count, "Pump");
    ASSERT_TRUE(WaitUntil([&] { return scalars->GetVar(count)->GetName() == "Pump"; }));
    QAction* undo = ToolAction(kCmdEditUndo);
    QAction* redo = ToolAction(kCmdEditRedo);
    EXPECT_TRUE(WaitUntil([&] { return undo->isEnabled(); }));
    Shot("item_renamed");

    const struct Step {
        const char* keys;
        std::string name;  // of the last row; empty: the item is gone
        const char* shot;
    } steps[] = {{"ctrl+z", added, "rename_undone"},
                 {"ctrl+z", "", nullptr},
                 {"ctrl+y", added, nullptr},
                 {"ctrl+y", "Pump", nullptr}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys + (" " + step.name));
        Key(step.keys);
        if (step.name.empty()) {
            EXPECT_TRUE(WaitUntil([&] { return scalars->GetVarCount() == count; }));
        } else {
            EXPECT_TRUE(WaitUntil([&] {
                return scalars->GetVarCount() == count + 1 &&
                       scalars->GetVar(count)->GetName() == step.name &&
                       Grid().QuickGetTextById(kColName, count) == step.name;
            }));
        }
        EXPECT_TRUE(WaitUntil([&] { return undo->isEnabled() || redo->isEnabled(); }));
        if (step.shot) {
            Steady(frame.get());
            Shot(step.shot);
        }
    }
}

}  // namespace
}  // namespace quorvix::ui

namespace quorvix::ui {
namespace {

// A text typed into a cell and left without Enter is applied wherever the focus goes: to a
// node of the tree (another group, a device, the group shown), another row or another window.
// It changes its own cell and no other.
TEST_F(WindowOnX, AnOpenEditIsAppliedWhereverTheFocusGoes) {
    QTreeWidget& tree = Tree();
    QWidget other;
    other.setWindowTitle("another window");
    other.resize(200, 100);
    other.move(1000, 650);
    auto clickTree = [&](const char* path) {
        return [&, path] {
            Click(tree.viewport(), tree.visualItemRect(TreeItem(path)).center());
            EXPECT_TRUE(
                WaitUntil([&] { return Grid().GetNode() && Grid().GetNode()->GetPath() == path; }));
        };
    };
    const struct Step {
        const char* what;
        int id;
        const char* item;  // in Press.Scalars
        const char* text;
        std::function<void()> leave;
    } steps[] = {
        {"a click on another group", kColAddress, "Int", "MW32", clickTree("Press.Arrays")},
        {"a click on a device", kColComment, "Word", "to the device", clickTree("Press")},
        {"a click on the group shown", kColName, "Byte", "Octet", clickTree("Press.Scalars")},
        {"a click on another row", kColComment, "DWord", "to the next row",
         [&] { Click(Grid().CellArea(), InCell(kColName, Row("Bool"), 10)); }},
        {"another window", kColComment, "Real", "to another window",
         [&] {
             other.show();
             other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
             other.hide();
             frame->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
         }},
    };
    std::map<std::string, std::vector<std::string>> expected = Texts("Press");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Show("Press.Scalars");
        const int row = Row(step.item);
        ASSERT_GE(row, 0);
        OpenEdit(step.id, row, step.text);
        step.leave();
        EXPECT_TRUE(WaitUntil([&] { return !Grid().IsEditing(); }));
        expected["Scalars#" + std::to_string(row)][TextIndex(step.id)] = step.text;
        EXPECT_EQ(Texts("Press"), expected);
    }
    Steady(frame.get());
    Shot("edits_applied");
    // Saved as shown: the address typed first is in the file.
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    const std::map<std::string, SavedItem> saved = SavedItems(Demo(), "Press");
    ASSERT_EQ(saved.count("Int"), 1u);
    EXPECT_EQ(saved.at("Int").address.substr(0, 5), "MW32,") << saved.at("Int").address;
    EXPECT_EQ(saved.count("Octet"), 1u);
    const std::string file = FileText(Demo());
    for (const char* text : {"to the device", "to the next row", "to another window"})
        EXPECT_NE(file.find(text), std::string::npos) << text;
}

// Ctrl+S and the tool bar's Save with an edit open save the text the cell shows; F5 applies it
// before the online display starts, and while it runs no key edits a cell.
TEST_F(WindowOnX, SavingAndStartingTakeTheOpenEdit) {
    const struct Step {
        const char* what;
        int id;
        const char* item;
        const char* text;
        std::function<void()> command;
    } steps[] = {
        {"Ctrl+S", kColComment, "Word", "saved by the keys", [&] { Key("ctrl+s"); }},
        {"the tool bar's Save", kColAddress, "Int", "MW34", [&] { ClickToolButton(kCmdFileSave); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Show("Press.Scalars");
        OpenEdit(step.id, Row(step.item), step.text);
        step.command();
        EXPECT_TRUE(WaitUntil([&] { return !Grid().IsEditing() && !document->IsModified(); }));
        EXPECT_NE(FileText(Demo()).find(step.text), std::string::npos) << step.text;
    }

    // F5 with a name typed: the item has it, the run starts, and no cell takes keys.
    Show("Press.Scalars");
    const int row = Row("Char");
    OpenEdit(kColName, row, "Charly");
    Key("F5");
    ASSERT_TRUE(WaitUntil([&] { return document->IsRunning(); }, 60s));
    EXPECT_FALSE(Grid().IsEditing());
    EXPECT_EQ(Grid().GetNode()->GetVar(row)->GetName(), "Charly");
    const auto during = Texts("Press");
    const QPoint name = Global(Grid().CellArea(), InCell(kColName, row, 10));
    ASSERT_TRUE(input.DoubleClick(name.x(), name.y()));
    Key("z z F2 y Return BackSpace Delete");
    Settle();
    EXPECT_FALSE(Grid().IsEditing());
    EXPECT_EQ(Texts("Press"), during);
    Steady(frame.get());
    Shot("online_nothing_editable");
    Key("ctrl+F5");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsRunning(); }, 60s));
    EXPECT_EQ(Texts("Press"), during);
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    EXPECT_EQ(SavedItems(Demo(), "Press").count("Charly"), 1u);
}

// The grid, the tree and their menus from the keyboard alone: Tab into the grid finds a cell to
// type into, F2 edits the current cell or node, Shift+F10 and the Menu key open the menus whose
// entries the arrows and Return choose.
TEST_F(WindowOnX, TheKeyboardAloneReachesGridTreeAndMenus) {
    // No declarations to insert: the grid's menu has its three entries.
    QApplication::clipboard()->clear();
    QTreeWidget& tree = Tree();
    Show("Press.Scalars");
    tree.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return tree.hasFocus(); }));
    CIdentifier* scalars = Grid().GetNode();
    const int count = scalars->GetVarCount();
    const std::string comment = scalars->GetVar(0)->GetComment();

    Key("Tab");
    ASSERT_TRUE(WaitUntil([&] { return Grid().CellArea()->hasFocus(); })) << "Tab";
    EXPECT_EQ(Grid().CurrentCell(), (GridCellPos{0, 0}));
    // Typed at once: a new name; F2 in the comment keeps its text and types after it.
    Key("x Return");
    EXPECT_TRUE(WaitUntil([&] { return scalars->GetVar(0)->GetName() == "x"; }));
    ASSERT_TRUE(WaitUntil([&] { return Grid().IsEditing(); }));  // goes on in the comment
    Key("Escape Down Up F2");
    ASSERT_TRUE(WaitUntil([&] {
        return Grid().IsEditing() && Grid().EditCell() == GridCellPos{1, 0};
    }));
    EXPECT_TRUE(input.Type(" more"));
    Key("Return Escape");
    EXPECT_TRUE(WaitUntil([&] {
        return !Grid().IsEditing() && scalars->GetVar(0)->GetComment() == comment + " more";
    })) << scalars->GetVar(0)->GetComment();

    // The grid's menu: Shift+F10 adds an item, the Menu key opens it again, Escape closes it.
    const struct MenuStep {
        const char* keys;
        const char* choose;  // empty: Escape
        int count;           // rows afterwards
    } gridSteps[] = {{"shift+F10", "&Add item\tCtrl+I", count + 1}, {"Menu", "", count + 1}};
    for (const MenuStep& step : gridSteps) {
        SCOPED_TRACE(step.keys);
        std::vector<std::string> texts;
        bool done = false;
        ChooseByKeys(step.choose, texts, done);
        Key(step.keys);
        ASSERT_TRUE(WaitUntil([&] { return done && !QApplication::activePopupWidget(); }));
        EXPECT_EQ(texts,
                  (std::vector<std::string>{"&Add item\tCtrl+I", "&Insert item", "&Delete items"}));
        EXPECT_TRUE(WaitUntil([&] { return scalars->GetVarCount() == step.count; }));
    }

    // The tree: F6 goes there; F2 renames the group, the menus add a group below it and delete
    // that one, and show a device's properties.
    Key("F6");
    ASSERT_TRUE(WaitUntil([&] { return tree.hasFocus(); })) << "F6";
    Key("F2");
    ASSERT_TRUE(WaitUntil([&] {
        return qobject_cast<QLineEdit*>(QApplication::focusWidget()) &&
               tree.isAncestorOf(QApplication::focusWidget());
    })) << "F2";
    Key("ctrl+a");
    EXPECT_TRUE(input.Type("Pumps"));
    Key("Return");
    ASSERT_TRUE(WaitUntil([&] { return TreeItem("Press.Pumps") != nullptr; }));
    EXPECT_EQ(scalars->GetName(), "Pumps");
    const struct TreeStep {
        const char* keys;  // to the node, then the menu key
        const char* choose;
        std::vector<std::string> texts;
        std::function<bool()> done;
    } treeSteps[] = {
        {"shift+F10",
         "&Add Group",
         {"&Add Group", "&Delete Group", "&Rename"},
         [&] { return TreeItem("Press.Pumps")->childCount() == 1; }},
        {"Right Menu",
         "&Delete Group",
         {"&Add Group", "&Delete Group", "&Rename"},
         [&] { return TreeItem("Press.Pumps")->childCount() == 0 && TreeItem("Press.Arrays"); }},
        {"Up Menu",
         "",
         {"&Add Device...", "&Delete Device", "&Rename", "Add &Group", "&Properties"},
         [&] { return TreeItem("Press") != nullptr; }},
    };
    for (const TreeStep& step : treeSteps) {
        SCOPED_TRACE(step.keys);
        std::vector<std::string> texts;
        bool done = false;
        ChooseByKeys(step.choose, texts, done);
        Key(step.keys);
        ASSERT_TRUE(WaitUntil([&] { return done && !QApplication::activePopupWidget(); }));
        EXPECT_EQ(texts, step.texts);
        EXPECT_TRUE(WaitUntil(step.done));
    }
    Steady(frame.get());
    Shot("keyboard_alone");
}

// New and Open by their keys, tool bar buttons and menu entries, with the online display off
// and on, and an Open of a file that does not load: the run stops, and every pane shows the
// workbook the window has then and works on it.
TEST_F(WindowOnX, NewAndOpenLeaveAWorkingWindow) {
    int asked = 0;
    frame->askSave = [&](const std::string&) {
        ++asked;
        return 1;  // the changes are dropped
    };
    std::string path = Demo().string();  // what the file dialog answers
    frame->askPath = [&path](bool) { return path; };
    QTreeWidget& tree = Tree();
    const auto missing = root.path() / "missing.opc";
    const struct Step {
        const char* what;
        bool online;
        std::function<void()> command;
        bool opens;  // the demo again; else a new workbook
    } steps[] = {
        {"Ctrl+O of a workbook that does not open, online", true,
         [&] {
             path = missing.string();
             Key("ctrl+o");
             path = Demo().string();
         },
         false},
        {"Ctrl+N", false, [&] { Key("ctrl+n"); }, false},
        {"Ctrl+O", false, [&] { Key("ctrl+o"); }, true},
        {"Ctrl+N online", true, [&] { Key("ctrl+n"); }, false},
        {"the tool bar's New online", true, [&] { ClickToolButton(kCmdFileNew); }, false},
        {"File > New online", true, [&] { Key("alt+f n"); }, false},
        {"Ctrl+O online", true, [&] { Key("ctrl+o"); }, true},
        {"the tool bar's Open online", true, [&] { ClickToolButton(kCmdFileOpen); }, true},
        {"File > Open", false, [&] { Key("alt+f o"); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (document->GetPathName().empty()) {
            Key("ctrl+o");
            ASSERT_TRUE(WaitUntil([&] { return TreeItem("Press.Scalars") != nullptr; }));
        }
        Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Scalars")).center());
        ASSERT_TRUE(WaitUntil(
            [&] { return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Scalars"; }));
        // A change the question drops.
        TypeIntoCell(kColComment, Row("Word"), "dropped");
        ASSERT_TRUE(document->IsModified());
        if (step.online) {
            Key("F5");
            ASSERT_TRUE(WaitUntil([&] { return document->IsRunning(); }, 60s));
            ASSERT_TRUE(WaitUntil(
                [&] { return !Grid().QuickGetTextById(kColValue, Row("Word")).empty(); }, 60s));
        }
        const int before = asked;
        step.command();
        ASSERT_TRUE(WaitUntil([&] {
            return asked == before + 1 && !document->IsModified() &&
                   (step.opens ? TreeItem("Press.Scalars") != nullptr
                               : document->GetPathName().empty());
        })) << "asked "
            << asked - before;
        EXPECT_FALSE(document->IsRunning());
        EXPECT_FALSE(Grid().IsEditing());
        if (!step.opens) {
            EXPECT_EQ(frame->windowTitle().toStdString(), document->GetTitle() + " - Quorvix");
        }
        EXPECT_TRUE(frame->Action(kCmdStartOnline)->isEnabled());
        EXPECT_FALSE(frame->Action(kCmdStopOnline)->isEnabled());
        if (step.opens) {
            // The demo as saved: the change was dropped, and the grid takes a new one.
            Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Scalars")).center());
            ASSERT_TRUE(WaitUntil([&] {
                return Grid().GetNode() && Grid().GetNode()->GetPath() == "Press.Scalars" &&
                       Grid().GetNumberRows() == Grid().GetNode()->GetVarCount();
            }));
            EXPECT_NE(ItemAt("Word")->GetComment(), "dropped");
            TypeIntoCell(kColComment, Row("Word"), "taken");
            EXPECT_EQ(ItemAt("Word")->GetComment(), "taken");
            EXPECT_TRUE(document->IsModified());
        } else {
            // A new workbook: its root alone, and a device added to it shows in the tree.
            ASSERT_EQ(tree.topLevelItemCount(), 1);
            EXPECT_EQ(tree.topLevelItem(0)->childCount(), 0);
            EXPECT_EQ(Grid().GetNode(), nullptr);
            EXPECT_EQ(document->GetData()->FindItemByPath("Press.Scalars.Word"), nullptr);
        }
        Steady(frame.get());
        if (std::string(step.what) == "Ctrl+N online")
            Shot("new_online");
    }
}

// A new address whose type cannot have the item's conversion (IEEE on a word) gives the item
// its type's own conversion, which its cell and the status bar show; a
// conversion that fits stays. Comment and address edits are undone and redone with the keys,
// an address with the conversion it had; saved and read again, the workbook has nothing to
// correct.
TEST_F(WindowOnX, ANewAddressKeepsOnlyAConversionThatFits) {
    Show("Press.Scalars");
    const std::map<std::string, SavedItem> original = SavedItems(Demo(), "Press");
    ASSERT_EQ(original.at("Real"), (SavedItem{"MD16,REAL,rw", 3, kConvIeee}));
    const struct Step {
        const char* item;
        int id;
        const char* text;
        SavedItem after;   // the item's then (comments: its address, type and conversion)
        const char* said;  // on the status bar
    } steps[] = {
        {"Real",
         kColAddress,
         "MW30",
         {"MW30,rw", 8, kConvUnsigned},
         "The conversion of 'Real' does not fit its new address: 'unsigned 16-Bit' is taken."},
        {"Word", kColAddress, "MW32", {"MW32,rw", 8, kConvUnsigned}, ""},
        {"Word", kColComment, "the level", {"MW32,rw", 8, kConvUnsigned}, ""},
    };
    auto state = [&](const char* name) {
        CVar* item = ItemAt(name);
        return SavedItem{item->GetAddress(), item->GetDataType(), item->GetConversion()};
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.item) + " " + step.text);
        TypeIntoCell(step.id, Row(step.item), step.text);
        EXPECT_EQ(state(step.item), step.after);
        EXPECT_EQ(Grid().QuickGetTextById(kColConversion, Row(step.item)),
                  std::to_string(step.after.conversion));
        const std::string message = frame->statusBar()->currentMessage().toStdString();
        if (*step.said) {
            EXPECT_EQ(message.rfind(step.said, 0), 0u) << message;
        } else {
            EXPECT_EQ(message, "");
        }
        if (std::string(step.item) == "Real") {
            Steady(frame.get());
            Shot("conversion_reset");
        }
    }
    EXPECT_EQ(ItemAt("Word")->GetComment(), "the level");
    // Undone step by step, the last first; redone, each again.
    Key("ctrl+z");
    EXPECT_TRUE(WaitUntil([&] { return ItemAt("Word")->GetComment() != "the level"; }));
    Key("ctrl+z");
    EXPECT_TRUE(WaitUntil([&] { return state("Word") == original.at("Word"); }));
    Key("ctrl+z");
    EXPECT_TRUE(WaitUntil([&] { return state("Real") == original.at("Real"); })) << state("Real");
    EXPECT_EQ(Grid().QuickGetTextById(kColConversion, Row("Real")), std::to_string(kConvIeee));
    Key("ctrl+y ctrl+y ctrl+y");
    EXPECT_TRUE(WaitUntil([&] {
        return state("Real") == steps[0].after && state("Word") == steps[1].after &&
               ItemAt("Word")->GetComment() == "the level";
    })) << state("Real")
        << " " << state("Word");

    // Saved as shown, read again without a correction.
    Key("ctrl+s");
    ASSERT_TRUE(WaitUntil([&] { return !document->IsModified(); }));
    const std::map<std::string, SavedItem> saved = SavedItems(Demo(), "Press");
    EXPECT_EQ(saved.at("Real"), steps[0].after);
    EXPECT_EQ(saved.at("Word"), steps[1].after);
    frame->askPath = [this](bool) { return Demo().string(); };
    Key("ctrl+o");
    ASSERT_TRUE(WaitUntil([&] { return TreeItem("Press.Scalars") != nullptr; }));
    // (The demo's other devices have no server registered here: only their lines.)
    EXPECT_EQ(document->LoadProblemsText().find("Conversion"), std::string::npos)
        << document->LoadProblemsText();
    Show("Press.Scalars");
    EXPECT_EQ(state("Real"), steps[0].after);
}

// The window's names at its default size: the grid's headings whole, the three item buttons of
// the tool bar each with its own picture and text, access keys for the Extras menu and the grid's
// row menu, which the keys alone then open and choose from.
TEST_F(WindowOnX, HeadingsButtonsAndMenusAreNamed) {
    QApplication::clipboard()->clear();
    frame->resize(900, 700);
    Show("Press.Scalars");
    Settle();
    const QFontMetrics metrics(Grid().ColumnHeading()->font());
    for (int col = 0; col < Grid().GetNumberCols(); ++col) {
        const CGridCell heading = Grid().GetCellLook(col, -1);
        SCOPED_TRACE(heading.text);
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(heading.text)) + 8,
                  Grid().GetColWidth(col));
    }
    std::set<qint64> pictures;
    std::set<std::string> texts;
    for (unsigned id : {kCmdItemAdd, kCmdItemInsert, kCmdItemDelete}) {
        QAction* action = ToolAction(id);
        ASSERT_NE(action, nullptr) << id;
        pictures.insert(action->icon().cacheKey());
        texts.insert(action->text().toStdString());
        EXPECT_FALSE(action->text().isEmpty()) << id;
        EXPECT_EQ(action->statusTip().indexOf("Delets"), -1);
    }
    EXPECT_EQ(pictures.size(), 3u);
    EXPECT_EQ(texts, (std::set<std::string>{"Add item", "Insert item", "Delete items"}));
    Steady(frame.get());
    Shot("names_default_width");

    // Alt+X opens Extras.
    Key("alt+x");
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget())->title().toStdString(),
              "E&xtras");
    Key("Escape Escape");
    ASSERT_TRUE(WaitUntil([] { return !QApplication::activePopupWidget(); }));
    // The row menu: its access key A adds an item.
    CIdentifier* scalars = Grid().GetNode();
    const int count = scalars->GetVarCount();
    Click(Grid().CellArea(), InCell(kColName, 0, 10));
    Key("shift+F10");
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    Key("a");
    EXPECT_TRUE(WaitUntil([&] { return scalars->GetVarCount() == count + 1; }));
}

// At the window's default size every tool bar button shows, the item buttons too: the groups
// that do not fit beside the others make a second row, and the rows leave the grid's headings
// alone. Wide enough again (the item buttons have their texts too), the rows join.
TEST_F(WindowOnX, TheToolBarFitsTheDefaultWidth) {
    const struct Step {
        int width;
        int rows;
        const char* shot;
    } steps[] = {{900, 2, "toolbar_default_width"}, {1440, 1, nullptr}, {900, 2, nullptr}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.width);
        frame->resize(step.width, 600);
        Settle();
        std::vector<unsigned> hidden;
        for (unsigned id : MainToolBar()) {
            QWidget* button = id ? ToolButton(id) : nullptr;
            if (id && (!button || !button->isVisible() ||
                       button->mapTo(frame.get(), QPoint(button->width(), 0)).x() > step.width))
                hidden.push_back(id);
        }
        EXPECT_TRUE(hidden.empty()) << ::testing::PrintToString(hidden);
        int rows = 0, bottom = 0;
        for (QToolBar* bar : frame->findChildren<QToolBar*>())
            if (bar->isVisible()) {
                ++rows;
                bottom = std::max(bottom, bar->geometry().bottom());
            }
        EXPECT_EQ(rows, step.rows);
        QWidget* headings = Grid().ColumnHeading();
        EXPECT_LT(bottom, headings->mapTo(frame.get(), QPoint(0, 0)).y());
        EXPECT_LE(bottom, frame->centralWidget()->geometry().top());
        if (step.shot) {
            Steady(frame.get());
            Shot(step.shot);
        }
    }
}

// Stopping the online display never waits on a device: with a Modbus device on a serial line
// where no slave answers (a pseudo-terminal with nothing at its far end, a reply time-out of
// 10 s) the File menu opens at once after Ctrl+F5, Ctrl+N and Ctrl+O, while the run ends in the
// background. Meanwhile the tree shows the workbook that still runs and F5 starts no second
// run; once the run has ended its device has let its communication server go, and a New or an
// Open waiting for that goes on.
TEST_F(WindowOnX, StoppingNeverWaitsOnADevice) {
    ASSERT_EQ(std::system((std::string(TARVO_MODBUS) + " -RegServer").c_str()), 0);
    testkit::PtyPair line;
    ASSERT_TRUE(line.ok()) << line.Error();
    modbus::ModbusSettings settings;
    settings.slave = 1;
    settings.mode = modbus::kModeCom;
    settings.port = line.DevicePath();
    settings.timeoutS = 10;
    settings.pauseMs = 5;
    const std::filesystem::path stall = root.path() / "stall.opc";
    std::ofstream(stall) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QuorvixWorkbook>\n"
                         << testkit::QuorvixProcess::WorkbookDevice(
                                "Pump", modbus::kModbusClassId,
                                modbus::FormatModbusConnection(settings), "Values",
                                testkit::QuorvixProcess::WorkbookItem("Speed", "%RW0,RW", 8))
                         << "</QuorvixWorkbook>\n";
    frame->askPath = [&stall](bool) { return stall.string(); };
    const struct Step {
        const char* what;
        const char* keys;
        bool opens;     // the workbook is read again
        bool replaced;  // the tree shows another workbook afterwards
    } steps[] = {
        {"Ctrl+F5", "ctrl+F5", false, false},
        {"Ctrl+N", "ctrl+n", false, true},
        {"Ctrl+O", "ctrl+o", true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (document->GetPathName() != stall.string())
            Key("ctrl+o");
        ASSERT_TRUE(WaitUntil([&] { return TreeItem("Pump.Values") != nullptr; }));
        CDevice* pump = document->GetData()->FindDeviceByName("Pump");
        ASSERT_NE(pump, nullptr);
        line.ReadMaster(4096, 200ms);  // what an earlier run sent
        Key("F5");
        ASSERT_TRUE(WaitUntil([&] { return document->IsRunning(); }, 60s));
        // A request is out: the server waits for its answer.
        ASSERT_FALSE(line.ReadMaster(1, 30s).empty());
        const size_t hintsBefore = hints.codes.size();

        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(input.Key(step.keys));
        ASSERT_TRUE(input.Key("alt+f"));
        QMenu* file = nullptr;
        ASSERT_TRUE(WaitUntil(
            [&] {
                file = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return file && file->isVisible() && file->title() == "&File";
            },
            60s));
        const auto opened = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - begin);
        EXPECT_LT(opened.count(), 1000) << "the File menu opened after " << opened.count() << " ms";
        RecordProperty(std::string("file_menu_ms_") + step.keys, static_cast<int>(opened.count()));
        if (step.replaced == false) {
            Steady(frame.get());
            Shot("stopping_menu_open");
        }
        Key("Escape");
        ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        // While the devices end: the workbook that runs is shown, nothing starts again.
        if (document->IsRunning()) {
            EXPECT_TRUE(TreeItem("Pump.Values") != nullptr);
            EXPECT_FALSE(frame->Action(kCmdStartOnline)->isEnabled());
            EXPECT_FALSE(frame->Action(kCmdStopOnline)->isEnabled());
            Key("F5");
        }
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !document->IsRunning() &&
                       (!step.replaced ||
                        std::count(hints.codes.begin() + static_cast<long>(hintsBefore),
                                   hints.codes.end(), kHintContentsReplaced) > 0);
            },
            60s));
        Settle();
        EXPECT_FALSE(document->IsRunning()) << "F5 while the run ended started another";
        EXPECT_TRUE(frame->Action(kCmdStartOnline)->isEnabled());
        const std::vector<int> after(hints.codes.begin() + static_cast<long>(hintsBefore),
                                     hints.codes.end());
        const auto stopped = std::find(after.begin(), after.end(), kHintRunStopped);
        const auto replaced = std::find(after.begin(), after.end(), kHintContentsReplaced);
        EXPECT_NE(stopped, after.end());
        if (step.replaced) {
            // The workbook went once its run had ended, not before.
            EXPECT_LT(stopped, replaced);
            EXPECT_EQ(Grid().GetNode(), nullptr);
        } else {
            EXPECT_EQ(replaced, after.end());
            EXPECT_FALSE(pump->HasRuntimeObject());
            EXPECT_EQ(Grid().GetNumberCols(), 6);
        }
        EXPECT_EQ(TreeItem("Pump.Values") != nullptr, !step.replaced || step.opens);
        if (step.replaced && !step.opens) {
            // No workbook needs the server: it ends.
            EXPECT_TRUE(WaitUntil(
                [&] { return road::ProcessesServing(TARVO_MODBUS, root.path()).empty(); }, 60s));
        }
    }
}

// The online display shows the desired and actual values with their times whole, at every size
// the window is given (the smallest one a plant's panel may have, the default, a large one) and
// when it is resized while the run is on.
TEST_F(WindowOnX, DesiredAndActualShowWholeAtEverySize) {
    Show("Press.Scalars");
    Click(Grid().CellArea(), InCell(kColName, 0, 10));
    const struct Size {
        int width, height;
        bool online;  // resized while the run is on; else the run starts at this size
        const char* shot;
    } sizes[] = {
        {800, 600, false, "online_800x600"},
        {CMainFrame::kDefaultWidth, CMainFrame::kDefaultHeight, false, nullptr},
        {1400, 900, false, nullptr},
        {800, 600, true, "online_resized_800x600"},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        if (!size.online && document->IsRunning()) {
            Key("ctrl+F5");
            ASSERT_TRUE(WaitUntil([&] { return !document->IsRunning(); }, 60s));
        }
        frame->resize(size.width, size.height);
        Settle();
        if (!document->IsRunning()) {
            Key("F5");
            ASSERT_TRUE(WaitUntil([&] { return document->IsRunning(); }, 60s));
        }
        ASSERT_TRUE(WaitUntil(
            [&] { return !Grid().QuickGetTextById(kColTime, Row("Word")).empty(); }, 60s));
        Settle();
        const GridRect area = Grid().AreaRect();
        for (int id : {kColDesiredValue, kColDesiredTime, kColValue, kColTime}) {
            SCOPED_TRACE(id);
            const GridRect cell = Grid().CellRect(Grid().ColumnPosition(id), Row("Word"));
            EXPECT_GE(cell.left, 0);
            EXPECT_LE(cell.right, area.right) << "the area ends at " << area.right;
        }
        // The time stamp fits its cell.
        const QFontMetrics metrics(Grid().font());
        const std::string time = Grid().QuickGetTextById(kColTime, Row("Word"));
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(time)) + 8,
                  Grid().GetColumnWidthById(kColTime))
            << time;
        if (size.shot) {
            Steady(frame.get());
            Shot(size.shot);
        }
    }
    Key("ctrl+F5");
    EXPECT_TRUE(WaitUntil([&] { return !document->IsRunning(); }, 60s));
}

// A drop list opens from the keyboard with the keys of a drop-down list box (F4, Alt+Down) as
// with Space and Ctrl+Down, on its cell's entry and holding the keyboard, and the row stays
// where it is; F4 and Alt+Up close it again unchanged. A list opened with the pointer takes the
// arrows too: Down moves in the list, not to the next row, and Enter takes the entry reached.
TEST_F(WindowOnX, DropListsOpenWithTheKeysOfADropDownList) {
    Show("Press.Scalars");
    const int word = Row("Word");
    CVar* item = ItemAt("Word");
    const std::vector<int> before = {item->GetConversion(), item->GetReadRate()};
    const struct Step {
        int id;
        const char* open;
        const char* close;  // the list's own keys
    } steps[] = {
        {kColReadRate, "F4", "F4"},         {kColReadRate, "alt+Down", "alt+Up"},
        {kColReadRate, "space", "Escape"},  {kColReadRate, "ctrl+Down", "alt+Down"},
        {kColConversion, "F4", "alt+Down"}, {kColConversion, "alt+Down", "F4"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.open) + " " + step.close);
        const GridCellPos cell{Grid().ColumnPosition(step.id), word};
        Click(Grid().CellArea(), InCell(step.id, word, 5));
        ASSERT_TRUE(WaitUntil([&] { return Grid().CurrentCell() == cell; }));
        CXDropListBase* type = ListType(step.id, word);
        ASSERT_NE(type, nullptr);
        Key(step.open);
        ASSERT_TRUE(WaitUntil([&] { return type->ListBox() && type->ListBox()->hasFocus(); }))
            << "not opened";
        ASSERT_NE(type->ListBox()->currentItem(), nullptr);
        EXPECT_EQ(type->ListBox()->currentItem()->text().toStdString(),
                  step.id == kColReadRate ? "500 ms" : "unsigned 16-Bit");
        EXPECT_EQ(Grid().CurrentCell(), cell);
        Key(step.close);
        EXPECT_TRUE(WaitUntil([&] { return !type->ListBox(); })) << "not closed";
        EXPECT_EQ(Grid().CurrentCell(), cell);
        EXPECT_EQ((std::vector<int>{item->GetConversion(), item->GetReadRate()}), before);
    }
    // Opened with its button, the list takes Down: the entry below is taken, the row stays.
    Click(Grid().CellArea(), InCell(kColReadRate, word, 5));
    CXDropListBase* rates = ListType(kColReadRate, word);
    Click(Grid().CellArea(), InCell(kColReadRate, word, -5));
    ASSERT_TRUE(WaitUntil([&] { return rates->ListBox() && rates->ListBox()->isVisible(); }));
    Key("Down");
    ASSERT_TRUE(WaitUntil([&] { return rates->ListBox() && rates->ListBox()->hasFocus(); }));
    EXPECT_EQ(rates->ListBox()->currentItem()->text().toStdString(), "1 s");
    EXPECT_EQ(Grid().CurrentCell().row, word);
    Steady(frame.get());
    Shot("list_down_by_key");
    Key("Return");
    EXPECT_TRUE(WaitUntil([&] { return !rates->ListBox() && item->GetReadRate() == 1000; }));
    EXPECT_EQ(Grid().CurrentCell().row, word);
}

// A refused address says why at its cell in a way that takes no keyboard: inside the window,
// below the edit, never a window of its own. Another program giving the window where it shows
// the input focus (as xdotool does where no window manager runs) changes nothing: Return tries
// the text again, Escape drops it, and the refusal goes with it.
TEST_F(WindowOnX, ARefusalAtItsCellTakesNoKeyboard) {
    Show("Press.Scalars");
    const int word = Row("Word");
    OpenEdit(kColAddress, word, "XYZ");
    Key("Return");
    const QString said = "The device 'Press' does not accept the address 'XYZ'.";
    ASSERT_TRUE(WaitUntil([&] { return frame->statusBar()->currentMessage() == said; }));
    // Every widget of the program that shows the refusal.
    std::vector<QWidget*> shown;
    ASSERT_TRUE(WaitUntil([&] {
        shown.clear();
        for (QWidget* w : QApplication::allWidgets())
            if (auto* label = qobject_cast<QLabel*>(w); label && label->isVisible() &&
                                                        label->text() == said &&
                                                        !frame->statusBar()->isAncestorOf(label))
                shown.push_back(label);
        return !shown.empty();
    }));
    ASSERT_EQ(shown.size(), 1u);
    QWidget* tip = shown.front();
    EXPECT_FALSE(tip->isWindow()) << "a window of its own: " << tip->metaObject()->className();
    EXPECT_EQ(tip->focusPolicy(), Qt::NoFocus);
    const QRect edit(Grid().EditCtrl()->mapToGlobal(QPoint(0, 0)), Grid().EditCtrl()->size());
    const QRect at(tip->mapToGlobal(QPoint(0, 0)), tip->size());
    EXPECT_GE(at.top(), edit.bottom()) << "not below the edit";
    EXPECT_TRUE(frame->geometry().contains(at)) << "outside the window";
    Steady(frame.get());
    Shot("refusal_at_cell");

    // The window showing it gets the input focus from another program; then Return and Escape.
    const std::string window = std::to_string(tip->window()->winId());
    const std::string display = uikit::test::XvfbEnvironment::Display();
    EXPECT_TRUE(testkit::XDoTool(display, {"windowfocus", "--sync", window}).has_value());
    testkit::XDoTool(display, {"windowactivate", window});  // no window manager: refused
    Key("Return");
    EXPECT_TRUE(Grid().IsEditing());
    Key("Escape");
    EXPECT_TRUE(WaitUntil([&] { return !Grid().IsEditing(); }));
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW4,rw");
    EXPECT_TRUE(WaitUntil([&] { return !tip->isVisible(); }));
    EXPECT_TRUE(WaitUntil([&] { return frame->statusBar()->currentMessage().isEmpty(); }));
}

// Cut, Copy and Paste of the Edit menu and the tool bar have no command behind them: greyed
// in either pane, whatever is selected, also with a text being edited. Their keys reach a text
// being edited (a cell's, a renamed node's), where they cut, copy and paste as in any text
// field; elsewhere they change nothing (items come from the clipboard through "Insert Items from
// Clipboard").
TEST_F(WindowOnX, CutCopyAndPasteAreTheTextFieldsAlone) {
    Show("Press.Scalars");
    QTreeWidget& tree = Tree();
    QWidget* area = Grid().CellArea();
    const std::map<std::string, std::vector<std::string>> texts = Texts("Press");
    const int count = Grid().GetNode()->GetVarCount();
    QApplication::clipboard()->setText("Start at %ix1.3 : bool;\n");
    // Whether the three are enabled, in the Edit menu as it opens and on the tool bar.
    auto offered = [&] {
        std::vector<bool> enabled;
        bool done = false;
        WhenOpen([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                 [&] {
                     auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                     for (QAction* action : menu->actions())
                         if (action->text().startsWith("Cu&t") ||
                             action->text().startsWith("&Copy") ||
                             action->text().startsWith("&Paste"))
                             enabled.push_back(action->isEnabled());
                     done = input.Key("Escape");
                 });
        EXPECT_TRUE(input.Key("alt+e"));
        EXPECT_TRUE(WaitUntil([&] { return done && !QApplication::activePopupWidget(); }));
        for (unsigned id : {kCmdEditCut, kCmdEditCopy, kCmdEditPaste})
            enabled.push_back(ToolAction(id)->isEnabled());
        return enabled;
    };
    const struct Where {
        const char* what;
        std::function<void()> select;
    } places[] = {
        {"a node of the tree",
         [&] { Click(tree.viewport(), tree.visualItemRect(TreeItem("Press.Scalars")).center()); }},
        {"cells of the grid",
         [&] { Drag(area, InCell(kColName, 1, 10), InCell(kColAddress, 3, 10)); }},
        {"rows of the grid",
         [&] { Drag(Grid().RowHeading(), RowHeadingPoint(1), RowHeadingPoint(2)); }},
    };
    for (const Where& place : places) {
        SCOPED_TRACE(place.what);
        place.select();
        EXPECT_EQ(offered(), std::vector<bool>(6, false));
        // Their keys outside a text change nothing.
        Key("ctrl+x ctrl+c ctrl+v shift+Delete ctrl+Insert shift+Insert");
        EXPECT_EQ(Texts("Press"), texts);
        EXPECT_EQ(Grid().GetNode()->GetVarCount(), count);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Start at %ix1.3 : bool;\n");
    }
    // In a cell's text (the menu would take the focus, and with it end the edit: the tool bar
    // says it): copied, pasted twice, cut, pasted again.
    OpenEdit(kColComment, Row("Word"), "abc");
    for (unsigned id : {kCmdEditCut, kCmdEditCopy, kCmdEditPaste})
        EXPECT_FALSE(ToolAction(id)->isEnabled()) << id;
    Key("ctrl+a ctrl+c End ctrl+v ctrl+v");
    EXPECT_TRUE(WaitUntil([&] { return Grid().EditCtrl()->toPlainText() == "abcabcabc"; }))
        << Grid().EditCtrl()->toPlainText().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "abc");
    Key("ctrl+a ctrl+x");
    EXPECT_TRUE(WaitUntil([&] { return Grid().EditCtrl()->toPlainText().isEmpty(); }));
    Key("shift+Insert");
    EXPECT_TRUE(WaitUntil([&] { return Grid().EditCtrl()->toPlainText() == "abcabcabc"; }))
        << Grid().EditCtrl()->toPlainText().toStdString();
    Key("Return Escape");
    EXPECT_TRUE(WaitUntil([&] { return ItemAt("Word")->GetComment() == "abcabcabc"; }));
}

}  // namespace
}  // namespace quorvix::ui
