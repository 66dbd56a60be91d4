/*
 * Shows the database bindings in a list and keeps the controls beside it in step with the selected
 * record, m_current. The controls are kept in a map by numeric id, and UpdateData moves their
 * values to and from the record by way of a RecordForm. Changing the selection, New, Copy and OK
 * save the controls first and stop when that fails. While m_filling is set, the handlers that
 * would save or switch records ignore changes made by the code itself. The presenter at the end
 * runs the dialog on a copy and writes it back only after OK.
 */
#include "ui/RecordsDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "uikit/MessageBoxPresenter.h"
#include "uikit/QtText.h"

namespace quorvix {

using namespace quorvix::ui;

namespace {

using uikit::Q;
using uikit::S;

// A combo box that asks for its entries when it drops down.
class FillingCombo : public QComboBox {
public:
    explicit FillingCombo(QWidget* parent) : QComboBox(parent) {
        setEditable(true);
        // Text that the user confirms with Return becomes an entry at its alphabetical place.
        setInsertPolicy(QComboBox::InsertAlphabetically);
    }
    std::function<void()> beforePopup;
    // The callback runs before the base class opens the list, so the entries it adds are already
    // in the popup. A box without a callback opens with what it has.
    void showPopup() override {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Lets the fill functions write into a combo box. The edit text is taken in the constructor,
// because clearing and refilling the box changes it, and SetRedraw(true) at the end of a fill
// sorts the entries and puts the text back. So make a new object right before each fill, while the
// box still shows what the user typed.
class ComboFill : public IFillList {
public:
    explicit ComboFill(QComboBox* box) : box_(box), text_(box->currentText()) {}
    void SetRedraw(bool on) override {
        box_->setUpdatesEnabled(on);
        if (on) {
            box_->model()->sort(0);
            box_->setEditText(text_);  // the typed value stays
        }
    }
    void Clear() override { box_->clear(); }
    void Add(const std::string& text) override { box_->addItem(Q(text)); }

private:
    QComboBox* box_;
    QString text_;
};

// Shows each message in a modal box, so the reporting function goes on only after the user has
// closed it.
class BoxMessages : public IRecordMessages {
public:
    explicit BoxMessages(QWidget* parent) : parent_(parent) {}
    void Show(const std::string& text) override {
        QMessageBox::information(parent_, "Tables", Q(text));
    }

private:
    QWidget* parent_;
};

// Role under which column 0 of a row keeps its CRecord pointer. The row does not own the record,
// so the list has to be refilled once a record leaves m_records.
constexpr int kRecordRole = Qt::UserRole;

}  // namespace

// Only builds and connects the controls. The data comes in with the first showEvent, since the
// caller sets the document and the working copy after construction.
CRecordsDlg::CRecordsDlg(QWidget* parent) : QDialog(parent) {
    m_typeName = "RecordsDlg";
    setWindowTitle("Tables");
    auto* top = new QHBoxLayout(this);

    // UpdateData uses the map's entries without a null check, so each id it names has to be
    // registered through here.
    auto add = [this](int id, QWidget* w) {
        m_controls[id] = w;
        w->setObjectName(QString::number(id));
        return w;
    };
    auto label = [&](int id, const char* text) { return add(id, new QLabel(text, this)); };
    auto edit = [&](int id) { return static_cast<QLineEdit*>(add(id, new QLineEdit(this))); };
    auto combo = [&](int id) {
        auto* c = new FillingCombo(this);
        add(id, c);
        return c;
    };

    // Left: the bindings and their buttons.
    auto* left = new QVBoxLayout;
    m_list = static_cast<QTreeWidget*>(add(kRecList, new QTreeWidget(this)));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnCount(2);
    // Blank for now; the first FillRecordList puts in the translated headers, after the presenter
    // has set the document.
    m_list->setHeaderLabels({"", ""});
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    // Must follow setSortingEnabled, which makes the sections clickable. The list thus stays
    // sorted by name, and since a row's position need not match the index in m_records, the rows
    // carry the record pointer instead.
    m_list->header()->setSectionsClickable(false);
    left->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    auto* newButton = static_cast<QPushButton*>(add(kRecNew, new QPushButton("Ne&w", this)));
    auto* copyButton = static_cast<QPushButton*>(add(kRecCopy, new QPushButton("Cop&y", this)));
    auto* deleteButton =
        static_cast<QPushButton*>(add(kRecDelete, new QPushButton("&Delete", this)));
    buttons->addWidget(newButton);
    buttons->addWidget(copyButton);
    buttons->addWidget(deleteButton);
    left->addLayout(buttons);
    top->addLayout(left, 2);

    // Right: the properties.
    auto* right = new QVBoxLayout;
    auto* props = new QGroupBox("Table Properties", this);
    auto* grid = new QGridLayout(props);
    int row = 0;
    grid->addWidget(label(kRecNameLabel, "&Name:"), row, 0);
    QLineEdit* name = edit(kRecName);
    grid->addWidget(name, row++, 1, 1, 2);
    auto* connectedWith = static_cast<QPushButton*>(
        add(kRecConnectedWith, new QPushButton("&Connected with:", this)));
    grid->addWidget(connectedWith, row, 0);
    QLineEdit* connectionText = edit(kRecConnectionText);
    grid->addWidget(connectionText, row++, 1, 1, 2);

    auto* fieldsBox = new QGroupBox(props);
    auto* fields = new QGridLayout(fieldsBox);
    auto* useFields =
        static_cast<QCheckBox*>(add(kRecUseFields, new QCheckBox("Connected with", fieldsBox)));
    fields->addWidget(useFields, 0, 0, 1, 2);
    // Row 0 belongs to the check box, so the labelled rows start at 1 and each call of fieldRow
    // takes the next one.
    int f = 1;
    auto fieldRow = [&](int labelId, const char* text, QWidget* w) {
        fields->addWidget(label(labelId, text), f, 0);
        fields->addWidget(w, f++, 1);
    };
    FillingCombo* dsn = combo(kRecDsn);
    fieldRow(kRecDsnLabel, "D&SN:", dsn);
    FillingCombo* server = combo(kRecServer);
    fieldRow(kRecServerLabel, "&Server:", server);
    QLineEdit* port = edit(kRecPort);
    fieldRow(kRecPortLabel, "&Port:", port);
    QLineEdit* user = edit(kRecUser);
    fieldRow(kRecUserLabel, "&User:", user);
    QLineEdit* password = edit(kRecPassword);
    password->setEchoMode(QLineEdit::Password);
    fieldRow(kRecPasswordLabel, "&Password:", password);
    QLineEdit* option = edit(kRecOption);
    fieldRow(kRecOptionLabel, "&Option:", option);
    FillingCombo* database = combo(kRecDatabase);
    fieldRow(kRecDatabaseLabel, "D&atabase:", database);
    grid->addWidget(fieldsBox, row++, 0, 1, 3);
    FillingCombo* table = combo(kRecTable);
    grid->addWidget(label(kRecTableLabel, "&Table:"), row, 0);
    grid->addWidget(table, row++, 1, 1, 2);
    right->addWidget(props);

    auto* method =
        static_cast<QGroupBox*>(add(kRecMethodGroup, new QGroupBox("Working methode", this)));
    auto* m = new QGridLayout(method);
    auto* radios = new QButtonGroup(this);
    const std::pair<int, const char*> radioTexts[] = {
        {kRecMirrorByEvent, "&Mirroring by Event"},
        {kRecMirrorBySlot, "Mirroring &by Time slot"},
        {kRecRecordByEvent, "&Recording by Event"},
        {kRecRecordBySlot, "Re&cording by Time slot"}};
    for (int i = 0; i < 4; ++i) {
        auto* r = static_cast<QRadioButton*>(
            add(radioTexts[i].first, new QRadioButton(radioTexts[i].second, method)));
        // The group gives the radio buttons one common click signal, which is connected below.
        radios->addButton(r, i);
    }
    // Takes the radio button from m_controls, so the loop above has to register the buttons first.
    // The check box, the edit and the unit label are made here.
    auto intervalRow = [&](int radio, int checkId, const char* text, int editId, int secId, int r) {
        m->addWidget(m_controls[radio], r, 0);
        m->addWidget(add(checkId, new QCheckBox(text, method)), r, 1);
        m->addWidget(edit(editId), r, 2);
        m->addWidget(label(secId, "[sec]"), r, 3);
    };
    m->addWidget(m_controls[kRecMirrorByEvent], 0, 0);
    intervalRow(kRecMirrorBySlot, kRecMirrorIntervalOn, "&every:", kRecMirrorInterval,
                kRecMirrorSec, 1);
    m->addWidget(m_controls[kRecRecordByEvent], 2, 0);
    intervalRow(kRecRecordBySlot, kRecRecordIntervalOn, "e&very:", kRecRecordInterval,
                kRecRecordSec, 3);
    right->addWidget(method);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The standard buttons are registered too, so that Control(1) finds OK and Control(2) finds
    // Cancel.
    add(1, box->button(QDialogButtonBox::Ok));
    add(2, box->button(QDialogButtonBox::Cancel));
    right->addWidget(box);
    top->addLayout(right, 3);

    // The labels' mnemonics lead to their fields.
    const std::pair<int, int> buddies[] = {
        {kRecNameLabel, kRecName},     {kRecDsnLabel, kRecDsn},
        {kRecServerLabel, kRecServer}, {kRecPortLabel, kRecPort},
        {kRecUserLabel, kRecUser},     {kRecPasswordLabel, kRecPassword},
        {kRecOptionLabel, kRecOption}, {kRecDatabaseLabel, kRecDatabase},
        {kRecTableLabel, kRecTable}};
    for (auto [l, w] : buddies)
        static_cast<QLabel*>(m_controls[l])->setBuddy(m_controls[w]);

    // Events.
    connect(box, &QDialogButtonBox::accepted, this, &CRecordsDlg::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(newButton, &QPushButton::clicked, this, &CRecordsDlg::OnNew);
    connect(copyButton, &QPushButton::clicked, this, &CRecordsDlg::OnCopy);
    connect(deleteButton, &QPushButton::clicked, this, &CRecordsDlg::OnDelete);
    connect(connectedWith, &QPushButton::clicked, this, &CRecordsDlg::OnConnectedWith);
    // Saves the fields into the old record before m_current moves on to the new one. Clearing the
    // list can report a null item, which must not change m_current.
    connect(m_list, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem* previous) {
                if (m_filling || !item)
                    return;
                if (!UpdateData(true)) {
                    // An interval did not parse, so the selection goes back to the row whose
                    // fields are still on show. The flag keeps this setCurrentItem from entering
                    // the handler again.
                    m_filling = true;
                    m_list->setCurrentItem(previous);
                    m_filling = false;
                    return;
                }
                m_current = static_cast<CRecord*>(item->data(0, kRecordRole).value<void*>());
                UpdateControls();
                UpdateData(false);
            });
    // Name and DSN are the two columns of the list, so a change to either rebuilds the rows after
    // saving. The other fields need the save alone.
    auto saveAndRefill = [this] {
        if (m_filling)
            return;
        UpdateData(true);
        FillRecordList(m_current, false);
    };
    auto save = [this] {
        if (!m_filling)
            UpdateData(true);
    };
    connect(name, &QLineEdit::editingFinished, this, saveAndRefill);
    connect(dsn->lineEdit(), &QLineEdit::editingFinished, this, saveAndRefill);
    // A pick from the drop-down list does not make the line edit emit editingFinished, so
    // activated is connected as well.
    connect(dsn, &QComboBox::activated, this, saveAndRefill);
    connect(server->lineEdit(), &QLineEdit::editingFinished, this, save);
    for (QLineEdit* e : {port, user, password, option, connectionText})
        connect(e, &QLineEdit::editingFinished, this, save);
    for (QComboBox* c : {static_cast<QComboBox*>(database), static_cast<QComboBox*>(table)}) {
        connect(c->lineEdit(), &QLineEdit::editingFinished, this, save);
        connect(c, &QComboBox::activated, this, save);
    }
    // The method has to be stored before UpdateControls, which reads it from the record to decide
    // which interval row is enabled.
    connect(radios, &QButtonGroup::idClicked, this, [this] {
        UpdateData(true);
        UpdateControls();
    });
    for (int id : {kRecMirrorIntervalOn, kRecRecordIntervalOn})
        connect(static_cast<QCheckBox*>(m_controls[id]), &QCheckBox::clicked, this, [this] {
            UpdateData(true);
            UpdateControls();
        });
    // Loading right after saving shows the record as it is stored: a password just typed into the
    // connection text comes back masked. If the save failed, the controls return to the values the
    // record still has, the check box included.
    connect(useFields, &QCheckBox::clicked, this, [this] {
        UpdateData(true);
        UpdateData(false);
    });
    // Both lists need a connect string built from the current record, so they are fetched each
    // time the box drops down. The data sources need no record and are filled once, at the first
    // show.
    database->beforePopup = [this] { FillDatabases(); };
    table->beforePopup = [this] { FillTables(); };
    resize(760, 520);
}

CRecordsDlg::~CRecordsDlg() = default;

// Uses find, because operator[] would add a null entry for an unknown id.
QWidget* CRecordsDlg::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// A dialog can be shown more than once, so m_started limits the loading to the first time.
// m_current is still null then: the fields load empty and no row is looked up for selection.
void CRecordsDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    UpdateData(false);
    FillRecordList(nullptr, true);
    FillDataSources();
}

// Saving returns false only when an interval does not parse. The user then gets a message and the
// focus on that field, and the record is unchanged, because SaveRecordForm checks both intervals
// before it writes. Saving without a current record does nothing and returns true. The interval
// edits have no handler of their own, so their text reaches the record only when something else
// calls this.
bool CRecordsDlg::UpdateData(bool save) {
    // A control that is not a QLineEdit is taken for a combo box, so pass only ids of these two
    // kinds. The same goes for setText.
    auto text = [this](int id) -> QString {
        QWidget* w = m_controls[id];
        if (auto* e = qobject_cast<QLineEdit*>(w))
            return e->text();
        return static_cast<QComboBox*>(w)->currentText();
    };
    auto setText = [this](int id, const std::string& value) {
        QWidget* w = m_controls[id];
        if (auto* e = qobject_cast<QLineEdit*>(w))
            e->setText(Q(value));
        else
            static_cast<QComboBox*>(w)->setEditText(Q(value));
    };
    auto check = [this](int id) { return static_cast<QCheckBox*>(m_controls[id]); };
    auto radio = [this](int id) { return static_cast<QRadioButton*>(m_controls[id]); };
    // The position in this array is the method number kept in the record: 0 and 1 mirror, 2 and 3
    // record, and the odd ones go by time slot. RecordControlEnabling tests for 1 and 3, so the
    // order here must not change alone.
    const int radioIds[] = {kRecMirrorByEvent, kRecMirrorBySlot, kRecRecordByEvent,
                            kRecRecordBySlot};
    if (save) {
        if (m_current) {
            RecordForm form;
            form.name = S(text(kRecName));
            form.connectionText = S(text(kRecConnectionText));
            form.useFields = check(kRecUseFields)->isChecked();
            form.dsn = S(text(kRecDsn));
            form.database = S(text(kRecDatabase));
            form.server = S(text(kRecServer));
            form.port = S(text(kRecPort));
            form.user = S(text(kRecUser));
            form.password = S(text(kRecPassword));
            form.option = S(text(kRecOption));
            form.table = S(text(kRecTable));
            form.method = 0;
            for (int i = 0; i < 4; ++i)
                if (radio(radioIds[i])->isChecked())
                    form.method = i;
            form.mirrorIntervalOn = check(kRecMirrorIntervalOn)->isChecked();
            form.recordIntervalOn = check(kRecRecordIntervalOn)->isChecked();
            form.mirrorInterval = S(text(kRecMirrorInterval));
            form.recordInterval = S(text(kRecRecordInterval));
            int failed = 0;
            if (!SaveRecordForm(m_records, *m_current, form, &failed)) {
                QMessageBox::warning(this, "Tables", "Please enter a positive integer.");
                m_controls[failed]->setFocus();
                return false;
            }
        }
    } else {
        // The save handlers return at once while this is set, so half-loaded controls cannot be
        // written back into the record.
        m_filling = true;
        RecordForm form = m_current ? LoadRecordForm(*m_current) : RecordForm{};
        setText(kRecName, form.name);
        setText(kRecConnectionText, form.connectionText);
        check(kRecUseFields)->setChecked(form.useFields);
        setText(kRecDsn, form.dsn);
        setText(kRecDatabase, form.database);
        setText(kRecServer, form.server);
        setText(kRecPort, form.port);
        setText(kRecUser, form.user);
        setText(kRecPassword, form.password);
        setText(kRecOption, form.option);
        setText(kRecTable, form.table);
        // A number outside 0 to 3 would index past the array, so it shows as method 0;
        // SaveRecordForm applies the same rule.
        radio(radioIds[form.method >= 0 && form.method < 4 ? form.method : 0])->setChecked(true);
        check(kRecMirrorIntervalOn)->setChecked(form.mirrorIntervalOn);
        check(kRecRecordIntervalOn)->setChecked(form.recordIntervalOn);
        setText(kRecMirrorInterval, form.mirrorInterval);
        setText(kRecRecordInterval, form.recordInterval);
        m_filling = false;
    }
    UpdateControls();
    return true;
}

// Enabling depends on the record, not on the controls, so a click takes effect here only after
// UpdateData(true) has stored it.
void CRecordsDlg::UpdateControls() {
    for (auto [id, on] : RecordControlEnabling(m_current))
        if (QWidget* w = Control(id))
            w->setEnabled(on);
}

// Rebuilds the rows and selects the one for the given record, or for m_current when null is
// passed. m_filling is set throughout, so neither clearing nor selecting reaches the selection
// handler. Callers that switch to another record therefore set m_current and load the controls
// themselves.
void CRecordsDlg::FillRecordList(CRecord* select, bool createColumns) {
    m_filling = true;
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    if (!select)
        select = m_current;
    if (createColumns)
        m_list->setHeaderLabels({Q(Translate("Database Binding")), Q(Translate("DSN"))});
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < m_records.GetCount(); ++i) {
        CRecord* r = m_records.GetAt(i);
        auto* item = new QTreeWidgetItem({Q(r->GetName()), Q(r->m_dsn)});
        item->setData(0, kRecordRole, QVariant::fromValue(static_cast<void*>(r)));
        m_list->addTopLevelItem(item);
        if (r == select)
            found = item;
    }
    // The width is fitted only along with the headers, with 15 pixels to spare, so later refills
    // keep a width the user has set.
    if (createColumns) {
        m_list->resizeColumnToContents(0);
        m_list->setColumnWidth(0, m_list->columnWidth(0) + 15);
    }
    m_list->setUpdatesEnabled(true);
    if (found) {
        m_list->setCurrentItem(found);
        m_list->scrollToItem(found);
    }
    m_filling = false;
}

void CRecordsDlg::FillDataSources() {
    ComboFill fill(static_cast<QComboBox*>(m_controls[kRecDsn]));
    // The prefix is needed, because inside the class the bare name finds the member function
    // without parameters.
    ui::FillDataSources(fill);
}

void CRecordsDlg::FillDatabases() {
    ComboFill fill(static_cast<QComboBox*>(m_controls[kRecDatabase]));
    ui::FillDatabases(fill, m_current);
}

void CRecordsDlg::FillTables() {
    if (!m_current)
        return;
    ComboFill fill(static_cast<QComboBox*>(m_controls[kRecTable]));
    BoxMessages messages(this);
    ui::FillTables(fill, m_current, messages);
}

// Asks for the connection data and tries it at once. The prompt and its fields outlive each pass
// of the loop, so after a failed attempt the user corrects the entries instead of typing them
// again. Cancel leaves the record as it was.
void CRecordsDlg::OnConnectedWith() {
    if (!m_current)
        return;
    // Our own small prompt in place of the driver's: data source, user, password, database.
    QDialog prompt(this);
    prompt.setWindowTitle("Connected with");
    auto* form = new QFormLayout(&prompt);
    auto* dsn = new QComboBox(&prompt);
    // This box is not editable, so putting the text back has no effect and one of the names found
    // stays selected. Without any data source its text is empty, which ConnectDataSource answers
    // with an error.
    ComboFill fill(dsn);
    ui::FillDataSources(fill);
    auto* user = new QLineEdit(&prompt);
    auto* password = new QLineEdit(&prompt);
    password->setEchoMode(QLineEdit::Password);
    auto* database = new QLineEdit(&prompt);
    form->addRow("D&SN:", dsn);
    form->addRow("&User:", user);
    form->addRow("&Password:", password);
    form->addRow("D&atabase:", database);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &prompt);
    form->addRow(box);
    connect(box, &QDialogButtonBox::accepted, &prompt, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &prompt, &QDialog::reject);
    prompt.setObjectName("ConnectPrompt");
    while (prompt.exec() == QDialog::Accepted) {
        std::string completed, error;
        if (ConnectDataSource(S(dsn->currentText()), S(user->text()), S(password->text()),
                              S(database->text()), completed, error)) {
            // The record gets the string as returned, while the reload below shows it with its
            // password masked.
            m_current->m_connectionText = completed;
            UpdateData(false);
            return;
        }
        QMessageBox::warning(&prompt, "Connected with", Q(error));
    }
}

// Nothing is created while the current record has an interval that does not parse.
void CRecordsDlg::OnNew() {
    if (!UpdateData(true))
        return;
    CRecord* record = m_records.NewRecord();
    FillRecordList(record, false);
    // FillRecordList blocks the selection handler, so the switch to the new record and the loading
    // of its fields are done by hand.
    m_current = record;
    UpdateData(false);
}

// Saving comes before Clone, so the copy also has what is still only in the controls, such as a
// typed interval.
void CRecordsDlg::OnCopy() {
    if (!UpdateData(true) || !m_current)
        return;
    CRecord* copy = m_current->Clone();
    m_records.AddCopy(copy);
    FillRecordList(copy, false);
    m_current = copy;
    UpdateData(false);
}

void CRecordsDlg::OnDelete() {
    if (!m_current)
        return;
    CRecord* gone = m_current;
    // Cleared before the record is removed, because FillRecordList(nullptr) falls back on
    // m_current and would otherwise use a record that is gone. Afterwards no row is selected, and
    // the fields load empty and disabled.
    m_current = nullptr;
    m_records.Remove(gone);
    FillRecordList(nullptr, false);
    UpdateData(false);
}

// An interval that does not parse keeps the dialog open.
void CRecordsDlg::accept() {
    if (UpdateData(true))
        QDialog::accept();
}

// The dialog works on its own copy, so after Cancel the caller's records are untouched and the
// result is false. The document is set before exec, because the first show already translates the
// column headers.
void InstallRecordsDialogPresenter() {
    SetRecordsDialogPresenter([](CRecords& working, platform::Window* parent) {
        CRecordsDlg dlg(uikit::AsWidget(parent));
        dlg.SetDocument(working.GetDocument());
        dlg.Working().CopyFrom(working);
        if (dlg.exec() != QDialog::Accepted)
            return false;
        working.CopyFrom(dlg.Working());
        return true;
    });
}

}  // namespace quorvix
