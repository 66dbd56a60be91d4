#pragma once
// COptionsSheet: "Options", the defaults of new items on its one page "Item table"
// (COptionsItemTablePage, dialog 139). The page reads the values from the profile when it is
// made; OK stores them, Cancel writes nothing. The frame then has the document build the holder
// of the defaults again.

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "server/ItemOptions.h"
#include "uikit/XPropertySheet.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace quorvix {
class CQuorvixDoc;
}

namespace quorvix::ui {

// The read-rate choices as the combo box holds them: each text with its milliseconds, and the
// entry to select for a read rate (the first one equal to it, else entry 0).
struct ReadrateChoice {
    std::string text;
    std::uint32_t milliseconds;
};
std::vector<ReadrateChoice> ReadrateChoices();
int ReadrateSelection(const std::vector<ReadrateChoice>& choices, std::uint32_t readRate);

class COptionsItemTablePage : public QWidget {
public:
    explicit COptionsItemTablePage(QWidget* parent = nullptr);

    // Controls from the values (false) or the values from the controls (true): name and
    // read-only flag; the read rate follows the combo box's choice.
    void DoDataExchange(bool save);
    // Fills the combo box and selects the read rate's entry; the read rate stays as it is.
    void OnInitDialog();
    // A choice was made in the combo box.
    void OnSelEndOkReadrate();
    void SaveDefaults() { SaveItemTableOptions(m_values); }

    const CItemTableOptions& Values() const { return m_values; }
    QGroupBox* Group() const { return m_group; }
    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* ReadrateCombo() const { return m_readrate; }
    QCheckBox* ReadOnlyCheck() const { return m_readOnly; }

private:
    CItemTableOptions m_values;
    QGroupBox* m_group;
    QLineEdit* m_name;
    QComboBox* m_readrate;
    QCheckBox* m_readOnly;
};

class COptionsSheet : public uikit::CXPropertySheet {
public:
    COptionsSheet(CQuorvixDoc* document, QWidget* parent, int selectPage = 0);

    // The sheet modally; on OK the page stores its values.
    int DoModal();
    bool OnApply() override;
    COptionsItemTablePage* Page() const { return m_page; }

private:
    COptionsItemTablePage* m_page;
};

}  // namespace quorvix::ui
